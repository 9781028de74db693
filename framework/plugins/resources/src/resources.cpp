/*
 * Gives each App one table of shared objects, created on first request, and lets the page drop an
 * entry by number.
 */
#include "framework/plugins/resources.h"

#include "framework/app/app.h"

namespace pelio::plugins {

ResourceTable& resource_table(App& app) {
  // Runs on every call, so handles stay valid only as long as emplace keeps a table that already
  // exists.
  app.state().emplace<ResourceTable>();
  return *app.state().get<ResourceTable>();
}

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  Status initialize(App& app) override {
    resource_table(app);
    app.commands().add(plugin_command("resources", "close"), RunOn::task, [](Invocation& call) -> Result<Reply> {
      auto rid = call.args.required_u32("rid");
      if (!rid) return Err(rid.error());
      // close returns false for a number never handed out or already closed, so closing twice is
      // an error.
      if (!resource_table(call.app).close(*rid)) return Err("resource id " + std::to_string(*rid) + " is invalid");
      return Reply::null();
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace pelio::plugins
