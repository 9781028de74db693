// Plug-in "dialog": native file choosers and message boxes over the main
// window (GTK, on the main thread; the command waits on the blocking pool).
//
//   app.add_plugin(pelio::plugins::make_dialog_plugin(scope));
//
// Commands:
//   open {options: {title?, filters?: [{name, extensions}], multiple?,
//         directory?, defaultPath?}} -> null (cancelled), a path, or a list
//         of paths when `multiple`
//   save {options: {title?, filters?, defaultPath?}} -> null or a path
//   message {message, title?, kind?: "info"|"warning"|"error", buttons?:
//         "Ok"|"OkCancel"|"YesNo"|"YesNoCancel", okButtonLabel?,
//         cancelButtonLabel?} -> the pressed button: "Ok", "Cancel", "Yes",
//         "No" (or the custom label)
// Every picked file or folder joins the file-system scope for the rest of
// the run, so the page can read or write it through "fs".
//
// The scope is borrowed and must outlive the App. `on_shown` (tests,
// automation) gets each dialog widget once it is on screen.
#pragma once

#include <functional>
#include <memory>

#include "framework/app/plugin.h"
#include "framework/permissions.h"

struct _GtkWidget;

namespace pelio::plugins {

struct DialogOptions {
  std::function<void(_GtkWidget* dialog)> on_shown;
};

std::unique_ptr<Plugin> make_dialog_plugin(framework::PathScope& scope, DialogOptions options = {});

}  // namespace pelio::plugins
