#pragma once
// The one JSON type of the core. Insertion-ordered, so results keep the key order they are
// built with.
#include <nlohmann/json.hpp>

namespace orlix {
using Json = nlohmann::ordered_json;
}  // namespace orlix
