/*
 * Registers commands that show a desktop notification over D-Bus and answer the permission
 * questions with fixed values. A notify call has its arguments checked on the blocking pool, then
 * `send` gets a connection, makes one synchronous call and turns the outcome into a reply or an
 * error. The plug-in keeps no connection between calls; its handlers share just the options, which
 * stay as constructed.
 */
#include "framework/plugins/notification.h"

#include <gio/gio.h>

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {
namespace {

struct Unref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(NotificationOptions o) : options_(std::move(o)) {}
  std::string_view name() const override { return "notification"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    c.add(plugin_command("notification", "is_permission_granted"), RunOn::task,
          [](Invocation&) -> Result<Reply> { return Reply::json(true); });
    for (const char* granted : {"request_permission", "permission_state"})
      c.add(plugin_command("notification", granted), RunOn::task,
            [](Invocation&) -> Result<Reply> { return Reply::json("granted"); });
    c.add(plugin_command("notification", "check_permissions"), RunOn::task,
          [](Invocation&) -> Result<Reply> { return Reply::json(Json{{"display", "granted"}}); });
    auto notify = [this](Invocation& call) -> Result<Reply> {
      const Json& all = call.args.json();
      // Nested and flat arguments read alike: {"options": {"title": "x"}} and {"title": "x"} give
      // the same title. An `options` that is not an object is passed over and the outer object is
      // used.
      Json o = all.contains("options") && all["options"].is_object() ? all["options"] : all;
      auto text = [&o](const char* k) { return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string(); };
      std::string title = text("title");
      // `text` reads a value of the wrong type as empty, so {"title": 5} also ends here, before
      // the bus is touched.
      if (title.empty()) return Err(call.args.invalid("options", "missing field `title`"));
      return send(title, text("body"), text("icon"));
    };
    c.add(plugin_command("notification", "notify"), RunOn::blocking, notify);
    c.add(plugin_command("notification", "show"), RunOn::blocking, notify);
    return {};
  }

 private:
  Result<Reply> send(const std::string& title, const std::string& body, const std::string& icon) const {
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus;
    if (options_.bus_address.empty()) {
      // GLib shares this connection within the process, so `Unref` gives back one reference and
      // other holders keep theirs.
      bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    } else {
      bus.reset(g_dbus_connection_new_for_address_sync(
          options_.bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
    }
    if (!bus) return failure("no session bus", error);
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The signature fixes the order: the icon goes before the title, unlike in `send`. The 0
    // replaces no earlier notification and -1 leaves the timeout to the server. `g_variant_new`
    // consumes both builders and the call takes the tuple, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", options_.app_name.c_str(), 0u, icon.c_str(), title.c_str(), body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return failure("the notification could not be shown", error);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return Reply::null();
  }

  // Takes ownership of `error`, which may be null; the message is copied into `text` before the
  // error is freed.
  static Result<Reply> failure(const std::string& what, GError* error) {
    std::string text = what + (error ? std::string(": ") + error->message : std::string());
    if (error) g_error_free(error);
    return Err(text);
  }

  NotificationOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options) {
  return std::make_unique<NotificationPlugin>(std::move(options));
}

}  // namespace pelio::plugins
