// The shell's byte download (`fetch_bytes`): one GET of a service URL with the page's
// Authorization header, answered as the raw body. Only URLs under three fixed prefixes are
// fetched, and one HTTP client (`fetch_client`), built on first use, serves every download of
// the process so that downloads reuse connections.
//
// Every failure is one text beginning "fetch_bytes: ".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace veltora::fetchbytes {

// The whole request, from sending until the body has been read.
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};

using FetchResult = std::expected<std::vector<std::uint8_t>, std::string>;

// The API origin, the MCP origin and the development back end, each followed by "/".
std::span<const std::string> allowed_prefixes();

// Byte for byte, letter case significant; nothing else of the URL is examined.
bool in_allowlist(std::string_view url, std::span<const std::string> prefixes);

// Reusable transfer handles (each keeps its open connections) that share DNS answers and TLS
// sessions.
class FetchClient;
struct FetchClientDeleter {
  void operator()(FetchClient* client) const;
};
using FetchClientPtr = std::unique_ptr<FetchClient, FetchClientDeleter>;
using ClientBuilder = std::function<std::expected<FetchClientPtr, std::string>()>;

std::expected<FetchClientPtr, std::string> build_fetch_client(
    std::chrono::milliseconds timeout = kRequestTimeout);

// A cell that is filled once and never emptied. Two callers that find it empty both build; the
// first client stored wins and the other one is dropped. No lock is held while building, and a
// failed build leaves the cell empty for the next caller.
class ClientCell {
 public:
  ClientCell() = default;
  ~ClientCell();
  ClientCell(const ClientCell&) = delete;
  ClientCell& operator=(const ClientCell&) = delete;

  std::expected<FetchClient*, std::string> get(const ClientBuilder& build);
  FetchClient* peek() const { return client_.load(std::memory_order_acquire); }

 private:
  std::atomic<FetchClient*> client_{nullptr};
};

// The process's client (`fetch_client`), built with the 60-second time-out.
std::expected<FetchClient*, std::string> fetch_client();

// The command body; it waits on the network, so it runs on the blocking pool. Once `page_gone`
// stops, the download ends (within about a second) with "fetch_bytes: the request was
// cancelled: its page has gone" and what had arrived is dropped.
FetchResult fetch_bytes(std::string_view url, std::string_view authorization,
                        std::stop_token page_gone = {});

// The same with the allowlist and the client's cell and builder given.
struct FetchSetup {
  std::span<const std::string> prefixes;
  ClientCell* cell = nullptr;
  ClientBuilder build;
};
FetchResult fetch_bytes(std::string_view url, std::string_view authorization,
                        const FetchSetup& setup, std::stop_token page_gone = {});

// One download on `client`, past the allowlist.
FetchResult download(FetchClient& client, std::string_view url, std::string_view authorization,
                     std::stop_token page_gone = {});

}  // namespace veltora::fetchbytes

namespace veltora {

// A download waits on the network: it runs on the blocking pool, never on the workers that
// serve sign-in and the page's other tasks. It is one of its window's transfers, cancelled with
// its page, under a bound of downloads of its own (kMaxDownloadsAtOnce, below the pool's size):
// past it a download is refused at once, and the page's HTTP requests never wait on downloads.
inline constexpr CommandDecl<Runs::transfer, std::vector<std::uint8_t>, std::string, std::string>
    kFetchBytes{"fetch_bytes", {"url", "authorization"}};
void add_fetch_bytes_command(CommandRegistry& registry);

}  // namespace veltora
