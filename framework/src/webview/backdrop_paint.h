// Applies a WindowBackdrop to the main window and its view (see
// framework/webview/backdrop.h). Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/webview/backdrop.h"

namespace pelio::backdrop {

void paint(GtkWidget* window, WebKitWebView* view, const WindowBackdrop& backdrop);

}  // namespace pelio::backdrop
