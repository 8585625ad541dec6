#pragma once
// What a stopping session is doing, told to a start that waits for the library meanwhile: the
// session writes it into its lock file (LibraryLock::announce_stop), and the stop's steps tell
// it here. A waiting start may also ask the stop to hurry; the stop's background checks end at
// once anyway, and a small library's page check beside its copy finds damage written inside the
// open file (a large one's copy is checked first in the next session), so nothing the stop does
// now waits for the next session: a step that may is to ask stop_hurried().
#include <cstdint>
#include <functional>
#include <string>

namespace orlix::db {

// Where the stop's sentences go (the session's lock file); empty: nowhere.
using StopSink = std::function<void(const std::string& text)>;
void set_stop_sink(StopSink sink);

// Tells the waiting start what the stop does now ("Orlix View is stopping").
void tell_stop(const std::string& text);
// The stop's copy has written `done` of its `total` bytes: "Orlix View is saving its copy: 40%",
// told again only when the share changes.
void note_copy_written(std::uint64_t done, std::uint64_t total);

// A start that waits asked this stop to hurry; sticky for the process's life. What the stop does
// only when it has the time (see LibrarySession::back_up_at_stop) asks stop_hurried() first, and
// `on_hurry` (one at a time; empty: none) ends it when the ask comes meanwhile.
void hurry_stop();
bool stop_hurried();
void set_hurry_hook(std::function<void()> on_hurry);

// For tests, which run many sessions in one process: as a process starts, no start asked a stop
// to hurry, no hook waits for the ask and no sink takes the stop's sentences.
void reset_stop_progress_for_tests();

}  // namespace orlix::db
