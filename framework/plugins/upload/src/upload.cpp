/*
 * Registers a blocking command that streams an HTTP body into a temporary file and renames it to
 * the requested path once its checks pass. The arguments are validated first and settle one byte
 * limit, which both the response callback and the chunk sink enforce. The callbacks share the open
 * file, the byte count and the running digest as locals of a single call, so calls do not mix
 * their state. After the transfer the order is flush, close, check size, check digest, rename.
 */
#include "framework/plugins/upload.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/base/sha256.h"

namespace pelio::plugins {
namespace {

namespace stdfs = std::filesystem;

// Lets unique_ptr close the file on every way out. The result of fclose is dropped here, so write
// errors have to be caught before the file is closed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::string too_large(uint64_t limit) { return "Download is larger than " + std::to_string(limit) + " bytes"; }

// The first Content-Length header decides, whatever its letter case. An empty, non-digit or
// overflowing value counts as no announced length, which leaves the limit to the chunk sink.
std::optional<uint64_t> content_length(const std::vector<http::Header>& headers) {
  for (const auto& h : headers) {
    if (h.name.size() != 14) continue;
    std::string name = h.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "content-length") continue;
    uint64_t n = 0;
    if (h.value.empty()) return std::nullopt;
    for (char c : h.value) {
      // The bound leaves room for one more digit: n * 10 + 9 still fits in 64 bits.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

class UploadPlugin final : public Plugin {
 public:
  UploadPlugin(framework::PathScope& scope, http::Client client, UploadOptions options)
      : scope_(scope), client_(std::move(client)), options_(options) {}
  std::string_view name() const override { return "upload"; }

  Status initialize(App& app) override {
    app.commands().add(plugin_command("upload", "download"), RunOn::blocking,
                       [this](Invocation& call) -> Result<Reply> { return download(call); });
    return {};
  }

 private:
  // Nothing touches the disk until the client runs the callbacks, so the early returns for bad
  // arguments need no cleanup.
  Result<Reply> download(Invocation& call) {
    auto url = call.args.required_string("url");
    if (!url) return Err(url.error());
    if (!url->starts_with("http://") && !url->starts_with("https://"))
      return Err(call.args.invalid("url", "only http and https addresses can be downloaded"));
    auto file = call.args.required_string("filePath");
    if (!file) return Err(file.error());
    auto asked_limit = call.args.optional_f64("maxBytes");
    if (!asked_limit) return Err(asked_limit.error());
    uint64_t limit = options_.max_bytes;
    if (*asked_limit) {
      const double v = **asked_limit;
      if (v < 0 || v != std::floor(v)) return Err(call.args.invalid("maxBytes", "expected a whole number of bytes"));
      // The page can lower the cap but not raise it: with a cap of 100000, 999 gives 999 and 5e9
      // leaves 100000. Comparing before the cast also keeps huge values out of the integer
      // conversion.
      if (v < static_cast<double>(limit)) limit = static_cast<uint64_t>(v);
    }
    auto expected_bytes = call.args.optional_f64("expectedBytes");
    if (!expected_bytes) return Err(expected_bytes.error());
    std::optional<uint64_t> expected_size;
    if (*expected_bytes) {
      const double v = **expected_bytes;
      // Up to 9e15 a double still holds each whole number exactly, so the later equality test on
      // the size is reliable.
      if (v < 0 || v != std::floor(v) || v > 9e15) return Err(call.args.invalid("expectedBytes", "expected a whole number of bytes"));
      expected_size = static_cast<uint64_t>(v);
      // Nothing longer than the announced size is worth receiving.
      if (*expected_size < limit) limit = *expected_size;
    }
    auto digest = call.args.optional_string("sha256");
    if (!digest) return Err(digest.error());
    std::optional<std::string> expected_digest;
    if (*digest) {
      std::string hex = **digest;
      // The digests are compared as text at the end, so upper-case digits are folded here.
      for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return Err(call.args.invalid("sha256", "expected 64 hexadecimal digits"));
      expected_digest = std::move(hex);
    }
    auto progress = call.app.channel_arg(call.args, "onProgress");
    if (!progress) return Err(progress.error());
    stdfs::path target(*file);
    if (!target.is_absolute()) return Err("path must be absolute: " + *file);
    // Resolved before the scope check, so that a path such as "<dir>/../escape" is judged by where
    // it leads. The resolved path is also the one written.
    target = framework::PathScope::resolve(target);
    if (!scope_.is_allowed(target)) return Err("forbidden path: " + *file);

    http::Request request{.url = *url};
    const Json& all = call.args.json();
    // Takes an object of names and values or an array of [name, value] pairs; the array form can
    // repeat a name. Entries that are not strings are skipped without an error.
    if (all.contains("headers")) {
      const Json& h = all["headers"];
      if (h.is_object()) {
        for (auto& [k, v] : h.items())
          if (v.is_string()) request.headers.push_back({k, v.get<std::string>()});
      } else if (h.is_array()) {
        for (const auto& pair : h)
          if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            request.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
      }
    }

    stdfs::path part = target;
    // Appends to the file name rather than adding a path component, so the partial file sits in
    // the target's own folder and the final rename stays within one directory.
    part += ".download";
    std::unique_ptr<std::FILE, FileCloser> out;
    uint64_t written = 0;
    std::optional<Sha256> sha;
    if (expected_digest) sha.emplace();
    auto open_part = [&]() -> Status {
      out.reset(std::fopen(part.c_str(), "wb"));
      if (!out) return Err("cannot create '" + part.string() + "'");
      return {};
    };

    const auto started = std::chrono::steady_clock::now();
    uint64_t last = 0;
    Channel channel = *progress;
    http::Transfer transfer;
    // The body is refused before anything is written when the answer
    // announces more than the limit, and stopped when more arrives anyway.
    transfer.on_response = [&](long status, const std::vector<http::Header>& headers) -> Status {
      if (status < 200 || status >= 300) return Err("Download failed with status " + std::to_string(status));
      if (auto length = content_length(headers); length && *length > limit) return Err(too_large(limit));
      return open_part();
    };
    const http::ChunkSink sink = [&](std::string_view bytes) -> Status {
      // Written never exceeds limit, so the subtraction cannot wrap. With a limit of 100000 and
      // 65536 bytes written, 34464 are left and another piece of 65536 is refused whole.
      if (bytes.size() > limit - written) return Err(too_large(limit));
      if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
        return Err("cannot write '" + part.string() + "' (disk full?)");
      if (sha) sha->update(bytes.data(), bytes.size());
      written += bytes.size();
      return {};
    };
    transfer.on_redirect = options_.redirect_check;
    transfer.stall_timeout = options_.stall_timeout;
    // A fast transfer delivers thousands of pieces a second: the page hears
    // of them at most every kProgressInterval, and of the last one always.
    auto last_sent = started - kProgressInterval;
    std::optional<uint64_t> last_total;
    auto send_progress = [&](uint64_t received, std::optional<uint64_t> total) {
      const auto now = std::chrono::steady_clock::now();
      double seconds = std::chrono::duration<double>(now - started).count();
      // This is the average since the start, not the rate since the last message: 4000000 bytes
      // after 2 seconds give 2000000.
      double speed = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
      channel.send({{"progress", received - last},
                    {"progressTotal", received},
                    {"total", total.value_or(0)},
                    {"transferSpeed", static_cast<uint64_t>(std::min(speed, 1e18))}});
      last = received;
      last_sent = now;
    };
    transfer.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
      last_total = total;
      // Calls without new bytes send nothing, so the page gets no messages with a progress of 0.
      if (received == last) return;
      const bool complete = total && received >= *total;
      if (!complete && std::chrono::steady_clock::now() - last_sent < kProgressInterval) return;
      send_progress(received, total);
    };

    auto response = client_.download(request, sink, transfer);
    // Sends the bytes the interval held back, which matters when no total was known and the end
    // could not be recognised during the transfer.
    if (response && written != last) send_progress(written, last_total);
    std::error_code ec;
    auto fail = [&](std::string message) -> Result<Reply> {
      out.reset();
      stdfs::remove(part, ec);
      return Err(std::move(message));
    };
    if (!response) return fail(response.error());
    // An answer without a body never reached on_response.
    if (response->status < 200 || response->status >= 300)
      return fail("Download failed with status " + std::to_string(response->status));
    // A successful answer without a body still has to produce a file, so an empty one is created
    // for the rename.
    if (!out) {
      if (auto made = open_part(); !made) return fail(made.error());
    }
    // Buffered bytes may reach the disk only now, so a full disk can first show here. The flush
    // must come before the close, whose result is lost.
    const bool flushed = std::fflush(out.get()) == 0;
    out.reset();
    if (!flushed) return fail("cannot write '" + part.string() + "' (disk full?)");
    // The limit is at most expected_size, so a longer body has already been stopped and only a
    // shorter one fails here.
    if (expected_size && written != *expected_size)
      return fail("Download has " + std::to_string(written) + " bytes, but " + std::to_string(*expected_size) +
                  " were expected");
    if (sha && sha->hex_digest() != *expected_digest) return fail("Download does not match its SHA-256 digest");
    stdfs::rename(part, target, ec);
    if (ec) {
      // The text is copied first because fail reuses ec when it removes the partial file.
      std::string reason = ec.message();
      return fail("failed to save the download to " + target.string() + ": " + reason);
    }
    return Reply::null();
  }

  framework::PathScope& scope_;
  http::Client client_;
  UploadOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_upload_plugin(framework::PathScope& scope, http::Client client, UploadOptions options) {
  return std::make_unique<UploadPlugin>(scope, std::move(client), options);
}

}  // namespace pelio::plugins
