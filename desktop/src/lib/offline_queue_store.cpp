/*
 * Keeps one JSON file for each pair of organization and user, named by hashes of the two ids. A
 * save writes a temp file, syncs it and renames it over the old one; a load reads the file back
 * and checks the ids stored inside before giving out the record. Clearing an organization removes
 * files by the hash prefix they share. One mutex covers the file work of all three, and the
 * commands at the end pass the page's arguments to them.
 */
#include "lib/offline_queue_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

namespace veltora {
namespace offline_queue_store {
namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view kSaveFailed = "Could not save the offline queue: ";
constexpr std::string_view kLoadFailed = "Could not read the offline queue: ";
constexpr std::string_view kClearFailed = "Could not remove the offline queue: ";
constexpr std::string_view kSuffix = ".json";
// Follows the full file name, so temp files also start with the organization's prefix and a clear
// removes them too.
constexpr std::string_view kTempMark = ".tmp-";

// One writer, reader or remover at a time: a read never sees a half-finished clean-up.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::string fail_text(std::string_view prefix, std::string_view cause) {
  return std::string(prefix) + std::string(cause);
}

// Reads errno, so it must run before any other call that could change it.
std::string errno_text(std::string_view prefix) { return fail_text(prefix, std::strerror(errno)); }

// Gives 32 lowercase hex digits for text of any length or content, so an id holding slashes or
// dots cannot affect the path.
std::string hex_hash(std::string_view text) {
  std::array<unsigned char, 16> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  // 16 bytes make 32 digits, plus one place for the terminator that sodium_bin2hex writes; the
  // returned string leaves it out.
  std::array<char, digest.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), digest.size() * 2);
}

Result<void> check_id(std::string_view what, std::string_view id, bool may_be_empty) {
  if (id.empty() && !may_be_empty) return std::unexpected(std::string(what) + " is empty");
  if (id.size() > kMaxIdBytes)
    return std::unexpected(std::string(what) + " is longer than " + std::to_string(kMaxIdBytes) +
                           " bytes");
  return {};
}

// The hash has a fixed length, so one organization's prefix is never the beginning of a different
// one.
std::string org_prefix(std::string_view org_id) { return hex_hash(org_id) + "-"; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data; the loop goes on with the rest and retries when a
    // signal interrupts it.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_folder(const fs::path& folder) {
  // A folder is opened read-only just to get a descriptor for fsync, which makes the changes to
  // its entries durable.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Removes the folder's entries whose names `doomed` picks; answers whether any went.
bool remove_entries(const fs::path& folder, const auto& doomed, std::error_code& ec) {
  bool removed = false;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist has nothing to remove, which counts as success.
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return removed;
    const std::string name = it->path().filename().string();
    if (!doomed(name)) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) removed = true;
    // An entry that has already vanished is fine; any other failure ends the sweep, with earlier
    // removals still reported through the result.
    if (rm && rm != std::errc::no_such_file_or_directory) {
      ec = rm;
      return removed;
    }
  }
  return removed;
}

}  // namespace

Result<std::string> file_name(std::string_view org_id, std::string_view user_id) {
  // Must come before any hashing. Repeated calls are harmless: libsodium answers 1 when it is
  // already set up, and only a negative value is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the hash library did not start"));
  if (auto ok = check_id("the organization id", org_id, false); !ok)
    return std::unexpected(ok.error());
  // A session may carry no user id; it still gets a file of its own.
  if (auto ok = check_id("the user id", user_id, true); !ok) return std::unexpected(ok.error());
  // The name is 32 digits, a dash, 32 digits and ".json", 70 characters in all.
  return org_prefix(org_id) + hex_hash(user_id) + std::string(kSuffix);
}

Result<void> save(const fs::path& folder, std::string_view org_id, std::string_view user_id,
                  const std::optional<std::string>& record_json) {
  auto name = file_name(org_id, user_id);
  // Ids and size are checked before the lock and before any file is touched, so a refused save
  // leaves the stored record as it was.
  if (!name) return std::unexpected(fail_text(kSaveFailed, name.error()));
  if (record_json && record_json->size() > kMaxRecordBytes)
    return std::unexpected(
        fail_text(kSaveFailed, "it is larger than " + std::to_string(kMaxRecordBytes) + " bytes"));

  std::lock_guard lock(store_mutex());
  const fs::path target = folder / *name;
  const std::string temp_prefix = *name + std::string(kTempMark);
  // Not looked at after the sweep: leftovers that cannot be removed do not stop the save.
  std::error_code ec;
  // Temp files of this record that a crash left behind.
  remove_entries(
      folder, [&](const std::string& n) { return n.starts_with(temp_prefix); }, ec);

  // No record means the stored one is to go. A file or folder that is already missing counts as
  // done.
  if (!record_json) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(errno_text(kSaveFailed));
    if (!sync_folder(folder) && errno != ENOENT) return std::unexpected(errno_text(kSaveFailed));
    return {};
  }

  // Mode 0700 keeps folders created here private to the user; existing ones are accepted as they
  // are.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return std::unexpected(errno_text(kSaveFailed));
  // The ids as the page sent them; dumped with replacement so the file is always valid JSON.
  const auto id_text = [](std::string_view id) {
    return ojson(std::string(id)).dump(-1, ' ', false, ojson::error_handler_t::replace);
  };
  // The record's text goes in as it came, without being parsed here; load parses the whole file
  // and treats one that is not valid JSON as absent.
  std::string content = "{\"orgId\":" + id_text(org_id) + ",\"userId\":" + id_text(user_id) +
                        ",\"record\":" + *record_json + "}\n";

  // The temp file sits in the target's folder because rename is atomic only within one file
  // system. mkostemp replaces the six X's in place, hence the writable, terminated buffer.
  std::string temp = (folder / (temp_prefix + "XXXXXX")).string();
  std::vector<char> temp_buf(temp.begin(), temp.end());
  temp_buf.push_back('\0');
  int fd = ::mkostemp(temp_buf.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(kSaveFailed));
  // The data is synced before the rename; otherwise a crash could leave the final name on a file
  // with incomplete content.
  bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  // The text is taken now, since the close and unlink below may change errno.
  std::string failure = ok ? std::string() : errno_text(kSaveFailed);
  // Close can report a late write error, which counts only if nothing failed earlier.
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno_text(kSaveFailed);
  }
  if (!ok) {
    ::unlink(temp_buf.data());
    return std::unexpected(failure);
  }
  // Replaces the old record in one step: until it succeeds the previous file stays whole under its
  // name.
  if (::rename(temp_buf.data(), target.c_str()) != 0) {
    const std::string text = errno_text(kSaveFailed);
    ::unlink(temp_buf.data());
    return std::unexpected(text);
  }
  // The rename itself reaches the disk only with the folder.
  if (!sync_folder(folder)) return std::unexpected(errno_text(kSaveFailed));
  return {};
}

Result<std::optional<std::string>> load(const fs::path& folder, std::string_view org_id,
                                        std::string_view user_id) {
  auto name = file_name(org_id, user_id);
  if (!name) return std::unexpected(fail_text(kLoadFailed, name.error()));

  std::lock_guard lock(store_mutex());
  std::ifstream in(folder / *name, std::ios::binary);
  // A file that cannot be opened reads as no record, as do the oversized, malformed and mismatched
  // ones below; only a bad id or a failed hash library gives an error.
  if (!in) return std::nullopt;
  // One byte past the bound is enough to tell an oversized file.
  std::string text(kMaxRecordBytes + 4096 + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The 4096 bytes beyond the record's own bound leave room for the ids and key names around it.
  if (text.size() > kMaxRecordBytes + 4096) return std::nullopt;

  ojson stored = ojson::parse(text, nullptr, false);
  if (stored.is_discarded() || !stored.is_object()) return std::nullopt;
  const auto org = stored.find("orgId");
  const auto user = stored.find("userId");
  const auto record = stored.find("record");
  if (org == stored.end() || user == stored.end() || record == stored.end()) return std::nullopt;
  if (!org->is_string() || !user->is_string()) return std::nullopt;
  // A different pair with the same hashes is not this user's.
  if (org->get<std::string>() != org_id || user->get<std::string>() != user_id) return std::nullopt;
  // The ordered JSON type keeps the record's keys in the order they were saved.
  return record->dump(-1, ' ', false, ojson::error_handler_t::replace);
}

Result<void> clear(const fs::path& folder, std::string_view org_id) {
  if (sodium_init() < 0)
    return std::unexpected(fail_text(kClearFailed, "the hash library did not start"));
  if (auto ok = check_id("the organization id", org_id, false); !ok)
    return std::unexpected(fail_text(kClearFailed, ok.error()));
  const std::string prefix = org_prefix(org_id);

  std::lock_guard lock(store_mutex());
  std::error_code ec;
  // Matches the files of every user in this organization, without needing to know their ids.
  const bool removed = remove_entries(
      folder, [&](const std::string& n) { return n.starts_with(prefix); }, ec);
  if (ec) return std::unexpected(fail_text(kClearFailed, ec.message()));
  // Synced only when something went, so clearing with no folder present succeeds instead of
  // failing to open it.
  if (removed && !sync_folder(folder)) return std::unexpected(errno_text(kClearFailed));
  return {};
}

fs::path folder_for(const fw::Context& context) {
  return fs::path(g_get_user_data_dir()) / context.identifier / "offline-queue";
}

}  // namespace offline_queue_store

void add_offline_queue_commands(CommandRegistry& registry) {
  namespace store = offline_queue_store;
  registry.add(kSaveOfflineQueue,
               [](fw::App& app, const std::string& org_id, const std::string& user_id,
                  const AnyJson& record, Done<void> done) {
                 done(store::save(store::folder_for(app.context()), org_id, user_id, record.text));
               });
  registry.add(kLoadOfflineQueue,
               [](fw::App& app, const std::string& org_id, const std::string& user_id,
                  Done<std::optional<JsonText>> done) {
                 auto text = store::load(store::folder_for(app.context()), org_id, user_id);
                 // Two layers to unwrap: the outer one holds a failure, the inner one is empty
                 // when there is no usable record, which is an answer and not an error.
                 if (!text) return done(std::unexpected(std::move(text.error())));
                 if (!*text) return done(std::optional<JsonText>{});
                 done(std::optional<JsonText>{JsonText{std::move(**text)}});
               });
  registry.add(kClearOfflineQueue, [](fw::App& app, const std::string& org_id, Done<void> done) {
    done(store::clear(store::folder_for(app.context()), org_id));
  });
}

}  // namespace veltora
