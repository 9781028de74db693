// Which media the web view may capture, and for whom: only the app's own page
// in the main window, and only its microphone (voice chat, reaction clips)
// and camera (camera reaction clips). Screen capture is never granted, nor
// anything asked by another page. The web view asks through its
// "permission-request" signal, which names the kinds of device but not the
// frame; frames of other origins are refused by WebKit's own feature policy
// before they can ask, and the app's own frames (book pages) run no script.
//
//   MediaRequest r{.audio = is_for_audio, .video = is_for_video, .display = is_for_display};
//   if (pelio::webview::media_request_allowed(webkit_web_view_get_uri(view), r)) allow(...);
//
// Pure and thread-safe.
#pragma once

#include <string_view>

namespace pelio::webview {

struct MediaRequest {
  bool audio = false;
  bool video = false;
  bool display = false;
};

// True when the top-level document's address is the app origin
// ("app://localhost" or anything under "app://localhost/").
bool media_capture_allowed(std::string_view top_document_uri);

// A capture request of the app's own page for the microphone and/or the
// camera; false for screen capture, an empty request or another page.
bool media_request_allowed(std::string_view top_document_uri, MediaRequest request);

}  // namespace pelio::webview
