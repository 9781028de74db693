// Plug-in "event": the page emits events through the core (`emit`, and
// `emit_to` a window label) so that they reach every listener in order with
// the core's own events; `listen`/`unlisten` hand out and retire listener
// ids (the page's bridge keeps the handlers themselves).
//
//   app.add_plugin(pelio::plugins::make_event_plugin());
//
// Event names: letters, digits, "-", "/", ":" and "_", as the core uses them.
#pragma once

#include <memory>
#include <string_view>

#include "framework/app/plugin.h"

namespace pelio::plugins {

bool valid_event_name(std::string_view name);
std::unique_ptr<Plugin> make_event_plugin();

}  // namespace pelio::plugins
