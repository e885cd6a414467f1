#include "lib/dispatch.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "framework/runtime.hpp"
#include "framework/transfers.hpp"
#include "framework/write_fences.hpp"
#include "json_wording.hpp"

namespace veltora {
namespace {

// Ordered: an object the page sends (a toast's `extra`) goes on with its keys as written.
using ojson = nlohmann::ordered_json;
namespace wording = json_wording;

// Texts that reach the page are valid UTF-8 whatever a body handed back.
std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

fw::Reply fail(std::string text) { return std::unexpected(std::move(text)); }

// The answer of a task: posted back to the UI thread exactly once. A task that ends without
// answering still answers, so no page promise is left hanging. A transfer holds its window's
// place until it answers; one whose page went answers that instead of its result.
class PendingAnswer {
 public:
  PendingAnswer(fw::App& app, std::string command, std::function<void(fw::Reply)> respond,
                std::shared_ptr<fw::Transfers::Slot> place = nullptr)
      : app_(app),
        command_(std::move(command)),
        respond_(std::move(respond)),
        place_(std::move(place)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (!answered_.exchange(true)) post(fail(command_ + " ended without an answer"));
  }

  void answer(fw::Reply reply) {
    if (answered_.exchange(true)) return;
    if (place_ && place_->page_gone().stop_requested())
      reply = fail(fw::page_gone_refusal(command_));
    place_.reset();
    post(std::move(reply));
  }

  const std::string& command() const { return command_; }
  // Taken before the task starts: the place goes with the answer.
  std::stop_token page_gone() const { return place_ ? place_->page_gone() : std::stop_token{}; }

 private:
  void post(fw::Reply reply) {
    app_.post_to_ui([respond = respond_, reply = std::move(reply)]() mutable {
      if (respond) respond(std::move(reply));
    });
  }

  fw::App& app_;
  std::string command_;
  std::function<void(fw::Reply)> respond_;
  std::shared_ptr<fw::Transfers::Slot> place_;
  std::atomic<bool> answered_{false};
};

// Runs worker commands one after another in the order they arrived. They are short (anything
// that waits runs on the blocking pool), and the order makes a cancel sent after an await always
// count for that await.
class SerialQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return;
    try {
      fw::runtime::spawn([this] { drain(); });
    } catch (...) {
      tasks_.pop_back();  // the queue was empty: hand the failure to this caller alone
      throw;
    }
    running_ = true;
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // Each task answers its own failures; one that throws must not stop the others.
      }
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

void run_on_workers_in_order(std::function<void()> task) {
  static auto* queue = new SerialQueue;  // leaked: tasks may still run while the process exits
  queue->post(std::move(task));
}

void run_task(Runs runs, std::function<void()> task) {
  if (runs == Runs::blocking || runs == Runs::transfer || runs == Runs::store)
    return fw::runtime::spawn_blocking(std::move(task));
  run_on_workers_in_order(std::move(task));
}

// The argument text a command reads: none for a command that takes no arguments, so that
// whatever the page sent is never parsed.
std::string take_args(fw::Invocation& inv, const Command& command) {
  if (command.keys.empty()) return "{}";
  return std::move(inv.args_json);
}

// Starts the command as a task; its arguments move into the task and are parsed there, off the
// UI thread.
void start_task(fw::App& app, fw::Invocation& inv, const Command& command) {
  // A download takes its place here, on the UI thread, so that one past the downloads' bound is
  // refused before the task takes a thread of the blocking pool.
  std::shared_ptr<fw::Transfers::Slot> place;
  if (command.runs == Runs::transfer) {
    if (auto* transfers = app.try_state<fw::Transfers>()) {
      auto admitted = transfers->admit_download(inv.window_label,
                                                transfers->page_of(inv.window_label), inv.command);
      if (!admitted) return inv.respond(fail(std::move(admitted.error())));
      place = std::move(*admitted);
    }
  }
  // A store holds the window's later requests until it has answered, whatever the answer.
  if (command.runs == Runs::store) {
    if (auto* fences = app.try_state<fw::WriteFences>()) {
      inv.respond = [end = fences->begin(inv.window_label),
                     respond = std::move(inv.respond)](fw::Reply r) {
        try {
          if (respond) respond(std::move(r));
        } catch (...) {
          end();
          throw;
        }
        end();
      };
    }
  }
  auto pending = std::make_shared<PendingAnswer>(app, inv.command, inv.respond, std::move(place));
  auto task = [app = &app, pending, page_gone = pending->page_gone(), run = command.run,
               args_json = take_args(inv, command)] {
    try {
      ArgReader args(pending->command(), args_json);
      run(
          *app, args, [pending](fw::Reply r) { pending->answer(std::move(r)); }, page_gone);
    } catch (const std::exception& e) {
      pending->answer(fail(pending->command() + " failed: " + e.what()));
    } catch (...) {
      pending->answer(fail(pending->command() + " failed"));
    }
  };
  try {
    run_task(command.runs, std::move(task));
  } catch (const std::exception& e) {
    // The pools start on first use; a process out of threads must not take the UI thread down.
    pending->answer(fail(pending->command() + " could not start: " + e.what()));
  }
}

void run_on_ui(fw::App& app, fw::Invocation& inv, const Command& command) {
  bool answered = false;
  Answerer answer = [&](fw::Reply r) {
    if (std::exchange(answered, true)) return;
    inv.respond(std::move(r));
  };
  try {
    ArgReader args(inv.command, take_args(inv, command));
    command.run(app, args, answer, std::stop_token{});
  } catch (const std::exception& e) {
    answer(fail(inv.command + " failed: " + e.what()));
  }
  if (!answered) answer(fail(inv.command + " ended without an answer"));
}

}  // namespace

// ---- the page's argument object ------------------------------------------------------------

struct ArgReader::Object {
  ojson value;
  bool bytes_payload = false;

  std::string reject(const std::string& command, std::string_view key,
                     std::string_view cause) const {
    return invalid_args(key, command, cause);
  }
  std::string bytes_payload_rejection(const std::string& command, std::string_view key) const {
    return reject(command, key,
                  "command " + command + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  }
  Result<const ojson*> present(const std::string& command, std::string_view key) const {
    if (bytes_payload) return std::unexpected(bytes_payload_rejection(command, key));
    auto it = value.find(std::string(key));
    if (it == value.end())
      return std::unexpected(
          reject(command, key, "command " + command + " missing required key " + std::string(key)));
    return &*it;
  }
};

ArgReader::ArgReader(std::string_view command, std::string_view args_json)
    : command_(command), object_(std::make_unique<Object>()) {
  object_->value = ojson::parse(args_json, nullptr, false);
  // Our transport always sends an object; anything else is a payload without keys.
  object_->bytes_payload = object_->value.is_discarded() || !object_->value.is_object();
}

ArgReader::~ArgReader() = default;

Result<std::string> ArgReader::text(std::string_view key) const {
  auto v = object_->present(command_, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string())
    return std::unexpected(object_->reject(
        command_, key,
        wording::type_mismatch(nlohmann::json(**v), wording::expected_name::kString)));
  return (*v)->get<std::string>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  auto v = object_->present(command_, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean())
    return std::unexpected(object_->reject(
        command_, key, wording::type_mismatch(nlohmann::json(**v), wording::expected_name::kBool)));
  return (*v)->get<bool>();
}

Result<auth::StoredToken> ArgReader::token(std::string_view key) const {
  auto v = object_->present(command_, key);
  if (!v) return std::unexpected(v.error());
  // The record's reader visits keys in sorted order, as it always has.
  auto token = auth::read_stored_token_value(nlohmann::json(**v));
  if (!token) return std::unexpected(object_->reject(command_, key, token.error()));
  return std::move(*token);
}

Result<AnyJson> ArgReader::any(std::string_view key) const {
  if (object_->bytes_payload)
    return std::unexpected(object_->bytes_payload_rejection(command_, key));
  auto it = object_->value.find(std::string(key));
  if (it == object_->value.end() || it->is_null()) return AnyJson{};
  return AnyJson{dump(*it)};
}

// ---- answers ---------------------------------------------------------------------------------

namespace command_detail {

std::string not_available(std::string_view command) {
  return std::string(command) + " is not available yet";
}

std::string answer_json(const std::string& text) { return dump(ojson(text)); }
std::string answer_json(bool value) { return value ? "true" : "false"; }
std::string answer_json(const JsonText& json) { return json.text; }
std::string answer_json(const auth::StoredToken& token) {
  return auth::write_stored_token_json(token);
}

}  // namespace command_detail

// ---- the registry ----------------------------------------------------------------------------

CommandRegistry& CommandRegistry::add(Command command) {
  if (find(command.name)) std::abort();  // a programming error: one declaration per name
  commands_.push_back(std::move(command));
  return *this;
}

CommandRegistry& CommandRegistry::replace(Command command) {
  for (auto& c : commands_) {
    if (c.name == command.name) {
      c = std::move(command);
      return *this;
    }
  }
  std::abort();  // only a declared command has a body to replace
}

const Command* CommandRegistry::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string_view> CommandRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(commands_.size());
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

// ---- dispatch --------------------------------------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return out;
}

bool dispatch(fw::App& app, fw::Invocation& inv, const CommandRegistry& registry) {
  const Command* command = registry.find(inv.command);
  if (!command) {
    inv.respond(fail("Command " + inv.command + " not found"));
    return false;
  }
  if (command->runs == Runs::ui) {
    run_on_ui(app, inv, *command);
  } else {
    start_task(app, inv, *command);
  }
  return true;
}

}  // namespace veltora
