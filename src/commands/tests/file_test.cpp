#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "commands/file.h"
#include "framework/base/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::commands::file;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(CalculateFileHash, KnownDigests) {
  EXPECT_EQ(calculate_file_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto abc = bytes_of("abc");
  EXPECT_EQ(calculate_file_hash(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ReadEpubFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pelio-read-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReadEpubFile, ChecksNameBeforeReading) {
  for (std::string name : {"", "book", "book.epub.txt", "epub"}) {
    auto r = read_epub_file((dir_ / name).string() + (name.empty() ? "/" : ""));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Only EPUB files are supported") << name;
  }
  EXPECT_EQ(read_epub_file("").error(), "Only EPUB files are supported");
}

TEST_F(ReadEpubFile, ReportsSystemErrorsAndRefusesNul) {
  auto missing = read_epub_file((dir_ / "missing.epub").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::create_directories(dir_ / "folder.EPUB");
  auto folder = read_epub_file((dir_ / "folder.EPUB").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "a", "secret"));
  std::string with_nul = (dir_ / "a").string() + std::string("\0x.epub", 7);
  EXPECT_FALSE(read_epub_file(with_nul));
}

TEST_F(ReadEpubFile, ReadsWholeFileByteForByte) {
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "empty.epub", ""));
  auto empty = read_epub_file((dir_ / "empty.epub").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / ".epub", big));
  auto r = read_epub_file((dir_ / ".epub").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), big);
}

TEST(ExternalOpenState, QueueAndListener) {
  ExternalOpenState state({"a.epub", "b.EPUB"});
  EXPECT_FALSE(state.add_paths({"a.epub", "c.epub"}));  // not ready: no event
  EXPECT_EQ(state.initialize_listener(), (std::vector<std::string>{"a.epub", "b.EPUB", "c.epub"}));
  EXPECT_TRUE(state.initialize_listener().empty());
  EXPECT_TRUE(state.add_paths({"d.epub"}));  // ready: announce
  EXPECT_TRUE(state.add_paths({"d.epub"}));  // already pending: still announced, not doubled
  EXPECT_EQ(state.take_paths(), (std::vector<std::string>{"d.epub"}));
}

TEST(ExternalOpenState, NoPathIsLeftUnannounced) {
  // Races a second launch against the interface's first take: every path is
  // either in the first take or announced.
  for (int round = 0; round < 200; ++round) {
    ExternalOpenState state;
    bool announced = false;
    std::thread second([&] { announced = state.add_paths({"x.epub"}); });
    auto first = state.initialize_listener();
    second.join();
    bool taken = !first.empty();
    ASSERT_TRUE(taken || announced) << round;
  }
}

}  // namespace
