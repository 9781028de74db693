#include "framework/webview/media_permission.h"

namespace pelio::webview {

bool media_capture_allowed(std::string_view uri) {
  return uri == "app://localhost" || uri.starts_with("app://localhost/");
}

bool media_request_allowed(std::string_view uri, MediaRequest request) {
  if (request.display) return false;
  if (!request.audio && !request.video) return false;
  return media_capture_allowed(uri);
}

}  // namespace pelio::webview
