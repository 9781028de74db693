/*
 * Builds the replies that command handlers return and keeps the table from a command name to its
 * handler and run mode. Finding a command and admitting its caller are separate steps: find does
 * not consult the plugin guard.
 */
#include "framework/ipc/command.h"

#include <cassert>

#include "framework/base/json.h"

namespace pelio {

Reply Reply::json(Json value) {
  Reply r;
  r.value_ = std::make_shared<const Json>(std::move(value));
  return r;
}

Reply Reply::bytes(std::vector<uint8_t> data) {
  Reply r;
  r.data_ = std::move(data);
  return r;
}

Reply Reply::null() { return json(Json(nullptr)); }

const Json& Reply::value() const {
  assert(value_ && "a byte reply has no JSON value");
  return *value_;
}

bool CommandTable::add(std::string name, RunOn run_on, Handler handler) {
  // try_emplace keeps the first registration: a duplicate name returns false and leaves the table
  // unchanged.
  return commands_.try_emplace(std::move(name), Command{run_on, std::move(handler)}).second;
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

Status CommandTable::admit(std::string_view name, const Caller& caller) const {
  if (!plugin_guard_ || !name.starts_with("plugin:")) return {};
  return plugin_guard_(name, caller);
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace pelio
