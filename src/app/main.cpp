/*
 * Runs the program with the build's own endpoints; run's result becomes the exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return orlix::app::run(argc, argv, orlix::app::release_endpoints()); }
