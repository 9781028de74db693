/*
 * Answers style-sheet queries for the reader's fonts from an index that is read once. The
 * constructor turns the index into a map of families. answer() splits and decodes the query, finds
 * each family by its slug, translates the requested faces into the "<weight>-<style>" form the
 * index uses and writes one @font-face rule for each face found there.
 */
#include "lib/reader_fonts.h"

#include <algorithm>
#include <utility>

#include "framework/base/json.h"
#include "framework/ipc/bridge.h"

namespace pelio::app {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// "Open+Sans", "open sans" and "OPEN-SANS" all name "open-sans".
std::string slug(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    if (c == ' ' || c == '+' || c == '-' || c == '\t') {
      // A separator is only noted here and written before the next other character, so runs
      // collapse to one dash and leading or trailing ones vanish.
      gap = !out.empty();
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += lower(c);
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string plus(text);
  // Plus signs must go first: done afterwards, this would also turn a decoded %2B into a space.
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return percent_decode(plus);
}

// Gives at least one part, and empty parts between neighbouring separators. The parts point into
// text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// One face of a family spec as "<weight>-<style>", or none.
std::optional<std::string> face(std::string_view spec) {
  std::string s;
  for (char c : spec)
    if (c != ' ') s += lower(c);
  if (s == "regular") return "400-normal";
  if (s == "italic" || s == "i") return "400-italic";
  if (s == "bold" || s == "b") return "700-normal";
  if (s == "bolditalic" || s == "bi") return "700-italic";
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Only whole hundreds from 100 to 900 pass: 450 fails on its last digits, 1000 on its length.
  // The length test comes first and keeps the later accesses in range.
  if (digits != 3 || s[0] == '0' || s.substr(1, 2) != "00") return std::nullopt;
  std::string_view rest = std::string_view(s).substr(3);
  if (rest.empty()) return s.substr(0, 3) + "-normal";
  if (rest == "i" || rest == "italic") return s.substr(0, 3) + "-italic";
  return std::nullopt;
}

AssetResponse text_response(int status, std::string_view type, const std::string& body) {
  AssetResponse res;
  res.status = status;
  res.content_type = std::string(type);
  res.body.assign(body.begin(), body.end());
  return res;
}

}  // namespace

ReaderFontStylesheets::ReaderFontStylesheets(const Lookup& lookup, std::string origin) : origin_(std::move(origin)) {
  auto bytes = lookup ? lookup(kReaderFontIndex) : std::nullopt;
  if (!bytes) return;
  auto index = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!index || !index->is_object()) return;
  for (const auto& [key, entry] : index->items()) {
    if (!entry.is_object() || !entry.contains("family") || !entry["family"].is_string()) continue;
    Family family{entry["family"].get<std::string>(), entry.value("unicodeRange", std::string()), {}};
    if (entry.contains("faces") && entry["faces"].is_array())
      for (const auto& f : entry["faces"])
        if (f.is_string()) family.faces.push_back(f.get<std::string>());
    // The key is stored as it stands, yet looked up through slug() and used in the font file
    // names, so the index must already spell it as a slug, like open-sans.
    families_.emplace(key, std::move(family));
  }
}

AssetResponse ReaderFontStylesheets::answer(std::string_view query) const {
  std::vector<std::string> specs;
  std::string display;
  for (std::string_view pair : split(query, '&')) {
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = form_decode(pair.substr(eq + 1));
    if (name == "family") {
      // Split after decoding, so an escaped %7C separates families too. Repeated family parameters
      // add up, while the last display wins.
      for (std::string_view one : split(value, '|'))
        if (!one.empty()) specs.emplace_back(one);
    } else if (name == "display") {
      display = value;
    }
  }
  if (specs.empty()) return text_response(400, "text/plain", "Missing font family");
  static constexpr std::string_view kDisplays[] = {"auto", "block", "swap", "fallback", "optional"};
  // An unlisted display value is left out of the CSS rather than refused.
  const bool known_display = std::find(std::begin(kDisplays), std::end(kDisplays), display) != std::end(kDisplays);

  std::string css;
  for (const std::string& spec : specs) {
    std::string_view spec_view = spec;
    size_t colon = spec_view.find(':');
    std::string_view name = spec_view.substr(0, colon);
    auto family = families_.find(slug(name));
    // One unknown family fails the whole request, even when rules for others are ready.
    if (family == families_.end()) return text_response(400, "text/plain", "Unknown font family: " + std::string(name));
    std::vector<std::string> wanted;
    if (colon == std::string_view::npos) {
      wanted.push_back("400-normal");
    } else {
      for (std::string_view token : split(spec_view.substr(colon + 1), ','))
        if (auto f = face(token); f && std::find(wanted.begin(), wanted.end(), *f) == wanted.end()) wanted.push_back(*f);
    }
    const Family& fam = family->second;
    for (const std::string& f : wanted) {
      if (std::find(fam.faces.begin(), fam.faces.end(), f) == fam.faces.end()) continue;
      // For 700-italic the dash is at 3: weight 700 before it, style italic after it. With the key
      // lato the file is lato-700-italic.woff2.
      size_t dash = f.find('-');
      css += "@font-face {\n  font-family: '" + fam.name + "';\n  font-style: " + f.substr(dash + 1) +
             ";\n  font-weight: " + f.substr(0, dash) + ";\n";
      if (known_display) css += "  font-display: " + display + ";\n";
      css += "  src: url(" + origin_ + "/fonts/reader/" + family->first + "-" + f + ".woff2) format('woff2');\n";
      if (!fam.unicode_range.empty()) css += "  unicode-range: " + fam.unicode_range + ";\n";
      css += "}\n";
    }
  }
  // The sheet is empty when none of the wanted faces is listed; that still counts as success.
  return text_response(200, "text/css", css);
}

}  // namespace pelio::app
