/*
 * Tests serving embedded files: the packed table, the mapping from address to file, the content
 * security policy with its nonces, and the Brotli decoder. The fixture builds a service over the
 * test table with a counter in place of random nonces, so pages and headers can be compared
 * exactly. Tests outside the fixture cover the service's own nonces and the decoder.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>

#include "framework/assets/asset_service.h"

std::span<const pelio::EmbeddedAsset> framework_test_assets();

namespace {

using namespace pelio;

std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// style-src is listed as exempt, so it comes out in the header unchanged, while script-src gains
// the nonces and the digest.
CspPolicy policy() {
  CspPolicy p;
  p.directives = {{"default-src", "'self'"},
                  {"script-src", "'self' 'wasm-unsafe-eval' https://stats.example"},
                  {"style-src", "'self' 'unsafe-inline' blob:"},
                  {"object-src", "'none'"}};
  p.exempt = {"style-src"};
  p.script_digests = {"'sha256-AAAA'"};
  return p;
}

struct AssetFixture : ::testing::Test {
  AssetTable table{framework_test_assets()};
  uint64_t next = 41;
  // Members initialise in the order declared, so table must stand before service. The counter is
  // raised before use, which makes the first nonce 42.
  AssetService service{table, policy(), "app://localhost", [this] { return ++next; }};
};

TEST_F(AssetFixture, PackerStoresEveryFileSortedWithHiddenFilesIncluded) {
  auto entries = framework_test_assets();
  std::set<std::string> paths;
  for (size_t i = 0; i < entries.size(); ++i) {
    paths.insert(entries[i].path);
    // Strictly less, so a repeated path fails as well as a misplaced one.
    if (i) EXPECT_LT(std::string_view(entries[i - 1].path), std::string_view(entries[i].path));
  }
  for (const char* p : {"/index.html", "/fonts/.gitkeep", "/with space.txt", "/sub/index.html", "/assets/app.js"})
    EXPECT_TRUE(paths.count(p)) << p;
  EXPECT_EQ(text(*table.lookup("/fonts/.gitkeep")), "\n");
  EXPECT_FALSE(table.lookup("/INDEX.HTML"));
  EXPECT_FALSE(table.lookup("index.html"));
}

TEST_F(AssetFixture, PathRulesAndFallBacks) {
  struct Case {
    const char* uri;
    const char* served;
    const char* type;
  };
  // A path with no file falls back to the start page, yet the type can still follow the extension
  // asked for: /missing.css serves /index.html as text/css. Query and fragment are dropped before
  // the lookup, %20 is decoded, and /about finds /about.html. The https address gets the start
  // page although its path names a stored file.
  for (const Case& c : std::vector<Case>{
           {"app://localhost/", "/index.html", "text/html"},
           {"app://localhost", "/index.html", "text/html"},
           {"app://localhost/library/book/3", "/index.html", "text/html"},
           {"app://localhost/assets/app.js?v=1", "/assets/app.js", "text/javascript"},
           {"app://localhost/assets/app.mjs#x", "/assets/app.mjs", "text/javascript"},
           {"app://localhost/assets/data.json", "/assets/data.json", "application/json"},
           {"app://localhost/about", "/about.html", "text/html"},
           {"app://localhost/sub/", "/sub/index.html", "text/html"},
           {"app://localhost/with%20space.txt", "/with space.txt", "text/html"},
           {"app://localhost/ASSETS/APP.JS", "/index.html", "text/html"},
           {"app://localhost/missing.css", "/index.html", "text/css"},
           {"app://localhost/assets/logo.png", "/assets/logo.png", "image/png"},
           {"app://localhost/assets/font.woff2?x", "/assets/font.woff2", "font/woff2"},
           {"https://evil.example/assets/app.js", "/index.html", "text/html"},
       }) {
    auto res = service.serve(c.uri);
    ASSERT_TRUE(res) << c.uri;
    EXPECT_EQ(res->path, c.served) << c.uri;
    EXPECT_EQ(res->content_type, c.type) << c.uri;
    // The policy goes by the file served, so the answer to /missing.css carries one too.
    EXPECT_EQ(res->csp.has_value(), res->path.ends_with(".html")) << c.uri;
  }
}

TEST_F(AssetFixture, ARouteAnswersItsPathWithTheRawQueryAndLeavesTheRestToTheTable) {
  std::vector<std::string> queries;
  service.add_route("css", [&](std::string_view query) {
    queries.emplace_back(query);
    AssetResponse res;
    res.content_type = "text/css";
    res.status = query.empty() ? 400 : 200;
    return res;
  });
  // The route sees the query without its "?" and without the fragment.
  EXPECT_EQ(service.serve("app://localhost/css?family=open-sans:400,400i&display=swap#x")->status, 200);
  EXPECT_EQ(service.serve("app://localhost/css")->status, 400);
  EXPECT_EQ(service.serve("app://localhost/css/")->content_type, "text/css");
  EXPECT_EQ(queries, (std::vector<std::string>{"family=open-sans:400,400i&display=swap", "", ""}));
  // Other paths, and paths that only begin with the route's, still come from the table.
  EXPECT_EQ(service.serve("app://localhost/css2?family=x")->path, "/index.html");
  EXPECT_EQ(service.serve("app://localhost/assets/app.js")->path, "/assets/app.js");
  // Still three: neither of the last two requests reached the route.
  EXPECT_EQ(queries.size(), 3u);
}

TEST_F(AssetFixture, EachPageLoadGetsFreshNoncesMatchingItsHeader) {
  // The start page takes two nonces, so the first load uses 42 and 43 and the second 44 and 45.
  auto first = service.serve("app://localhost/");
  auto second = service.serve("app://localhost/index.html");
  std::string page = text(first->body);
  EXPECT_EQ(page.find("__PELIO_SCRIPT_NONCE__"), std::string::npos);
  EXPECT_NE(page.find("nonce=\"42\" src=\"/assets/app.js\""), std::string::npos);
  EXPECT_NE(page.find("nonce=\"43\" type=\"module\""), std::string::npos);
  EXPECT_NE(page.find("caf&eacute; ✓"), std::string::npos);
  EXPECT_EQ(*first->csp,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' https://stats.example 'nonce-42' "
            "'nonce-43' 'sha256-AAAA'; style-src 'self' 'unsafe-inline' blob:; object-src 'none'");
  EXPECT_NE(second->csp->find("'nonce-44' 'nonce-45'"), std::string::npos);
  EXPECT_NE(text(second->body).find("nonce=\"44\""), std::string::npos);
}

TEST_F(AssetFixture, TheStartPagesOwnFilesAreNamedOnceInOrder) {
  EXPECT_EQ(service.named_by_start_page(),
            (std::vector<std::string>{"assets/app.js", "assets/app.mjs", "assets/font.woff2", "assets/logo.png"}));
}

TEST(AssetService, RealNoncesDifferAndAMissingScriptSrcIsAddedWithSelf) {
  AssetTable table{framework_test_assets()};
  CspPolicy p;
  p.directives = {{"default-src", "'self'"}};
  // With no generator passed, the service picks its own nonces; their values are unknown here, so
  // the test compares two loads.
  AssetService service(table, p);
  auto a = service.serve("app://localhost/");
  auto b = service.serve("app://localhost/");
  EXPECT_NE(*a->csp, *b->csp);
  EXPECT_TRUE(a->csp->starts_with("default-src 'self'; script-src 'self' 'nonce-"));
}

TEST(BrotliDecode, RejectsTruncatedAndTrailingBytes) {
  std::string in(100000, 'x');
  for (size_t i = 0; i < in.size(); i += 7) in[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(in.size()));
  // n goes in as the capacity of the buffer and comes back as the packed length.
  size_t n = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                                    &n, packed.data()));
  packed.resize(n);
  EXPECT_EQ(text(*brotli_decode(packed)), in);
  // A stream must end exactly where the input does: half of it is refused, and so is one byte
  // more.
  EXPECT_FALSE(brotli_decode(std::span(packed).first(n / 2)));
  auto trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
  // The text decodes to 100000 bytes, far over the limit of 1000 passed here.
  EXPECT_FALSE(brotli_decode(packed, 1000));
  EXPECT_FALSE(brotli_decode({}));
}

}  // namespace
