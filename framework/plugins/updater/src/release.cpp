/*
 * Turns an endpoint's JSON answer into a Release and checks its date by hand. parse_release()
 * settles the version first, then the optional texts, then the package, and returns the first
 * problem as its error. The date check moves one position from left to right through small
 * helpers, each of which advances it only when it succeeds. The date is validated but kept as
 * text.
 */
#include "framework/plugins/updater/release.h"

namespace pelio::updater {
namespace {

// Reads `n` digits at `pos` of `text` under `name`.
Result<int> digits(std::string_view text, size_t& pos, int n, std::string_view name) {
  if (pos + static_cast<size_t>(n) > text.size())
    return Err("the " + std::string(name) + " is missing (the text ends early)");
  int value = 0;
  // Builds the number digit by digit: "2026" goes through 2, 20, 202 and 2026. The callers ask for
  // at most four digits, so an int cannot overflow.
  for (int i = 0; i < n; ++i) {
    char c = text[pos + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return Err("the " + std::string(name) + " is not " + std::to_string(n) + " digits");
    value = value * 10 + (c - '0');
  }
  pos += static_cast<size_t>(n);
  return value;
}

Status expect(std::string_view text, size_t& pos, std::string_view allowed, std::string_view what) {
  // `allowed` is a set of single characters, any one of which will do. Positions in the message
  // count from 0.
  if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos)
    return Err("expected " + std::string(what) + " at position " + std::to_string(pos));
  ++pos;
  return {};
}

Status in_range(int value, int lo, int hi, std::string_view name) {
  if (value < lo || value > hi)
    return Err("the " + std::string(name) + " " + std::to_string(value) + " is not within " + std::to_string(lo) +
               ".." + std::to_string(hi));
  return {};
}

// `month` must be 1 to 12, since it indexes the table; the caller checks that first. Years
// divisible by 100 are leap years only when divisible by 400: 2000 has a 29 February, 1900 has
// not.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::optional<std::string> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // A value of another type counts as missing, so a "version" given as a number falls through to
  // "name".
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Status check_rfc3339(std::string_view text) {
  size_t pos = 0;
// Returns from the enclosing function on failure. The do-while form makes each use a single
// statement.
#define PELIO_TRY(expr) \
  do {                  \
    auto s_ = (expr);   \
    if (!s_) return Err(s_.error()); \
  } while (0)
  // For "2026-12-01T10:00:00Z" the position stands at 4 after the year, 10 after the day, 19 after
  // the second and 20 after the zone, which is the length of the text.
  auto year = digits(text, pos, 4, "year");
  if (!year) return Err(year.error());
  PELIO_TRY(expect(text, pos, "-", "'-'"));
  auto month = digits(text, pos, 2, "month");
  if (!month) return Err(month.error());
  PELIO_TRY(in_range(*month, 1, 12, "month"));
  PELIO_TRY(expect(text, pos, "-", "'-'"));
  auto day = digits(text, pos, 2, "day");
  if (!day) return Err(day.error());
  // Needs the year and the checked month, so it cannot move further up.
  PELIO_TRY(in_range(*day, 1, days_in_month(*year, *month), "day"));
  PELIO_TRY(expect(text, pos, "Tt ", "'T'"));
  auto hour = digits(text, pos, 2, "hour");
  if (!hour) return Err(hour.error());
  PELIO_TRY(in_range(*hour, 0, 23, "hour"));
  PELIO_TRY(expect(text, pos, ":", "':'"));
  auto minute = digits(text, pos, 2, "minute");
  if (!minute) return Err(minute.error());
  PELIO_TRY(in_range(*minute, 0, 59, "minute"));
  PELIO_TRY(expect(text, pos, ":", "':'"));
  auto second = digits(text, pos, 2, "second");
  if (!second) return Err(second.error());
  PELIO_TRY(in_range(*second, 0, 60, "second"));  // 60: a leap second
  // The fraction is optional and may have any number of digits, but a bare "." is refused.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return Err(std::string("the fraction of a second has no digits"));
  }
  if (pos >= text.size()) return Err(std::string("the time zone offset is missing"));
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else {
    PELIO_TRY(expect(text, pos, "+-", "'Z' or an offset"));
    auto off_hour = digits(text, pos, 2, "offset hour");
    if (!off_hour) return Err(off_hour.error());
    PELIO_TRY(in_range(*off_hour, 0, 23, "offset hour"));
    PELIO_TRY(expect(text, pos, ":", "':'"));
    auto off_minute = digits(text, pos, 2, "offset minute");
    if (!off_minute) return Err(off_minute.error());
    PELIO_TRY(in_range(*off_minute, 0, 59, "offset minute"));
  }
#undef PELIO_TRY
  // Without this, a valid date followed by other text would pass.
  if (pos != text.size()) return Err("unexpected text after the date at position " + std::to_string(pos));
  return {};
}

Result<Release> parse_release(std::string_view body, std::string_view target) {
  auto parsed = json::parse(body);
  if (!parsed) return Err(std::string("the release description is not JSON"));
  if (!parsed->is_object()) return Err(std::string("the release description is not a JSON object"));
  const Json& d = *parsed;
  Release r;
  auto version = optional_text(d, "version");
  // The name is used as the version, so it has to be a semantic version too.
  if (!version) version = optional_text(d, "name");
  if (!version) return Err(std::string("the release description has no \"version\""));
  auto semver = parse_semver(*version);
  // A leading "v" is common in release names.
  if (!semver && version->starts_with("v")) semver = parse_semver(std::string_view(*version).substr(1));
  if (!semver) return Err("invalid value for `version`: \"" + *version + "\" is not a semantic version");
  // The text is rebuilt from the parsed version, so a leading "v" does not reach the page.
  r.version_text = semver->to_string();
  r.version = *semver;
  r.notes = optional_text(d, "notes");
  // A null date counts as absent, while any other non-text refuses the release. Notes are treated
  // more loosely: a non-text there is just dropped.
  if (auto it = d.find("pub_date"); it != d.end() && !it->is_null()) {
    if (!it->is_string()) return Err(std::string("invalid value for `pub_date`: not a text"));
    auto text = it->get<std::string>();
    if (auto s = check_rfc3339(text); !s) return Err("invalid value for `pub_date`: " + s.error());
    r.pub_date = text;
  }

  // Points into `parsed`, which must therefore outlive it.
  const Json* package = nullptr;
  if (auto platforms = d.find("platforms"); platforms != d.end() && platforms->is_object()) {
    if (auto it = platforms->find(std::string(target)); it != platforms->end()) {
      // A malformed entry for this target is an error and does not fall back to the top-level
      // package.
      if (!it->is_object()) return Err("the package for " + std::string(target) + " is not an object");
      package = &*it;
    }
  }
  if (!package && d.contains("url")) package = &d;
  if (!package) return Err("the release " + r.version_text + " has no package for " + std::string(target));
  // Both values come from the same object, so a platform's URL is never paired with the top-level
  // signature.
  auto url = optional_text(*package, "url");
  auto signature = optional_text(*package, "signature");
  if (!url || url->empty()) return Err("the package for " + std::string(target) + " has no \"url\"");
  if (!signature || signature->empty())
    return Err("the package for " + std::string(target) + " has no \"signature\"");
  r.url = *url;
  r.signature = *signature;
  r.raw = d;
  return r;
}

}  // namespace pelio::updater
