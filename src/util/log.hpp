#pragma once
// Diagnostic lines: one line each, progress on standard output, failures on standard error.
// Every line is flushed at once so that a reader of a pipe sees it in order.
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace orlix::log {

void out_line(std::string_view line);
void err_line(std::string_view line);
// The bytes of the lines the calling thread has written, for a measure of what else it wrote.
std::uint64_t bytes_on_this_thread();

template <class... Args>
void out(fmt::format_string<Args...> f, Args&&... args) {
  out_line(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void err(fmt::format_string<Args...> f, Args&&... args) {
  err_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace orlix::log
