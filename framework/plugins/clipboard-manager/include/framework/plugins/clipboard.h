// Plug-in "clipboard-manager": `write_text` {text, label?} puts text on the
// desktop's clipboard. Only writing is offered; the page may not read the
// clipboard.
//
//   app.add_plugin(pelio::plugins::make_clipboard_plugin());
//
// The command runs on the main thread (GTK owns the clipboard there).
#pragma once

#include <memory>

#include "framework/app/plugin.h"

namespace pelio::plugins {
std::unique_ptr<Plugin> make_clipboard_plugin();
}
