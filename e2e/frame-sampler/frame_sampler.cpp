// A second X client for end-to-end tests: it watches the screen where a
// program's top-level window shows, from the moment the window is mapped,
// and prints the mean brightness of every sample: what a user sees while
// the program starts. The root window is painted black first, so a window
// that has drawn nothing yet counts as dark, not as the server's pattern.
//
//   pelio-e2e-frame-sampler --pid <program pid> [--interval-ms 20] [--duration-ms 10000]
//
// Prints "<ms since the sampler started> <mean luma 0..255> <width>x<height>"
// per sample; ends when the program does, or after the duration.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

unsigned long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && n == 1)
    pid = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return pid;
}

// The program's largest viewable top-level window.
Window find_window(Display* display, unsigned long pid, Atom pid_atom) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n)) return 0;
  Window found = 0;
  long best = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (window_pid(display, children[i], pid_atom) != pid) continue;
    if (static_cast<long>(a.width) * a.height > best) {
      best = static_cast<long>(a.width) * a.height;
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  long pid = 0, interval_ms = 20, duration_ms = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long value = std::stol(argv[i + 1]);
    if (flag == "--pid") pid = value;
    else if (flag == "--interval-ms") interval_ms = value;
    else if (flag == "--duration-ms") duration_ms = value;
  }
  if (pid <= 0) {
    std::fprintf(stderr, "frame-sampler: --pid is required\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "frame-sampler: cannot open the display\n");
    return 2;
  }
  // Windows come and go while the tree is read.
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
  XClearWindow(display, root);
  XSync(display, False);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(duration_ms);
  while (std::chrono::steady_clock::now() < end && kill(static_cast<pid_t>(pid), 0) == 0) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms);
    if (Window window = find_window(display, static_cast<unsigned long>(pid), pid_atom)) {
      XWindowAttributes a;
      Window child = 0;
      int x = 0, y = 0;
      if (XGetWindowAttributes(display, window, &a) && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
        // What the screen shows there, clipped to the screen.
        const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
        const int w = std::min(x + a.width, DisplayWidth(display, DefaultScreen(display))) - x0;
        const int h = std::min(y + a.height, DisplayHeight(display, DefaultScreen(display))) - y0;
        XImage* image = w > 0 && h > 0 ? XGetImage(display, root, x0, y0, w, h, AllPlanes, ZPixmap) : nullptr;
        if (image) {
          double sum = 0;
          long count = 0;
          for (int py = 0; py < h; py += 4) {
            for (int px = 0; px < w; px += 4) {
              const unsigned long p = XGetPixel(image, px, py);
              const double r = (p & image->red_mask) >> __builtin_ctzl(image->red_mask);
              const double g = (p & image->green_mask) >> __builtin_ctzl(image->green_mask);
              const double b = (p & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
              sum += 0.2126 * r + 0.7152 * g + 0.0722 * b;
              ++count;
            }
          }
          XDestroyImage(image);
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
          std::printf("%lld %.1f %dx%d\n", static_cast<long long>(ms), count ? sum / count : 0.0, w, h);
          std::fflush(stdout);
        }
      }
    }
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(display);
  return 0;
}
