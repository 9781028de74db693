// Opens a GTK window with the window-state keeper attached, optionally
// resizes and moves it, closes it, and prints what the window had when it
// was shown:  "shown <w>x<h> at <x>,<y> centred=<0|1>".
//   window_state_probe <state-file> [<w> <h> <x> <y>]
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "framework/plugins/window_state.h"

namespace {

void pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) return 2;
  if (!gtk_init_check(&argc, &argv)) return 3;
  pelio::plugins::WindowStateKeeper keeper(argv[1], "main");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  keeper.attach(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  pump(300);
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  GdkRectangle mon;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &mon);
  bool centred = std::abs(x - (mon.width - w) / 2) <= 2 && std::abs(y - (mon.height - h) / 2) <= 2;
  std::printf("shown %dx%d at %d,%d centred=%d\n", w, h, x, y, centred ? 1 : 0);
  if (argc == 6) {
    gtk_window_resize(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[4]), std::atoi(argv[5]));
    pump(300);
  }
  gtk_widget_destroy(window);
  pump(50);
  return 0;
}
