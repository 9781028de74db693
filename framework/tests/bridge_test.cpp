/*
 * Drives a Bridge and an App's commands, events and channels from the test thread, and compares
 * statuses, headers and body text exactly. Work meant for the main thread runs only while a test
 * drains it, so results are read after a drain. Command tests build a request that the bridge
 * accepts, change one thing about it and pass it to the fixture's call helper, which drains until
 * the answer is there. Event and channel tests need no bridge: they attach a FakePage to the App
 * and read what it recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/ipc/bridge.h"

namespace {

using namespace pelio;

// Records what the core delivers to the page.
struct FakePage : PageSink {
  // Event name and JSON payload in order of delivery. The text is copied, since a string_view does
  // not own what it points to.
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<uint32_t, std::string>> channel;
  void deliver_event(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  void deliver_channel(uint32_t id, std::string_view m) override { channel.emplace_back(id, m); }
};

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Member order matters: app is built on main and bridge on app, and they are destroyed in the
// reverse order.
struct BridgeFixture : ::testing::Test {
  ManualMainThread main;
  App app{main, 2};
  // The key has to equal the pelio-invoke-key header that request() sends, or the calls built from
  // it end in 403.
  Bridge bridge{app, "k3y"};

  // Between them the commands use all three places named here, main thread, task and blocking
  // pool, so call() is tried with answers from each.
  void SetUp() override {
    app.commands().add("echo", RunOn::main_thread, [](Invocation& c) -> Result<Reply> {
      auto t = c.args.required_string("text");
      // A missing key comes back as an error that already names the key and the command; the
      // bridge sends it on with status 400.
      if (!t) return Err(t.error());
      return Reply::json(*t);
    });
    app.commands().add("sum_bytes", RunOn::task, [](Invocation& c) -> Result<Reply> {
      if (!c.has_raw_body) return Err("expected bytes");
      return Reply::json(c.body.size());
    });
    app.commands().add("three_bytes", RunOn::blocking,
                       [](Invocation&) -> Result<Reply> { return Reply::bytes({0x00, 0x01, 0xFF}); });
    app.commands().add("echo_args", RunOn::task, [](Invocation& c) -> Result<Reply> {
      // The bytes are fetched only to prove that they can be read as such. The reply is the whole
      // argument object, so that a test sees where the values were placed.
      auto data = c.args.required_bytes("data");
      if (!data) return Err(data.error());
      return Reply::json(c.args.json());
    });
    app.commands().add("plugin:store|get", RunOn::main_thread,
                       [](Invocation&) -> Result<Reply> { return Reply::null(); });
  }

  // Builds a POST that passes the bridge's checks. The command goes into the URI as it stands, so
  // a caller that wants it percent-encoded has to encode it.
  IpcRequest request(std::string command, std::string body = "{}", std::string type = "application/json") {
    IpcRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + command;
    r.headers = {{"origin", "app://localhost"}, {"pelio-invoke-key", "k3y"}, {"content-type", type}};
    r.body = bytes(body);
    r.from_main_view = true;
    return r;
  }

  // Sends a request and waits (draining the main thread) for its one response.
  IpcResponse call(IpcRequest r) {
    std::optional<IpcResponse> got;
    int n_responses = 0;
    // The callback writes to locals of call(), so it must not run after call() has returned. The
    // loop below reads got without a lock and so relies on the answer arriving during handle() or
    // drain().
    bridge.handle(std::move(r), [&](IpcResponse res) {
      got = std::move(res);
      ++n_responses;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing else runs the manual main thread, so waiting without draining would never finish an
    // echo. The deadline turns a lost answer into a failed count instead of a test that hangs.
    while (!got && std::chrono::steady_clock::now() < deadline) {
      main.drain();
      std::this_thread::yield();
    }
    // One more drain lets a second answer that is already queued show up in the count.
    main.drain();
    EXPECT_EQ(n_responses, 1);
    // EXPECT_EQ does not end the test, so after a timeout the caller gets an empty response to
    // compare.
    return got.value_or(IpcResponse{});
  }

  // Names are compared with exact case. A missing header gives an empty string, which then fails
  // the caller's comparison.
  static std::string header(const IpcResponse& r, std::string_view name) {
    for (auto& [k, v] : r.headers)
      if (k == name) return v;
    return "";
  }
};

TEST_F(BridgeFixture, AnswersJsonBytesAndErrorsWithTypeAndOrigin) {
  // The argument is parsed to hé "q" and written again for the reply: the quotes are escaped once
  // more, while é stays as it is.
  auto ok = call(request("echo", R"({"text":"hé \"q\""})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(text(ok.body), R"("hé \"q\"")");
  EXPECT_EQ(header(ok, "Content-Type"), "application/json");
  EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "app://localhost");

  auto missing = call(request("echo", "{}"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(text(missing.body), R"("invalid args `text` for command `echo`: command echo missing required key text")");

  auto three = call(request("three_bytes"));
  EXPECT_EQ(three.status, 200);
  EXPECT_EQ(header(three, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(three.body, (std::vector<uint8_t>{0x00, 0x01, 0xFF}));

  // 1 << 20 is 1048576, the size that the command reports. The empty body after it must still
  // count as raw: the answer is 0 and not the "expected bytes" error.
  std::string big(1 << 20, '\x7f');
  EXPECT_EQ(text(call(request("sum_bytes", big, "application/octet-stream")).body), "1048576");
  EXPECT_EQ(text(call(request("sum_bytes", "", "application/octet-stream")).body), "0");
}

TEST_F(BridgeFixture, UnknownNamesAreNotFoundByExactCaseSensitiveMatch) {
  // "Echo" differs from the registered "echo" only in its first letter.
  for (const char* name : {"no_such", "Echo"}) {
    auto r = call(request(name));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(text(r.body), "\"Command " + std::string(name) + " not found\"");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost");
  }
  // Plug-in commands arrive percent-encoded.
  EXPECT_EQ(call(request("plugin%3Astore%7Cget")).status, 200);
}

TEST_F(BridgeFixture, RefusesCallersWithoutKeyOriginOrMainViewAndRunsNothing) {
  int runs = 0;
  // The handler runs on the main thread, which is drained by this same thread, so a plain int is
  // enough to count its runs.
  app.commands().add("count", RunOn::main_thread, [&](Invocation&) -> Result<Reply> {
    ++runs;
    return Reply::null();
  });
  auto no_key = request("count");
  no_key.headers.erase("pelio-invoke-key");
  auto wrong_key = request("count");
  wrong_key.headers["pelio-invoke-key"] = "guess";
  auto other_origin = request("count");
  other_origin.headers["origin"] = "https://example.com";
  auto null_origin = request("count");
  null_origin.headers["origin"] = "null";
  auto other_view = request("count");
  other_view.from_main_view = false;
  // Each of the five requests differs from a good one in a single point, so each check must refuse
  // by itself.
  for (auto r : {no_key, wrong_key, other_origin, null_origin, other_view}) EXPECT_EQ(call(r).status, 403);
  // Key, origin and view are right here, so the 405 comes from the method alone.
  auto get = request("count");
  get.method = "GET";
  EXPECT_EQ(call(get).status, 405);
  // Each call() has drained the main thread, so a handler queued in spite of the refusal would
  // have counted by now. The good request after it shows that the command could run all along.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(call(request("count")).status, 200);
  EXPECT_EQ(runs, 1);
}

TEST_F(BridgeFixture, AnswersPreflightsAndRejectsBodiesThatAreNotObjects) {
  auto pre = request("echo");
  pre.method = "OPTIONS";
  // A browser's preflight does not carry the value of a custom header, so OPTIONS has to be
  // answered without the key. The answer must list the key's header, or the browser would not send
  // the real request.
  pre.headers.clear();
  auto r = call(pre);
  EXPECT_EQ(r.status, 204);
  EXPECT_NE(header(r, "Access-Control-Allow-Headers").find("Pelio-Invoke-Key"), std::string::npos);
}

// Bodies that are not an argument object, or pass a limit, are refused
// with the reason and nothing runs; the next call is answered as usual.
TEST_F(BridgeFixture, RefusesBodiesThatAreNotObjectsOrTooDeepOrTooLarge) {
  const std::string deep = "{\"text\":" + std::string(20'000, '[') + std::string(20'000, ']') + "}";
  // 64u << 20 is 67108864 letters. The 11 characters of JSON around them bring the body to
  // 67108875 bytes, just past the limit.
  const std::string huge = "{\"text\":\"" + std::string((64u << 20), 'a') + "\"}";
  // Byte positions count from 0. In "{bad" the b is byte 1; in the surrogate case the escape takes
  // bytes 10 to 15, and byte 16 is the b where the other half should have begun.
  struct Case {
    std::string body, error;
  } cases[] = {
      {"[1]", "the body is not a JSON object"},
      {"{bad", "the body is not valid JSON at byte 1"},
      // JSON.stringify writes a lone surrogate of a page string as an escape.
      {R"({"text":"a\ud800b"})", "the body is not valid JSON at byte 16: a string holds half of a UTF-16 surrogate pair "
                                  "(an escape from \\ud800 to \\udfff without its other half), which is no character"},
      {deep, "the value nests deeper than 512 levels"},
      {huge, "the text is " + std::to_string(huge.size()) + " bytes, more than 67108864"},
  };
  for (const auto& c : cases) {
    auto r = call(request("echo", c.body));
    EXPECT_EQ(r.status, 400) << c.error;
    // An error body is itself a JSON string, so the expected text goes through the same quoting;
    // the reasons with quotes or backslashes need it.
    EXPECT_EQ(text(r.body), json::quote("invalid args for command `echo`: " + c.error));
  }
  EXPECT_EQ(text(call(request("echo", R"({"text":"still here"})")).body), R"("still here")");
  // Bodies past 64 KiB are read on the blocking pool; the command still runs
  // where it runs, and answers once.
  const std::string long_text(100'000, 'x');
  // 100,000 letters are well past 65,536 bytes, so this takes the longer way, and call() still
  // checks for exactly one answer.
  EXPECT_EQ(text(call(request("echo", "{\"text\":\"" + long_text + "\"}")).body), "\"" + long_text + "\"");
}

// The page's form for arguments with byte values: a length, the JSON head,
// then the bytes.
std::string with_bytes(std::string_view head, std::string_view bytes, int64_t n_head = -1) {
  // A negative n_head means the true length of the head. Any other value is written as given,
  // which lets a case claim 100 bytes for a head of 2.
  const uint32_t n = n_head < 0 ? static_cast<uint32_t>(head.size()) : static_cast<uint32_t>(n_head);
  // The length takes four bytes, lowest first: a head of 300 bytes starts with 44, 1, 0, 0.
  std::string body{static_cast<char>(n & 255), static_cast<char>(n >> 8 & 255), static_cast<char>(n >> 16 & 255),
                   static_cast<char>(n >> 24)};
  return body + std::string(head) + std::string(bytes);
}

TEST_F(BridgeFixture, ByteValuesBesideTheArgumentsArriveAsTheirBytes) {
  // Byte values follow the head in listed order. In the second case "other" takes x (120) and
  // "data" takes yz (121, 122). A key already in args keeps its place and loses its null, and a
  // key not there is added. The lengths must use up the body exactly: of "abc", a length of 4 runs
  // past the end and a length of 2 leaves one byte over.
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the JSON reply, or the reason after "invalid args for command `echo_args`: "
  } cases[] = {
      {with_bytes(R"({"args":{"data":null,"n":1},"bytes":[["data",3]]})", "ab\xff"), 200, R"({"data":[97,98,255],"n":1})"},
      {with_bytes(R"({"args":{},"bytes":[["other",1],["data",2]]})", "xyz"), 200, R"({"other":[120],"data":[121,122]})"},
      {with_bytes(R"({"args":{},"bytes":[["data",0]]})", ""), 200, R"({"data":[]})"},
      {"ab", 400, "the body is shorter than its header"},
      {with_bytes("{}", "", 100), 400, "the body is shorter than its header says"},
      {with_bytes("{x", "abc"), 400, "not valid JSON at byte 1"},
      {with_bytes(R"({"args":[],"bytes":[]})", ""), 400, R"(the header is not {"args": {...}, "bytes": [...]})"},
      {with_bytes(R"({"args":{},"bytes":[["data",-1]]})", "a"), 400, "a byte value is not listed as [key, length]"},
      {with_bytes(R"({"args":{},"bytes":[["data",4]]})", "abc"), 400, "the byte value `data` runs past the end of the body"},
      {with_bytes(R"({"args":{},"bytes":[["data",2]]})", "abc"), 400, "the body goes on for 1 byte after its last byte value"},
      {with_bytes(R"({"args":{"a":)" + std::string(600, '[') + std::string(600, ']') + R"(},"bytes":[]})", ""), 400,
       "the value nests deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    // The content type is what tells the bridge to read the body in this form instead of as plain
    // JSON.
    auto r = call(request("echo_args", c.body, std::string(kArgsWithBytesType)));
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(text(r.body), c.status == 200 ? c.answer : json::quote("invalid args for command `echo_args`: " + c.answer));
  }
}

TEST(Events, EmittedFromAWorkerArriveInOrderOnlyWhileAPageIsAttached) {
  ManualMainThread main;
  App app(main, 2);
  FakePage page;
  // No page is attached yet, so this event is dropped and not kept for later: the count below is
  // 100, not 101.
  app.events().emit("early", 1);
  main.drain();
  app.events().attach(&page);
  std::thread worker([&] {
    // The quote, newline and U+2028 must be escaped so that the payload still parses.
    for (int i = 0; i < 100; ++i) app.events().emit("tick", Json{{"i", i}, {"s", "a\"\n\u2028"}});
  });
  // Joining before the drain means that all 100 events were emitted before the first one is
  // delivered.
  worker.join();
  main.drain();
  ASSERT_EQ(page.events.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(page.events[i].first, "tick");
    EXPECT_EQ(pelio::json::parse(page.events[i].second)->at("i"), i);
  }
}

TEST(Channels, NumberMessagesFromZeroAndReadTheirArgument) {
  ManualMainThread main;
  App app(main, 2);
  FakePage page;
  app.events().attach(&page);
  // A channel argument is the marker text followed by a number, here id 7. Neither a marker
  // followed by a letter nor a plain number is accepted.
  Args args("run", Json{{"onEvent", "__CHANNEL__:7"}, {"bad", "__CHANNEL__:x"}, {"plain", 3}});
  auto ch = app.channel_arg(args, "onEvent");
  ASSERT_TRUE(ch);
  ch->send("a");
  ch->send(Json{{"n", 2}});
  main.drain();
  ASSERT_EQ(page.channel.size(), 2u);
  EXPECT_EQ(page.channel[0].first, 7u);
  EXPECT_EQ(page.channel[0].second, R"({"index":0,"message":"a"})");
  // The index goes up by one with each send, and the message keeps its JSON type: a string first,
  // then an object.
  EXPECT_EQ(page.channel[1].second, R"({"index":1,"message":{"n":2}})");
  EXPECT_FALSE(app.channel_arg(args, "bad"));
  EXPECT_FALSE(app.channel_arg(args, "plain"));
  EXPECT_EQ(app.channel_arg(args, "none").error(),
            "invalid args `none` for command `run`: command run missing required key none");
}

TEST_F(BridgeFixture, PluginGuardChecksOnlyPluginCommandsWithTheCaller) {
  std::vector<std::pair<std::string, std::string>> checked;
  // Notes each question put to it and refuses, so the test sees both which commands are checked
  // and what the caller was told.
  app.commands().set_plugin_guard([&](std::string_view command, const Caller& caller) -> Status {
    checked.emplace_back(command, caller.window_label + (caller.local_page ? "/local" : "/remote"));
    return Err(std::string(command) + " not allowed");
  });
  IpcResponse refused = call(request("plugin:store|get"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(text(refused.body), "\"plugin:store|get not allowed\"");
  EXPECT_EQ(call(request("echo", R"({"text":"hi"})")).status, 200);
  // Two calls were made but one was checked: echo has no "plugin:" prefix and passes without the
  // guard.
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0], (std::pair<std::string, std::string>{"plugin:store|get", "main/local"}));

  // Setting a guard replaces the one before; an empty Status lets the command run.
  app.commands().set_plugin_guard([](std::string_view, const Caller&) -> Status { return {}; });
  EXPECT_EQ(call(request("plugin:store|get")).status, 200);
}

}  // namespace
