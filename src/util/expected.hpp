#pragma once
// Error propagation in one token.
//
// The core's errors are texts: functions that can fail answer `std::expected<T, std::string>`
// (or an enum-kind error where a caller decides on the kind; the text stays the payload).
// `ORLIX_TRY(expr)` evaluates an expected; on failure it returns its error from the enclosing
// function, otherwise it yields the value. Code throws only for faults no caller can act on:
// a refused command argument (`shell::ArgError`, answered by the dispatcher) and start-up
// ordering faults (a state used before it was managed).
#include <expected>
#include <string>
#include <utility>

// GNU statement expression: GCC and Clang both accept it in standard mode.
#define ORLIX_TRY(...)                                                                    \
  ({                                                                                      \
    auto&& orlix_try_result_ = (__VA_ARGS__);                                             \
    if (!orlix_try_result_) return std::unexpected(std::move(orlix_try_result_).error()); \
    std::move(orlix_try_result_).value();                                                 \
  })

// Like ORLIX_TRY, with the error text put into a message: `ORLIX_TRY_WITH(r, "Failed: {}")`.
#define ORLIX_TRY_WITH(expr, text)                                                                           \
  ({                                                                                                         \
    auto&& orlix_try_result_ = (expr);                                                                       \
    if (!orlix_try_result_) return std::unexpected(fmt::format(text, std::move(orlix_try_result_).error())); \
    std::move(orlix_try_result_).value();                                                                    \
  })
