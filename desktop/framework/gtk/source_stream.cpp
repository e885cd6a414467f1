#include "framework/gtk/source_stream.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::gtk {
namespace {

// What the stream object holds; shared with the answers still on their way, which find the
// stream gone (or the read cancelled) and drop their chunk.
struct State {
  std::unique_ptr<BodySource> source;
  std::vector<std::uint8_t> chunk;
  std::size_t offset = 0;
  bool ended = false;
  std::optional<std::string> error;

  // A segment's budget: the source goes to `rest` once `served` reaches `segment`.
  std::size_t segment = 0;  // 0: no segments
  std::size_t served = 0;
  std::function<void(std::unique_ptr<BodySource>)> rest;

  // The read waiting for a chunk.
  GTask* task = nullptr;
  void* buffer = nullptr;
  gsize count = 0;
  gulong cancel_handler = 0;
  GCancellable* cancellable = nullptr;

  void release() {
    source.reset();
    chunk = {};
    offset = 0;
  }

  // The stream ended before its segment was full: there is no rest to hand on.
  void no_rest() {
    if (auto r = std::exchange(rest, nullptr)) r(nullptr);
  }

  // Copies what the current chunk holds into the waiting buffer.
  gssize fill(void* into, gsize max) {
    const gsize n = std::min<gsize>(max, chunk.size() - offset);
    std::memcpy(into, chunk.data() + offset, n);
    offset += n;
    served += n;
    if (offset == chunk.size()) {
      chunk = {};
      offset = 0;
    }
    return static_cast<gssize>(n);
  }

  // Ends the waiting read, if any, with what is there now.
  void settle() {
    if (!task) return;
    GTask* t = std::exchange(task, nullptr);
    if (cancel_handler) g_cancellable_disconnect(cancellable, cancel_handler);
    cancel_handler = 0;
    g_clear_object(&cancellable);
    if (!chunk.empty()) {
      g_task_return_int(t, fill(buffer, count));
    } else if (error) {
      g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error->c_str());
    } else {
      g_task_return_int(t, 0);
    }
    g_object_unref(t);
  }
};

}  // namespace
}  // namespace fw::gtk

extern "C" {

struct VeltoraSourceStream {
  GInputStream parent;
  std::shared_ptr<fw::gtk::State>* state;
};

struct VeltoraSourceStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VeltoraSourceStream, veltora_source_stream, G_TYPE_INPUT_STREAM)

}  // extern "C"

namespace fw::gtk {
namespace {

std::shared_ptr<State>& state_of(gpointer stream) {
  return *reinterpret_cast<VeltoraSourceStream*>(stream)->state;
}

gboolean cancelled_on_ui(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<State>*>(data);
  if (auto s = weak->lock(); s && s->task) {
    GTask* t = std::exchange(s->task, nullptr);
    s->cancel_handler = 0;
    g_clear_object(&s->cancellable);
    s->release();  // the page gave up: the transfer stops now
    s->ended = true;
    s->no_rest();
    g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the read was cancelled");
    g_object_unref(t);
  }
  delete weak;
  return G_SOURCE_REMOVE;
}

void on_cancelled(GCancellable*, gpointer data) {
  // Inside g_cancellable_cancel: the handler cannot be disconnected here, so the read ends on the
  // next turn of the main loop.
  auto* weak = static_cast<std::weak_ptr<State>*>(data);
  g_idle_add(cancelled_on_ui, new std::weak_ptr<State>(*weak));
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  std::shared_ptr<State> s = state_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  if (s->task) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already waiting");
    g_object_unref(task);
    return;
  }
  if (g_task_return_error_if_cancelled(task)) {
    g_object_unref(task);
    return;
  }
  if (count == 0) {
    g_task_return_int(task, 0);
    g_object_unref(task);
    return;
  }
  s->task = task;
  s->buffer = buffer;
  s->count = count;
  if (s->chunk.empty() && !s->ended && s->source && s->segment && s->served >= s->segment) {
    // This segment is full: the rest waits for the reader's next request.
    s->ended = true;
    if (auto rest = std::exchange(s->rest, nullptr)) rest(std::move(s->source));
    s->release();
  }
  if (!s->chunk.empty() || s->ended || !s->source) {
    s->settle();
    return;
  }
  if (cancellable) {
    s->cancellable = G_CANCELLABLE(g_object_ref(cancellable));
    s->cancel_handler =
        g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), new std::weak_ptr<State>(s),
                              [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
  }
  std::weak_ptr<State> weak = s;
  s->source->read([weak](BodySource::Chunk chunk) {
    auto s = weak.lock();
    if (!s || s->ended) return;  // the stream went, or the page gave up meanwhile
    if (!chunk) {
      s->ended = true;
      s->error = std::move(chunk.error());
      s->release();
      s->no_rest();
    } else if (chunk->empty()) {
      s->ended = true;
      s->release();
      s->no_rest();
    } else {
      s->chunk = std::move(*chunk);
      s->offset = 0;
    }
    s->settle();
  });
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// The synchronous read would have to wait for the network on the calling thread; nothing of ours
// reads this way.
gssize read_fn(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                      "this stream is read asynchronously");
  return -1;
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  auto& s = state_of(stream);
  s->release();
  s->ended = true;
  s->no_rest();
  return TRUE;
}

// Closing releases the source at once, on the calling thread (the default would run close_fn on
// a worker).
void close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                 gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  close_fn(stream, nullptr, nullptr);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace
}  // namespace fw::gtk

extern "C" {

static void veltora_source_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<VeltoraSourceStream*>(object);
  if (self->state) {
    (*self->state)->release();
    delete self->state;
    self->state = nullptr;
  }
  G_OBJECT_CLASS(veltora_source_stream_parent_class)->finalize(object);
}

static void veltora_source_stream_class_init(VeltoraSourceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = veltora_source_stream_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = fw::gtk::read_fn;
  in->read_async = fw::gtk::read_async;
  in->read_finish = fw::gtk::read_finish;
  in->close_fn = fw::gtk::close_fn;
  in->close_async = fw::gtk::close_async;
  in->close_finish = fw::gtk::close_finish;
}

static void veltora_source_stream_init(VeltoraSourceStream* self) {
  self->state = new std::shared_ptr<fw::gtk::State>(std::make_shared<fw::gtk::State>());
}

}  // extern "C"

namespace fw::gtk {

GInputStream* new_source_stream(std::unique_ptr<BodySource> source) {
  auto* stream =
      static_cast<GInputStream*>(g_object_new(veltora_source_stream_get_type(), nullptr));
  state_of(stream)->source = std::move(source);
  return stream;
}

GInputStream* new_source_stream(std::unique_ptr<BodySource> source, std::size_t segment,
                                std::function<void(std::unique_ptr<BodySource>)> rest) {
  GInputStream* stream = new_source_stream(std::move(source));
  state_of(stream)->segment = segment;
  state_of(stream)->rest = std::move(rest);
  return stream;
}

}  // namespace fw::gtk
