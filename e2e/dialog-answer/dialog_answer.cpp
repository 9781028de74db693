// A second X client for end-to-end tests: it waits for the program's native
// message dialog (a viewable window that is transient for another) and
// answers it from the keyboard, as a user would: Return presses the default
// button (the confirming one), Escape cancels. Before answering it prints
// the dialog's title and whether it is modal. Exits 0 once the key was
// sent, 3 when no dialog showed in time.
//
//   pelio-e2e-dialog-answer --confirm   (or --cancel) [--timeout-ms 20000]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find_dialog(Display* display) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Window owner = 0;
    if (XGetTransientForHint(display, children[i], &owner) && owner != 0) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

bool has_state(Display* display, Window window, const char* state) {
  const Atom wanted = XInternAtom(display, state, False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM, &type, &format, &n,
                         &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  bool confirm = true;
  long timeout_ms = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--confirm") == 0) confirm = true;
    else if (std::strcmp(argv[i], "--cancel") == 0) confirm = false;
    else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) timeout_ms = std::stol(argv[++i]);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "dialog-answer: cannot open the display\n");
    return 2;
  }
  // Windows come and go while the tree is read.
  XSetErrorHandler(ignore_errors);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Window dialog = 0;
  while (!(dialog = find_dialog(display))) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "dialog-answer: no dialog showed\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Let the dialog finish mapping and choose its focus widget.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // What the user sees of it: "title: <title>" and "modal: yes|no".
  char* title = nullptr;
  std::printf("title: %s\n", XFetchName(display, dialog, &title) && title ? title : "");
  if (title) XFree(title);
  std::printf("modal: %s\n", has_state(display, dialog, "_NET_WM_STATE_MODAL") ? "yes" : "no");
  std::fflush(stdout);
  XRaiseWindow(display, dialog);
  XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const KeyCode key = XKeysymToKeycode(display, confirm ? XK_Return : XK_Escape);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
