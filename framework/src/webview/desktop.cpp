#include "framework/webview/desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "backdrop_paint.h"
#include "drag_follow.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/webview/media_compat.h"
#include "framework/webview/paint_mode.h"
#include "framework/webview/media_permission.h"
#include "framework/webview/gobject_ptr.h"
#include "ipc_scheme.h"
#include "page_io.h"
#include "script_dialogs.h"

namespace pelio {
namespace {

constexpr const char* kAppOrigin = "app://localhost";
constexpr const char* kIpcBase = "ipc://localhost/";

// Where the main frame (and frames inside it) may go: the app itself and the
// local kinds of content that book pages are built from.
bool navigation_allowed(std::string_view uri) {
  return uri == kAppOrigin || uri.starts_with("app://localhost/") || uri.starts_with("blob:app://localhost/") ||
         uri.starts_with("about:") || uri.starts_with("data:");
}

}  // namespace

struct Desktop::Impl {
  App& app;
  const AssetService& assets;
  DesktopConfig config;
  IpcScheme ipc;
  DragFollower drag;
  // The context, the view and the window live until the process ends.
  GOwned<WebKitWebContext> context;
  WebKitWebView* view = nullptr;  // owned by the window
  GtkWidget* window = nullptr;    // owned by GTK's list of top-level windows
  std::vector<std::shared_ptr<WebViewHealthObserver>> health_observers;
  // A script dialog was shown and the page has not answered a probe since.
  bool dialog_since_answer = false;
  // The files the start page names, decoded while the web process starts
  // and handed over once each; emptied when the first load ends.
  std::mutex warm_mutex;
  std::map<std::string, AssetResponse, std::less<>> warm;
  bool warm_closed = false;

  std::vector<std::function<void(GtkWindow*)>> window_hooks;

  Impl(App& a, const AssetService& s, DesktopConfig c)
      : app(a),
        assets(s),
        config(std::move(c)),
        ipc(a, kAppOrigin, kIpcBase, config.window_label),
        drag([this](std::string_view event, const Json& payload) { app.events().emit(std::string(event), payload); },
             [this](const std::vector<std::string>& paths) {
               if (config.on_files_dropped) config.on_files_dropped(paths);
             }) {}

  static void finish_app_request(WebKitURISchemeRequest* request, std::optional<AssetResponse> res) {
    if (!res) {
      GOwned<GError, g_error_free> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for this address"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    HeaderList headers = {{"Content-Type", res->content_type}};
    if (res->csp) headers.emplace_back("Content-Security-Policy", *res->csp);
    finish_scheme_request(request, res->status, res->content_type, std::move(res->body), headers);
  }

  static void on_app_request(WebKitURISchemeRequest* request_ptr, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string uri = webkit_uri_scheme_request_get_uri(request_ptr);
    // A page is small and answered at once: the first navigation would
    // otherwise wait behind whatever the main loop does next, at start the
    // window's first frame.
    const std::string path = self->assets.request_path(uri);
    if (path.ends_with(".html")) {
      finish_app_request(request_ptr, self->assets.serve(uri));
      return;
    }
    // The start page's own files are ready by now, and answered at once too.
    if (auto ready = self->take_warm(path)) {
      finish_app_request(request_ptr, std::move(ready));
      return;
    }
    // The jobs are copyable; they share the request they finish.
    std::shared_ptr<WebKitURISchemeRequest> request(new_ref(request_ptr).release(), GRelease<g_object_unref>{});
    // Decompression happens off the main thread; the answer goes back on it.
    self->app.runtime().spawn_blocking([self, request, uri] {
      auto res = std::make_shared<std::optional<AssetResponse>>(self->assets.serve(uri));
      self->app.runtime().run_on_main([request, res] { finish_app_request(request.get(), std::move(*res)); });
    });
  }

  std::optional<AssetResponse> take_warm(const std::string& path) {
    std::lock_guard lock(warm_mutex);
    auto it = warm.find(path);
    if (it == warm.end()) return std::nullopt;
    AssetResponse res = std::move(it->second);
    warm.erase(it);
    return res;
  }

  // Off the main thread: the script, style sheet and fonts the start page
  // asks for next, so that the first load does not wait for their
  // decompression and a pass of the main loop (busy with the window's first
  // frame then).
  void warm_start_page_files() {
    app.runtime().spawn_blocking([this] {
      for (const std::string& path : assets.named_by_start_page()) {
        if (path.ends_with(".html")) continue;  // pages get fresh nonces each time
        auto res = assets.serve(assets.origin() + "/" + path);
        if (!res) continue;
        std::lock_guard lock(warm_mutex);
        if (warm_closed) return;
        warm.emplace(path, std::move(*res));
      }
    });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !navigation_allowed(uri)) {
        log::line(std::string("Refused navigation to ") + (uri ? uri : "(none)"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // Microphone (voice chat, reaction clips), camera (camera reaction clips)
  // and the device list that goes with them: only for the app's own page;
  // screen capture never. Other requests keep WebKit's default, which
  // denies them.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!media && !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    bool allowed = uri && webview::media_capture_allowed(uri);
    if (media) {
      auto* user_media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      webview::MediaRequest kinds{.audio = webkit_user_media_permission_is_for_audio_device(user_media) != FALSE,
                                  .video = webkit_user_media_permission_is_for_video_device(user_media) != FALSE,
                                  .display = webkit_user_media_permission_is_for_display_device(user_media) != FALSE};
      allowed = uri && webview::media_request_allowed(uri, kinds);
    }
    if (allowed) {
      webkit_permission_request_allow(request);
    } else {
      log::line(std::string("Refused media access for ") + (uri ? uri : "(none)"));
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Impl*>(self)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->config.app_name.c_str());
    webkit_application_info_set_version(info.get(), self->config.version[0], self->config.version[1],
                                        self->config.version[2]);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&Impl::on_load_changed), self_ptr);
    auto* self = static_cast<Impl*>(self_ptr);
    {
      std::lock_guard lock(self->warm_mutex);
      self->warm.clear();
      self->warm_closed = true;
    }
    if (self->config.on_first_load) self->config.on_first_load();
  }
};

Desktop::Desktop(App& app, const AssetService& assets, DesktopConfig config)
    : impl_(std::make_unique<Impl>(app, assets, std::move(config))) {
  // The window's own commands, for the page's window helpers. They answer
  // for "main", the only window.
  Impl* d = impl_.get();
  auto& commands = app.commands();
  auto no_window = [] { return Err(std::string("window not found")); };
  commands.add(plugin_command("window", "title"), RunOn::main_thread, [d, no_window](Invocation&) -> Result<Reply> {
    if (!d->window) return no_window();
    const char* title = gtk_window_get_title(GTK_WINDOW(d->window));
    return Reply::json(title ? title : "");
  });
  commands.add(plugin_command("window", "set_title"), RunOn::main_thread, [d, no_window](Invocation& call) -> Result<Reply> {
    auto title = call.args.required_string("title");
    if (!title) return Err(title.error());
    if (!d->window) return no_window();
    gtk_window_set_title(GTK_WINDOW(d->window), title->c_str());
    return Reply::null();
  });
  commands.add(plugin_command("window", "inner_size"), RunOn::main_thread, [d, no_window](Invocation&) -> Result<Reply> {
    if (!d->window) return no_window();
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(d->window), &width, &height);
    return Reply::json({{"width", width}, {"height", height}});
  });
  commands.add(plugin_command("window", "close"), RunOn::main_thread, [d, no_window](Invocation&) -> Result<Reply> {
    if (!d->window) return no_window();
    // After this answer has gone out: closing "main" ends the process.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        d->window, nullptr);
    return Reply::null();
  });
  app.state().manage(MainWebViewHealth{this});
}

Desktop::~Desktop() = default;

Status Desktop::init(int& argc, char**& argv) {
  // Before any web process starts: they inherit the environment.
  media_compat::extend_plugin_path();
  if (!gtk_init_check(&argc, &argv))
    return Err("no display could be opened (set DISPLAY or WAYLAND_DISPLAY)");
  return {};
}

Status Desktop::open_main_window() {
  Impl& d = *impl_;
  const auto& cfg = d.config;

  d.warm_start_page_files();
  GOwned<WebKitWebsiteDataManager> data;
  if (cfg.data_dir) {
    std::string base = cfg.data_dir->string();
    std::string cache = (cfg.cache_dir ? *cfg.cache_dir : *cfg.data_dir / "cache").string();
    data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  d.context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = d.context.get();

  webkit_web_context_register_uri_scheme(context, "app", &Impl::on_app_request, &d, nullptr);
  d.ipc.register_on(context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (cfg.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &d);
  }

  GOwned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = init_script(d.ipc.invoke_key(), kIpcBase);
  const char* allow[] = {"app://localhost/*", nullptr};
  GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());

  GOwned<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // Floating until the window takes it.
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content.get(), "website-policies", policies.get(),
                                        "is-controlled-by-automation", cfg.automation ? TRUE : FALSE, nullptr));
  // The health monitor's probe is not answered while a script dialog waits
  // for the user. Connected first, so that it runs before whichever handler
  // shows the dialog (and stops the signal); it lets that handler run.
  g_signal_connect(d.view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer impl) -> gboolean {
                     static_cast<Impl*>(impl)->dialog_since_answer = true;
                     return FALSE;
                   }),
                   &d);

  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // getUserMedia for reaction clips; who may use it is decided per request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Under automation the page's console goes to standard output, where
  // end-to-end tests read it (WebDriver has no console log of its own here).
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, cfg.automation ? TRUE : FALSE);
  if (paint_mode::software_painting_for_this_machine())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &d);
  d.drag.attach(d.view);
  g_signal_connect(d.view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &d);
  d.ipc.serve_main_view(d.view);

  if (cfg.icon_size > 0 && cfg.icon_rgba.size() == static_cast<size_t>(cfg.icon_size) * cfg.icon_size * 4) {
    // Every window's fallback icon (dialogs too); the pixels stay where they are compiled.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(const_cast<guchar*>(cfg.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, cfg.icon_size,
                                               cfg.icon_size, cfg.icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  } else if (!cfg.icon_rgba.empty()) {
    log::line("Window icon ignored: not " + std::to_string(cfg.icon_size) + " x " + std::to_string(cfg.icon_size) +
              " RGBA pixels");
  }
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(d.window, cfg.window_label.c_str());
  gtk_window_set_title(GTK_WINDOW(d.window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), cfg.width, cfg.height);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  answer_script_dialogs(d.view, GTK_WINDOW(d.window), cfg.title);
  if (cfg.backdrop) backdrop::paint(d.window, d.view, *cfg.backdrop);
  // The page (or an automation session) asking to close closes "main".
  g_signal_connect(d.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   d.window);
  // The pools keep running to the end: exiting is the only teardown.
  g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  for (auto& hook : d.window_hooks) hook(GTK_WINDOW(d.window));
  d.app.events().attach(this);
  g_signal_connect(d.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &d);
  webkit_web_view_load_uri(d.view, cfg.start_url.c_str());
  gtk_widget_show_all(d.window);
  return {};
}

void Desktop::set_window_size(int width, int height) {
  impl_->config.width = width;
  impl_->config.height = height;
}

bool Desktop::present_main_window() {
  GtkWidget* window = impl_->window;
  if (!window) return false;
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

void Desktop::add_window_hook(std::function<void(GtkWindow*)> hook) { impl_->window_hooks.push_back(std::move(hook)); }

void Desktop::run(std::function<Status()> setup) {
  auto* hook = new std::function<Status()>(std::move(setup));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<Status()>> hook(static_cast<std::function<Status()>*>(data));
        if (auto s = (*hook)(); !s) fatal("Failed to setup app: " + s.error());
        return G_SOURCE_REMOVE;
      },
      hook, nullptr);
  gtk_main();
  std::fflush(nullptr);
  std::exit(0);
}

void Desktop::deliver_event(std::string_view event, std::string_view payload_json) {
  if (!impl_->view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", std::string(event).c_str());
  g_variant_dict_insert(&dict, "payload", "s", std::string(payload_json).c_str());
  call_page(impl_->view, "window.__PELIO_IPC__?.dispatch(name, JSON.parse(payload));", g_variant_dict_end(&dict));
}

void Desktop::deliver_channel(uint32_t channel_id, std::string_view message_json) {
  if (!impl_->view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "u", channel_id);
  g_variant_dict_insert(&dict, "message", "s", std::string(message_json).c_str());
  call_page(impl_->view, "window.__PELIO_IPC__?.channel(id, JSON.parse(message));", g_variant_dict_end(&dict));
}

Status Desktop::watch_health(std::shared_ptr<WebViewHealthObserver> observer) {
  Impl& d = *impl_;
  if (!d.view) return Err("the main window is not open");
  if (!observer) return Err("no health observer given");
  if (d.health_observers.empty()) {
    // Connected once; the handlers fan out to every observer.
    g_signal_connect(d.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer impl) {
                       auto observers = static_cast<Impl*>(impl)->health_observers;
                       for (auto& o : observers) o->web_process_terminated(static_cast<int>(reason));
                     }),
                     &d);
    g_signal_connect(d.view, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer impl) {
                       bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
                       auto observers = static_cast<Impl*>(impl)->health_observers;
                       for (auto& o : observers) o->responsiveness_changed(responsive);
                     }),
                     &d);
  }
  d.health_observers.push_back(std::move(observer));
  return {};
}

void Desktop::probe(std::function<void()> answered) {
  Impl& d = *impl_;
  if (!d.view) return;
  struct Pending {
    Impl* d;
    std::function<void()> answered;
  };
  webkit_web_view_evaluate_javascript(
      d.view, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        pending->d->dialog_since_answer = false;
        pending->answered();
      },
      new Pending{&d, std::move(answered)});
}

bool Desktop::waiting_for_user() const { return impl_->dialog_since_answer; }

void Desktop::reload() {
  if (impl_->view) webkit_web_view_reload(impl_->view);
}

void Desktop::end_web_process() {
  if (impl_->view) webkit_web_view_terminate_web_process(impl_->view);
}

}  // namespace pelio
