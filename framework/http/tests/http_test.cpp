/*
 * Exercises proxy choice, address classification and the HTTP client from the outside, with
 * loopback servers playing origin, proxy and TLS host. The tests that send requests clear the
 * proxy variables before they start a server, script it with a lambda that turns a recorded
 * request into an answer, and then compare the client's result with what is expected. Many also
 * read the server's own record, which shows what really went out, for instance that a refused
 * redirect was never followed. The HTTPS tests share one generated certificate authority.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "framework/http/address.h"
#include "framework/http/client.h"
#include "framework/http/proxy.h"
#include "loopback_server.h"
#include "roots.h"

namespace pelio::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// Both spellings of each proxy variable, since the lookup tries both, plus REQUEST_METHOD, whose
// presence alone makes choose_proxy() ignore the others.
const char* const kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                       "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy",
                                       "REQUEST_METHOD"};

// Clears every variable that could route the test's requests elsewhere.
struct CleanProxyEnv {
  // Held by pointer so that the vector can grow without moving a guard. The guards live as long as
  // this struct, so a test keeps it as a local for its whole body.
  std::vector<std::unique_ptr<ScopedEnv>> saved;
  CleanProxyEnv() {
    for (const char* name : kProxyVariables) saved.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
};

Client make_client(Options options = {}) { return Client::create(std::move(options)); }

// Runs against an in-memory environment, so the variables of the process play no part and no
// CleanProxyEnv is needed.
TEST(ProxyChoice, FollowsTheStandardVariables) {
  struct Case {
    const char* what;
    std::string url;
    std::map<std::string, std::string> env;
    ProxyChoice expected;
  };
  const Case cases[] = {
      {"nothing set", "http://a.test/", {}, {}},
      {"upper-case HTTP_PROXY", "http://a.test/", {{"HTTP_PROXY", "http://p:1"}}, {"http://p:1", ""}},
      {"lower-case http_proxy", "http://a.test/", {{"http_proxy", "http://p:2"}}, {"http://p:2", ""}},
      {"upper case wins", "http://a.test/", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       {"http://up:1", ""}},
      {"HTTP_PROXY is not for https", "https://a.test/", {{"HTTP_PROXY", "http://p:1"}}, {}},
      {"HTTPS_PROXY for https", "HTTPS://a.test/", {{"HTTPS_PROXY", "http://s:1"}}, {"http://s:1", ""}},
      {"lower-case https_proxy", "https://a.test/", {{"https_proxy", "http://s:2"}}, {"http://s:2", ""}},
      {"ALL_PROXY as fallback", "https://a.test/", {{"ALL_PROXY", "socks5://all:1"}}, {"socks5://all:1", ""}},
      {"lower-case all_proxy", "http://a.test/", {{"all_proxy", "http://all:2"}}, {"http://all:2", ""}},
      {"specific beats ALL_PROXY", "http://a.test/", {{"ALL_PROXY", "http://all:1"}, {"http_proxy", "http://h:1"}},
       {"http://h:1", ""}},
      {"empty value is unset", "http://a.test/", {{"HTTP_PROXY", ""}, {"http_proxy", "http://h:3"}},
       {"http://h:3", ""}},
      {"NO_PROXY passed along", "http://a.test/", {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "a.test,.b"}},
       {"http://p:1", "a.test,.b"}},
      {"REQUEST_METHOD disables every proxy", "https://a.test/",
       {{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://s:1"}, {"ALL_PROXY", "http://all:1"}}, {}},
      {"REQUEST_METHOD even when empty", "http://a.test/", {{"REQUEST_METHOD", ""}, {"http_proxy", "http://h:1"}},
       {}},
  };
  for (const Case& c : cases) {
    // A missing key gives nullopt and a key set to "" gives an empty string. The case with an
    // empty REQUEST_METHOD depends on that difference.
    const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const ProxyChoice got = choose_proxy(c.url, lookup);
    EXPECT_EQ(got.proxy, c.expected.proxy) << c.what;
    EXPECT_EQ(got.no_proxy, c.expected.no_proxy) << c.what;
  }
}

// One client sends four requests in turn. The server's record is read only at the end, so its
// indices follow the order of the sends.
TEST(HttpClient, GetPostAndHeadCarryHeadersBodyAndStatus) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/missing") return Answer{.status = 404, .body = "no"};
    return Answer{.status = 200, .headers = {{"X-Echo-Method", r.method}, {"Content-Type", "text/plain"}},
                  .body = "hello " + r.method};
  });
  const Client client = make_client();

  auto got = client.send({.url = server.url("/a"), .headers = {{"X-Token", "t1"}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello GET");
  // The server wrote X-Echo-Method, so finding it under a lower-case name shows that the lookup
  // ignores case.
  EXPECT_EQ(got->header("x-echo-method"), "GET");
  EXPECT_EQ(got->header("content-type"), "text/plain");
  EXPECT_EQ(got->header("X-Absent"), std::nullopt);

  got = client.send({.url = server.url("/b"), .method = Method::Post,
                     .headers = {{"Content-Type", "application/json"}}, .body = std::string(100000, 'x')});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "hello POST");

  got = client.send({.url = server.url("/c"), .method = Method::Head});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "");
  // The scripted body would be "hello HEAD", 6 + 4 = 10 bytes. A HEAD answer still states that
  // length although no body follows.
  EXPECT_EQ(got->header("Content-Length"), "10");

  got = client.send({.url = server.url("/missing")});
  ASSERT_TRUE(got) << "a 404 is an answer, not an error";
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, "no");

  const auto requests = server.requests();
  // Fatal on a mismatch, because the lines below index into the vector.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a");
  EXPECT_EQ(requests[0].header("X-Token"), "t1");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, std::string(100000, 'x'));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a large post by itself and then pause for the
  // server's go-ahead. The 100,000-byte body has to go out without that header.
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[2].method, "HEAD");
}

bool libcurl_loaded() {
  // RTLD_NOLOAD finds the library only if it is already in the process and never brings it in. A
  // hit still raises the reference count, so the handle is closed again to leave the count as it
  // was.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Start-up makes clients; libcurl's load is paid by the first request only.
TEST(HttpClient, LoadsLibcurlOnItsFirstRequest) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.body = "ok"}; });
  const Client client = make_client();
  // Holds only in a process where nothing has loaded libcurl yet. A request sent by an earlier
  // test in the same process would already have done so.
  EXPECT_FALSE(libcurl_loaded());
  auto answer = client.send({.url = server.url("/")});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "ok");
  EXPECT_TRUE(libcurl_loaded());
}

TEST(HttpClient, ReusesConnectionsAcrossRequestsAndThreads) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.body = "ok", .keep_alive = true}; });
  const Client client = make_client();
  ASSERT_TRUE(client.send({.url = server.url("/1")}));
  // Joined at once, so the three requests never overlap and a single connection can serve them
  // all. Overlapping requests would need a second one.
  std::thread([&] { EXPECT_TRUE(client.send({.url = server.url("/2")})); }).join();
  ASSERT_TRUE(client.send({.url = server.url("/3"), .method = Method::Post, .body = "x"}));
  EXPECT_EQ(server.requests().size(), 3u);
  // Three requests over one accepted connection: it was reused by another thread, then again by
  // the first thread for a POST.
  EXPECT_EQ(server.n_connections(), 1u);
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; });
  const Client client = make_client();
  // The value holds a line break followed by what would read as a second header on the wire. The
  // client must fail before it sends anything, which the empty server record below confirms.
  auto got = client.send({.url = server.url("/"), .headers = {{"X-A", "v\r\nX-Injected: 1"}}});
  ASSERT_FALSE(got);
  // The message has to name the offending header so that the caller can tell which one to change.
  EXPECT_NE(got.error().find("X-A"), std::string::npos) << got.error();
  EXPECT_EQ(server.requests().size(), 0u);
}

// What a reader sees of a failure: the host and the cause in plain words,
// never the request line or the query.
TEST(HttpClient, DescribesFailuresInPlainWordsNamingTheHost) {
  CleanProxyEnv env;
  int closed_port;
  {
    // A server that starts and goes out of scope leaves behind a port number on which nothing
    // listens any more, so connecting to it is refused at once.
    LoopbackServer gone([](const RecordedRequest&) { return Answer{}; });
    closed_port = gone.port();
  }
  LoopbackServer server([](const RecordedRequest& r) {
    // The recorded target includes the query, as in "/silent?token=secret", hence the match on the
    // prefix only.
    if (r.target.starts_with("/silent")) return Answer{.never_answer = true};
    return Answer{.status = 404, .body = "no"};
  });
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  const std::string open = "127.0.0.1:" + std::to_string(server.port());
  // The one-second total is what ends the /silent case; the connection itself succeeds, so the
  // connect limit does not come into play there.
  const Client client = make_client({.connect_timeout = 5s, .total_timeout = 1s});

  struct Case {
    const char* what;
    std::string url;
    std::string expected;
  };
  // The .invalid domain is reserved, so no real host can answer to the first name. Each URL
  // carries a token in its query, and the expected texts keep the host, and the port where one was
  // given, but drop the path and query.
  const Case cases[] = {
      {"unknown host", "http://no-such-host.invalid/models/a.tar.bz2?token=secret",
       "no-such-host.invalid could not be found (no such host)"},
      {"refused", "http://" + closed + "/x?token=secret", closed + " refused the connection"},
      {"time-out", "http://" + open + "/silent?token=secret", open + " did not answer in time"},
      {"404", "http://" + open + "/missing?token=secret", open + " answered 404 (Not Found)"},
  };
  for (const Case& c : cases) {
    auto got = client.send({.url = c.url});
    // A 404 is a successful result, so its text has to be built from the status. The other cases
    // carry theirs in the error.
    const std::string text = got ? describe_status(c.url, got->status) : got.error();
    EXPECT_EQ(text, c.expected) << c.what;
    // Still guards the messages if the expected texts above are edited: the token, the method, the
    // scheme and the paths must stay out of them.
    for (const char* hidden : {"secret", "GET", "http://", "/x", "/models"})
      EXPECT_EQ(text.find(hidden), std::string::npos) << c.what << ": " << text;
  }
}

TEST(HttpClient, AProxyThatRefusesIsNamedAsTheProxy) {
  CleanProxyEnv env;
  int closed_port;
  {
    LoopbackServer gone([](const RecordedRequest&) { return Answer{}; });
    closed_port = gone.port();
  }
  // Set after CleanProxyEnv, which would otherwise clear it, and undone before it, since locals
  // are destroyed in reverse order.
  ScopedEnv proxy("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(closed_port));
  auto got = make_client().send({.url = "http://models.example/tts/a.tar.bz2"});
  ASSERT_FALSE(got);
  // The connection that failed is the one to the proxy, so the message names it as the one that
  // refused and mentions the requested host only as the destination.
  EXPECT_EQ(got.error(), "the proxy 127.0.0.1:" + std::to_string(closed_port) +
                             " refused the connection on the way to models.example");
}

// Names count as well as numbers. A single label such as "nas" and the .local suffix belong to the
// local network, while "localhost.example" merely begins like localhost and is on the internet.
// Letter case and a trailing dot change nothing for localhost.
TEST(HttpAddress, PlacesHostsByTheirTextInEveryNumericSpelling) {
  const std::pair<const char*, Place> cases[] = {
      {"localhost", Place::this_computer},       {"LocalHost.", Place::this_computer},
      {"a.localhost", Place::this_computer},     {"127.0.0.1", Place::this_computer},
      {"127.1", Place::this_computer},           {"2130706433", Place::this_computer},
      {"0x7f.0.0.1", Place::this_computer},      {"0.0.0.0", Place::this_computer},
      {"[::1]", Place::this_computer},           {"[::]", Place::this_computer},
      {"[::ffff:127.0.0.1]", Place::this_computer}, {"[::ffff:7f00:1]", Place::this_computer},
      {"10.1.2.3", Place::local_network},        {"172.16.0.1", Place::local_network},
      {"172.31.255.255", Place::local_network},  {"192.168.1.1", Place::local_network},
      {"169.254.169.254", Place::local_network}, {"100.64.0.1", Place::local_network},
      {"[fd12::1]", Place::local_network},       {"[fe80::1%25eth0]", Place::local_network},
      {"[::ffff:10.0.0.1]", Place::local_network}, {"printer.local", Place::local_network},
      {"nas", Place::local_network},             {"172.32.0.1", Place::internet},
      {"8.8.8.8", Place::internet},              {"[2001:db8::1]", Place::internet},
      {"books.example", Place::internet},        {"localhost.example", Place::internet},
  };
  for (const auto& [host, place] : cases) EXPECT_EQ(where_is(host), place) << host;
  // Scheme and host come back in lower case, and the port as text.
  auto parsed = parse_url("HTTP://Books.Example:8443/a/b?c=1#d");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->scheme, "http");
  EXPECT_EQ(parsed->host, "books.example");
  EXPECT_EQ(parsed->port, "8443");
  EXPECT_EQ(host_for_message("https://books.example/catalog?token=1"), "books.example");
  // Resolving drops "y.json" from the base, which leaves /x/, and ".." then climbs to the root,
  // giving /z.json.
  EXPECT_EQ(resolve_url("https://a.example/x/y.json", "../z.json")->url, "https://a.example/z.json");
}

TEST(HttpClient, GoesThroughUpperCaseHttpProxyUnlessRunAsCgi) {
  CleanProxyEnv env;
  LoopbackServer origin([](const RecordedRequest&) { return Answer{.body = "direct"}; });
  LoopbackServer proxy([](const RecordedRequest&) { return Answer{.body = "via proxy"}; });
  // Created before HTTP_PROXY is set, so the expectations below hold only if the environment is
  // read for each request and not when the client is made.
  const Client client = make_client();
  ScopedEnv http_proxy("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));

  auto got = client.send({.url = origin.url("/book.epub")});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy for plain HTTP is asked for the absolute URL, not just the path, so that it knows
  // which origin is meant.
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/book.epub"));
  EXPECT_EQ(origin.requests().size(), 0u);

  {
    // Limited to this block. If it lasted any longer, the NO_PROXY case below would go direct for
    // the wrong reason.
    ScopedEnv cgi("REQUEST_METHOD", "GET");
    got = client.send({.url = origin.url("/book.epub")});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, "direct");
    // The count stays at one, left over from the first request, so the proxy was not asked again.
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(origin.requests().size(), 1u);
  }
  {
    // HTTP_PROXY is still set here, so a direct answer can come only from the bypass list.
    ScopedEnv bypass("NO_PROXY", "127.0.0.1");
    got = client.send({.url = origin.url("/c")});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, "direct");
  }
}

TEST(BuiltInRoots, HoldTheBuildMachinesPublicRoots) {
  const std::string_view pem = detail::built_in_roots_pem();
  size_t n_certificates = 0;
  // find() moves the position to the next marker and the increment steps one character past its
  // start, so no marker is counted twice. The loop ends when find() returns npos.
  for (size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string_view::npos; ++at)
    ++n_certificates;
  // A floor and not an exact count, because the bundle depends on the build machine.
  EXPECT_GE(n_certificates, 50u);
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n")) << "the list was cut short";
}

// Generates the test certificates once for the suite and shares them through static pointers. The
// tests only read them, so their order does not matter.
class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(testing::make_temp_dir("pelio-http-pki"));
    auto pki = testing::make_test_pki(*dir_);
    // A failure returns from this function with pki_ still null, which is why each test of the
    // suite checks the pointer before using it.
    ASSERT_TRUE(pki) << pki.error();
    pki_ = new testing::TestPki(std::move(*pki));
  }
  static void TearDownTestSuite() {
    // Also works after a failed set-up: dir_ is assigned first, and deleting a null pki_ does
    // nothing.
    std::filesystem::remove_all(*dir_);
    delete pki_;
    delete dir_;
  }
  static inline std::filesystem::path* dir_ = nullptr;
  static inline testing::TestPki* pki_ = nullptr;
};

// Asks the same server twice. With the built-in roots alone the request must fail, and with the
// test CA added it must succeed, so the server's address and certificate are not what made the
// first attempt fail.
TEST_F(HttpsClient, BuiltInRootsRejectATestCaEvenWhenTheSystemStoreTrustsIt) {
  ASSERT_NE(pki_, nullptr);
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.body = "secret page"}; }, pki_->server);
  // Would make OpenSSL's and curl's default stores trust the test CA.
  ScopedEnv cert_file("SSL_CERT_FILE", pki_->ca_cert.string());
  ScopedEnv curl_bundle("CURL_CA_BUNDLE", pki_->ca_cert.string());

  auto got = make_client().send({.url = server.url("/")});
  ASSERT_FALSE(got) << "status " << got->status;
  EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
  // A connection was accepted but no request was recorded: the client broke off during the TLS
  // handshake, before it had sent a request line.
  EXPECT_GE(server.n_connections(), 1u);
  EXPECT_EQ(server.requests().size(), 0u);

  got = make_client({.extra_root_pem_for_tests = pki_->ca_pem}).send({.url = server.url("/")});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->body, "secret page");
}

TEST_F(HttpsClient, CertificateForAnotherHostIsRejected) {
  ASSERT_NE(pki_, nullptr);
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{}; }, pki_->server);
  // The test CA is accepted here, so an unknown issuer cannot be the reason for the failure.
  const Client client = make_client({.extra_root_pem_for_tests = pki_->ca_pem});
  // The certificate names 127.0.0.1 and localhost, not this alias.
  auto got = client.send({.url = "https://127.0.0.2:" + std::to_string(server.port()) + "/"});
  EXPECT_FALSE(got);
}

// Repeats a to z, so byte 26 is 'a' again. Because 26 does not divide the chunk sizes used below,
// a chunk lost in the middle shifts everything after it: 8192 % 26 is 2, so the text would jump by
// two letters.
std::string pattern_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

TEST(HttpDownload, StreamsToTheSinkWithProgressUpToTheTotal) {
  CleanProxyEnv env;
  const std::string payload = pattern_bytes(64 * 1024);
  LoopbackServer server([&](const RecordedRequest&) {
    // 64 KiB in pieces of 8 KiB makes eight chunks, and the pauses between them let progress be
    // reported more than once.
    return Answer{.body = payload, .chunk_bytes = 8 * 1024, .chunk_pause = 10ms};
  });
  std::string received;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  auto got = make_client().download(
      {.url = server.url("/model.tar.bz2")},
      [&](std::string_view bytes) -> Status {
        received += bytes;
        return {};
      },
      {.on_progress = [&](std::uint64_t n, std::optional<std::uint64_t> total) { progress.emplace_back(n, total); }});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  // The bytes went to the sink, so the response's own body stays empty.
  EXPECT_EQ(got->body, "");
  EXPECT_EQ(received, payload);
  ASSERT_GE(progress.size(), 2u);
  // A count may repeat between two reports but must not fall.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  // The last report has to reach the full size, or a progress display would stop short of the end.
  EXPECT_EQ(progress.back().first, payload.size());
  EXPECT_EQ(progress.back().second, payload.size());
}

TEST(HttpDownload, SinkErrorStopsTheTransferAndIsTheError) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.body = pattern_bytes(4096)}; });
  auto got = make_client().download({.url = server.url("/")},
                                    [](std::string_view) -> Status { return Err("disk full on /models"); });
  ASSERT_FALSE(got);
  // The sink's own text comes back unchanged, without any wording about the transfer around it.
  EXPECT_EQ(got.error(), "disk full on /models");
}

TEST(HttpDownload, ResponseCheckSeesTheStatusBeforeAnyBodyAndCanRefuseIt) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest& r) {
    return Answer{.status = r.target == "/missing" ? 404 : 200,
                  .headers = {{"X-Tag", "seen"}},
                  .body = "body"};
  });
  const Client client = make_client();
  for (const char* path : {"/missing", "/present"}) {
    std::string received;
    long seen_status = 0;
    std::optional<std::string> tag;
    auto got = client.download(
        {.url = server.url(path)},
        [&](std::string_view bytes) -> Status {
          received += bytes;
          return {};
        },
        {.on_response = [&](long status, const std::vector<Header>& headers) -> Status {
           seen_status = status;
           // Compares the name exactly, so the callback must receive it in the case the server
           // sent.
           for (const Header& h : headers)
             if (h.name == "X-Tag") tag = h.value;
           if (status >= 400) return Err("status " + std::to_string(status));
           return {};
         }});
    // Checked for both paths, since the headers must reach the callback even when it goes on to
    // refuse the answer.
    EXPECT_EQ(tag, "seen") << path;
    // Wrapped so that the text is compared; == on two plain char pointers would compare addresses.
    if (std::string_view(path) == "/missing") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "status 404");
      EXPECT_EQ(seen_status, 404);
      // The body "body" was on offer, so an empty string shows that the refusal took effect before
      // the sink saw a byte.
      EXPECT_EQ(received, "");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(seen_status, 200);
      EXPECT_EQ(received, "body");
    }
  }
}

TEST(HttpDownload, CancelFlagStopsAFlowingTransfer) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) {
    // 1 MiB in 1 KiB pieces is 1024 chunks, and at 20 ms each the whole transfer would take about
    // 20 seconds. That is far beyond the 5-second limit below, so ignoring the flag cannot pass
    // unnoticed.
    return Answer{.body = pattern_bytes(1 << 20), .chunk_bytes = 1024, .chunk_pause = 20ms};
  });
  // Handed to the client by address, so it has to outlive the download.
  std::atomic<bool> cancel{false};
  std::uint64_t n_seen = 0;
  const auto start = std::chrono::steady_clock::now();
  auto got = make_client().download(
      {.url = server.url("/")}, [](std::string_view) -> Status { return {}; },
      {.on_progress =
           [&](std::uint64_t n, std::optional<std::uint64_t>) {
             n_seen = n;
             // Raises the flag from inside the transfer once 4 KiB have arrived, about four chunks
             // in, so the cancellation meets data that is still flowing.
             if (n >= 4096) cancel = true;
           },
       .cancel = &cancel});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kCancelled);
  EXPECT_LT(n_seen, 1u << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpDownload, CancelFlagStopsATransferWaitingForAnAnswer) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.never_answer = true}; });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Waits until the server has the request, then a little longer, so that the flag goes up while
    // the client is waiting for an answer and not while it is still connecting.
    server.wait_for_requests(1, 5s);
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = make_client().download({.url = server.url("/")}, [](std::string_view) -> Status { return {}; },
                                    {.cancel = &cancel});
  // Joined before the first ASSERT. A failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kCancelled);
  // No bytes arrive in this test, so the client has to look at the flag while idle and not only
  // when data comes in.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpDownload, ToFileKeepsOnlyASuccessfulBody) {
  CleanProxyEnv env;
  const std::string payload = pattern_bytes(10000);
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/missing") return Answer{.status = 404, .body = "not here"};
    return Answer{.body = payload};
  });
  const auto dir = testing::make_temp_dir("pelio-http-dl");
  const Client client = make_client();

  auto got = client.download_to_file({.url = server.url("/ok")}, dir / "ok.part");
  ASSERT_TRUE(got) << got.error();
  std::ifstream in(dir / "ok.part", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), payload);

  // The call succeeds although no file is left behind, so a caller has to look at the status
  // before opening the path.
  got = client.download_to_file({.url = server.url("/missing")}, dir / "missing.part");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.part"));

  // The missing folder is not created for the caller; the error must contain its name.
  got = client.download_to_file({.url = server.url("/ok")}, dir / "no-such-folder" / "x.part");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("no-such-folder"), std::string::npos) << got.error();
  std::filesystem::remove_all(dir);
}

TEST(HttpClient, TotalTimeoutEndsAStalledRequest) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest&) { return Answer{.never_answer = true}; });
  const auto start = std::chrono::steady_clock::now();
  auto got = make_client({.total_timeout = 300ms}).send({.url = server.url("/")});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "127.0.0.1:" + std::to_string(server.port()) + " did not answer in time");
  // The lower bound sits 50 ms under the timeout to allow for timer rounding, and shows that the
  // client really waited instead of failing early. The upper bound leaves room for a busy machine.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 3s);
}

// A proxy lets addresses of the internet reach a loopback server: it answers
// for books.example and records what it was asked for.
TEST(HttpRedirects, AreCheckedBeforeTheyAreFollowed) {
  CleanProxyEnv env;
  LoopbackServer elsewhere([](const RecordedRequest&) { return Answer{.body = "should not be asked"}; });
  const std::string elsewhere_host = "127.0.0.1:" + std::to_string(elsewhere.port());
  LoopbackServer proxy([&](const RecordedRequest& r) {
    // A proxied request carries the absolute URL as its target, so the keys are full URLs.
    // "/final" is a relative location that the client has to resolve against books.example.
    const std::map<std::string, std::string> moves = {
        {"http://books.example/to-this-computer", elsewhere.url("/x")},
        {"http://books.example/to-the-local-network", "http://10.1.2.3/x"},
        {"http://books.example/to-ftp", "ftp://books.example/x"},
        {"http://books.example/to-a-neighbour", "/final"},
        {"http://books.example/to-another-host", "http://other.example/y"},
    };
    if (auto move = moves.find(r.target); move != moves.end())
      return Answer{.status = 302, .headers = {{"Location", move->second}}};
    return Answer{.body = "arrived at " + r.target};
  });
  ScopedEnv via("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const Client client = make_client();
  const auto sink = [](std::string_view) -> Status { return {}; };

  struct Case {
    const char* path;
    std::string expected_error;  // empty: followed
  };
  const Case cases[] = {
      {"/to-this-computer", "books.example redirected to " + elsewhere_host + ", an address on this computer"},
      {"/to-the-local-network", "books.example redirected to 10.1.2.3, an address on the local network"},
      {"/to-ftp", "books.example redirected to an address that is neither http nor https (ftp)"},
      {"/to-a-neighbour", ""},
  };
  for (const Case& c : cases) {
    // Taken before each case, because the proxy's record keeps growing over the loop.
    const size_t n_before = proxy.requests().size();
    auto got = client.download({.url = std::string("http://books.example") + c.path}, sink);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(proxy.requests().back().target, "http://books.example/final");
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.expected_error);
      // The one extra request is for the redirecting page itself; a second would mean that the
      // target had been fetched through the proxy.
      EXPECT_EQ(proxy.requests().size(), n_before + 1) << c.path << ": the target was asked for";
    }
  }
  // Covers the direct way as well: the loopback target was not contacted around the proxy either.
  EXPECT_EQ(elsewhere.requests().size(), 0u);

  // The caller's rule sees the absolute target, after the client's own.
  std::vector<std::pair<std::string, std::string>> seen;
  // The client's own checks let this move through, as other.example is an internet host reached
  // over http. The refusal therefore comes from the callback, and its error is returned as
  // written.
  auto got = client.download({.url = "http://books.example/to-another-host"}, sink,
                             {.on_redirect = [&](std::string_view from, std::string_view to) -> Status {
                                seen.emplace_back(from, to);
                                return Err(std::string("plain http only on this computer"));
                              }});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "plain http only on this computer");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"http://books.example/to-another-host", "http://other.example/y"}}));
  // The proxy's latest request is still the redirecting page, so a refusal by the callback also
  // takes effect before the target is asked for.
  EXPECT_NE(proxy.requests().back().target, "http://other.example/y");
}

TEST_F(HttpsClient, ARedirectFromHttpsToPlainHttpIsRefusedBeforeItIsFollowed) {
  ASSERT_NE(pki_, nullptr);
  CleanProxyEnv env;
  LoopbackServer plain([](const RecordedRequest&) { return Answer{.body = "plain"}; });
  LoopbackServer secure([&](const RecordedRequest&) {
    return Answer{.status = 301, .headers = {{"Location", plain.url("/book.epub")}}};
  }, pki_->server);
  // The test CA is needed for the 301 to be read at all. Without it the certificate would be
  // refused first and the redirect never seen.
  auto got = make_client({.extra_root_pem_for_tests = pki_->ca_pem}).send({.url = secure.url("/book.epub")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "127.0.0.1:" + std::to_string(secure.port()) +
                             " redirected from HTTPS to plain HTTP (127.0.0.1:" + std::to_string(plain.port()) + ")");
  EXPECT_EQ(plain.requests().size(), 0u);
}

TEST(HttpDownload, StallTimeStopsATrickleButNotASlowSteadyTransfer) {
  CleanProxyEnv env;
  LoopbackServer server([](const RecordedRequest& r) {
    // One byte every 100 ms is about 10 bytes a second, and 600 bytes would take a minute. Data
    // does keep arriving, yet so slow a flow has to count as no progress.
    if (r.target == "/trickle") return Answer{.body = pattern_bytes(600), .chunk_bytes = 1, .chunk_pause = 100ms};
    if (r.target == "/silent") return Answer{.never_answer = true};
    // 12 KiB in pieces of 2 KiB makes six chunks 300 ms apart, about 1.5 to 1.8 seconds in all.
    // Several chunks fall into any stretch of 1.5 seconds, so the stall limit must not fire.
    return Answer{.body = pattern_bytes(12 * 1024), .chunk_bytes = 2048, .chunk_pause = 300ms};
  });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const auto sink = [](std::string_view) -> Status { return {}; };
  const Client client = make_client();
  for (const char* path : {"/trickle", "/silent"}) {
    const auto start = std::chrono::steady_clock::now();
    // Both paths must end with the same message, whether bytes trickle in or the answer never
    // starts.
    auto got = client.download({.url = server.url(path)}, sink, {.stall_timeout = 1500ms});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), host + " made no progress for 1.5 seconds") << path;
    EXPECT_GE(elapsed, 1400ms) << path;
    EXPECT_LT(elapsed, 4s) << path;
  }
  auto steady = client.download({.url = server.url("/steady")}, sink, {.stall_timeout = 1500ms});
  EXPECT_TRUE(steady) << steady.error();
}

}  // namespace
}  // namespace pelio::http
