/*
 * Answers the page's update commands by passing work between two threads. A handler checks the
 * request on the UI thread, copies what the job needs to the blocking pool, and the job posts its
 * result back to the UI thread, where the state changes and the page gets its answer. A check must
 * come first: it stores the found update under a new id, which the download, install and close
 * commands then look up. Init must have run before that, since it fills in the configuration and
 * the path to replace.
 */
#include "framework/plugins/updater_plugin.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>
#include <vector>

#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "framework/updater.hpp"

namespace fw {
namespace {

using json = nlohmann::json;

// One update found by a check, held until "resources.close" erases it. `busy` admits one download
// or install at a time, and a null `artifact` means there is nothing for "updater.install" to use
// yet.
struct HeldUpdate {
  updater::Update update;
  std::shared_ptr<const std::vector<std::uint8_t>> artifact;  // verified bytes, once downloaded
  bool busy = false;
  // Closing the resource stops its running download.
  std::stop_source stop;
};

// Touched on the UI thread only; the transfers and the install get copies and post their
// results back. They wait on the network or the disk, so they run on the blocking pool: the
// workers stay free for sign-in and the page's HTTP requests.
struct UpdaterState {
  UpdaterPluginOptions options;
  // Stays empty when no settings exist. A check then refuses, so nothing is ever held, which is
  // why download can read *config without testing it.
  std::optional<updater::Config> config;
  std::expected<std::filesystem::path, std::string> executable =
      std::unexpected(std::string("the updater is not initialised"));
  std::map<std::uint32_t, HeldUpdate> held;
  // Grows by one for each update found, so two checks that find the same version hold it twice,
  // for example under 1 and 2.
  std::uint32_t next_rid = 1;
};

using StatePtr = std::shared_ptr<UpdaterState>;
using Respond = std::function<void(Reply)>;

// Parsing runs with exceptions off: malformed text gives a discarded value, which is not an object
// and ends in the same error as a missing `rid`. Negative numbers, fractions and strings are
// refused too. The range test comes before the cast, so 4294967296 is an error and does not wrap
// to 0.
std::expected<std::uint32_t, std::string> rid_arg(const Invocation& inv) {
  json args = json::parse(inv.args_json, nullptr, false);
  if (args.is_object()) {
    auto it = args.find("rid");
    if (it != args.end() && it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return std::unexpected(inv.command + ": the argument `rid` must be a resource id");
}

// The held update for a download or install, marked busy; failures are answered here.
HeldUpdate* take_for_work(UpdaterState& state, Invocation& inv, std::uint32_t& rid) {
  auto id = rid_arg(inv);
  if (!id) {
    inv.respond(std::unexpected(id.error()));
    return nullptr;
  }
  rid = *id;
  auto it = state.held.find(rid);
  if (it == state.held.end()) {
    inv.respond(std::unexpected(inv.command + ": no update is held under the id " +
                                std::to_string(rid) + "; check for updates again"));
    return nullptr;
  }
  if (it->second.busy) {
    inv.respond(std::unexpected(inv.command + ": this update is already being downloaded"));
    return nullptr;
  }
  // `busy` is still false here. Each caller sets it after its own checks, since a mark set before
  // a refusal would stay and block the update. The pointer is good until the entry is erased, so
  // callers use it within the same UI-thread call and give their jobs only the rid and copies.
  return &it->second;
}

// The id may be missing by now, because the page can close the resource while its job runs.
void release(UpdaterState& state, std::uint32_t rid) {
  if (auto it = state.held.find(rid); it != state.held.end()) it->second.busy = false;
}

// The callbacks are called from the download's thread, so each one turns its payload into text
// there and posts the emit to the UI thread. A chunk of 1024 bytes becomes {"event": "Progress",
// "data": {"chunkLength": 1024}}.
updater::DownloadEvents progress_events(App& app, const std::string& label, std::uint32_t rid) {
  auto send = [&app, label,
               event =
                   updater_progress_event(app.context().branding.event_prefix, rid)](json payload) {
    app.post_to_ui(
        [&app, label, event, text = payload.dump()] { app.emit_to(label, event, text); });
  };
  updater::DownloadEvents events;
  events.started = [send](std::optional<std::uint64_t> length) {
    json data = {{"contentLength", length ? json(*length) : json(nullptr)}};
    send(json{{"event", "Started"}, {"data", std::move(data)}});
  };
  events.progress = [send](std::uint64_t chunk) {
    send(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  events.finished = [send] { send(json{{"event", "Finished"}}); };
  return events;
}

void check(const StatePtr& state, App& app, Invocation& inv) {
  if (!state->config) {
    inv.respond(std::unexpected(std::string("no update endpoint is configured for this build")));
    return;
  }
  // The job outlives this call, so it takes copies of the configuration and the responder and no
  // reference to `inv`.
  runtime::spawn_blocking([state, &app, config = *state->config, respond = inv.respond] {
    auto result = updater::check(config);
    app.post_to_ui([state, respond, result = std::move(result)]() mutable {
      // There are three outcomes: an error, success without an update (answered with null), and an
      // update to hold.
      if (!result) return respond(std::unexpected(result.error()));
      if (!*result) return respond(Answer::from_json("null"));
      const updater::Update& u = **result;
      const std::uint32_t rid = state->next_rid++;
      json answer = {{"version", u.version},
                     {"currentVersion", u.current_version},
                     {"date", u.date ? json(*u.date) : json(nullptr)},
                     {"body", u.notes ? json(*u.notes) : json(nullptr)},
                     {"rid", rid}};
      // The move comes after the answer is built, because `u` refers into the object that is
      // emptied here.
      state->held[rid] = HeldUpdate{std::move(**result), nullptr, false, {}};
      respond(Answer::from_json(answer.dump()));
    });
  });
}

// Downloads (and verifies) the held update; with `then_install` also installs it.
void download(const StatePtr& state, App& app, Invocation& inv, bool then_install) {
  std::uint32_t rid = 0;
  HeldUpdate* held = take_for_work(*state, inv, rid);
  if (!held) return;
  // Checked before anything is fetched, so that an unknown executable path does not cost a whole
  // download.
  if (then_install && !state->executable) {
    inv.respond(std::unexpected(state->executable.error()));
    return;
  }
  held->busy = true;
  std::optional<std::filesystem::path> target;
  if (then_install) target = *state->executable;
  // The token shares its state with the held entry's stop source, so a stop request still reaches
  // the job after "resources.close" has erased the entry. `target` also tells the job whether to
  // install: it is empty for a plain download.
  runtime::spawn_blocking([state, &app, rid, target, config = *state->config, update = held->update,
                           events = progress_events(app, inv.window_label, rid),
                           stop = held->stop.get_token(), respond = inv.respond]() mutable {
    auto bytes = updater::download(config, update, events, stop);
    // A resource closed while the bytes were checked is not installed either.
    if (bytes && stop.stop_requested())
      bytes = std::unexpected(std::string("network error: the update download was cancelled"));
    // A default-made expected<void> counts as success, so a skipped install adds no error below.
    std::expected<void, std::string> installed;
    if (bytes && target) installed = updater::install(*bytes, *target);
    // Only a plain download keeps the bytes, for a later "updater.install".
    auto artifact = bytes && !target
                        ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))
                        : nullptr;
    std::string error = !bytes ? bytes.error() : !installed ? installed.error() : std::string();
    app.post_to_ui([state, rid, respond, artifact, error] {
      // Freed before the answer goes out, so the page can send its next command for this rid as
      // soon as it hears back.
      release(*state, rid);
      if (!error.empty()) return respond(std::unexpected(error));
      // Looked up again, as the entry may have been closed meanwhile. After a combined download
      // and install `artifact` is null, so a later "updater.install" needs a new download.
      if (auto it = state->held.find(rid); it != state->held.end()) it->second.artifact = artifact;
      respond(Answer::from_json("null"));
    });
  });
}

void install(const StatePtr& state, App& app, Invocation& inv) {
  std::uint32_t rid = 0;
  HeldUpdate* held = take_for_work(*state, inv, rid);
  if (!held) return;
  if (!held->artifact) {
    inv.respond(std::unexpected(inv.command + ": the update has not been downloaded yet"));
    return;
  }
  if (!state->executable) {
    inv.respond(std::unexpected(state->executable.error()));
    return;
  }
  held->busy = true;
  // The job shares ownership of the bytes, so they stay alive even if the resource is closed
  // during the install. No stop token is passed: closing does not interrupt this step.
  runtime::spawn_blocking([state, &app, rid, artifact = held->artifact, target = *state->executable,
                           respond = inv.respond] {
    auto installed = updater::install(*artifact, target);
    app.post_to_ui([state, rid, respond, installed] {
      release(*state, rid);
      if (!installed) return respond(std::unexpected(installed.error()));
      respond(Answer::from_json("null"));
    });
  });
}

// The test settings named by `variable`, when it is set; they replace the configured ones.
std::expected<std::optional<updater::TestSettings>, std::string> read_test_settings(
    const std::string& variable) {
  // An empty variable name, an unset variable and an empty value all mean no test settings. Once a
  // file is named, failing to read or parse it is an error and not a silent return to the
  // configured settings.
  if (variable.empty()) return std::nullopt;
  const char* path = std::getenv(variable.c_str());
  if (!path || !*path) return std::nullopt;
  auto fail = [&](const std::string& why) {
    return std::unexpected("updater: " + variable + " (" + path + "): " + why);
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the file");
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto test = updater::parse_test_settings(text);
  if (!test) return fail(test.error());
  log_line("updater: using the test settings of " + variable + " (" + path + ")");
  return std::move(*test);
}

}  // namespace

std::string updater_progress_event(std::string_view event_prefix, std::uint32_t rid) {
  return std::string(event_prefix) + "updater-progress/" + std::to_string(rid);
}

// Init and the command handlers share one state object, which lives as long as any of them or a
// running job holds it.
Plugin make_updater_plugin(UpdaterPluginOptions options) {
  auto state = std::make_shared<UpdaterState>();
  state->options = std::move(options);

  Plugin plugin;
  plugin.name = "updater";
  plugin.init = [state](App& app) -> std::expected<void, std::string> {
    const Context& ctx = app.context();
    auto settings = updater::parse_settings(ctx.plugin_settings_json);
    if (!settings) return std::unexpected(settings.error());
    std::string ca_file = state->options.ca_file;
    // Read after the configured settings have been parsed, so a bad configuration entry fails init
    // even when test settings would replace it.
    auto test = read_test_settings(state->options.test_settings_variable);
    if (!test) return std::unexpected(test.error());
    if (*test) {
      *settings = std::move((*test)->settings);
      ca_file = (*test)->ca_file;
    }
    // Without settings init still succeeds, and a check then answers that no endpoint is
    // configured.
    if (*settings) {
      updater::Config config;
      config.settings = std::move(**settings);
      config.current_version = ctx.version;
      if (!updater::parse_version(ctx.version))
        return std::unexpected("updater: the program's version " + ctx.version +
                               " is not a semantic version");
      if (state->options.target) config.target = *state->options.target;
      config.ca_file = ca_file;
      config.user_agent = ctx.product_name + "/" + ctx.version;
      state->config = std::move(config);
    }
    // Resolved now: once an update has replaced the file, the kernel reports it as deleted.
    state->executable =
        state->options.executable
            ? std::expected<std::filesystem::path, std::string>(*state->options.executable)
            : updater::running_executable();
    return {};
  };
  plugin.commands["updater.check"] = [state](App& app, Invocation& inv) { check(state, app, inv); };
  plugin.commands["updater.download"] = [state](App& app, Invocation& inv) {
    download(state, app, inv, false);
  };
  plugin.commands["updater.download_and_install"] = [state](App& app, Invocation& inv) {
    download(state, app, inv, true);
  };
  plugin.commands["updater.install"] = [state](App& app, Invocation& inv) {
    install(state, app, inv);
  };
  plugin.commands["resources.close"] = [state](App&, Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.respond(std::unexpected(rid.error()));
    // A running download is stopped; it answers its own caller with a network error.
    if (auto it = state->held.find(*rid); it != state->held.end()) {
      // Destroying a stop source does not request a stop, so this must come before the erase or
      // the download would run on.
      it->second.stop.request_stop();
      state->held.erase(it);
    }
    inv.respond(Answer::from_json("null"));
  };
  return plugin;
}

}  // namespace fw
