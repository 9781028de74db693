#include "framework/plugins/process.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"

namespace pelio::plugins {

Result<std::vector<std::string>> own_command_line() {
  auto raw = fs::read_all("/proc/self/cmdline");
  if (!raw) return Err("cannot read the command line: " + raw.error());
  std::vector<std::string> argv;
  size_t start = 0;
  for (size_t i = 0; i < raw->size(); ++i) {
    if ((*raw)[i] == '\0') {
      argv.emplace_back(raw->substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < raw->size()) argv.emplace_back(raw->substr(start));
  if (argv.empty()) return Err(std::string("the command line is empty"));
  return argv;
}

Status spawn_same_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err(std::string("no command line to restart with"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  // The executable itself, not argv[0] looked up again: the same program
  // even when PATH or the working folder would find another.
  gboolean ok = g_spawn_async(nullptr, args.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO), nullptr, nullptr, nullptr, &error);
  (void)ok;
  if (error) {
    std::string text = error->message;
    g_error_free(error);
    return Err("failed to restart: " + text);
  }
  return {};
}

namespace {

// The executable's path. Read when the plug-in is made, at start-up: an
// update later swaps the program's whole folder, after which
// "/proc/self/exe" names the old copy in a folder that no longer exists,
// while the path the program started from holds the new version.
std::string own_executable() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || path.empty()) return "/proc/self/exe";
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(ProcessOptions o) : options_(std::move(o)), executable_(own_executable()) {
    if (!options_.exit) options_.exit = [](int code) {
      std::fflush(nullptr);
      std::exit(code);
    };
  }
  std::string_view name() const override { return "process"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    c.add(plugin_command("process", "exit"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      auto code = call.args.optional_i32("code");
      if (!code) return Err(code.error());
      int value = code->value_or(0);
      call.app.runtime().run_on_main([this, value] { options_.exit(value); });
      return Reply::null();
    });
    c.add(plugin_command("process", "restart"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      auto argv = own_command_line();
      if (!argv) return Err(argv.error());
      std::vector<std::string> spawn = {executable_};
      spawn.insert(spawn.end(), argv->begin(), argv->end());
      // G_SPAWN_FILE_AND_ARGV_ZERO: the first entry is the file, the rest
      // the new process's argv with its own argv[0].
      if (auto s = spawn_same_program(spawn); !s) return Err(s.error());
      call.app.runtime().run_on_main([this] { options_.exit(0); });
      return Reply::null();
    });
    return {};
  }

 private:
  ProcessOptions options_;
  const std::string executable_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(ProcessOptions options) {
  return std::make_unique<ProcessPlugin>(std::move(options));
}

}  // namespace pelio::plugins
