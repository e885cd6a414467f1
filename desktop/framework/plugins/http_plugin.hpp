// The HTTP plugin ("http"): HTTP requests from local pages, made by the shell and limited to the
// HTTP scope of the access rules. The page's fetch function drives five commands:
//
//   http.fetch        {url, method, headers: [[name, value], ...], bodyBase64: string|null,
//                      connectTimeoutMs?: number}  -> the request id (a number); nothing is sent
//                      yet. A URL outside the scope is refused here, naming the URL.
//   http.fetch_send   {rid} -> {status, statusText, url, headers: [[name, value], ...], rid}
//                      once the final response head arrives (redirects are followed, at most
//                      10, each target checked against the scope; credentials never follow a
//                      redirect to another origin).
//   http.fetch_read_body {rid} -> the next chunk of the body as raw bytes; empty at the end.
//   http.fetch_cancel {rid} -> null; aborts the request in any state (a pending send or read
//                      rejects with a text containing "cancelled").
//   http.fetch_cancel_body {rid} -> null; drops the rest of the body.
//
// The page's fetch uses one command per request instead:
//
//   http.request      {the arguments of http.fetch, handle: string} -> {status, statusText, url,
//                      headers} and, unless the response has no body, one of `bodyText` (a body
//                      of at most 64 KiB announced by its length, when UTF-8), `bodyLatin1` (the
//                      same otherwise, one character per byte) or `bodyUrl` (a one-time URL of
//                      the local origin that streams a larger or unannounced body to the window
//                      that asked; dropping it unread or cancelling its read stops the transfer).
//   http.request_cancel {handle} -> null; aborts that window's request while its answer is awaited.
//
// A response that is never read to its end holds its request until fetch_cancel_body or
// fetch_cancel: the page cancels the bodies it abandons.
//
// Both ways share one set of bounds per window: at most limits::kMaxRequestsInFlight transfers
// open at once (the next is refused, saying so), the engine's stall limit, and every transfer
// cancelled when the page that opened it goes. An id from http.fetch answers only in the page
// that opened it; any other window, or the next page of the same one, is told that it "names no
// request of this window".
//
// `transfers` is the per-window registry the bounds live in; the application passes its own when
// its commands open transfers too, so that they count against the same bound and the plugin
// cancels them with the page. None: the plugin keeps one of its own.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/transfers.hpp"

namespace fw {

Plugin make_http_plugin(std::shared_ptr<Transfers> transfers = nullptr);

}  // namespace fw
