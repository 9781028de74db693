/*
 * Checks which page may capture media, judged by its URI, and which kinds of capture it may ask
 * for. Both must fit: the app's own origin, and a request for microphone or camera without the
 * screen.
 */
#include "framework/webview/media_permission.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaPermission, OnlyTheAppOriginsOwnPage) {
  using pelio::webview::media_capture_allowed;
  EXPECT_TRUE(media_capture_allowed("app://localhost/"));
  EXPECT_TRUE(media_capture_allowed("app://localhost"));
  EXPECT_TRUE(media_capture_allowed("app://localhost/index.html#/reader"));
  for (const char* uri : {"", "about:blank", "https://example.com/", "app://localhost.evil/", "app://localhostx/",
                          "blob:app://localhost/1234", "data:text/html,hi", "APP://LOCALHOST/", "http://localhost/"}) {
    EXPECT_FALSE(media_capture_allowed(uri)) << uri;
  }
}

TEST(MediaPermission, MicrophoneAndCameraOfTheAppPageButNeverTheScreen) {
  using pelio::webview::MediaRequest;
  using pelio::webview::media_request_allowed;
  // A display request is refused even together with audio, and a request for nothing is refused
  // too. Fields left out of an initializer are false.
  struct Case {
    const char* uri;
    MediaRequest request;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/", {.audio = true}, true},                       // voice chat
      {"app://localhost/", {.audio = true, .video = true}, true},        // camera reaction clip
      {"app://localhost/", {.video = true}, true},
      {"app://localhost/", {.display = true}, false},                    // screen capture
      {"app://localhost/", {.audio = true, .display = true}, false},
      {"app://localhost/", {}, false},
      {"https://example.com/", {.audio = true}, false},
      {"app://localhost.evil/", {.audio = true}, false},
      {"", {.audio = true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_request_allowed(c.uri, c.request), c.allowed)
        << c.uri << " audio=" << c.request.audio << " video=" << c.request.video << " display=" << c.request.display;
  }
}

}  // namespace
