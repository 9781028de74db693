/*
 * Adds one main-thread command that checks its text argument and the display, then hands the text
 * to GTK's clipboard.
 */
#include <gtk/gtk.h>

#include "framework/app/app.h"
#include "framework/plugins/clipboard.h"

namespace pelio::plugins {
namespace {

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  Status initialize(App& app) override {
    app.commands().add(plugin_command("clipboard-manager", "write_text"), RunOn::main_thread,
                       [](Invocation& call) -> Result<Reply> {
                         auto text = call.args.required_string("text");
                         if (!text) return Err(text.error());
                         // Must come before gtk_clipboard_get, which needs a default display;
                         // without one the page gets an error reply.
                         if (!gdk_display_get_default()) return Err("no display: the clipboard is not available");
                         GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                         // The length is passed in bytes, so GTK does not look for a terminator.
                         // GTK copies the text, so it may go away after the call.
                         gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
                         return Reply::null();
                       });
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace pelio::plugins
