/*
 * Stores and fetches passwords as named entries in a pluggable backend, converting between UTF-8
 * in the program and UTF-16LE in the stored blob. An entry is opened first, which builds and
 * checks its target name without calling the backend; reading, writing and deleting then go
 * through the store that the entry holds. Limits and encoding are checked before a write reaches
 * the backend, and backend errors are translated into this layer's own error kinds. The one piece
 * of shared state is the process-wide default store, which must be installed before entries are
 * opened without naming a store.
 */
#include "secure_store/credential.hpp"

#include <utility>

namespace veltora::auth::credential {
namespace {

// Hands out a reference so the setter and the getter work on the same pointer. It is created on
// first use and stays null until a store is installed.
std::shared_ptr<const Store>& default_slot() {
  static std::shared_ptr<const Store> store;
  return store;
}

// The backend's own text is kept except for a missing entry, which gets a fixed message. A plain
// failure leaves the switch and takes the final return.
Error from_backend(const BackendError& error) {
  switch (error.kind) {
    case BackendError::Kind::kNotFound:
      return {Error::Kind::kNoEntry, "No matching entry found in secure storage"};
    case BackendError::Kind::kNoStorageAccess:
      return {Error::Kind::kNoStorageAccess, "Couldn't access platform storage: " + error.text};
    case BackendError::Kind::kFailure:
      break;
  }
  return {Error::Kind::kPlatformFailure, "Platform failure: " + error.text};
}

// Low byte first: 0x20AC is stored as AC 20. The unit must fit in 16 bits.
void append_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Does no validation, so callers pass only code points outside the surrogate range and up to
// 0x10FFFF. For example, 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string too_long_text(std::string_view name, std::size_t limit) {
  std::string text = "Value of '";
  text += name;
  text += "' is longer than the platform limit of ";
  text += std::to_string(limit);
  text += " chars";
  return text;
}

// Strict conversion: the first malformed sequence fails the whole value and nothing is replaced.
// Empty input gives an empty blob.
std::expected<std::vector<std::uint8_t>, Error> encode_utf16le(std::string_view utf8) {
  const Error invalid{Error::Kind::kInvalid, "Value of 'password' is not valid UTF-8"};
  std::vector<std::uint8_t> out;
  // Two bytes per input byte is the upper bound, reached by ASCII; longer sequences need less.
  out.reserve(utf8.size() * 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
      min = 0x10000;
    } else {
      return std::unexpected(invalid);
    }
    // Must precede the loop below, which indexes the continuation bytes. Since i is below the
    // size, the subtraction cannot wrap.
    if (utf8.size() - i - 1 < extra) return std::unexpected(invalid);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::unexpected(invalid);
      cp = (cp << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogate values are
    // refused because UTF-8 may not carry them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::unexpected(invalid);
    }
    i += extra + 1;
    if (cp < 0x10000) {
      append_unit(out, cp);
    } else {
      // Splits the 20-bit offset into a surrogate pair: 0x1F600 gives v = 0xF600, hence 0xD83D and
      // 0xDE00.
      const std::uint32_t v = cp - 0x10000;
      append_unit(out, 0xD800 | (v >> 10));
      append_unit(out, 0xDC00 | (v & 0x3FF));
    }
  }
  return out;
}

std::expected<std::string, Error> decode_utf16le(std::span<const std::uint8_t> blob) {
  const Error bad{Error::Kind::kBadEncoding, std::string(kBadEncodingText)};
  if (blob.size() % 2 != 0) return std::unexpected(bad);
  std::string out;
  // Only a starting size: a single two-byte unit can need three bytes in UTF-8, and the string
  // then grows.
  out.reserve(blob.size());
  const std::size_t units = blob.size() / 2;
  auto unit_at = [&](std::size_t n) {
    return static_cast<std::uint32_t>(blob[2 * n]) |
           (static_cast<std::uint32_t>(blob[2 * n + 1]) << 8);
  };
  for (std::size_t n = 0; n < units; ++n) {
    const std::uint32_t u = unit_at(n);
    // A low surrogate is valid only after a high one, and the branch below consumes those, so one
    // met here is unpaired.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::unexpected(bad);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (n + 1 >= units) return std::unexpected(bad);
      const std::uint32_t low = unit_at(n + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(bad);
      // Reverses the split made when encoding: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      // Steps over the low half, which has already been used.
      ++n;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

void set_default_store(std::shared_ptr<const Store> store) { default_slot() = std::move(store); }

std::shared_ptr<const Store> default_store() { return default_slot(); }

std::expected<Entry, Error> open_entry(std::shared_ptr<const Store> store, std::string_view service,
                                       std::string_view account) {
  // Also covers the overload without a store argument, which passes null when no default was
  // installed.
  if (!store || !store->backend) {
    return std::unexpected(Error{Error::Kind::kNoDefaultStore, std::string(kNoDefaultStoreText)});
  }
  if (account.size() > kMaxUserNameBytes) {
    return std::unexpected(Error{Error::Kind::kTooLong, too_long_text("user", kMaxUserNameBytes)});
  }
  const StoreSettings& s = store->settings;
  std::string target;
  target.reserve(s.target_prefix.size() + account.size() + s.divider.size() + service.size() +
                 s.target_suffix.size());
  target.append(s.target_prefix)
      .append(account)
      .append(s.divider)
      .append(service)
      .append(s.target_suffix);
  // Reached only if account, service and all three settings are empty; with the default divider
  // the name is at least ".".
  if (target.empty()) {
    return std::unexpected(Error{Error::Kind::kInvalid, "Attribute 'target' is invalid: empty"});
  }
  if (target.size() > kMaxTargetNameBytes) {
    return std::unexpected(
        Error{Error::Kind::kTooLong, too_long_text("target", kMaxTargetNameBytes)});
  }
  // The entry shares ownership of its store, so replacing the default store later does not
  // redirect entries already opened.
  return Entry{std::move(store), std::move(target), std::string(account)};
}

std::expected<Entry, Error> open_entry(std::string_view service, std::string_view account) {
  return open_entry(default_store(), service, account);
}

std::expected<std::string, Error> get_password(const Entry& entry) {
  // The store and backend are used without a null check; open_entry establishes that both exist.
  auto credential = entry.store->backend->read(entry.target_name);
  if (!credential) return std::unexpected(from_backend(credential.error()));
  return decode_utf16le(credential->blob);
}

std::expected<void, Error> set_password(const Entry& entry, std::string_view password) {
  auto blob = encode_utf16le(password);
  if (!blob) return std::unexpected(std::move(blob.error()));
  // The limit counts encoded bytes: 1,280 characters of one unit each just fit, but only 640 that
  // need surrogate pairs.
  if (blob->size() > kMaxBlobBytes) {
    return std::unexpected(
        Error{Error::Kind::kTooLong, too_long_text("password encoded as UTF-16", kMaxBlobBytes)});
  }

  GenericCredential credential{.target_name = entry.target_name, .user_name = entry.user_name};
  // An existing entry keeps what another writer may have put in these fields.
  auto existing = entry.store->backend->read(entry.target_name);
  if (existing) {
    credential.user_name = std::move(existing->user_name);
    credential.comment = std::move(existing->comment);
    credential.target_alias = std::move(existing->target_alias);
  } else if (existing.error().kind != BackendError::Kind::kNotFound) {
    // Only a missing entry may be treated as new. Writing after any other read error could
    // overwrite fields that were never seen.
    return std::unexpected(from_backend(existing.error()));
  }
  // Unlike the fields copied above, blob, persistence and flags are set afresh on each write, also
  // for an existing entry.
  credential.blob = std::move(*blob);
  credential.persist = entry.store->settings.persist;
  credential.flags = 0;

  auto written = entry.store->backend->write(credential);
  if (!written) return std::unexpected(from_backend(written.error()));
  return {};
}

std::expected<void, Error> delete_credential(const Entry& entry) {
  auto removed = entry.store->backend->remove(entry.target_name);
  if (!removed) return std::unexpected(from_backend(removed.error()));
  return {};
}

}  // namespace veltora::auth::credential
