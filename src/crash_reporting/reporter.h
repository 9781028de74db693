// The process's crash reporting: turns fatal stops and uncaught exceptions
// into events and sends them through the HttpTransport before the process
// aborts.
//
//   // At start-up, once the version is known:
//   auto reporter = pelio::crash_reporting::start(config::deployment::kCrashReportDsn, "0.1.58");
//   // From then on pelio::fatal(...) and PELIO_CHECK failures are reported.
//
// Release "pelio@<version>", environment always "production" (the SENTRY_*
// variables are never read), tags app.platform and event.process on every
// event, and a 5-second wait for the send before the abort. A crash by signal
// (SIGSEGV and the like) is not reported: nothing that sends can run safely
// in a signal handler, so the handler writes one line to standard error and
// lets the signal end the process.
//
// Threads: a Reporter may be used from any thread. start() is called once,
// on the main thread, before other threads of the program exist; the
// reporter it returns stays bound for the rest of the process.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crash_reporting/transport.h"

namespace pelio::crash_reporting {

// The value of the event.process tag: the event comes from the native core.
inline constexpr std::string_view kProcessTagValue = "native";
inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::chrono::milliseconds kShutdownTimeout{5000};

// "pelio@" + version.
std::string release_for(std::string_view version);

class Reporter {
 public:
  Reporter(std::string release, std::shared_ptr<HttpTransport> transport,
           std::chrono::milliseconds shutdown_timeout = kShutdownTimeout);

  void set_tag(std::string key, std::string value);

  // Sends a fatal event with the calling thread's stack and waits up to the
  // shutdown timeout for it to leave. Returns the event id.
  std::string capture_fatal(std::string_view message);

  bool flush(std::chrono::milliseconds timeout) { return transport_->flush(timeout); }
  const HttpTransport& transport() const { return *transport_; }

 private:
  std::string release_;
  std::shared_ptr<HttpTransport> transport_;
  std::chrono::milliseconds shutdown_timeout_;
  std::mutex tags_mutex_;
  std::vector<std::pair<std::string, std::string>> tags_;
};

// Starts crash reporting for the process: parses the DSN, builds the
// transport and the reporter with both tags, and binds it: fatal hook,
// std::terminate handler and the one-line signal handlers. When the DSN does
// not parse, reporting stays off (one line on standard error) and none is
// returned; the terminate and signal handlers are installed either way.
std::shared_ptr<Reporter> start(std::string_view dsn_text, std::string_view version);

}  // namespace pelio::crash_reporting
