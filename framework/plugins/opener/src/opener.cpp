/*
 * Checks an address against the allowed patterns and then hands it to a launcher program or to the
 * `record` callback. The handler refuses bad input first, so neither path sees an address that the
 * scope rejects. `launch` starts the program without waiting for it and leaves the cleanup to a
 * GLib child watch, which needs the default main loop to run.
 */
#include <glib.h>

#include "framework/app/app.h"
#include "framework/permissions.h"
#include "framework/plugins/opener.h"

namespace pelio::plugins {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions o) : options_(std::move(o)) {}
  std::string_view name() const override { return "opener"; }

  Status initialize(App& app) override {
    // With an empty launcher the address would become argv[0] and be taken as the program to run,
    // so start-up fails instead. This holds even when `record` is set.
    if (options_.launcher.empty()) return Err("the URL launcher is not set");
    app.commands().add(plugin_command("opener", "open_url"), RunOn::blocking, [this](Invocation& call) -> Result<Reply> {
      auto url = call.args.required_string("url");
      if (!url) return Err(url.error());
      if (!framework::url_allowed(options_.allow, *url)) return Err("Not allowed to open url " + *url);
      auto with = call.args.optional_string("with");
      if (!with) return Err(with.error());
      // Any `with` value is refused, even an empty string, because the test is for presence.
      if (*with) return Err("Not allowed to open url " + *url + " with " + **with);
      if (options_.record) {
        options_.record(*url);
        return Reply::null();
      }
      return launch(*url);
    });
    return {};
  }

 private:
  Result<Reply> launch(const std::string& url) const {
    // The entries borrow their text from `options_` and `url`, which both outlive the spawn call.
    // {"xdg-open"} and "tel:1" give "xdg-open", "tel:1" and the closing null that marks the end.
    std::vector<char*> argv;
    for (const auto& a : options_.launcher) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    GPid pid = 0;
    // No shell: the address is one argument, whatever it holds.
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDOUT_TO_DEV_NULL),
                                nullptr, nullptr, &pid, &error);
    if (!ok) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return Err("Failed to open url " + url + ": " + text);
    }
    // Reaped when it ends, so no zombie is left.
    g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    // Success means that the launcher started; its exit status is not looked at.
    return Reply::null();
  }

  OpenerOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(std::move(options));
}

}  // namespace pelio::plugins
