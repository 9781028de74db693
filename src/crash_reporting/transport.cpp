#include "crash_reporting/transport.h"

#include <system_error>
#include <thread>

namespace pelio::crash_reporting {
namespace {

constexpr std::chrono::seconds kRequestLimit{10};

double now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

void finish(HttpTransport::InFlight& in_flight) {
  {
    std::lock_guard lock(in_flight.mutex);
    --in_flight.count;
  }
  in_flight.changed.notify_all();
}

}  // namespace

HttpTransport::HttpTransport(std::string envelope_url, std::string auth_header, http::Client client)
    : envelope_url_(std::move(envelope_url)),
      auth_header_(std::move(auth_header)),
      client_(std::move(client)),
      in_flight_(std::make_shared<InFlight>()) {}

std::shared_ptr<HttpTransport> HttpTransport::create(const Dsn& dsn, double now) {
  return std::shared_ptr<HttpTransport>(new HttpTransport(crash_reporting::envelope_url(dsn),
                                                         crash_reporting::auth_header(dsn, now),
                                                         http::Client::create({.total_timeout = kRequestLimit})));
}

std::shared_ptr<HttpTransport> HttpTransport::create(const Dsn& dsn) { return create(dsn, now_unix_seconds()); }

void HttpTransport::send_envelope(const Event& event) {
  Result<std::string> bytes = serialize_envelope(event);
  if (!bytes) return;
  http::Request request{.url = envelope_url_,
                        .method = http::Method::Post,
                        .headers = {{"X-Sentry-Auth", auth_header_},
                                    {"Content-Type", "application/x-sentry-envelope"}},
                        .body = std::move(*bytes)};
  {
    std::lock_guard lock(in_flight_->mutex);
    ++in_flight_->count;
  }
  try {
    std::thread([client = client_, in_flight = in_flight_, request = std::move(request)] {
      // The answer, whatever it is, is not looked at: no retry, no rate limits.
      (void)client.send(request);
      finish(*in_flight);
    }).detach();
  } catch (const std::system_error&) {
    finish(*in_flight_);  // no thread: the envelope is lost
  }
}

bool HttpTransport::flush(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(in_flight_->mutex);
  return in_flight_->changed.wait_until(lock, deadline, [&] { return in_flight_->count == 0; });
}

}  // namespace pelio::crash_reporting
