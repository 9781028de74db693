// Plug-in "process": `exit` {code} ends the program; `restart` starts the
// program again (the same executable, arguments, working folder and
// environment) and then ends this process.
//
//   app.add_plugin(pelio::plugins::make_process_plugin());
//
// Both end the process from the main thread after the command's answer has
// been handed back; nothing else is torn down (as when "main" closes).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/base/result.h"

namespace pelio::plugins {

// This process's command line, from /proc/self/cmdline.
Result<std::vector<std::string>> own_command_line();

// Starts argv[0] (a file path, not searched in PATH) with argv[1..] as the
// new process's whole argv, detached from this one; no shell. restart passes
// the executable's current path followed by the own command line.
Status spawn_same_program(const std::vector<std::string>& argv);

struct ProcessOptions {
  // How the process ends; a test may replace it.
  std::function<void(int code)> exit = nullptr;
};

std::unique_ptr<Plugin> make_process_plugin(ProcessOptions options = {});

}  // namespace pelio::plugins
