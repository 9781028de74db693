#include "crash_reporting/reporter.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "framework/base/log.h"

namespace pelio::crash_reporting {
namespace {

// Reached from std::terminate, so an uncaught exception becomes a fatal
// stop, which the fatal hook reports.
[[noreturn]] void on_terminate() {
  std::string message = "uncaught exception";
  if (std::exception_ptr current = std::current_exception()) {
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      message += " ";
      message += status == 0 && name ? name : type->name();
      std::free(name);
    }
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message += ": ";
      message += e.what();
    } catch (...) {
    }
  } else {
    message = "std::terminate called without an active exception";
  }
  pelio::fatal(message);
}

void write_stderr(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  while (n > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, n);
    if (written <= 0) return;
    text += written;
    n -= static_cast<size_t>(written);
  }
}

// Async-signal-safe: fixed texts and write() only.
void on_fatal_signal(int sig) {
  const char* name = "a fatal signal";
  switch (sig) {
    case SIGSEGV: name = "SIGSEGV"; break;
    case SIGBUS: name = "SIGBUS"; break;
    case SIGILL: name = "SIGILL"; break;
    case SIGFPE: name = "SIGFPE"; break;
  }
  write_stderr("fatal: the process received ");
  write_stderr(name);
  write_stderr(" and stops (no crash report is sent for a signal)\n");
  // SA_RESETHAND restored the default action: the signal ends the process.
  ::raise(sig);
}

void install_signal_handlers() {
  // A stack overflow leaves no stack for the handler: give it its own.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &action, nullptr);
}

std::shared_ptr<Reporter>& bound_reporter() {
  static std::shared_ptr<Reporter> reporter;
  return reporter;
}

}  // namespace

std::string release_for(std::string_view version) { return "pelio@" + std::string(version); }

Reporter::Reporter(std::string release, std::shared_ptr<HttpTransport> transport,
                   std::chrono::milliseconds shutdown_timeout)
    : release_(std::move(release)), transport_(std::move(transport)), shutdown_timeout_(shutdown_timeout) {}

void Reporter::set_tag(std::string key, std::string value) {
  std::lock_guard lock(tags_mutex_);
  for (auto& [k, v] : tags_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  tags_.emplace_back(std::move(key), std::move(value));
}

std::string Reporter::capture_fatal(std::string_view message) {
  EventContext context{.release = release_, .environment = std::string(kEnvironment)};
  {
    std::lock_guard lock(tags_mutex_);
    context.tags = tags_;
  }
  const Event event = fatal_event("fatal", message, context, capture_stack(0));
  transport_->send_envelope(event);
  transport_->flush(shutdown_timeout_);
  return event.event_id;
}

std::shared_ptr<Reporter> start(std::string_view dsn_text, std::string_view version) {
  std::set_terminate(on_terminate);
  install_signal_handlers();

  Result<Dsn> dsn = parse_dsn(dsn_text);
  if (!dsn) {
    log::line("Crash reporting is off: " + dsn.error());
    return nullptr;
  }
  auto reporter = std::make_shared<Reporter>(release_for(version), HttpTransport::create(*dsn));
  reporter->set_tag("app.platform", "linux");
  reporter->set_tag("event.process", std::string(kProcessTagValue));

  bound_reporter() = reporter;
  set_fatal_hook([weak = std::weak_ptr<Reporter>(reporter)](std::string_view message) {
    if (auto r = weak.lock()) r->capture_fatal(message);
  });
  return reporter;
}

}  // namespace pelio::crash_reporting
