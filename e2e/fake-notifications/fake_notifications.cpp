// A stand-in desktop notification server for end-to-end tests: owns
// org.freedesktop.Notifications on the session bus (the private one that
// dbus-run-session gives the test), prints "ready" once it does, then one
// JSON line per Notify call ({"app","summary","body"}), and answers each with
// a fresh id. Runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Builds one quoted JSON string. A quote or backslash gets a backslash in front and a control byte
// becomes a four-digit escape, so a line feed (10) ends in 000a and the printed object stays on
// one line. Bytes from 0x80 up are copied unchanged, which keeps UTF-8 text whole. `text` must not
// be null.
std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    // Unsigned on purpose: where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass
    // the test for control bytes and be escaped.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

// Raised before it is used, so the first Notify is answered with 1. It needs no lock, because the
// calls are dispatched one after another by the main loop.
guint32 next_id = 0;

// GDBus turns away methods that kInterface does not declare, so the last branch only ever sees
// GetServerInformation. Each branch must answer the invocation exactly once, or the caller waits
// until its own time limit.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    // The & formats lend pointers into `params`, so nothing is freed here. The three nulls skip
    // the actions, the hints and the expiry time.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
    std::printf("{\"app\":%s,\"summary\":%s,\"body\":%s}\n", json_string(app).c_str(), json_string(summary).c_str(),
                json_string(body).c_str());
    // Into a pipe, stdout is buffered in blocks; the flush puts the line out before the caller
    // gets its id.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "pelio", "1", "1.2"));
  }
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "unknown");
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that finds the name also finds the object
  // behind it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  // Not queued behind another server: this one must be the one that answers.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  // 1 means this process is now the primary owner. A failed call leaves 0, and a name already
  // taken gives 3; both end here.
  if (result != 1) {
    std::fprintf(stderr, "could not own org.freedesktop.Notifications (%u)\n", result);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
