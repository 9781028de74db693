// The page's alert, confirm and prompt answered with the program's own GTK
// dialogs: titled with the program's name and modal to its window, in place
// of the engine's built-in dialog titled "JavaScript - <address>".
//
//   answer_script_dialogs(view, GTK_WINDOW(window), "Pelio");
//
// The dialogs run without a nested loop: the page waits for the answer, the
// program's main loop does not. Main thread only; `parent` must outlive the
// view's dialogs (it owns the view).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace pelio {

void answer_script_dialogs(WebKitWebView* view, GtkWindow* parent, std::string title);

}  // namespace pelio
