// The command channel: message checks, the local-origin rule and routing through the access
// rules to the application's dispatcher or a framework command.
#include "framework/ipc.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/byte_limits.hpp"
#include "lib/context.hpp"
#include "support/fake_app.hpp"

namespace {

using veltora::testing::FakeApp;

TEST(ipc_local_origin, OnlyTheAppSchemeOnLocalhostIsLocal) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html?x=1#y", true},
      {"app://localhost?x", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://LOCALHOST/", false},
      {"http://localhost/", false},
      {"https://app.veltora.example/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::is_local_url(c.url), c.local) << c.url;
}

// Each refused row has its own expected error text, so a failure shows which check fired. The raw
// string literals are split around `key` because the accepted key is made afresh for this run.
TEST(ipc_message, ChecksKeyCommandAndArguments) {
  const std::string key = fw::make_ipc_key();
  ASSERT_EQ(key.size(), 64u);
  // Two calls must give different keys, so a key from one launch is of no use in another.
  EXPECT_NE(key, fw::make_ipc_key());

  struct Case {
    std::string text;
    // The text must match in full, not just the fact of a refusal.
    std::optional<std::string> error;  // nullopt: accepted
  } cases[] = {
      {"not json", "malformed IPC message"},
      {"[1,2]", "malformed IPC message"},
      {R"({"cmd":"x"})", "IPC message without a key"},
      {R"({"key":"wrong","cmd":"x"})", "IPC message with an invalid key"},
      {R"({"key":")" + std::string(64, '0') + R"(","cmd":"x"})", "IPC message with an invalid key"},
      {R"({"key":")" + key + R"("})", "IPC message without a command name"},
      {R"({"key":")" + key + R"(","cmd":""})", "IPC message without a command name"},
      {R"({"key":")" + key + R"(","cmd":7})", "IPC message without a command name"},
      // Longer than every command: it names none.
      {R"({"key":")" + key + R"(","cmd":")" +
           std::string(fw::limits::kMaxCommandNameBytes + 1, 'x') + R"("})",
       "IPC message with a command name longer than any command"},
      {R"({"key":")" + key + R"(","cmd":"x","args":[1]})",
       "IPC message arguments must be an object"},
      {R"({"key":")" + key + R"(","cmd":"x","args":null})", std::nullopt},
      {R"({"key":")" + key + R"(","cmd":"x","args":{"a":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = fw::parse_ipc_message(c.text, key);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), *c.error) << c.text;
      // The accepted key must not turn up in an error, even when the message carried it and was
      // refused for another reason, because error text can travel further than the key should.
      EXPECT_EQ(r.error().find(key), std::string::npos);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->cmd, "x");
    }
  }
  // The arguments come back as JSON text, not as a parsed value. When the message has none the
  // text is "{}", so a command always has an object to read.
  auto with_args =
      fw::parse_ipc_message(R"({"key":")" + key + R"(","cmd":"x","args":{"a":1}})", key);
  EXPECT_EQ(with_args->args_json, R"({"a":1})");
  auto without = fw::parse_ipc_message(R"({"key":")" + key + R"(","cmd":"x"})", key);
  EXPECT_EQ(without->args_json, "{}");
}

// The page's script is ipc_script.js as it is, called once with the launch's values; the key
// appears in that call alone. (What the script does with it: ipc_script.test.mjs.)
TEST(ipc_script, IsTheScriptFileCalledOnceWithTheKeyAndTheLabel) {
  // Binary mode keeps the line endings as they are on disk, which the byte-for-byte comparison
  // below depends on.
  std::ifstream in(VELTORA_SOURCE_DIR "/desktop/framework/ipc_script.js", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(fw::ipc_script_source(), file) << "the program embeds the file unchanged";

  // The label holds a double quote and a closing script tag, so it survives the parse below only
  // if it was written as a properly escaped JSON string.
  const std::string script = fw::ipc_init_script("k3y", "quick\"add</script>");
  EXPECT_NE(script.find(file), std::string::npos);
  const std::string call = "\ninstallVeltoraIpc(window, ";
  // Searching from the end finds the call that follows the embedded file, even if the file itself
  // has similar text.
  const auto at = script.rfind(call);
  ASSERT_NE(at, std::string::npos);
  const auto end = script.find(");\n})();\n", at);
  ASSERT_NE(end, std::string::npos);
  // The configuration is the text between the call's opening and its closing `);`. It starts at
  // `at + call.size()`, and the same amount is taken off the length. Parsing it proves that the
  // argument is valid JSON on its own.
  auto config = nlohmann::json::parse(script.substr(at + call.size(), end - at - call.size()));
  EXPECT_EQ(config["key"], "k3y");
  EXPECT_EQ(config["label"], "quick\"add</script>");
  EXPECT_EQ(config["uploadUrl"], "app://localhost/__veltora/upload");
  EXPECT_EQ(config["uploadsAtOnce"], fw::limits::kUploadsAtOnce);
  // The first and the last occurrence are at the same place, so there is exactly one. The check on
  // `config["key"]` above rules out that both searches found nothing.
  EXPECT_EQ(script.find("k3y"), script.rfind("k3y")) << "the key appears once";
}

// Joins a real router to a fake application with two windows, "main" and "quickadd". Commands that
// reach the application's dispatcher are recorded in `app_commands_`, so a test can tell where a
// command went as well as what it answered.
class ipc_router : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inputs = veltora::built_in_context_inputs(nullptr);
    inputs.origins = fw::ScopeOrigins{"https://api.veltora.example", "https://mcp.veltora.example",
                                      "https://app.veltora.example", "https://veltora.example",
                                      "http://localhost:3001",       "example.veltora.tasks"};
    auto ctx = veltora::generate_context(inputs);
    ASSERT_TRUE(ctx) << ctx.error();
    app_ = std::make_unique<FakeApp>(std::move(*ctx));
    app_->add_window("main");
    app_->add_window("quickadd", false);
    // The dispatcher answers with the fixed JSON string "app", which tells its reply apart from
    // that of a framework command. It captures `this`, so the router must not outlive the fixture.
    router_ =
        std::make_unique<fw::Router>(app_->context().access, [this](fw::App&, fw::Invocation& inv) {
          app_commands_.push_back(inv.command);
          inv.respond(fw::Answer::from_json("\"app\""));
        });
    fw::add_core_commands(*router_);
  }

  // Routes one invocation and returns its answer (JSON text) or refusal.
  fw::Reply call(const std::string& label, const std::string& cmd, const std::string& args = "{}",
                 bool local = true) {
    // The answer is captured by reference in a local, so a command run through this helper must
    // answer before `route` returns. A later answer would write to a variable that no longer
    // exists.
    std::optional<fw::Reply> out;
    fw::Invocation inv;
    inv.window_label = label;
    inv.command = cmd;
    inv.args_json = args;
    inv.respond = [&](fw::Reply r) { out = std::move(r); };
    router_->route(*app_, std::move(inv), local);
    EXPECT_TRUE(out.has_value()) << cmd << " did not answer";
    return out.value_or(std::unexpected(std::string("no answer")));
  }

  // Declared before the router, so it is destroyed after it: the router was built from this
  // application's access rules.
  std::unique_ptr<FakeApp> app_;
  std::unique_ptr<fw::Router> router_;
  std::vector<std::string> app_commands_;
};

// The list mixes framework commands with "load_token", an application command, since a remote page
// must be stopped before the two kinds part ways. The empty record at the end shows that the
// dispatcher was not reached.
TEST_F(ipc_router, RemotePagesAreRefusedEverything) {
  for (const char* cmd : {"app.version", "load_token", "window.minimize", "http.fetch"}) {
    auto r = call("main", cmd, "{}", /*local=*/false);
    ASSERT_FALSE(r) << cmd;
    EXPECT_NE(r.error().find(cmd), std::string::npos) << r.error();
  }
  EXPECT_TRUE(app_commands_.empty());
}

// The name has no dot, so it goes to the application's dispatcher. Both the fixed answer and the
// recorded name are checked.
TEST_F(ipc_router, ApplicationCommandsGoToTheDispatcherUnchecked) {
  auto r = call("quickadd", "hide_quick_add");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->json, "\"app\"");
  EXPECT_EQ(app_commands_, std::vector<std::string>{"hide_quick_add"});
}

TEST_F(ipc_router, FrameworkCommandsFollowTheAccessRules) {
  EXPECT_EQ(call("main", "app.version")->json, "\"0.3.31\"");
  EXPECT_EQ(call("quickadd", "app.name")->json, "\"Veltora Tasks\"");

  // Even the main window is refused this one, and the refusal names the command so that the page's
  // author can see what was blocked.
  auto create = call("main", "window.create");
  ASSERT_FALSE(create);
  EXPECT_NE(create.error().find("window.create"), std::string::npos);

  auto update_from_quick = call("quickadd", "updater.check");
  ASSERT_FALSE(update_from_quick);
  EXPECT_NE(update_from_quick.error().find("updater.check"), std::string::npos);

  // Granted, but served by a plugin this router does not have.
  auto menu = call("main", "menu.popup");
  // Permission and presence are separate checks: this error speaks of availability, where a
  // refusal by the access rules names the command.
  ASSERT_FALSE(menu);
  EXPECT_NE(menu.error().find("not available"), std::string::npos);

  for (const char* refused : {"autostart.enable", "deep_link.register", "global_shortcut.register",
                              "process.exit", "clipboard.read_text"}) {
    auto r = call("main", refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_NE(r.error().find(refused), std::string::npos) << r.error();
  }
}

TEST_F(ipc_router, WindowCommandsActOnTheCallersOwnWindow) {
  // The cast reaches the fake window's own `height` field, so the test sees the effect on the
  // window itself and not just the command's answer.
  auto& quick = *static_cast<veltora::testing::FakeWindow*>(app_->window("quickadd"));
  ASSERT_TRUE(call("quickadd", "window.set_size", R"({"width":520,"height":212})"));
  EXPECT_EQ(quick.height, 212);
  EXPECT_EQ(call("quickadd", "window.inner_size")->json, R"({"width":520,"height":212})");
  // A width that is not a number and a width of zero are both refused, although the other member
  // is valid.
  EXPECT_FALSE(call("quickadd", "window.set_size", R"({"width":"wide","height":1})"));
  EXPECT_FALSE(call("quickadd", "window.set_size", R"({"width":0,"height":100})"));
  // Maximizing "main" must leave "quickadd" as it was: the window acted on comes from the caller's
  // label, not from the arguments.
  ASSERT_TRUE(call("main", "window.toggle_maximize"));
  EXPECT_EQ(call("main", "window.is_maximized")->json, "true");
  EXPECT_EQ(call("quickadd", "window.is_maximized")->json, "false");
}

TEST_F(ipc_router, EventsAreCheckedAndEmittedToEveryPage) {
  ASSERT_TRUE(call("main", "event.listen", R"({"event":"tasks-link"})"));
  // An empty name, a name with a space and a missing name are refused.
  EXPECT_FALSE(call("main", "event.listen", R"({"event":""})"));
  EXPECT_FALSE(call("main", "event.listen", R"({"event":"bad name"})"));
  EXPECT_FALSE(call("main", "event.emit", R"({"payload":1})"));
  // One page cannot tell the others that the notification service came back.
  const std::string presence(fw::kNotificationPresenceEvent);
  // One argument object serves the three commands, so the reserved event name is what they have in
  // common. Listening to it from a page is refused as well as sending it.
  for (const char* cmd : {"event.emit", "event.emit_to", "event.listen"})
    EXPECT_FALSE(
        call("main", cmd, R"({"event":")" + presence + R"(","target":"quickadd","payload":true})"))
        << cmd;
  ASSERT_TRUE(call("main", "event.emit", R"({"event":"ping","payload":{"n":1}})"));
  // Exactly one record also proves that the refused calls above emitted nothing.
  ASSERT_EQ(app_->emitted.size(), 1u);
  // An emit without a target is recorded with "*", standing for every page.
  EXPECT_EQ(app_->emitted[0].target, "*");
  EXPECT_EQ(app_->emitted[0].payload, R"({"n":1})");
}

// A plain `nlohmann::json` object sorts its keys, so passing the payload through one would put
// "id" before "to" and "x" before "y". The expected text keeps the page's order at each level.
TEST_F(ipc_router, EmittedPayloadsKeepTheirKeyOrder) {
  ASSERT_TRUE(call(
      "main", "event.emit_to",
      R"({"event":"ping","target":"quickadd","payload":{"to":"inbox","id":"n1","z":{"b":1,"a":[{"y":2,"x":3}]}}})"));
  ASSERT_EQ(app_->emitted.size(), 1u);
  EXPECT_EQ(app_->emitted[0].target, "quickadd");
  EXPECT_EQ(app_->emitted[0].payload,
            R"({"to":"inbox","id":"n1","z":{"b":1,"a":[{"y":2,"x":3}]}})");
}

// The dot in the name decides, without asking whether such a command exists: "window.frobnicate"
// is routed to the framework too. Underscores do not count, and an empty name is left to the
// application.
TEST(ipc_routing_rule, DottedNamesAreFrameworkCommands) {
  struct Case {
    const char* name;
    bool framework;
  } cases[] = {
      {"window.minimize", true}, {"http.fetch_read_body", true}, {"window.frobnicate", true},
      {"load_token", false},     {"desktop_toast", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::routes_to_framework(c.name), c.framework) << c.name;
}

// Arrays nested `depth` levels deep (depth 0: a number).
std::string nested_arrays(int depth) {
  // For example, a depth of 2 gives "[[1]]".
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The result is the deepest level reached, not the number of brackets. In `{"a":[1,{"b":[]}]}` it
// is 4: object, array, object, array. In `{"a":"\\","b":[[1]]}` the escaped backslash leaves the
// next quote to close the string, so the later brackets count and the result is 3.
TEST(ipc_depth, CountsNestingWithoutRecursionAndIgnoresBracketsInStrings) {
  struct Case {
    std::string text;
    int depth;
  } cases[] = {
      {"1", 0},
      {R"("text")", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {nested_arrays(127), 127},
      {nested_arrays(128), 128},
      {nested_arrays(129), 129},
      // Brackets inside strings, after escaped quotes and after escaped backslashes.
      {R"({"a":"[[[{{{"})", 1},
      {R"({"a":"\"[[[","b":"]]]"})", 1},
      {R"({"a":"\\","b":[[1]]})", 3},
      {R"({"a":"\\\"[[","b":[1]})", 2},
      {R"({"[":"{","}":["]"]})", 2},
      {R"(["[{",[]])", 2},
      {R"(["\u005b\u007b",[]])", 2},
      // Closers never take the count below zero.
      {"]]]{}", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::json_nesting_depth(c.text), c.depth) << c.text;

  // Counting stops past the limit: a million levels cost one short scan, never the stack.
  EXPECT_EQ(fw::json_nesting_depth(nested_arrays(1'000'000)), fw::kMaxArgumentDepth + 1);
  // With a limit of 3 the scan gives up on reaching level 4, so a result of limit + 1 means "too
  // deep", not the true depth.
  EXPECT_EQ(fw::json_nesting_depth(nested_arrays(10), 3), 4);
}

TEST(ipc_depth, ArgumentsDeeperThan128LevelsAreRefusedOnEveryReader) {
  const std::string key = fw::make_ipc_key();
  // The argument object is the first level; `extra` holds the rest.
  auto args_of_depth = [](int depth) { return R"({"extra":)" + nested_arrays(depth - 1) + "}"; };
  auto message = [&](const std::string& args) {
    return R"({"key":")" + key + R"(","cmd":"desktop_toast","args":)" + args + "}";
  };
  const std::string refusal = "IPC message arguments are nested deeper than 128 levels";
  EXPECT_EQ(fw::too_deep_message(), refusal);

  // Depth 1 is `{"extra":1}`, with no array at all. Depth 128 is the object around 127 arrays, the
  // last one accepted.
  for (int depth : {1, 2, 127, 128}) {
    auto r = fw::parse_ipc_message(message(args_of_depth(depth)), key);
    ASSERT_TRUE(r) << depth << ": " << r.error();
    EXPECT_EQ(r->args_json, args_of_depth(depth));
  }
  // A reader that called itself once per level could run out of stack on the largest of these.
  // They must get the same refusal as 129, which is just one level over.
  for (int depth : {129, 130, 15'000, 40'000, 1'000'000}) {
    auto r = fw::parse_ipc_message(message(args_of_depth(depth)), key);
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), refusal) << depth;
  }

  // The script-value reader hands its argument text to the same checks.
  fw::IpcEnvelope e;
  // The envelope is filled in by hand, without any message text, to run the shared checks
  // directly. Between the first two checks only the argument text changes, so the refusal can come
  // from nothing but the depth.
  e.is_object = true;
  e.key = key;
  e.cmd = "event.emit";
  e.args = fw::IpcEnvelope::Args::kObject;
  e.args_json = args_of_depth(128);
  EXPECT_TRUE(fw::check_ipc_envelope(e, key));
  e.args_json = args_of_depth(129);
  auto deep = fw::check_ipc_envelope(e, key);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), refusal);
  // Brackets inside strings are text, however many there are.
  e.args_json = R"({"text":")" + std::string(500, '[') + R"("})";
  EXPECT_TRUE(fw::check_ipc_envelope(e, key));
}

// A sorting JSON object would move "a" to the front and put "body" before "title"; the text must
// come back exactly as the page wrote it.
TEST(ipc_message, ArgumentsKeepThePagesKeyOrder) {
  const std::string key = fw::make_ipc_key();
  const std::string args =
      R"({"toast":{"title":"T","body":"B"},"extra":{"to":"inbox","id":"n1"},"a":[{"z":1,"y":2}]})";
  auto r = fw::parse_ipc_message(R"({"key":")" + key + R"(","cmd":"x","args":)" + args + "}", key);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->args_json, args);
}

}  // namespace
