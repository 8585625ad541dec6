// The test executable of the browser tests: `orlix` with its endpoints and update key taken
// from the environment, so that the tests point it at a stub server on the loopback address
// and sign updates with a key made for the run, and at a stand-in for the editor plug-in on a
// port of the test's choosing. Never installed; `orlix` reads none of these.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.hpp"

namespace {
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// ORLIX_TEST_PLUGIN_PORT: unset or empty keeps the plug-in's own port; anything but a port
// number ends the run, so that a test never talks to a plug-in it did not start.
bool plugin_port(std::uint16_t& port) {
  const std::string text = env("ORLIX_TEST_PLUGIN_PORT");
  if (text.empty()) return true;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (!plugin_port(port)) {
    std::fprintf(stderr, "ORLIX_TEST_PLUGIN_PORT is not a port number\n");
    return 2;
  }
  orlix::app::EndpointSettings endpoints{.update_endpoint = env("ORLIX_TEST_UPDATE_ENDPOINT"),
                                         .update_pubkey = env("ORLIX_TEST_UPDATE_PUBKEY"),
                                         .resources_endpoint = env("ORLIX_TEST_MODEL_ENDPOINT"),
                                         .allow_loopback_http = true,
                                         .plugin_port = port,
                                         .open_editors_under = env("HOME")};
  return orlix::app::run(argc, argv, endpoints);
}
