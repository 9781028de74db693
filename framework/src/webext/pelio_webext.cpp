// The program's WebKit web-process extension: puts large byte replies into
// the page as ArrayBuffers, read from a sealed memfd: one memory copy, no
// base64 and no script text. Runs on the web process's main thread; see web_extension.h for
// the messages.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/webview/gobject_ptr.h"
#include "framework/webview/sealed_bytes.h"
#include "framework/webview/web_extension.h"

namespace {

namespace we = pelio::web_extension;
namespace sb = pelio::sealed_bytes;
using pelio::GOwned;

std::string* app_origin = nullptr;  // set once at initialisation, never freed

bool shows_app_origin(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri) return false;
  const std::string_view u(uri);
  return u.size() > app_origin->size() && u.starts_with(*app_origin) && u[app_origin->size()] == '/';
}

void deliver(WebKitWebPage* page, guint32 id, int fd) {
  // Deprecated for site isolation, which this WebKit does not do; the
  // replacement API is not there yet.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame || !shows_app_origin(frame)) return;  // bytes of a page that went away
  auto mapping = sb::map(fd, we::kMaxBytes);
  if (!mapping) {
    std::fprintf(stderr, "pelio web extension: reply %u refused: %s\n", id, mapping.error().c_str());
    return;
  }
  GOwned<JSCContext> context(webkit_frame_get_js_context(frame));
  // One copy into a buffer of the page's own heap: WebKit's web process
  // cannot wrap outside memory in an ArrayBuffer (its memory cage forbids it).
  GOwned<JSCValue> array(jsc_value_new_typed_array(context.get(), JSC_TYPED_ARRAY_UINT8, mapping->size()));
  gsize n_bytes = 0;
  void* data = array && jsc_value_is_typed_array(array.get()) ? jsc_value_typed_array_get_data(array.get(), &n_bytes)
                                                             : nullptr;
  if (n_bytes != mapping->size() || (!data && n_bytes > 0)) {
    std::fprintf(stderr, "pelio web extension: no room for reply %u (%zu bytes)\n", id, mapping->size());
    jsc_context_clear_exception(context.get());
    return;
  }
  if (n_bytes > 0) std::memcpy(data, mapping->data(), n_bytes);
  GOwned<JSCValue> buffer(jsc_value_typed_array_get_buffer(array.get()));
  GOwned<JSCValue> ipc(jsc_context_get_value(context.get(), "__PELIO_IPC__"));
  if (!jsc_value_is_object(ipc.get())) return;
  GOwned<JSCValue> bytes(jsc_value_object_get_property(ipc.get(), "bytes"));
  if (!jsc_value_is_function(bytes.get())) return;
  GOwned<JSCValue> result(
      jsc_value_function_call(bytes.get(), G_TYPE_UINT, id, JSC_TYPE_VALUE, buffer.get(), G_TYPE_NONE));
  if (JSCException* e = jsc_context_get_exception(context.get())) {
    std::fprintf(stderr, "pelio web extension: reply %u: %s\n", id, jsc_exception_get_message(e));
    jsc_context_clear_exception(context.get());
  }
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), we::kBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(u)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  guint32 id = 0;
  g_variant_get(params, "(u)", &id);
  // The list keeps its own descriptor; this duplicate is ours to close.
  sb::Fd fd(g_unix_fd_list_get(fds, 0, nullptr));
  if (fd.get() >= 0) deliver(page, id, fd.get());
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(we::kReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;
  app_origin = new std::string(g_variant_get_string(data, nullptr));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
