// The system's own commands: the one table that maps each name to its
// handler and to where it runs. Six answer in place on the main thread
// (short: the pending-path queue, the titlebar theme, the summary, the render
// speed); file work and rendering go to the blocking pool, the rest are tasks.
//
//   pelio::app::register_system_commands(app);   // before the window opens
//
// Handlers look up TtsState and ExternalOpenState in the App's managed state;
// a state that is not registered fails the call with
// "state not managed for command `<name>`". Names are matched exactly (letter
// case included); any other name stays "Command <name> not found".
#pragma once

#include <span>
#include <string_view>

#include "framework/app/app.h"

namespace pelio::app {

struct SystemCommand {
  std::string_view name;
  RunOn run_on;
  Handler handler;
};

// The table, in one place.
std::span<const SystemCommand> system_commands();

// Adds every entry of the table to the App's commands; false when a name
// was already taken.
bool register_system_commands(App& app);

}  // namespace pelio::app
