/*
 * Tests the image header reader on hand-built bytes, then the address rules for book stores, then
 * real fetches against two loopback servers. The builders at the top produce just enough of each
 * format for the reader and are used again as bodies the store serves. In the fetch tests one
 * server plays a store on the internet and the other an ordinary service on this computer, so a
 * redirect between them crosses the boundary the rules draw. The expected error texts are compared
 * whole, host and port included.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/book_sources.h"
#include "commands/image_size.h"
#include "framework/base/json.h"
#include "loopback_server.h"

namespace pelio::commands {
namespace {

using namespace std::chrono_literals;
using book_sources::check_redirect;
using book_sources::check_source_address;
using testing::Answer;
using testing::LoopbackServer;
using testing::RecordedRequest;
using State = ImageHeader::State;

std::string be32(uint32_t v) {
  // Each cast keeps the low eight bits, so the shifts alone choose the byte: 20000 is 0x4E20 and
  // gives 00 00 4E 20.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le24(uint32_t v) { return le16(v) + std::string(1, static_cast<char>(v >> 16)); }

std::string png_header(uint32_t width, uint32_t height) {
  // Width falls at offset 16 and height at 20. The explicit lengths keep the NUL bytes that a
  // plain literal would end at, and no checksum follows because the reader does not look for one.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);
}

// Puts a long metadata segment before the frame, so the size is found only by following the
// segment's length. The text is 3004 bytes and n is 3006, since the length counts itself; it is
// stored as 0B BE.
std::string jpeg_header(uint32_t width, uint32_t height) {
  const std::string exif = "Exif" + std::string(3000, 'x');
  const uint32_t n = static_cast<uint32_t>(exif.size() + 2);
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE1", 2) + static_cast<char>(n >> 8) + static_cast<char>(n) + exif;
  // The first FF is a fill byte, and the second begins the frame marker C0. Height goes before
  // width, as the reader expects.
  out += std::string("\xFF\xFF\xC0\x00\x11\x08", 6) + static_cast<char>(height >> 8) + static_cast<char>(height) +
         static_cast<char>(width >> 8) + static_cast<char>(width) + std::string(12, '\0');
  return out;
}

// The payload starts at offset 20. Both size fields are zero because the reader ignores them, and
// the eight trailing zeros lift the short lossless header, 25 bytes without them, over the
// reader's minimum of 30.
std::string webp(std::string chunk, std::string data) { return "RIFF" + be32(0) + "WEBP" + chunk + be32(0) + data + std::string(8, '\0'); }

TEST(CoverHeader, ReadsTheDeclaredSizeOfEachFormat) {
  struct Case {
    const char* what;
    std::string bytes;
    State state;
    uint32_t width, height;
  };
  // Each side is stored less one in 14 bits: 299 and 449 pack to 0x70412B, which the table splits
  // into the halves 0x412B and 0x0070.
  const uint32_t vp8l_bits = (300 - 1) | ((450 - 1) << 14);
  const Case cases[] = {
      {"PNG", png_header(20000, 20000), State::known, 20000, 20000},
      {"JPEG past its metadata, after fill bytes", jpeg_header(1600, 2560), State::known, 1600, 2560},
      {"GIF", "GIF89a" + le16(640) + le16(960) + std::string(8, '\0'), State::known, 640, 960},
      {"WebP, lossy", webp("VP8 ", std::string("\0\0\0\x9D\x01\x2A", 6) + le16(800) + le16(1200)), State::known, 800, 1200},
      {"WebP, lossless", webp("VP8L", "\x2F" + le16(vp8l_bits & 0xFFFF) + le16(vp8l_bits >> 16)), State::known, 300, 450},
      {"WebP, extended", webp("VP8X", std::string(4, '\0') + le24(20000 - 1) + le24(30000 - 1)), State::known, 20000, 30000},
      {"PNG cut before its size", png_header(10, 10).substr(0, 20), State::need_more, 0, 0},
      {"JPEG cut inside its metadata", jpeg_header(10, 10).substr(0, 1000), State::need_more, 0, 0},
      {"four bytes of a GIF", "GIF8", State::need_more, 0, 0},
      {"a page of HTML", "<!doctype html><html><body>cover</body></html>", State::not_an_image, 0, 0},
      {"an SVG drawing", "<svg xmlns='http://www.w3.org/2000/svg' width='20000'/>", State::not_an_image, 0, 0},
      {"a JPEG whose scan comes before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + std::string(20, '\0'),
       State::not_an_image, 0, 0},
      {"a PNG without IHDR first", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "tEXt" + std::string(20, 'a'),
       State::not_an_image, 0, 0},
  };
  for (const Case& c : cases) {
    // Cases without a known size also expect 0 x 0, so a partly read size must not leak out with
    // another state.
    const ImageHeader got = read_image_header(c.bytes);
    EXPECT_EQ(got.state, c.state) << c.what;
    EXPECT_EQ(got.width, c.width) << c.what;
    EXPECT_EQ(got.height, c.height) << c.what;
  }
}

TEST(BookSourceAddresses, HttpsEverywhereAndNothingNearerThanTheStore) {
  struct Case {
    const char* url;
    const char* source;
    const char* error;  // nullptr: allowed
  };
  // The host 2130706433 is 127 * 2^24 + 1, the integer spelling of 127.0.0.1. Its expected message
  // shows the dotted form, so the rule has to judge the address and not the spelling.
  const Case cases[] = {
      {"https://books.example/catalog.json", "https://books.example/manifest.json", nullptr},
      {"https://covers.example/a.png", "https://books.example/manifest.json", nullptr},
      {"http://127.0.0.1:8080/a.json", "http://127.0.0.1:8080/manifest.json", nullptr},
      {"https://10.0.0.7/a.png", "http://localhost:9/manifest.json", nullptr},
      {"https://10.0.0.7/a.png", "https://192.168.1.2/manifest.json", nullptr},
      {"http://books.example/a.epub", "https://books.example/manifest.json",
       "books.example uses plain HTTP, which a store may use only on this computer"},
      {"ftp://books.example/a.epub", "https://books.example/manifest.json", "books.example is not an HTTPS address (ftp)"},
      {"http://127.0.0.1:631/admin", "https://books.example/manifest.json",
       "127.0.0.1:631 is an address on this computer, and the store books.example is not"},
      {"https://2130706433/a.png", "https://books.example/manifest.json",
       "127.0.0.1 is an address on this computer, and the store books.example is not"},
      {"https://192.168.1.1/a.png", "https://books.example/manifest.json",
       "192.168.1.1 is an address on the local network, and the store books.example is not"},
      {"https://[fd00::1]/a.png", "https://books.example/manifest.json",
       "[fd00::1] is an address on the local network, and the store books.example is not"},
  };
  for (const Case& c : cases) {
    Status got = check_source_address(c.url, c.source);
    // The placeholder "allowed" makes an address that was wrongly let through fail the comparison
    // with a readable text, without asking a success for its error.
    if (c.error) EXPECT_EQ(got ? "allowed" : got.error(), c.error) << c.url;
    else EXPECT_TRUE(got) << c.url << ": " << got.error();
  }
  // Redirects are judged from the redirecting address to the new one: HTTPS may move to another
  // HTTPS host, and loopback may move to another loopback port.
  EXPECT_TRUE(check_redirect("https://books.example/a", "https://cdn.example/a"));
  EXPECT_TRUE(check_redirect("http://127.0.0.1:1/a", "http://localhost:2/a"));
  EXPECT_EQ(check_redirect("http://127.0.0.1:1/a", "http://books.example/a").error(),
            "127.0.0.1:1 redirected to plain HTTP at books.example, which a store may use only on this computer");
  EXPECT_EQ(check_redirect("https://books.example/a", "https://169.254.169.254/latest").error(),
            "books.example redirected to 169.254.169.254, an address on the local network");
}

// A loopback stand-in of a store on the internet: the rule counts it as one.
class HostileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the developer's environment could take these requests away from the loopback
    // servers. Both spellings are listed because clients differ in which they read.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      saved_.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    // Only this host and port is counted as the internet. The second server has the same IP
    // address but another port, so it is still an address on this computer.
    book_sources::count_as_internet_for_tests({store_host()});
  }
  // The setting belongs to no object and would outlive the fixture, so the list is emptied for the
  // tests that follow.
  void TearDown() override { book_sources::count_as_internet_for_tests({}); }

  std::string store_host() const { return "127.0.0.1:" + std::to_string(store_.port()); }
  // Names the store's own manifest as the source, so the first request stays within one host and a
  // refusal comes from what the store answers.
  Json args(const std::string& path) const {
    return {{"url", store_.url(path)}, {"sourceUrl", store_.url("/manifest.json")}};
  }

  // Declared before store_, whose handler uses it: members are built in order and destroyed in
  // reverse, so it is there for as long as the store can answer.
  LoopbackServer elsewhere_{[](const RecordedRequest&) { return Answer{.body = "{}"}; }};
  LoopbackServer store_{[this](const RecordedRequest& r) {
    auto to = [](std::string where) { return Answer{.status = 302, .headers = {{"Location", std::move(where)}}}; };
    if (r.target == "/to-another-port") return to(elsewhere_.url("/catalog.json"));
    if (r.target == "/to-the-local-network") return to("https://10.20.30.40/catalog.json");
    if (r.target == "/to-plain-http") return to("http://books.example/catalog.json");
    // 50 << 20 is 50 MiB, far above the 2 MB limit. The next path sends the same body without a
    // length, so there the limit has to be met by counting what arrives.
    if (r.target == "/huge-announced") return Answer{.body = std::string(50 << 20, ' ')};
    if (r.target == "/huge-unannounced") return Answer{.body = std::string(50 << 20, ' '), .omit_length = true};
    // About 2 MiB in 4096-byte pieces makes 513 of them, and at 5 ms each the whole body takes
    // some 2.5 seconds. The size is already in the first piece.
    if (r.target == "/huge-cover") return Answer{.body = png_header(20000, 20000) + std::string(2 << 20, '\0'), .chunk_bytes = 4096, .chunk_pause = 5ms};
    if (r.target == "/cover") return Answer{.body = png_header(2, 3) + "rest"};
    if (r.target == "/page-as-cover") return Answer{.body = "<html>not a cover</html>"};
    if (r.target == "/missing") return Answer{.status = 404};
    // Any other path gets a small valid catalog, which serves as the ordinary case.
    return Answer{.headers = {{"Content-Type", "application/json"}}, .body = R"({"books":[]})"};
  }};
  // Holds the environment guards until the fixture is destroyed, which is after TearDown.
  std::vector<std::unique_ptr<testing::ScopedEnv>> saved_;
};

// Runs the refused answers first, then checks that an ordinary catalog and a 404 still come
// through the same client.
TEST_F(HostileStore, EachHostileAnswerIsRefusedWithItsReasonAndNothingElseIsAsked) {
  const auto& client = book_sources::source_client();
  const std::string store = store_host();
  const std::string other = "127.0.0.1:" + std::to_string(elsewhere_.port());
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/to-another-port", store + " redirected to " + other + ", an address on this computer"},
      {"/to-the-local-network", store + " redirected to 10.20.30.40, an address on the local network"},
      {"/to-plain-http", store + " redirected to plain HTTP at books.example, which a store may use only on this computer"},
      {"/huge-announced", "the answer from " + store + " is larger than 2 MB"},
      {"/huge-unannounced", "the answer from " + store + " is larger than 2 MB"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto got = book_sources::fetch_book_source(client, args(c.path));
    EXPECT_EQ(got ? "status " + std::to_string(got->status) : got.error(), c.error) << c.path;
    // A generous bound that catches a fetch left hanging, for example by trying to connect to the
    // redirect's target.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.path;
  }
  // The redirect must be refused before anything is sent, so the second server has seen no request
  // at all.
  EXPECT_EQ(elsewhere_.requests().size(), 0u);

  auto page = book_sources::fetch_book_source(client, args("/catalog.json"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, (book_sources::SourceAnswer{200, R"({"books":[]})"}));
  // Looks at the latest request, so it has to come before the fetch of /missing.
  EXPECT_EQ(store_.requests().back().header("Accept"), "application/json");
  auto missing = book_sources::fetch_book_source(client, args("/missing"));
  ASSERT_TRUE(missing) << missing.error();
  // For a catalog a 404 is a successful fetch that carries its status; for a cover, in the next
  // test, the same answer is an error.
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HostileStore, ACoverIsGivenOnlyWhenItsDeclaredSizeFits) {
  const auto& client = book_sources::source_client();
  const std::string store = store_host();
  auto cover = book_sources::fetch_book_cover(client, args("/cover"));
  ASSERT_TRUE(cover) << cover.error();
  // The bytes examined for the size must still be part of the result, so the whole body is
  // compared, up to the text after the header.
  EXPECT_EQ(std::string(cover->begin(), cover->end()), png_header(2, 3) + "rest");

  struct Case {
    const char* path;
    std::string error;
  };
  // 20000 x 20000 is 400 megapixels and breaks both limits named in the message. The HTML page
  // arrives with status 200, so only its bytes show that it is not a cover.
  const Case cases[] = {
      {"/huge-cover", "the cover from " + store + " is 20000 x 20000 pixels, more than a cover can be (25 megapixels, 10000 a side)"},
      {"/page-as-cover", "the cover from " + store + " is not a PNG, JPEG, GIF or WebP image"},
      {"/missing", store + " answered 404 (Not Found)"},
      {"/to-another-port", store + " redirected to 127.0.0.1:" + std::to_string(elsewhere_.port()) +
                               ", an address on this computer"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto got = book_sources::fetch_book_cover(client, args(c.path));
    EXPECT_EQ(got ? "a cover" : got.error(), c.error) << c.path;
    // Refused from its first bytes, not after its 2 MB of pixels (2.5 s on the wire).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.path;
  }
  // Here the forbidden address is asked for directly and not reached by a redirect, so the message
  // takes the form of check_source_address and needs no server on port 9.
  Json elsewhere = {{"url", "http://127.0.0.1:9/a.png"}, {"sourceUrl", store_.url("/manifest.json")}};
  EXPECT_EQ(book_sources::fetch_book_cover(client, elsewhere).error(),
            "127.0.0.1:9 is an address on this computer, and the store " + store + " is not");
}

}  // namespace
}  // namespace pelio::commands
