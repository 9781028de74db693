/*
 * Runs HTTP requests through libcurl, one blocking transfer per call on the caller's thread. The
 * public calls all end in perform, which loads the library, makes the client's share once, borrows
 * a transfer handle and gives it back reset. perform_with sets the options and lets libcurl call
 * back for headers, body pieces and progress; these callbacks meet in one TransferState on the
 * stack. A callback can only stop a transfer, so it leaves the reason in that state, and the error
 * path reads it there before falling back to libcurl's code. Threads share only the locked share
 * and the list of idle handles.
 */
#include "framework/http/client.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "curl_library.h"
#include "framework/base/log.h"
#include "framework/http/address.h"
#include "framework/http/proxy.h"
#include "roots.h"

namespace pelio::http {
namespace {

using detail::CurlLibrary;
using detail::loaded_curl;

// The deleters go through the loaded library because libcurl's functions are reached by pointer
// here. unique_ptr skips them for null, so a handle that was never made does not need the library.
struct EasyDeleter {
  void operator()(CURL* easy) const { loaded_curl().easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { loaded_curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const { loaded_curl().share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Folds ASCII letters only and ignores the locale, which is what header names, schemes and host
// names need.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Strips line ends only at the back, where libcurl leaves the CR LF of a header line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The URL without its query and fragment, for error texts: queries may carry
// tokens that do not belong in a log.
std::string_view url_for_message(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

// What all copies of a Client have in common, held through a shared_ptr to const. The mutable
// members are the ones requests change, each guarded by its own mutex or by the once flag.
struct Client::Shared {
  Options options;
  std::string roots_pem;
  // One lock per kind of shared data, as libcurl asks; declared before
  // `share`, whose clean-up still takes them.
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Made by the first request, which is also what loads libcurl.
  mutable std::once_flag share_once;
  mutable ShareHandle share;
  mutable std::string share_error;
  // Finished transfer handles keep their open connections; a later request
  // on any thread takes one over. (libcurl's shared connection cache is not
  // safe across threads, so connections are reused this way instead.)
  // Declared after `share`: handles are cleaned up before it.
  mutable std::mutex idle_mutex;
  mutable std::vector<EasyHandle> idle;
};

namespace {

// The access kind is ignored, so readers take the lock exclusively as well. `data` indexes the
// array directly, which is why it has CURL_LOCK_DATA_LAST entries.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<const Client::Shared*>(user)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<const Client::Shared*>(user)->locks[data].unlock();
}

// The connection cache of a client, made on its first request.
Result<CURLSH*> connection_share(const Client::Shared& shared, const CurlLibrary& curl) {
  // Runs once for good, even when it fails: the lambda returns normally, so later requests get the
  // stored share_error and no second try. `shared.share` is set only after all options took, and a
  // half-made share is freed by `handle`.
  std::call_once(shared.share_once, [&] {
    ShareHandle handle(curl.share_init());
    if (!handle) {
      shared.share_error = "HTTP client: cannot create the connection cache";
      return;
    }
    CURLSH* share = handle.get();
    // The lock functions and their user pointer are in place before any data is shared, since
    // libcurl calls them around each use of it.
    curl.share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl.share_setopt(share, CURLSHOPT_USERDATA, &shared);
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl.share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        shared.share_error = "HTTP client: cannot share connection data";
        return;
      }
    }
    shared.share = std::move(handle);
  });
  if (!shared.share) return Err(shared.share_error);
  return shared.share.get();
}

// Everything the callbacks of one transfer touch.
struct TransferState {
  const CurlLibrary* curl = nullptr;
  Response response;
  const ChunkSink* sink = nullptr;
  const Transfer* transfer = nullptr;
  std::string* body = nullptr;
  std::uint64_t n_received = 0;
  std::optional<std::string> sink_error;
  bool response_checked = false;
  CURL* easy = nullptr;
  // Redirects: the first address's place, the status of the answer whose
  // headers arrive, and whether the client follows at all.
  Place first_place = Place::internet;
  long hop_status = 0;
  bool follows = false;
  std::optional<std::string> redirect_error;
  // Stall watch: bytes and time when the transfer last moved by kStallBytes.
  std::uint64_t mark_bytes = 0;
  std::chrono::steady_clock::time_point mark_time{};
  bool stalled = false;

  bool cancelled() const {
    // Relaxed is enough: the flag carries no other data, and a late sight of it only delays the
    // stop until the next callback.
    return transfer && transfer->cancel && transfer->cancel->load(std::memory_order_relaxed);
  }
  // The address libcurl is working on now, which after a redirect is no longer the one requested.
  // The text belongs to the handle, so it is copied.
  std::string current_url(const std::string& fallback) const {
    char* url = nullptr;
    curl->easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? std::string(url) : fallback;
  }
};

// The client's own rule for every redirect, then the caller's.
Status check_redirect(TransferState& state, std::string_view location) {
  const std::string from = state.current_url("");
  const std::string from_host = host_for_message(from);
  auto to = resolve_url(from, trim(location));
  if (!to) return Err(from_host + " redirected to an address that cannot be read");
  const std::string to_host = to->port.empty() ? to->host : to->host + ":" + to->port;
  if (to->scheme != "http" && to->scheme != "https")
    return Err(from_host + " redirected to an address that is neither http nor https (" + to->scheme + ")");
  if (from.size() >= 8 && iequals(std::string_view(from).substr(0, 8), "https://") && to->scheme == "http")
    return Err(from_host + " redirected from HTTPS to plain HTTP (" + to_host + ")");
  if (const Place place = where_is(to->host); place < state.first_place)
    return Err(from_host + " redirected to " + to_host + ", an address on " + std::string(place_name(place)));
  if (state.transfer && state.transfer->on_redirect) return state.transfer->on_redirect(from, to->url);
  return {};
}

// libcurl hands over one header line per call, not null-terminated. Returning anything but its
// size aborts the transfer.
size_t on_header(char* data, size_t size, size_t n_items, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n_bytes = size * n_items;
  std::string_view line(data, n_bytes);
  // A new status line starts a new answer (a redirect, "100 Continue"): only
  // the last one's headers are kept.
  if (line.starts_with("HTTP/")) {
    state->response.headers.clear();
    const auto space = line.find(' ');
    state->hop_status = 0;
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 302 Found" the space is at 8 and the digits build 3, 30, 302. A status line
      // without a space leaves 0, which is outside the redirect range.
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        state->hop_status = state->hop_status * 10 + (c - '0');
      }
    }
    return n_bytes;
  }
  // The blank line that ends the headers has no colon and falls through; a line that starts with a
  // colon has no name and is skipped.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    // Checked here, before libcurl follows it: a refused target is never asked.
    if (state->follows && state->hop_status >= 300 && state->hop_status <= 399 && state->hop_status != 304 &&
        iequals(name, "Location") && !value.empty()) {
      if (Status allowed = check_redirect(*state, value); !allowed) {
        state->redirect_error = allowed.error();
        return 0;
      }
    }
    state->response.headers.push_back({std::move(name), std::move(value)});
  }
  return n_bytes;
}

void report_progress(TransferState& state) {
  if (!state.transfer || !state.transfer->on_progress) return;
  // libcurl reports -1 when the server announced no length; the total then stays empty instead of
  // becoming a huge unsigned number.
  curl_off_t length = -1;
  state.curl->easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> n_total;
  if (length >= 0) n_total = static_cast<std::uint64_t>(length);
  state.transfer->on_progress(state.n_received, n_total);
}

// Order matters: the cancel flag first, then the caller's check of status and headers, then the
// sink, so a refused answer never writes a byte. Returning 0 makes libcurl fail the transfer, with
// the reason waiting in sink_error.
size_t on_body(char* data, size_t size, size_t n_items, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n_bytes = size * n_items;
  if (state->cancelled()) return 0;
  if (!state->response_checked && state->transfer && state->transfer->on_response) {
    // Set before the call, so the check runs once per transfer however many pieces follow.
    state->response_checked = true;
    long status = 0;
    state->curl->easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    if (Status s = state->transfer->on_response(status, state->response.headers); !s) {
      state->sink_error = s.error();
      return 0;
    }
  }
  if (state->sink) {
    if (Status s = (*state->sink)(std::string_view(data, n_bytes)); !s) {
      state->sink_error = s.error();
      return 0;
    }
  } else if (state->body) {
    state->body->append(data, n_bytes);
  }
  // Counted only after the sink took the piece, so progress never runs ahead of what was stored.
  state->n_received += n_bytes;
  report_progress(*state);
  return n_bytes;
}

// Called by libcurl about once a second even while nothing arrives, so a
// stalled transfer still notices its cancel flag and its stall time.
int on_xferinfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TransferState*>(user);
  // Any value but 0 makes libcurl end the transfer as aborted by a callback.
  if (state->cancelled()) return 1;
  if (state->transfer && state->transfer->stall_timeout.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    // The mark moves only after a full 1024 bytes. With the mark at 4096, a count of 5119 leaves
    // it alone and the clock runs on; 5120 moves it and restarts the time. A server that trickles
    // a few bytes is therefore stopped like a silent one. The count only grows, so the subtraction
    // cannot wrap.
    if (state->n_received - state->mark_bytes >= kStallBytes) {
      state->mark_bytes = state->n_received;
      state->mark_time = now;
    } else if (now - state->mark_time >= state->transfer->stall_timeout) {
      state->stalled = true;
      return 1;
    }
  }
  // Once the body flows, also while it pauses: a caller that reports
  // progress only now and then still learns where it stopped.
  if (state->n_received > 0) report_progress(*state);
  return 0;
}

// Whole seconds lose the decimals: 30000 gives "30 seconds", 1000 "1 second", 1500 "1.5 seconds".
std::string seconds_text(std::chrono::milliseconds time) {
  const long long ms = time.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
  return text;
}

// Whether a request to `url` goes through `proxy`: NO_PROXY names hosts and
// domains that bypass it ("*" bypasses every one).
bool goes_through_proxy(const ProxyChoice& proxy, std::string_view host) {
  if (proxy.proxy.empty()) return false;
  std::string_view list = proxy.no_proxy;
  std::string bare(host);
  // An IPv6 host arrives in brackets while the list may name it without them, so "[::1]" is
  // compared as "::1".
  if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry == "*") return false;
    while (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (iequals(bare, entry)) return false;
    // A suffix counts only after a dot. For the entry "example.org" (11 characters),
    // "a.example.org" (13) has its dot at index 1 and bypasses the proxy; "badexample.org" (14)
    // has a 'd' at index 2 and does not.
    if (bare.size() > entry.size() && bare[bare.size() - entry.size() - 1] == '.' &&
        iequals(std::string_view(bare).substr(bare.size() - entry.size()), entry))
      return false;
  }
  return true;
}

// Why a connection could not be made, from the system's error number.
std::string connect_failure(const std::string& who, long os_errno) {
  // Zero, when libcurl has no system error to report, lands in the default text.
  switch (os_errno) {
    case ECONNREFUSED: return who + " refused the connection";
    case ENETUNREACH:
    case ENETDOWN: return "there is no network connection to " + who;
    case EHOSTUNREACH:
    case EHOSTDOWN: return "there is no connection to " + who + " from this network";
    case ETIMEDOUT: return who + " did not answer in time";
    default: return "could not connect to " + who;
  }
}

// A transport failure for a reader: the host and the cause.
std::string describe_failure(CURLcode code, long os_errno, const std::string& url, const CurlLibrary& curl) {
  const std::string host = host_for_message(url);
  const ProxyChoice proxy = choose_proxy(url);
  const auto parts = parse_url(url);
  const bool proxied = parts && goes_through_proxy(proxy, parts->host);
  const std::string proxy_name = proxied ? "the proxy " + host_for_message(proxy.proxy) : "";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return host + " could not be found (no such host)";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return proxy_name.empty() ? "the proxy could not be found" : proxy_name + " could not be found";
    case CURLE_COULDNT_CONNECT:
      if (proxied) return connect_failure(proxy_name, os_errno) + " on the way to " + host;
      return connect_failure(host, os_errno);
    // Covers both the connect and the total time limit; libcurl uses one code for them.
    case CURLE_OPERATION_TIMEDOUT: return host + " did not answer in time";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return "the certificate of " + host + " is not trusted";
    case CURLE_SSL_CONNECT_ERROR: return "the secure connection to " + host + " failed";
    case CURLE_GOT_NOTHING: return host + " closed the connection without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "the connection to " + host + " broke off";
    case CURLE_TOO_MANY_REDIRECTS: return host + " redirected too many times";
    case CURLE_WEIRD_SERVER_REPLY: return host + " did not answer in HTTP";
    case CURLE_UNSUPPORTED_PROTOCOL: return host + " is not an http or https address";
    case CURLE_URL_MALFORMAT: return "'" + std::string(url_for_message(url)) + "' is not an address";
    default: break;
  }
  std::string cause = curl.easy_strerror(code);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  return "could not reach " + host + " (" + cause + ")";
}

// An upper limit on idle handles per client, and so on the connections kept open between requests.
// It does not limit how many requests run at once.
constexpr size_t kMaxIdleHandles = 4;

// Takes the handle returned last, whose connections are the most likely to be still open. A new
// one is made outside the lock, and the result may be null when libcurl cannot create it.
EasyHandle take_handle(const Client::Shared& shared, const CurlLibrary& curl) {
  {
    std::lock_guard lock(shared.idle_mutex);
    if (!shared.idle.empty()) {
      EasyHandle easy = std::move(shared.idle.back());
      shared.idle.pop_back();
      curl.easy_reset(easy.get());  // keeps its connections
      return easy;
    }
  }
  return EasyHandle(curl.easy_init());
}

void return_handle(const Client::Shared& shared, EasyHandle easy) {
  std::lock_guard lock(shared.idle_mutex);
  // When the list is full, the handle is destroyed with `easy`, which also closes its connections.
  if (shared.idle.size() < kMaxIdleHandles) shared.idle.push_back(std::move(easy));
}

Result<Response> perform_with(const CurlLibrary& curl, CURLSH* share, const Client::Shared& shared, CURL* h,
                              const Request& request, const ChunkSink* sink, const Transfer* transfer);

// Owns everything around a transfer. perform_with has several early returns, so the reset and the
// return of the handle happen here, where each of them passes.
Result<Response> perform(const Client::Shared& shared, const Request& request,
                         const ChunkSink* sink, const Transfer* transfer) {
  const Result<const CurlLibrary*>& loaded = detail::curl_library();
  if (!loaded) return Err(loaded.error());
  const CurlLibrary& curl = **loaded;
  Result<CURLSH*> share = connection_share(shared, curl);
  if (!share) return Err(share.error());
  EasyHandle easy = take_handle(shared, curl);
  if (!easy) return Err(std::string("HTTP client: cannot create a transfer handle"));
  Result<Response> answer = perform_with(curl, *share, shared, easy.get(), request, sink, transfer);
  // A handle keeps pointers to this call's buffers until it is reset.
  curl.easy_reset(easy.get());
  return_handle(shared, std::move(easy));
  return answer;
}

Result<Response> perform_with(const CurlLibrary& curl, CURLSH* share, const Client::Shared& shared, CURL* h,
                              const Request& request, const ChunkSink* sink, const Transfer* transfer) {
  TransferState state;
  state.curl = &curl;
  state.easy = h;
  state.sink = sink;
  state.transfer = transfer;
  // Without a sink the body is gathered in memory, with no limit on its size here.
  if (!sink && request.method != Method::Head) state.body = &state.response.body;
  state.follows = shared.options.max_redirects > 0;
  // An address that does not parse keeps the default, internet, under which the redirect rule is
  // strictest.
  if (auto first = parse_url(request.url)) state.first_place = where_is(first->host);
  // The stall clock starts here, so looking up the host and connecting count towards it.
  state.mark_time = std::chrono::steady_clock::now();

  char error_text[CURL_ERROR_SIZE] = {};
  const bool https = request.url.size() >= 8 && iequals(std::string_view(request.url).substr(0, 8), "https://");

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(h, CURLOPT_SHARE, share);
  // Keeps libcurl from using signals for its time limits, which a process with several threads
  // cannot allow.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Any other scheme fails as an unsupported protocol before anything is sent.
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once on TLS, a redirect may not fall back to plain text.
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  // The same condition as state.follows; if the two differed, redirects would be followed
  // unchecked or refused needlessly.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, shared.options.max_redirects > 0 ? 1L : 0L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(shared.options.max_redirects));
  curl.easy_setopt(h, CURLOPT_USERAGENT, "pelio/" PELIO_VERSION);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(shared.options.connect_timeout.count()));
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(shared.options.total_timeout.count()));

  // Only the compiled-in roots: no CA file or folder of the system.
  curl_blob roots{const_cast<char*>(shared.roots_pem.data()), shared.roots_pem.size(), CURL_BLOB_NOCOPY};
  // The blob is not copied: libcurl reads roots_pem in place, so that string must not change after
  // create. A proxy reached over TLS is held to the same roots.
  curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  curl.easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &roots);
  // libcurl may be built with a default certificate folder; null clears it.
  curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; verifying the chain alone would accept a valid
  // certificate of another site.
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

  // Set explicitly, even when empty, so that libcurl's own reading of the
  // environment (which differs in letter case and CGI handling) never applies.
  const ProxyChoice proxy = choose_proxy(request.url);
  curl.easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl.easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

  Slist headers;
  auto add_header = [&](const std::string& line) -> bool {
    // slist_append returns the head of the list, usually the pointer already held. It is released
    // before the reset, which would otherwise free the list just extended. On failure the old list
    // stays owned and is freed as usual.
    curl_slist* next = curl.slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const Header& header : request.headers) {
    // A line break would let a value start a header of its own, and a colon in the name would
    // shift where the value begins. The request fails before anything is sent.
    if (header.name.find_first_of(":\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos) {
      return Err("HTTP header '" + header.name + "' contains a line break or colon");
    }
    if (!add_header(header.name + ": " + header.value)) return Err(std::string("HTTP client: out of memory"));
  }

  switch (request.method) {
    case Method::Get:
      curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      curl.easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl keeps the pointer and makes no copy, so `request` must outlive the transfer, as it
      // does here. The explicit size lets a body contain zero bytes.
      curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // No "Expect: 100-continue" round trip before larger bodies.
      if (!add_header("Expect:")) return Err(std::string("HTTP client: out of memory"));
      break;
  }
  // The list is not copied either; `headers` frees it only after easy_perform is done. An empty
  // list is passed as null.
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  // Without this libcurl never calls on_xferinfo, and neither cancelling nor the stall limit would
  // work while no data arrives.
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl.easy_perform(h);
  if (code != CURLE_OK) {
    // A stop by a callback reaches this point as a general libcurl code, so the reasons left in
    // `state` are asked first. Cancelling comes before the others, so a caller who cancelled gets
    // kCancelled whatever else went wrong. Cancelled transfers and errors from the caller's sink
    // or response check are not logged here.
    if (state.cancelled()) return Err(std::string(kCancelled));
    if (state.sink_error) return Err(*state.sink_error);
    const std::string at = state.current_url(request.url);
    const std::string request_line =
        std::string(method_name(request.method)) + " " + std::string(url_for_message(request.url));
    if (state.redirect_error) {
      log::line("HTTP: " + request_line + ": redirect refused: " + *state.redirect_error);
      return Err(*state.redirect_error);
    }
    if (state.stalled) {
      const std::string text = host_for_message(at) + " made no progress for " + seconds_text(transfer->stall_timeout);
      log::line("HTTP: " + request_line + ": " + text + " (" + std::to_string(state.n_received) + " bytes received)");
      return Err(text);
    }
    long os_errno = 0;
    curl.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    // The buffer holds the detailed text when libcurl wrote one; it starts zeroed so that an empty
    // one can be told apart.
    const std::string what = error_text[0] ? std::string(error_text) : curl.easy_strerror(code);
    std::string technical = request_line;
    // Names the second address only when a redirect moved the transfer, again without the query.
    if (url_for_message(at) != url_for_message(request.url)) technical += " (at " + std::string(url_for_message(at)) + ")";
    log::line("HTTP: " + technical + ": " + what + " [curl " + std::to_string(code) +
              (os_errno ? ", errno " + std::to_string(os_errno) : "") + "]");
    return Err(describe_failure(code, os_errno, at, curl));
  }
  // Reached for any status, 404 and 500 included, and for a 3xx when redirects are not followed.
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &state.response.status);
  return std::move(state.response);
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Head: return "HEAD";
  }
  return "GET";
}

// A status outside the table is given as the bare number, such as "books.example answered 418".
std::string describe_status(std::string_view url, long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {400, "Bad Request"}, {401, "Unauthorized"},         {403, "Forbidden"},
      {404, "Not Found"},   {408, "Request Timeout"},      {410, "Gone"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  std::string text = host_for_message(url) + " answered " + std::to_string(status);
  for (const auto& [code, reason] : kReasons)
    if (code == status) return text + " (" + reason + ")";
  return text;
}

// Returns a copy, so the result stays valid after the Response is gone.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// The last point at which Shared is changed freely: the returned Client sees it as const. The
// roots are joined once here because every transfer points into this string.
Client Client::create(Options options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->roots_pem = std::string(detail::built_in_roots_pem());
  if (!shared->options.extra_root_pem_for_tests.empty()) {
    // Keeps the first line of the extra certificate off the last line of the built-in text.
    shared->roots_pem += "\n";
    shared->roots_pem += shared->options.extra_root_pem_for_tests;
  }
  return Client(std::move(shared));
}

const Options& Client::options() const { return shared_->options; }

// Without a Transfer there is no cancelling, progress or stall limit; only the time limits in
// Options can end a slow request.
Result<Response> Client::send(const Request& request) const {
  return perform(*shared_, request, nullptr, nullptr);
}

Result<Response> Client::download(const Request& request, const ChunkSink& sink,
                                  const Transfer& transfer) const {
  // Passing addresses of the caller's objects works because perform returns only when the transfer
  // is over.
  return perform(*shared_, request, &sink, &transfer);
}

Result<Response> Client::download_to_file(const Request& request, const std::filesystem::path& path,
                                          const Transfer& transfer) const {
  // Opened before the request is made, so an existing file is emptied even if the host is never
  // reached, and the failure path below then removes it.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return Err("cannot create '" + path.string() + "'");
  const ChunkSink sink = [&](std::string_view bytes) -> Status {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return Err("cannot write '" + path.string() + "' (disk full?)");
    }
    return {};
  };
  Result<Response> answer = perform(*shared_, request, &sink, &transfer);
  // fwrite may only have filled the buffer, so a full disk can first show here. The result is kept
  // until the answer has been judged, since a failed request is the more useful error.
  const bool flushed = std::fflush(file.get()) == 0;
  // Closed before any removal, so that no stream still holds the file.
  file.reset();
  std::error_code ignored;
  // The body of a 404 page has been written to the file by now; it is removed, but the answer is
  // returned as a success with its status. Callers must look at the status to know whether the
  // file exists.
  if (!answer || answer->status < 200 || answer->status > 299) {
    std::filesystem::remove(path, ignored);
    return answer;
  }
  if (!flushed) {
    std::filesystem::remove(path, ignored);
    return Err("cannot write '" + path.string() + "' (disk full?)");
  }
  return answer;
}

}  // namespace pelio::http
