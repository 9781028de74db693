// The per-user folders named by the application identifier.
//
//   auto data = pelio::dirs::app_data_dir("com.pelioapp");  // optional path
//
// Reads the environment only; safe from any thread once start-up is done.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelio::dirs {

// Looks a variable up; the default reads the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; none when
// neither gives an absolute folder.
std::optional<std::filesystem::path> data_home(const EnvLookup& env = process_env);
// $XDG_CONFIG_HOME when it is absolute, else $HOME/.config.
std::optional<std::filesystem::path> config_home(const EnvLookup& env = process_env);

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                  const EnvLookup& env = process_env);
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier,
                                                    const EnvLookup& env = process_env);

// The folder `name` beside the running executable, when it exists (what
// ships beside the program: "gstreamer-1.0", "webkit-extensions").
std::optional<std::filesystem::path> beside_executable(std::string_view name);

}  // namespace pelio::dirs
