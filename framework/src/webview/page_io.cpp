/*
 * Answers a custom-scheme request from an in-memory body and starts a JavaScript function in a
 * page. The body passes from vector to GBytes to stream to response, and each layer holds a
 * reference to the one beneath, so the local owners can go on return while WebKit is still
 * reading.
 */
#include "page_io.h"

#include "framework/webview/gobject_ptr.h"

namespace pelio {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::vector<uint8_t> body, const HeaderList& headers) {
  // The vector moves to the heap so that it outlives this call; the GBytes free function deletes
  // it with the last reference.
  auto* owned = new std::vector<uint8_t>(std::move(body));
  GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned));
  GOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GOwned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Setting headers replaces them all, the content type included.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Names compare without regard to case, so "content-type" also stops the default being added.
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  if (!has_type) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void call_page(WebKitWebView* view, const char* body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace pelio
