/*
 * Runs a small HTTP/1.1 server for tests on the IPv4 loopback address and supplies helpers for
 * test certificates, environment variables and temporary folders. The constructor binds and
 * listens before it starts the acceptor thread, which gives each accepted connection a thread of
 * its own in serve(). That thread loops: it reads a request through Stream, records it under
 * mutex_, wakes waiters, calls the handler, then writes the answer. The waiting loops look at
 * stop_ at short intervals, which is how the destructor ends the threads before it joins them and
 * frees what they use.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace pelio::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 could yield.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The back also loses '\r', since getline splits the head at '\n' and leaves the '\r' of each CRLF
// on the line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One connection's byte stream, plain or TLS, with reads that give up when
// the server stops.
class Stream {
 public:
  // Borrows fd and ssl without closing or freeing them; serve() does that once its loop has ended.
  // The stop flag is held by reference and must outlive the stream.
  Stream(int fd, SSL* ssl, const std::atomic<bool>& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

  // Bytes read, 0 at the end, -1 on error or stop.
  long read_some(char* buf, size_t n) {
    for (;;) {
      // Bytes that OpenSSL has already decrypted no longer show up on the socket, so poll could
      // wait for data that is in hand.
      if (ssl_ && SSL_pending(ssl_) > 0) break;
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long a quiet connection takes to notice stop.
      const int r = ::poll(&p, 1, 50);
      if (stop_.load()) return -1;
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return -1;
    }
    if (ssl_) {
      const int r = SSL_read(ssl_, buf, static_cast<int>(n));
      // Only a TLS close notification counts as a regular end (0); other failures, such as a
      // broken connection, give -1.
      return r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd_, buf, n, 0);
  }

  // Repeats after partial writes until everything is sent. MSG_NOSIGNAL makes a plain send to a
  // closed peer fail instead of raising SIGPIPE.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                    : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stop_;
};

// Gives nullopt when the peer closes, reading fails or the server stops before a request is
// complete, and serve() then ends the connection.
std::optional<RecordedRequest> read_request(Stream& stream) {
  std::string data;
  char buf[4096];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = stream.read_some(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
    // Caps the bytes gathered while the end of the head is still missing at 1 MiB (1 << 20 =
    // 1048576); the body loop below has no such cap.
    if (data.size() > (1 << 20)) return std::nullopt;
  }
  RecordedRequest request;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(head, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(std::string(trim(std::string_view(line).substr(0, colon))),
                                 std::string(trim(std::string_view(line).substr(colon + 1))));
  }
  size_t length = 0;
  if (auto value = request.header("Content-Length")) length = std::stoul(*value);
  // Reads come in blocks of up to 4096 bytes, so the start of the body may already be in data; + 4
  // skips the "\r\n\r\n".
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const long n = stream.read_some(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    request.body.append(buf, static_cast<size_t>(n));
  }
  return request;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::abort();
    }
    tls_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so servers can
  // run side by side.
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: once the acceptor is joined, no new connection thread can appear. The list
  // is swapped out so that the joins run without mutex_, which a serve() thread may still need to
  // record its request.
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  if (tls_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting too, so requests recorded before this call count.
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++n_connections_;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Stream stream(fd, ssl, stop_);
  bool keep_alive = true;
  while (keep_alive && !stop_) {
    auto request = read_request(stream);
    if (!request) break;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a waiting test sees the request even if it is never
      // answered.
      requests_.push_back(*request);
    }
    recorded_.notify_all();
    Answer answer = handler_(*request);
    keep_alive = answer.keep_alive;
    if (answer.never_answer) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
      for (const auto& [key, value] : answer.headers) head += key + ": " + value + "\r\n";
      if (answer.omit_length) {
        // Without a length only the close marks the end of the body, so this overrides the
        // keep_alive of the answer.
        keep_alive = false;
        head += "Connection: close\r\n\r\n";
      } else {
        head += "Content-Length: " + std::to_string(answer.body.size()) +
                (keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
      }
      bool ok = stream.write_all(head);
      // Cleared only after the head is built, so a HEAD answer still announces the length of the
      // full body.
      if (request->method == "HEAD") answer.body.clear();
      // The step is at least 1, so the loop always advances. A 10-byte body with chunk_bytes 4
      // goes out as 4, 4 and 2 bytes, as substr shortens the last piece.
      const size_t step = answer.chunk_bytes ? answer.chunk_bytes : std::max<size_t>(answer.body.size(), 1);
      for (size_t at = 0; ok && at < answer.body.size() && !stop_; at += step) {
        ok = stream.write_all(std::string_view(answer.body).substr(at, step));
        if (answer.chunk_pause.count() > 0) std::this_thread::sleep_for(answer.chunk_pause);
      }
      if (!ok) break;
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(fd);
}

Result<TestPki> make_test_pki(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=CA:FALSE\n";
  const std::string script =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Pelio Test Root' -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
      "-days 2 -extfile server.ext";
  // The parentheses group the whole && chain, so output from each of its commands lands in
  // openssl.log.
  const std::string quiet = "( " + script + " ) >'" + d + "/openssl.log' 2>&1";
  if (std::system(quiet.c_str()) != 0) return Err("openssl failed; see " + d + "/openssl.log");
  std::ifstream ca(dir / "ca.pem");
  std::stringstream pem;
  pem << ca.rdbuf();
  return TestPki{dir / "ca.pem", pem.str(), TlsFiles{dir / "server.pem", dir / "server.key"}};
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into old_ because setenv may invalidate the pointer from getenv. An unset variable
  // leaves old_ empty, while one set to "" is kept and restored as "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::random_device rd;
  for (;;) {
    auto dir = std::filesystem::temp_directory_path() /
               (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false if the folder already exists, so a name clash leads to
    // another try; other errors throw and end the loop.
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

}  // namespace pelio::testing
