/*
 * Runs the download command through a plug-in harness against a local HTTP server and checks the
 * reply, the files on disk and the messages sent to the page. Each test makes its own temporary
 * folder, allows only that folder in the scope and removes it at the end. The scope is declared
 * before the harness because the plug-in borrows it and must not outlive it. Failing downloads are
 * checked for their exact reason or status and, where a request was made, for leaving neither the
 * target nor the ".download" file.
 */
#include <gtest/gtest.h>

#include "framework/base/atomic_file.h"
#include "framework/base/sha256.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/upload.h"
#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using pelio::Json;

// Stands in for the page: it copies the raw JSON text of channel messages, since the view it
// receives is borrowed, and ignores events.
struct ChannelPage : pelio::PageSink {
  std::vector<std::string> messages;
  void deliver_event(std::string_view, std::string_view) override {}
  void deliver_channel(uint32_t, std::string_view m) override { messages.emplace_back(m); }
};

TEST(Upload, DownloadsIntoTheScopeWithProgress) {
  std::string tmpl = (fs::temp_directory_path() / "pelio-upload-XXXXXX").string();
  // mkdtemp replaces the X characters in place and creates the folder, so it needs a writable
  // string.
  fs::path dir = mkdtemp(tmpl.data());
  // 4194304 bytes in pieces of 4096 make 1024 pieces. At one message per 100 ms, reaching the
  // bound of 100 messages below would take about ten seconds.
  const std::string body(4 << 20, 'b');
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest& r) {
    if (r.target == "/missing") return pelio::testing::Answer{.status = 404, .body = "no"};
    return pelio::testing::Answer{.status = 200, .body = body, .chunk_bytes = 4096};
  });
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  const auto client = pelio::http::Client::create();
  pelio::testing::PluginHarness h;
  ChannelPage page;
  h.app.events().attach(&page);
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, client)));

  const auto target = (dir / "book.epub").string();
  auto r = h.call("plugin:upload|download", {{"url", server.url("/book.epub")}, {"filePath", target},
                                             {"headers", {{"Accept", "application/epub+zip"}}}, {"onProgress", "__CHANNEL__:5"}});
  EXPECT_EQ(r.status, 200) << r.text;
  // Drained before the messages are examined, so that none still queued for the main thread is
  // missed.
  h.main.drain();
  EXPECT_EQ(pelio::fs::read_all(target).value_or(""), body);
  ASSERT_FALSE(page.messages.empty());
  auto last = pelio::json::parse(page.messages.back());
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["message"]["progressTotal"], body.size());
  EXPECT_EQ((*last)["message"]["total"], body.size());
  // Each message carries the bytes since the one before, so the sum equals the body only if no
  // bytes were dropped or counted twice between messages.
  uint64_t sum = 0;
  for (const auto& m : page.messages) sum += pelio::json::parse(m)->at("message")["progress"].get<uint64_t>();
  EXPECT_EQ(sum, body.size());
  // A thousand pieces, a few messages: the page is not flooded.
  EXPECT_LT(page.messages.size(), 100u);
  EXPECT_EQ(server.requests().back().header("Accept"), "application/epub+zip");

  // The error text comes back as a JSON string, hence the quotes inside the raw literal.
  auto missing = h.call("plugin:upload|download", {{"url", server.url("/missing")}, {"filePath", (dir / "m").string()},
                                                   {"onProgress", "__CHANNEL__:6"}});
  EXPECT_EQ(missing.text, R"("Download failed with status 404")");
  EXPECT_FALSE(fs::exists(dir / "m"));
  EXPECT_FALSE(fs::exists(dir / "m.download"));

  // The first path begins inside the folder and leaves it only once ".." is resolved; the second
  // is plainly outside.
  for (const std::string& bad : {(dir / "../escape").string(), std::string("/etc/pelio-x")}) {
    auto refused = h.call("plugin:upload|download", {{"url", server.url("/book.epub")}, {"filePath", bad},
                                                     {"onProgress", "__CHANNEL__:7"}});
    // The message repeats the path as the page gave it, not the resolved one.
    EXPECT_EQ(refused.text, pelio::json::quote("forbidden path: " + bad));
  }
  // The scheme is checked before the path, so an allowed target does not help; a bad argument
  // answers 400.
  EXPECT_EQ(h.call("plugin:upload|download", {{"url", "file:///etc/passwd"}, {"filePath", target},
                                              {"onProgress", "__CHANNEL__:8"}}).status, 400);
  // The page is declared after the harness and destroyed before it, so it is detached while it
  // still exists.
  h.app.events().attach(nullptr);
  fs::remove_all(dir);
}

// Messages are few, but where a download pauses the page hears how far it got.
TEST(Upload, ProgressShowsWhereAPausedDownloadStands) {
  using namespace std::chrono_literals;
  const fs::path dir = pelio::testing::make_temp_dir("pelio-upload-pause");
  const std::string body(4 << 20, 'p');
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest&) {
    // Two pieces of 2097152 bytes with a pause of 1500 ms, fifteen times the interval between
    // messages.
    return pelio::testing::Answer{.body = body, .chunk_bytes = body.size() / 2, .chunk_pause = 1500ms};
  });
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  pelio::testing::PluginHarness h;
  ChannelPage page;
  h.app.events().attach(&page);
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, pelio::http::Client::create())));
  auto r = h.call("plugin:upload|download", {{"url", server.url("/book.epub")}, {"filePath", (dir / "b.epub").string()},
                                             {"onProgress", "__CHANNEL__:3"}});
  EXPECT_EQ(r.status, 200) << r.text;
  h.main.drain();
  std::vector<uint64_t> seen;
  for (const auto& m : page.messages) seen.push_back(pelio::json::parse(m)->at("message")["progressTotal"].get<uint64_t>());
  // Bytes arriving within 100 ms of a message are held back, so the halfway count may have to wait
  // for a later progress call during the pause. Limiting messages by dropping them outright would
  // lose it.
  EXPECT_NE(std::find(seen.begin(), seen.end(), body.size() / 2), seen.end()) << "the halfway count was never sent";
  // The end of the body is reported even when it falls inside the interval.
  EXPECT_EQ(seen.back(), body.size());
  h.app.events().attach(nullptr);
  fs::remove_all(dir);
}

// A body over the cap is refused whether the answer announces its length or
// not; what was written of it is removed, and a smaller per-call limit holds.
TEST(Upload, RefusesBodiesOverTheCap) {
  const fs::path dir = pelio::testing::make_temp_dir("pelio-upload-cap");
  const std::string body(300000, 'c');
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest& r) {
    pelio::testing::Answer a{.status = 200, .body = body, .chunk_bytes = 65536};
    // Without an announced length the check on the headers has nothing to compare, so the refusal
    // has to come from counting the bytes received.
    a.omit_length = r.target == "/unannounced";
    if (r.target == "/small") a.body = std::string(1000, 's');
    return a;
  });
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  const auto client = pelio::http::Client::create();
  pelio::testing::PluginHarness h;
  // A cap of 100000 lets a body of 300000 exceed it, where the default would need more than 1 GiB.
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, client, {.max_bytes = 100000})));

  // One download: the path to ask for, the page's own limit if it sends one, and the expected
  // error.
  struct Case {
    const char* path;
    std::optional<double> max_bytes;
    const char* error;  // nullptr: the download succeeds
  };
  // The pair 999 and 1000 marks the boundary for a body of 1000 bytes: a body exactly as long as
  // the limit is accepted, one byte more is not.
  const Case cases[] = {
      {"/announced", std::nullopt, "Download is larger than 100000 bytes"},
      {"/unannounced", std::nullopt, "Download is larger than 100000 bytes"},
      {"/small", 999, "Download is larger than 999 bytes"},
      {"/small", 1000, nullptr},
      {"/small", 5e9, nullptr},  // a larger per-call limit does not raise the cap
  };
  int n = 0;
  for (const Case& c : cases) {
    // A limit of -1 in the trace means the case sends no maxBytes.
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.max_bytes.value_or(-1)));
    const fs::path target = dir / ("book-" + std::to_string(n) + ".epub");
    // The file name used n before this increment, so the first case writes book-0.epub and reports
    // on channel 1.
    Json args = {{"url", server.url(c.path)}, {"filePath", target.string()}, {"onProgress", "__CHANNEL__:" + std::to_string(++n)}};
    if (c.max_bytes) args["maxBytes"] = *c.max_bytes;
    auto r = h.call("plugin:upload|download", args);
    h.main.drain();
    if (c.error) {
      EXPECT_EQ(r.text, pelio::json::quote(c.error));
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(r.status, 200) << r.text;
      EXPECT_EQ(fs::file_size(target), 1000u);
    }
    // Holds for both outcomes: success renames the partial file away, failure removes it.
    EXPECT_FALSE(fs::exists(target.string() + ".download"));
  }
  // A fraction of a byte is refused as a bad argument, before any request is made.
  auto bad = h.call("plugin:upload|download", {{"url", server.url("/small")}, {"filePath", (dir / "x").string()}, {"maxBytes", 1.5},
                                               {"onProgress", "__CHANNEL__:99"}});
  EXPECT_EQ(bad.status, 400);
  fs::remove_all(dir);
}

// Redirects lead to http(s) addresses only; a redirect elsewhere fails the
// download and leaves no file.
TEST(Upload, FollowsRedirectsToHttpOnly) {
  const fs::path dir = pelio::testing::make_temp_dir("pelio-upload-redirect");
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest& r) {
    // Builds a 302 answer that points to the given address.
    auto to = [](std::string where) { return pelio::testing::Answer{.status = 302, .headers = {{"Location", std::move(where)}}}; };
    if (r.target == "/to-file") return to("file:///etc/passwd");
    if (r.target == "/to-ftp") return to("ftp://127.0.0.1:9/book.epub");
    // A relative address keeps the scheme of the request, so this redirect stays on http.
    if (r.target == "/to-book") return to("/book.epub");
    return pelio::testing::Answer{.status = 200, .body = "the book"};
  });
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  const auto client = pelio::http::Client::create();
  pelio::testing::PluginHarness h;
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, client)));

  int n = 0;
  for (const char* path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    // Both cases use the same target, which works because neither may leave a file behind.
    const fs::path target = dir / "book.epub";
    auto r = h.call("plugin:upload|download", {{"url", server.url(path)}, {"filePath", target.string()}, {"onProgress", "__CHANNEL__:" + std::to_string(++n)}});
    EXPECT_NE(r.status, 200);
    // Looks for part of the text only, so the wording around it is free to change.
    EXPECT_NE(r.text.find("redirected to an address that is neither http nor https"), std::string::npos) << r.text;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir / "book.epub.download"));
  }
  // The same client follows this one, which shows that the refusals above depend on the scheme and
  // not on redirects as such.
  auto followed = h.call("plugin:upload|download", {{"url", server.url("/to-book")}, {"filePath", (dir / "b.epub").string()}, {"onProgress", "__CHANNEL__:9"}});
  EXPECT_EQ(followed.status, 200) << followed.text;
  EXPECT_EQ(pelio::fs::read_all(dir / "b.epub").value_or(""), "the book");
  h.main.drain();
  fs::remove_all(dir);
}

// The announced size and digest, the stall time and the application's rule
// for redirects: each failure names its reason and leaves no file.
TEST(Upload, ChecksSizeDigestProgressAndRedirectsBeforeTheFileTakesItsName) {
  using namespace std::chrono_literals;
  const fs::path dir = pelio::testing::make_temp_dir("pelio-upload-checks");
  const std::string body(5000, 'e');
  pelio::testing::LoopbackServer server([&](const pelio::testing::RecordedRequest& r) {
    // One byte every 200 ms is about five bytes a second, so the whole body would take some 1000
    // seconds. Bytes do keep arriving, yet too few within the stall time of one second, and that
    // must count as no progress.
    if (r.target == "/trickle") return pelio::testing::Answer{.body = body, .chunk_bytes = 1, .chunk_pause = 200ms};
    if (r.target == "/moved") return pelio::testing::Answer{.status = 302, .headers = {{"Location", "http://127.0.0.1:9/elsewhere"}}};
    return pelio::testing::Answer{.body = body, .omit_length = r.target == "/unannounced"};
  });
  // The stall message names the host together with its port.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  pelio::framework::PathScope scope({dir.string() + "/**"}, {});
  pelio::testing::PluginHarness h;
  pelio::plugins::UploadOptions options{.stall_timeout = 1s};
  // Refuses every redirect. The target in /moved is plain http, so the client's own scheme rule
  // has no objection and the error can be traced to this callback.
  options.redirect_check = [](std::string_view, std::string_view to) -> pelio::Status {
    return pelio::Err("refused the redirect to " + std::string(to));
  };
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_upload_plugin(scope, pelio::http::Client::create(), options)));
  // Hashes the body in one call, while the plug-in feeds its digest piece by piece; the first case
  // needs both to agree.
  const std::string digest = pelio::sha256_hex(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));

  // One download: the path, the arguments to add to the common ones, and the expected error.
  struct Case {
    const char* path;
    Json extra;
    std::string error;  // empty: the download succeeds
  };
  // The body has 5000 bytes. Expecting 6000 lets all of it through and fails at the size check
  // afterwards; expecting 4000 lowers the limit to 4000, so the transfer is stopped with the
  // "larger than" text instead. The wrong digest is well formed, so it passes the argument check
  // and fails only at the final comparison.
  const Case cases[] = {
      {"/book", {{"expectedBytes", 5000}, {"sha256", digest}}, ""},
      {"/book", {{"sha256", std::string(64, '0')}}, "Download does not match its SHA-256 digest"},
      {"/unannounced", {{"expectedBytes", 6000}}, "Download has 5000 bytes, but 6000 were expected"},
      {"/unannounced", {{"expectedBytes", 4000}}, "Download is larger than 4000 bytes"},
      {"/trickle", Json::object(), host + " made no progress for 1 second"},
      {"/moved", Json::object(), "refused the redirect to http://127.0.0.1:9/elsewhere"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.extra.dump());
    // A separate name for each case keeps the file of a successful one from upsetting the checks
    // of the next.
    const fs::path target = dir / ("book-" + std::to_string(n) + ".epub");
    Json args = {{"url", server.url(c.path)}, {"filePath", target.string()}, {"onProgress", "__CHANNEL__:" + std::to_string(++n)}};
    for (const auto& [key, value] : c.extra.items()) args[key] = value;
    auto r = h.call("plugin:upload|download", args);
    h.main.drain();
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << r.text;
      EXPECT_EQ(pelio::fs::read_all(target).value_or(""), body);
    } else {
      EXPECT_EQ(r.text, pelio::json::quote(c.error));
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(target.string() + ".download"));
  }
  // Three digits are not a digest, so this is a bad argument with status 400 rather than a
  // mismatch after the download.
  EXPECT_EQ(h.call("plugin:upload|download", {{"url", server.url("/book")}, {"filePath", (dir / "x").string()},
                                              {"sha256", "abc"}, {"onProgress", "__CHANNEL__:99"}}).status, 400);
  fs::remove_all(dir);
}

}  // namespace
