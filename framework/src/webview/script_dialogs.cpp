/*
 * Shows a page's script dialogs as GTK message dialogs without blocking the main loop. The signal
 * handler builds the dialog, keeps a reference to WebKit's request and returns at once; the
 * response handler later writes the answer into that request and closes it. An Owner lives as long
 * as the signal connection, while an Open lives from showing one dialog to its response.
 */
#include "script_dialogs.h"

namespace pelio {
namespace {

struct Owner {
  GtkWindow* parent;
  std::string title;
};

// One open dialog: WebKit's request, kept until the user answers.
struct Open {
  WebKitScriptDialog* request;
  GtkWidget* entry;  // the prompt's text field, else null
};

void on_response(GtkDialog* dialog, gint response, gpointer open_ptr) {
  auto* open = static_cast<Open*>(open_ptr);
  // Closing the window or pressing Escape gives another response code, so it counts as a refusal.
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt() answers null, as for Cancel.
      if (accepted) webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  // Gone from the screen before the page goes on.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Destroying the widget may leave its requests queued on the client side; the flush sends them
  // before the close below lets the page run on.
  gdk_display_flush(gdk_display_get_default());
  // The close comes before the unref, which may drop the last reference, and open is freed last
  // because both calls read the request from it.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer owner_ptr) {
  const auto* owner = static_cast<const Owner*>(owner_ptr);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  // The message goes through "%s", so percent signs in the page's text are not read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(owner->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(dialog), owner->title.c_str());
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
      break;
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(request));
    // Enter in the field triggers the default response, OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), entry);
  }
  // Answered later, from the dialog's response; the page waits meanwhile.
  auto* open = new Open{webkit_script_dialog_ref(request), entry};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  gtk_widget_show_all(dialog);
  // TRUE tells WebKit that the dialog is handled, so its own is not shown.
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view, GtkWindow* parent, std::string title) {
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new Owner{parent, std::move(title)},
                        +[](gpointer owner, GClosure*) { delete static_cast<Owner*>(owner); }, GConnectFlags(0));
}

}  // namespace pelio
