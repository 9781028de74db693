// Turning command-line arguments into EPUB paths.
//
//   normalize_epub_path("  \"/home/u/My Book.EPUB\"  ")  -> "/home/u/My Book.EPUB"
//   normalize_epub_path("file:///tmp/a%20b.epub")        -> "/tmp/a b.epub"
//
// The path is neither made absolute nor checked for existence. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelio::app {

std::optional<std::string> normalize_epub_path(std::string_view argument);

// Every argument in order through the normaliser (invalid UTF-8 replaced
// first), keeping the first of equal paths.
std::vector<std::string> collect_epub_paths(const std::vector<std::string>& arguments);

}  // namespace pelio::app
