#pragma once
// The listing's cursor: the sort key, direction, sort value and id of a page's last row, as
// compact JSON in standard base64.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "library/asset_loader_sizes.hpp"
#include "library/asset_record.hpp"
#include "library/sort_key.hpp"
#include "util/json.hpp"

namespace orlix::library {

struct PaginationCursorPayload {
  std::string sort_key;
  std::string sort_dir;
  Json last_key;
  std::string last_id;
};

// The cursor after `last`: the compact payload in standard, padded base64.
std::expected<std::string, std::string> encode_page_cursor(const AssetRecord& last, SortKey key, bool descending,
                                                           std::int64_t seed);
// The payload of a cursor; none for anything that is not one (never an error).
std::optional<PaginationCursorPayload> decode_page_cursor(std::string_view cursor);

// A decimal integer as the cursor writes it: an optional sign, then ASCII digits only.
std::expected<std::int64_t, std::string> parse_decimal(std::string_view text);
// The bound sort value of a cursor under the effective key.
std::expected<SqlValue, std::string> cursor_sort_value(const Json& last_key, SortKey key);

// Standard base64 with closing "=", and its strict reverse (canonical padding, no stray bits).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orlix::library
