#include "library/query_request.hpp"

#include <fmt/format.h>

namespace orlix::library {

namespace {

using Fault = std::optional<std::string>;

// The fields of one record in either form: by key in an object, by position in an array.
class Fields {
 public:
  Fields(const Json& v) : v_(v) {}

  // Checks the record's JSON type and, for the array form, its exact length.
  Fault open(const char* name, std::size_t count) const {
    if (v_.is_object()) return std::nullopt;
    if (!v_.is_array()) return shell::detail::invalid_type(v_, fmt::format("struct {}", name));
    if (v_.size() < count)
      return fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(), name, count);
    if (v_.size() > count) return fmt::format("invalid length {}, expected fewer elements in array", v_.size());
    return std::nullopt;
  }

  // The field's value; null or nothing when it is absent.
  const Json* get(std::size_t index, const char* key) const {
    if (v_.is_array()) return &v_[index];
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }

 private:
  const Json& v_;
};

template <class T>
Fault read_value(const Json& v, T& out);

template <class T>
  requires(!std::is_same_v<T, RangeU32> && !std::is_same_v<T, FilterDSL> && !std::is_same_v<T, SortSpec> &&
           !std::is_same_v<T, std::vector<SortSpec>>)
Fault read_scalar(const Json& v, T& out) {
  return shell::detail::convert<T>(v, out);
}

// An optional field: absent and null leave it empty.
template <class T>
Fault optional_field(const Fields& f, std::size_t index, const char* key, std::optional<T>& out) {
  const Json* v = f.get(index, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  T value{};
  if (auto fault = read_value(*v, value)) return fault;
  out = std::move(value);
  return std::nullopt;
}

// A required field: absent fails naming it; null fails as a value of the wrong type.
template <class T>
Fault required_field(const Fields& f, std::size_t index, const char* key, T& out) {
  const Json* v = f.get(index, key);
  if (v == nullptr) return fmt::format("missing field `{}`", key);
  return read_value(*v, out);
}

Fault read_range(const Json& v, RangeU32& out) {
  Fields f(v);
  if (auto fault = f.open("RangeU32", 2)) return fault;
  if (auto fault = optional_field(f, 0, "min", out.min)) return fault;
  return optional_field(f, 1, "max", out.max);
}

Fault read_filter_record(const Json& v, FilterDSL& out) {
  Fields f(v);
  if (auto fault = f.open("FilterDSL", 7)) return fault;
  if (auto fault = optional_field(f, 0, "search", out.search)) return fault;
  if (auto fault = optional_field(f, 1, "types", out.types)) return fault;
  if (auto fault = optional_field(f, 2, "favorites", out.favorites)) return fault;
  if (auto fault = optional_field(f, 3, "unsorted", out.unsorted)) return fault;
  if (auto fault = optional_field(f, 4, "collectionIdsAny", out.collection_ids_any)) return fault;
  if (auto fault = optional_field(f, 5, "polyCountRange", out.poly_count_range)) return fault;
  return optional_field(f, 6, "randomSeed", out.random_seed);
}

Fault read_sort_spec(const Json& v, SortSpec& out) {
  Fields f(v);
  if (auto fault = f.open("SortSpec", 2)) return fault;
  if (auto fault = required_field(f, 0, "field", out.field)) return fault;
  return required_field(f, 1, "direction", out.direction);
}

Fault read_sort_list(const Json& v, std::vector<SortSpec>& out) {
  if (!v.is_array()) return shell::detail::invalid_type(v, "a sequence");
  out.clear();
  for (const auto& e : v) {
    SortSpec spec;
    if (auto fault = read_sort_spec(e, spec)) return fault;
    out.push_back(std::move(spec));
  }
  return std::nullopt;
}

template <class T>
Fault read_value(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, RangeU32>)
    return read_range(v, out);
  else if constexpr (std::is_same_v<T, FilterDSL>)
    return read_filter_record(v, out);
  else if constexpr (std::is_same_v<T, std::vector<SortSpec>>)
    return read_sort_list(v, out);
  else
    return read_scalar(v, out);
}

Fault read_request_record(const Json& v, PageRequest& out) {
  Fields f(v);
  if (auto fault = f.open("PageRequest", 4)) return fault;
  if (auto fault = optional_field(f, 0, "filter", out.filter)) return fault;
  if (auto fault = optional_field(f, 1, "sort", out.sort)) return fault;
  if (auto fault = optional_field(f, 2, "limit", out.limit)) return fault;
  return optional_field(f, 3, "cursor", out.cursor);
}

}  // namespace

std::expected<PageRequest, std::string> read_page_request(const Json& value) {
  PageRequest out;
  if (auto fault = read_request_record(value, out)) return std::unexpected(std::move(*fault));
  return out;
}

std::expected<std::optional<FilterDSL>, std::string> read_filter(const Json& value) {
  if (value.is_null()) return std::optional<FilterDSL>();
  FilterDSL out;
  if (auto fault = read_filter_record(value, out)) return std::unexpected(std::move(*fault));
  return std::optional<FilterDSL>(std::move(out));
}

}  // namespace orlix::library

namespace orlix::shell::detail {
template <>
std::optional<std::string> convert<library::PageRequest>(const Json& v, library::PageRequest& out) {
  auto read = library::read_page_request(v);
  if (!read) return std::move(read).error();
  out = std::move(*read);
  return std::nullopt;
}
template <>
std::optional<std::string> convert<library::FilterDSL>(const Json& v, library::FilterDSL& out) {
  library::FilterDSL read;
  if (auto fault = library::read_filter_record(v, read)) return std::move(*fault);
  out = std::move(read);
  return std::nullopt;
}

}  // namespace orlix::shell::detail
