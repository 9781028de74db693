// The application as every command sees it: managed state, the command
// table, the task runtime and the event emitter.
//
//   pelio::App app(main_thread);
//   app.state().manage(MyState{});
//   app.commands().add("name", pelio::RunOn::task, handler);
//
// The App outlives every command and is shared by all threads; state and
// events are thread-safe, the command table is filled before the window opens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/app/state.h"
#include "framework/ipc/command.h"
#include "framework/ipc/events.h"
#include "framework/runtime/runtime.h"

namespace pelio {

class App {
 public:
  explicit App(MainThread& main_thread, unsigned n_task_threads = 0)
      : runtime_(main_thread, n_task_threads), events_(main_thread) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateMap& state() { return state_; }
  CommandTable& commands() { return commands_; }
  const CommandTable& commands() const { return commands_; }
  Runtime& runtime() { return runtime_; }
  EventEmitter& events() { return events_; }

  // Initialises the plug-in now and keeps it. An error names the plug-in;
  // a second plug-in of the same name is refused.
  Status add_plugin(std::unique_ptr<Plugin> plugin);
  std::vector<std::string> plugin_names() const;

  // Reads a channel argument (the page sends "__CHANNEL__:<id>").
  Result<Channel> channel_arg(const Args& args, std::string_view key);

 private:
  StateMap state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandTable commands_;
  Runtime runtime_;
  EventEmitter events_;
};

}  // namespace pelio
