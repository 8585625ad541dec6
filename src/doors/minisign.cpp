/*
 * Reads minisign keys and signatures from base64 text and checks a signature against the hash of
 * an update. `read_public_key` and `read_signature` decode the outer base64, split the result into
 * lines and decode the inner base64 into fixed-size fields. `Hasher` takes the data piece by
 * piece, and its `finish` gives the `Prehash` that `verify` needs along with the key and the
 * signature. Failures come back as texts; only a libsodium that cannot start throws.
 */
#include "doors/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orlix::doors::minisign {

namespace {

// When the initialisation throws, `call_once` leaves the flag unset, so the next caller tries
// again.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// Strict base64 (padding required, nothing else allowed); nullopt when the text is not.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty()) return std::string();
  // Four characters give three bytes, and the extra 3 cover a remainder lost in the division: 56
  // characters get room for 45 bytes and decode to at most 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so only `end` at the end of the text shows that all of it was read.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a small text file; a final line end is optional, CR before LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break `nl + 1` would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Blank lines at the end are no content.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Reads exactly N bytes without a check, so callers compare the decoded size first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file || file->empty()) return std::unexpected("the update key is not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("the update key is not a minisign public key");
  auto bytes = decode_base64(lines[1]);
  // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return std::unexpected("the update key is not a minisign public key");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view base64_of_file) {
  if (base64_of_file.empty()) return std::unexpected("the update has no signature");
  auto file = decode_base64(base64_of_file);
  if (!file) return std::unexpected("the update's signature is not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("the update's signature file is malformed");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The algorithm is
  // only stored here; `verify` judges it.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected("the update's signature file is malformed");
  Signature s;
  copy_bytes(s.algorithm, std::string_view(*sig).substr(0, 2));
  copy_bytes(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(s.signature, std::string_view(*sig).substr(10, 64));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(s.global_signature, *global);
  return s;
}

// Walks the id backwards: the bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

struct Hasher::State {
  crypto_generichash_blake2b_state state;
};

// No key is passed, so this is the plain hash, and its 64 bytes are the size of `Prehash`.
Hasher::Hasher() : state_(std::make_unique<State>()) {
  ensure_sodium();
  crypto_generichash_blake2b_init(&state_->state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

// Defined here because `unique_ptr` needs the complete `State` to delete it, and the header only
// declares that type.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  crypto_generichash_blake2b_update(&state_->state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Call it once, after the last `update`: finalising uses up the state.
Prehash Hasher::finish() {
  Prehash out{};
  crypto_generichash_blake2b_final(&state_->state, out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, const Prehash& prehash) {
  ensure_sodium();
  if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd')
    return std::unexpected("the update carries a legacy (not prehashed) signature, which is refused");
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
    return std::unexpected("the update's signature uses an unknown algorithm");
  // The id is only a label copied from the signature file and proves nothing by itself; comparing
  // it first lets the refusal name both keys.
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("the update was signed with key {}, not with this program's key {}",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));
  // The signed message is the 64-byte hash itself, not the file's bytes.
  if (crypto_sign_verify_detached(signature.signature.data(), prehash.data(), prehash.size(), key.key.data()) != 0)
    return std::unexpected("the update does not match its signature");
  // The length is passed explicitly because the signature may contain zero bytes. With a comment
  // of 20 bytes the message checked below is 84 bytes long, which ties the comment to this one
  // signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the signature's trusted comment does not match its signature");
  return {};
}

}  // namespace orlix::doors::minisign
