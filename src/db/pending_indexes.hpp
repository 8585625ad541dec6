#pragma once
// The indexes of the assets, their links and their package rows that a first pass into an
// empty library builds once its rows are in: one sort per index costs a fraction of keeping
// every index in order row by row. Which indexes
// are set aside is written in the library (`pending_indexes`) in the same transaction that drops
// them, so a pass that ends early, or a process killed in the middle of one, leaves them
// recorded; the library's next open, or the next pass, builds them. A reader meanwhile gets the
// same answers, read without them: the indexes a statement names by `INDEXED BY`, the project's
// (the pass reads by it), the trashed ids' and every unique one are never set aside.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace orlix::db {

class Connection;

// Drops every index of those tables that may be built later and records its text, inside the
// caller's write transaction. Answers how many were set aside. Error: "Failed to set the
// indexes aside: {}".
std::expected<std::size_t, std::string> set_indexes_aside(Connection& conn);

// Builds every index set aside, each one in an IMMEDIATE transaction of its own that also takes
// it off the record (the record itself goes once empty); `between` is called after each commit,
// so that a writer waiting for the lock goes first. A recorded text that is not the creation of
// the recorded index alone on one of those tables is neither run nor taken off. A library
// without the record is left alone. Errors: "Failed to build index {}: {}" (those built before
// stay built), "Failed to build index {}: not an index of the assets' tables" (the others built).
std::expected<void, std::string> build_pending_indexes(Connection& conn, const std::function<void()>& between = {});

}  // namespace orlix::db
