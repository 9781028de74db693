// Which pages may use the microphone and camera: only the app's own page in
// the main window (reaction clips). The web view asks through its
// "permission-request" signal; the desktop layer answers with this rule and
// leaves every other kind of permission to WebKit's default (denied).
//
//   if (pelio::webview::media_capture_allowed(webkit_web_view_get_uri(view))) allow(...);
//
// Pure and thread-safe.
#pragma once

#include <string_view>

namespace pelio::webview {

// True when the top-level document's address is the app origin
// ("app://localhost" or anything under "app://localhost/").
bool media_capture_allowed(std::string_view top_document_uri);

}  // namespace pelio::webview
