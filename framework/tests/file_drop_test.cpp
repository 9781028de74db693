/*
 * Checks how a dropped URI list becomes file paths and how a FileDrop turns the steps of a drag
 * into page events. The fixture wires it with two callbacks: one emits through the App's events,
 * which reach the page when the main thread is drained, and the other gets the paths at the drop
 * and opens the scope for them. A drag begins with data() and ends with drop() or leave(); a list
 * without local files begins none, and later steps then do nothing.
 */
#include "framework/webview/file_drop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/permissions.h"
#include "framework/runtime/main_thread.h"

namespace {

namespace stdfs = std::filesystem;
using Strings = std::vector<std::string>;

// A path is kept only for a file URI with an absolute path and either no host or localhost. Blank
// lines, comments and spaces around a URI are skipped. Escapes are decoded as UTF-8: %C3%A9 gives
// é, while %FF, which is not valid UTF-8, becomes the replacement character EF BF BD.
TEST(FileDropUriList, KeepsOnlyLocalFilesDecoded) {
  struct Case {
    std::string list;
    Strings paths;
  };
  const std::vector<Case> cases = {
      {"file:///home/u/a.epub\r\nfile:///home/u/b.EPUB\r\n", {"/home/u/a.epub", "/home/u/b.EPUB"}},
      {"file:///tmp/with%20space%20%C3%A9.epub", {"/tmp/with space \xC3\xA9.epub"}},
      {"# a comment\r\n  file://localhost/srv/c.epub  \n", {"/srv/c.epub"}},
      {"file://other-host/srv/d.epub\r\nhttps://example.com/e.epub\r\nmailto:x@y\r\n", {}},
      {"relative/f.epub\r\nfile:g.epub\r\n", {}},
      // An escaped "/" or NUL would change what the path names.
      {"file:///tmp/a%2Fb.epub\r\nfile:///tmp/a%00b.epub\r\n", {}},
      {"file:///tmp/%FF.epub", {"/tmp/\xEF\xBF\xBD.epub"}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pelio::paths_from_uri_list(c.list), c.paths) << c.list;
}

struct RecordingPage final : pelio::PageSink {
  std::vector<std::pair<std::string, std::string>> events;
  void deliver_event(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), std::string(payload));
  }
  void deliver_channel(uint32_t, std::string_view) override {}
};

// The drop as the page hears it through the App's events, with dropped
// files let into a file-system scope the way the program wires it.
class FileDropToPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = stdfs::temp_directory_path() / ("pelio-drop-" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
    book_ = (dir_ / "Dropped Book.epub").string();
    std::ofstream(book_) << "x";
    std::ofstream(dir_ / "sibling.epub") << "x";
    app_.events().attach(&page_);
  }
  void TearDown() override {
    // page_ is declared after app_ and so destroyed before it; detaching first keeps the App from
    // holding a pointer to a page that is gone.
    app_.events().attach(nullptr);
    stdfs::remove_all(dir_);
  }
  std::string uri(const std::string& path) {
    // Needs an absolute path. The space in the book's name becomes %20, so the drop has to decode
    // it again. The returned string belongs to the caller and is freed after the copy.
    gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string s = u;
    g_free(u);
    return s;
  }

  pelio::ManualMainThread main_;
  pelio::App app_{main_, 1};
  RecordingPage page_;
  // Starts with a pattern that matches none of the test's files, so access to them can come only
  // from the drop hook.
  pelio::framework::PathScope scope_{{"/nowhere/**"}, {}};
  Strings hooked_;
  size_t events_at_hook_ = 0;
  // Declared after the members its callbacks use, so that it is destroyed before them.
  pelio::FileDrop drop_{[this](std::string_view e, const pelio::Json& p) { app_.events().emit(std::string(e), p); },
                        [this](const Strings& paths) {
                          // Delivers what was emitted up to now, so that the count shows which
                          // events came before the hook.
                          main_.drain();
                          events_at_hook_ = page_.events.size();
                          hooked_ = paths;
                          for (const auto& p : paths) scope_.allow_path(p);
                        }};
  stdfs::path dir_;
  std::string book_;
};

TEST_F(FileDropToPage, EnterOverDropCarryPathsAndPositionAndOpenTheScope) {
  EXPECT_FALSE(scope_.is_allowed(book_));
  ASSERT_TRUE(drop_.data(uri(book_) + "\r\n", {10, 20}));
  drop_.motion({11.5, 21});
  drop_.motion({12, 22});
  ASSERT_TRUE(drop_.drop({13, 23}));
  main_.drain();

  // The path goes through the JSON writer because a temporary folder's name may need escaping.
  const std::string paths = pelio::json::write(pelio::Json::array({book_}));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"window://drag-enter", R"({"type":"enter","paths":)" + paths + R"(,"position":{"x":10.0,"y":20.0}})"},
      {"window://drag-over", R"({"type":"over","position":{"x":11.5,"y":21.0}})"},
      {"window://drag-over", R"({"type":"over","position":{"x":12.0,"y":22.0}})"},
      {"window://drag-drop", R"({"type":"drop","paths":)" + paths + R"(,"position":{"x":13.0,"y":23.0}})"},
  };
  EXPECT_EQ(page_.events, expected);
  // The scope opened before the page heard of the drop.
  EXPECT_EQ(hooked_, Strings{book_});
  // One enter and two overs make 3. A count of 4 would mean that the drop event went out before
  // the scope was opened.
  EXPECT_EQ(events_at_hook_, 3u);
  EXPECT_TRUE(scope_.is_allowed(book_));
  // The sibling lies in the same folder and exists too: the drop opens the file, not its folder.
  EXPECT_FALSE(scope_.is_allowed(dir_ / "sibling.epub"));
  EXPECT_FALSE(drop_.active());
}

TEST_F(FileDropToPage, DragsWithoutLocalFilesAreNotReported) {
  EXPECT_FALSE(drop_.data("https://example.com/a.epub\r\nfile://elsewhere/b.epub\r\n", {1, 1}));
  drop_.motion({2, 2});
  EXPECT_FALSE(drop_.drop({3, 3}));
  drop_.leave();
  main_.drain();
  EXPECT_TRUE(page_.events.empty());
  EXPECT_TRUE(hooked_.empty());
}

TEST_F(FileDropToPage, LeavingEndsTheDragWithoutDropping) {
  ASSERT_TRUE(drop_.data(uri(book_), {5, 5}));
  drop_.leave();
  // The second leave, the drop and the motion find no drag and add nothing, so the page has two
  // events: enter and leave.
  drop_.leave();
  EXPECT_FALSE(drop_.drop({5, 5}));
  drop_.motion({6, 6});
  main_.drain();
  ASSERT_EQ(page_.events.size(), 2u);
  EXPECT_EQ(page_.events[1], (std::pair<std::string, std::string>{"window://drag-leave", R"({"type":"leave"})"}));
  EXPECT_TRUE(hooked_.empty());
  EXPECT_FALSE(scope_.is_allowed(book_));
}

}  // namespace
