// Which plug-in commands a page may call, and which files and addresses the
// file-system plug-in and the URL opener may touch on its behalf.
//
//   Capability cap = ...;                       // built once with the app context
//   if (auto st = check_command(cap, "plugin:fs|read_file", origin); !st) refuse(st.error());
//   PathScope fs_scope(allow, deny);            // patterns with folders already substituted
//   if (!fs_scope.is_allowed("/home/u/.local/share/com.pelioapp/books/a.epub")) ...
//
// Capability is immutable and shared; PathScope takes its own lock for the
// paths added at run time and may be used from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace pelio::framework {

struct GrantRecord {
  std::vector<std::string> window_patterns;  // glob patterns over window labels
  std::vector<std::string> webview_patterns;
  bool local_only = true;  // granted to pages served from the embedded assets only
};

// Command key ("plugin:<name>|<command>") to its grant records, in key order.
using Capability = std::map<std::string, std::vector<GrantRecord>, std::less<>>;

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local_page = false;  // the page came from the embedded asset table
};

// Refuses a command whose key is not granted to the calling page:
// "<key> not allowed: ..." naming the reason.
Status check_command(const Capability& capability, std::string_view key, const CallOrigin& origin);

// Glob match of a whole label: "*" any run of characters, "?" one.
bool glob_match_label(std::string_view pattern, std::string_view text);

// File-system scope: deny patterns win over allow patterns; patterns match
// without regard to letter case; "*" stays within one component and "**"
// spans any number of them; a wildcard never matches a component that
// begins with "." (such a component must be spelled out in the pattern).
class PathScope {
 public:
  PathScope(std::vector<std::string> allow, std::vector<std::string> deny)
      : allow_(std::move(allow)), deny_(std::move(deny)) {}

  // Resolves the path (symbolic links followed, an existing path made
  // canonical, the rest normalised) and tests it.
  bool is_allowed(const std::filesystem::path& path) const;

  // is_allowed, and no deny pattern can match anything below the path: what
  // moves, copies or removes a folder whole must not carry denied paths
  // along, whether they exist yet or not.
  bool is_allowed_with_contents(const std::filesystem::path& path) const;

  // A file or folder picked in a dialog or dropped on the window: allowed
  // for the rest of the run (a folder with everything below it).
  void allow_path(const std::filesystem::path& path);

  // Whether the path (resolved as above) was picked or dropped, or lies in a
  // picked folder; the patterns play no part.
  bool was_picked(const std::filesystem::path& path) const;

  static bool pattern_matches(std::string_view pattern, std::string_view path);
  // Whether the pattern matches some path strictly below `path`.
  static bool pattern_matches_below(std::string_view pattern, std::string_view path);
  static std::filesystem::path resolve(const std::filesystem::path& path);

 private:
  bool picked(const std::string& resolved) const;

  std::vector<std::string> allow_, deny_;
  mutable std::mutex mutex_;
  std::vector<std::string> added_files_, added_dirs_;  // picked at run time
};

// URL opener scope: "*" stands for any rest of the address.
bool url_allowed(const std::vector<std::string>& allow, std::string_view url);

// The opener's scope as the App keeps it: an address passes when an allow
// pattern matches it and no deny pattern does.
struct UrlScope {
  std::vector<std::string> allow, deny;
  bool allows(std::string_view url) const { return !url_allowed(deny, url) && url_allowed(allow, url); }
};

// "$APPDATA/**" with {"APPDATA": "/h/.local/share/com.pelioapp"} ->
// "/h/.local/share/com.pelioapp/**". Unknown variables are left as they are,
// so the pattern matches nothing real.
std::string substitute_dirs(std::string_view pattern, const std::map<std::string, std::string>& dirs);

}  // namespace pelio::framework
