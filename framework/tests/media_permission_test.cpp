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

}  // namespace
