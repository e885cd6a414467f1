// Minisign public keys and signatures, checked with libsodium (Ed25519; BLAKE2b-512 for the
// prehashed form). Portable and display-free.
//
// Public-key file (text):
//   untrusted comment: <anything>
//   <base64 of 42 bytes: "Ed" | key id (8) | Ed25519 public key (32)>
// Signature file (text):
//   untrusted comment: <anything>
//   <base64 of 74 bytes: "Ed" or "ED" | key id (8) | Ed25519 signature (64)>
//   trusted comment: <text>
//   <base64 of 64 bytes: Ed25519 signature over the signature (64) followed by the text>
// "Ed" signs the data itself, "ED" signs its BLAKE2b-512 hash. Lines may end in CRLF.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace fw::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { kPure, kPrehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_hex(const KeyId& id);

// The base64 key line alone ("RWQ...").
std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line);
// A public-key file's text.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
// Standard base64 of a whole public-key file: the form the updater settings carry.
std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64_text);

std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `data` against a signature file's text and the trusted key: the key id, the signature
// over the data and the global signature over the signature and the trusted comment. Every
// failure text contains "signature".
std::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_text,
                                        std::span<const std::uint8_t> data);

}  // namespace fw::minisign
