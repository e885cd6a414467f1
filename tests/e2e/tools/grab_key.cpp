// Test helper: another X client that holds Control+Shift+space (with every lock-key variant), so
// that the program under test finds its hotkey taken. Prints "ready" once the grab is in place
// and keeps it until killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <unistd.h>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "grab_key: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  KeyCode code = XKeysymToKeycode(dpy, XK_space);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(dpy, code, ControlMask | ShiftMask | extra, root, True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
