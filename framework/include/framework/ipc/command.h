// Commands: the one table that maps a name to its handler and to where the
// handler runs. Built-in features, plug-ins and the application register
// through it; the bridge dispatches from it and refuses every other name with
// "Command <name> not found".
//
//   app.commands().add("echo", pelio::RunOn::task, [](pelio::Invocation& call) -> pelio::Result<pelio::Reply> {
//     auto text = call.args.required_string("text");
//     if (!text) return pelio::Err(text.error());
//     return pelio::Reply::json(*text);
//   });
//
// A handler gets the call (name, JSON arguments, or the raw bytes of an
// octet-stream body) and the application (managed state, events, runtime),
// and returns a Reply (JSON or bytes) or an error string; the page receives
// the error string unchanged as the rejection of its call. Plug-in commands
// are named "plugin:<plugin>|<command>".
//
// Register before the window opens; after that the table is read-only and
// shared by every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/base/json_fwd.h"
#include "framework/base/result.h"
#include "framework/ipc/args.h"

namespace pelio {

class App;

// A command's answer: a JSON value or raw bytes (the page gets an ArrayBuffer).
class Reply {
 public:
  static Reply json(Json value);
  static Reply bytes(std::vector<uint8_t> data);
  static Reply null();

  bool is_bytes() const { return !value_; }
  // The answer of a JSON reply.
  const Json& value() const;
  // The answer of a byte reply.
  std::vector<uint8_t>& data() { return data_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::shared_ptr<const Json> value_;  // none for bytes; shared, so replies copy cheaply
  std::vector<uint8_t> data_;
};

// Who made a call: the window it came from and whether its page was served
// from the embedded assets.
struct Caller {
  std::string window_label;
  bool local_page = false;
};

struct Invocation {
  std::string command;
  Args args;                     // an empty object for a byte body
  std::vector<uint8_t> body;     // the raw bytes of an octet-stream body
  bool has_raw_body = false;
  App& app;
  // The request's headers, names in lower case (a byte body's companions,
  // such as the target path of a file write).
  std::map<std::string, std::string> headers;
  Caller caller{};
};

using Handler = std::function<Result<Reply>(Invocation& call)>;

// Decides whether a plug-in command may run for a caller; its error text is
// the refusal the page receives.
using PluginGuard = std::function<Status(std::string_view command, const Caller& caller)>;

enum class RunOn {
  main_thread,  // in place, before the dispatcher returns; keep it short
  task,         // on the task pool
  blocking,     // on the blocking pool (files, network, heavy work)
};

struct Command {
  RunOn run_on;
  Handler handler;
};

class CommandTable {
 public:
  // False (and nothing changes) when the name is taken.
  bool add(std::string name, RunOn run_on, Handler handler);
  const Command* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Every "plugin:..." command is checked by the guard before it runs; the
  // application's own commands never are. Without a guard nothing is refused.
  void set_plugin_guard(PluginGuard guard) { plugin_guard_ = std::move(guard); }
  Status admit(std::string_view name, const Caller& caller) const;

 private:
  std::unordered_map<std::string, Command> commands_;
  PluginGuard plugin_guard_;
};

std::string command_not_found(std::string_view name);

}  // namespace pelio
