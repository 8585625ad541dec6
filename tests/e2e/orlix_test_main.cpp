// The test executable of the browser tests: `orlix` with its endpoints and update key taken
// from the environment, so that the tests point it at a stub server on the loopback address
// and sign updates with a key made for the run. Never installed; `orlix` reads none of these.
#include <cstdlib>
#include <string>

#include "app/run.hpp"

namespace {
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

int main(int argc, char** argv) {
  orlix::app::EndpointSettings endpoints{.update_endpoint = env("ORLIX_TEST_UPDATE_ENDPOINT"),
                                         .update_pubkey = env("ORLIX_TEST_UPDATE_PUBKEY"),
                                         .resources_endpoint = env("ORLIX_TEST_MODEL_ENDPOINT"),
                                         .allow_loopback_http = true};
  return orlix::app::run(argc, argv, endpoints);
}
