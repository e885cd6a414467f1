// The line protocol of the stand-in desktop services: the test writes one command per line on
// stdin and reads one line per answer (and the lines the service writes on its own) on stdout.
// Both services run this loop on the GLib main loop, which also serves their D-Bus objects.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace veltora::e2e {

// Writes one line to stdout at once: the test waits for it.
inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct CommandLoop {
  // Called with the command word and the rest of the line; "quit" and empty lines never get here.
  std::function<void(const std::string& cmd, std::istringstream& rest)> handle;
  // Called every `tick_ms` milliseconds when set, and before every command.
  std::function<void()> tick;
  unsigned tick_ms = 10;

  // Says "ready" and serves stdin until "quit" or its end.
  void run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    GIOChannel* in = g_io_channel_unix_new(0);
    guint watch =
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_stdin, this);
    guint timer = tick ? g_timeout_add(tick_ms, &on_tick, this) : 0;
    say("ready");
    g_main_loop_run(loop_);
    if (timer) g_source_remove(timer);
    g_source_remove(watch);
    g_io_channel_unref(in);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

 private:
  GMainLoop* loop_ = nullptr;

  void line(const std::string& text) {
    if (tick) tick();
    std::istringstream in(text);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) return;
    if (cmd == "quit") {
      g_main_loop_quit(loop_);
      return;
    }
    handle(cmd, in);
  }

  static gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<CommandLoop*>(data);
    gchar* raw = nullptr;
    gsize len = 0;
    GIOStatus status = g_io_channel_read_line(channel, &raw, &len, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      g_main_loop_quit(self->loop_);
      return G_SOURCE_REMOVE;
    }
    std::string text = raw ? std::string(raw, len) : "";
    g_free(raw);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    self->line(text);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_tick(gpointer data) {
    static_cast<CommandLoop*>(data)->tick();
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace veltora::e2e
