// Generic credentials with the semantics of a Windows credential manager: an entry is addressed by
// a target name, carries a user name and a UTF-16LE blob, and "not found" is not an error. The
// storage itself is a pluggable backend (Secret Service in the program, memory in unit tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::auth::credential {

enum class Persist : std::uint8_t { kSession = 1, kLocalMachine = 2, kEnterprise = 3 };

// Limits, checked before a backend is called.
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxBlobBytes = 2560;  // 1,280 UTF-16 code units

// One generic credential as a backend keeps it.
struct GenericCredential {
  std::string target_name;
  std::string user_name;
  std::vector<std::uint8_t> blob;  // UTF-16 little-endian code units, no terminator
  Persist persist = Persist::kEnterprise;
  std::string comment;
  std::string target_alias;
  std::uint32_t flags = 0;

  bool operator==(const GenericCredential&) const = default;
};

// What a backend reports. kNotFound is how an absent entry shows; kNoStorageAccess means the store
// itself cannot be reached (no session bus, no provider, locked); kFailure is anything else.
struct BackendError {
  enum class Kind : std::uint8_t { kNotFound, kNoStorageAccess, kFailure };
  Kind kind = Kind::kFailure;
  std::string text;
};

// The three platform calls: read by target, write (create or replace) and delete by target.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual std::expected<GenericCredential, BackendError> read(std::string_view target_name) = 0;
  virtual std::expected<void, BackendError> write(const GenericCredential& credential) = 0;
  virtual std::expected<void, BackendError> remove(std::string_view target_name) = 0;
};

// How target names are built (prefix + account + divider + service + suffix) and how new entries
// persist. The service may contain the divider; nothing checks it.
struct StoreSettings {
  std::string target_prefix;
  std::string divider = ".";
  std::string target_suffix;
  Persist persist = Persist::kEnterprise;
};

struct Store {
  StoreSettings settings;
  std::shared_ptr<CredentialBackend> backend;
};

// A failure of the layer. `text` is the cause text that follows an operation's phrase.
struct Error {
  enum class Kind : std::uint8_t {
    kNoEntry,          // the entry does not exist
    kNoDefaultStore,   // no process-wide store was installed
    kTooLong,          // a limit above was exceeded
    kInvalid,          // an empty target name, a value that is not UTF-8
    kBadEncoding,      // the stored blob is not UTF-16LE
    kNoStorageAccess,  // backend: the store cannot be reached
    kPlatformFailure,  // backend: any other failure
  };
  Kind kind = Kind::kPlatformFailure;
  std::string text;
};

inline constexpr std::string_view kNoDefaultStoreText =
    "No default store has been set, so cannot search or create entries";
inline constexpr std::string_view kBadEncodingText = "Password data is not valid UTF-8";

// An opened entry: its address only; nothing has been read yet.
struct Entry {
  std::shared_ptr<const Store> store;
  std::string target_name;
  std::string user_name;
};

// Builds the target name and checks the user name and target limits.
std::expected<Entry, Error> open_entry(std::shared_ptr<const Store> store, std::string_view service,
                                       std::string_view account);
// Same, in the process-wide default store.
std::expected<Entry, Error> open_entry(std::string_view service, std::string_view account);

// The value as UTF-8; kNoEntry when the entry does not exist.
std::expected<std::string, Error> get_password(const Entry& entry);
// Creates the entry, or replaces the blob of an existing one keeping its user name, target alias
// and comment. A refused or failed write leaves the entry as it was.
std::expected<void, Error> set_password(const Entry& entry, std::string_view password);
// kNoEntry when there was nothing to delete.
std::expected<void, Error> delete_credential(const Entry& entry);

// The process-wide store. Only touched on the UI thread (and once before it starts), so it has no
// lock. Installing nullptr removes it (tests).
void set_default_store(std::shared_ptr<const Store> store);
std::shared_ptr<const Store> default_store();

// "Value of '{name}' is longer than the platform limit of {limit} chars"
std::string too_long_text(std::string_view name, std::size_t limit);

// Strict conversions between the UTF-8 texts of the program and the UTF-16LE blob.
std::expected<std::vector<std::uint8_t>, Error> encode_utf16le(std::string_view utf8);
std::expected<std::string, Error> decode_utf16le(std::span<const std::uint8_t> blob);

}  // namespace veltora::auth::credential
