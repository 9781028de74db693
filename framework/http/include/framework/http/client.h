// The program's HTTP client: GET, POST and HEAD with headers and a body,
// answers with status and headers, and streamed downloads with progress and
// cancellation.
//
//   auto client = pelio::http::Client::create({.total_timeout = std::chrono::seconds(10)});
//   auto answer = client.send({.url = "https://example.org/", .method = pelio::http::Method::Head});
//   if (!answer) log::line(answer.error());
//
//   std::atomic<bool> cancel{false};
//   client.download_to_file({.url = model_url}, part_path,
//                            {.on_progress = report, .cancel = &cancel});
//
// Only the root certificates compiled into the program are trusted, never
// the system's store. The proxy comes from the standard proxy variables read
// at each request (see proxy.h). Any status is an answer, not an error: errors
// are transport failures (no connection, bad certificate, time limit,
// cancellation, a sink that refused bytes, a refused redirect). Their texts
// are for a reader: they name the host and the cause in plain words
// ("books.example refused the connection") and leave out the request line;
// the technical text goes to the log.
//
// Every redirect is checked before it is followed: never from https to plain
// http, and never nearer than the first address (to this computer or the
// local network from an address on the internet; see address.h).
//
// A Client is immutable after creation and may be shared by any number of
// threads; each request runs on the calling thread and blocks it. Requests of
// one Client share connections, DNS answers and TLS sessions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace pelio::http {

enum class Method { Get, Post, Head };

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string url{};
  Method method = Method::Get;
  std::vector<Header> headers{};
  std::string body{};  // sent for Post only
};

struct Response {
  long status = 0;
  // Headers of the final answer (after redirects), in arrival order.
  std::vector<Header> headers{};
  // The body, empty for a download (it went to the sink) and for Head.
  std::string body{};
  // First header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// Progress of a body being received: bytes so far and, when the server
// announced it, the expected total. Called as pieces arrive and, once the
// first has, about once a second while the body pauses (with the same count).
using ProgressFn = std::function<void(std::uint64_t n_received, std::optional<std::uint64_t> n_total)>;
// Receives each piece of the body as it arrives; an error stops the transfer
// and becomes the request's error.
using ChunkSink = std::function<Status(std::string_view bytes)>;
// Sees the final answer's status and headers once, before its first body
// piece (not at all for an answer without a body); an error stops the
// transfer and becomes the request's error, so nothing of a refused answer
// reaches the sink.
using ResponseCheck = std::function<Status(long status, const std::vector<Header>& headers)>;
// Sees each redirect's target (absolute) before it is followed, after the
// client's own rule let it pass; an error stops the request and becomes its
// error.
using RedirectCheck = std::function<Status(std::string_view from_url, std::string_view to_url)>;

struct Transfer {
  ProgressFn on_progress{};
  ResponseCheck on_response{};
  RedirectCheck on_redirect{};
  // Set from any thread to stop the transfer; checked several times a second
  // and whenever data arrives. The request then fails with kCancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Stops a transfer that receives fewer than kStallBytes within this time,
  // waiting for the answer included; zero never stops it.
  std::chrono::milliseconds stall_timeout{0};
};

// What a transfer must receive within its stall time to count as moving.
inline constexpr std::uint64_t kStallBytes = 1024;

// The error text of a cancelled transfer.
inline constexpr std::string_view kCancelled = "Cancelled";

struct Options {
  // Zero means no limit.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds total_timeout{0};
  // Redirects followed; zero follows none.
  int max_redirects = 10;
  // Tests only: one more trusted root, PEM text, besides the built-in list.
  std::string extra_root_pem_for_tests{};
};

class Client {
 public:
  // Touches no libcurl: the first request opens it, and a failure to open
  // it is that request's error.
  static Client create(Options options = {});

  // The whole answer in memory.
  Result<Response> send(const Request& request) const;
  // The body goes to `sink` piece by piece; Response::body stays empty.
  Result<Response> download(const Request& request, const ChunkSink& sink,
                            const Transfer& transfer = {}) const;
  // The body goes to `path` (created or truncated); on any failure, and on
  // an answer that is not 2xx, the partial file is removed.
  Result<Response> download_to_file(const Request& request, const std::filesystem::path& path,
                                    const Transfer& transfer = {}) const;

  const Options& options() const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_{};
};

// "GET", "POST", "HEAD".
std::string_view method_name(Method method);

// An answer's status for a reader: "books.example answered 404 (Not Found)".
std::string describe_status(std::string_view url, long status);

}  // namespace pelio::http
