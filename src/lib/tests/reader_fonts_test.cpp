/*
 * Checks the stylesheet answers that give the reader its fonts. A small JSON index, served by a
 * lookup function, lists the families and the faces each has; a query string goes into answer, and
 * the status, type and body that come back are compared. Known families yield @font-face rules
 * with addresses under the given origin, while an unknown or missing family yields status 400 with
 * a short message.
 */
#include "lib/reader_fonts.h"

#include <gtest/gtest.h>

namespace {

using pelio::app::ReaderFontStylesheets;

// The three families differ on purpose: lato has five faces, open-sans has two, and bebas-neue has
// one and an empty unicode range.
const std::string kIndex = R"({
  "lato": {"family": "Lato", "unicodeRange": "U+0000-00FF,U+2000-206F",
           "faces": ["400-normal", "400-italic", "700-normal", "700-italic", "900-normal"]},
  "open-sans": {"family": "Open Sans", "unicodeRange": "U+0000-00FF", "faces": ["400-normal", "700-normal"]},
  "bebas-neue": {"family": "Bebas Neue", "unicodeRange": "", "faces": ["400-normal"]}
})";

ReaderFontStylesheets::Lookup table(std::string index) {
  // The function owns its copy of the text, so it can outlive the caller's string. It answers for
  // the index path alone and gives nullopt for others.
  return [index = std::move(index)](std::string_view path) -> std::optional<std::vector<uint8_t>> {
    if (path != pelio::app::kReaderFontIndex) return std::nullopt;
    return std::vector<uint8_t>(index.begin(), index.end());
  };
}

std::string body(const pelio::AssetResponse& r) { return {r.body.begin(), r.body.end()}; }

TEST(ReaderFontStylesheets, TheReadersRequestGetsEveryShippedFaceItAsksFor) {
  ReaderFontStylesheets fonts(table(kIndex), "app://localhost");
  // A bare weight asks for the normal face and a trailing i for the italic one, so these five
  // items give five rules in the order asked.
  auto res = fonts.answer("family=lato:400,400i,700,700i,900&display=swap");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/css");
  std::string css;
  // The first element spells out std::pair, which fixes the type of the braced elements after it.
  for (auto [weight, style] : {std::pair{"400", "normal"}, {"400", "italic"}, {"700", "normal"}, {"700", "italic"},
                               {"900", "normal"}})
    css += std::string("@font-face {\n  font-family: 'Lato';\n  font-style: ") + style + ";\n  font-weight: " + weight +
           ";\n  font-display: swap;\n  src: url(app://localhost/fonts/reader/lato-" + weight + "-" + style +
           ".woff2) format('woff2');\n  unicode-range: U+0000-00FF,U+2000-206F;\n}\n";
  EXPECT_EQ(body(res), css);
}

TEST(ReaderFontStylesheets, QueryForms) {
  ReaderFontStylesheets fonts(table(kIndex), "app://localhost");
  struct Case {
    const char* query;
    int status;
    std::vector<std::string> faces;  // the files named, in order
    std::string text = "";           // the body, for refusals
  };
  // Faces come out in the order asked, and a family without a list gives its 400-normal face. In
  // the lato list with odd items the repeated 400 yields one face, and 950 and abc yield none. One
  // unknown family refuses the whole query, even when a known one stands before it.
  const std::vector<Case> cases = {
      // A family with fewer faces than asked gets those it has.
      {"family=bebas-neue:400,400i,700,700i,900&display=swap", 200, {"bebas-neue-400-normal"}},
      // Names in any letter case, with "+" or an escaped blank; "|" between families; named faces.
      {"family=Open+Sans:regular,bold|LATO:bolditalic,italic", 200,
       {"open-sans-400-normal", "open-sans-700-normal", "lato-700-italic", "lato-400-italic"}},
      {"display=swap&family=Open%20Sans", 200, {"open-sans-400-normal"}},
      {"family=lato:400,400,400italic,950,abc,0400", 200, {"lato-400-normal", "lato-400-italic"}},
      {"family=lato&family=open-sans:700", 200, {"lato-400-normal", "open-sans-700-normal"}},
      {"family=comic-sans:400", 400, {}, "Unknown font family: comic-sans"},
      {"family=lato|..%2F..%2Fetc:400", 400, {}, "Unknown font family: ../../etc"},
      {"display=swap", 400, {}, "Missing font family"},
      {"", 400, {}, "Missing font family"},
  };
  for (const Case& c : cases) {
    auto res = fonts.answer(c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    std::string text = body(res);
    // A refusal has a plain message as its body, so there are no faces to collect.
    if (c.status != 200) {
      EXPECT_EQ(text, c.text) << c.query;
      continue;
    }
    std::vector<std::string> named;
    // Each round finds the next font address, steps over the 14 characters of the folder part and
    // takes the text up to .woff2, such as lato-400-normal. The search resumes from there, and
    // npos ends the loop.
    for (size_t at = 0; (at = text.find("/fonts/reader/", at)) != std::string::npos;) {
      at += 14;
      named.push_back(text.substr(at, text.find(".woff2", at) - at));
    }
    EXPECT_EQ(named, c.faces) << c.query;
  }
}

TEST(ReaderFontStylesheets, OnlyKnownDisplayValuesReachTheRules) {
  ReaderFontStylesheets fonts(table(kIndex), "app://localhost");
  EXPECT_NE(body(fonts.answer("family=lato:400&display=optional")).find("font-display: optional;"), std::string::npos);
  // The escaped value decodes to "swap;} body{display:none", which would close the rule and open
  // another if it were copied into the stylesheet. The font-display line is left out instead.
  std::string css = body(fonts.answer("family=lato:400&display=swap%3B%7D%20body%7Bdisplay%3Anone"));
  EXPECT_EQ(css.find("font-display"), std::string::npos) << css;
  EXPECT_EQ(css.find("body"), std::string::npos) << css;
}

TEST(ReaderFontStylesheets, WithoutAnIndexEveryFamilyIsUnknown) {
  // Three ways to have no usable index: no lookup function at all, text that is not JSON, and JSON
  // that is not an object.
  for (const std::string& index : {std::string(), std::string("not json"), std::string("[1,2]")}) {
    ReaderFontStylesheets fonts(index.empty() ? ReaderFontStylesheets::Lookup() : table(index), "app://localhost");
    EXPECT_EQ(fonts.answer("family=lato:400").status, 400) << index;
  }
}

}  // namespace
