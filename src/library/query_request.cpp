/*
 * Turns a command's JSON into typed request records through the shared converter and hands its
 * fault text back as the error.
 */
#include "library/query_request.hpp"

#include "shell/args.hpp"

namespace orlix::library {

std::expected<PageRequest, std::string> read_page_request(const Json& value) {
  PageRequest out;
  if (auto fault = shell::detail::convert(value, out)) return std::unexpected(std::move(*fault));
  return out;
}

std::expected<std::optional<FilterDSL>, std::string> read_filter(const Json& value) {
  // Null is a success that holds no filter, so it must be caught before the conversion.
  if (value.is_null()) return std::optional<FilterDSL>();
  FilterDSL out;
  if (auto fault = shell::detail::convert(value, out)) return std::unexpected(std::move(*fault));
  return std::optional<FilterDSL>(std::move(out));
}

}  // namespace orlix::library
