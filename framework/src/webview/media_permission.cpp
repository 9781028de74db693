#include "framework/webview/media_permission.h"

namespace pelio::webview {

bool media_capture_allowed(std::string_view uri) {
  return uri == "app://localhost" || uri.starts_with("app://localhost/");
}

}  // namespace pelio::webview
