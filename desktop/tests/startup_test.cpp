// Start at login: the login item as a real XDG autostart file in a throwaway config folder, the
// startup task of a packaged install through a fake of the system's task, and update
// availability.
#include "lib/startup.hpp"

#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veltora/build_config.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using veltora::StartupState;

// Names the entry file, so the fixture's entry() and test_login_item must both use it to mean the
// same login item.
constexpr const char* kAppId = "example.veltora.tasks.test";

// A fresh HOME and XDG_CONFIG_HOME for one test; the previous values come back afterwards.
class TempConfigHome {
 public:
  TempConfigHome() {
    // mkdtemp replaces the X characters in place, so it needs a writable string that lives through
    // the call.
    std::string pattern = (fs::temp_directory_path() / "veltora-startup-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // Only the home folder is created. The config folder is left missing, so the code under test
    // has to cope with its absence when reading and create it when writing.
    fs::create_directories(root_ / "home");
    // Both values must be saved before the calls below overwrite them.
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }
  ~TempConfigHome() {
    // An empty optional means the variable was not set before; it is removed again, since an empty
    // string would be a different state.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // The overload with an error code does not throw, which matters in a destructor, where an
    // escaping exception would end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path config() const { return root_ / "config"; }
  fs::path entry() const { return config() / "autostart" / (std::string(kAppId) + ".desktop"); }

 private:
  void save(const char* name) {
    const char* value = std::getenv(name);
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void write_file(const fs::path& path, const std::string& text) {
  // Creates the missing parent folders first, as opening a stream does not. An existing file is
  // truncated, and the temporary stream closes at the end of the statement, so the text can be
  // read straight afterwards.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Answers the package query from a script, one answer per call (the last one repeats).
class FakePackage final : public veltora::PackageIdentity {
 public:
  // The script needs at least one answer: with an empty list, size() - 1 would wrap around and the
  // index would be out of range.
  explicit FakePackage(std::vector<bool> answers) : answers_(std::move(answers)) {}
  std::expected<std::string, std::string> current_package() const override {
    // With the answers {false, true} the first call uses index 0, the second index 1, and the
    // third min(2, 1) = 1 again.
    bool packaged = answers_[std::min(queries_, answers_.size() - 1)];
    ++queries_;
    if (!packaged) return std::unexpected("no package");
    return "VeltoraTasks_1.0_x64__8wekyb3d8bbwe";
  }
  std::expected<std::string, std::string> app_user_model_id() const override {
    return "VeltoraTasks_8wekyb3d8bbwe!App";
  }
  std::size_t queries() const { return queries_; }

 private:
  std::vector<bool> answers_;
  // Mutable because the query method is const in the interface, yet has to count its calls.
  mutable std::size_t queries_ = 0;
};

// The system's side of the package's startup task: its state, what it does with requests, and
// the failures it reports.
struct TaskSystem {
  std::int32_t state = veltora::kTaskDisabled;
  // The state a request leaves behind is set apart from the request itself, so a test can model a
  // system that accepts the call but keeps the task as it was.
  std::int32_t state_after_enable = veltora::kTaskEnabled;
  std::int32_t state_after_disable = veltora::kTaskDisabled;
  // INT_MAX means no look-up fails. A value of 2 lets the first one succeed and fails the second,
  // which hits the read that follows a change.
  int open_fails_from = INT_MAX;  // the n-th look-up (from 1) and later ones fail
  // While one of these is set, the matching call fails with that text and leaves the state
  // untouched.
  std::optional<std::string> state_error, enable_error, disable_error;
  std::vector<std::string> opened;
  // Failed calls are counted too, because the fakes count before they look at the errors.
  int reads = 0, enables = 0, disables = 0;
};

// Holds only a reference, so tasks opened one after another see the same state. The TaskSystem
// must outlive them.
class FakeTask final : public veltora::StartupTask {
 public:
  explicit FakeTask(TaskSystem& system) : system_(system) {}
  std::expected<std::int32_t, std::string> state() override {
    ++system_.reads;
    if (system_.state_error) return std::unexpected(*system_.state_error);
    return system_.state;
  }
  std::expected<std::int32_t, std::string> request_enable() override {
    ++system_.enables;
    if (system_.enable_error) return std::unexpected(*system_.enable_error);
    // The new state is stored and returned in one step, so the answer to the request and a later
    // read agree.
    return system_.state = system_.state_after_enable;
  }
  std::expected<void, std::string> disable() override {
    ++system_.disables;
    if (system_.disable_error) return std::unexpected(*system_.disable_error);
    // Unlike request_enable, this call reports no state, so a caller has to read again to learn
    // the result.
    system_.state = system_.state_after_disable;
    return {};
  }

 private:
  TaskSystem& system_;
};

class FakeStartupTasks final : public veltora::StartupTasks {
 public:
  explicit FakeStartupTasks(TaskSystem& system) : system_(system) {}
  std::expected<std::unique_ptr<veltora::StartupTask>, std::string> open(
      std::string_view id) override {
    // Recorded before the failure check, so the size below is the number of this look-up, counted
    // from 1, and failed look-ups are listed too.
    system_.opened.emplace_back(id);
    if (static_cast<int>(system_.opened.size()) >= system_.open_fails_from)
      return std::unexpected("Element not found.");
    return std::make_unique<FakeTask>(system_);
  }

 private:
  TaskSystem& system_;
};

// With no executable given, the entry stands for the running program; the login item tests rely on
// that.
fw::autostart::Entry test_login_item(std::optional<fs::path> executable = std::nullopt) {
  fw::autostart::Entry entry;
  entry.app_id = kAppId;
  entry.name = "Veltora Tasks";
  entry.executable = std::move(executable);
  return entry;
}

// Folds success and rejection into one string, so a single comparison covers both and a failure
// shows the actual error text.
std::string reply_text(const fw::Reply& reply) {
  return reply ? reply->json : "rejected: " + reply.error();
}

// ---- the state record -------------------------------------------------------------------------

TEST(startup_state, maps_every_startup_task_state) {
  struct Case {
    std::int32_t value;
    bool enabled;
    bool locked;
  };
  // Values 1, 3 and 4 are locked, and of these only 4 is on. 5, -1 and INT_MAX are outside the
  // known states and must read as off and unlocked, not as an error.
  const Case cases[] = {{0, false, false},  {1, false, true},       {2, true, false},
                        {3, false, true},   {4, true, true},        {5, false, false},
                        {-1, false, false}, {INT_MAX, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(veltora::startup_state_from_value(c.value),
              (StartupState{c.enabled, c.locked, "startup-task"}));
  }
}

TEST(startup_state, json_has_three_keys_in_order) {
  // Compared as raw text, so the key order and the absence of spaces are fixed along with the
  // values.
  EXPECT_EQ(veltora::startup_state_json({true, false, "login-item"}),
            R"({"enabled":true,"locked":false,"mechanism":"login-item"})");
  EXPECT_EQ(veltora::startup_state_json({false, true, "startup-task"}),
            R"({"enabled":false,"locked":true,"mechanism":"startup-task"})");
  auto answer = veltora::respond_startup_state(StartupState{true, true, "startup-task"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->json, R"({"enabled":true,"locked":true,"mechanism":"startup-task"})");
  auto rejection = veltora::respond_startup_state(
      std::unexpected(std::string("Could not read the login item: disk on fire")));
  ASSERT_FALSE(rejection.has_value());
  // The error passes through unchanged. The leading phrase must therefore be in it already when it
  // reaches this function.
  EXPECT_EQ(rejection.error(), "Could not read the login item: disk on fire");
}

// ---- the startup task of a packaged install
// ------------------------------------------------------

class startup_task : public ::testing::Test {
 protected:
  // Declared first, so the environment is redirected before the other members are built and
  // restored after they are gone.
  TempConfigHome home_;
  TaskSystem system_;
  FakeStartupTasks tasks_{system_};
  // A single answer that repeats: every query in these tests sees a packaged install unless a test
  // builds its own package.
  FakePackage package_{{true}};
  // Refers to package_ and tasks_, so it must be declared after both; later changes to system_
  // show through it.
  veltora::StartupPlatform platform_{package_, tasks_, test_login_item()};
};

TEST_F(startup_task, read_answers_the_mapped_state_of_the_task) {
  struct Case {
    std::int32_t state;
    const char* json;
  };
  const Case cases[] = {
      {0, R"({"enabled":false,"locked":false,"mechanism":"startup-task"})"},
      {1, R"({"enabled":false,"locked":true,"mechanism":"startup-task"})"},
      {2, R"({"enabled":true,"locked":false,"mechanism":"startup-task"})"},
      {3, R"({"enabled":false,"locked":true,"mechanism":"startup-task"})"},
      {4, R"({"enabled":true,"locked":true,"mechanism":"startup-task"})"},
      {9, R"({"enabled":false,"locked":false,"mechanism":"startup-task"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Only the state changes between rounds and the counters run on, which is why the checks after
    // the loop expect totals.
    system_.state = c.state;
    EXPECT_EQ(reply_text(veltora::respond_startup_state(veltora::get_startup_state(platform_))),
              c.json);
  }
  // One look-up per read: the task is opened afresh each time, so a change made outside the
  // program is seen by the next read.
  EXPECT_EQ(system_.opened.size(), std::size(cases));
  EXPECT_EQ(system_.opened.front(), "VeltoraTasksStartup");
  // The package is likewise asked once per read, and its answer is not remembered.
  EXPECT_EQ(package_.queries(), std::size(cases));
  EXPECT_FALSE(fs::exists(home_.entry())) << "a packaged install leaves the login item alone";
}

TEST_F(startup_task, turning_on_answers_the_state_the_request_returns) {
  struct Case {
    const char* name;
    std::int32_t before;
    std::int32_t after;
    StartupState expected;
  };
  // A refused request is not an error. When the user has switched the task off, the request
  // returns 1 again and the answer is off and locked.
  const Case cases[] = {
      {"off", 0, 2, {true, false, "startup-task"}},
      {"switched off by the user", 1, 1, {false, true, "startup-task"}},
      {"off by policy", 3, 3, {false, true, "startup-task"}},
      {"on by policy", 4, 4, {true, true, "startup-task"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters for each case. Assigning into the same object keeps the references held
    // by the fakes valid.
    system_ = TaskSystem{};
    system_.state = c.before;
    system_.state_after_enable = c.after;
    auto state = veltora::set_startup_enabled(platform_, true);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(*state, c.expected);
    // A locked task is asked all the same; the answer is not read again.
    EXPECT_EQ(system_.enables, 1);
    // No read and a single look-up: the state returned by the request is itself the answer.
    EXPECT_EQ(system_.reads, 0);
    EXPECT_THAT(system_.opened, ElementsAre("VeltoraTasksStartup"));
  }
}

TEST_F(startup_task, turning_off_answers_a_fresh_read_of_the_task) {
  system_.state = veltora::kTaskEnabled;
  auto state = veltora::set_startup_enabled(platform_, false);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(*state, (StartupState{false, false, "startup-task"}));
  EXPECT_EQ(system_.disables, 1);
  EXPECT_EQ(system_.reads, 1);
  // Two look-ups, one for the change and one for the read after it. Turning on needs just one,
  // because its request already returns a state.
  EXPECT_THAT(system_.opened, ElementsAre("VeltoraTasksStartup", "VeltoraTasksStartup"));

  // Enabled by policy: the request still goes to the system, which keeps the task on.
  system_ = TaskSystem{};
  system_.state = veltora::kTaskEnabledByPolicy;
  system_.state_after_disable = veltora::kTaskEnabledByPolicy;
  state = veltora::set_startup_enabled(platform_, false);
  ASSERT_TRUE(state.has_value()) << state.error();
  // The request succeeds although the task stays on, so the fresh read is what tells the caller
  // that nothing changed.
  EXPECT_EQ(*state, (StartupState{true, true, "startup-task"}));
  EXPECT_EQ(system_.disables, 1);
}

TEST_F(startup_task, every_failure_rejects_with_its_phrase_and_the_systems_text) {
  enum class Call { kGet, kOn, kOff };
  struct Case {
    const char* name;
    Call call;
    // Sets up the failure on a freshly reset system, so no error leaks from one case into the
    // next.
    std::function<void(TaskSystem&)> arrange;
    std::string expected;
  };
  // The lambdas below capture this by reference, so it has to be declared before the table and
  // live as long as it does.
  const std::string cause = "Access is denied.";
  // Turning off can fail after the change was made. With open_fails_from = 2 the first look-up and
  // the disable succeed, then the look-up for the read fails, and the caller gets the read phrase
  // rather than the one for turning off.
  const Case cases[] = {
      {"read, look-up fails", Call::kGet, [](TaskSystem& s) { s.open_fails_from = 1; },
       "Could not read the startup task: Element not found."},
      {"read, state fails", Call::kGet, [&](TaskSystem& s) { s.state_error = cause; },
       "Could not read the startup task state: " + cause},
      {"on, look-up fails", Call::kOn, [](TaskSystem& s) { s.open_fails_from = 1; },
       "Could not read the startup task: Element not found."},
      {"on, request fails", Call::kOn, [&](TaskSystem& s) { s.enable_error = cause; },
       "Could not turn on launch at startup: " + cause},
      {"off, look-up fails", Call::kOff, [](TaskSystem& s) { s.open_fails_from = 1; },
       "Could not read the startup task: Element not found."},
      {"off, disable fails", Call::kOff, [&](TaskSystem& s) { s.disable_error = cause; },
       "Could not turn off launch at startup: " + cause},
      {"off, second look-up fails", Call::kOff, [](TaskSystem& s) { s.open_fails_from = 2; },
       "Could not read the startup task: Element not found."},
      {"off, state read fails", Call::kOff, [&](TaskSystem& s) { s.state_error = cause; },
       "Could not read the startup task state: " + cause},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = TaskSystem{};
    c.arrange(system_);
    // kGet takes the read path; for the other two the comparison with kOn supplies the wanted
    // setting, so kOff passes false.
    auto state = c.call == Call::kGet
                     ? veltora::get_startup_state(platform_)
                     : veltora::set_startup_enabled(platform_, c.call == Call::kOn);
    auto reply = veltora::respond_startup_state(state);
    ASSERT_FALSE(reply.has_value()) << reply->json;
    EXPECT_EQ(reply.error(), c.expected);
  }
}

TEST_F(startup_task, package_identity_is_asked_on_every_call) {
  // Without identity for the change, with identity for the read that follows it: the answer
  // comes from what the system holds after the change.
  FakePackage package({false, true});
  veltora::StartupPlatform platform{package, tasks_, test_login_item()};
  // A state the login item could not produce: off and locked. Seeing it in the answer proves the
  // read went to the task.
  system_.state = veltora::kTaskDisabledByUser;
  auto state = veltora::set_startup_enabled(platform, true);
  ASSERT_TRUE(state.has_value()) << state.error();
  // The first query says unpackaged, so the login item is written. The second says packaged, so
  // the answer comes from the task, which still holds its own state: off, although turning on
  // succeeded.
  EXPECT_EQ(*state, (StartupState{false, true, "startup-task"}));
  EXPECT_EQ(package.queries(), 2u);
  EXPECT_TRUE(fs::exists(home_.entry())) << "the change went to the login item";
  EXPECT_EQ(system_.enables, 0);
}

// ---- the login item of a direct download
// ---------------------------------------------------------

class login_item : public ::testing::Test {
 protected:
  TempConfigHome home_;
  TaskSystem system_;
  FakeStartupTasks tasks_{system_};
  // Uses the real package identity. The test program runs without one, so calls go to the login
  // item, and the fake tasks are there only because the platform requires them.
  veltora::StartupPlatform platform_{veltora::system_package_identity(), tasks_, test_login_item()};

  std::string get() {
    return reply_text(veltora::respond_startup_state(veltora::get_startup_state(platform_)));
  }
  std::string set(bool enabled) {
    return reply_text(
        veltora::respond_startup_state(veltora::set_startup_enabled(platform_, enabled)));
  }
};

constexpr const char* kOn = R"({"enabled":true,"locked":false,"mechanism":"login-item"})";
constexpr const char* kOff = R"({"enabled":false,"locked":false,"mechanism":"login-item"})";

TEST_F(login_item, turns_on_and_off_as_an_autostart_entry_of_the_running_program) {
  // Neither the entry nor its folder exists yet; that reads as off, not as a failure.
  EXPECT_EQ(get(), kOff);
  EXPECT_EQ(set(true), kOn);
  EXPECT_EQ(get(), kOn);
  ASSERT_TRUE(fs::exists(home_.entry()));

  // Parsed as a key file instead of compared as text, so its string escapes are undone before the
  // Exec line is split.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, home_.entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  EXPECT_EQ(argc, 1) << "no launch arguments: " << exec;
  // The fixture names no executable, so the entry must point at this test binary, which is what
  // the /proc link resolves to.
  EXPECT_EQ(fs::path(argv[0]), fs::read_symlink("/proc/self/exe"));
  EXPECT_STREQ(name, "Veltora Tasks");
  EXPECT_STREQ(type, "Application");
  g_strfreev(argv);
  g_free(exec);
  g_free(name);
  g_free(type);
  g_key_file_free(file);

  EXPECT_EQ(set(false), kOff);
  // Turning off removes the file rather than marking it hidden.
  EXPECT_FALSE(fs::exists(home_.entry()));
  EXPECT_EQ(get(), kOff);
  EXPECT_EQ(set(false), kOff) << "turning off what is off is fine";
}

TEST_F(login_item, an_entry_the_user_switched_off_reads_as_off_until_turned_on) {
  struct Case {
    const char* name;
    const char* extra_lines;
    bool enabled;
  };
  // Either switch alone is enough to turn the entry off. A switch value that is neither true nor
  // false also counts as off, without an error.
  const Case cases[] = {
      {"plain", "", true},
      {"hidden", "Hidden=true\n", false},
      {"not hidden", "Hidden=false\n", true},
      {"autostart switched off", "X-GNOME-Autostart-enabled=false\n", false},
      {"autostart switched on", "X-GNOME-Autostart-enabled=true\n", true},
      {"malformed switch", "X-GNOME-Autostart-enabled=maybe\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole file, including the entry that the previous round's set(true) left
    // behind.
    write_file(home_.entry(), std::string("[Desktop Entry]\nType=Application\nName=Veltora Tasks\n"
                                          "Exec=/usr/bin/veltora-tasks\n") +
                                  c.extra_lines);
    EXPECT_EQ(get(), c.enabled ? kOn : kOff);
    // Turning on writes a fresh entry over the user's switch.
    EXPECT_EQ(set(true), kOn);
  }
  // Neither text has a [Desktop Entry] group. Such a file reads as off instead of being rejected,
  // and turning on replaces it.
  for (const char* broken : {"not a desktop entry at all", "[Other Group]\nHidden=false\n"}) {
    SCOPED_TRACE(broken);
    write_file(home_.entry(), broken);
    EXPECT_EQ(get(), kOff);
    EXPECT_EQ(set(true), kOn);
  }
}

TEST_F(login_item, failures_reject_with_the_login_item_phrases) {
  // The autostart folder's name is taken by a file: nothing can be written under it.
  write_file(home_.config() / "autostart", "");
  // Only the start is compared, because the rest depends on the temporary path and the system's
  // error text.
  EXPECT_THAT(set(true),
              StartsWith("rejected: Could not change the login item: could not create "));
  // A file standing where the folder belongs is a read failure, unlike a missing entry, which
  // simply reads as off.
  EXPECT_THAT(get(), StartsWith("rejected: Could not read the login item: "));
  fs::remove(home_.config() / "autostart");

  // The entry's name is taken by a folder: it can be neither read, replaced nor removed.
  fs::create_directories(home_.entry() / "inside");
  // The subfolder keeps the blocking folder from being empty, so a plain remove fails on it as
  // well; an empty folder could have been deleted like a file.
  EXPECT_THAT(get(), StartsWith("rejected: Could not read the login item: "));
  EXPECT_THAT(set(true), StartsWith("rejected: Could not change the login item: "));
  EXPECT_THAT(set(false),
              StartsWith("rejected: Could not change the login item: could not remove "));
  // Cleared so that the final check shows that the rejected path below left no entry behind.
  fs::remove_all(home_.entry());

  // The byte 0xff cannot occur in valid UTF-8, while a Linux path may contain it. The hyphen after
  // it also ends the hex escape in the literal.
  platform_.login_item.executable = fs::path("/opt/veltora/bin/veltora-\xff-tasks");
  EXPECT_EQ(set(true),
            "rejected: Could not change the login item: the program's path is not valid UTF-8");
  EXPECT_FALSE(fs::exists(home_.entry()));
}

TEST_F(login_item, lives_under_home_config_without_a_usable_xdg_config_home) {
  const fs::path fallback =
      home_.root() / "home" / ".config" / "autostart" / (std::string(kAppId) + ".desktop");
  // The cast gives the list a common element type, since a bare nullptr beside string literals
  // would not deduce. A relative value counts as unusable, just like an empty or missing one.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      ::setenv("XDG_CONFIG_HOME", value, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // Checked before writing, so a wrong location shows up here and not only as a missing file
    // below.
    EXPECT_EQ(fw::autostart::entry_path(kAppId), fallback);
    EXPECT_EQ(set(true), kOn);
    EXPECT_TRUE(fs::exists(fallback));
    // Removes the entry again, so the next value starts without one and cannot pass because of a
    // leftover file.
    EXPECT_EQ(set(false), kOff);
    EXPECT_FALSE(fs::exists(fallback));
  }
}

TEST(autostart_exec, program_paths_survive_quoting_and_escaping) {
  TempConfigHome home;
  struct Case {
    std::string folder;
    std::vector<std::string> args;
  };
  // Each folder name holds a character that is special to the key file, to Exec quoting or to a
  // shell. The last row puts such characters into arguments instead.
  const Case cases[] = {
      {"plain", {}},       {"with space", {}},
      {"quote\"d", {}},    {"single'quote", {}},
      {"dollar$HOME", {}}, {"back\\slash", {}},
      {"tick`s", {}},      {"semi;colon&pipe|", {}},
      {"tab\there", {}},   {"new\nline", {}},
      {"100%", {}},        {"args", {"--flag", "two words", "50%", "\\$\"`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The program's name contains a space in every case, so even the "plain" folder needs quoting.
    fs::path program = home.root() / "programs" / c.folder / "veltora tasks";
    write_file(program, "#!/bin/sh\n");
    // GLib's loader, used at the end of the loop, accepts an entry only if its program is found
    // and executable.
    fs::permissions(program, fs::perms::owner_all);
    fw::autostart::Entry entry = test_login_item(program);
    entry.args = c.args;
    // The app id is the same in each round, so every case overwrites the one entry file.
    ASSERT_TRUE(fw::autostart::enable(entry).has_value());

    // Read back the way a session does: key-file string escapes, then the Exec quoting.
    GKeyFile* file = g_key_file_new();
    // First layer: reading the string value undoes the key file's own escapes, such as those for a
    // newline or a backslash.
    ASSERT_TRUE(g_key_file_load_from_file(file, home.entry().c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    // Second layer: splitting undoes the quoting and must give exactly one word for the program
    // and one for each argument.
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    std::vector<std::string> parsed(argv, argv + argc);
    // After unquoting, "%%" is a literal percent sign.
    auto field_escaped = [](std::string text) {
      // Stepping by two skips both the inserted percent sign and the original. "50%" has a match
      // at 2 and becomes "50%%", and the search resumes at 4, past the end; a step of one would
      // find the same sign again without end.
      for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2))
        text.insert(at, "%");
      return text;
    };
    // The expected words keep their doubled percent signs, because splitting the line knows
    // nothing of Exec field codes.
    std::vector<std::string> expected{field_escaped(program.string())};
    for (const auto& arg : c.args) expected.push_back(field_escaped(arg));
    EXPECT_EQ(parsed, expected) << exec;
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);

    // GLib's own desktop-entry loader accepts it and finds the program (it looks the program up
    // before undoing "%%", so that case is left to the check above).
    if (c.folder.find('%') != std::string::npos) continue;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(home.entry().c_str());
    // The loader returns null when it cannot find the program, so this also checks that GLib reads
    // the quoted path as intended.
    EXPECT_NE(info, nullptr);
    // An EXPECT lets the test go on after a failure, so the pointer may still be null here.
    if (info) g_object_unref(info);
  }
}

// ---- update availability
// ---------------------------------------------------------------------------

TEST(updater_available, only_without_package_identity) {
  // These two calls expect true because the test program itself has no package identity; the fakes
  // below cover both answers wherever the tests run.
  EXPECT_TRUE(veltora::updater_available());
  EXPECT_TRUE(veltora::updater_available(veltora::system_package_identity()));
  EXPECT_FALSE(veltora::updater_available(FakePackage({true})));
  EXPECT_TRUE(veltora::updater_available(FakePackage({false})));
}

}  // namespace
