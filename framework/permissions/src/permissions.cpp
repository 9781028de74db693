/*
 * Decides whether a page may run a command, touch a path or open an address. Path tests split
 * pattern and path at "/" and walk both lists recursively, comparing single components with the
 * same character glob that serves window labels. is_allowed resolves the path first, then tries
 * deny patterns, allow patterns and last the run-time picks. Those picks are the only state that
 * changes after construction, so the mutex guards them alone.
 */
#include "framework/permissions.h"

#include <algorithm>

namespace pelio::framework {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Drops empty components: "/d//app/" gives "d" and "app", and "/" gives an empty list. The views
// point into the argument, whose text must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Whole-text glob: "*" any run of characters, "?" one.
bool wildcard_match(std::string_view pat, std::string_view text, bool ignore_case) {
  auto same = [&](char a, char b) { return ignore_case ? lower(a) == lower(b) : a == b; };
  size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size() && (pat[p] == '?' || same(pat[p], text[t]))) {
      ++p, ++t;
    } else if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (star_p != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "*.epub" on "a.epub.epub" the star first holds "a", the pattern runs out at the second
      // ".", and retries widen the star to "a.epub".
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// One path component against one pattern component; case-insensitive, and
// a wildcard never matches a hidden component.
bool component_matches(std::string_view pat, std::string_view text) {
  // "*" refuses ".cache" but ".*" accepts it, since the dot is then written in the pattern.
  const bool has_wildcard = pat.find_first_of("*?") != std::string_view::npos;
  if (has_wildcard && !text.empty() && text[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
  return wildcard_match(pat, text, true);
}

bool components_match(const std::vector<std::string_view>& pat, size_t i, const std::vector<std::string_view>& text,
                      size_t j) {
  if (i == pat.size()) return j == text.size();
  if (pat[i] == "**") {
    // Zero or more components, none of them hidden.
    for (size_t k = j;; ++k) {
      if (components_match(pat, i + 1, text, k)) return true;
      if (k == text.size() || text[k].starts_with('.')) return false;
    }
  }
  return j < text.size() && component_matches(pat[i], text[j]) && components_match(pat, i + 1, text, j + 1);
}

// Whether the rest of the pattern can match some path that continues the
// text below its end: once the text is used up, any component left in the
// pattern can be met by a plain name.
bool components_match_below(const std::vector<std::string_view>& pat, size_t i,
                            const std::vector<std::string_view>& text, size_t j) {
  // "/d/app/cookies" against "/d/app" has "cookies" left over, so a path below can match; against
  // "/d/app/cookies" nothing is left and the answer is no.
  if (j == text.size()) return i < pat.size();
  if (i == pat.size()) return false;
  if (pat[i] == "**") {
    if (components_match_below(pat, i + 1, text, j)) return true;
    // "**" takes one visible component and stays in force for the next.
    return !text[j].starts_with('.') && components_match_below(pat, i, text, j + 1);
  }
  return component_matches(pat[i], text[j]) && components_match_below(pat, i + 1, text, j + 1);
}

}  // namespace

bool glob_match_label(std::string_view pattern, std::string_view text) {
  return wildcard_match(pattern, text, false);
}

// The first grant that fits decides. A grant fits when the page's origin is acceptable and either
// the window or the webview label matches; a grant with both lists empty fits no page.
Status check_command(const Capability& capability, std::string_view key, const CallOrigin& origin) {
  auto it = capability.find(key);
  if (it == capability.end()) return Err(std::string(key) + " not allowed: the command is not granted");
  for (const auto& grant : it->second) {
    if (grant.local_only && !origin.local_page) continue;
    bool window_ok = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                                 [&](const std::string& p) { return glob_match_label(p, origin.window_label); });
    bool webview_ok = std::any_of(grant.webview_patterns.begin(), grant.webview_patterns.end(),
                                  [&](const std::string& p) { return glob_match_label(p, origin.webview_label); });
    if (window_ok || webview_ok) return {};
  }
  return Err(std::string(key) + " not allowed on window \"" + origin.window_label + "\"" +
             (origin.local_page ? "" : " for a page outside the application"));
}

bool PathScope::pattern_matches(std::string_view pattern, std::string_view path) {
  // Both sides must be absolute. This also turns away a pattern whose leading "$NAME" was not
  // substituted.
  if (pattern.empty() || pattern[0] != '/' || path.empty() || path[0] != '/') return false;
  return components_match(split_components(pattern), 0, split_components(path), 0);
}

bool PathScope::pattern_matches_below(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || pattern[0] != '/' || path.empty() || path[0] != '/') return false;
  return components_match_below(split_components(pattern), 0, split_components(path), 0);
}

std::filesystem::path PathScope::resolve(const std::filesystem::path& path) {
  std::error_code ec;
  // Made absolute first because the patterns match only text that starts with "/". Error codes are
  // used so that file-system errors lead to a fallback path, not an exception.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  // weakly_canonical follows links for the part that exists and normalises
  // the rest, so "a/../.." tricks resolve before the test.
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// Deny patterns come before the picks too, so picking a denied file does not open it.
bool PathScope::is_allowed(const std::filesystem::path& path) const {
  const std::string resolved = resolve(path).string();
  for (const auto& d : deny_)
    if (pattern_matches(d, resolved)) return false;
  for (const auto& a : allow_)
    if (pattern_matches(a, resolved)) return true;
  return picked(resolved);
}

bool PathScope::is_allowed_with_contents(const std::filesystem::path& path) const {
  const std::string resolved = resolve(path).string();
  // Covers only what lies below the path; the path itself is tested by is_allowed at the end.
  for (const auto& d : deny_)
    if (pattern_matches_below(d, resolved)) return false;
  return is_allowed(resolved);
}

bool PathScope::was_picked(const std::filesystem::path& path) const { return picked(resolve(path).string()); }

// Takes the lock itself, so a caller must not already hold mutex_. Unlike the patterns, it
// compares letter case exactly and covers hidden entries in a picked folder.
bool PathScope::picked(const std::string& resolved) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : added_files_)
    if (resolved == f) return true;
  // The added "/" keeps a pick of "/h/out" from covering "/h/outside/x".
  for (const auto& d : added_dirs_)
    if (resolved == d || resolved.starts_with(d + "/")) return true;
  return false;
}

void PathScope::allow_path(const std::filesystem::path& path) {
  std::string resolved = resolve(path).string();
  std::error_code ec;
  // Decided once, at the time of the pick: a path that does not exist yet is stored as a file and
  // covers only itself.
  const bool is_dir = std::filesystem::is_directory(resolved, ec);
  // Kept as literal paths, not patterns: a name holding "*" must not widen
  // the pick to its siblings.
  std::lock_guard lock(mutex_);
  (is_dir ? added_dirs_ : added_files_).push_back(std::move(resolved));
}

bool url_allowed(const std::vector<std::string>& allow, std::string_view url) {
  for (const auto& pattern : allow) {
    // Only a final "*" is special; elsewhere it is an ordinary character. "tel:*" is tested as the
    // prefix "tel:", and an empty list matches nothing.
    if (pattern.ends_with('*')) {
      if (url.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

std::string substitute_dirs(std::string_view pattern, const std::map<std::string, std::string>& dirs) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  size_t end = pattern.find('/');
  std::string name(pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  auto it = dirs.find(name);
  if (it == dirs.end()) return std::string(pattern);
  return it->second + std::string(end == std::string_view::npos ? std::string_view() : pattern.substr(end));
}

}  // namespace pelio::framework
