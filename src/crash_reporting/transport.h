// HttpTransport: posts crash-report envelopes to the service's envelope
// endpoint in the background, and lets the reporter wait for them.
//
//   auto transport = HttpTransport::create(*parse_dsn(dsn_text));
//   transport->send_envelope(event);          // returns at once
//   transport->flush(std::chrono::seconds(5)); // true when nothing is in flight
//
// No queue, no retry, and the answer is never read: a failed, refused (429,
// 500) or slow send is simply lost. Each envelope is sent on a thread of its
// own, with a 10-second limit per request.
//
// Threads: every member may be called from any thread, including one that is
// making a fatal stop; send_envelope takes a lock only to count the request.
// The transport is shared (std::shared_ptr) and outlives nothing it sends:
// sending threads hold their own references.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "crash_reporting/dsn.h"
#include "crash_reporting/event.h"
#include "framework/http/client.h"

namespace pelio::crash_reporting {

class HttpTransport {
 public:
  // `now_unix_seconds` is the time stamp of the auth header, taken once.
  static std::shared_ptr<HttpTransport> create(const Dsn& dsn, double now_unix_seconds);
  static std::shared_ptr<HttpTransport> create(const Dsn& dsn);

  void send_envelope(const Event& event);
  // Waits until no request is in flight or `timeout` has passed; true when
  // none is in flight.
  bool flush(std::chrono::milliseconds timeout);
  bool shutdown(std::chrono::milliseconds timeout) { return flush(timeout); }

  const std::string& envelope_url() const { return envelope_url_; }
  const std::string& auth_header() const { return auth_header_; }

  struct InFlight {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
  };

 private:
  HttpTransport(std::string envelope_url, std::string auth_header, http::Client client);

  std::string envelope_url_;
  std::string auth_header_;
  http::Client client_;
  std::shared_ptr<InFlight> in_flight_;
};

}  // namespace pelio::crash_reporting
