/*
 * Lets a launch either become the session's one instance or pass its arguments and folder to the
 * running one and end. The launching side is initialize: it exports the object, asks for the name
 * and, if that is taken, calls the owner through hand_over. On the receiving side on_method_call
 * unpacks the launch and asks the bus who sent it, and on_unix_user then answers and runs the
 * callback. Both receiving functions reach the plug-in through a raw pointer to its Host, so that
 * must stay in place while calls can arrive.
 */
#include "framework/plugins/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "framework/app/app.h"
#include "framework/base/log.h"
#include "framework/base/utf8.h"

namespace pelio {
namespace single_instance {

std::string bus_name(std::string_view identifier) { return std::string(identifier) + ".SingleInstance"; }

// Dots become slashes, and other characters that a D-Bus object path does not allow become
// underscores: "com.my-app" gives /com/my_app/SingleInstance. Two identifiers may thus share a
// path, but their bus names still differ.
std::string object_path(std::string_view identifier) {
  std::string path = "/";
  for (char c : bus_name(identifier)) {
    if (c == '.') path += '/';
    else if (g_ascii_isalnum(c) || c == '_') path += c;
    else path += '_';
  }
  return path;
}

}  // namespace single_instance

namespace {

// Must equal the interface name inside the XML below, because the lookup at registration goes by
// this string.
constexpr const char* kInterface = "org.pelio.SingleInstance";
// The argument types here must agree with the format strings in on_method_call and hand_over: an
// array of strings, then one string.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.pelio.SingleInstance'>"
    "    <method name='HandOver'>"
    "      <arg type='as' name='args' direction='in'/>"
    "      <arg type='s' name='cwd' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";
// How long a second launch waits for an answer. If the running instance's main loop is blocked for
// longer, the launch ends with status 1.
constexpr int kHandOverTimeoutMs = 10000;

// DBus RequestName flags and replies.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
// This connection holds the name from an earlier request, which counts as success too.
constexpr guint32 kAlreadyOwner = 4;
// Another process holds the name. With kDoNotQueue the bus does not put this one in line, so it
// cannot become owner later without asking again.
constexpr guint32 kExists = 3;

// unique_ptr does not call its deleter for a null pointer, so none of these deleters checks for
// one.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};

// Empty when the folder cannot be read, for example because it was deleted; the launch is still
// handed over.
std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : utf8::lossy(cwd.string());
}

// What the D-Bus callbacks need. It is a member of the plug-in, and GDBus keeps only its address.
struct Host {
  App* app = nullptr;
  SecondInstanceCallback callback;
};

// A forwarded launch waiting for the check of its sender's user.
struct PendingCall {
  // Borrowed from the plug-in, not freed with the call.
  Host* host;
  GDBusMethodInvocation* invocation;  // owned: one reference
  std::vector<std::string> args;
  std::string cwd;
};

// Takes back the PendingCall that on_method_call released, so it is freed on each way out.
void on_unix_user(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr error(raw);
  guint32 uid = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &uid);
  // A failed lookup is refused like a foreign user. The test for reply matters because uid would
  // still be 0, which equals getuid() when the program runs as root.
  if (!reply || uid != static_cast<guint32>(getuid())) {
    // Returning an error or a value uses up the invocation's reference, so no unref follows on
    // either path.
    g_dbus_method_invocation_return_dbus_error(call->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "only the user running the program may hand it a launch");
    return;
  }
  // Answer first so the waiting launch can end while the callback runs.
  g_dbus_method_invocation_return_value(call->invocation, nullptr);
  if (call->host->callback) call->host->callback(*call->host->app, std::move(call->args), std::move(call->cwd));
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  if (g_strcmp0(method, "HandOver") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
    return;
  }
  // Lives on the heap because the bus answers after this function has returned.
  auto call = std::make_unique<PendingCall>();
  call->host = static_cast<Host*>(data);
  call->invocation = invocation;  // the handler owns this reference now
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  // "as" allocates an iterator that must be freed, while "&s" only points into parameters. The
  // strings are therefore copied into the call before this function ends.
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  const gchar* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) call->args.emplace_back(arg);
  g_variant_iter_free(iter);
  call->cwd = cwd;
  // The sender's user comes from the bus daemon, not from anything the
  // caller says about itself.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_unix_user, call.release());
}

// The two null entries are the property getter and setter; the interface has no properties.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::string identifier, std::vector<std::string> args, SecondInstanceCallback callback)
      : identifier_(std::move(identifier)), args_(std::move(args)) {
    host_.callback = std::move(callback);
  }

  // The body runs before the members are destroyed, so the object is withdrawn while host_ still
  // exists.
  ~SingleInstancePlugin() override {
    if (connection_ && registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
  }

  std::string_view name() const override { return "single-instance"; }

  Status initialize(App& app) override {
    host_.app = &app;
    GError* raw = nullptr;
    // This connection is shared within the process, and the name requested later belongs to it.
    // The bus frees the name when the connection closes, at the latest when the process ends.
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!connection_) {
      log::line("No session bus, running as a lone instance: " + std::string(error->message));
      return {};
    }
    const std::string name = single_instance::bus_name(identifier_);
    const std::string path = single_instance::object_path(identifier_);
    // The object is in place before the name is taken, so no launch can
    // reach the name before it can be answered.
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    // raw is still null after the successful connect, as GLib requires before reusing it. No free
    // function is passed because host_ belongs to the plug-in.
    registration_ = g_dbus_connection_register_object(connection_.get(), path.c_str(),
                                                      g_dbus_node_info_lookup_interface(node.get(), kInterface),
                                                      &kVTable, &host_, nullptr, &raw);
    error.reset(raw);
    if (!registration_) return Err("cannot export " + path + " on the session bus: " + error->message);

    // A running instance that is just quitting drops the name between our
    // two calls; try again a few times before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A typical race: the name is taken, the owner leaves before answering, and the next round's
      // request makes this process the owner.
      auto owned = request_name(name);
      if (!owned) return Err(owned.error());
      if (*owned) return {};
      auto handed = hand_over(name, path);
      if (handed) {
        // _exit does not flush stdio, so buffered output would be lost without these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        // The running instance has the launch: end without running any
        // destructor, since worker threads may already be running.
        _exit(0);
      }
      // Only an owner that has left leads to another round. A refusal or a timeout ends this
      // launch instead of letting a second copy run.
      if (!handed.error().vanished) {
        log::line("Failed to hand this launch to the running instance: " + handed.error().text);
        std::fflush(stdout);
        _exit(1);
      }
    }
    // Reached after three rounds in which the name was taken and its owner then vanished.
    return Err("the name " + name + " keeps changing owner on the session bus");
  }

 private:
  struct HandOverError {
    std::string text;
    bool vanished = false;  // the owner left before answering
  };

  // True when this process owns the name now.
  Result<bool> request_name(const std::string& name) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return Err("cannot request the name " + name + ": " + error->message);
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    if (code == kPrimaryOwner || code == kAlreadyOwner) return true;
    if (code == kExists) return false;
    return Err("unexpected answer " + std::to_string(code) + " to the request for " + name);
  }

  // Success means that the owner accepted the launch, not that its callback has finished.
  // NO_AUTO_START keeps the bus from starting a service just to answer.
  Result<void, HandOverError> hand_over(const std::string& name, const std::string& path) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    // D-Bus strings must be valid UTF-8. The builder copies each one, so the temporary may end
    // with the statement.
    for (const auto& a : args_) g_variant_builder_add(&builder, "s", utf8::lossy(a).c_str());
    std::string cwd = current_dir();
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), name.c_str(), path.c_str(), kInterface,
                                                 "HandOver", g_variant_new("(ass)", &builder, cwd.c_str()),
                                                 nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs,
                                                 nullptr, &raw));
    ErrorPtr error(raw);
    if (reply) return {};
    // Both errors mean that nobody holds the name. Others, such as AccessDenied, leave vanished
    // false.
    bool vanished = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    return Err(HandOverError{error->message, vanished});
  }

  std::string identifier_;
  std::vector<std::string> args_;
  Host host_;
  std::unique_ptr<GDBusConnection, ObjectUnref> connection_;
  // 0 means nothing is exported; GDBus gives out only ids above zero.
  guint registration_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(std::string identifier, std::vector<std::string> args,
                                                    SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(identifier), std::move(args),
                                                std::move(on_second_instance));
}

}  // namespace pelio
