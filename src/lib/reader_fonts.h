// The reader's web-font style sheets, answered by the program itself: the
// page asks "<base>/css?family=<name>:400,400i,700,700i,900&display=swap" and
// gets @font-face rules for the faces of that family the page ships under
// /fonts/reader/ (Latin WOFF2 files, listed in /fonts/reader/index.json by
// the page's build), so typography works offline and no font service learns
// what anyone reads.
//
//   pelio::app::ReaderFontStylesheets fonts(lookup, "app://localhost");
//   AssetResponse css = fonts.answer("family=lato:400,700i&display=swap");
//
// The query follows the common web-font service form: "family" names one or
// more families ("|" between them, "+" or "-" between words, any letter
// case), each with ":" and its faces ("400", "700i", "400italic", "regular",
// "italic", "bold", "bolditalic"; none means 400); "display" sets
// font-display. Faces the page does not ship are left out; a family it does
// not ship gets 400 "Unknown font family: <name>".
//
// Read-only after construction; answer() is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets/asset_service.h"

namespace pelio::app {

inline constexpr std::string_view kReaderFontIndex = "/fonts/reader/index.json";

class ReaderFontStylesheets {
 public:
  using Lookup = std::function<std::optional<std::vector<uint8_t>>(std::string_view path)>;

  // Reads the index once through `lookup`; without one every family is unknown.
  ReaderFontStylesheets(const Lookup& lookup, std::string origin);

  AssetResponse answer(std::string_view query) const;

 private:
  struct Family {
    std::string name;
    std::string unicode_range;
    std::vector<std::string> faces;  // "400-normal", "700-italic", ...
  };
  std::map<std::string, Family, std::less<>> families_;  // by slug
  std::string origin_;
};

}  // namespace pelio::app
