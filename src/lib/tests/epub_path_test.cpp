/*
 * Checks how text from a command line or a file URL becomes a book path, first one text at a time
 * and then as a list. A text that names no EPUB gives nullopt in the first case and is dropped
 * from the list in the second.
 */
#include <gtest/gtest.h>

#include "lib/epub_path.h"

namespace {

using pelio::app::collect_epub_paths;
using pelio::app::normalize_epub_path;

TEST(NormalizeEpubPath, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  \"/home/u/My Book.EPUB\"  ", "/home/u/My Book.EPUB"},
      {"file:///tmp/a%20b.epub", "/tmp/a b.epub"},
      {"file:///tmp/c%20d.epub", "/tmp/c d.epub"},
      {"FILE:///tmp/x.epub", "FILE:///tmp/x.epub"},  // not a URL in that case: kept as text
      {"file://localhost/srv/b.epub", "/srv/b.epub"},
      {"file://host/x.epub", std::nullopt},
      {"file:///x.txt", std::nullopt},
      {"file:///tmp/q.epub?x=1#frag", "/tmp/q.epub"},
      {"file:///tmp/../etc/./r.epub", "/etc/r.epub"},
      {"", std::nullopt},
      {" \"\" ", std::nullopt},
      {".epub", ".epub"},
      {"a.epub", "a.epub"},
      {"notes.txt", std::nullopt},
      {"--automation", std::nullopt},
      {"pelio://voice?roomId=abc", std::nullopt},
      {"\xE3\x80\x80/u/w.epub\xE3\x80\x80", "/u/w.epub"},  // ideographic spaces are white space
      {"file:///tmp/%FF.epub", "/tmp/\xEF\xBF\xBD.epub"},
  };
  // The brackets make leading and trailing blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(normalize_epub_path(c.in), c.out) << "[" << c.in << "]";
}

TEST(CollectEpubPaths, KeepsFirstOfEqualPathsAndReplacesInvalidUtf8) {
  // The second a.epub and notes.txt drop out, and the URL is decoded, so five inputs leave three
  // paths in their first order.
  EXPECT_EQ(collect_epub_paths({"a.epub", "b.EPUB", "a.epub", "notes.txt", "file:///tmp/c%20d.epub"}),
            (std::vector<std::string>{"a.epub", "b.EPUB", "/tmp/c d.epub"}));
  // The lone byte FF becomes the three bytes of U+FFFD.
  EXPECT_EQ(collect_epub_paths({"bad\xFFname.epub"}), (std::vector<std::string>{"bad\xEF\xBF\xBDname.epub"}));
}

}  // namespace
