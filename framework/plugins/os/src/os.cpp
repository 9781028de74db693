/*
 * Registers a single command that answers the fixed text "linux"; the plug-in holds no state, and
 * the handler captures nothing, so it does not depend on the plug-in object.
 */
#include "framework/plugins/os.h"

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {
namespace {

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  Status initialize(App& app) override {
    app.commands().add(plugin_command("os", "platform"), RunOn::main_thread,
                       [](Invocation&) -> Result<Reply> { return Reply::json("linux"); });
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace pelio::plugins
