// The least a WebKitGTK 4.1 program does before a page is shown: GTK, one
// window, one web view, a one-line page, nothing of Pelio. The figure
// against which Pelio's own start and memory are read: it writes the line
// Pelio's start-up trace writes when the first page's load ends
// ("pelio-startup: page-loaded" on standard error), so the benchmark times
// both the same way, and stays open until stopped, to be measured idle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), nullptr);
  std::fputs("pelio-startup: page-loaded\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1232, 752);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><title>bare</title><h1>Hello</h1>", "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
