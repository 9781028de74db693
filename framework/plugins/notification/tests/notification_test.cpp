/*
 * Runs the notification plug-in against a private bus, so no real desktop is needed and no
 * notification appears on one. The fake server starts a daemon, claims the notification name on it
 * and answers calls from its own thread, while the test calls the plug-in through the harness. The
 * two sides meet in `address`, which the plug-in is given, and `seen`, which holds the text of the
 * latest call. A second test points the plug-in at a socket that does not exist.
 */
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <thread>

#include "framework/plugins/harness.h"
#include "framework/plugins/notification.h"

namespace {

using pelio::Json;

// A private message bus with a stand-in notification server that records
// every Notify call.
class FakeNotificationServer {
 public:
  // Sets up in a fixed order: daemon, connection, object, name, then the thread. If the daemon
  // prints no address the constructor returns early with `address` empty and no thread started,
  // which the test takes as a reason to skip.
  FakeNotificationServer() {
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    std::array<char, 512> line{};
    if (fgets(line.data(), line.size(), p)) address = strip(line.data());
    // The address is read first and the pid second, matching the order in which the daemon prints
    // them. Because of --fork the daemon outlives the shell that `popen` started, so this pid is
    // what the destructor uses to stop it.
    if (fgets(line.data(), line.size(), p)) pid = std::atoi(line.data());
    pclose(p);
    if (address.empty()) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers method calls to the context that is thread-default when the object is
    // registered. Pushing `context_` first sends them to the loop thread; otherwise they would
    // wait on the default context, which this code does not run.
    g_main_context_push_thread_default(context_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_) {
      static const char* xml =
          "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
          "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
          "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
          "</method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer self) {
            const char *app, *icon, *summary, *body;
            guint32 replaces;
            // The & forms borrow strings from `params`, so they are copied into `seen` before the
            // handler returns. The three null pointers skip the actions, hints and timeout.
            g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
            static_cast<FakeNotificationServer*>(self)->seen = std::string(app) + "|" + icon + "|" + summary + "|" + body;
            // `seen` is written before the reply goes out, so a caller that has its answer finds
            // the text in place.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // The name is requested after the object is registered, so a client that can reach the name
      // also finds the object. The synchronous call needs no running loop here.
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeNotificationServer() {
    // The loop is stopped and its thread joined before anything is released, since that thread
    // uses the context until it ends. A null `loop_` means that the thread was never started.
    if (loop_) {
      g_main_loop_quit(loop_);
      thread_.join();
      if (conn_) g_object_unref(conn_);
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    if (pid > 0) kill(pid, SIGTERM);
  }
  static std::string strip(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  std::string address;
  int pid = 0;
  std::string seen;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

TEST(Notification, ShowsThroughTheBusAndGrantsPermission) {
  FakeNotificationServer server;
  if (server.address.empty()) GTEST_SKIP() << "dbus-daemon could not start";
  // Declared after the server, the harness is destroyed first, so the bus outlives the plug-in
  // that uses it.
  pelio::testing::PluginHarness h;
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_notification_plugin({"Pelio", server.address})));
  EXPECT_EQ(h.call("plugin:notification|is_permission_granted").text, "true");
  EXPECT_EQ(h.call("plugin:notification|request_permission").text, R"("granted")");
  auto shown = h.call("plugin:notification|notify", {{"options", {{"title", "Download finished"}, {"body", "Kitten voice"}}}});
  EXPECT_EQ(shown.status, 200) << shown.text;
  // The icon was not given, so its place between the first two bars is empty.
  EXPECT_EQ(server.seen, "Pelio||Download finished|Kitten voice");
  EXPECT_EQ(h.call("plugin:notification|notify", {{"options", {{"body", "no title"}}}}).status, 400);
  EXPECT_EQ(h.call("plugin:notification|create_channel", {{"id", "x"}}).status, 404);
}

TEST(Notification, NoServerIsAPlainError) {
  pelio::testing::PluginHarness h;
  // With no socket at this path the connection fails before any call is made. The test looks for
  // the plug-in's own prefix because the rest of the text comes from GLib.
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_notification_plugin({"Pelio", "unix:path=/nonexistent/bus"})));
  auto r = h.call("plugin:notification|notify", {{"options", {{"title", "x"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.text.find("no session bus"), std::string::npos) << r.text;
}

}  // namespace
