// Bounds on what one window's page can make the shell hold for it: bytes waiting under one-time
// URLs, request bodies it posts, HTTP transfers it keeps open. The largest body the product moves
// is an attachment of a few tens of MiB; every bound leaves room for that and for the REST
// client's usual parallel requests, and no more, so a page that misbehaves costs a fixed amount
// of memory and descriptors instead of all of them.
#pragma once

#include <chrono>
#include <cstddef>

namespace fw::limits {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// One request body posted to the local origin (an attachment upload). Refused past this while it
// is read, before the rest arrives.
inline constexpr std::size_t kMaxUploadBytes = 64 * kMiB;

// Bodies waiting for one window under one-time URLs (uploads, downloads, response bodies), by
// count and by the bytes held whole (streamed bodies hold at most their window, below).
inline constexpr std::size_t kMaxHeldBodies = 64;
inline constexpr std::size_t kMaxHeldBytes = 160 * kMiB;

// A streamed response body is buffered this far ahead of its reader; the transfer pauses beyond.
inline constexpr std::size_t kStreamBufferBytes = 1 * kMiB;
// One read of a streamed body's URL serves about this much; the page's next read asks for the
// rest under a new one-time URL. WebKit reads a scheme response to its end whether or not the
// page consumes it, so this is what keeps an unread body small.
inline constexpr std::size_t kStreamSegmentBytes = 2 * kMiB;

// HTTP transfers one window may have open at once, from the request to the end of its body,
// whichever command opened them (http.request, or http.fetch and the commands on its id); the
// shell's downloads have a bound of their own (kMaxDownloadsAtOnce). The REST client runs a
// handful in parallel; each transfer can hold a descriptor.
inline constexpr std::size_t kMaxRequestsInFlight = 64;

// Requests of one window whose transfer is over and whose reader has its last byte but has not
// read the end yet. Each has given its place in kMaxRequestsInFlight back, and its transfer and
// its bytes are gone; only how its body ended (the end, or the failure's text) is kept under its
// id, until the reader reads it, the request is cancelled or its page goes. As many as the window
// may have in flight: past that the oldest one is let go of too, and is answered from the ended
// ids (kRememberedRequestIds) from then on.
inline constexpr std::size_t kMaxUnreadEnds = kMaxRequestsInFlight;

// A transfer that receives nothing for this long has stalled and fails (as the updater's
// downloads do); a paused transfer (its reader is behind) is not stalled.
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr std::chrono::seconds kStallTime{60};

// ---- request ids and the shell's byte download ------------------------------------------------

// Ended HTTP requests whose outcome (and, for an id the page got from http.fetch, whose window)
// is remembered, so that a late call on one gets the end or the failure rather than "unknown";
// older ones are forgotten. An end that its reader has not read yet is not among them: it is
// kept apart (kMaxUnreadEnds), whatever else ends meanwhile, and joins them once it is read.
inline constexpr std::size_t kRememberedRequestIds = 1024;

// The shell's downloads (fetch_bytes) running at once in the whole process, whatever their
// window; past it a download is refused before it takes a thread. Each one holds a thread of the
// blocking pool for as long as it runs, and that pool has 64 threads, which the sign-in wait, the
// updater and the offline queue's disk work need too: 16 leaves them 48. Downloads have this bound
// of their own, apart from the page's HTTP requests (kMaxRequestsInFlight), so that a page
// downloading many files never has its own requests refused. 16 is still more than the handful
// of connections one origin serves a client at once, so no download waits on it in practice.
inline constexpr std::size_t kMaxDownloadsAtOnce = 16;

// fetch_bytes reserves address space for the length a response announces, up to this; a body
// announced larger grows as it arrives. Reserving commits no memory.
inline constexpr std::size_t kFetchReserveBytes = 64 * kMiB;
// A reserved body of at least this size has its pages mapped in a few calls instead of faulting
// them in one at a time as curl writes (which cost more than the download on a virtual machine).
inline constexpr std::size_t kFetchMapAheadFrom = 1 * kMiB;
// Mapped this far ahead of the bytes that arrived, never further: a length announced but never
// sent costs at most this much memory.
inline constexpr std::size_t kFetchMapAheadBytes = 4 * kMiB;

// ---- request bodies on their way in ------------------------------------------------------------

// Uploads the page's IPC script hands to the shell at once; the rest wait in the page. WebKit
// copies a posted body whole (in the page's process and in this one) as soon as its post starts,
// whatever the shell then does with it, so bodies posted side by side cost a copy each: forty
// 60 MiB uploads started together grew the process tree by about 600 MiB two at a time and
// about 450 MiB one at a time. The page uploads its attachments one after another anyway. An
// upload its page aborts keeps its turn until its post has ended (aborting the post would free
// the turn while the engine still holds the body): forty 60 MiB uploads each aborted 5 ms after
// they were handed over grew the tree by about 1,200-1,500 MiB with turns given back at the
// abort, about 320-390 MiB with turns kept.
inline constexpr std::size_t kUploadsAtOnce = 1;

// A body given inline in a request's arguments (base64) is bound like a posted one,
// kMaxUploadBytes, and refused from its length before it is decoded.

// ---- command arguments -------------------------------------------------------------------------

// The argument text of one command (bytes of its JSON, and no more UTF-16 units while it is still
// a script string), refused from its length before it is copied out of the message or parsed.
// The largest arguments the page sends are a request with its body inline: base64 of up to
// kMaxUploadBytes is 85 1/3 MiB, and the URL, method and headers around it a few KiB. Every other
// command carries far less (an offline-queue record is bound at 1 MiB).
inline constexpr std::size_t kMaxArgumentBytes = 96 * kMiB;
static_assert(kMaxArgumentBytes > (kMaxUploadBytes + 2) / 3 * 4 + kMiB,
              "an inline body of kMaxUploadBytes and its request must fit in the arguments");

// The name of a command: past the longest name the shell has, framework or application (34
// bytes; the tests check every one), so a longer one names no command. It is refused from its
// script length before it is copied, with a text of its own: "not found" would repeat it.
inline constexpr std::size_t kMaxCommandNameBytes = 64;

}  // namespace fw::limits
