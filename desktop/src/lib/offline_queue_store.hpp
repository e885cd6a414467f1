// The durable copy of the page's offline change queue. The web view's local storage commits a
// write about half a second after the page makes it, so a change the page counted as queued could
// be lost when every process of the program is killed in that window. The page therefore also
// writes the queue through these commands, which answer only once the record is on disk.
//
// One file per organisation and user under the application's data folder, named from hashes of
// the two ids (never from the ids themselves), holding both ids so that a read for one user can
// never answer another's record. Written whole: temp file in the same folder, fsync, rename, fsync
// of the folder; a temp file left by a crash is never read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace veltora {

namespace offline_queue_store {

// A queue holds at most one change per task and kind of a list of at most 1,000 tasks: far below.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;
inline constexpr std::size_t kMaxIdBytes = 256;

// The file name of an organisation's and user's record; refuses an empty or overlong id.
Result<std::string> file_name(std::string_view org_id, std::string_view user_id);

// Writes `record_json` (a JSON text) durably; none removes the user's record.
Result<void> save(const std::filesystem::path& folder, std::string_view org_id,
                  std::string_view user_id, const std::optional<std::string>& record_json);

// The stored record as JSON text; none when there is none or it cannot be read as one of this
// organisation's and user's.
Result<std::optional<std::string>> load(const std::filesystem::path& folder,
                                        std::string_view org_id, std::string_view user_id);

// Removes the records of every user of the organisation (signing out discards them).
Result<void> clear(const std::filesystem::path& folder, std::string_view org_id);

// The folder under the application's data folder.
std::filesystem::path folder_for(const fw::Context& context);

}  // namespace offline_queue_store

// They wait on the disk (fsync), so they run on the blocking pool. A save is a store: the page
// posts a change's request right after it, and the request leaves once the save has answered.
inline constexpr CommandDecl<Runs::store, void, std::string, std::string, AnyJson>
    kSaveOfflineQueue{"save_offline_queue", {"orgId", "userId", "record"}};
inline constexpr CommandDecl<Runs::blocking, std::optional<JsonText>, std::string, std::string>
    kLoadOfflineQueue{"load_offline_queue", {"orgId", "userId"}};
inline constexpr CommandDecl<Runs::blocking, void, std::string> kClearOfflineQueue{
    "clear_offline_queue", {"orgId"}};

void add_offline_queue_commands(CommandRegistry& registry);

}  // namespace veltora
