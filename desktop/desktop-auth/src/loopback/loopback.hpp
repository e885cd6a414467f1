// Loopback redirect listener for browser sign-in (OAuth native-app flow over 127.0.0.1).
//
// The listener binds 127.0.0.1 on a port the system picks, waits on a blocking thread for the
// browser to come back to "/oauth/callback", answers it with a small page and hands the full
// redirect URL to the caller. It never looks at the OAuth parameters; the page checks them.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veltora::auth::loopback {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// One listening socket. Dropping it closes the port.
struct LoopbackListener {
  UniqueFd socket;           // bound to 127.0.0.1 and listening
  std::string product_name;  // shown on the success page
  std::uint16_t port = 0;    // assigned by the system
};

inline constexpr std::string_view kSignInCancelled = "SIGN_IN_CANCELLED";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Please try again.";

// The success page template (1,165 bytes, "__PRODUCT__" once) and its filled form.
extern const std::string_view SIGN_IN_PAGE;
std::string fill_sign_in_page(std::string_view product_name);

// Binds 127.0.0.1:0 with a backlog of 128. The failure is the system's description of the
// socket error.
std::expected<LoopbackListener, std::string> bind_listener(std::string_view product_name);

// "http://127.0.0.1:<port>/oauth/callback": the numeric address, never "localhost".
std::string format_redirect_uri(std::uint16_t port);
std::string format_redirect_uri(const LoopbackListener& listener);

// Cancellation.
//
// A cancel must end every wait whose listener had already been taken when it was made, and no
// later one, also when a new sign-in starts while an abandoned wait has not yet noticed its
// cancel. A single shared "cancel requested" flag that a wait clears cannot do that: the first
// wait to see it would swallow it for the others, and clearing it at wait start loses a cancel
// made between taking the listener and the wait's first pass. So the process keeps a count of
// cancel requests instead; a wait holds a ticket with the count as it was when its listener was
// taken, and a cancel counts for that wait exactly when the count has moved past its ticket.
// Nothing is ever cleared, so one request reaches every wait it concerns.
struct CancelTicket {
  std::uint64_t requests_seen = 0;
};

// Counts for every wait whose ticket was taken before this call.
void request_cancel();

// Take this under the same lock that hands the listener over, before moving it out, so a cancel
// that arrives before the wait's first pass still counts for it.
CancelTicket take_cancel_ticket();

bool cancel_requested_since(const CancelTicket& ticket);

struct WaitOptions {
  // Without a ticket the wait takes one as it starts (cancels made earlier do not count).
  std::optional<CancelTicket> cancel_ticket;
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
  // The sleep between accept passes; also the longest single read of a connection (capped at
  // 200 ms), so a cancel is seen while a silent connection is being read.
  std::chrono::milliseconds poll_interval{200};
};

// Blocking: waits for the browser's redirect and returns the full redirect URL, or a failure
// text. Takes the listener over and closes its socket however the wait ends.
std::expected<std::string, std::string> wait_for_redirect(LoopbackListener&& listener,
                                                          const WaitOptions& options = {});

// Writes one complete HTTP/1.1 answer on a connected socket; write errors are ignored.
void write_response(int connection, int status, std::string_view body);

// 127.0.0.0/8 or ::1.
bool is_loopback_peer(const sockaddr_storage& peer);

}  // namespace veltora::auth::loopback
