#pragma once
// Minisign signatures of update packages, checked with libsodium.
//
// A public-key file holds an untrusted comment line and the base64 of "Ed", an 8-byte key id
// and the 32-byte Ed25519 key. A signature file holds an untrusted comment line, the base64 of
// the algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the file; the legacy "Ed" signs the
// bytes themselves), the key id and the 64-byte signature, then a trusted comment line and the
// base64 of the global signature over that signature followed by the trusted comment's text.
// Only "ED" is accepted: the hash can be taken while the file streams past, and a legacy
// signature would need the whole file in memory.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orlix::doors::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Prehash = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the base64 text of its file (the build setting's form).
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file);

// Reads a signature given as the base64 text of its file (the update manifest's form).
// Texts: "the update has no signature", "the update's signature is not base64 text",
// "the update's signature file is malformed".
std::expected<Signature, std::string> read_signature(std::string_view base64_of_file);

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

// BLAKE2b-512 of a byte stream, fed piece by piece.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view bytes);
  Prehash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks a prehashed signature and its trusted comment against the key. Texts: a legacy
// signature, an unknown algorithm, another key id, "the update does not match its signature",
// "the signature's trusted comment does not match its signature".
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, const Prehash& prehash);

}  // namespace orlix::doors::minisign
