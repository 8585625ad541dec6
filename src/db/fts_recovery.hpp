#pragma once
// Search-index recovery: throws `assets_fts` and its triggers away and builds them anew from
// the library, all in one immediate transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace orlix::db {

// Recreates the stored-content index and its nine triggers on `conn`, which must not be
// inside a transaction. Answers the number of assets indexed; on failure nothing has changed.
std::expected<std::uint64_t, std::string> recreate_fts_index(Connection& conn);

// Whether `assets_fts` has the contentless form an earlier recovery left behind. That form
// cannot take rows out by id, so such a library is rebuilt once into the stored-content form.
bool fts_is_contentless(Connection& conn);

// The trigger `name` as the library stores it, when its text is `expected` (a text of
// db/fts.hpp; its closing semicolon aside): the text to create it again with after setting it
// aside. None when the trigger is missing or of another form.
std::expected<std::optional<std::string>, std::string> trigger_of_form(Connection& conn, std::string_view name,
                                                                       std::string_view expected);

}  // namespace orlix::db
