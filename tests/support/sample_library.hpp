#pragma once
// Sample libraries shared by the database tests and benchmarks: hand-made libraries of older
// schema versions, built with SQL, and rows to fill them.
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace orlix::sample {

// Runs a batch; throws std::runtime_error with SQLite's text on failure.
void exec(db::Connection& conn, std::string_view sql);

// A library as schema version 1 left it: no search index, `assets` with `json_data` and
// without the columns later versions add.
void create_v1_library(db::Connection& conn);
// A library at version 21: stored-content search index, `assets` still with `json_data` and
// `dependency_map_json`, no structured metadata columns.
void create_v21_library(db::Connection& conn);

// Takes a migrated library back to version 26: no trash flag, asset counts, their triggers or
// the listing's sort indexes, and no record of version 27 or later.
void revert_to_v26(db::Connection& conn);
// Takes a migrated library back to version 35: the listing's twelve sort indexes with the trash
// flag after the key, no index of the trashed ids, no trash stamp or its triggers, and no record
// of version 36.
void revert_to_v35(db::Connection& conn);
// Takes a migrated library back to version 34: the listing's twelve sort indexes led by the trash
// flag, as libraries made before version 35 have them, no kept number of memberships or its
// triggers, and no record of version 35.
void revert_to_v34(db::Connection& conn);
// Takes a migrated library back to version 31: no kept library size or its triggers, no record
// of version 32.
void revert_to_v31(db::Connection& conn);
// Takes a migrated library back to version 30: no tag counts or their triggers, no record of
// version 31.
void revert_to_v30(db::Connection& conn);
// Takes a migrated library back to version 29: no type indexes of the numeric sort orders, no
// record of version 30.
void revert_to_v29(db::Connection& conn);
// Takes a migrated library back to version 28: no package size rows, marks or their triggers,
// no record of version 29.
void revert_to_v28(db::Connection& conn);
// Takes a migrated library back to version 27: no type and name index, no collection or filed
// counts or their triggers, no record of version 28.
void revert_to_v27(db::Connection& conn);

// Two projects, three assets, tags (two sharing a name across types), three collections
// (one a project's root collection) and their links, through the columns every version has.
// Where `assets` has `json_data`, assets 1 and 2 get metadata and asset 3 text that is not JSON.
void insert_sample_rows(db::Connection& conn);

// The stored metadata texts of the sample assets.
std::string sample_json(int asset_id);

// `count` assets of project 1 (created when missing), named "Asset<n>", with metadata text
// where `assets` has `json_data`. One transaction.
void insert_bulk_assets(db::Connection& conn, int count);

}  // namespace orlix::sample
