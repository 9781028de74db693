// The "single-instance" plug-in: one running instance per user session.
//
//   app.add_plugin(pelio::make_single_instance_plugin(
//       "com.pelioapp", args, [](pelio::App& app, std::vector<std::string> args, std::string cwd) {
//         on_second_instance(app, args, cwd);
//       }));
//
// On the session bus the first instance owns the name <identifier> +
// ".SingleInstance" and exports the method HandOver(as args, s cwd) on the
// object path made from that name. A later launch finds the name taken,
// calls HandOver with its own arguments (program path first, invalid UTF-8
// replaced) and working directory, and ends with status 0 inside
// initialize(): register this plug-in before anything opens a window or
// writes a file. The running instance answers only callers of its own user
// (GetConnectionUnixUser of the sender) and then runs the callback.
//
// Without a session bus the program runs as a lone instance after one line
// on standard error.
//
// Threads: initialize() runs on the main thread; the callback runs on the
// thread of the default GLib main context (the GTK main thread) once the
// loop runs. The plug-in keeps its bus connection until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/plugin.h"

namespace pelio {

class App;

using SecondInstanceCallback =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

namespace single_instance {

// "com.pelioapp" -> bus name "com.pelioapp.SingleInstance", object path
// "/com/pelioapp/SingleInstance".
std::string bus_name(std::string_view identifier);
std::string object_path(std::string_view identifier);

}  // namespace single_instance

// `args` is this process's argument list, program path first: what a second
// launch forwards.
std::unique_ptr<Plugin> make_single_instance_plugin(std::string identifier, std::vector<std::string> args,
                                                    SecondInstanceCallback on_second_instance);

}  // namespace pelio
