// Tests only: a small HTTP/1.1 server on 127.0.0.1 that records every request
// and answers through a handler, optionally over TLS; and a throw-away
// certificate authority made with the openssl tool.
//
//   pelio::testing::LoopbackServer server([](const auto&) { return Answer{.status = 200}; });
//   client.send({.url = server.url("/x")});
//   EXPECT_EQ(server.requests().size(), 1u);
//
// Each connection runs on its own thread and carries one request, or more
// while the answers say keep_alive. The
// handler runs on those threads. Destruction stops everything, including
// connections held open by `never_answer`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/base/result.h"

namespace pelio::testing {

struct RecordedRequest {
  std::string method{};
  std::string target{};  // as sent: a path, or a whole URL when sent to a proxy
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // The body is sent in pieces of this size with a pause after each; 0
  // sends it at once.
  size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{0};
  // Keep the connection open and never answer.
  bool never_answer = false;
  // Keep the connection for the client's next request.
  bool keep_alive = false;
  // Announce no length: the body ends when the connection closes.
  bool omit_length = false;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

struct TlsFiles {
  std::filesystem::path cert_chain{};  // PEM
  std::filesystem::path key{};         // PEM
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path, or https for a TLS server.
  std::string url(std::string_view path = "/") const;
  std::vector<RecordedRequest> requests() const;
  // Waits until at least n requests were recorded; false on timeout.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
  // Number of connections accepted (also those whose TLS handshake failed).
  size_t n_connections() const { return n_connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  void* tls_ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> n_connections_{0};
  std::thread acceptor_{};
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_{};
  std::vector<std::thread> connections_{};
};

// A root CA and a server certificate for 127.0.0.1 and localhost signed by
// it, written into `dir` with the openssl tool.
struct TestPki {
  std::filesystem::path ca_cert{};
  std::string ca_pem{};
  TlsFiles server{};
};
Result<TestPki> make_test_pki(const std::filesystem::path& dir);

// Sets (or with none, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_{};
  std::optional<std::string> old_{};
};

// A fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(std::string_view prefix);

}  // namespace pelio::testing
