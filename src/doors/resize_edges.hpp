#pragma once
// The frameless window has no frame to resize it by: thin zones along its border do that
// work. This is the hit test of those zones, kept free of GTK so that it can be checked alone.
#include <optional>

namespace orlix::doors {

enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

struct EdgeZones {
  int border = 5;   // depth of the zone along each edge, in pixels
  int corner = 16;  // length along an edge that counts as the corner
};

// The edge or corner at (x, y) of a window `width` x `height`; none inside the window, outside
// it, or while it is maximised (a maximised window is not resized by its edges).
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, bool maximized,
                                         EdgeZones zones = {});

}  // namespace orlix::doors
