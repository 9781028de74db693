/*
 * Tests command grants, path patterns, the path scope on real files and the URL allow list. The
 * pattern tests are tables of plain strings that never touch the disk. The scope test builds a
 * temporary tree with a symbolic link, because resolving a path reads the file system, and then
 * adds picks step by step, so its expectations depend on their order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "framework/base/atomic_file.h"
#include "framework/permissions.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::framework;

TEST(CheckCommand, OnlyGrantedKeysFromLocalMainWindow) {
  Capability cap;
  // The webview list is empty, so only the window label can satisfy this grant.
  cap["plugin:fs|read_file"] = {GrantRecord{{"main"}, {}, true}};
  cap["plugin:process|restart"] = {GrantRecord{{"main"}, {}, true}, GrantRecord{{"main"}, {}, true}};
  const CallOrigin main_local{"main", "main", true};
  EXPECT_TRUE(check_command(cap, "plugin:fs|read_file", main_local));
  EXPECT_TRUE(check_command(cap, "plugin:process|restart", main_local));
  auto absent = check_command(cap, "plugin:fs|stat", main_local);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "plugin:fs|stat not allowed: the command is not granted");
  EXPECT_FALSE(check_command(cap, "plugin:fs|read_file", {"main", "main", false}));   // remote page
  EXPECT_FALSE(check_command(cap, "plugin:fs|read_file", {"other", "other", true}));  // other window
  // Command keys are compared exactly, unlike path patterns, which ignore letter case.
  EXPECT_FALSE(check_command(cap, "plugin:FS|read_file", main_local));
}

// The row with "/d/application/x" shows that matching goes by whole component and not by text
// prefix: "app" is not "application".
TEST(PathScope, PatternRules) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/d/app", "/d/app", true},
      {"/d/app", "/d/app/x", false},
      {"/d/app/**", "/d/app/books/a.epub", true},
      {"/d/app/**", "/d/app", true},  // zero components
      {"/d/app/**", "/d/APP/Books/A.EPUB", true},  // letter case ignored
      {"/d/app/**", "/d/app/.hidden", false},
      {"/d/app/**", "/d/app/books/.cache/x", false},
      {"/d/app/.hidden/**", "/d/app/.hidden/x", true},  // spelled out
      {"/d/app/*.epub", "/d/app/a.epub", true},
      {"/d/app/*.epub", "/d/app/sub/a.epub", false},
      {"/d/app/**", "/d/application/x", false},
  };
  // EXPECT lets the loop go on after a failure, and the message names the row that failed.
  for (const auto& c : cases)
    EXPECT_EQ(PathScope::pattern_matches(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(PathScope, PatternsBelowAFolder) {
  struct Case {
    const char* pattern;
    const char* folder;
    bool below;
  } cases[] = {
      {"/d/app/cookies", "/d/app", true},
      {"/d/app/cookies", "/d", true},
      {"/d/APP/cookies", "/d/app", true},  // letter case ignored
      {"/d/app/cookies", "/d/app/cookies", false},  // the path itself, not below it
      {"/d/app/cookies", "/d/app/books", false},
      {"/d/app/storage/**", "/d/app", true},
      {"/d/app/storage/**", "/d/app/storage", true},
      {"/d/app/storage/**", "/d/app/storage/a/b", true},
      {"/d/app/storage/**", "/d/application", false},
      {"/d/app/**/x.db", "/d/app/a/b", true},
      {"/d/app/**/x.db", "/d/app/.hidden", false},  // "**" never crosses a hidden folder
      {"/d/app/*.db", "/d/app", true},
      {"/d/app/*.db", "/d/app/sub", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathScope::pattern_matches_below(c.pattern, c.folder), c.below) << c.pattern << " below " << c.folder;
}

// The same paths are asked about before and after picks: first only the patterns count, then one
// picked file, then the whole picked folder.
TEST(PathScope, DenyFirstResolvedPathsAndPicks) {
  // The process id keeps test runs going on at the same time out of each other's folders; the
  // removal clears what an earlier run with the same id left.
  fs::path root = fs::temp_directory_path() / ("pelio-scope-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path data = root / "data" / "com.pelioapp";
  fs::create_directories(data / "books");
  fs::create_directories(root / "outside");
  // Spelled out as pelio::fs because plain fs stands for std::filesystem in this file.
  ASSERT_TRUE(pelio::fs::write_atomic(root / "outside" / "book.epub", "x"));
  ASSERT_TRUE(pelio::fs::write_atomic(root / "outside" / "sibling*.epub", "x"));
  fs::create_symlink(root / "outside" / "book.epub", data / "books" / "link.epub");

  std::map<std::string, std::string> dirs{{"APPDATA", data.string()}, {"APPLOCALDATA", data.string()}};
  PathScope scope({substitute_dirs("$APPDATA", dirs), substitute_dirs("$APPDATA/**", dirs)},
                  {substitute_dirs("$APPLOCALDATA/cookies", dirs), substitute_dirs("$APPLOCALDATA/localstorage/**", dirs)});

  EXPECT_TRUE(scope.is_allowed(data / "books" / "a.epub"));
  EXPECT_FALSE(scope.is_allowed(data / "cookies"));
  EXPECT_FALSE(scope.is_allowed(data / "localstorage" / "x.db"));
  // No deny pattern names this file; it is refused because "**" does not match a component that
  // starts with a dot.
  EXPECT_FALSE(scope.is_allowed(data / ".window-state.json"));
  // The three ".." climb from "books" through "com.pelioapp" and "data" to the root folder, so the
  // path resolves to "outside/book.epub".
  EXPECT_FALSE(scope.is_allowed(data / "books" / ".." / ".." / ".." / "outside" / "book.epub"));
  EXPECT_FALSE(scope.is_allowed(data / "books" / "link.epub"));  // the link leads outside
  EXPECT_FALSE(scope.is_allowed(root / "outside" / "book.epub"));

  scope.allow_path(root / "outside" / "sibling*.epub");
  EXPECT_TRUE(scope.is_allowed(root / "outside" / "sibling*.epub"));
  EXPECT_FALSE(scope.is_allowed(root / "outside" / "book.epub"));  // the star is not a wildcard
  // Picks are told apart from what the patterns allow.
  EXPECT_TRUE(scope.was_picked(root / "outside" / "sibling*.epub"));
  // Allowed by the patterns, yet not a pick.
  EXPECT_FALSE(scope.was_picked(data / "books" / "a.epub"));
  scope.allow_path(root / "outside");
  EXPECT_TRUE(scope.is_allowed(root / "outside" / "book.epub"));
  // Refused earlier in this test. The link still resolves to "outside/book.epub", but that folder
  // is now picked.
  EXPECT_TRUE(scope.is_allowed(data / "books" / "link.epub"));
  EXPECT_TRUE(scope.was_picked(data / "books" / "link.epub"));  // leads into the picked folder
  fs::remove_all(root);
}

// The refused addresses start with none of the four prefixes; no scheme is blocked by name.
TEST(UrlScope, AllowListPrefixes) {
  const std::vector<std::string> allow{"mailto:*", "tel:*", "http://*", "https://*"};
  EXPECT_TRUE(url_allowed(allow, "https://example.org/a"));
  EXPECT_TRUE(url_allowed(allow, "mailto:a@b.c"));
  EXPECT_FALSE(url_allowed(allow, "file:///etc/passwd"));
  EXPECT_FALSE(url_allowed(allow, "pelio://voice?roomId=1"));
  EXPECT_FALSE(url_allowed(allow, "javascript:alert(1)"));
}

}  // namespace
