#include <gtest/gtest.h>

#include "framework/base/atomic_file.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/upload.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using pelio::Json;

struct ChannelPage : pelio::PageSink {
  std::vector<std::string> messages;
  void deliver_event(std::string_view, std::string_view) override {}
  void deliver_channel(uint32_t, std::string_view m) override { messages.emplace_back(m); }
};

TEST(Upload, DownloadsIntoTheScopeWithProgress) {
  std::string tmpl = (fs::temp_directory_path() / "pelio-upload-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  const std::string body(300000, 'b');
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest& r) {
    if (r.target == "/missing") return pelio::testing::Answer{.status = 404, .body = "no"};
    return pelio::testing::Answer{.status = 200, .body = body, .chunk_bytes = 65536};
  });
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  auto client = pelio::http::Client::create();
  ASSERT_TRUE(client);
  pelio::testing::PluginHarness h;
  ChannelPage page;
  h.app.events().attach(&page);
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, *client)));

  const auto target = (dir / "book.epub").string();
  auto r = h.call("plugin:upload|download", {{"url", server.url("/book.epub")}, {"filePath", target},
                                             {"headers", {{"Accept", "application/epub+zip"}}}, {"onProgress", "__CHANNEL__:5"}});
  EXPECT_EQ(r.status, 200) << r.text;
  h.main.drain();
  EXPECT_EQ(pelio::fs::read_all(target).value_or(""), body);
  ASSERT_FALSE(page.messages.empty());
  auto last = pelio::json::parse(page.messages.back());
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["message"]["progressTotal"], 300000);
  EXPECT_EQ((*last)["message"]["total"], 300000);
  uint64_t sum = 0;
  for (const auto& m : page.messages) sum += pelio::json::parse(m)->at("message")["progress"].get<uint64_t>();
  EXPECT_EQ(sum, 300000u);
  EXPECT_EQ(server.requests().back().header("Accept"), "application/epub+zip");

  auto missing = h.call("plugin:upload|download", {{"url", server.url("/missing")}, {"filePath", (dir / "m").string()},
                                                   {"onProgress", "__CHANNEL__:6"}});
  EXPECT_EQ(missing.text, R"("Download failed with status 404")");
  EXPECT_FALSE(fs::exists(dir / "m"));
  EXPECT_FALSE(fs::exists(dir / "m.download"));

  for (const std::string& bad : {(dir / "../escape").string(), std::string("/etc/pelio-x")}) {
    auto refused = h.call("plugin:upload|download", {{"url", server.url("/book.epub")}, {"filePath", bad},
                                                     {"onProgress", "__CHANNEL__:7"}});
    EXPECT_EQ(refused.text, pelio::json::quote("forbidden path: " + bad));
  }
  EXPECT_EQ(h.call("plugin:upload|download", {{"url", "file:///etc/passwd"}, {"filePath", target},
                                              {"onProgress", "__CHANNEL__:8"}}).status, 400);
  h.app.events().attach(nullptr);
  fs::remove_all(dir);
}

}  // namespace
