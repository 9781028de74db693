// Entry of the program. Until the platform layer lands this opens a plain
// window with a web view that says so, enough for the end-to-end route.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

WebKitWebView* g_view = nullptr;

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pelio");
  webkit_application_info_set_version(info, 0, 1, 58);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Pelio needs a graphical session: no display could be opened (DISPLAY or WAYLAND_DISPLAY).\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", automation, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pelio");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { std::exit(0); }), nullptr);
  webkit_web_view_load_html(g_view,
                            "<!doctype html><title>Pelio</title><h1>Pelio</h1>"
                            "<p id=status>The interface is not embedded yet.</p>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
