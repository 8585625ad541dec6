#pragma once
// Records the page exchanges: each names its JSON keys once, beside its C++ type, and from that
// one description come the JSON value (`encode`), the TypeScript type of the page's generated
// map (`ts_type`) and the command argument reader's decoding (`shell::detail::convert`, which
// reads the object form by key and the array form in description order).
//
//   struct DbStats { std::int64_t total_projects; ... };
//   inline auto describe(std::type_identity<DbStats>) {
//     return record<DbStats>("DbStats", field("totalProjects", &DbStats::total_projects), ...);
//   }
//
// Keys keep the order of the description. `field` writes null for an absent optional;
// `omit_empty` leaves the key out instead; `appended` does too, and marks a field added after
// the record's array form was in use, so that an array may end before it. `closed_text` marks a
// text that holds one of a fixed set of texts, which the map types as their union (the reader
// still takes any text: the command answers one it does not know). A `tuple_record` is written and read as an array
// only, its fields by position (the keys name them for the reader of the code).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "util/json.hpp"

namespace orlix {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class M>
struct FieldDesc {
  const char* key;
  M T::*member;
  bool omit_if_empty = false;
  bool appended = false;                    // the array form may end before this field
  std::span<const char* const> texts = {};  // a closed text's texts; empty for any other field
};

template <class T, class... F>
struct RecordDesc {
  const char* name;
  std::tuple<F...> fields;
  bool tuple = false;  // written and read as an array of the fields, never as an object
};

template <class T, class M>
constexpr FieldDesc<T, M> field(const char* key, M T::*member) {
  return {key, member, false};
}

// An optional member whose key is left out when it holds nothing.
template <class T, class M>
constexpr FieldDesc<T, M> omit_empty(const char* key, M T::*member) {
  return {key, member, true};
}

// An optional member added to a record whose array form was already in use: its key is left out
// when it holds nothing, and an array of the fields before it still reads. Only the last fields
// of a record may be appended.
template <class T, class M>
requires is_optional<M>::value constexpr FieldDesc<T, M> appended(const char* key, M T::*member) {
  return {key, member, true, true};
}

// A text member that holds one of `texts`, an array that lives as long as the program.
template <class T, class M, std::size_t N>
requires std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>
constexpr FieldDesc<T, M> closed_text(const char* key, M T::*member, const std::array<const char*, N>& texts) {
  return {key, member, false, false, texts};
}

template <class T, class... F>
constexpr RecordDesc<T, F...> record(const char* name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

// A record the page writes as a fixed-size array, such as `[id, parentId | null, orderIndex]`.
template <class T, class... F>
constexpr RecordDesc<T, F...> tuple_record(const char* name, F... fields) {
  return {name, std::tuple<F...>(fields...), true};
}

// A type the page receives as a record: `describe(std::type_identity<T>)` is found by
// argument-dependent lookup in T's own namespace.
template <class T>
concept Described = requires {
  describe(std::type_identity<T>{});
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
Json encode(const T& value);

namespace detail {
template <class T>
Json encode_record(const T& value) {
  const auto desc = describe(std::type_identity<T>{});
  if (desc.tuple) {
    Json out = Json::array();
    std::apply([&](const auto&... f) { (out.push_back(encode(value.*(f.member))), ...); }, desc.fields);
    return out;
  }
  // Keys are appended in place: a description names each key once, so the map's search for an
  // existing key (a walk of every key before it) is never needed, and room for all of them is
  // made at once (growing a vector of const-keyed pairs copies every pair).
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(std::tuple_size_v<decltype(desc.fields)>);
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& member = value.*(f.member);
              if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
                if (f.omit_if_empty && !member) return;
              }
              members.Json::object_t::Container::emplace_back(f.key, encode(member));
            }(),
            ...);
      },
      desc.fields);
  return out;
}
}  // namespace detail

// The JSON value the page receives for a result or event payload.
template <class T>
Json encode(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
    return Json(nullptr);
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (std::is_base_of_v<std::string, T>) {
    return Json(static_cast<const std::string&>(value));
  } else if constexpr (is_optional<T>::value) {
    return value ? encode(*value) : Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(encode(item));
    return out;
  } else {
    static_assert(Described<T>, "a result type needs describe() beside it");
    return detail::encode_record(value);
  }
}

// The TypeScript declarations a generated map needs: named record types by name.
struct TsTypes {
  std::map<std::string, std::string> records;
};

template <class T>
std::string ts_type(TsTypes& types);

namespace detail {
// The TypeScript type of one field: the union of a closed text's texts, or its member's type.
template <class M, class F>
std::string ts_field(TsTypes& types, const F& f) {
  if (f.texts.empty()) return ts_type<M>(types);
  std::string out;
  for (const char* text : f.texts) out += fmt::format("{}\"{}\"", out.empty() ? "" : " | ", text);
  if constexpr (is_optional<M>::value) out += " | null";
  return out;
}

template <class T>
std::string ts_record(TsTypes& types) {
  const auto desc = describe(std::type_identity<T>{});
  if (desc.tuple) {
    std::string out = "[";
    std::apply(
        [&](const auto&... f) {
          ((out += (out.size() > 1 ? ", " : "") +
                   ts_type<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(types)),
           ...);
        },
        desc.fields);
    return out + "]";
  }
  const std::string name = desc.name;
  if (types.records.contains(name)) return name;
  types.records[name] = "";  // a record that contains itself stops here
  std::string body = "{\n";
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>;
              if constexpr (is_optional<M>::value) {
                if (f.omit_if_empty) {
                  body += fmt::format("  {}?: {};\n", f.key, ts_field<typename M::value_type>(types, f));
                  return;
                }
              }
              body += fmt::format("  {}: {};\n", f.key, ts_field<M>(types, f));
            }(),
            ...);
      },
      desc.fields);
  body += "}";
  types.records[name] = body;
  return name;
}
}  // namespace detail

// The TypeScript type of a value as `encode` writes it.
template <class T>
std::string ts_type(TsTypes& types) {
  if constexpr (std::is_same_v<T, Json>) {
    return "unknown";
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate> || std::is_void_v<T>) {
    return "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_base_of_v<std::string, T>) {
    return "string";
  } else if constexpr (is_optional<T>::value) {
    return ts_type<typename T::value_type>(types) + " | null";
  } else if constexpr (is_vector<T>::value) {
    std::string inner = ts_type<typename T::value_type>(types);
    return inner.find(' ') == std::string::npos ? inner + "[]" : "Array<" + inner + ">";
  } else {
    static_assert(Described<T>, "a result type needs describe() beside it");
    return detail::ts_record<T>(types);
  }
}

}  // namespace orlix
