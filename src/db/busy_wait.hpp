#pragma once
// Waiting for the library's write lock. SQLite's own busy timeout sleeps longer and longer
// between tries (up to 100 ms), so a writer that waits behind a long change of short
// transactions can miss every gap between them and give up with "database is locked". Every
// connection here tries again every few milliseconds until its deadline instead, and a long
// change that commits a part lets a writer that was seen waiting take the lock before it
// begins the next.
#include <chrono>

namespace orlix::db {

class Connection;
namespace detail {
struct ConnectionState;
}

// Installs the polling wait on the connection, with `deadline` (0: answer busy at once).
void install_busy_wait(detail::ConnectionState& state, std::chrono::milliseconds deadline);

// Whether a connection other than `self` was waiting for a lock a moment ago.
bool writer_waiting_besides(const Connection& self);

// Between two transactions of a long change: waits while another connection is waiting for
// the lock (it takes it within a poll), at most `at_most`.
void let_waiting_writers_in(const Connection& self, std::chrono::milliseconds at_most = std::chrono::milliseconds(250));

}  // namespace orlix::db
