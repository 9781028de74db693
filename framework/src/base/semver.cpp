/*
 * Parses version strings strictly, prints them and orders them. parse_semver cuts the text from
 * the right, first the build, then the pre-release, until only the three numbers are left, and
 * gives nullopt if a part breaks the rules. compare takes the numbers first and the pre-release as
 * the tie-breaker. The build takes no part, so versions that differ only there compare as equal.
 */
#include "framework/base/semver.h"

#include <charconv>
#include <utility>

namespace pelio {
namespace {

// from_chars stops at the first character that is no digit, so the end check refuses "1x", and ec
// refuses a number too large for 64 bits. "0" passes, "01" does not.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  size_t pos = 0;
  // The bound includes the size itself so that a trailing dot is noticed: for "a." the second
  // round starts at 2, finds an empty part and fails.
  while (pos <= s.size()) {
    size_t end = s.find('.', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(pos, end - pos);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    pos = end + 1;
  }
  return true;
}

int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one that has it: 1.0.0-rc comes before 1.0.0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  size_t pa = 0, pb = 0;
  for (;;) {
    size_t ea = a.find('.', pa), eb = b.find('.', pb);
    std::string_view x = a.substr(pa, ea == std::string_view::npos ? std::string_view::npos : ea - pa);
    std::string_view y = b.substr(pb, eb == std::string_view::npos ? std::string_view::npos : eb - pb);
    uint64_t nx = 0, ny = 0;
    // An identifier is numeric only if from_chars used all of it. So "2" sorts before "11" by
    // value, while "a2" sorts after "a11" as text.
    bool dx = std::from_chars(x.data(), x.data() + x.size(), nx).ptr == x.data() + x.size();
    bool dy = std::from_chars(y.data(), y.data() + y.size(), ny).ptr == y.data() + y.size();
    int c = 0;
    if (dx && dy) c = nx < ny ? -1 : (nx > ny ? 1 : 0);
    else if (dx != dy) c = dx ? -1 : 1;  // numeric identifiers sort first
    else c = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
    if (c != 0) return c;
    // All identifiers so far were equal, so the list that ends first sorts first: "alpha" comes
    // before "alpha.1".
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return (ea == std::string_view::npos) == (eb == std::string_view::npos) ? 0
                                                                              : (ea == std::string_view::npos ? -1 : 1);
    pa = ea + 1, pb = eb + 1;
  }
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Later dashes belong to the pre-release: "1.0.0-a-b" gives "a-b". The build has to be gone by
  // now, or the dash in "1.0.0+a-b" would be taken for the start of a pre-release.
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace pelio
