#pragma once
// The compact text of a JSON value as the core sends it to the page: no spaces, text kept as
// UTF-8, and the bytes of a string that are no UTF-8 replaced by U+FFFD. The same text as
// `value.dump(-1, ' ', false, Json::error_handler_t::replace)`, written in one pass that copies
// each valid string's runs whole instead of decoding it character by character (an answer of
// 10,000 assets is some 9 MB of text).
#include <string>

#include "util/json.hpp"

namespace orlix {

std::string json_text(const Json& value);

// Appends the text of `value` to `out`.
void append_json_text(std::string& out, const Json& value);

}  // namespace orlix
