/*
 * Checks which addresses the opener accepts and how they reach their target, without starting a
 * browser. One test uses a shell script as launcher and reads back the arguments it wrote to a
 * file; the other uses the in-process callback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/atomic_file.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/opener.h"

namespace {

namespace fs = std::filesystem;

TEST(Opener, OpensAllowedUrlsAsOneArgumentAndRefusesOthers) {
  std::string tmpl = (fs::temp_directory_path() / "pelio-opener-XXXXXX").string();
  // `mkdtemp` replaces the X's inside `tmpl` itself, so it needs a writable buffer.
  fs::path dir = mkdtemp(tmpl.data());
  fs::path record = dir / "argv";
  // The stand-in handler writes how many arguments it got, then each on its own line.
  pelio::plugins::OpenerOptions options;
  options.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  // After -c and the script, `sh` takes the next argument as $0, here the record path, so $@ holds
  // just the address. Writing to a .tmp file and renaming it means that the record, once it
  // exists, is complete.
  options.launcher = {"/bin/sh", "-c", "{ echo $#; printf '%s\\n' \"$@\"; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                      record.string()};
  pelio::testing::PluginHarness h;
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_opener_plugin(options)));

  for (const char* refused : {"file:///etc/passwd", "pelio://open?x", "javascript:alert(1)", "HTTPS//x"}) {
    auto r = h.call("plugin:opener|open_url", {{"url", refused}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.text, pelio::json::quote(std::string("Not allowed to open url ") + refused));
  }
  EXPECT_FALSE(fs::exists(record));

  // Spaces, a semicolon, a command substitution and both quotes would split or run if a shell
  // parsed the address.
  const std::string url = "https://example.invalid/a b;$(touch x)'\"";
  auto r = h.call("plugin:opener|open_url", {{"url", url}});
  EXPECT_EQ(r.status, 200) << r.text;
  // The launcher runs on its own, so the test polls for up to 500 × 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*pelio::fs::read_all(record), "1\n" + url + "\n");
  fs::remove_all(dir);
}

TEST(Opener, ARecordingOpenerTakesAllowedAddressesAndStartsNothing) {
  std::vector<std::string> recorded;
  pelio::plugins::OpenerOptions options;
  options.allow = {"https://*"};
  // A launcher that cannot start proves the point: if the callback were bypassed, the spawn would
  // fail and the status would not be 200.
  options.launcher = {"/nonexistent/launcher"};
  options.record = [&recorded](const std::string& url) { recorded.push_back(url); };
  pelio::testing::PluginHarness h;
  ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_opener_plugin(options)));

  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "pelio://oauth?code=x"}}).status, 400);
  auto r = h.call("plugin:opener|open_url", {{"url", "https://example.invalid/start?a=1&code_challenge=x"}});
  EXPECT_EQ(r.status, 200) << r.text;
  // Exactly one entry also shows that the refused address never reached the callback.
  EXPECT_EQ(recorded, std::vector<std::string>{"https://example.invalid/start?a=1&code_challenge=x"});
}

}  // namespace
