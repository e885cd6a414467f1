#include "framework/http_engine.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace fw::http {
namespace {

// Ids are unique in the process, across engines.
std::atomic<std::uint64_t> g_next_rid{1};

// The I/O thread's wait while no transfer runs: work arrives only through a wake-up.
constexpr int kIdleWaitMs = 60 * 60 * 1000;

std::string request_label(std::uint64_t rid) { return "HTTP request " + std::to_string(rid); }

std::string cancelled_text(std::uint64_t rid) { return request_label(rid) + " was cancelled"; }

std::string unknown_text(std::uint64_t rid) {
  return "unknown HTTP request id " + std::to_string(rid);
}

}  // namespace

struct Engine::Impl {
  struct Request {
    Impl* owner = nullptr;
    std::uint64_t rid = 0;
    RequestSpec spec;

    EasyHandle easy;
    HeaderList header_list;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool started = false;
    bool attached = false;
    int redirects = 0;
    bool fresh_connection = false;  // retried after a reused connection turned out broken
    // Times curl got as far as sending this request (since it was last handed to curl), and
    // whether the engine stopped curl from sending it again.
    int sends = 0;
    bool resend_refused = false;

    // The response now arriving (one per hop of a redirect chain).
    std::string status_text;
    HeaderPairs headers;
    std::optional<std::string> location;
    bool redirecting = false;  // a redirect this request follows: its body is discarded
    bool head_done = false;    // the final head arrived
    curl_off_t body_expected = -1;

    std::vector<std::uint8_t> buffer;
    bool paused = false;
    bool finished = false;
    std::optional<std::string> error;

    std::function<void(HeadResult)> pending_send;
    std::function<void(ChunkResult)> pending_read;
    std::shared_ptr<void> hold;
    Reader reader;
  };

  // How the body of a request that the engine let go of ended, kept until its reader reads it.
  struct UnreadEnd {
    std::optional<std::string> outcome;  // none: the body is complete
    Reader reader;
  };

  explicit Impl(EngineLimits l) : limits(l) {
    ensure_curl_initialised();
    multi.reset(curl_multi_init());
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi.get());
    if (thread.joinable()) thread.join();
    for (auto& [rid, r] : requests)
      if (r->attached) curl_multi_remove_handle(multi.get(), r->easy.get());
    requests.clear();
    unread.clear();
  }

  using Op = std::move_only_function<void()>;

  void post(Op op) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      ops.push_back(std::move(op));
      if (!thread.joinable()) thread = std::thread([this] { run(); });
    }
    curl_multi_wakeup(multi.get());
  }

  void run() {
    pthread_setname_np(pthread_self(), "http-io");
    std::deque<Op> batch;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        batch.swap(ops);
      }
      for (auto& op : batch) op();
      batch.clear();

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Request* r = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
        if (r) on_transfer_done(*r, msg->data.result);
      }
      serve_pending_reads();
      // curl shortens the wait for its own timers, and post() and the destructor wake it; with no
      // transfer running nothing else can bring work, so an idle program does not wake each second.
      curl_multi_poll(multi.get(), nullptr, 0, running > 0 ? 1000 : kIdleWaitMs, nullptr);
    }
  }

  // ---- curl callbacks (inside curl_multi_perform or curl_easy_pause) ----------------------

  // Nothing may throw through curl: a failure here aborts the transfer instead.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    try {
      return take_header_line(*static_cast<Request*>(user), std::string_view(data, size * count));
    } catch (...) {
      return 0;
    }
  }

  static size_t take_header_line(Request& r, std::string_view line) {
    const size_t len = line.size();
    if (r.head_done || r.redirecting) return len;  // trailers, or the redirect's own head
    if (is_status_line(line)) {
      r.status_text = reason_phrase(line);
      r.headers.clear();
      r.location.reset();
      return len;
    }
    if (is_blank_line(line)) {
      long status = 0;
      curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return len;  // an interim answer; the real head follows
      if (is_followed_redirect(status) && r.location) {
        r.redirecting = true;
        return len;
      }
      r.head_done = true;
      curl_easy_getinfo(r.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.body_expected);
      if (r.pending_send) {
        auto done = std::exchange(r.pending_send, nullptr);
        done(ResponseHead{status, std::move(r.status_text), r.spec.url, std::move(r.headers)});
      }
      return len;
    }
    if (is_continuation_line(line) && !r.headers.empty()) {
      r.headers.back().second += ' ' + trim(line);
      return len;
    }
    if (auto header = parse_header_line(line)) {
      if (iequals(header->first, "location")) r.location = header->second;
      r.headers.push_back(std::move(*header));
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    try {
      return take_body(*static_cast<Request*>(user), data, size * count);
    } catch (...) {
      return 0;
    }
  }

  static size_t take_body(Request& r, const char* data, size_t len) {
    if (r.redirecting) return len;
    const std::size_t limit = r.owner->limits.buffer_limit;
    if (r.buffer.size() >= limit) {
      r.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the unpause
    }
    if (r.buffer.capacity() == 0) {
      // One allocation for the chunk when the size is known; the bytes are copied once here.
      std::size_t want = 64 * 1024;
      if (r.body_expected >= 0) want = static_cast<std::size_t>(r.body_expected);
      r.buffer.reserve(std::max(len, std::min(want, limit + CURL_MAX_WRITE_SIZE)));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    r.buffer.insert(r.buffer.end(), bytes, bytes + len);
    if (r.buffer.size() > r.owner->peak.load(std::memory_order_relaxed))
      r.owner->peak.store(r.buffer.size(), std::memory_order_relaxed);
    if (r.body_expected >= 0) r.body_expected -= static_cast<curl_off_t>(len);
    return len;
  }

  // curl runs a request again, on another connection and whatever its method, when a reused
  // connection closes before any byte of the answer arrived (up to five times). The service may
  // well have acted on it before the connection died, so a request that is not safe to repeat
  // goes out once: curl asks here before each time it sends, and the second time is refused.
  static int on_before_send(void* user, char*, char*, int, int) {
    auto& r = *static_cast<Request*>(user);
    if (++r.sends == 1) return CURL_PREREQFUNC_OK;
    r.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }

  // ---- the request's life --------------------------------------------------------------------

  std::expected<void, std::string> configure(Request& r) {
    if (!r.easy) r.easy = new_easy();
    if (!r.easy) return std::unexpected(std::string("out of memory"));
    CURL* h = r.easy.get();
    curl_easy_reset(h);  // keeps the handle's connections
    r.header_list.reset();

    const RequestSpec& s = r.spec;
    bool has_content_type = false, has_expect = false;
    for (const auto& [name, value] : s.headers) {
      if (auto ok = append_header(r.header_list, name, value); !ok) return ok;
      has_content_type |= iequals(name, "content-type");
      has_expect |= iequals(name, "expect");
    }
    // curl would otherwise label every body as a form and wait for "100 Continue" on big ones.
    if (s.body && !has_content_type) curl_slist_append_or(r, "Content-Type:");
    if (!has_expect) curl_slist_append_or(r, "Expect:");

    TransferSetup transfer;  // redirects are followed here, against the scope
    transfer.connect_timeout = s.connect_timeout;
    transfer.low_speed_limit = limits.stall_bytes_per_second;
    transfer.low_speed_time = limits.stall_time;
    transfer.error_buffer = r.errbuf;
    apply_setup(h, transfer);
    if (r.fresh_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    r.sends = 0;
    r.resend_refused = false;
    if (!is_safe_to_resend(s.method)) {
      curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::on_before_send);
      curl_easy_setopt(h, CURLOPT_PREREQDATA, &r);
    }
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, &r);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // decoded as a browser would
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.header_list.get());

    static const char kEmpty[] = "";
    if (s.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (s.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (s.body) {
      // The body stays owned by the request; curl reads it in place.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                       s.body->empty() ? kEmpty : reinterpret_cast<const char*>(s.body->data()));
      if (s.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }
    return {};
  }

  // Appends a curl control line ("Name:" removes curl's own header).
  static void curl_slist_append_or(Request& r, const char* line) {
    if (curl_slist* grown = curl_slist_append(r.header_list.get(), line)) {
      (void)r.header_list.release();
      r.header_list.reset(grown);
    }
  }

  void reset_response(Request& r) {
    r.status_text.clear();
    r.headers.clear();
    r.location.reset();
    r.redirecting = false;
    r.head_done = false;
    r.body_expected = -1;
  }

  std::expected<void, std::string> start(Request& r) {
    if (auto ok = configure(r); !ok) return ok;
    if (curl_multi_add_handle(multi.get(), r.easy.get()) != CURLM_OK)
      return std::unexpected(std::string("the transfer could not be started"));
    r.attached = true;
    return {};
  }

  void detach(Request& r) {
    if (!r.attached) return;
    curl_multi_remove_handle(multi.get(), r.easy.get());
    r.attached = false;
  }

  void fail(Request& r, std::string text) {
    detach(r);
    r.finished = true;
    r.error = std::move(text);
    if (r.pending_send) std::exchange(r.pending_send, nullptr)(std::unexpected(*r.error));
    // A pending read is answered by serve_pending_reads once any buffered bytes went out.
    forget_if_drained(r);
  }

  // A request whose transfer is over with nothing left for its reader is let go of at once (what
  // it holds goes with it): a reader that never comes back must not keep it. A failed one goes
  // with what it had buffered, since its reader ends in the failure anyway. When it had a body,
  // how that ended stays for the reader's next read, however late.
  void forget_if_drained(Request& r) {
    if (!r.finished || r.pending_read || (!r.buffer.empty() && !r.error)) return;
    auto it = requests.find(r.rid);
    if (it == requests.end()) return;
    if (r.head_done)
      keep_end(it);
    else
      end(it, r.error);  // the send got the failure: there is no body to read
  }

  // A server that sent more than its Content-Length leaves the surplus on the connection, and
  // curl takes it for the start of the next response there when it arrives after the reuse
  // (curl closes the connection itself when it sees the surplus in time). The request then never
  // reached a fresh answer: an idempotent one goes again once, on a new connection.
  static bool broken_reuse(Request& r, CURLcode code) {
    if (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_WEIRD_SERVER_REPLY) return false;
    if (r.head_done || r.fresh_connection) return false;
    long connects = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    if (connects != 0) return false;  // a connection of its own: the server itself is broken
    return is_safe_to_resend(r.spec.method);
  }

  void on_transfer_done(Request& r, CURLcode code) {
    const std::string failure_prefix = "HTTP request to " + r.spec.url + " failed: ";
    if (broken_reuse(r, code)) {
      detach(r);
      r.fresh_connection = true;
      reset_response(r);
      r.buffer.clear();
      if (auto ok = start(r); !ok) fail(r, failure_prefix + ok.error());
      return;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && r.resend_refused) {
      fail(r, failure_prefix + "the connection closed before an answer arrived, and a " +
                  r.spec.method +
                  " is not sent a second time: the service may already have acted on it");
      return;
    }
    if (code != CURLE_OK) {
      fail(r, failure_prefix + error_text(code, r.errbuf));
      return;
    }
    if (r.redirecting) {
      follow_redirect(r);
      return;
    }
    detach(r);
    r.finished = true;
    if (!r.head_done) return fail(r, failure_prefix + "the server sent no response");
    forget_if_drained(r);  // a head without a body (HEAD, 204, 304, an empty body) ends here
  }

  void follow_redirect(Request& r) {
    detach(r);
    long status = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const std::string from = r.spec.url;
    if (++r.redirects > limits.max_redirects) {
      fail(r, "HTTP request to " + from + " failed: more than " +
                  std::to_string(limits.max_redirects) + " redirects");
      return;
    }
    auto next = resolve_location(from, *r.location);
    if (!next) {
      fail(r, "HTTP request to " + from + " failed: the redirect names " + next.error());
      return;
    }
    if (auto allowed = check_http_scope(r.spec.scopes, *next); !allowed) {
      fail(r, "HTTP request to " + from +
                  " was redirected, and the redirect was refused: " + allowed.error());
      return;
    }
    const bool cross_origin = !same_origin(from, *next);
    auto redirected = redirected_request(status, r.spec.method);
    if (redirected.drop_body) r.spec.body.reset();
    strip_headers_for_redirect(r.spec.headers, cross_origin, redirected.drop_body);
    r.spec.method = std::move(redirected.method);
    r.spec.url = std::move(*next);
    reset_response(r);
    if (auto ok = start(r); !ok)
      fail(r, "HTTP request to " + r.spec.url + " failed: " + ok.error());
  }

  // Hands buffered bytes (or the end, or the failure) to waiting readers.
  void serve_pending_reads() {
    std::vector<std::uint64_t> ready;
    for (auto& [rid, r] : requests)
      if (r->pending_read && (!r->buffer.empty() || r->finished)) ready.push_back(rid);
    for (auto rid : ready) {
      auto it = requests.find(rid);
      if (it == requests.end()) continue;
      auto done = std::exchange(it->second->pending_read, nullptr);
      deliver_chunk(it, std::move(done));
    }
  }

  // Answers one read from a request that has bytes or has ended.
  void deliver_chunk(std::unordered_map<std::uint64_t, std::unique_ptr<Request>>::iterator it,
                     std::function<void(ChunkResult)> done) {
    Impl::Request& r = *it->second;
    if (!r.buffer.empty()) {
      auto chunk = std::exchange(r.buffer, {});
      if (r.paused && r.attached) {
        r.paused = false;
        curl_easy_pause(r.easy.get(), CURLPAUSE_CONT);  // may refill the buffer at once
      }
      forget_if_drained(r);  // that was the last of it
      done(std::move(chunk));
      return;
    }
    if (r.error) {
      auto text = *r.error;
      end(it, text);
      done(std::unexpected(std::move(text)));
      return;
    }
    end(it, std::nullopt);
    done(std::vector<std::uint8_t>{});
  }

  // Forgets a request, remembering how it ended: nullopt = the body was complete.
  void end(std::unordered_map<std::uint64_t, std::unique_ptr<Request>>::iterator it,
           std::optional<std::string> outcome) {
    detach(*it->second);
    remember(it->first, std::move(outcome));
    requests.erase(it);
    live.store(requests.size());
  }

  // Lets go of a request whose reader has not read the end of its body yet, keeping that end for
  // it: the owner's oldest kept end goes past the bound.
  void keep_end(std::unordered_map<std::uint64_t, std::unique_ptr<Request>>::iterator it) {
    const std::uint64_t rid = it->first;
    Request& r = *it->second;
    detach(r);
    UnreadEnd kept{std::move(r.error), std::move(r.reader)};
    requests.erase(it);
    live.store(requests.size());
    std::deque<std::uint64_t>& order = unread_order[kept.reader.owner];
    order.push_back(rid);
    const std::uint64_t oldest = order.front();
    const bool past_bound = order.size() > limits::kMaxUnreadEnds;
    unread.emplace(rid, std::move(kept));
    if (past_bound) let_go_of_end(oldest);
    unread_count.store(unread.size());
  }

  // The kept end of `rid` goes (read, cancelled, or pushed out); how the body ended is remembered
  // with the other ended requests.
  void let_go_of_end(std::uint64_t rid) {
    auto node = unread.extract(rid);
    if (!node) return;
    if (auto order = unread_order.find(node.mapped().reader.owner); order != unread_order.end()) {
      std::erase(order->second, rid);
      if (order->second.empty()) unread_order.erase(order);
    }
    remember(rid, std::move(node.mapped().outcome));
    unread_count.store(unread.size());
  }

  void remember(std::uint64_t rid, std::optional<std::string> outcome) {
    ended.emplace(rid, std::move(outcome));
    ended_order.push_back(rid);
    if (ended_order.size() > limits::kRememberedRequestIds) {
      ended.erase(ended_order.front());
      ended_order.pop_front();
    }
  }

  // The answer for a call on a request that is not held (ended, or never created).
  std::string not_held(std::uint64_t rid) {
    if (auto kept = unread.find(rid); kept != unread.end()) {
      if (kept->second.outcome) return *kept->second.outcome;
      return request_label(rid) + " has already completed";
    }
    auto it = ended.find(rid);
    if (it == ended.end()) return unknown_text(rid);
    if (it->second) return *it->second;
    return request_label(rid) + " has already completed";
  }

  bool was_issued(std::uint64_t rid) const {
    return rid != 0 && rid < g_next_rid.load(std::memory_order_relaxed);
  }

  EngineLimits limits;
  MultiHandle multi;
  std::thread thread;
  mutable std::mutex mutex;
  bool stopping = false;
  std::deque<Op> ops;

  // Owned by the I/O thread.
  std::unordered_map<std::uint64_t, std::unique_ptr<Request>> requests;
  std::map<std::uint64_t, std::optional<std::string>> ended;
  std::deque<std::uint64_t> ended_order;
  std::unordered_map<std::uint64_t, UnreadEnd> unread;
  std::map<std::string, std::deque<std::uint64_t>> unread_order;  // by owner, oldest first
  std::atomic<std::size_t> live{0};
  std::atomic<std::size_t> unread_count{0};
  std::atomic<std::size_t> peak{0};
};

Engine::Engine(EngineLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

Engine::~Engine() = default;

std::uint64_t Engine::create(RequestSpec spec, std::shared_ptr<void> hold, Reader reader) {
  const std::uint64_t rid = g_next_rid.fetch_add(1);
  impl_->post([impl = impl_.get(), rid, spec = std::move(spec), hold = std::move(hold),
               reader = std::move(reader)]() mutable {
    auto r = std::make_unique<Impl::Request>();
    r->owner = impl;
    r->rid = rid;
    r->spec = std::move(spec);
    r->hold = std::move(hold);
    r->reader = std::move(reader);
    impl->requests.emplace(rid, std::move(r));
    impl->live.store(impl->requests.size());
  });
  return rid;
}

void Engine::send(std::uint64_t rid, std::function<void(HeadResult)> done) {
  impl_->post([impl = impl_.get(), rid, done = std::move(done)]() mutable {
    auto it = impl->requests.find(rid);
    if (it == impl->requests.end()) return done(std::unexpected(impl->not_held(rid)));
    Impl::Request& r = *it->second;
    if (r.pending_send)
      return done(std::unexpected(request_label(rid) + " is already waiting for its response"));
    if (r.started) return done(std::unexpected(request_label(rid) + " was already sent"));
    r.started = true;
    r.pending_send = std::move(done);
    if (auto ok = impl->start(r); !ok)
      impl->fail(r, "HTTP request to " + r.spec.url + " failed: " + ok.error());
  });
}

void Engine::read_body(std::uint64_t rid, std::function<void(ChunkResult)> done) {
  impl_->post([impl = impl_.get(), rid, done = std::move(done)]() mutable {
    auto it = impl->requests.find(rid);
    if (it == impl->requests.end()) {
      if (auto kept = impl->unread.find(rid); kept != impl->unread.end()) {
        auto outcome = kept->second.outcome;
        impl->let_go_of_end(rid);
        if (outcome) return done(std::unexpected(std::move(*outcome)));
        return done(std::vector<std::uint8_t>{});
      }
      auto ended = impl->ended.find(rid);
      if (ended != impl->ended.end() && !ended->second) return done(std::vector<std::uint8_t>{});
      return done(std::unexpected(impl->not_held(rid)));
    }
    Impl::Request& r = *it->second;
    if (!r.started) return done(std::unexpected(request_label(rid) + " has not been sent"));
    if (r.pending_read)
      return done(std::unexpected(request_label(rid) + " already has a body read waiting"));
    if (!r.buffer.empty() || r.finished) return impl->deliver_chunk(it, std::move(done));
    r.pending_read = std::move(done);
  });
}

void Engine::cancel(std::uint64_t rid, std::function<void(DoneResult)> done) {
  impl_->post([impl = impl_.get(), rid, done = std::move(done)]() mutable {
    auto it = impl->requests.find(rid);
    if (it == impl->requests.end()) {
      // Ended already: nothing left to abort, and an end kept for its reader goes.
      impl->let_go_of_end(rid);
      if (impl->was_issued(rid)) return done({});
      return done(std::unexpected(unknown_text(rid)));
    }
    auto send = std::exchange(it->second->pending_send, nullptr);
    auto read = std::exchange(it->second->pending_read, nullptr);
    impl->end(it, cancelled_text(rid));
    if (send) send(std::unexpected(cancelled_text(rid)));
    if (read) read(std::unexpected(cancelled_text(rid)));
    done({});
  });
}

void Engine::cancel_body(std::uint64_t rid, std::function<void(DoneResult)> done) {
  impl_->post([impl = impl_.get(), rid, done = std::move(done)]() mutable {
    auto it = impl->requests.find(rid);
    if (it == impl->requests.end()) {
      impl->let_go_of_end(rid);
      if (impl->was_issued(rid)) return done({});
      return done(std::unexpected(unknown_text(rid)));
    }
    auto send = std::exchange(it->second->pending_send, nullptr);
    auto read = std::exchange(it->second->pending_read, nullptr);
    impl->end(it, cancelled_text(rid));
    if (send) send(std::unexpected(cancelled_text(rid)));
    if (read) read(std::vector<std::uint8_t>{});  // the reader sees the end of the body
    done({});
  });
}

std::size_t Engine::live_requests() const { return impl_->live.load(); }

std::size_t Engine::peak_buffered() const { return impl_->peak.load(); }

std::size_t Engine::unread_ends() const { return impl_->unread_count.load(); }

}  // namespace fw::http
