#pragma once
// Program entry: the start-up sequence and the event loop of one of the two doors.

namespace orlix::app {

// Runs the whole application; answers the process exit code.
int run(int argc, char** argv);

}  // namespace orlix::app
