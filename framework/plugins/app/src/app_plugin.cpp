/*
 * Answers the page's questions about the application and keeps its event listener registrations.
 * initialize adds all commands: the identity ones return values captured at that moment, while the
 * two listener commands share one set under the mutex. Those two hold a pointer to the plug-in,
 * which must therefore outlive them.
 */
#include <mutex>
#include <set>
#include <utility>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/plugins/app_info.h"

namespace pelio::plugins {
namespace {

class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(AppIdentity identity) : identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    // Each handler owns its value, so later changes to identity_ would not show in the answers.
    auto fixed = [&c](const char* command, Json value) {
      c.add(plugin_command("app", command), RunOn::main_thread,
            [value = std::move(value)](Invocation&) -> Result<Reply> { return Reply::json(value); });
    };
    fixed("name", identity_.name);
    fixed("version", identity_.version);
    fixed("identifier", identity_.identifier);
    fixed("framework_version", kFrameworkVersion);
    // A plain build, not installed from a package format.
    fixed("bundle_type", nullptr);
    // One window ("main") is all this layer opens.
    fixed("supports_multiple_windows", false);

    // Application events (a phone's back button) never happen on the
    // desktop; a registration is kept so that removing it is well defined.
    c.add(plugin_command("app", "register_listener"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      auto event = call.args.required_string("event");
      if (!event) return Err(event.error());
      auto handler = call.app.channel_arg(call.args, "handler");
      if (!handler) return Err(handler.error());
      std::lock_guard lock(mutex_);
      // Registering the same pair again changes nothing. The id returned is what the page passes
      // back as "channelId" to remove the listener.
      listeners_.emplace(*event, handler->id());
      return Reply::json(handler->id());
    });
    c.add(plugin_command("app", "remove_listener"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      auto event = call.args.required_string("event");
      if (!event) return Err(event.error());
      auto id = call.args.required_u32("channelId");
      if (!id) return Err(id.error());
      std::lock_guard lock(mutex_);
      // Removing a pair twice is an error the second time, since the first call erased it.
      if (listeners_.erase({*event, *id}) == 0) return Err("listener for event " + *event + " not found");
      return Reply::null();
    });
    return {};
  }

 private:
  AppIdentity identity_;
  std::mutex mutex_;
  // Keyed by event and channel id together, so one channel may listen to several events.
  std::set<std::pair<std::string, uint32_t>> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(AppIdentity identity) { return std::make_unique<AppPlugin>(std::move(identity)); }

}  // namespace pelio::plugins
