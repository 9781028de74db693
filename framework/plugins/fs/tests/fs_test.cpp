/*
 * Runs the fs commands through a test app against a temporary folder tree and checks the answers
 * as well as what is left on disk. The fixture allows two folders and denies a few paths inside
 * one of them, so most refusals can be provoked within the tree. A refusal shows as status 400,
 * and some tests also compare the text, since several causes share that status. Only app_data gets
 * a base folder, which is what baseDir 14 names in the tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "framework/base/atomic_file.h"
#include "framework/plugins/fs.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/resources.h"

namespace {

namespace fs = std::filesystem;
using pelio::Json;

// SetUp builds a fresh tree for each test and TearDown removes it, so tests share no files.
struct FsPluginTest : ::testing::Test {
  fs::path root;
  fs::path data;
  fs::path config;
  // Declared before h, so it is destroyed after it: the plug-in inside the app borrows the scope.
  std::unique_ptr<pelio::framework::PathScope> scope;
  pelio::testing::PluginHarness h;

  void SetUp() override {
    // mkdtemp writes the random name over the six X in place, so it needs a buffer it may change.
    std::string tmpl = (fs::temp_directory_path() / "pelio-fs-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    data = root / "share/com.pelioapp";
    fs::create_directories(data / "books");
    config = root / "config/com.pelioapp";
    fs::create_directories(config);
    // APPDATA and APPLOCALDATA name the same folder, so the deny patterns written for the second
    // cut holes in what the first allows.
    std::map<std::string, std::string> vars = {
        {"APPDATA", data.string()}, {"APPLOCALDATA", data.string()}, {"APPCONFIG", config.string()}};
    std::vector<std::string> allow, deny;
    for (const char* p : {"$APPDATA", "$APPDATA/**", "$APPCONFIG", "$APPCONFIG/**"})
      allow.push_back(pelio::framework::substitute_dirs(p, vars));
    for (const char* p : {"$APPLOCALDATA/cookies", "$APPLOCALDATA/webview/**"})
      deny.push_back(pelio::framework::substitute_dirs(p, vars));
    scope = std::make_unique<pelio::framework::PathScope>(allow, deny);
    pelio::plugins::BaseDirs dirs;
    dirs.folders[static_cast<int>(pelio::plugins::BaseDirectory::app_data)] = data;
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_resources_plugin()));
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_fs_plugin(*scope, dirs)));
  }
  void TearDown() override { fs::remove_all(root); }

  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

// Each refused path fails for its own reason: "../x" leaves the folder, the link inside books
// leads to root/share/x, .hidden is a dot folder that "**" does not cover, cookies is denied by
// name, and /etc/passwd was never allowed.
TEST_F(FsPluginTest, ReadsInsideTheScopeAndRefusesEverythingElse) {
  put(data / "books/a.epub", "PK-book");
  put(root / "share/x", "outside");
  put(data / "cookies", "secret");
  fs::create_directories(data / ".hidden");
  put(data / ".hidden/f", "dot");
  fs::create_symlink(root / "share/x", data / "books/link.epub");

  auto ok = h.call("plugin:fs|read_file", {{"path", (data / "books/a.epub").string()}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/octet-stream");
  EXPECT_EQ(ok.text, "PK-book");
  auto relative = h.call("plugin:fs|read_file", {{"path", "books/a.epub"}, {"options", {{"baseDir", 14}}}});
  EXPECT_EQ(relative.text, "PK-book");

  for (const std::string& bad : {(data / "../x").string(), (data / "books/link.epub").string(),
                                 (data / ".hidden/f").string(), (data / "cookies").string(), std::string("/etc/passwd")}) {
    auto r = h.call("plugin:fs|read_file", {{"path", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    // The answer quotes the path as sent, not where it led.
    EXPECT_EQ(r.text, pelio::json::quote("forbidden path: " + bad));
  }
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", "../x"}, {"options", {{"baseDir", 14}}}}).status, 400);
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", "books/a.epub"}}).status, 400);  // relative, no base
  EXPECT_EQ(h.call("plugin:fs|exists", {{"path", "/etc/passwd"}}).status, 400);
}

// The same path is refused, then read after allow_path, with no new plug-in in between: the scope
// is consulted at each call.
TEST_F(FsPluginTest, APickedFileJoinsTheScope) {
  fs::create_directories(root / "Documents");
  put(root / "Documents/picked.epub", "picked");
  auto path = (root / "Documents/picked.epub").string();
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", path}}).status, 400);
  scope->allow_path(path);
  auto r = h.call("plugin:fs|read_file", {{"path", path}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "picked");
  // Only that file, not its neighbours.
  put(root / "Documents/other.epub", "o");
  EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", (root / "Documents/other.epub").string()}}).status, 400);
}

TEST_F(FsPluginTest, WritesListsMovesAndRemoves) {
  const auto book = (data / "books/b.epub").string();
  // The body holds a NUL and a byte that is not valid UTF-8, and the explicit length 3 is needed
  // because a C string would end at the NUL. The headers decode to the book's path and to "{}".
  auto w = h.call_bytes("plugin:fs|write_file", std::string("\x00\x01\xff", 3),
                        {{"path", "%2F" + book.substr(1)}, {"options", "%7B%7D"}});
  EXPECT_EQ(w.status, 200) << w.text;
  EXPECT_EQ(*pelio::fs::read_all(book), std::string("\x00\x01\xff", 3));
  // 104 and 105 are "hi", so three bytes plus two make the 5 tested below.
  EXPECT_EQ(h.call("plugin:fs|write_text_file", {{"path", book}, {"data", {104, 105}}, {"options", {{"append", true}}}}).status, 200);
  EXPECT_EQ(fs::file_size(book), 5u);
  EXPECT_EQ(h.call_bytes("plugin:fs|write_file", "x", {{"path", "%2Fetc%2Fpelio-x"}}).status, 400);
  EXPECT_FALSE(fs::exists("/etc/pelio-x"));

  EXPECT_EQ(h.call("plugin:fs|mkdir", {{"path", "covers/big"}, {"options", {{"baseDir", 14}, {"recursive", true}}}}).status, 200);
  EXPECT_EQ(h.call("plugin:fs|mkdir", {{"path", (data / "covers").string()}}).status, 400);  // exists
  EXPECT_EQ(h.call("plugin:fs|exists", {{"path", (data / "covers/big").string()}}).text, "true");
  auto listing = h.call("plugin:fs|read_dir", {{"path", (data / "books").string()}}).json();
  // A single entry also shows that the atomic write left no temporary file behind.
  ASSERT_TRUE(listing && listing->size() == 1);
  EXPECT_EQ((*listing)[0], (Json{{"name", "b.epub"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));

  EXPECT_EQ(h.call("plugin:fs|copy_file", {{"fromPath", book}, {"toPath", (data / "c.epub").string()}}).status, 200);
  // The target lies outside the scope, so the move is refused although the source is allowed, and
  // the source must still be there.
  EXPECT_EQ(h.call("plugin:fs|rename", {{"oldPath", (data / "c.epub").string()}, {"newPath", (root / "stolen").string()}}).status, 400);
  EXPECT_TRUE(fs::exists(data / "c.epub"));
  EXPECT_EQ(h.call("plugin:fs|rename", {{"oldPath", (data / "c.epub").string()}, {"newPath", (data / "d.epub").string()}}).status, 200);
  // d.epub is the five-byte copy, cut here to its first two bytes.
  EXPECT_EQ(h.call("plugin:fs|truncate", {{"path", (data / "d.epub").string()}, {"len", 2}}).status, 200);
  EXPECT_EQ(fs::file_size(data / "d.epub"), 2u);
  EXPECT_EQ(h.call("plugin:fs|remove", {{"path", (data / "covers").string()}}).status, 400);  // not empty
  EXPECT_EQ(h.call("plugin:fs|remove", {{"path", (data / "covers").string()}, {"options", {{"recursive", true}}}}).status, 200);
  EXPECT_FALSE(fs::exists(data / "covers"));
}

TEST_F(FsPluginTest, AFolderHoldingDeniedPathsIsNeitherMovedCopiedNorRemoved) {
  fs::create_directories(data / "webview/localstorage");
  put(data / "webview/localstorage/app.sqlite3", "keys");
  put(data / "books/a.epub", "book");
  fs::create_directories(config / "plain");
  const auto d = data.string(), c = config.string();
  struct Case {
    const char* command;
    Json args;
    std::string refused;  // the path named in the refusal
  } cases[] = {
      {"rename", {{"oldPath", d}, {"newPath", c + "/moved"}}, d},
      {"rename", {{"oldPath", "."}, {"newPath", c + "/moved"}, {"options", {{"oldPathBaseDir", 14}}}}, "."},
      {"rename", {{"oldPath", c + "/plain"}, {"newPath", d}}, d},  // onto it
      {"remove", {{"path", d}, {"options", {{"recursive", true}}}}, d},
      {"remove", {{"path", d + "/books/../"}, {"options", {{"recursive", true}}}}, d + "/books/../"},
      {"remove", {{"path", d}}, d},
      {"copy_file", {{"fromPath", d}, {"toPath", c + "/copy"}}, d},
      {"copy_file", {{"fromPath", d + "/books/a.epub"}, {"toPath", d}}, d},
  };
  for (const auto& k : cases) {
    auto r = h.call(std::string("plugin:fs|") + k.command, k.args);
    EXPECT_EQ(r.status, 400) << k.command << " " << k.args.dump();
    EXPECT_EQ(r.text, pelio::json::quote("forbidden path: " + k.refused)) << k.command;
  }
  // The refusals must come before the work: the denied file is intact and no move was begun.
  EXPECT_EQ(*pelio::fs::read_all(data / "webview/localstorage/app.sqlite3"), "keys");
  EXPECT_FALSE(fs::exists(config / "moved"));

  // Folders that hold nothing denied move and go as before.
  EXPECT_EQ(h.call("plugin:fs|rename", {{"oldPath", d + "/books"}, {"newPath", c + "/books"}}).status, 200);
  // Moved back so that d/books exists again for the remove below.
  EXPECT_EQ(h.call("plugin:fs|rename", {{"oldPath", c + "/books"}, {"newPath", d + "/books"}}).status, 200);
  EXPECT_EQ(h.call("plugin:fs|remove", {{"path", c + "/plain"}, {"options", {{"recursive", true}}}}).status, 200);
  EXPECT_EQ(h.call("plugin:fs|remove", {{"path", d + "/books"}, {"options", {{"recursive", true}}}}).status, 200);
  EXPECT_FALSE(fs::exists(data / "books"));
}

// The pipe and the device are both put in the scope, so what refuses them is the file type and not
// the scope.
TEST_F(FsPluginTest, OnlyRegularFilesAreReadOrOpened) {
  fs::create_directories(root / "Downloads");
  const fs::path pipe = root / "Downloads/pipe.epub", zero = root / "Downloads/zero.epub";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  scope->allow_path(pipe);  // as a drop or a pick would
  scope->allow_path(zero);
  // A call stuck on the pipe is let go (its other end opened and closed),
  // so a failure ends instead of hanging.
  auto release = [&] {
    // The read end opens first: opening a pipe write-only with O_NONBLOCK fails with ENXIO while
    // it has no reader.
    int r = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    for (int fd : {r, w})
      if (fd >= 0) ::close(fd);
  };
  struct Case {
    const char* command;
    fs::path path;
    Json options;
  } cases[] = {
      {"read_file", pipe, Json::object()},
      {"read_text_file_lines", pipe, Json::object()},
      {"open", pipe, {{"read", true}}},
      {"open", pipe, {{"write", true}, {"create", true}}},
      {"write_text_file", pipe, {{"append", true}}},
      {"read_file", zero, Json::object()},  // a link to a device without end
      {"open", zero, {{"read", true}}},
  };
  for (const auto& k : cases) {
    Json args = {{"path", k.path.string()}, {"options", k.options}, {"data", {104}}};
    const auto started = std::chrono::steady_clock::now();
    auto r = h.call(std::string("plugin:fs|") + k.command, args);
    release();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(r.status, 400) << k.command << " " << k.path << " answered after " << ms.count() << " ms";
    // A path outside the scope answers 400 as well, so the text has to be tested too.
    EXPECT_NE(r.text.find("it is not a regular file"), std::string::npos) << k.command << " " << k.path << ": " << r.text;
  }
  auto folder = h.call("plugin:fs|open", {{"path", data.string()}, {"options", {{"read", true}}}});
  EXPECT_EQ(folder.text, pelio::json::quote("failed to open file " + data.string() + ": it is a folder"));
}

TEST_F(FsPluginTest, HandlesForFilesAndLines) {
  const auto log = (data / "log.txt").string();
  auto rid = h.call("plugin:fs|create", {{"path", log}}).json()->get<uint32_t>();
  // The bytes are "a\n" and "b\r\n", and the next write adds "\nlast", so the file holds
  // "a\nb\r\n\nlast". Each answer counts that call's bytes, hence 5 twice.
  EXPECT_EQ(h.call("plugin:fs|write", {{"rid", rid}, {"data", {97, 10, 98, 13, 10}}}).text, "5");
  EXPECT_EQ(h.call_bytes("plugin:fs|write", "\nlast", {{"rid", std::to_string(rid)}}).text, "5");
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", rid}}).status, 200);
  EXPECT_EQ(h.call("plugin:fs|write", {{"rid", rid}, {"data", {1}}}).status, 400);

  auto lines = h.call("plugin:fs|read_text_file_lines", {{"path", log}}).json()->get<uint32_t>();
  std::vector<std::string> got;
  // Four lines and the end mark take five calls; the bound of ten stops the loop if the mark never
  // comes.
  for (int i = 0; i < 10; ++i) {
    auto r = h.call("plugin:fs|read_text_file_lines_next", {{"rid", lines}});
    ASSERT_EQ(r.status, 200);
    ASSERT_FALSE(r.text.empty());
    if (r.text.back() == 1) break;
    got.push_back(r.text.substr(0, r.text.size() - 1));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "last"}));

  // write without truncate keeps the ten bytes, so ftruncate is what brings the size to 1.
  auto f = h.call("plugin:fs|open", {{"path", log}, {"options", {{"write", true}}}}).json()->get<uint32_t>();
  EXPECT_EQ(h.call("plugin:fs|ftruncate", {{"rid", f}, {"len", 1}}).status, 200);
  EXPECT_EQ(fs::file_size(log), 1u);
  EXPECT_EQ(h.call("plugin:fs|open", {{"path", "/etc/passwd"}, {"options", {{"read", true}}}}).status, 400);
  EXPECT_EQ(h.call("plugin:fs|open", {{"path", log}, {"options", {{"createNew", true}, {"write", true}}}}).status, 400);
}

}  // namespace
