// Application commands, declared once beside their bodies. A declaration gives the command's
// name, the thread its body runs on, its answer type and its argument record (types and keys, in
// the order they are extracted); binding a body to it gives the erased `Command` that the
// dispatcher's table holds. The argument rejections, the "not found" answer and the
// exactly-once answering of tasks all live in the dispatcher (lib/dispatch.hpp), derived from
// these declarations.
//
//   // beside the body:
//   inline constexpr CommandDecl<Runs::ui, std::optional<auth::StoredToken>, std::string>
//       kLoadToken{"load_token", {"orgId"}};
//   ... registry.add(kLoadToken, [](fw::App&, const std::string& org_id) { ... });
//
// A new command is one declaration and its body, added in its module's add_*_commands (a new
// module is one line in shell_commands(), lib/commands.cpp). Then regenerate the page's name list
// with `cmake --build --preset dev --target command_names`; a native test fails until it is, and a
// page test fails until the fake shell answers the new name. Tests replace a body with
// `registry.replace(kLoadToken, fake)`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "stored_token.hpp"

namespace veltora {

template <class T>
using Result = std::expected<T, std::string>;
// Completion of a task's body; may be called from any thread. Only the first call counts.
template <class T>
using Done = std::function<void(Result<T>)>;

// Where a body runs. `ui`: synchronously inside the dispatcher. `worker`: as a task on the async
// worker pool, one after another in arrival order; for short work that never waits on the
// network or a disk. `blocking`: as a task on the blocking pool, for work that waits. `transfer`:
// a `blocking` task that is also one of the calling window's transfers (framework/transfers.hpp):
// refused before it takes a thread when the window has its bound in flight, and told through its
// stop token when the page that asked goes (its answer is dropped then). `store`: a `blocking`
// write that the calling window's later HTTP requests wait for (framework/write_fences.hpp), so
// that a page may post a store and the request it must precede at once.
enum class Runs { ui, worker, blocking, transfer, store };

// An answer the body has already written as JSON; its text (and key order) reaches the page as is.
struct JsonText {
  std::string text;
};

// An argument that takes any JSON value, as its compact text with the page's key order kept;
// none when the key is absent or null.
struct AnyJson {
  std::optional<std::string> text;
};

// The page's argument object of one invocation.
class ArgReader {
 public:
  ArgReader(std::string_view command, std::string_view args_json);
  ~ArgReader();
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  const std::string& command() const { return command_; }
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<auth::StoredToken> token(std::string_view key) const;
  Result<AnyJson> any(std::string_view key) const;

 private:
  struct Object;
  std::string command_;
  std::unique_ptr<Object> object_;
};

// Once-only answer of one invocation (the dispatcher guards it).
using Answerer = std::function<void(fw::Reply)>;

// A declared command with its body, erased: reads its arguments in order, runs the body and
// answers. `page_gone` stops once the page that asked has gone (only for a `transfer`).
struct Command {
  std::string_view name;
  Runs runs = Runs::ui;
  std::vector<std::string_view> keys;
  std::function<void(fw::App&, const ArgReader&, const Answerer&, const std::stop_token& page_gone)>
      run;
};

namespace command_detail {

std::string not_available(std::string_view command);

// Answers as JSON text. Overloads for further answer types sit beside those types.
std::string answer_json(const std::string& text);
std::string answer_json(bool value);
std::string answer_json(const JsonText& json);
std::string answer_json(const auth::StoredToken& token);

template <class T>
fw::Reply to_reply(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if constexpr (std::is_void_v<T>) {
    return fw::Answer{};
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return fw::Answer::raw(std::move(*r));
  } else if constexpr (requires { r->has_value(); }) {
    if (!r->has_value()) return fw::Answer{};
    return fw::Answer::from_json(answer_json(**r));
  } else {
    return fw::Answer::from_json(answer_json(*r));
  }
}

template <class T>
Result<T> read_arg(const ArgReader& args, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    return args.text(key);
  } else if constexpr (std::is_same_v<T, bool>) {
    return args.boolean(key);
  } else if constexpr (std::is_same_v<T, auth::StoredToken>) {
    return args.token(key);
  } else {
    static_assert(std::is_same_v<T, AnyJson>, "no reader for this argument type");
    return args.any(key);
  }
}

// Extracts the arguments in declaration order; the first that fails stops the extraction.
template <class... Args, std::size_t... I>
Result<std::tuple<Args...>> extract(const ArgReader& args,
                                    const std::array<std::string_view, sizeof...(Args)>& keys,
                                    std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> slots;
  std::string failure;
  const bool ok = (... && [&] {
    auto value = read_arg<Args>(args, keys[I]);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<I>(slots) = std::move(*value);
    return true;
  }());
  if (!ok) return std::unexpected(std::move(failure));
  return std::tuple<Args...>{std::move(*std::get<I>(slots))...};
}

}  // namespace command_detail

// The declaration of one command. `Answer` is the body's value (void for null, optional<T> for
// T or null, vector<uint8_t> for raw bytes); `Args` are the argument types in extraction order
// with their keys in `keys`. A `ui` body returns its result; a task's body answers through `done`.
// A `transfer` body that waits long takes the page's stop token too (`WatchingBody`, bound with
// `bind_watching`) and ends early once it stops.
template <Runs R, class Answer, class... Args>
struct CommandDecl {
  using Body =
      std::conditional_t<R == Runs::ui, std::function<Result<Answer>(fw::App&, const Args&...)>,
                         std::function<void(fw::App&, const Args&..., Done<Answer>)>>;
  using WatchingBody =
      std::function<void(fw::App&, const std::stop_token& page_gone, const Args&..., Done<Answer>)>;

  std::string_view name;
  std::array<std::string_view, sizeof...(Args)> keys{};

  Command bind(Body body) const { return bind_erased(std::move(body)); }

  Command bind_watching(WatchingBody body) const requires(R == Runs::transfer) {
    return bind_erased(std::move(body));
  }

 private:
  template <class F>
  Command bind_erased(F body) const {
    constexpr bool watching = std::is_same_v<F, WatchingBody>;
    Command c{name, R, std::vector<std::string_view>(keys.begin(), keys.end()), nullptr};
    c.run = [name = name, keys = keys, body = std::move(body)](
                fw::App& app, const ArgReader& reader, const Answerer& answer,
                const std::stop_token& page_gone) {
      auto args =
          command_detail::extract<Args...>(reader, keys, std::index_sequence_for<Args...>{});
      if (!args) return answer(std::unexpected(std::move(args.error())));
      if (!body) return answer(std::unexpected(command_detail::not_available(name)));
      if constexpr (R == Runs::ui) {
        auto result = std::apply([&](const auto&... a) { return body(app, a...); }, *args);
        answer(command_detail::to_reply<Answer>(std::move(result)));
      } else {
        Done<Answer> done = [answer](Result<Answer> r) {
          answer(command_detail::to_reply<Answer>(std::move(r)));
        };
        std::apply(
            [&](const auto&... a) {
              if constexpr (watching) {
                body(app, page_gone, a..., std::move(done));
              } else {
                body(app, a..., std::move(done));
              }
            },
            *args);
      }
    };
    return c;
  }
};

// The dispatcher's table: the declared commands by name.
class CommandRegistry {
 public:
  template <Runs R, class Answer, class... Args>
  CommandRegistry& add(const CommandDecl<R, Answer, Args...>& decl,
                       typename CommandDecl<R, Answer, Args...>::Body body) {
    return add(decl.bind(std::move(body)));
  }
  CommandRegistry& add(Command command);
  template <class Answer, class... Args>
  CommandRegistry& add_watching(
      const CommandDecl<Runs::transfer, Answer, Args...>& decl,
      typename CommandDecl<Runs::transfer, Answer, Args...>::WatchingBody body) {
    return add(decl.bind_watching(std::move(body)));
  }

  // Replaces the body of a declared command (tests put fakes in this way).
  template <Runs R, class Answer, class... Args>
  CommandRegistry& replace(const CommandDecl<R, Answer, Args...>& decl,
                           typename CommandDecl<R, Answer, Args...>::Body body) {
    return replace(decl.bind(std::move(body)));
  }
  CommandRegistry& replace(Command command);

  // Letter case significant, byte for byte.
  const Command* find(std::string_view name) const;
  // In declaration order.
  std::vector<std::string_view> names() const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

}  // namespace veltora
