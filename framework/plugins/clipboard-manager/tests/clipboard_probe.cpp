// Writes argv[1] through "plugin:clipboard-manager|write_text" and prints
// what the clipboard then holds.
#include <gtk/gtk.h>

#include <cstdio>

#include "framework/plugins/clipboard.h"
#include "framework/base/json.h"
#include "framework/plugins/harness.h"

// Exit code 2 means a wrong argument count or no usable display, 3 that the plug-in was refused.
// The wait call runs the main loop until the text arrives and gives null when there is none.
int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
  pelio::testing::PluginHarness h;
  if (!h.app.add_plugin(pelio::plugins::make_clipboard_plugin())) return 3;
  auto r = h.call("plugin:clipboard-manager|write_text", {{"text", argv[1]}});
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::printf("%d %s|%s\n", r.status, r.text.c_str(), text ? text : "(none)");
  g_free(text);
  return 0;
}
