/*
 * Lets the page send events through the core and obtain listener ids. Each command first passes
 * its name through event_arg(), except that emit_to checks the target window before it hands over
 * to emit. The listener ids are bookkeeping: emit does not consult them, so an event goes out
 * whether or not an id was handed out.
 */
#include "framework/plugins/event.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <set>

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters, since std::isalnum has undefined behaviour for negative char
  // values.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

namespace {

Result<std::string> event_arg(const Args& args) {
  auto event = args.required_string("event");
  if (!event) return Err(event.error());
  if (!valid_event_name(*event))
    return Err(args.invalid("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return *event;
}

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    auto emit = [](Invocation& call) -> Result<Reply> {
      auto event = event_arg(call.args);
      if (!event) return Err(event.error());
      const Json& all = call.args.json();
      // An event without a payload is still sent, carrying null.
      Json payload = all.contains("payload") ? all["payload"] : Json(nullptr);
      call.app.events().emit(*event, payload);
      return Reply::null();
    };
    c.add(plugin_command("event", "emit"), RunOn::main_thread, emit);
    // emit is captured by copy because the local lambda ends with initialize(), while this handler
    // stays registered.
    c.add(plugin_command("event", "emit_to"), RunOn::main_thread, [emit](Invocation& call) -> Result<Reply> {
      // Every target is the one page this layer shows; an unknown label is
      // the caller's mistake and said so.
      const Json& all = call.args.json();
      // A missing or null target behaves like plain emit. Otherwise the label may be a string or
      // an object's "label": "main" and {"label": "main"} are equal, while "settings" gives
      // "window settings not found".
      if (all.contains("target") && !all["target"].is_null()) {
        const Json& target = all["target"];
        std::string label = target.is_string() ? target.get<std::string>()
                            : target.is_object() && target.contains("label") && target["label"].is_string()
                                ? target["label"].get<std::string>()
                                : std::string();
        if (label.empty()) return Err(call.args.invalid("target", "expected a window label"));
        if (label != "main" && label != "any") return Err("window " + label + " not found");
      }
      return emit(call);
    });
    c.add(plugin_command("event", "listen"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      auto event = event_arg(call.args);
      if (!event) return Err(event.error());
      // Ids start at 1 and come from one counter for all event names, so listeners of different
      // events get different ids.
      uint32_t id = next_id_++;
      std::lock_guard lock(mutex_);
      ids_.insert(id);
      return Reply::json(id);
    });
    c.add(plugin_command("event", "unlisten"), RunOn::main_thread, [this](Invocation& call) -> Result<Reply> {
      // The name is validated but not compared with the one given to listen; the id alone decides
      // what is removed.
      auto event = event_arg(call.args);
      if (!event) return Err(event.error());
      auto id = call.args.required_u32("eventId");
      if (!id) return Err(id.error());
      std::lock_guard lock(mutex_);
      ids_.erase(*id);  // removing twice is harmless, as on the page
      return Reply::null();
    });
    return {};
  }

 private:
  std::atomic<uint32_t> next_id_{1};
  std::mutex mutex_;
  std::set<uint32_t> ids_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace pelio::plugins
