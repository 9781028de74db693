#include "framework/webview/desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "framework/base/dirs.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/ipc/bridge.h"
#include "framework/webview/file_drop.h"
#include "framework/webview/media_permission.h"
#include "framework/webview/media_compat.h"
#include "framework/webview/sealed_bytes.h"
#include "framework/webview/web_extension.h"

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

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};

// A response over bytes that the stream owns (no copy).
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::vector<uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::vector<uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  // Setting headers replaces them all, the content type included.
  if (!has_type) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void call_page(WebKitWebView* view, const char* body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// WebKit reads a custom-scheme response 8 KB at a time, one main-loop pass
// and one message to the web process each, so a large byte reply would take
// tens of milliseconds. Above this size the bytes go to the page beside the
// reply (through the web extension, or else in one script call) and the
// reply only names them.
constexpr size_t kSideReplyMinBytes = 64 * 1024;
// As base64 text it must stay far below the longest string a page can hold.
constexpr size_t kSideReplyMaxBytes = web_extension::kMaxBytes;

// Points the context at our web-process extension when it ships beside the
// executable; without it large replies take the script call.
void load_web_extension(WebKitWebContext* context) {
  const auto dir = dirs::beside_executable(web_extension::kDirectoryName);
  if (!dir) return;
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(kAppOrigin));
}

}  // namespace

struct Desktop::Impl {
  App& app;
  const AssetService& assets;
  DesktopConfig config;
  Bridge bridge;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  uint32_t next_side_reply = 0;
  // The current web process runs our extension: it said so since it started.
  bool extension_ready = false;
  bool extension_failed_logged = false;
  std::vector<std::shared_ptr<WebViewHealthObserver>> health_observers;

  std::vector<std::function<void(GtkWindow*)>> window_hooks;

  // The file drag from outside that the view is following, if any. Drags
  // that carry no URI list, and drags started inside the page, stay with
  // WebKit as usual.
  FileDrop file_drop;
  GdkDragContext* drag = nullptr;  // referenced while followed
  bool awaiting_uris = false;
  bool drop_pending = false;       // dropped before its URI list arrived
  bool drag_has_files = false;
  DropPoint drag_at;
  guint leave_source = 0;

  Impl(App& a, const AssetService& s, DesktopConfig c)
      : app(a),
        assets(s),
        config(std::move(c)),
        bridge(a, new_invoke_key(), kAppOrigin, kIpcBase),
        file_drop([this](std::string_view event, const Json& payload) { app.events().emit(std::string(event), payload); },
                  [this](const std::vector<std::string>& paths) {
                    if (config.on_files_dropped) config.on_files_dropped(paths);
                  }) {}

  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  static bool offers_uri_list(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;  // dragged inside this program
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
    return false;
  }

  void forget_drag() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
    if (drag) g_object_unref(drag);
    drag = nullptr;
    awaiting_uris = drop_pending = drag_has_files = false;
  }

  void finish_drop(guint time) {
    GdkDragContext* context = drag;
    g_object_ref(context);
    const bool dropped = file_drop.drop(drag_at);
    forget_drag();
    gtk_drag_finish(context, dropped, FALSE, time);
    g_object_unref(context);
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (context != self->drag) {
      if (!offers_uri_list(context)) return FALSE;
      self->forget_drag();
      self->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
      self->drag_at = {static_cast<double>(x), static_cast<double>(y)};
      self->awaiting_uris = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else {
      if (self->leave_source) g_source_remove(self->leave_source);
      self->leave_source = 0;
      self->drag_at = {static_cast<double>(x), static_cast<double>(y)};
      self->file_drop.motion(self->drag_at);
    }
    // Until the list has arrived the drop is welcome; then only with files.
    const bool accept = self->awaiting_uris || self->drag_has_files;
    gdk_drag_status(context, accept ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (context != self->drag || !self->awaiting_uris) return;  // WebKit's own request
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    self->awaiting_uris = false;
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string_view uris;
    if (bytes && length > 0) uris = {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)};
    self->drag_has_files = self->file_drop.data(uris, self->drag_at);
    if (self->drop_pending) self->finish_drop(time);
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (context != self->drag) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends a leave just before a drop: wait to see which it is.
    if (self->leave_source) return;
    self->leave_source = g_idle_add(
        [](gpointer impl) -> gboolean {
          auto* self = static_cast<Impl*>(impl);
          self->leave_source = 0;
          if (!self->drop_pending) {
            self->file_drop.leave();
            self->forget_drag();
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (context != self->drag) return FALSE;
    if (self->leave_source) g_source_remove(self->leave_source);
    self->leave_source = 0;
    self->drag_at = {static_cast<double>(x), static_cast<double>(y)};
    if (self->awaiting_uris)
      self->drop_pending = true;  // finished when the list arrives
    else
      self->finish_drop(time);
    return TRUE;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    g_object_ref(request);
    // Decompression happens off the main thread; the answer goes back on it.
    self->app.runtime().spawn_blocking([self, request, uri] {
      auto res = std::make_shared<std::optional<AssetResponse>>(self->assets.serve(uri));
      self->app.runtime().run_on_main([request, res] {
        if (!*res) {
          GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for this address");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
        } else {
          auto& r = **res;
          std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", r.content_type}};
          if (r.csp) headers.emplace_back("Content-Security-Policy", *r.csp);
          finish(request, 200, r.content_type, std::move(r.body), headers);
        }
        g_object_unref(request);
      });
    });
  }

  struct PendingIpc {
    Impl* self;
    WebKitURISchemeRequest* request;
    IpcRequest ipc;
    GOutputStream* sink;
  };

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    auto* pending = new PendingIpc{self, request, {}, nullptr};
    g_object_ref(request);
    IpcRequest& ipc = pending->ipc;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    ipc.method = method ? method : "GET";
    ipc.uri = webkit_uri_scheme_request_get_uri(request);
    ipc.from_main_view = webkit_uri_scheme_request_get_web_view(request) == self->view;
    ipc.window_label = self->config.window_label;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer map) {
            std::string key = name;
            for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
            (*static_cast<std::map<std::string, std::string>*>(map))[key] = value;
          },
          &ipc.headers);
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return dispatch(pending);
    // The body is read without blocking the loop.
    pending->sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(
        pending->sink, body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<PendingIpc*>(data);
          GError* error = nullptr;
          g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
          if (error) {
            pending->ipc.method = "BROKEN";
            g_error_free(error);
          } else {
            GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(pending->sink));
            gsize n = 0;
            auto* data_ptr = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &n));
            pending->ipc.body.assign(data_ptr, data_ptr + n);
            g_bytes_unref(bytes);
          }
          g_object_unref(pending->sink);
          pending->sink = nullptr;
          dispatch(pending);
        },
        pending);
    g_object_unref(body);
  }

  // Hands the bytes to the page's bridge under a fresh id and turns the
  // reply into an empty one whose type names that id. The bytes go out
  // first; the page matches them with the reply in either order.
  void send_side_reply(IpcResponse& res) {
    const uint32_t id = ++next_side_reply;
    if (!extension_ready || !send_through_extension(id, res.body)) send_through_script(id, res.body);
    res.body.clear();
    res.content_type = "application/x-pelio-bytes; id=" + std::to_string(id);
    for (auto& [name, value] : res.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) value = res.content_type;
  }

  // The extension maps the memfd and copies it into an ArrayBuffer of the page.
  bool send_through_extension(uint32_t id, const std::vector<uint8_t>& body) {
    auto fd = sealed_bytes::seal(body);
    GUnixFDList* fds = g_unix_fd_list_new();
    GError* error = nullptr;
    if (fd) g_unix_fd_list_append(fds, fd->get(), &error);  // a duplicate
    if (!fd || error) {
      if (!extension_failed_logged)
        log::line("Large replies go as base64: " + (fd ? std::string(error->message) : fd.error()));
      extension_failed_logged = true;
      if (error) g_error_free(error);
      g_object_unref(fds);
      return false;
    }
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(web_extension::kBytesMessage, g_variant_new("(u)", id), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    return true;
  }

  void send_through_script(uint32_t id, const std::vector<uint8_t>& body) {
    gchar* encoded = g_base64_encode(body.data(), body.size());
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "u", id);
    g_variant_dict_insert_value(&dict, "data", g_variant_new_take_string(encoded));
    call_page(view, "window.__PELIO_IPC__?.bytes(id, data);", g_variant_dict_end(&dict));
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&Impl::on_load_changed), self_ptr);
    static_cast<Impl*>(self_ptr)->config.on_first_load();
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    if (g_strcmp0(webkit_user_message_get_name(message), web_extension::kReadyMessage) != 0) return FALSE;
    static_cast<Impl*>(self_ptr)->extension_ready = true;
    return TRUE;
  }

  static void dispatch(PendingIpc* pending) {
    WebKitURISchemeRequest* request = pending->request;
    Impl* self = pending->self;
    IpcRequest ipc = std::move(pending->ipc);
    delete pending;
    if (ipc.method == "BROKEN") {
      std::string text = json::quote("Could not read the body of the call");
      finish(request, 400, "application/json", {text.begin(), text.end()},
             {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", kAppOrigin}});
      g_object_unref(request);
      return;
    }
    const bool from_main_view = ipc.from_main_view;
    self->bridge.handle(std::move(ipc), [self, request, from_main_view](IpcResponse res) {
      if (from_main_view && self->view && res.status == 200 && res.content_type == "application/octet-stream" &&
          res.body.size() >= kSideReplyMinBytes && res.body.size() <= kSideReplyMaxBytes)
        self->send_side_reply(res);
      finish(request, res.status, res.content_type, std::move(res.body), res.headers);
      g_object_unref(request);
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
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config.app_name.c_str());
    webkit_application_info_set_version(info, self->config.version[0], self->config.version[1], self->config.version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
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

  WebKitWebsiteDataManager* data = nullptr;
  if (cfg.data_dir) {
    std::string base = cfg.data_dir->string();
    std::string cache = (cfg.cache_dir ? *cfg.cache_dir : *cfg.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  d.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  load_web_extension(d.context);

  webkit_web_context_register_uri_scheme(d.context, "app", &Impl::on_app_request, &d, nullptr);
  webkit_web_context_register_uri_scheme(d.context, "ipc", &Impl::on_ipc_request, &d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (cfg.automation) {
    webkit_web_context_set_automation_allowed(d.context, TRUE);
    g_signal_connect(d.context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &d);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = init_script(d.bridge.invoke_key(), kIpcBase);
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context, "user-content-manager",
                                        content, "website-policies", policies, "is-controlled-by-automation",
                                        cfg.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(policies);

  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_developer_extras(settings, cfg.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // getUserMedia for reaction clips; who may use it is decided per request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Under automation the page's console goes to standard output, where
  // end-to-end tests read it (WebDriver has no console log of its own here).
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, cfg.automation ? TRUE : FALSE);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &d);
  // Ahead of WebKit's own handlers, which see only what these pass on.
  g_signal_connect(d.view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &d);
  g_signal_connect(d.view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data_received), &d);
  g_signal_connect(d.view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &d);
  g_signal_connect(d.view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &d);
  g_signal_connect(d.view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &d);
  g_signal_connect(d.view, "user-message-received", G_CALLBACK(&Impl::on_user_message), &d);
  // A new web process announces its extension anew.
  g_signal_connect(d.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer impl) {
                     static_cast<Impl*>(impl)->extension_ready = false;
                   }),
                   &d);

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(d.window, cfg.window_label.c_str());
  gtk_window_set_title(GTK_WINDOW(d.window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), cfg.width, cfg.height);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  // The page (or an automation session) asking to close closes "main".
  g_signal_connect(d.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   d.window);
  // The pools keep running to the end: exiting is the only teardown.
  g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  for (auto& hook : d.window_hooks) hook(GTK_WINDOW(d.window));
  d.app.events().attach(this);
  if (cfg.on_first_load)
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

void Desktop::reload() {
  if (impl_->view) webkit_web_view_reload(impl_->view);
}

void Desktop::end_web_process() {
  if (impl_->view) webkit_web_view_terminate_web_process(impl_->view);
}

}  // namespace pelio
