#pragma once
// The size of a set of assets on disk with every content package counted once, for the
// selection totals and for any caller with a query of its own (the collection statistics).
// Light on purpose: callers in other areas include it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "db/content_sizes.hpp"

namespace orlix::library {

using SqlValue = std::variant<std::int64_t, std::string>;

// Binds the values to ?1, ?2, ... in order.
void bind_values(db::Statement& st, const std::vector<SqlValue>& values);

// The content key of an asset's own package from its source path (see db/content_sizes.hpp).
using db::content_key_of;

// Runs `query` with `params` bound by position. Its rows must be (source path text or NULL,
// own size in bytes, dependency sizes as a JSON object of kilobytes, or NULL). Each content
// key counts once, with the first size met: a row's own size before its dependencies, rows in
// the order the query yields them. An own size that is not an integer counts 0; a dependency
// text that is not an object of numbers only (trailing blanks allowed) adds nothing; within one
// object a repeated member counts with its last value. Answers the total in bytes (the sum of
// kilobytes times 1024, truncated; negative or NaN gives 0, overflow the largest value), or the
// database's text alone when the query cannot be prepared or stepped or a source path is
// neither text nor NULL. Reads nothing else and writes nothing.
std::expected<std::uint64_t, std::string> calculate_unique_size(db::Connection& conn, std::string_view query,
                                                                const std::vector<SqlValue>& params);

}  // namespace orlix::library
