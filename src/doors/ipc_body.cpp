#include "doors/ipc_body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace orlix::doors {

namespace {

using strict_json::Cursor;
using strict_json::Kind;

// A doubled key is named in the refusal up to this many characters.
constexpr std::size_t kKeyShown = 100;

// One open object or array of the message.
struct Frame {
  Json* node;  // the container being filled; none while its contents are passed over
  bool object;
  strict_json::KeySet keys;  // objects: the keys seen, so that a doubled one is found at once
  // The upload's byte array while every element so far was a byte.
  bool bytes = false;
  // The root's current key is "args", or the args object's current key is "imageData".
  bool upload_key = false;
};

class MessageReader {
 public:
  MessageReader(std::string_view text, std::size_t byte_room) : cursor_(text, kMaxIpcDepth), byte_room_(byte_room) {}

  std::expected<Json, IpcError> read() {
    Json root;
    if (!walk(root) || !cursor_.finish()) {
      if (cursor_.too_deep()) return std::unexpected(IpcError{IpcFault::TooDeep, {}});
      if (doubled_) return std::unexpected(IpcError{IpcFault::DuplicateKey, std::move(*doubled_)});
      return std::unexpected(IpcError{});
    }
    return root;
  }

 private:
  // `imageData` directly inside the root's `args` object, about to be read.
  bool at_image_data() const {
    return stack_.size() == 2 && stack_[0].object && stack_[0].upload_key && stack_[1].object && stack_[1].upload_key;
  }

  static void set_number(Json& slot, const strict_json::Number& n) {
    if (n.fits_int64)
      slot = n.int64;
    else if (n.fits_uint64)
      slot = n.uint64;
    else
      slot = n.real;
  }

  // The upload's array holds something that is no byte: it becomes an array of that one value,
  // and the rest of its elements are checked and passed over. Answers the slot of that value.
  Json* no_byte_array(Frame& frame) {
    bytes_.clear();
    bytes_.shrink_to_fit();
    frame.bytes = false;
    *frame.node = Json::array();
    Json* slot = &frame.node->get_ref<Json::array_t&>().emplace_back();
    frame.node = nullptr;
    pass_contents_ = true;  // a container value is kept empty
    return slot;
  }

  bool walk(Json& root) {
    Json* slot = &root;
    while (true) {
      auto kind = cursor_.peek();
      if (!kind) return false;
      if (!stack_.empty() && stack_.back().bytes) {
        Frame& frame = stack_.back();
        if (*kind == Kind::Number) {
          strict_json::Number n;
          if (!cursor_.read_number(n)) return false;
          if (n.plain && n.fits_uint64 && n.uint64 <= 255) {
            bytes_.push_back(static_cast<std::uint8_t>(n.uint64));
          } else {
            set_number(*no_byte_array(frame), n);
            pass_contents_ = false;
          }
          if (!next_slot(slot)) return stack_.empty() && cursor_.ok();
          continue;
        }
        slot = no_byte_array(frame);
      }
      switch (*kind) {
        case Kind::Object:
        case Kind::Array: {
          const bool object = *kind == Kind::Object;
          const bool upload = !object && slot != nullptr && at_image_data();
          if (!(object ? cursor_.begin_object() : cursor_.begin_array())) return false;
          Json* node = slot;
          if (slot) *slot = object ? Json::object() : Json::array();
          if (pass_contents_) {
            node = nullptr;
            pass_contents_ = false;
          }
          stack_.push_back(Frame{node, object, {}, false, false});
          if (upload) {
            // Room for as many bytes as the text can hold, up to an upload's limit: growing by
            // doubling would hold the old and the new copy at once. Pages never written are
            // never taken from the system, so the room costs nothing for a smaller array.
            stack_.back().bytes = true;
            bytes_.reserve(byte_room_);
          }
          break;
        }
        case Kind::String: {
          auto s = cursor_.read_string();
          if (!s) return false;
          if (slot) *slot = std::string(*s);
          break;
        }
        case Kind::Number: {
          strict_json::Number n;
          if (!cursor_.read_number(n)) return false;
          if (slot) set_number(*slot, n);
          break;
        }
        case Kind::Bool: {
          bool b = false;
          if (!cursor_.read_bool(b)) return false;
          if (slot) *slot = b;
          break;
        }
        case Kind::Null:
          if (!cursor_.read_null()) return false;
          if (slot) *slot = nullptr;
          break;
      }
      pass_contents_ = false;
      if (!next_slot(slot)) return stack_.empty() && cursor_.ok();
    }
  }

  // The slot of the next value, closing every container that ends here; false when the root
  // value is complete or the text failed.
  bool next_slot(Json*& slot) {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.object) {
        auto key = cursor_.next_key();
        if (!key) {
          if (!cursor_.ok()) return false;
          stack_.pop_back();
          continue;
        }
        if (!frame.keys.insert(*key, 0)) {
          doubled_ = std::string(utf8::prefix_chars(*key, kKeyShown));
          cursor_.fail("duplicate key");
          return false;
        }
        if (stack_.size() <= 2) frame.upload_key = *key == (stack_.size() == 1 ? "args" : "imageData");
        slot = frame.node ? &frame.node->get_ref<Json::object_t&>().emplace_back(std::string(*key), Json()).second
                          : nullptr;
        return true;
      }
      if (!cursor_.next_element()) {
        if (!cursor_.ok()) return false;
        if (frame.bytes) *frame.node = Json::binary(std::move(bytes_));
        stack_.pop_back();
        continue;
      }
      slot = frame.node && !frame.bytes ? &frame.node->get_ref<Json::array_t&>().emplace_back() : nullptr;
      return true;
    }
    return false;
  }

  Cursor cursor_;
  const std::size_t byte_room_;
  std::vector<Frame> stack_;
  std::vector<std::uint8_t> bytes_;
  bool pass_contents_ = false;  // the next container's contents are checked, not built
  std::optional<std::string> doubled_;
};

}  // namespace

std::string ipc_refusal_text(const IpcError& error) {
  switch (error.fault) {
    case IpcFault::TooDeep: return std::string(kTooDeepText);
    case IpcFault::DuplicateKey: return fmt::format("The key `{}` is given more than once", error.key);
    case IpcFault::Malformed: break;
  }
  return {};
}

std::expected<Json, IpcError> read_ipc_message(std::string_view text) {
  if (utf8::first_invalid(text)) return std::unexpected(IpcError{});
  // Each byte takes at least two characters of the text ("0,").
  MessageReader reader(text, std::min(kMaxUploadBytes, text.size() / 2));
  return reader.read();
}

std::expected<Json, IpcError> read_ipc_binary_call(std::string_view message, std::vector<std::uint8_t> bytes) {
  auto call = read_ipc_message(message);
  if (!call) return call;
  if (!call->is_object()) return std::unexpected(IpcError{});
  auto cmd = call->find("cmd");
  if (cmd == call->end() || !cmd->is_string()) return std::unexpected(IpcError{});
  auto args = call->find("args");
  if (args == call->end()) args = call->emplace("args", Json::object()).first;
  if (args->is_null()) *args = Json::object();
  if (!args->is_object() || args->contains("imageData")) return std::unexpected(IpcError{});
  (*args)["imageData"] = Json::binary(std::move(bytes));
  return call;
}

}  // namespace orlix::doors
