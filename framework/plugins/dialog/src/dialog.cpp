/*
 * Shows GTK file choosers and message boxes for commands that run on the blocking pool. chooser()
 * and message() read the arguments, then hand run() a closure that builds the widget and a Pending
 * that both threads share. run() posts the widget work to the main thread and sleeps on a future
 * until the dialog's response handler stores what answer_of() returns. Calling run() on the main
 * thread would therefore hang, because the loop that delivers the response could not turn. Picked
 * paths enter the scope before the command is answered, so the page can use them at once.
 */
#include "framework/plugins/dialog.h"

#include <gtk/gtk.h>

#include <future>

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {
namespace {

namespace stdfs = std::filesystem;

// Finds the parent by its widget name, not its title. If several windows carry the name, the last
// in the list wins; with none the result is null and the dialog opens without a parent.
GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "main") == 0) found = GTK_WINDOW(l->data);
  // The caller owns the list but not the windows in it, so just the list is freed.
  g_list_free(all);
  return found;
}

// "epub" -> "*.[eE][pP][uU][bB]": the chooser's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string p = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += static_cast<char>(g_ascii_tolower(c));
      p += static_cast<char>(g_ascii_toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Brackets turn a wildcard into a plain character: "a*" becomes "*.[aA][*]", which matches
      // names ending in ".a*" or ".A*".
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      // Bytes of non-ASCII letters also land here and are copied unchanged, so those letters stay
      // case-sensitive.
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Links the waiting command to its dialog through a shared_ptr. The promise can be fulfilled once;
// a second set_value would throw.
struct Pending {
  std::promise<Result<Json>> done;
  // Set by chooser() alone, so answer_of() has to deal with messages before it touches the scope.
  framework::PathScope* scope;
  bool multiple = false;
  bool is_message = false;
  bool answered = false;  // main thread only
  // Maps a GTK response id to the label on its button, which is also the text returned to the
  // page.
  std::map<int, std::string> button_names;
};

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(framework::PathScope& scope, DialogOptions options) : scope_(scope), options_(std::move(options)) {}
  std::string_view name() const override { return "dialog"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    // These commands wait for the user, so they must run on the blocking pool. On the main thread
    // the wait would stop the loop that draws the dialog.
    c.add(plugin_command("dialog", "open"), RunOn::blocking, [this](Invocation& call) { return chooser(call, false); });
    c.add(plugin_command("dialog", "save"), RunOn::blocking, [this](Invocation& call) { return chooser(call, true); });
    c.add(plugin_command("dialog", "message"), RunOn::blocking, [this](Invocation& call) { return message(call); });
    return {};
  }

 private:
  // Missing or non-object options become an empty object, so each option falls back to its default
  // and "open" works without arguments.
  static Json options_of(const Invocation& call) {
    const Json& all = call.args.json();
    return all.contains("options") && all["options"].is_object() ? all["options"] : Json::object();
  }

  // Builds the dialog on the main thread and waits for its answer here.
  Result<Reply> run(Invocation& call, std::function<GtkWidget*()> build, std::shared_ptr<Pending> pending) {
    // The future is taken before the work is posted, so this thread is done with the promise by
    // the time the main thread can set it.
    auto answer = pending->done.get_future();
    call.app.runtime().run_on_main([this, build = std::move(build), pending] {
      // This path has to answer too: run() holds pending itself, so returning without a value
      // would leave answer.get() waiting forever.
      if (!gdk_display_get_default()) {
        pending->done.set_value(Err(std::string("no display: dialogs are not available")));
        return;
      }
      GtkWidget* dialog = build();
      // The handler's copy of the pending state lives as long as the dialog;
      // the first response answers, the dialog then goes away.
      g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
                              if (p->answered) return;
                              p->answered = true;
                              // The answer must be read before the destroy call, as answer_of()
                              // fetches the file names from the live widget.
                              p->done.set_value(answer_of(GTK_WIDGET(d), response, *p));
                              gtk_widget_destroy(GTK_WIDGET(d));
                            }),
                            new std::shared_ptr<Pending>(pending),
                            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
                            GConnectFlags(0));
      gtk_window_present(GTK_WINDOW(dialog));
      // Called after the handler is connected, so a hook that responds immediately still gets its
      // answer through.
      if (options_.on_shown) options_.on_shown(dialog);
    });
    auto result = answer.get();
    if (!result) return Err(result.error());
    return Reply::json(std::move(*result));
  }

  static Result<Json> answer_of(GtkWidget* dialog, gint response, Pending& p) {
    if (p.is_message) {
      // Closing a window sends an id that belongs to no button. A "YesNo" box then answers "No",
      // an "OkCancel" box gives its cancel label, custom or not, and a plain "Ok" box gives its OK
      // label.
      auto it = p.button_names.find(response);
      if (it != p.button_names.end()) return Json(it->second);
      // Closed without a button: the refusing answer where there is one.
      for (int r : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_OK})
        if (auto f = p.button_names.find(r); f != p.button_names.end()) return Json(f->second);
      return Json("Ok");
    }
    // Cancel and closing the window both end up here as null.
    if (response != GTK_RESPONSE_ACCEPT) return Json(nullptr);
    Json paths = Json::array();
    // The list and its strings belong to the caller. Each name is freed after the scope and the
    // JSON array have used it, and the list nodes go last.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      auto* name = static_cast<char*>(l->data);
      p.scope->allow_path(name);
      paths.push_back(name);
      g_free(name);
    }
    g_slist_free(files);
    if (paths.empty()) return Json(nullptr);
    // With multiple set, a single pick is still a list, such as ["/a.epub"]; without it the page
    // gets the bare string "/a.epub".
    return p.multiple ? paths : paths[0];
  }

  Result<Reply> chooser(Invocation& call, bool save) {
    Json o = options_of(call);
    auto pending = std::make_shared<Pending>();
    pending->scope = &scope_;
    // "directory" and "multiple" count for opening alone; a save dialog ignores both.
    const bool directory = !save && o.value("directory", false);
    pending->multiple = !save && o.value("multiple", false);
    std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
    std::string default_path = o.contains("defaultPath") && o["defaultPath"].is_string() ? o["defaultPath"].get<std::string>() : "";
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    if (o.contains("filters") && o["filters"].is_array()) {
      for (const auto& f : o["filters"]) {
        // Filter entries that are not objects are skipped, as are extensions that are not strings,
        // without failing the command.
        if (!f.is_object()) continue;
        std::vector<std::string> exts;
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string()) exts.push_back(e.get<std::string>());
        filters.emplace_back(f.value("name", std::string()), std::move(exts));
      }
    }
    // Captures by value, so the main thread works on its own copies of the strings and filters
    // instead of this frame's locals.
    auto build = [=]() -> GtkWidget* {
      GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkWidget* d = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), main_window(), action,
                                                 "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                 GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      auto* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      for (const auto& [name, exts] : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& e : exts) {
          // "*" bypasses any_case_pattern(), which would turn it into "*.[*]" and match just names
          // ending in ".*".
          if (e == "*") gtk_file_filter_add_pattern(filter, "*");
          else gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
      if (!default_path.empty()) {
        stdfs::path p(default_path);
        std::error_code ec;
        // The error_code overload does not throw, so a path that is missing or can't be examined
        // counts as no folder and is split below.
        if (stdfs::is_directory(p, ec)) {
          gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
          // Saving to "/home/a/quote.png" opens "/home/a" with "quote.png" filled in. A bare
          // "quote.png" has no parent, so just the name is set.
          if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
          if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
          else if (p.is_absolute()) gtk_file_chooser_set_filename(chooser, p.c_str());
        }
      }
      return d;
    };
    return run(call, build, pending);
  }

  Result<Reply> message(Invocation& call) {
    auto text = call.args.required_string("message");
    if (!text) return Err(text.error());
    const Json& all = call.args.json();
    auto str = [&all](const char* k) {
      return all.contains(k) && all[k].is_string() ? all[k].get<std::string>() : std::string();
    };
    std::string title = str("title"), kind = str("kind"), ok_label = str("okButtonLabel"),
                cancel_label = str("cancelButtonLabel");
    std::string buttons = all.contains("buttons") && all["buttons"].is_string() ? all["buttons"].get<std::string>() : "Ok";
    auto pending = std::make_shared<Pending>();
    pending->is_message = true;
    std::vector<std::pair<int, std::string>> shown;  // response, label
    // The vector's order is the order in which buttons are added, and its last entry becomes the
    // default. The custom labels apply to the "Ok" and "OkCancel" sets alone.
    if (buttons == "YesNo" || buttons == "YesNoCancel") {
      shown = {{GTK_RESPONSE_NO, "No"}, {GTK_RESPONSE_YES, "Yes"}};
      // Goes to the front so that "Yes" stays last and remains the default.
      if (buttons == "YesNoCancel") shown.insert(shown.begin(), {GTK_RESPONSE_CANCEL, "Cancel"});
    } else if (buttons == "OkCancel") {
      shown = {{GTK_RESPONSE_CANCEL, cancel_label.empty() ? "Cancel" : cancel_label},
               {GTK_RESPONSE_OK, ok_label.empty() ? "Ok" : ok_label}};
    } else if (buttons == "Ok") {
      shown = {{GTK_RESPONSE_OK, ok_label.empty() ? "Ok" : ok_label}};
    } else {
      // Refused before any widget exists. The match is exact, so "ok" fails, while a value that is
      // not a string was already replaced by "Ok".
      return Err(call.args.invalid("buttons", "unknown variant `" + buttons + "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`"));
    }
    for (auto& [r, label] : shown) pending->button_names[r] = label;
    // An empty or unknown kind falls back to the information style.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    std::string body = *text;
    auto build = [=]() -> GtkWidget* {
      // The text is passed as an argument to "%s", so a "%" in the page's message is shown and not
      // read as a format directive.
      GtkWidget* d = gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", body.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      for (const auto& [r, label] : shown) gtk_dialog_add_button(GTK_DIALOG(d), label.c_str(), r);
      gtk_dialog_set_default_response(GTK_DIALOG(d), shown.back().first);
      return d;
    };
    return run(call, build, pending);
  }

  framework::PathScope& scope_;
  DialogOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(framework::PathScope& scope, DialogOptions options) {
  return std::make_unique<DialogPlugin>(scope, std::move(options));
}

}  // namespace pelio::plugins
