// Loading the nearest `.env` file of the working directory or its parents.
//
//   pelio::app::load_dotenv(std::filesystem::current_path());
//
// Only variables the program itself reads are applied (the TTS settings, the
// crash-report variables, SSL_VERIFY and the proxy variables): the web
// processes inherit the environment, so a stray file must not be able to
// inject modules or libraries (GTK_MODULES, LD_PRELOAD, ...). Variables
// already set keep their values; the first line that cannot be read or
// parsed ends the loading. Call once at start-up, before other threads exist
// (it calls setenv).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelio::app {

// The nearest regular file named ".env" in dir or a parent; none when there
// is none, or when examining a candidate fails other than by "not found".
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& dir);

bool dotenv_variable_allowed(std::string_view name);

struct DotenvEnv {
  std::function<std::optional<std::string>(const std::string&)> get;
  std::function<void(const std::string&, const std::string&)> set;
};
DotenvEnv process_dotenv_env();

// Applies the assignments of `text` in order and stops at the first line
// that is not valid UTF-8 or cannot be parsed. Returns the number of lines
// read before stopping (for tests and diagnostics).
size_t apply_dotenv(std::string_view text, const DotenvEnv& env);

// find_dotenv + apply_dotenv; every failure is ignored.
void load_dotenv(const std::filesystem::path& working_dir);

}  // namespace pelio::app
