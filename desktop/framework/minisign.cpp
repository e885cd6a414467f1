/*
 * Turns minisign key and signature text into fixed-size arrays and checks them with libsodium. The
 * file parsers split the text into lines, check the comment prefixes, decode the base64 and demand
 * an exact byte count before copying fields from fixed offsets. verify parses the signature first,
 * then compares key ids, checks the signature over the data and lastly the one over the comment,
 * stopping at the first failure. Nothing is kept between calls, and bad input comes back as an
 * error text.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace fw::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) std::abort();
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Base64 yields at most three bytes for four characters, so a buffer as long as the text is
  // large enough; it is cut to the decoded length below.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end must also be compared with the end of the text. No ignore set is passed, so a space or
  // line break counts as foreign.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits into lines, dropping a CR before each LF; a final line break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": the second cut leaves the text empty, which ends the loop.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Lines after the meaningful ones may only be blank (editors add trailing newlines).
bool only_blank_after(const std::vector<std::string_view>& lines, std::size_t from) {
  // The clamp keeps the start inside the vector when there are fewer than `from` lines; the range
  // is then empty and the answer is true.
  return std::all_of(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
      [](std::string_view l) { return l.find_first_not_of(" \t") == std::string_view::npos; });
}

std::unexpected<std::string> bad_signature(std::string_view why) {
  return std::unexpected("invalid minisign signature: " + std::string(why));
}

std::unexpected<std::string> bad_key(std::string_view why) {
  return std::unexpected("invalid minisign public key: " + std::string(why));
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  // Stored little-endian; minisign shows the number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first: an id stored as 01, six zero bytes, AB prints as
  // "AB00000000000001".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw) return bad_key("the key line is not base64");
  // The exact size is checked before any indexing, so the reads below stay in bounds: 2 + 8 + 32 =
  // 42.
  if (raw->size() != 42) return bad_key("the key line does not hold a 42-byte key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return bad_key("the key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return bad_key("expected an \"untrusted comment: \" line followed by the key line");
  if (!only_blank_after(lines, 2)) return bad_key("unexpected text after the key line");
  return parse_public_key_line(lines[1]);
}

// Two layers of base64: the outer one gives the file's text, whose second line is base64 again and
// is decoded by parse_public_key_line.
std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file) return bad_key("not standard base64");
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (text.empty()) return bad_signature("the signature is empty");
  auto lines = split_lines(text);
  // Must come before the prefix checks, which index the lines directly.
  if (lines.size() < 4) return bad_signature("expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix))
    return bad_signature("the first line must begin with \"untrusted comment: \"");
  if (!lines[2].starts_with(kTrustedPrefix))
    return bad_signature("the third line must begin with \"trusted comment: \"");
  if (!only_blank_after(lines, 4)) return bad_signature("unexpected text after the signature");

  auto sig = base64_decode(lines[1]);
  // 2 + 8 + 64 = 74, the bytes that the copies below take.
  if (!sig || sig->size() != 74) return bad_signature("the signature line is malformed");
  Signature out;
  // Only the case of the second letter differs; it decides whether verify checks the signature
  // against the data or against its hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = Algorithm::kPure;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = Algorithm::kPrehashed;
  } else {
    return bad_signature("unknown signature algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Kept byte for byte, trailing spaces included, because the global signature covers exactly
  // these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return bad_signature("the global signature line is malformed");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_text,
                                        std::span<const std::uint8_t> data) {
  ensure_sodium();
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // Compared before the signature check so that a wrong key gets its own message with both ids. A
  // matching id proves nothing by itself; the signature checks below decide.
  if (sig->key_id != key.key_id)
    return std::unexpected("minisign signature was made with another key (key id " +
                           key_id_hex(sig->key_id) + ", expected " + key_id_hex(key.key_id) + ")");

  bool ok = false;
  if (sig->algorithm == Algorithm::kPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // Unkeyed hash (null key of length 0) at the full 64 bytes; another output length would give a
    // different hash and no signature would match.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                     key.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                     key.key.data()) == 0;
  }
  if (!ok) return std::unexpected("minisign signature does not match the downloaded file");

  // The trusted comment is only trustworthy through the global signature.
  std::vector<std::uint8_t> signed_comment(sig->signature.begin(), sig->signature.end());
  // The signed message is the 64 signature bytes directly followed by the comment, with no
  // separator: the comment "v1" makes 66 bytes.
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("minisign signature's trusted comment was altered");
  return {};
}

}  // namespace fw::minisign
