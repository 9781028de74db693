/*
 * Hooks and commands that let a test drive the program and observe it from outside. The opener
 * hook appends to a process-wide list, which test_opened_urls later reads under the same mutex.
 * Download settings come from the environment, while the other commands exercise replies, errors,
 * raw bodies, events and channels.
 */
#include "test_commands.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/book_sources.h"
#include "framework/base/json.h"

namespace pelio {
namespace {

// Addresses the opener was asked to open, in order (the opener runs on the blocking pool).
struct OpenedUrls {
  std::mutex mutex;
  std::vector<std::string> urls;
};

// Built on first use and shared by the recorder and the command; hold its mutex around each access
// to urls.
OpenedUrls& opened_urls() {
  static OpenedUrls opened;
  return opened;
}

}  // namespace

void record_opened_urls_for_tests(plugins::OpenerOptions& options) {
  options.record = [](const std::string& url) {
    std::lock_guard lock(opened_urls().mutex);
    opened_urls().urls.push_back(url);
  };
}

void configure_downloads_for_tests(plugins::UploadOptions& options) {
  // Unset or empty leaves the stall timeout as the caller set it.
  if (const char* stall = std::getenv("PELIO_TEST_DOWNLOAD_STALL_MS"); stall && *stall)
    options.stall_timeout = std::chrono::milliseconds(std::strtoll(stall, nullptr, 10));
  std::vector<std::string> hosts;
  if (const char* list = std::getenv("PELIO_TEST_INTERNET_HOSTS")) {
    std::string_view rest = list;
    // Empty items are skipped, so "a,,b," yields a and b. The views point into the environment
    // string; emplace_back makes the copies that outlast it.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto host = rest.substr(0, comma); !host.empty()) hosts.emplace_back(host);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  // Runs even when the variable is unset, then passing an empty list.
  commands::book_sources::count_as_internet_for_tests(std::move(hosts));
}

void register_test_commands(App& app) {
  auto& c = app.commands();
  c.add("test_opened_urls", RunOn::task, [](Invocation&) -> Result<Reply> {
    std::lock_guard lock(opened_urls().mutex);
    return Reply::json(Json(opened_urls().urls));
  });
  c.add("test_echo", RunOn::task, [](Invocation& call) -> Result<Reply> { return Reply::json(call.args.json()); });
  c.add("test_bytes_reply", RunOn::main_thread,
        [](Invocation&) -> Result<Reply> { return Reply::bytes({0x00, 0x01, 0xFF}); });
  c.add("test_missing_key", RunOn::task, [](Invocation& call) -> Result<Reply> {
    auto needed = call.args.required_string("needed");
    if (!needed) return Err(needed.error());
    return Reply::json(*needed);
  });
  // Length and a byte sum of a raw body, so the page can check it arrived intact.
  c.add("test_byte_body", RunOn::blocking, [](Invocation& call) -> Result<Reply> {
    if (!call.has_raw_body) return Err("test_byte_body expects an octet-stream body");
    uint64_t sum = 0;
    for (uint8_t b : call.body) sum += b;
    return Reply::json({{"length", call.body.size()}, {"sum", sum}});
  });
  c.add("test_bytes_of_size", RunOn::task, [](Invocation& call) -> Result<Reply> {
    auto n = call.args.required_u32("size");
    if (!n) return Err(n.error());
    // Checked before the allocation; exactly 64 MiB is still accepted.
    if (*n > (64u << 20)) return Err("test_bytes_of_size: size above 64 MiB");
    std::vector<uint8_t> out(*n);
    // The cast keeps the product modulo 256, so byte 9 is 279 - 256 = 23. As 31 is odd, the
    // pattern repeats only every 256 bytes, and a page can recompute it to spot lost or shifted
    // data.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31);
    return Reply::bytes(std::move(out));
  });
  c.add("test_emit_events", RunOn::task, [](Invocation& call) -> Result<Reply> {
    auto count = call.args.required_u32("count");
    if (!count) return Err(count.error());
    App& app = call.app;
    // Larger counts are cut to 10000, not refused.
    uint32_t n = std::min(*count, 10000u);
    // The reply does not wait for the events, so ticks may arrive before or after it. The thread
    // takes the App and n, not call, because it can outlive this handler.
    std::thread([&app, n] {
      for (uint32_t i = 0; i < n; ++i) app.events().emit("test-tick", Json{{"i", i}, {"text", "a\"b\\c\n\u2028"}});
    }).detach();
    return Reply::null();
  });
  c.add("test_channel", RunOn::task, [](Invocation& call) -> Result<Reply> {
    auto ch = call.app.channel_arg(call.args, "onMessage");
    if (!ch) return Err(ch.error());
    // All five messages are sent before the handler returns its reply.
    for (int i = 0; i < 5; ++i) ch->send(Json{{"n", i}});
    return Reply::null();
  });
}

}  // namespace pelio
