// The "deep-link" plug-in: links of the program's own URL schemes.
//
//   app.add_plugin(pelio::make_deep_link_plugin(ctx.plugin_settings["deep-link"], launch_args));
//   ...
//   pelio::deep_link::handle_launch_arguments(app, forwarded_args);  // a second launch
//   pelio::deep_link::register_schemes_or_report(settings, {});      // setup hook
//
// A launch carries a link only when exactly one argument follows the program
// path and it parses as a URL of one of the "desktop" schemes. The first
// launch's link is the current one; each second launch's link replaces it and
// is emitted to the page as "deep-link://new-url" with a list holding it. The
// page reads the current links with "plugin:deep-link|get_current" (a list of
// URL texts, or null when there is none).
//
// On Linux a scheme is registered with the desktop by a per-user desktop
// entry in $XDG_DATA_HOME/applications that declares the program as handler
// of "x-scheme-handler/<scheme>" (launched with the link as its one
// argument), made the default handler with `xdg-mime default`, spawned
// without a shell.
//
// The current links are guarded by a mutex: handle_launch_arguments may run
// on any thread. Registration blocks on a child process; start it once per
// start from the setup hook, on a blocking worker.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio {

class App;

namespace deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

struct Settings {
  std::vector<std::string> desktop_schemes;  // in configured order, lower case
};

// The "desktop" entry is one object or a list of objects, each with a
// "schemes" list; "mobile" is for phone builds and ignored here. A missing or
// null value gives no schemes.
Result<Settings> parse_settings(const Json& value);

// The link that the launch's arguments (program path first) carry, or none.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

// A second launch's arguments: when they carry a link it becomes the only
// current link and the page gets "deep-link://new-url". Does nothing when the
// plug-in is not registered with `app`.
void handle_launch_arguments(App& app, const std::vector<std::string>& args);

struct RegisterOptions {
  // The program the desktop starts with the link; none means this process's
  // own executable.
  std::optional<std::filesystem::path> executable{};
  // Where the desktop entry goes; none means $XDG_DATA_HOME/applications.
  std::optional<std::filesystem::path> applications_dir{};
  std::string entry_prefix = "pelio";   // file "<prefix>-handler-<scheme>.desktop"
  std::string display_name = "Pelio";
};

// Registers one scheme; the error says which step failed and why.
Status register_scheme(std::string_view scheme, const RegisterOptions& options);
// Every desktop scheme in order; stops at the first failure and returns it.
Status register_schemes(const Settings& settings, const RegisterOptions& options);
// The same, writing the one line "Failed to register deep link schemes: "
// and the reason to standard error on failure. Returns whether all passed.
bool register_schemes_or_report(const Settings& settings, const RegisterOptions& options);

// The desktop entry's text for `executable` (exposed for tests).
Result<std::string> desktop_entry(std::string_view scheme, const std::filesystem::path& executable,
                                  std::string_view display_name);

}  // namespace deep_link

// `settings` is the context's "deep-link" value; `launch_args` this process's
// arguments, program path first. Fails at initialisation when the settings
// are malformed.
std::unique_ptr<Plugin> make_deep_link_plugin(const Json& settings, std::vector<std::string> launch_args);

}  // namespace pelio
