#pragma once
// Program entry: the start-up sequence and the event loop of one of the two doors.

#include "app/context.hpp"

namespace orlix::app {

// Runs the whole application with the given endpoints; answers the process exit code. When the
// page asked for a restart, the program starts again in this process instead of returning.
int run(int argc, char** argv, const EndpointSettings& endpoints);

}  // namespace orlix::app
