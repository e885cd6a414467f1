// GTK 3 + WebKitGTK backend: a body source as a GInputStream that the local origin's response
// reads. Reads are asynchronous and never wait on a thread: each one asks the source for its next
// chunk and completes when the chunk arrives. Cancelling a waiting read, closing the stream or
// dropping it releases the source at once (the transfer behind it stops).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "framework/ipc.hpp"

namespace fw::gtk {

// A new stream (one reference, the caller's) that reads `source`. UI thread only.
GInputStream* new_source_stream(std::unique_ptr<BodySource> source);

// The same, ending once about `segment` bytes went out (at the end of the chunk that reached it):
// the source, not yet at its end, goes to `rest` before the stream reports its end. A stream that
// ends otherwise (the body's end or failure within the segment, a cancelled read, closing) hands
// `rest` nothing, once. Nothing is read from the source beyond what the stream hands on, so
// whoever reads the stream sets the pace.
GInputStream* new_source_stream(std::unique_ptr<BodySource> source, std::size_t segment,
                                std::function<void(std::unique_ptr<BodySource>)> rest);

}  // namespace fw::gtk
