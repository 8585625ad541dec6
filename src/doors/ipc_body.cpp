#include "doors/ipc_body.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orlix::doors {

namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the tree as the library's own reader does, except for the byte array, whose numbers
// go straight into a byte vector.
class MessageReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  MessageReader(Json& root, std::size_t byte_room) : root_(root), dom_(root, false), byte_room_(byte_room) {}

  bool null() { return skipping_ > 0 || (bytes_ ? not_a_byte(Json(nullptr)) : dom_.null()); }
  bool boolean(bool v) { return skipping_ > 0 || (bytes_ ? not_a_byte(Json(v)) : dom_.boolean(v)); }
  bool number_integer(number_integer_t v) {
    return skipping_ > 0 || (bytes_ ? not_a_byte(Json(v)) : dom_.number_integer(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    if (skipping_ > 0) return true;
    if (!bytes_) return dom_.number_unsigned(v);
    if (v > 255) return not_a_byte(Json(v));
    bytes_->push_back(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_float(number_float_t v, const string_t& s) {
    return skipping_ > 0 || (bytes_ ? not_a_byte(Json(v)) : dom_.number_float(v, s));
  }
  bool string(string_t& v) { return skipping_ > 0 || (bytes_ ? not_a_byte(Json(v)) : dom_.string(v)); }
  bool binary(binary_t& v) { return skipping_ > 0 || dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (skipping_ > 0) return skip_deeper();
    if (bytes_) return not_a_byte(Json::object());
    if (!room_for_a_level()) return false;
    path_.push_back({true, {}});
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    if (skipping_ > 0) return true;
    path_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    path_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (skipping_ > 0) return skip_deeper();
    if (bytes_) return not_a_byte(Json::array());
    if (!room_for_a_level()) return false;
    if (at_image_data()) {
      // Room for as many bytes as the text can hold, up to an upload's limit: growing by
      // doubling would hold the old and the new copy at once. Pages never written are never
      // taken from the system, so the room costs nothing for a smaller array.
      bytes_.emplace();
      bytes_->reserve(byte_room_);
      return true;
    }
    path_.push_back({false, {}});
    return dom_.start_array(n);
  }
  bool end_array() {
    if (skipping_ > 0) {
      --skipping_;  // at 0, the end of the byte array itself, closed already
      return true;
    }
    if (bytes_) {
      // The library's reader copies a binary value into the tree; an empty one is put in
      // place and the bytes are swapped into it.
      binary_t empty;
      if (!dom_.binary(empty)) return false;
      std::vector<std::uint8_t>& slot = root_.at("args").at("imageData").get_binary();
      slot.swap(*bytes_);
      bytes_.reset();
      return true;
    }
    path_.pop_back();
    return dom_.end_array();
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }
  bool failed() const { return dom_.is_errored(); }
  bool too_deep() const { return too_deep_; }

 private:
  // The levels open in the tree, the one about to open included, stay within the limit. The
  // reader stops at the first level past it.
  bool room_for_a_level() {
    if (path_.size() + 1 <= static_cast<std::size_t>(kMaxIpcDepth)) return true;
    too_deep_ = true;
    return false;
  }
  // A level inside a byte array being passed over: it is never built, but counts all the same.
  bool skip_deeper() {
    ++skipping_;
    if (path_.size() + static_cast<std::size_t>(skipping_) <= static_cast<std::size_t>(kMaxIpcDepth)) return true;
    too_deep_ = true;
    return false;
  }

  struct Level {
    bool object;
    std::string key;  // the key whose value comes next (objects only)
  };

  // `imageData` directly inside the root's `args` object.
  bool at_image_data() const {
    return path_.size() == 2 && path_[0].object && path_[0].key == "args" && path_[1].object &&
           path_[1].key == "imageData";
  }

  // The array holds something that is no byte: it becomes an array of that one value, and the
  // rest of its elements are passed over.
  bool not_a_byte(Json value) {
    bytes_.reset();
    if (!dom_.start_array(1)) return false;
    const bool container = value.is_structured();
    bool ok = true;
    switch (value.type()) {
      case Json::value_t::object: ok = dom_.start_object(0) && dom_.end_object(); break;
      case Json::value_t::array: ok = dom_.start_array(0) && dom_.end_array(); break;
      case Json::value_t::boolean: ok = dom_.boolean(value.get<bool>()); break;
      case Json::value_t::number_integer: ok = dom_.number_integer(value.get<number_integer_t>()); break;
      case Json::value_t::number_unsigned: ok = dom_.number_unsigned(value.get<number_unsigned_t>()); break;
      case Json::value_t::number_float: ok = dom_.number_float(value.get<number_float_t>(), {}); break;
      case Json::value_t::string: ok = dom_.string(value.get_ref<string_t&>()); break;
      default: ok = dom_.null(); break;
    }
    ok = ok && dom_.end_array();
    // The array is complete in the tree; the rest of the text's array is passed over, down to
    // its own end, one level deeper when the value was a container whose end is still to come.
    skipping_ = container ? 2 : 1;
    return ok;
  }

  Json& root_;
  DomParser dom_;
  const std::size_t byte_room_;
  std::vector<Level> path_;
  std::optional<std::vector<std::uint8_t>> bytes_;
  int skipping_ = 0;  // open levels of a byte array being passed over, itself included
  bool too_deep_ = false;
};

}  // namespace

std::expected<Json, IpcFault> read_ipc_message(std::string_view text) {
  Json root;
  // Each byte takes at least two characters of the text ("0,").
  MessageReader reader(root, std::min(kMaxUploadBytes, text.size() / 2));
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (reader.too_deep()) return std::unexpected(IpcFault::TooDeep);
  if (!ok || reader.failed()) return std::unexpected(IpcFault::Malformed);
  return root;
}

std::expected<Json, IpcFault> read_ipc_binary_call(std::string_view message, std::vector<std::uint8_t> bytes) {
  auto call = read_ipc_message(message);
  if (!call) return call;
  if (!call->is_object()) return std::unexpected(IpcFault::Malformed);
  auto cmd = call->find("cmd");
  if (cmd == call->end() || !cmd->is_string()) return std::unexpected(IpcFault::Malformed);
  auto args = call->find("args");
  if (args == call->end()) args = call->emplace("args", Json::object()).first;
  if (args->is_null()) *args = Json::object();
  if (!args->is_object() || args->contains("imageData")) return std::unexpected(IpcFault::Malformed);
  (*args)["imageData"] = Json::binary(std::move(bytes));
  return call;
}

}  // namespace orlix::doors
