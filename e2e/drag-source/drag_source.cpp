// A second X client for end-to-end tests: it offers a URI list from a small
// window in the screen's top-left corner and drags it, with synthetic pointer
// input (XTest), to a point of the screen, as a user dragging files from a
// file manager would. Exits 0 when the drag ended with a drop, 2 when the
// target refused it, 3 when nothing happened in time.
//
//   pelio-e2e-drag-source --to 640,400 file:///tmp/a.epub [more URIs]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  std::vector<std::string> uris;
  int to_x = 0, to_y = 0;
  int step = 0;
  int exit_status = 3;
  Display* display = nullptr;
};

constexpr int kFrom = 30;       // pointer start inside the source window
constexpr int kMoves = 24;      // motion events on the way to the target
constexpr int kDwell = 8;       // motion events over the target before release

void motion(Drag& d, int x, int y) {
  XTestFakeMotionEvent(d.display, -1, x, y, CurrentTime);
  XFlush(d.display);
}

// One synthetic input event per tick, so GTK and the target can answer
// between them.
gboolean tick(gpointer data) {
  auto& d = *static_cast<Drag*>(data);
  const int s = d.step++;
  if (s == 0) {
    motion(d, kFrom, kFrom);
  } else if (s == 1) {
    XTestFakeButtonEvent(d.display, 1, True, CurrentTime);
    XFlush(d.display);
  } else if (s < 2 + kMoves) {
    const double t = static_cast<double>(s - 1) / kMoves;
    motion(d, kFrom + static_cast<int>((d.to_x - kFrom) * t), kFrom + static_cast<int>((d.to_y - kFrom) * t));
  } else if (s < 2 + kMoves + kDwell) {
    motion(d, d.to_x + (s % 2), d.to_y);
  } else {
    motion(d, d.to_x, d.to_y);
    XTestFakeButtonEvent(d.display, 1, False, CurrentTime);
    XFlush(d.display);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  Drag d;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--to" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &d.to_x, &d.to_y) != 2) return 64;
    } else {
      d.uris.push_back(a);
    }
  }
  if (d.uris.empty() || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: pelio-e2e-drag-source --to X,Y URI... (needs an X display)\n");
    return 64;
  }
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(gdk_display)) return 64;
  d.display = gdk_x11_display_get_xdisplay(gdk_display);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 2 * kFrom, 2 * kFrom);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
                     auto& d = *static_cast<Drag*>(p);
                     std::vector<gchar*> list;
                     for (auto& u : d.uris) list.push_back(const_cast<gchar*>(u.c_str()));
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   &d);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer p) {
                     auto& d = *static_cast<Drag*>(p);
                     d.exit_status = gdk_drag_drop_succeeded(context) ? 0 : 2;
                     gtk_main_quit();
                   }),
                   &d);
  g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
                     std::fprintf(stderr, "drag failed: %d\n", static_cast<int>(result));
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  // Once the window is surely on screen.
  g_timeout_add(400, +[](gpointer p) -> gboolean {
    g_timeout_add(40, tick, p);
    return G_SOURCE_REMOVE;
  }, &d);
  g_timeout_add_seconds(15, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return d.exit_status;
}
