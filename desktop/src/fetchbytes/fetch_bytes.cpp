#include "fetchbytes/fetch_bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/byte_limits.hpp"
#include "framework/http_curl.hpp"
#include "framework/transfers.hpp"
#include "veltora/build_config.hpp"

namespace veltora::fetchbytes {

namespace http = fw::http;

class FetchClient {
 public:
  explicit FetchClient(std::chrono::milliseconds timeout, http::ShareHandle share)
      : timeout_(timeout), share_(std::move(share)) {
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &FetchClient::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &FetchClient::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~FetchClient() {
    idle_.clear();  // every handle lets go of the share before it goes
  }

  std::chrono::milliseconds timeout() const { return timeout_; }
  CURLSH* share() const { return share_.get(); }

  // A handle for one download, back to the pool when the lease ends.
  class Lease {
   public:
    Lease(FetchClient& client, http::EasyHandle handle)
        : client_(client), handle_(std::move(handle)) {}
    ~Lease() { client_.give_back(std::move(handle_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_.get(); }

   private:
    FetchClient& client_;
    http::EasyHandle handle_;
  };

  std::optional<Lease> lease() {
    http::EasyHandle handle;
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        handle = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!handle) handle = http::new_easy();
    if (!handle) return std::nullopt;
    return std::optional<Lease>(std::in_place, *this, std::move(handle));
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;

  void give_back(http::EasyHandle handle) {
    if (!handle) return;
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<FetchClient*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<FetchClient*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  std::chrono::milliseconds timeout_;
  http::ShareHandle share_;
  std::array<std::mutex, kLocks> locks_;
  std::mutex pool_mutex_;
  std::vector<http::EasyHandle> idle_;  // declared last: released before the share
};

void FetchClientDeleter::operator()(FetchClient* client) const { delete client; }

namespace {

constexpr std::string_view kPrefix = "fetch_bytes: ";

std::string failure(std::string_view kind, std::string_view why) {
  std::string text(kPrefix);
  text += kind;
  text += why;
  return text;
}

// Maps the pages of a large reserved body in a few calls, a step ahead of the bytes that have
// arrived: faulting them in one at a time as curl writes cost more than the download itself on a
// virtual machine, and mapping all that the server announced would commit memory for bytes that
// may never come. Where the kernel cannot (before Linux 5.14), the pages fault in as they are
// written.
class MapAhead {
 public:
  // Before `incoming` more bytes are appended to `body`.
  void before_write(const std::vector<std::uint8_t>& body, std::size_t incoming) {
#ifdef MADV_POPULATE_WRITE
    // Only the buffer reserved for the announced length; one that grew past it faults in.
    if (body.data() != base_ || body.capacity() < fw::limits::kFetchMapAheadFrom) return;
    const std::size_t need = body.size() + incoming;
    if (need <= mapped_ || need > body.capacity()) return;
    const std::size_t to = std::min(body.capacity(), need + fw::limits::kFetchMapAheadBytes);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    // Only whole pages inside the buffer.
    const auto start = reinterpret_cast<std::uintptr_t>(body.data());
    const std::uintptr_t begin =
        std::max((start + page - 1) & ~(page - 1), (start + mapped_) & ~(page - 1));
    const std::uintptr_t end = (start + to) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    mapped_ = to;
#else
    (void)body;
    (void)incoming;
#endif
  }
  // The buffer was just reserved: nothing of it is mapped yet.
  void reserved(const std::vector<std::uint8_t>& body) {
    base_ = body.data();
    mapped_ = 0;
  }

 private:
  const std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;
};

// What one response (one hop of a redirect chain) has delivered.
struct Transfer {
  CURL* handle = nullptr;
  std::optional<std::string> location;
  bool redirect = false;
  bool head_done = false;
  long refused_status = 0;  // a final status outside 2xx: the body is not read
  bool out_of_memory = false;
  std::vector<std::uint8_t> body;
  MapAhead map_ahead;

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    const std::string_view line(data, len);
    try {
      if (t.head_done || t.redirect) return len;
      if (http::is_status_line(line)) {
        t.location.reset();
        return len;
      }
      if (http::is_blank_line(line)) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return len;
        if (http::is_followed_redirect(status) && t.location) {
          t.redirect = true;
          return len;
        }
        if (status < 200 || status > 299) {
          t.refused_status = status;
          return 0;  // stops the transfer before the body
        }
        t.head_done = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0) {
          // Address space only; the pages are mapped as the bytes come.
          t.body.reserve(static_cast<std::size_t>(
              std::min(length, static_cast<curl_off_t>(fw::limits::kFetchReserveBytes))));
          t.map_ahead.reserved(t.body);
        }
        return len;
      }
      if (auto header = http::parse_header_line(line);
          header && http::iequals(header->first, "location"))
        t.location = header->second;
      return len;
    } catch (...) {
      t.out_of_memory = true;
      return 0;
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    if (t.redirect) return len;  // a redirect's own body is of no interest
    try {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      t.map_ahead.before_write(t.body, len);
      t.body.insert(t.body.end(), bytes, bytes + len);
      return len;
    } catch (...) {
      t.out_of_memory = true;
      return 0;
    }
  }
};

}  // namespace

std::span<const std::string> allowed_prefixes() {
  static const std::array<std::string, 3> prefixes = {
      std::string(build::kApiOrigin) + "/",
      std::string(build::kMcpOrigin) + "/",
      std::string(build::kDevBackend) + "/",
  };
  return prefixes;
}

bool in_allowlist(std::string_view url, std::span<const std::string> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return url.starts_with(prefix); });
}

std::expected<FetchClientPtr, std::string> build_fetch_client(std::chrono::milliseconds timeout) {
  http::ensure_curl_initialised();
  http::ShareHandle share(curl_share_init());
  if (!share) return std::unexpected(std::string("could not create the shared connection state"));
  return FetchClientPtr(new FetchClient(timeout, std::move(share)));
}

ClientCell::~ClientCell() { FetchClientDeleter{}(client_.load()); }

std::expected<FetchClient*, std::string> ClientCell::get(const ClientBuilder& build) {
  if (FetchClient* stored = peek()) return stored;
  auto built = build();
  if (!built) return std::unexpected(failure("client: ", built.error()));
  FetchClient* stored = nullptr;
  if (client_.compare_exchange_strong(stored, built->get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
    return built->release();
  return stored;  // another caller stored first; ours is dropped here
}

std::expected<FetchClient*, std::string> fetch_client() {
  // Never destroyed: downloads may still run while the process exits.
  static auto* cell = new ClientCell;
  return cell->get([] { return build_fetch_client(); });
}

FetchResult download(FetchClient& client, std::string_view url, std::string_view authorization,
                     std::stop_token page_gone) {
  if (!http::is_valid_header_value(authorization))
    return std::unexpected(
        failure("request: ", "the authorization value contains a line break or NUL"));
  auto lease = client.lease();
  if (!lease) return std::unexpected(failure("request: ", "out of memory"));
  CURL* h = lease->get();

  const auto deadline = std::chrono::steady_clock::now() + client.timeout();
  std::string current(url);
  bool send_authorization = true;
  for (int redirects = 0;; ++redirects) {
    if (page_gone.stop_requested()) return std::unexpected(fw::page_gone_refusal("fetch_bytes"));
    http::HeaderList headers;
    if (send_authorization) {
      if (auto ok = http::append_header(headers, "Authorization", authorization); !ok)
        return std::unexpected(failure("request: ", ok.error()));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    Transfer t;
    t.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_reset(h);            // keeps the handle's connections
    http::TransferSetup transfer;  // redirects are followed below, minding the header
    transfer.timeout = std::max(std::chrono::milliseconds(1), left);
    transfer.share = client.share();
    transfer.error_buffer = errbuf;
    if (page_gone.stop_possible()) transfer.stop = &page_gone;
    http::apply_setup(h, transfer);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(h);
    // The options point at locals of this pass.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);

    // Nobody is left to take the bytes.
    if (page_gone.stop_requested()) return std::unexpected(fw::page_gone_refusal("fetch_bytes"));

    if (t.refused_status != 0)
      return std::unexpected(failure("HTTP ", std::to_string(t.refused_status)));
    const std::string_view stage = t.head_done ? "body: " : "request: ";
    if (t.out_of_memory) return std::unexpected(failure(stage, "out of memory"));
    if (code != CURLE_OK) return std::unexpected(failure(stage, http::error_text(code, errbuf)));
    if (t.redirect) {
      if (redirects + 1 > http::kMaxRedirects)
        return std::unexpected(failure(
            "request: ", "more than " + std::to_string(http::kMaxRedirects) + " redirects"));
      auto next = http::resolve_location(current, *t.location);
      if (!next) return std::unexpected(failure("request: ", "the redirect names " + next.error()));
      // The page's credentials are for the service; another origin never sees them.
      if (!http::same_origin(current, *next)) send_authorization = false;
      current = std::move(*next);
      continue;
    }
    if (!t.head_done) return std::unexpected(failure("request: ", "the server sent no response"));
    return std::move(t.body);
  }
}

FetchResult fetch_bytes(std::string_view url, std::string_view authorization,
                        const FetchSetup& setup, std::stop_token page_gone) {
  if (!in_allowlist(url, setup.prefixes))
    return std::unexpected(failure("url not in the allowlist: ", url));
  auto client = setup.cell->get(setup.build);
  if (!client) return std::unexpected(client.error());
  return download(**client, url, authorization, std::move(page_gone));
}

FetchResult fetch_bytes(std::string_view url, std::string_view authorization,
                        std::stop_token page_gone) {
  if (!in_allowlist(url, allowed_prefixes()))
    return std::unexpected(failure("url not in the allowlist: ", url));
  auto client = fetch_client();
  if (!client) return std::unexpected(client.error());
  return download(**client, url, authorization, std::move(page_gone));
}

}  // namespace veltora::fetchbytes

namespace veltora {

void add_fetch_bytes_command(CommandRegistry& registry) {
  registry.add_watching(kFetchBytes,
                        [](fw::App&, const std::stop_token& page_gone, const std::string& url,
                           const std::string& authorization, Done<std::vector<std::uint8_t>> done) {
                          done(fetchbytes::fetch_bytes(url, authorization, page_gone));
                        });
}

}  // namespace veltora
