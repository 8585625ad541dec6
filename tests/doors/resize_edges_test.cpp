/*
 * Runs a table of pointer positions through `resize_edge_at` for one 800 by 600 window and checks
 * which edge or corner, if any, answers for each.
 */
#include <gtest/gtest.h>

#include "doors/resize_edges.hpp"

using namespace orlix::doors;

TEST(ResizeEdges, CornersEdgesAndInsideOfA800x600Window) {
  using E = ResizeEdge;
  struct Case {
    double x, y;
    bool maximized;
    std::optional<E> edge;
  };
  // The side bands are five pixels deep: y = 4 and x = 795 still answer an edge, while y = 5 and x
  // = 794 answer none. Positions run from 0 to 799 across, so -1 and 800 lie outside. A maximised
  // window answers none, even at its corner.
  const Case cases[] = {
      {0, 0, false, E::NorthWest},    {10, 2, false, E::NorthWest},  // along the top, near the left corner
      {2, 10, false, E::NorthWest},   {799, 0, false, E::NorthEast},   {790, 3, false, E::NorthEast},
      {0, 599, false, E::SouthWest},  {799, 599, false, E::SouthEast}, {797, 590, false, E::SouthEast},
      {400, 0, false, E::North},      {400, 4, false, E::North},       {400, 5, false, std::nullopt},
      {400, 599, false, E::South},    {0, 300, false, E::West},        {799, 300, false, E::East},
      {795, 300, false, E::East},     {794, 300, false, std::nullopt}, {400, 300, false, std::nullopt},
      {16, 4, false, E::North},                                         // just past the corner length
      {-1, 300, false, std::nullopt}, {800, 300, false, std::nullopt},  // outside
      {0, 0, true, std::nullopt},     {400, 0, true, std::nullopt},    {799, 300, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resize_edge_at(c.x, c.y, 800, 600, c.maximized), c.edge)
        << "at (" << c.x << ", " << c.y << ")" << (c.maximized ? " maximised" : "");
}
