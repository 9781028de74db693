/*
 * Answers the page's IPC requests by running commands. handle checks the request, finds the
 * command, reads the arguments by content type and passes an Invocation to run, which picks the
 * thread from the command's run_on and turns the handler's result into a response. Large bodies
 * are read, and some handlers run, on other threads; their responses return through run_on_main.
 * Queued work holds a plain pointer to the Bridge and, while a body is being read, to the command,
 * so both must outlive it.
 */
#include "framework/ipc/bridge.h"

#include <sys/random.h>

#include <cctype>
#include <memory>

#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/base/utf8.h"

namespace pelio {
namespace {

std::vector<uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// An absent header reads as empty text. handle passes the names in lower case.
std::string header(const IpcRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Media type without parameters, lower case.
std::string media_type(std::string value) {
  // "Application/JSON ; charset=utf-8" ends up as "application/json": the space left before the
  // semicolon is removed in the next step.
  if (auto semi = value.find(';'); semi != std::string::npos) value.resize(semi);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

// Compares without stopping at the first difference, so timing tells a
// caller nothing about how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Bodies up to this size are read where they arrive, on the main thread.
constexpr size_t kReadInPlaceBytes = 64 * 1024;

}  // namespace

// The body is four bytes of length, a JSON header of that length, then the byte values back to
// back in the order listed. With "bytes": [["a", 2], ["b", 3]] exactly five bytes must follow the
// header, two for a and three for b.
Result<Json> read_args_with_bytes(std::span<const uint8_t> body) {
  if (body.size() < 4) return Err("the body is shorter than its header");
  // The lowest byte comes first: 2C 01 00 00 gives 44 + 1 * 256 = 300.
  const size_t n_json = size_t{body[0]} | size_t{body[1]} << 8 | size_t{body[2]} << 16 | size_t{body[3]} << 24;
  // The size is at least 4 here, so the subtraction cannot wrap, whereas n_json + 4 could where
  // size_t has 32 bits.
  if (n_json > body.size() - 4) return Err("the body is shorter than its header says");
  auto head = json::parse(std::string_view(reinterpret_cast<const char*>(body.data() + 4), n_json));
  if (!head) return Err(head.error());
  // contains has to come before each [], which would otherwise add the missing key with a null
  // value.
  if (!head->is_object() || !head->contains("args") || !(*head)["args"].is_object() || !head->contains("bytes") ||
      !(*head)["bytes"].is_array())
    return Err("the header is not {\"args\": {...}, \"bytes\": [...]}");
  Json args = std::move((*head)["args"]);
  std::span<const uint8_t> rest = body.subspan(4 + n_json);
  for (const Json& item : (*head)["bytes"]) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number_unsigned())
      return Err("a byte value is not listed as [key, length]");
    const uint64_t n = item[1].get<uint64_t>();
    // Must come before the copy and the subspan below, neither of which checks its bounds.
    if (n > rest.size()) return Err("the byte value `" + item[0].get<std::string>() + "` runs past the end of the body");
    // A byte value replaces an argument of the same key. Stored as binary, it is taken by
    // required_bytes as it is, without a check of each item.
    args[item[0].get<std::string>()] = Json::binary(std::vector<uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n)));
    rest = rest.subspan(n);
  }
  if (!rest.empty())
    return Err("the body goes on for " + std::to_string(rest.size()) + (rest.size() == 1 ? " byte" : " bytes") +
               " after its last byte value");
  return args;
}

namespace {

// The argument object of a body of the given media type, or the refusal
// text. Bounded, so that no body can take the stack or the memory of the
// program: the limits name themselves in the refusal.
Result<Json> read_args(std::string_view command, std::string_view type, const std::vector<uint8_t>& body) {
  const std::string refused = "invalid args for command `" + std::string(command) + "`: ";
  if (type == kArgsWithBytesType) {
    auto read = read_args_with_bytes(body);
    if (!read) return Err(refused + read.error());
    return read;
  }
  // A command that takes no arguments can be called with no body at all. For a body that is not
  // empty, a type other than kArgsWithBytesType means JSON.
  if (body.empty()) return Json::object();
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // The parser's syntax errors start with "not valid JSON" and need a subject to read as a
  // sentence; its messages about limits bring their own.
  if (!parsed) return Err(refused + (parsed.error().starts_with("not valid JSON") ? "the body is " : "") + parsed.error());
  if (!parsed->is_object()) return Err(refused + "the body is not a JSON object");
  return parsed;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // An escape that is cut short or has a wrong digit is kept as it stands, so "100%" stays
      // "100%".
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not decoded again: "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // Escapes can spell bytes that are not UTF-8. The repair waits until all are joined, because one
  // character may be spread over several escapes.
  return utf8::lossy(out);
}

std::string new_invoke_key() {
  uint8_t raw[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each round continues where the last one
  // stopped. The 16 bytes become 32 hex digits.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) fatal("the system's random source failed while making the invoke key");
    got += static_cast<size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string key;
  for (uint8_t b : raw) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

Bridge::Bridge(App& app, std::string invoke_key, std::string app_origin, std::string ipc_prefix)
    : app_(app), invoke_key_(std::move(invoke_key)), app_origin_(std::move(app_origin)),
      ipc_prefix_(std::move(ipc_prefix)) {}

IpcResponse Bridge::make(int status, std::string content_type, std::vector<uint8_t> body) const {
  IpcResponse r;
  r.status = status;
  // Copied here, because the header list below takes content_type by move.
  r.content_type = content_type;
  r.body = std::move(body);
  r.headers = {{"Content-Type", std::move(content_type)},
               {"Access-Control-Allow-Origin", app_origin_},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  return r;
}

IpcResponse Bridge::error(int status, std::string_view text) const {
  // The text is sent as a JSON string, so the body matches its content type whatever characters
  // the text holds.
  return make(status, "application/json", to_bytes(json::quote(text)));
}

IpcResponse Bridge::reply(Result<Reply> result) const {
  if (!result) return error(400, result.error());
  if (result->is_bytes())
    return make(200, "application/octet-stream", std::move(result->data()));
  return make(200, "application/json", to_bytes(json::write(result->value())));
}

void Bridge::handle(IpcRequest request, Responder respond) {
  // Preflight of the page's POST (it carries a custom header and a JSON or
  // byte body); nothing runs, so it needs no key.
  if (request.method == "OPTIONS") {
    IpcResponse r = make(204, "text/plain", {});
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, " + std::string(kInvokeKeyHeader));
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return respond(std::move(r));
  }
  // The body is not read until these checks have passed and the command has been admitted and
  // found.
  if (request.method != "POST") return respond(error(405, "Only POST calls commands, not " + request.method));
  if (!request.from_main_view) return respond(error(403, "Refused: the call does not come from the main window"));
  if (header(request, "origin") != app_origin_) return respond(error(403, "Refused: the caller is not on the app origin"));
  std::string key_header(kInvokeKeyHeader);
  for (auto& c : key_header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!same_key(header(request, key_header), invoke_key_))
    return respond(error(403, "Refused: the call carries no valid invoke key"));
  if (!request.uri.starts_with(ipc_prefix_)) return respond(error(400, "Not a command address: " + request.uri));

  std::string_view encoded = std::string_view(request.uri).substr(ipc_prefix_.size());
  // The query is cut off before decoding, so an escaped question mark (%3F) stays part of the
  // name.
  if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  std::string name = percent_decode(encoded);

  // Only the main view's top frame on the app origin gets this far. A
  // plug-in command is checked before it is looked up, so an ungranted one
  // is refused as such whether or not the plug-in has it.
  Caller caller{request.window_label, true};
  if (auto admitted = app_.commands().admit(name, caller); !admitted) return respond(error(403, admitted.error()));
  const Command* command = app_.commands().find(name);
  if (!command) return respond(error(404, command_not_found(name)));

  const std::string type = media_type(header(request, "content-type"));
  // Shared, because the invocation may pass through several queued jobs. Its arguments start as an
  // empty object and stay so for a raw body, which the handler finds in body instead.
  auto call = std::make_shared<Invocation>(
      Invocation{name, Args(name, Json::object()), {}, false, app_, request.headers, std::move(caller)});
  if (type == "application/octet-stream") {
    call->body = std::move(request.body);
    call->has_raw_body = true;
    return run(*command, std::move(call), std::move(respond));
  }
  if (request.body.size() <= kReadInPlaceBytes) {
    auto args = read_args(name, type, request.body);
    if (!args) return respond(error(400, args.error()));
    call->args = Args(name, std::move(*args));
    return run(*command, std::move(call), std::move(respond));
  }
  // Larger bodies are read on the blocking pool, so that no call holds the
  // window up while its arguments are read.
  app_.runtime().spawn_blocking([this, command, call, respond, type, body = std::move(request.body)] {
    // This thread only reads call->command; call->args is set later on the main thread. Behind a
    // shared_ptr the result can still be moved out in the inner lambda, whose own captures are
    // const.
    auto args = std::make_shared<Result<Json>>(read_args(call->command, type, body));
    app_.runtime().run_on_main([this, command, call, respond, args] {
      if (!*args) return respond(error(400, args->error()));
      call->args = Args(call->command, std::move(**args));
      run(*command, call, respond);
    });
  });
}

void Bridge::run(const Command& command, std::shared_ptr<Invocation> call, Responder respond) {
  // Here the handler runs to its end before run returns, so the main thread waits for it.
  if (command.run_on == RunOn::main_thread) return respond(reply(command.handler(*call)));
  // The handler is copied into the job, so the job does not use the command reference after run
  // has returned.
  auto job = [this, call, handler = command.handler, respond = std::move(respond)]() mutable {
    auto response = std::make_shared<IpcResponse>(reply(handler(*call)));
    // respond is called on the main thread although the handler ran elsewhere. The shared_ptr lets
    // the response be moved out of a lambda that is not mutable.
    app_.runtime().run_on_main([respond = std::move(respond), response] { respond(std::move(*response)); });
  };
  if (command.run_on == RunOn::task) app_.runtime().spawn(std::move(job));
  else app_.runtime().spawn_blocking(std::move(job));
}

}  // namespace pelio
