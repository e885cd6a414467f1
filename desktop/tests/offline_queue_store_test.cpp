// The durable copy of the offline queue: what is saved reads back per organisation and user, a
// temp file a crash left behind is never read, ids never reach a file name, the size bound holds,
// and the commands run through the dispatcher on the blocking pool against the data folder.
#include "lib/offline_queue_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "framework/write_fences.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "support/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = veltora::offline_queue_store;

// Gives a test its own directory and removes it with everything inside when the test ends. mkdtemp
// replaces the X's in the buffer it is given, so the pattern has to be a writable string. The
// destructor passes an error code so that a failed removal does not throw.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "offline-queue-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Lists the names directly inside the folder, without descending. A folder that cannot be opened
// gives an empty set, because the error_code form of the iterator then starts at its end.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// A load has two layers: the outer result says whether reading worked, the inner optional whether
// there is a record. A failed load is reported here and then reads as none, so a test expecting
// none still fails on it.
std::optional<std::string> loaded(const fs::path& folder, const std::string& org,
                                  const std::string& user) {
  auto r = store::load(folder, org, user);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : std::nullopt;
}

TEST(offline_queue_store, RoundTripKeepsEachUserAndOrganisationApart) {
  TempFolder dir;
  const fs::path folder = dir.path / "nested" / "offline-queue";  // created on first save
  const std::string a =
      R"({"savedAt":1,"queue":[{"taskId":"t1","kind":"status","value":"DONE","at":5}]})";
  const std::string b = R"({"savedAt":2,"queue":[]})";
  // The three keys overlap in pairs. If the user were ignored, bob's save would overwrite alice's
  // `a` in org1; if the organisation were ignored, the org2 save would do so.
  ASSERT_TRUE(store::save(folder, "org1", "alice", a));
  ASSERT_TRUE(store::save(folder, "org1", "bob", b));
  ASSERT_TRUE(store::save(folder, "org2", "alice", b));

  EXPECT_EQ(loaded(folder, "org1", "alice"), a);
  EXPECT_EQ(loaded(folder, "org1", "bob"), b);
  EXPECT_EQ(loaded(folder, "org2", "alice"), b);
  EXPECT_EQ(loaded(folder, "org2", "bob"), std::nullopt);
  // An empty user id finds no record and is no error, whereas save and clear refuse an empty
  // organisation id.
  EXPECT_EQ(loaded(folder, "org1", ""), std::nullopt);

  // A later save replaces the record whole; saving none removes it.
  ASSERT_TRUE(store::save(folder, "org1", "alice", b));
  EXPECT_EQ(loaded(folder, "org1", "alice"), b);
  ASSERT_TRUE(store::save(folder, "org1", "alice", std::nullopt));
  EXPECT_EQ(loaded(folder, "org1", "alice"), std::nullopt);
  EXPECT_EQ(loaded(folder, "org1", "bob"), b);

  // Clearing an organisation removes every user's record of it and nothing else.
  ASSERT_TRUE(store::save(folder, "org1", "alice", a));
  ASSERT_TRUE(store::clear(folder, "org1"));
  EXPECT_EQ(loaded(folder, "org1", "alice"), std::nullopt);
  EXPECT_EQ(loaded(folder, "org1", "bob"), std::nullopt);
  EXPECT_EQ(loaded(folder, "org2", "alice"), b);
  // Clearing where no folder was ever made counts as success: there is nothing to remove.
  EXPECT_TRUE(store::clear(dir.path / "never-made", "org1"));
}

TEST(offline_queue_store, ATempFileLeftByACrashIsNeverReadAndIsSweptOnTheNextSave) {
  TempFolder dir;
  const std::string committed = R"({"savedAt":1,"queue":[]})";
  ASSERT_TRUE(store::save(dir.path, "org1", "alice", committed));
  EXPECT_EQ(entries(dir.path).size(), 1u);  // no temp file stays behind a save
  auto name = store::file_name("org1", "alice");
  ASSERT_TRUE(name);
  // A write cut off before its rename: newer, and half written.
  std::ofstream(dir.path / (*name + ".tmp-AbC123")) << R"({"orgId":"org1","userId":"alice","rec)";
  // The stream above was a temporary, closed at the end of its statement, so the stray file is
  // already on disk when this load runs.
  EXPECT_EQ(loaded(dir.path, "org1", "alice"), committed);

  const std::string next = R"({"savedAt":2,"queue":[]})";
  ASSERT_TRUE(store::save(dir.path, "org1", "alice", next));
  EXPECT_EQ(loaded(dir.path, "org1", "alice"), next);
  // Comparing the whole set shows both that the stray file is gone and that the new record took
  // the old one's name.
  EXPECT_EQ(entries(dir.path), std::set<std::string>{*name});

  // A torn or foreign file under the right name reads as none.
  std::ofstream(dir.path / *name, std::ios::trunc) << R"({"orgId":"org1","userId":"alice","rec)";
  EXPECT_EQ(loaded(dir.path, "org1", "alice"), std::nullopt);
  // This text is well-formed, so what rules it out is the stored user, mallory, differing from the
  // alice asked for. The ids inside the file are checked as well as its name.
  std::ofstream(dir.path / *name, std::ios::trunc)
      << R"({"orgId":"org1","userId":"mallory","record":{"queue":[]}})";
  EXPECT_EQ(loaded(dir.path, "org1", "alice"), std::nullopt);
}

TEST(offline_queue_store, IdsNeverBecomePathsAndAreBounded) {
  TempFolder dir;
  // Kept one level below the temp folder, so that a file landing beside `q` would show up when the
  // parent is listed.
  const fs::path folder = dir.path / "q";
  const std::string record = R"({"queue":[]})";
  for (const std::string org : {"../../escape", "/etc/passwd", "a/b", "..", "org\nname", "ü"}) {
    SCOPED_TRACE(org);
    ASSERT_TRUE(store::save(folder, org, "../u", record));
    EXPECT_EQ(loaded(folder, org, "../u"), record);
  }
  // Everything stayed in the folder, under hex names.
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"q"});
  for (const auto& name : entries(folder)) {
    SCOPED_TRACE(name);
    // Besides hex digits the set holds only what `-` and `.json` need. The t, m and p of a `.tmp-`
    // name are outside it, so a leftover temp file would fail here too.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef-.json"), std::string::npos);
  }

  const std::string too_long(store::kMaxIdBytes + 1, 'x');
  const std::string longest(store::kMaxIdBytes, 'x');
  EXPECT_EQ(store::save(folder, "", "u", record).error(),
            "Could not save the offline queue: the organization id is empty");
  EXPECT_EQ(store::save(folder, too_long, "u", record).error(),
            "Could not save the offline queue: the organization id is longer than 256 bytes");
  EXPECT_EQ(store::load(folder, "o", too_long).error(),
            "Could not read the offline queue: the user id is longer than 256 bytes");
  EXPECT_EQ(store::clear(folder, "").error(),
            "Could not remove the offline queue: the organization id is empty");
  // Both ids are at the 256-byte limit, while Linux file systems commonly cap a name at 255 bytes.
  // The file name therefore cannot simply spell the ids out in hex.
  EXPECT_TRUE(store::save(folder, longest, longest, record));
}

TEST(offline_queue_store, ARecordPastTheBoundIsRefusedAndTheOldOneKept) {
  TempFolder dir;
  const std::string old = R"({"queue":[]})";
  ASSERT_TRUE(store::save(dir.path, "o", "u", old));
  const std::string prefix = R"({"queue":")";
  // The prefix is 10 bytes and the closing quote and brace 2, so 1048564 x's make exactly 1048576
  // bytes. `past` has one x more; both are valid JSON, which leaves size as the only difference.
  const std::string at_bound =
      prefix + std::string(store::kMaxRecordBytes - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_bound.size(), store::kMaxRecordBytes);
  const std::string past =
      prefix + std::string(store::kMaxRecordBytes - prefix.size() - 1, 'x') + "\"}";

  EXPECT_EQ(store::save(dir.path, "o", "u", past).error(),
            "Could not save the offline queue: it is larger than 1048576 bytes");
  EXPECT_EQ(loaded(dir.path, "o", "u"), old);
  // The bound applies to the record alone: the ids stored around it in the file do not count
  // against it.
  ASSERT_TRUE(store::save(dir.path, "o", "u", at_bound));
  EXPECT_EQ(loaded(dir.path, "o", "u"), at_bound);
}

// Through the dispatcher: the bodies run off the UI thread and store under the data folder.
TEST(offline_queue_store, CommandsRoundTripUnderTheDataFolderOffTheUiThread) {
  TempFolder dir;
  ASSERT_EQ(setenv("XDG_DATA_HOME", dir.path.c_str(), 1), 0);  // before GLib first reads it
  fw::Context ctx;
  // The identifier becomes a folder under the data home, with `offline-queue` inside it, as the
  // listing further down expects.
  ctx.identifier = "com.example.tasks";
  veltora::testing::FakeApp app(ctx);
  const veltora::CommandRegistry table = veltora::shell_commands();

  // Dispatches one command and runs the app's loop until its answer arrives. The callback writes
  // to a local by reference, so the wait has to come before the return. If no answer comes, the
  // result is a "no answer" rejection instead of an empty optional being read.
  auto call = [&](std::string command, std::string args) {
    std::optional<fw::Reply> reply;
    fw::Invocation inv{.window_label = "main",
                       .command = std::move(command),
                       .args_json = std::move(args),
                       .scopes = {},
                       .respond = [&](fw::Reply r) { reply = std::move(r); }};
    veltora::dispatch(app, inv, table);
    EXPECT_FALSE(reply.has_value());  // a task: not answered inside the dispatcher
    EXPECT_TRUE(app.run_until([&] { return reply.has_value(); }));
    return reply.value_or(std::unexpected(std::string("no answer")));
  };
  // Flattens an answer to one string, so a single comparison tells a JSON result from a rejection.
  auto json = [](const fw::Reply& r) { return r ? r->json : "rejected: " + r.error(); };

  EXPECT_EQ(json(call("load_offline_queue", R"({"orgId":"o1","userId":"u1"})")), "null");
  EXPECT_EQ(
      json(call("save_offline_queue",
                R"({"orgId":"o1","userId":"u1","record":{"savedAt":3,"queue":[{"taskId":"t"}]}})")),
      "null");
  // The comparison is on text, so key order matters: passing the record through a JSON object that
  // sorts its keys would put `queue` before `savedAt` and fail.
  EXPECT_EQ(json(call("load_offline_queue", R"({"orgId":"o1","userId":"u1"})")),
            R"({"savedAt":3,"queue":[{"taskId":"t"}]})");
  EXPECT_EQ(entries(dir.path / "com.example.tasks" / "offline-queue").size(), 1u);
  EXPECT_EQ(json(call("load_offline_queue", R"({"orgId":"o1","userId":"u2"})")), "null");
  EXPECT_EQ(json(call("save_offline_queue", R"({"orgId":"","userId":"u1","record":{}})")),
            "rejected: Could not save the offline queue: the organization id is empty");
  // A missing id is rejected as a bad argument, with different text from an id that is present but
  // empty, which the store refuses.
  EXPECT_EQ(json(call("load_offline_queue", R"({"orgId":"o1"})")),
            "rejected: invalid args `userId` for command `load_offline_queue`: command "
            "load_offline_queue missing required key userId");
  EXPECT_EQ(json(call("clear_offline_queue", R"({"orgId":"o1"})")), "null");
  EXPECT_EQ(json(call("load_offline_queue", R"({"orgId":"o1","userId":"u1"})")), "null");
}

// A save holds the window's later requests until it has answered, stored or refused; another
// window's requests do not wait for it.
TEST(offline_queue_store, ASaveHoldsItsWindowsLaterRequestsUntilItAnswers) {
  TempFolder dir;
  ASSERT_EQ(setenv("XDG_DATA_HOME", dir.path.c_str(), 1), 0);
  fw::Context ctx;
  ctx.identifier = "com.example.tasks";
  veltora::testing::FakeApp app(ctx);
  auto fences = std::make_shared<fw::WriteFences>();
  // The test keeps its own pointer to the fences the app manages, so both act on the same object.
  // They are registered before the first dispatch.
  app.manage<fw::WriteFences>(fences);
  const veltora::CommandRegistry table = veltora::shell_commands();

  // One save that is stored and one refused for its empty organisation id: the fence has to open
  // after either.
  for (const char* args : {R"({"orgId":"o1","userId":"u1","record":{"savedAt":1,"queue":[]}})",
                           R"({"orgId":"","userId":"u1","record":{}})"}) {
    SCOPED_TRACE(args);
    std::optional<fw::Reply> reply;
    fw::Invocation inv{.window_label = "main",
                       .command = "save_offline_queue",
                       .args_json = args,
                       .scopes = {},
                       .respond = [&](fw::Reply r) { reply = std::move(r); }};
    veltora::dispatch(app, inv, table);
    bool request_went = false, other_went = false;
    // Queued right after dispatch returns, so the save must have closed the window's fence within
    // that call. The check inside the callback pins the order: answer first, then the held
    // request.
    fences->after("main", [&] {
      request_went = true;
      EXPECT_TRUE(reply.has_value()) << "the request went before the save answered";
    });
    fences->after("quickadd", [&] { other_went = true; });
    // These two checks belong before run_until, which lets the save answer and so releases the
    // held request.
    EXPECT_FALSE(request_went);
    EXPECT_TRUE(other_went);
    EXPECT_TRUE(app.run_until([&] { return reply.has_value(); }));
    // Nothing turns the loop again after the answer is seen, so the fence has to open together
    // with the answer and not at some later turn.
    EXPECT_TRUE(request_went);
  }
}

}  // namespace
