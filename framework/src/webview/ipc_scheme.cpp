#include "ipc_scheme.h"

#include <gio/gunixfdlist.h>

#include <map>
#include <memory>

#include "framework/base/dirs.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/webview/sealed_bytes.h"
#include "framework/webview/web_extension.h"
#include "framework/webview/gobject_ptr.h"
#include "page_io.h"

namespace pelio {
namespace {

// WebKit reads a custom-scheme response 8 KB at a time, one main-loop pass
// and one message to the web process each, so a large byte reply would take
// tens of milliseconds. Above this size the bytes go to the page beside the
// reply (through the web extension, or else in one script call) and the
// reply only names them.
constexpr size_t kSideReplyMinBytes = 64 * 1024;
// As base64 text it must stay far below the longest string a page can hold.
constexpr size_t kSideReplyMaxBytes = web_extension::kMaxBytes;

}  // namespace

// A request whose body is still being read.
struct IpcScheme::Pending {
  IpcScheme* self;
  GOwned<WebKitURISchemeRequest> request;
  IpcRequest ipc;
  GOwned<GOutputStream> sink;
  bool unreadable = false;
};

IpcScheme::IpcScheme(App& app, std::string app_origin, std::string ipc_base, std::string window_label)
    : bridge_(app, new_invoke_key(), app_origin, std::move(ipc_base)),
      app_origin_(std::move(app_origin)),
      window_label_(std::move(window_label)) {}

void IpcScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "ipc", &IpcScheme::on_request, this, nullptr);
  // Without the extension large replies take the script call.
  if (const auto dir = dirs::beside_executable(web_extension::kDirectoryName)) {
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(app_origin_.c_str()));
  }
}

void IpcScheme::serve_main_view(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     if (g_strcmp0(webkit_user_message_get_name(message), web_extension::kReadyMessage) != 0)
                       return FALSE;
                     static_cast<IpcScheme*>(self)->extension_ready_ = true;
                     return TRUE;
                   }),
                   this);
  // A new web process announces its extension anew.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<IpcScheme*>(self)->extension_ready_ = false;
                   }),
                   this);
}

void IpcScheme::on_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<IpcScheme*>(self_ptr);
  auto* pending = new Pending{self, new_ref(request), {}, nullptr};
  IpcRequest& ipc = pending->ipc;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ipc.method = method ? method : "GET";
  ipc.uri = webkit_uri_scheme_request_get_uri(request);
  ipc.from_main_view = self->view_ && webkit_uri_scheme_request_get_web_view(request) == self->view_;
  ipc.window_label = self->window_label_;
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
  GOwned<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return dispatch(pending);
  // The body is read without blocking the loop.
  pending->sink.reset(g_memory_output_stream_new_resizable());
  g_output_stream_splice_async(
      pending->sink.get(), body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* raw_error = nullptr;
        g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw_error);
        GOwned<GError, g_error_free> error(raw_error);
        if (error) {
          pending->unreadable = true;
        } else {
          GOwned<GBytes, g_bytes_unref> bytes(
              g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(pending->sink.get())));
          gsize n = 0;
          auto* data_ptr = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &n));
          pending->ipc.body.assign(data_ptr, data_ptr + n);
        }
        pending->sink.reset();
        dispatch(pending);
      },
      pending);
}

void IpcScheme::dispatch(Pending* pending_ptr) {
  std::unique_ptr<Pending> pending(pending_ptr);
  IpcScheme* self = pending->self;
  // The responder is copyable; the request it finishes is shared with it.
  std::shared_ptr<WebKitURISchemeRequest> request(pending->request.release(), GRelease<g_object_unref>{});
  if (pending->unreadable) {
    std::string text = json::quote("Could not read the body of the call");
    finish_scheme_request(request.get(), 400, "application/json", {text.begin(), text.end()},
                          {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", self->app_origin_}});
    return;
  }
  const bool from_main_view = pending->ipc.from_main_view;
  self->bridge_.handle(std::move(pending->ipc), [self, request, from_main_view](IpcResponse res) {
    if (from_main_view && self->view_ && res.status == 200 && res.content_type == "application/octet-stream" &&
        res.body.size() >= kSideReplyMinBytes && res.body.size() <= kSideReplyMaxBytes)
      self->send_side_reply(res);
    finish_scheme_request(request.get(), res.status, res.content_type, std::move(res.body), res.headers);
  });
}

// Hands the bytes to the page's bridge under a fresh id and turns the reply
// into an empty one whose type names that id. The bytes go out first; the
// page matches them with the reply in either order.
void IpcScheme::send_side_reply(IpcResponse& res) {
  const uint32_t id = ++next_side_reply_;
  if (!extension_ready_ || !send_through_extension(id, res.body)) send_through_script(id, res.body);
  res.body.clear();
  res.content_type = "application/x-pelio-bytes; id=" + std::to_string(id);
  for (auto& [name, value] : res.headers)
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) value = res.content_type;
}

// The extension maps the memfd and copies it into an ArrayBuffer of the page.
bool IpcScheme::send_through_extension(uint32_t id, const std::vector<uint8_t>& body) {
  auto fd = sealed_bytes::seal(body);
  GOwned<GUnixFDList> fds(g_unix_fd_list_new());
  GError* raw_error = nullptr;
  if (fd) g_unix_fd_list_append(fds.get(), fd->get(), &raw_error);  // a duplicate
  GOwned<GError, g_error_free> error(raw_error);
  if (!fd || error) {
    if (!extension_failed_logged_)
      log::line("Large replies go as base64: " + (fd ? std::string(error->message) : fd.error()));
    extension_failed_logged_ = true;
    return false;
  }
  // A floating message, which sending takes over.
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(web_extension::kBytesMessage, g_variant_new("(u)", id), fds.get());
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  return true;
}

void IpcScheme::send_through_script(uint32_t id, const std::vector<uint8_t>& body) {
  gchar* encoded = g_base64_encode(body.data(), body.size());
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "u", id);
  g_variant_dict_insert_value(&dict, "data", g_variant_new_take_string(encoded));
  call_page(view_, "window.__PELIO_IPC__?.bytes(id, data);", g_variant_dict_end(&dict));
}

}  // namespace pelio
