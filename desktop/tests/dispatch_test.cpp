// The command dispatcher and the command table: name matching, argument extraction and its
// rejection texts, how answers come back from the tasks, answers' key order, the state commands,
// and the page's generated name list. Bodies are recording fakes except the secure store, which
// runs for real over the memory credential backend.
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "fetchbytes/fetch_bytes.hpp"
#include "framework/byte_limits.hpp"
#include "framework/ipc.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/session.hpp"
#include "lib/sign_in.hpp"
#include "lib/startup.hpp"
#include "lib/toast.hpp"
#include "secure_store/credential.hpp"
#include "secure_store/credential_memory.hpp"
#include "secure_store/secure_store.hpp"
#include "support/fake_app.hpp"
#include "tray/tray.hpp"

namespace {

using namespace std::chrono_literals;
using veltora::AnyJson;
using veltora::CommandRegistry;
using veltora::Done;
using veltora::Result;

// An application without a display: the test thread plays the UI thread and runs what workers
// post to it.
using FakeApp = veltora::testing::FakeApp;

// What one invocation got back. `reply` stays empty until the command answers, `thread` is the
// thread the answer arrived on, and `count` exposes a second answer, which would otherwise
// silently overwrite the first.
struct Answered {
  std::optional<fw::Reply> reply;
  std::thread::id thread;
  int count = 0;
};

// Sends one command through the dispatcher and returns at once. A command that answers inside
// `dispatch` has its reply set on return. For one that answers from a task, the caller must keep
// running posted work with `app.run_until`, or the reply stays empty.
std::shared_ptr<Answered> invoke(FakeApp& app, const CommandRegistry& bodies, std::string command,
                                 std::string args_json = "{}") {
  // Shared between the caller and the `respond` closure, so an answer that comes after the caller
  // has given up still writes to a live object.
  auto out = std::make_shared<Answered>();
  fw::Invocation inv{.window_label = "main",
                     .command = std::move(command),
                     .args_json = std::move(args_json),
                     .scopes = {},
                     .respond = [out](fw::Reply r) {
                       out->reply = std::move(r);
                       out->thread = std::this_thread::get_id();
                       ++out->count;
                     }};
  veltora::dispatch(app, inv, bodies);
  return out;
}

// Invokes and waits for the answer, running posted work on this thread.
fw::Reply call(FakeApp& app, const CommandRegistry& bodies, std::string command,
               std::string args_json = "{}") {
  auto a = invoke(app, bodies, std::move(command), std::move(args_json));
  // When `run_until` gives up, the missing reply becomes an ordinary rejection, so the dereference
  // below is reached only with a reply present and the test fails on a readable text instead of
  // hanging.
  if (!app.run_until([&] { return a->reply.has_value(); }))
    return std::unexpected(std::string("no answer"));
  return *a->reply;
}

// The two helpers flatten a reply to one string for comparison. Each prefixes the outcome the test
// did not want, so a rejection cannot pass for expected JSON, nor an answer for an expected
// rejection text.
std::string answer_json(const fw::Reply& r) { return r ? r->json : "rejected: " + r.error(); }
std::string rejection(const fw::Reply& r) { return r ? "answered: " + r->json : r.error(); }

// The stored form of a session, compared as a whole string, so its key order and lack of spaces
// matter. The adjacent raw literals join into one line of JSON.
constexpr const char* kToken =
    R"({"access_token":"at","expires_at":1767225600000,"org_id":"org-1","org_name":"Acme",)"
    R"("user_id":"u-1","email":"a@example.com","client_id":"c-1"})";

// The shell's table with bodies that only record that they ran and what they got.
struct Recorder {
  std::vector<std::string> ran;
  // Two levels on purpose: the outer optional is empty until the toast body runs, the inner one is
  // empty when the body ran but got no `extra`. A single optional could not tell these apart.
  std::optional<std::optional<std::string>> toast_extra;
  // The closures write into this object through the captured `this`, so the Recorder must outlive
  // the registry it returns and every body still running from it.
  CommandRegistry bodies() {
    // Starting from the real table keeps the real names and argument declarations, so matching and
    // extraction are tested as shipped. Commands not replaced below keep the body they have in
    // that table.
    CommandRegistry b = veltora::shell_commands();
    auto mark = [this](const char* name) { ran.push_back(name); };
    b.replace(veltora::kSaveToken,
              [=](fw::App&, const veltora::auth::StoredToken&) -> Result<void> {
                mark("save_token");
                return {};
              });
    b.replace(
        veltora::kLoadToken,
        [=](fw::App&, const std::string&) -> Result<std::optional<veltora::auth::StoredToken>> {
          mark("load_token");
          return std::nullopt;
        });
    b.replace(veltora::kClearToken, [=](fw::App&, const std::string&) -> Result<void> {
      mark("clear_token");
      return {};
    });
    b.replace(veltora::kSetActiveOrg, [=](fw::App&, const std::string&) -> Result<void> {
      mark("set_active_org");
      return {};
    });
    // This closure names `this` besides `mark` because it also writes `toast_extra`. The others
    // reach the Recorder only through their copy of `mark`.
    b.replace(veltora::kDesktopToast,
              [this, mark](fw::App&, const std::string&, const std::string&,
                           const AnyJson& extra) -> Result<void> {
                mark("desktop_toast");
                toast_extra = extra.text;
                return {};
              });
    b.replace(veltora::kUpdateTray,
              [=](fw::App&, const std::string&, const std::string&) -> Result<void> {
                mark("update_tray");
                return {};
              });
    b.replace(veltora::kSetStartupEnabled,
              [=](fw::App&, const bool&) -> Result<veltora::StartupState> {
                mark("set_startup_enabled");
                return veltora::StartupState{};
              });
    // An asynchronous body has no return value. It answers by calling `done`, here at once with an
    // empty download.
    b.replace(veltora::kFetchBytes, [=](fw::App&, const std::string&, const std::string&,
                                        Done<std::vector<std::uint8_t>> done) {
      mark("fetch_bytes");
      done(std::vector<std::uint8_t>{});
    });
    return b;
  }
};

// Wrong names and arguments must be refused with these exact texts. Matching is exact on both
// levels: a capital letter or a trailing space makes an unknown command, and `orgid` does not
// supply `orgId`.
TEST(dispatch, RejectsUnknownNamesAndBadArgumentsBeforeAnyBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // When several arguments are missing, the first declared one is named: `update_tray` with `{}`
  // complains about `tooltip`, and only once that is present does a bad `title` come up. The
  // doubled space in the second text is the trailing space of the name sent. An array instead of
  // an object counts as a bytes payload.
  const Case cases[] = {
      {"Load_token", R"({"orgId":"o"})", "Command Load_token not found"},
      {"load_token ", R"({"orgId":"o"})", "Command load_token  not found"},
      {"load_token", "{}",
       "invalid args `orgId` for command `load_token`: command load_token missing required key "
       "orgId"},
      {"load_token", R"({"orgId":5})",
       "invalid args `orgId` for command `load_token`: invalid type: integer `5`, expected a "
       "string"},
      {"clear_token", R"({"orgId":null})",
       "invalid args `orgId` for command `clear_token`: invalid type: null, expected a string"},
      {"set_active_org", R"({"orgid":"o"})",
       "invalid args `orgId` for command `set_active_org`: command set_active_org missing "
       "required key orgId"},
      {"update_tray", "{}",
       "invalid args `tooltip` for command `update_tray`: command update_tray missing required "
       "key tooltip"},
      {"update_tray", R"({"tooltip":"t","title":false})",
       "invalid args `title` for command `update_tray`: invalid type: boolean `false`, expected "
       "a string"},
      {"desktop_toast", R"({"title":"t","body":["b"]})",
       "invalid args `body` for command `desktop_toast`: invalid type: sequence, expected a "
       "string"},
      {"set_startup_enabled", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_startup_enabled`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_startup_enabled", R"({"enabled":1})",
       "invalid args `enabled` for command `set_startup_enabled`: invalid type: integer `1`, "
       "expected a boolean"},
      {"save_token", R"({"token":{"access_token":"at"}})",
       "invalid args `token` for command `save_token`: missing field `expires_at`"},
      {"save_token", R"({"token":null})",
       "invalid args `token` for command `save_token`: invalid type: null, expected struct "
       "StoredToken"},
      {"load_token", "[1,2]",
       "invalid args `orgId` for command `load_token`: command load_token expected a value for "
       "key orgId but the IPC call used a bytes payload"},
  };
  FakeApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A new Recorder per case keeps `ran` from carrying over, so a body that ran is reported under
    // the case that caused it.
    Recorder rec;
    auto a = invoke(app, rec.bodies(), c.command, c.args);
    // No posted work has been run at this point, so a count of one shows the rejection did not
    // wait for the UI loop. The assertion also guards the dereference of `reply` below.
    ASSERT_EQ(a->count, 1);  // synchronous: answered inside the dispatcher
    EXPECT_EQ(rejection(*a->reply), c.text);
    EXPECT_TRUE(rec.ran.empty());
  }
}

// Sends every name in the table with empty arguments. Many commands then reject for a missing key,
// which is fine: the test only demands that the outcome is something other than the "not found"
// text.
TEST(dispatch, EveryDeclaredNameIsRecognisedAndAnUnboundBodySaysSo) {
  FakeApp app;
  Recorder rec;
  const CommandRegistry table = rec.bodies();
  // With an empty table the loop would check nothing and the test would still pass.
  ASSERT_FALSE(table.names().empty());
  for (std::string_view name : table.names()) {
    SCOPED_TRACE(name);
    // A dotted name would be routed to the framework and never reach the dispatcher.
    EXPECT_FALSE(fw::routes_to_framework(name));
    // A longer name is refused before it is read.
    EXPECT_LE(name.size(), fw::limits::kMaxCommandNameBytes);
    auto a = invoke(app, table, std::string(name), "{}");
    // The result is not needed here, since the assertion on the next line fails if no answer
    // arrived in time.
    app.run_until([&] { return a->reply.has_value(); });
    ASSERT_TRUE(a->reply.has_value());
    EXPECT_NE(rejection(*a->reply), "Command " + std::string(name) + " not found");
  }

  CommandRegistry unbound;
  // A name registered with a null body is known but not callable, and gets its own text. The
  // second check uses a name absent from this one-entry table, so the two outcomes stay
  // distinguishable.
  unbound.add(veltora::kClearActiveOrg, nullptr);
  EXPECT_EQ(rejection(call(app, unbound, "clear_active_org")),
            "clear_active_org is not available yet");
  EXPECT_EQ(rejection(call(app, unbound, "get_active_org")), "Command get_active_org not found");
}

// The page's list is generated from the same declarations; the committed copy must match.
TEST(dispatch, CommittedCommandNameListMatchesTheDeclarations) {
  const std::string path =
      std::string(VELTORA_SOURCE_DIR) + "/" + std::string(veltora::kCommandNamesModulePath);
  // Binary mode keeps line endings as they are in the file, because the comparison is byte for
  // byte. If the file cannot be opened, `committed` stays empty and the comparison fails with the
  // hint on how to regenerate it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream committed;
  committed << in.rdbuf();
  const std::string expected =
      veltora::command_names_module(veltora::shell_commands(), veltora::shell_event_names());
  EXPECT_EQ(committed.str(), expected)
      << path << " is out of date; regenerate it with `cmake --build --preset dev --target "
      << veltora::kCommandNamesTarget << "` and commit it";
}

// An absent `extra` and an explicit null both reach the body as an empty optional. Other falsy
// values such as `false`, `0` and the empty string are real values and must arrive as their JSON
// text.
TEST(dispatch, ExtraIsNoneWhenAbsentOrNullAndPassedUnchangedOtherwise) {
  struct Case {
    const char* extra_member;  // spliced into the argument object
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"(,"extra":null)", std::nullopt},
      {R"(,"extra":false)", "false"},
      {R"(,"extra":0)", "0"},
      {R"(,"extra":"")", "\"\""},
      {R"(,"extra":{"kind":"task","ids":[1,"2"]})", R"({"kind":"task","ids":[1,"2"]})"},
      {R"(,"extra":{"to":"inbox","id":"n1"})", R"({"to":"inbox","id":"n1"})"},
      {R"(,"extra":{"z":{"b":1,"a":[{"y":true,"x":null}]},"a":"\u00e9"})",
       R"({"z":{"b":1,"a":[{"y":true,"x":null}]},"a":"é"})"},
  };
  FakeApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra_member);
    Recorder rec;
    // The case's text brings its own leading comma. With `,"extra":0` the arguments become
    // `{"title":"T","body":"B","unknown":[1],"extra":0}`. The key `unknown` is there to show that
    // undeclared keys do not cause a rejection.
    std::string args =
        std::string(R"({"title":"T","body":"B","unknown":[1])") + c.extra_member + "}";
    auto r = call(app, rec.bodies(), "desktop_toast", args);
    EXPECT_EQ(answer_json(r), "null");
    // Confirms that the body ran before the inner optional is read. Without this, a toast that was
    // never delivered could not be told from one without `extra`.
    ASSERT_TRUE(rec.toast_extra.has_value());
    EXPECT_EQ(*rec.toast_extra, c.expected);
  }
}

// Runs the real store commands over credentials held in memory. The default store is shared by the
// whole process, so it is installed before each test and reset afterwards. GoogleTest builds a new
// fixture for each test, so each starts with an empty backend.
class dispatch_store : public testing::Test {
 protected:
  void SetUp() override { veltora::auth::install_secure_store(backend); }
  void TearDown() override { veltora::auth::credential::set_default_store(nullptr); }
  // The fixture keeps its own pointer to the backend so that a test can inject failures after the
  // store was installed.
  std::shared_ptr<veltora::auth::credential::MemoryCredentialBackend> backend =
      std::make_shared<veltora::auth::credential::MemoryCredentialBackend>();
  FakeApp app;
  CommandRegistry bodies = veltora::shell_commands();
};

// Walks one session and one active organisation through save, load and clear. An absent token or
// organisation is an answer of `null`, not a rejection, both before the first save and after
// clearing.
TEST_F(dispatch_store, SessionAndOrganisationRoundTripThroughTheCommands) {
  EXPECT_EQ(answer_json(call(app, bodies, "load_token", R"({"orgId":"org-1"})")), "null");
  EXPECT_EQ(answer_json(call(app, bodies, "get_active_org")), "null");

  // Keys in another order and an unknown key: stored and answered in the one form.
  std::string shuffled =
      R"({"token":{"client_id":"c-1","email":"a@example.com","user_id":"u-1","later":true,)"
      R"("org_name":"Acme","org_id":"org-1","expires_at":1767225600000,"access_token":"at"}})";
  EXPECT_EQ(answer_json(call(app, bodies, "save_token", shuffled)), "null");
  // The answer equals `kToken` although the input had the reverse key order and an extra `later`
  // key, so the text is written from the parsed fields rather than echoed.
  EXPECT_EQ(answer_json(call(app, bodies, "load_token", R"({"orgId":"org-1"})")), kToken);

  EXPECT_EQ(answer_json(call(app, bodies, "set_active_org", R"({"orgId":"org-1"})")), "null");
  EXPECT_EQ(answer_json(call(app, bodies, "get_active_org")), "\"org-1\"");
  EXPECT_EQ(answer_json(call(app, bodies, "clear_active_org")), "null");
  EXPECT_EQ(answer_json(call(app, bodies, "get_active_org")), "null");
  EXPECT_EQ(answer_json(call(app, bodies, "clear_token", R"({"orgId":"org-1"})")), "null");
  EXPECT_EQ(answer_json(call(app, bodies, "load_token", R"({"orgId":"org-1"})")), "null");
}

TEST_F(dispatch_store, BodyFailuresReachThePageUnchanged) {
  using veltora::auth::credential::BackendError;
  backend->fail_read = BackendError{BackendError::Kind::kFailure, "the keyring is locked"};
  // The expected text is taken from a direct read under the same injected failure, so the test
  // pins down that the command adds nothing to it. The prefix check then makes sure that this text
  // really is the store's error and not some other one.
  std::string expected = veltora::auth::read_token("org-1").error();
  ASSERT_TRUE(expected.starts_with("Could not read the secure store: ")) << expected;
  EXPECT_EQ(rejection(call(app, bodies, "load_token", R"({"orgId":"org-1"})")), expected);
}

// Object answers are written in their fixed key order, the same on every call.
TEST_F(dispatch_store, ObjectAnswersKeepTheirKeyOrderOnEveryCall) {
  // The listener commands run with their real bodies here, so the sign-in state has to be managed
  // by the app before they are called.
  auto sign_in = std::make_shared<veltora::SignInState>();
  app.manage(sign_in);
  // Fixed values replace the real startup query, so the answer does not depend on the machine
  // running the test.
  bodies.replace(veltora::kGetStartupState, [](fw::App&) -> Result<veltora::StartupState> {
    return veltora::StartupState{true, false, "login-item"};
  });
  ASSERT_EQ(
      answer_json(call(app, bodies, "save_token", std::string(R"({"token":)") + kToken + "}")),
      "null");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answer_json(call(app, bodies, "load_token", R"({"orgId":"org-1"})")), kToken);
    EXPECT_EQ(answer_json(call(app, bodies, "get_startup_state")),
              R"({"enabled":true,"locked":false,"mechanism":"login-item"})");
    auto info = call(app, bodies, "start_oauth_listener");
    ASSERT_TRUE(info) << info.error();
    const auto port = nlohmann::json::parse(info->json).at("port").get<int>();
    EXPECT_EQ(info->json, R"({"redirectUri":"http://127.0.0.1:)" + std::to_string(port) +
                              R"(/oauth/callback","port":)" + std::to_string(port) + "}");
  }
  // Each round started a listener without cancelling it, so one cancel ends the sign-in before the
  // fixture goes away.
  EXPECT_EQ(answer_json(call(app, bodies, "cancel_oauth_listener")), "null");
}

// Both commands answer `null` when their field is empty, but differ once it is set: the hotkey
// status can be read repeatedly, while reading the pending link empties it, so the page handles
// one link once.
TEST(dispatch, HotkeyStatusCopiesAndTakePendingLinkTakes) {
  FakeApp app;
  // The test keeps a pointer to the same state object the app manages, so it can change fields
  // between calls.
  auto state = std::make_shared<veltora::AppState>();
  app.manage(state);
  const CommandRegistry none = veltora::shell_commands();

  EXPECT_EQ(answer_json(call(app, none, "hotkey_status")), "null");
  state->hotkey_unavailable = "CmdOrCtrl+Shift+Space";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(answer_json(call(app, none, "hotkey_status")), "\"CmdOrCtrl+Shift+Space\"");

  EXPECT_EQ(answer_json(call(app, none, "take_pending_link")), "null");
  state->pending_link = "veltora-tasks://project/1";
  EXPECT_EQ(answer_json(call(app, none, "take_pending_link")), "\"veltora-tasks://project/1\"");
  EXPECT_EQ(answer_json(call(app, none, "take_pending_link")), "null");
}

TEST(dispatch, AsynchronousCommandsReadArgumentsInTheirTaskAndAnswerOnTheUiThread) {
  FakeApp app;
  Recorder rec;
  CommandRegistry bodies = rec.bodies();
  // Set by the body before it calls `done` and read by the test only after the answer has arrived.
  std::thread::id worker;
  bodies.replace(veltora::kFetchBytes,
                 [&](fw::App&, const std::string& url, const std::string& authorization,
                     Done<std::vector<std::uint8_t>> done) {
                   worker = std::this_thread::get_id();
                   EXPECT_EQ(url, "http://localhost:3001/a");
                   // An empty string counts as a supplied argument and reaches the body; only a
                   // missing key is rejected.
                   EXPECT_EQ(authorization, "");
                   done(std::vector<std::uint8_t>{0, 1, 255});
                 });

  // The rejection for a missing key has the dispatcher's text but comes from the task.
  auto missing = invoke(app, bodies, "fetch_bytes", R"({"authorization":"Bearer x"})");
  // Nothing has run on the UI thread since `invoke`, so even this rejection is still pending,
  // unlike those of the synchronous commands.
  EXPECT_FALSE(missing->reply);
  ASSERT_TRUE(app.run_until([&] { return missing->reply.has_value(); }));
  EXPECT_EQ(rejection(*missing->reply),
            "invalid args `url` for command `fetch_bytes`: command fetch_bytes missing required "
            "key url");
  EXPECT_EQ(missing->thread, std::this_thread::get_id());

  auto ok =
      invoke(app, bodies, "fetch_bytes", R"({"url":"http://localhost:3001/a","authorization":""})");
  ASSERT_TRUE(app.run_until([&] { return ok->reply.has_value(); }));
  // `reply` is an optional around a result. The wait above proved that the optional is filled;
  // this checks that the result is a success before its bytes are read. The values 0 and 255 must
  // survive as raw bytes.
  ASSERT_TRUE(*ok->reply);
  EXPECT_EQ((*ok->reply)->bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(ok->thread, std::this_thread::get_id());
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(ok->count, 1);
}

// Whatever a body does with `done`, the page gets exactly one answer: destroying it uncalled
// produces a rejection, and a second call is dropped.
TEST(dispatch, AsynchronousBodyThatNeverAnswersStillAnswersThePageOnce) {
  FakeApp app;
  CommandRegistry bodies = veltora::shell_commands();
  bodies.replace(veltora::kFetchBytes, [](fw::App&, const std::string&, const std::string&,
                                          Done<std::vector<std::uint8_t>>) {});  // drops `done`
  bodies.replace(veltora::kStartOauthListener, [](fw::App&, Done<veltora::ListenerInfo> done) {
    done(std::unexpected(std::string("first")));
    done(std::unexpected(std::string("second")));  // ignored
  });
  auto dropped = invoke(app, bodies, "fetch_bytes", R"({"url":"u","authorization":"a"})");
  auto twice = invoke(app, bodies, "start_oauth_listener");
  ASSERT_TRUE(app.run_until([&] { return dropped->reply && twice->reply; }));
  EXPECT_EQ(rejection(*dropped->reply), "fetch_bytes ended without an answer");
  EXPECT_EQ(rejection(*twice->reply), "first");
  // The predicate is never true, so this simply runs posted work for 100 ms. A late second answer
  // would arrive in that time and raise the counts checked below.
  app.run_until([] { return false; }, 100ms);
  EXPECT_EQ(dropped->count, 1);
  EXPECT_EQ(twice->count, 1);
}

}  // namespace
