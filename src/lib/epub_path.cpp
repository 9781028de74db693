/*
 * Turns raw command-line arguments into EPUB paths. collect_epub_paths repairs the encoding of
 * each argument and passes it to normalize_epub_path, which trims white space and quotes, then
 * either decodes a file URL or takes the text as a path. Whatever fails the EPUB suffix test is
 * dropped, so callers can pass a whole command line without sorting it first.
 */
#include "lib/epub_path.h"

#include <glib.h>

#include <algorithm>

#include "commands/file.h"
#include "framework/base/utf8.h"

namespace pelio::app {
namespace {

// Trims Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view s) {
  auto is_space_at = [&](size_t i, size_t& len) {
    gunichar c = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    len = static_cast<size_t>(g_utf8_next_char(s.data() + i) - (s.data() + i));
    return g_unichar_isspace(c) != 0;
  };
  size_t len = 0;
  while (!s.empty() && is_space_at(0, len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Walk back to the start of the last character.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    // A character that ends before the text does has stray continuation bytes after it, so
    // trimming stops there. For U+3000, bytes E3 80 80, the walk back lands on E3 and len is 3,
    // which removes it whole.
    if (!is_space_at(i, len) || i + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file URL: empty or "localhost" host, query and
// fragment dropped, dot segments resolved, percent escapes decoded.
std::optional<std::string> file_url_to_path(std::string_view url) {
  std::string_view rest = url.substr(7);  // after "file://"
  // Cut before any decoding, so an escaped %23 or %3F stays part of the file name.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  size_t slash = rest.find('/');
  std::string host(rest.substr(0, slash));
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view raw_path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  std::vector<std::string> segments;
  size_t pos = 1;
  // The bound is inclusive so that a trailing slash yields a last, empty segment: /a/ splits into
  // "a" and "" and is joined again as /a/.
  while (pos <= raw_path.size()) {
    size_t end = raw_path.find('/', pos);
    if (end == std::string_view::npos) end = raw_path.size();
    std::string_view seg = raw_path.substr(pos, end - pos);
    if (seg == "." || seg == "%2e" || seg == "%2E") {
      if (end == raw_path.size()) segments.emplace_back();
    } else if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e" || seg == ".%2E" ||
               seg == "%2E." || seg == "%2E%2E") {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a folder, so /a/b/.. becomes /a/ with its slash. At the root
      // there is nothing to remove.
      if (end == raw_path.size()) segments.emplace_back();
    } else {
      segments.emplace_back(seg);
    }
    pos = end + 1;
  }
  std::string path;
  for (const auto& seg : segments) {
    path += '/';
    for (size_t i = 0; i < seg.size(); ++i) {
      // An incomplete or non-hex escape stays as typed. %20 gives 2 * 16 + 0 = 32, a space.
      if (seg[i] == '%' && i + 2 < seg.size() && hex_value(seg[i + 1]) >= 0 && hex_value(seg[i + 2]) >= 0) {
        path += static_cast<char>(hex_value(seg[i + 1]) * 16 + hex_value(seg[i + 2]));
        i += 2;
      } else {
        path += seg[i];
      }
    }
  }
  if (path.empty()) path = "/";
  return path;
}

}  // namespace

std::optional<std::string> normalize_epub_path(std::string_view argument) {
  std::string_view text = trim_unicode_space(argument);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  if (text.size() >= 7 && text.substr(0, 7) == "file://") {
    auto path = file_url_to_path(text);
    if (!path) return std::nullopt;
    // Decoded escapes can be bytes that are not UTF-8. The suffix is tested on the decoded text,
    // so a%2Eepub is judged as a.epub.
    std::string as_text = utf8::lossy(*path);
    if (!commands::file::has_epub_suffix(as_text)) return std::nullopt;
    return as_text;
  }
  if (!commands::file::has_epub_suffix(text)) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> collect_epub_paths(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const auto& arg : arguments) {
    auto path = normalize_epub_path(utf8::lossy(arg));
    if (path && std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace pelio::app
