/*
 * Sorts a point into a corner, an edge or neither, testing corners first so that they win where
 * zones overlap.
 */
#include "doors/resize_edges.hpp"

namespace orlix::doors {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, bool maximized, EdgeZones zones) {
  // The far limits are exclusive: at width 800, x = 799.5 is inside and 800 is not.
  if (maximized || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < zones.border, right = x >= width - zones.border;
  const bool top = y < zones.border, bottom = y >= height - zones.border;
  // Near a corner, a press on either edge takes the corner.
  const bool near_left = x < zones.corner, near_right = x >= width - zones.corner;
  const bool near_top = y < zones.corner, near_bottom = y >= height - zones.corner;
  // With the default zones, (10, 3) gives NorthWest, (20, 3) gives North, and (10, 10) gives none,
  // as it touches no border.
  if ((top && near_left) || (left && near_top)) return ResizeEdge::NorthWest;
  if ((top && near_right) || (right && near_top)) return ResizeEdge::NorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return ResizeEdge::SouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  if (right) return ResizeEdge::East;
  return std::nullopt;
}

}  // namespace orlix::doors
