// The command bridge: turns one request of the page (a fetch POST to
// ipc://localhost/<command>) into a call of the command table and its answer
// into one response. Independent of WebKit, so that dispatch and the caller
// checks run in tests without a window.
//
// Requests: the command name percent-encoded in the path; a JSON body
// (Content-Type application/json; empty means {}), raw bytes
// (application/octet-stream), or an argument object with byte values beside
// it (application/x-pelio-args, see kArgsWithBytesType); the header
// "Pelio-Invoke-Key" carrying the per-process key. Only the main web view's top frame on the app origin knows
// the key, so only it is answered; anything else gets 403 and nothing runs.
// Replies: 200 with JSON or bytes; a failure is a non-2xx reply whose body is
// the JSON string of the error. Every reply carries Content-Type and
// Access-Control-Allow-Origin; OPTIONS preflights are answered.
//
// handle() runs on the main thread and calls `respond` exactly once, on the
// main thread (later for task and blocking commands, and for arguments of
// more than 64 KiB, which are read on the blocking pool).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/app.h"

namespace pelio {

struct IpcRequest {
  std::string method;
  std::string uri;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<uint8_t> body;
  bool from_main_view = false;
  std::string window_label = "main";  // the label of the main view's window
};

struct IpcResponse {
  int status = 200;
  std::string content_type;
  std::vector<uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

using Responder = std::function<void(IpcResponse)>;

inline constexpr std::string_view kInvokeKeyHeader = "Pelio-Invoke-Key";

// Arguments whose top-level byte values travel as bytes, not as JSON numbers:
//
//   u32 little-endian n | n bytes of JSON {"args": {...}, "bytes": [[key, length], ...]} | the bytes
//
// The byte values follow one another in the order listed; each becomes the
// binary value of its key, which Args::required_bytes reads (and which JSON
// writes as a number array).
inline constexpr std::string_view kArgsWithBytesType = "application/x-pelio-args";

// The argument object of such a body; the error says what does not fit.
Result<Json> read_args_with_bytes(std::span<const uint8_t> body);

class Bridge {
 public:
  Bridge(App& app, std::string invoke_key, std::string app_origin = "app://localhost",
         std::string ipc_prefix = "ipc://localhost/");

  void handle(IpcRequest request, Responder respond);
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  IpcResponse make(int status, std::string content_type, std::vector<uint8_t> body) const;
  IpcResponse error(int status, std::string_view text) const;
  IpcResponse reply(Result<Reply> result) const;
  // Runs the command where it runs and answers once, on the main thread.
  void run(const Command& command, std::shared_ptr<Invocation> call, Responder respond);

  App& app_;
  std::string invoke_key_;
  std::string app_origin_;
  std::string ipc_prefix_;
};

// A fresh random key (32 lower-case hex digits) from the system's random source.
std::string new_invoke_key();

// Percent-decoding of a path; invalid UTF-8 is replaced.
std::string percent_decode(std::string_view text);

}  // namespace pelio
