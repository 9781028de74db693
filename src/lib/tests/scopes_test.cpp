/*
 * Checks what the web page may reach: which folders, which addresses and which plugin commands.
 * The first test derives the per-user folders from a fake environment. The second hands such
 * folders to manage_scopes and questions the path and URL scopes that the app then holds, using
 * real files in a temporary folder. The third asks the command table whether it would admit given
 * commands from given callers.
 */
#include "lib/scopes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/permissions.h"

namespace {

using namespace pelio;
namespace fs = std::filesystem;

TEST(ScopeDirs, PerUserFoldersNamedByTheIdentifier) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/home/u";
    // A relative value does not count, so the cache folder falls back to .cache under HOME.
    if (std::string_view(name) == "XDG_CACHE_HOME") return "relative/ignored";
    return std::nullopt;
  };
  auto folders = app::scope_dirs("com.pelioapp", env);
  EXPECT_EQ(folders, (std::map<std::string, std::string>{{"APPCACHE", "/home/u/.cache/com.pelioapp"},
                                                         {"APPCONFIG", "/home/u/.config/com.pelioapp"},
                                                         {"APPDATA", "/home/u/.local/share/com.pelioapp"},
                                                         {"APPLOCALDATA", "/home/u/.local/share/com.pelioapp"},
                                                         {"APPLOG", "/home/u/.local/share/com.pelioapp/logs"}}));
  // Without HOME there is nothing to build on, and the result is an empty map rather than relative
  // paths.
  EXPECT_TRUE(app::scope_dirs("com.pelioapp", [](const char*) { return std::optional<std::string>(); }).empty());
}

TEST(ManageScopes, TheAppKeepsTheContextsScopesWithRealFolders) {
  fs::path home = fs::temp_directory_path() / ("pelio-scopes-" + std::to_string(::getpid()));
  fs::path data = home / "data" / "com.pelioapp";
  fs::create_directories(data / "books");
  std::ofstream(data / "books" / "a.epub") << "x";
  std::ofstream(data / "cookies") << "x";
  std::ofstream(data / ".hidden") << "x";

  ManualMainThread main;
  App app(main, 1);
  // The folder map is passed in, so the scope covers the temporary folder and not the user's own
  // data.
  app::manage_scopes(app, config::build_app_context(), {{"APPDATA", data.string()}, {"APPLOCALDATA", data.string()}});
  auto* scope = app.state().get<framework::PathScope>();
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->is_allowed(data / "books" / "a.epub"));
  // Neither BOOKS nor the file exists, so a path can be allowed before it is created.
  EXPECT_TRUE(scope->is_allowed(data / "BOOKS" / "new.epub"));
  // This file and .hidden exist, so the refusal comes from the rules and not from a missing file.
  EXPECT_FALSE(scope->is_allowed(data / "cookies"));
  EXPECT_FALSE(scope->is_allowed(data / ".hidden"));
  // The folders the web view really keeps its data in, and what is inside.
  for (std::string_view folder : {config::kWebViewDataFolder, config::kWebViewCacheFolder}) {
    const fs::path root = data / folder;
    // Besides the folder itself and its contents, two paths reach it by a detour through "..", one
    // of them by way of BOOKS, which is not on disk. Neither spelling may get round the refusal.
    for (const fs::path& p : {root, root / "hsts-storage.sqlite", root / "databases" / "indexeddb" / "v1",
                              root / "localstorage" / "x.localstorage", data / (std::string(folder) + "/../") / folder,
                              data / "BOOKS" / ".." / std::string(folder) / "WebKitCache"})
      EXPECT_FALSE(scope->is_allowed(p)) << p;
  }
  EXPECT_TRUE(scope->is_allowed(data / "webview-notes.txt"));
  // The file would lie beside the data folder's parent, outside the folders given.
  EXPECT_FALSE(scope->is_allowed(home / "elsewhere.epub"));
  // $APPCONFIG was not given: its patterns match nothing.
  EXPECT_FALSE(scope->is_allowed("/$APPCONFIG/x"));

  auto* urls = app.state().get<framework::UrlScope>();
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allows("https://example.com/"));
  EXPECT_TRUE(urls->allows("mailto:a@b.c"));
  EXPECT_FALSE(urls->allows("file:///etc/passwd"));
  EXPECT_FALSE(urls->allows("pelio://open"));
  fs::remove_all(home);
}

TEST(GuardPluginCommands, OnlyGrantedPluginCommandsOfTheLocalMainPageRun) {
  ManualMainThread main;
  App app(main, 1);
  // Static, so the capability outlives the app that is guarded with it.
  static const config::AppContext ctx = config::build_app_context();
  app::guard_plugin_commands(app, ctx.capability);
  // The page that passes: the window named main, with local content. The two refusals further down
  // each change one of these values and keep the other.
  const Caller main_page{"main", true};
  EXPECT_TRUE(app.commands().admit("plugin:fs|read_file", main_page));
  EXPECT_TRUE(app.commands().admit("plugin:process|restart", main_page));
  // Two of these differ from an admitted command in small ways: stat belongs to the same plugin as
  // read_file, and FS differs from fs in letter case alone.
  for (const char* refused : {"plugin:fs|stat", "plugin:window|set_title", "plugin:upload|upload", "plugin:FS|read_file"})
    EXPECT_FALSE(app.commands().admit(refused, main_page)) << refused;
  EXPECT_FALSE(app.commands().admit("plugin:fs|read_file", Caller{"main", false}));
  EXPECT_FALSE(app.commands().admit("plugin:fs|read_file", Caller{"other", true}));
  // The application's own commands are never subject to the capability.
  EXPECT_TRUE(app.commands().admit("render_tts_sentence", Caller{"other", false}));
}

}  // namespace
