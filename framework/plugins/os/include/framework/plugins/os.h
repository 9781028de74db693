// Plug-in "os": facts about the operating system. Only `platform` (always
// "linux") is offered; the interface is granted nothing else.
//
//   app.add_plugin(pelio::plugins::make_os_plugin());
#pragma once

#include <memory>

#include "framework/app/plugin.h"

namespace pelio::plugins {
std::unique_ptr<Plugin> make_os_plugin();
}
