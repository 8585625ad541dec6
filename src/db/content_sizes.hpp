#pragma once
// The content packages of assets and their sizes: the key of an asset's own package, the
// reading of its stored dependency sizes, and the per-asset rows that let the size of the whole
// library, shared packages counted once, be read from one index.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"

namespace orlix::db {

// The content key of an asset's own package from its source path: "/Game/" + folder + "/" +
// stem, both separators accepted, a leading "Content/" (or "Content\") dropped, since the
// exporter writes the source path below the project folder and the key names it below
// `Content`. "Props\Chairs\SM_Chair.uasset" and "Content/Props/Chairs/SM_Chair.uasset" both
// give "/Game/Props/Chairs/SM_Chair".
std::string content_key_of(std::string_view source_path);

using DependencySizes = std::unordered_map<std::string, double>;

// Reads the members of a stored dependency object into `members` (cleared first), each name
// once with its last value; false when the text is not an object of numbers only (trailing
// blanks allowed).
bool read_dependency_sizes(std::string_view text, DependencySizes& members);

// Kilobytes as bytes: times 1024, truncated; negative or NaN gives 0, overflow the largest value.
std::uint64_t bytes_of_kilobytes(double kilobytes);

// Rewrites the package rows of every asset marked since its rows were last written, and clears
// the marks. An asset whose source path is neither text nor NULL keeps its mark: it is read from
// its row, where it fails as it always has. Answers how many assets were rewritten. Runs inside
// the caller's transaction when there is one.
std::expected<std::uint64_t, std::string> mend_content_sizes(Connection& conn);

// The byte count of every asset outside the trash with each content package counted once, the
// first size met for it in the order of asset ids (an asset's own package before its
// dependencies), the kilobytes summed in the byte order of the keys. Marked assets are read
// from their rows. Fails with the database's text, as when a source path is neither text nor NULL.
std::expected<std::uint64_t, std::string> library_unique_size(Connection& conn);

// The byte count of the assets whose ids `in_scope` marks (an id at or beyond its end is not in
// it), each content package counted once with the size of the lowest asset id that has it (an
// asset's own package before its dependencies), summed in the byte order of the keys: the sum
// the sizes of those assets' rows make when read in id order. Assets outside the trash are looked
// for only `with_kept`, trashed ones only `with_trashed`. The package rows are read in key order,
// each key until its first asset in scope; marked assets in scope are read from their rows, and
// fail the sum as they always have.
std::expected<std::uint64_t, std::string> scoped_unique_size(Connection& conn, const std::vector<bool>& in_scope,
                                                             bool with_kept, bool with_trashed);

}  // namespace orlix::db
