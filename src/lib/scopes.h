// The file-system and opener scopes of the running program, built from the
// application context with the real per-user folders put in for $APPCONFIG,
// $APPDATA, $APPLOCALDATA (the data folder on Linux), $APPCACHE and $APPLOG.
//
//   auto dirs = pelio::app::scope_dirs(ctx.identifier);
//   pelio::app::manage_scopes(app, ctx, dirs);
//   // plug-ins: app.state().get<pelio::framework::PathScope>(),
//   //           app.state().get<pelio::framework::UrlScope>()
//
// Built once at start-up; the managed scopes are safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "config/app_context.h"
#include "framework/app/app.h"
#include "framework/base/dirs.h"

namespace pelio::app {

// Variable name (without "$") to absolute folder; a folder that cannot be
// found (no HOME) is left out, so patterns naming it match nothing.
std::map<std::string, std::string> scope_dirs(std::string_view identifier,
                                              const dirs::EnvLookup& env = dirs::process_env);

// Registers the "fs" scope as a framework::PathScope and the "opener" scope
// as a framework::UrlScope in the App's managed state.
void manage_scopes(App& app, const config::AppContext& ctx, const std::map<std::string, std::string>& folders);

// Checks every plug-in command against the capability before it runs, with
// the calling window as both window and web-view label. The capability must
// outlive the App.
void guard_plugin_commands(App& app, const framework::Capability& capability);

}  // namespace pelio::app
