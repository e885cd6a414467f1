// Minisign files from the network and the settings: public-key files (plain and base64), key
// lines, signature files and their trusted comments. What parses must write back to a text that
// parses to the same thing; refusals say which kind of file was wrong; a signature made with the
// trusted key over the bytes verifies, and nothing else does.
#include "framework/minisign.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "fuzz_check.hpp"

namespace ms = fw::minisign;

namespace {

// The length macro counts the terminating NUL that libsodium writes, so the buffer needs that room
// first and is trimmed afterwards: 42 bytes give 57, cut to 56 characters.
std::string base64(const std::uint8_t* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The encoded block is two algorithm letters, the 8-byte key id and the 32-byte key, 42 bytes in
// that order with no separators.
std::string key_file(const ms::PublicKey& key) {
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key.key_id.begin(), key.key_id.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key\n" + base64(raw.data(), raw.size()) + "\n";
}

// Only the case of the second letter tells the two forms apart: "Ed" is pure, "ED" prehashed. The
// trusted comment goes in verbatim, so a line break inside it would shift the lines that follow.
std::string signature_file(const ms::Signature& sig) {
  std::vector<std::uint8_t> raw = {
      'E', sig.algorithm == ms::Algorithm::kPure ? std::uint8_t{'d'} : std::uint8_t{'D'}};
  raw.insert(raw.end(), sig.key_id.begin(), sig.key_id.end());
  raw.insert(raw.end(), sig.signature.begin(), sig.signature.end());
  return "untrusted comment: signature\n" + base64(raw.data(), raw.size()) +
         "\ntrusted comment: " + sig.trusted_comment + "\n" +
         base64(sig.global_signature.data(), sig.global_signature.size()) + "\n";
}

// The untrusted comment is left out because signature_file replaces it with a fixed text.
bool same(const ms::Signature& a, const ms::Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Holds the trusted key pair. The fixed seed gives the same pair in each run, so a recorded input
// replays identically.
struct Signer {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  ms::PublicKey key;
  Signer() {
    // sodium_init returns 1 when the library is already set up, and only a negative value is a
    // failure.
    FUZZ_CHECK(sodium_init() >= 0);
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    key.key_id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    std::copy(pk.begin(), pk.end(), key.key.begin());
  }
  // Makes a complete signature file. The prehashed form signs the 64-byte BLAKE2b hash of the
  // data, the pure form the data itself.
  std::string sign(std::string_view data, std::string_view comment, bool prehashed) const {
    ms::Signature sig;
    sig.algorithm = prehashed ? ms::Algorithm::kPrehashed : ms::Algorithm::kPure;
    sig.key_id = key.key_id;
    sig.trusted_comment = std::string(comment);
    std::array<std::uint8_t, 64> hash{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (prehashed) {
      crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
      crypto_sign_detached(sig.signature.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.signature.data(), nullptr, bytes, data.size(), sk.data());
    }
    // The global signature covers the first signature followed by the bare comment text, without
    // its line prefix or line feed. This binds the comment to that signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), comment.begin(), comment.end());
    crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(),
                         sk.data());
    return signature_file(sig);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and then reused, which also initialises libsodium before the calls
  // below.
  static const Signer signer;
  const std::string_view text = fuzz::as_text(data, size);
  constexpr std::string_view kKeyRefusal = "invalid minisign public key: ";

  // The same text goes through all three parsers, and each result is checked separately, since a
  // text may suit one form and not another.
  for (auto key : {ms::parse_public_key_file(text), ms::parse_public_key_line(text),
                   ms::parse_encoded_public_key(text)}) {
    if (!key) {
      FUZZ_CHECK(key.error().starts_with(kKeyRefusal));
      continue;
    }
    const std::string file = key_file(*key);
    auto again = ms::parse_public_key_file(file);
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key);
    // The encoded form is base64 over the whole key file, comment line included, and not over the
    // 42 key bytes alone.
    auto encoded = ms::parse_encoded_public_key(
        base64(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    FUZZ_CHECK(encoded && encoded->key_id == key->key_id && encoded->key == key->key);
    FUZZ_CHECK(ms::key_id_hex(key->key_id).size() == 16);
  }

  auto sig = ms::parse_signature(text);
  if (!sig) {
    FUZZ_CHECK(sig.error().find("signature") != std::string::npos);
  } else if (sig->trusted_comment.find_first_of("\r\n") == std::string::npos) {
    // Only comments without CR or LF get here, because others could not be written back as a
    // single line.
    auto again = ms::parse_signature(signature_file(*sig));
    FUZZ_CHECK(again && same(*again, *sig));
  }

  // Arbitrary text never verifies against the trusted key; every refusal names the signature.
  const std::span<const std::uint8_t> bytes(data, size);
  auto verdict = ms::verify(signer.key, text, bytes);
  if (!verdict) FUZZ_CHECK(verdict.error().find("signature") != std::string::npos);

  // A genuine signature over the input verifies in both forms, and fails once a byte changes.
  const std::string comment = "timestamp:1 file:veltora-tasks";
  for (bool prehashed : {false, true}) {
    const std::string good = signer.sign(text, comment, prehashed);
    FUZZ_CHECK(ms::verify(signer.key, good, bytes).has_value());
    // An empty input has no byte to change.
    if (size > 0) {
      std::vector<std::uint8_t> changed(data, data + size);
      // Flipping one bit guarantees a difference. The middle index is valid for any non-empty
      // input: size 1 gives 0, size 5 gives 2. The change is made on a copy because libFuzzer's
      // input must stay unmodified.
      changed[size / 2] ^= 0x01;
      auto bad = ms::verify(signer.key, good, changed);
      FUZZ_CHECK(!bad && bad.error().find("signature") != std::string::npos);
    }
  }
  return 0;
}
