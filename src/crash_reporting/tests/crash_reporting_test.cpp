#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "config/deployment.h"
#include "crash_reporting/dsn.h"
#include "crash_reporting/reporter.h"
#include "crash_reporting/transport.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "loopback_server.h"

namespace pelio::crash_reporting {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackServer;
using testing::RecordedRequest;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// No proxy variable of the machine may divert the loopback requests.
class NoProxyEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
  }
};
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnv);

std::string loopback_dsn(const LoopbackServer& server, std::string_view project = "4507000000000042") {
  return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server.port()) + "/" +
         std::string(project);
}

TEST(Dsn, EnvelopeUrlAndAuthHeader) {
  struct Case {
    std::string dsn;
    std::string url;
    double timestamp;
    std::string header;
  };
  const std::string k(kKey);
  const std::string head = "Sentry sentry_key=" + k + ", sentry_version=7, sentry_timestamp=";
  const Case cases[] = {
      {"https://" + k + "@o1.ingest.example.com/4507000000000042",
       "https://o1.ingest.example.com/api/4507000000000042/envelope/", 1734393600.25,
       head + "1734393600.25, sentry_client=pelio-core"},
      {"https://" + k + "@o1.ingest.example.com:443/42", "https://o1.ingest.example.com/api/42/envelope/",
       1700000000.0, head + "1700000000, sentry_client=pelio-core"},
      {"https://" + k + "@o1.ingest.example.com:8443/42", "https://o1.ingest.example.com:8443/api/42/envelope/",
       1734393600.123456, head + "1734393600.123456, sentry_client=pelio-core"},
      {"http://" + k + "@sentry.local/42", "http://sentry.local/api/42/envelope/", 1e9,
       head + "1000000000, sentry_client=pelio-core"},
      {"http://" + k + "@sentry.local:80/42", "http://sentry.local/api/42/envelope/", 0.5,
       head + "0.5, sentry_client=pelio-core"},
      {"http://" + k + "@sentry.local:443/42", "http://sentry.local:443/api/42/envelope/", 12345678901.5,
       head + "12345678901.5, sentry_client=pelio-core"},
      {"https://" + k + "@Sentry.Example.COM/team/sub/42", "https://sentry.example.com/team/sub/api/42/envelope/",
       1734393600.0, head + "1734393600, sentry_client=pelio-core"},
      {"https://" + k + ":s3cr3t@host.example/7", "https://host.example/api/7/envelope/", 1734393600.5,
       head + "1734393600.5, sentry_client=pelio-core, sentry_secret=s3cr3t"},
      {"https://" + k + "@[::1]:9000/7", "https://[::1]:9000/api/7/envelope/", 1.0,
       head + "1, sentry_client=pelio-core"},
  };
  for (const Case& c : cases) {
    auto dsn = parse_dsn(c.dsn);
    ASSERT_TRUE(dsn) << c.dsn << ": " << dsn.error();
    EXPECT_EQ(envelope_url(*dsn), c.url) << c.dsn;
    EXPECT_EQ(auth_header(*dsn, c.timestamp), c.header) << c.dsn;
  }
  EXPECT_EQ(kClientName.size(), 10u);

  // Escapes in the key and secret are decoded; a query or fragment is dropped.
  auto escaped = parse_dsn("https://pub%2Bkey:s%40lt@host.example/7?x=1#top");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->public_key, "pub+key");
  EXPECT_EQ(escaped->secret_key, "s@lt");
  EXPECT_EQ(envelope_url(*escaped), "https://host.example/api/7/envelope/");
}

TEST(Dsn, RejectsMalformedWithoutEchoingTheKey) {
  const std::string k(kKey);
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a URL"},
      {"not a dsn", "not a URL"},
      {"ftp://" + k + "@host/42", "scheme 'ftp'"},
      {"https://host.example/42", "no public key"},
      {"https://" + k + "@host.example/", "no project id"},
      {"https://" + k + "@host.example", "no project id"},
      {"https://" + k + "@/42", "no host"},
      {"https://" + k + "@host name/42", "not a URL"},
      {"https://" + k + "@[::1/42", "not a URL"},
      {"https://" + k + "@host.example:99999/42", "not a URL"},
      {"https://" + k + "@host.example:4x/42", "not a URL"},
      {"https://" + k + "@host.example/team/../42", "not a URL"},
      {"https://" + k + "@host.example/te am/42", "not a URL"},
      {"https://" + k + "%4@host.example/42", "not a URL"},
      {"https://" + k + ":se cret@host.example/42", "not a URL"},
  };
  for (const auto& [text, expected] : cases) {
    auto dsn = parse_dsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_NE(dsn.error().find(expected), std::string::npos) << text << " -> " << dsn.error();
    EXPECT_EQ(dsn.error().find(k), std::string::npos) << dsn.error();
  }
}

TEST(Dsn, TimestampNeverUsesExponentForm) {
  for (double t : {1e9, 1.7e9, 1734393600.1, 1e15, 9.87654321e12, 0.0, 2e-3}) {
    const std::string text = format_timestamp(t);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::stod(text), t) << text;
  }
  EXPECT_EQ(format_timestamp(1734393600.1), "1734393600.1");
}

TEST(Dsn, CompiledInDsnParses) {
  auto dsn = parse_dsn(config::deployment::kCrashReportDsn);
  ASSERT_TRUE(dsn) << dsn.error();
  EXPECT_EQ(dsn->public_key.size(), 32u);
  EXPECT_EQ(dsn->project_id.size(), 16u);
}

Event sample_event() {
  return fatal_event("fatal", "sample", {.release = "pelio@0.1.58", .environment = "production"}, capture_stack(0));
}

std::shared_ptr<HttpTransport> transport_to(const LoopbackServer& server) {
  auto dsn = parse_dsn(loopback_dsn(server));
  EXPECT_TRUE(dsn);
  auto transport = HttpTransport::create(*dsn);
  EXPECT_NE(transport, nullptr);
  return transport;
}

TEST(HttpTransport, FlushWithNothingInFlightAnswersAtOnce) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  auto transport = transport_to(server);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(transport->flush(5s));
  EXPECT_TRUE(transport->flush(0ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(HttpTransport, FlushWaitsForEveryRequestAndNoLonger) {
  // The server holds every answer until the test lets it go, and the test
  // does so only once both sends have returned: a send that waited for the
  // network would keep the gate shut until the server gave up (8 s, inside
  // the transport's 10-second request limit). No clock bound that a loaded
  // machine could break.
  std::mutex mutex;
  std::condition_variable changed;
  bool gate_open = false;
  int gave_up = 0;
  int answered = 0;
  LoopbackServer server([&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 8s, [&] { return gate_open; })) ++gave_up;
    ++answered;
    return Answer{};
  });
  auto transport = transport_to(server);
  transport->send_envelope(sample_event());
  transport->send_envelope(sample_event());
  ASSERT_TRUE(server.wait_for_requests(2, 10s)) << "both requests run at the same time";
  EXPECT_FALSE(transport->flush(0ms));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(gave_up, 0) << "send_envelope must not wait for the network";
    EXPECT_EQ(answered, 0);
    gate_open = true;
  }
  changed.notify_all();
  EXPECT_TRUE(transport->flush(10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered, 2) << "flush answered before every request had its answer";
  EXPECT_EQ(gave_up, 0);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpTransport, FlushPastItsTimeoutAnswersFalse) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{.never_answer = true}; });
  auto transport = transport_to(server);
  transport->send_envelope(sample_event());
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(transport->flush(200ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
}

TEST(HttpTransport, ErrorAnswersAreNotRetried) {
  for (int status : {429, 500}) {
    LoopbackServer server([&](const RecordedRequest&) {
      return Answer{.status = status, .headers = {{"Retry-After", "1"}, {"X-Sentry-Rate-Limits", "60::organization"}}};
    });
    auto transport = transport_to(server);
    transport->send_envelope(sample_event());
    EXPECT_TRUE(transport->flush(5s)) << status;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.requests().size(), 1u) << status;
    // A later envelope is still sent: the rate-limit answer is not looked at.
    transport->send_envelope(sample_event());
    EXPECT_TRUE(transport->flush(5s));
    EXPECT_EQ(server.requests().size(), 2u) << status;
  }
}

// What a fatal stop in a child sent to the recorder.
struct SentEvent {
  RecordedRequest request;
  Json event;
  size_t n_requests = 0;
};

SentEvent only_event(const LoopbackServer& server) {
  SentEvent sent;
  const auto requests = server.requests();
  sent.n_requests = requests.size();
  if (requests.empty()) return sent;
  sent.request = requests[0];
  const std::string& body = sent.request.body;
  const size_t first = body.find('\n');
  const size_t second = body.find('\n', first + 1);
  EXPECT_NE(second, std::string::npos) << body;
  if (second == std::string::npos) return sent;
  auto item_header = json::parse(std::string_view(body).substr(first + 1, second - first - 1));
  EXPECT_TRUE(item_header);
  EXPECT_EQ((*item_header)["type"], "event");
  const size_t length = (*item_header)["length"].get<size_t>();
  EXPECT_LE(second + 1 + length, body.size());
  auto event = json::parse(std::string_view(body).substr(second + 1, length));
  EXPECT_TRUE(event);
  if (event) sent.event = *event;
  auto header = json::parse(std::string_view(body).substr(0, first));
  EXPECT_TRUE(header);
  if (header && event) {
    EXPECT_EQ((*header)["event_id"], (*event)["event_id"]);
  }
  return sent;
}

void expect_native_fatal_event(const SentEvent& sent, std::string_view message_part) {
  ASSERT_EQ(sent.n_requests, 1u);
  EXPECT_EQ(sent.request.method, "POST");
  EXPECT_EQ(sent.request.target, "/api/4507000000000042/envelope/");
  const auto auth = sent.request.header("X-Sentry-Auth");
  ASSERT_TRUE(auth);
  const std::regex form("Sentry sentry_key=" + std::string(kKey) +
                        ", sentry_version=7, sentry_timestamp=([0-9]+(\\.[0-9]+)?), sentry_client=pelio-core");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*auth, match, form)) << *auth;
  const double sent_at = std::stod(match[1].str());
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(sent_at, now, 120.0);

  const Json& e = sent.event;
  EXPECT_EQ(e["release"], "pelio@0.1.58");
  EXPECT_EQ(e["environment"], "production");
  EXPECT_EQ(e["level"], "fatal");
  EXPECT_EQ(e["tags"]["app.platform"], "linux");
  EXPECT_EQ(e["tags"]["event.process"], "native");
  EXPECT_EQ(std::string(e["event_id"]).size(), 32u);
  const Json& exception = e["exception"]["values"][0];
  EXPECT_NE(std::string(exception["value"]).find(message_part), std::string::npos) << exception["value"];
  const Json& frames = exception["stacktrace"]["frames"];
  ASSERT_TRUE(frames.is_array());
  ASSERT_GE(frames.size(), 1u);
  bool names_fatal = false;
  for (const Json& frame : frames) {
    EXPECT_TRUE(std::regex_match(std::string(frame["instruction_addr"]), std::regex("0x[0-9a-f]+")));
    if (frame.contains("function") && std::string(frame["function"]).find("pelio::fatal") != std::string::npos)
      names_fatal = true;
  }
  EXPECT_TRUE(names_fatal) << frames.dump();
}

// Runs `crash` in a child that started crash reporting towards the recorder
// with the SENTRY_* variables pointing elsewhere.
testing::ChildOutcome crash_child(const LoopbackServer& server, const std::function<void()>& crash) {
  return testing::run_in_child([&] {
    ::setenv("SENTRY_ENVIRONMENT", "staging", 1);
    ::setenv("SENTRY_DSN", "http://ffffffffffffffffffffffffffffffff@127.0.0.1:1/1", 1);
    ::setenv("SENTRY_RELEASE", "other@9.9.9", 1);
    auto reporter = start(loopback_dsn(server), "0.1.58");
    if (!reporter) ::_exit(3);
    crash();
  });
}

TEST(CrashReportFatalStop, SendsOneEnvelopeBeforeTheAbort) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  const auto outcome = crash_child(server, [] { pelio::fatal("library index is inconsistent"); });
  EXPECT_EQ(outcome.term_signal, SIGABRT) << outcome.stderr_text;
  EXPECT_NE(outcome.stderr_text.find("library index is inconsistent"), std::string::npos);
  expect_native_fatal_event(only_event(server), "library index is inconsistent");
}

TEST(CrashReportFatalStop, FailedCheckIsReported) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  const auto outcome = crash_child(server, [] {
    const int n_slots = 2;
    PELIO_CHECK(n_slots == 3, "engine slot count");
  });
  EXPECT_EQ(outcome.term_signal, SIGABRT);
  expect_native_fatal_event(only_event(server), "engine slot count");
}

TEST(CrashReportFatalStop, UncaughtExceptionIsReported) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  const auto outcome = crash_child(server, [] {
    std::thread([] { throw std::runtime_error("voice table corrupt"); }).join();
  });
  EXPECT_EQ(outcome.term_signal, SIGABRT) << outcome.stderr_text;
  EXPECT_NE(outcome.stderr_text.find("uncaught exception std::runtime_error: voice table corrupt"),
            std::string::npos)
      << outcome.stderr_text;
  expect_native_fatal_event(only_event(server), "voice table corrupt");
}

TEST(CrashReportFatalStop, SignalCrashWritesOneLineAndSendsNothing) {
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  const auto outcome = crash_child(server, [] { ::raise(SIGSEGV); });
  EXPECT_EQ(outcome.term_signal, SIGSEGV);
  EXPECT_EQ(outcome.stderr_text,
            "fatal: the process received SIGSEGV and stops (no crash report is sent for a signal)\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.n_connections(), 0u);
}

TEST(CrashReportFatalStop, WithoutAUsableDsnAbortsAtOnce) {
  const auto outcome = testing::run_in_child([] {
    if (start("https://no-key.example/42", "0.1.58")) ::_exit(3);
    pelio::fatal("early failure");
  });
  EXPECT_EQ(outcome.term_signal, SIGABRT);
  EXPECT_NE(outcome.stderr_text.find("Crash reporting is off: crash-report DSN has no public key"),
            std::string::npos)
      << outcome.stderr_text;
  EXPECT_NE(outcome.stderr_text.find("early failure"), std::string::npos);
  EXPECT_LT(outcome.elapsed, 2s);
}

}  // namespace
}  // namespace pelio::crash_reporting
