// Drives the dialog plug-in with real GTK dialogs: each dialog is answered
// by code once it is shown, as a user would. Prints one line per step.
//   dialog_probe <folder with book.epub>
#include <gtk/gtk.h>

#include <cstdio>

#include "framework/plugins/dialog.h"
#include "framework/base/json.h"
#include "framework/plugins/fs.h"
#include "framework/plugins/harness.h"

namespace {

std::string g_pick;  // what the "user" chooses in the next file dialog

// The harness drains only its own queue; GTK needs its loop turned too.
struct GtkHarness : pelio::testing::PluginHarness {
  pelio::testing::CallResult run(const std::string& command, const pelio::Json& args = pelio::Json::object()) {
    pelio::IpcRequest r;
    r.method = "POST";
    std::string encoded;
    for (char c : command) encoded += (c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c));
    r.uri = "ipc://localhost/" + encoded;
    r.headers = {{"origin", "app://localhost"}, {"pelio-invoke-key", "test-key"}, {"content-type", "application/json"}};
    std::string body = pelio::json::write(args);
    r.body.assign(body.begin(), body.end());
    r.from_main_view = true;
    std::optional<pelio::IpcResponse> got;
    bridge.handle(std::move(r), [&](pelio::IpcResponse res) { got = std::move(res); });
    for (int i = 0; i < 2000 && !got; ++i) {
      main.drain();
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      g_usleep(5000);
    }
    pelio::testing::CallResult out;
    if (got) {
      out.status = got->status;
      out.text.assign(got->body.begin(), got->body.end());
    }
    return out;
  }
};

// Answers once the chooser shows the pick (it loads folders asynchronously,
// and an open dialog ignores "accept" while nothing is selected).
gboolean answer(gpointer d) {
  GtkWidget* dialog = GTK_WIDGET(d);
  if (!gtk_widget_get_visible(dialog)) return G_SOURCE_REMOVE;
  if (!GTK_IS_FILE_CHOOSER(dialog)) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    return G_SOURCE_REMOVE;
  }
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (g_pick.empty()) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_folder(chooser, g_path_get_dirname(g_pick.c_str()));
    gtk_file_chooser_set_current_name(chooser, g_path_get_basename(g_pick.c_str()));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }
  char* selected = gtk_file_chooser_get_filename(chooser);
  bool ready = selected && g_pick == selected;
  g_free(selected);
  if (!ready) {
    // Into the pick's folder first: a chooser may start on its recent list.
    gchar* folder = g_path_get_dirname(g_pick.c_str());
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    if (g_strcmp0(folder, current) != 0) gtk_file_chooser_set_current_folder(chooser, folder);
    g_free(current);
    g_free(folder);
    gtk_file_chooser_select_filename(chooser, g_pick.c_str());
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_CONTINUE;  // until the dialog is gone
}

void answer_later(GtkWidget* dialog) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, answer, g_object_ref(dialog), g_object_unref);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
  const std::string folder = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_widget_show(window);

  pelio::framework::PathScope scope({"/nowhere/**"}, {});
  GtkHarness h;
  pelio::plugins::DialogOptions options;
  options.on_shown = answer_later;
  if (!h.app.add_plugin(pelio::plugins::make_dialog_plugin(scope, options))) return 3;
  if (!h.app.add_plugin(pelio::plugins::make_fs_plugin(scope, {}))) return 3;

  const std::string book = folder + "/book.epub";
  std::printf("before %d\n", h.run("plugin:fs|read_file", {{"path", book}}).status);
  g_pick = book;
  auto picked = h.run("plugin:dialog|open", {{"options", {{"filters", {{{"name", "EPUB"}, {"extensions", {"epub"}}}}}}}});
  std::printf("open %d %s\n", picked.status, picked.text.c_str());
  auto read = h.run("plugin:fs|read_file", {{"path", book}});
  std::printf("after %d %s\n", read.status, read.text.c_str());
  g_pick = "";
  std::printf("cancel %s\n", h.run("plugin:dialog|open").text.c_str());
  g_pick = folder + "/quote.png";
  auto saved = h.run("plugin:dialog|save", {{"options", {{"defaultPath", "pelio-quote.png"}}}});
  std::printf("save %d %s\n", saved.status, saved.text.c_str());
  std::printf("write %d\n", h.run("plugin:fs|write_file", {{"path", g_pick}, {"data", {1, 2, 3}}}).status);
  auto asked = h.run("plugin:dialog|message", {{"message", "Install now?"}, {"title", "App Update Available"},
                                               {"kind", "info"}, {"buttons", "YesNo"}});
  std::printf("message %d %s\n", asked.status, asked.text.c_str());
  return 0;
}
