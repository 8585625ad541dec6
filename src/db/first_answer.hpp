#pragma once
// The first page of the listing answered in this process: the session's background reads of
// whole files (the library's pages against its newest copy, the pending copy's check) begin once
// it is out, or after their delay when nothing asks for one, so that the first cards never wait
// behind them and a short session still gets its checks done.
#include <atomic>
#include <chrono>

namespace orlix::db {

void note_first_page_answered();
bool first_page_answered();
// A new session waits for its own first page.
void forget_first_page_answered();

// Waits until the first page was answered or `until`, whichever comes first, looking at `cancel`
// every 20 ms; false when `cancel` ended the wait.
bool wait_for_first_page(std::chrono::steady_clock::time_point until, const std::atomic<bool>& cancel);

}  // namespace orlix::db
