/*
 * Tests file hashing, the reading of EPUB files, and the record of paths the user has handed over.
 * The reader takes a path and a predicate that says whether the user gave it; the fixture supplies
 * a broad one for its folder, while a later test passes ExternalOpenState::was_given, as joined
 * use would. The last tests cover that state alone: what it remembers, what it queues, and when a
 * new path has to be announced. The files, links and pipe are real ones in the temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "commands/file.h"
#include "framework/base/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::commands::file;
using pelio::Result;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(CalculateFileHash, KnownDigests) {
  // Empty input has a digest of its own and is not an error.
  EXPECT_EQ(calculate_file_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto abc = bytes_of("abc");
  EXPECT_EQ(calculate_file_hash(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ReadEpubFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time apart, and the removal clears anything an
    // earlier process with that id left behind.
    dir_ = fs::temp_directory_path() / ("pelio-read-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Everything in the test folder counts as handed over by the user.
  Result<std::vector<uint8_t>> read(const std::string& path) {
    // The folder is resolved before the prefix is compared, because the temporary directory may
    // itself be reached through a link.
    return read_epub_file(path, [this](const fs::path& p) { return p.string().starts_with(resolve_path(dir_).string()); });
  }
  fs::path dir_;
};

TEST_F(ReadEpubFile, ChecksNameBeforeReading) {
  // None of these files exist, yet the error is about the name, so the name is checked before the
  // file system is asked. The empty name stands for the folder itself, with a trailing slash.
  for (std::string name : {"", "book", "book.epub.txt", "epub"}) {
    auto r = read((dir_ / name).string() + (name.empty() ? "/" : ""));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Only EPUB files are supported") << name;
  }
  EXPECT_EQ(read("").error(), "Only EPUB files are supported");
}

TEST_F(ReadEpubFile, ReportsSystemErrorsAndRefusesNul) {
  auto missing = read((dir_ / "missing.epub").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The upper-case extension passes the name check, so the failure comes from the folder itself.
  fs::create_directories(dir_ / "folder.EPUB");
  auto folder = read((dir_ / "folder.EPUB").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "a", "secret"));
  // As a whole string this ends in ".epub", but a C call stops at the NUL and would open "a",
  // which does exist. The length 7 keeps the NUL in the literal.
  std::string with_nul = (dir_ / "a").string() + std::string("\0x.epub", 7);
  EXPECT_FALSE(read(with_nul));
}

TEST_F(ReadEpubFile, ReadsWholeFileByteForByte) {
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "empty.epub", ""));
  auto empty = read((dir_ / "empty.epub").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The odd 17 bytes make the size no multiple of a usual block, so a short last read is covered.
  // The fixed seed gives the same bytes on every run.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  // std::filesystem sees no extension in a name that is only ".epub", so the check has to accept
  // it by the ending of the name.
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / ".epub", big));
  auto r = read((dir_ / ".epub").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), big);
}

TEST_F(ReadEpubFile, ReadsOnlyRegularFilesTheUserHandedOver) {
  const std::string book = "PK\x03\x04 book";
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "given" / "Book.epub", book));
  ASSERT_TRUE(pelio::fs::write_atomic(dir_ / "private" / "id_rsa", "-----BEGIN KEY-----"));
  fs::create_symlink(dir_ / "given" / "Book.epub", dir_ / "given" / "alias.epub");
  fs::create_symlink(dir_ / "private" / "id_rsa", dir_ / "given" / "key.epub");
  fs::create_symlink("/proc/self/environ", dir_ / "given" / "environ.epub");
  // Opening a pipe to read normally waits for a writer, and there is none here, so a reader that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "given" / "pipe.epub").c_str(), 0600), 0);

  // The user named the book, the link to the key, the link into /proc and the pipe.
  ExternalOpenState state({(dir_ / "given" / "Book.epub").string(), (dir_ / "given" / "environ.epub").string(),
                           (dir_ / "given" / "pipe.epub").string()});
  auto given = [&state](const fs::path& p) { return state.was_given(p); };
  auto text = [](const Result<std::vector<uint8_t>>& r) {
    return r ? std::string(r->begin(), r->end()) : "error: " + r.error();
  };

  EXPECT_EQ(text(read_epub_file((dir_ / "given" / "Book.epub").string(), given)), book);
  // A link to a given file reads that file; a link elsewhere does not pass.
  EXPECT_EQ(text(read_epub_file((dir_ / "given" / "alias.epub").string(), given)), book);
  // This link was not named, and it resolves to the key in the private folder, which was not named
  // either.
  EXPECT_EQ(text(read_epub_file((dir_ / "given" / "key.epub").string(), given)), "error: " + std::string(kNotGiven));
  struct Refused {
    std::string path, error;
  };
  // The /proc/self/root path leads to the very book that was given and is still refused. The file
  // other.epub does not exist, but the answer is that it was not given, so the refusal does not
  // tell whether a file is there.
  for (const auto& [path, error] : std::vector<Refused>{
           {(dir_ / "given" / "environ.epub").string(), std::string(kNotRegular)},  // even when named
           {"/proc/self/root" + (dir_ / "given" / "Book.epub").string(), std::string(kNotRegular)},
           {"/proc/self/fd/0.epub", std::string(kNotRegular)},
           {(dir_ / "given" / "pipe.epub").string(), std::string(kNotRegular)},  // answers at once
           {(dir_ / "private" / "other.epub").string(), std::string(kNotGiven)},
       })
    EXPECT_EQ(text(read_epub_file(path, given)), "error: " + error) << path;
  // Without a predicate nothing counts as given, even a path that passed above.
  EXPECT_EQ(text(read_epub_file((dir_ / "given" / "Book.epub").string(), nullptr)), "error: " + std::string(kNotGiven));
}

TEST(ExternalOpenState, RemembersEveryPathTheUserGaveResolved) {
  const fs::path dir = fs::temp_directory_path() / ("pelio-given-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(pelio::fs::write_atomic(dir / "a.epub", "a"));
  fs::create_symlink(dir / "a.epub", dir / "sub" / "link.epub");
  const fs::path cwd = fs::current_path();
  // The working folder is changed only while the state is built. A relative path resolved later
  // would point into the old folder and fail the checks below.
  fs::current_path(dir);
  ExternalOpenState state({"a.epub"});  // relative to the working folder
  fs::current_path(cwd);

  EXPECT_TRUE(state.was_given(dir / "a.epub"));
  EXPECT_TRUE(state.was_given(dir / "sub" / ".." / "a.epub"));
  EXPECT_TRUE(state.was_given(dir / "sub" / "link.epub"));  // the same file
  EXPECT_FALSE(state.was_given(dir / "b.epub"));
  // The file b.epub is never created; a path is remembered whether or not it exists.
  state.add_paths({(dir / "b.epub").string()});
  EXPECT_TRUE(state.was_given(dir / "b.epub"));
  state.take_paths();
  EXPECT_TRUE(state.was_given(dir / "b.epub")) << "taking the queue keeps what the user gave";
  fs::remove_all(dir);
}

// Follows the queue through its two phases: before initialize_listener, added paths wait silently
// and add_paths returns false; afterwards it returns true so that the caller announces them. Paths
// come out in order of arrival, as they were given, with duplicates held once.
TEST(ExternalOpenState, QueueAndListener) {
  ExternalOpenState state({"a.epub", "b.EPUB"});
  EXPECT_FALSE(state.add_paths({"a.epub", "c.epub"}));  // not ready: no event
  EXPECT_EQ(state.initialize_listener(), (std::vector<std::string>{"a.epub", "b.EPUB", "c.epub"}));
  // The first call emptied the queue, so a second has nothing to hand over.
  EXPECT_TRUE(state.initialize_listener().empty());
  EXPECT_TRUE(state.add_paths({"d.epub"}));  // ready: announce
  EXPECT_TRUE(state.add_paths({"d.epub"}));  // already pending: still announced, not doubled
  EXPECT_EQ(state.take_paths(), (std::vector<std::string>{"d.epub"}));
}

TEST(ExternalOpenState, NoPathIsLeftUnannounced) {
  // Races a second launch against the interface's first take: every path is
  // either in the first take or announced.
  for (int round = 0; round < 200; ++round) {
    // A new state for each round starts the race afresh, and many rounds let the two calls meet in
    // different orders.
    ExternalOpenState state;
    bool announced = false;
    std::thread second([&] { announced = state.add_paths({"x.epub"}); });
    auto first = state.initialize_listener();
    // The join must come before announced is read, since the other thread writes it without a
    // lock.
    second.join();
    bool taken = !first.empty();
    ASSERT_TRUE(taken || announced) << round;
  }
}

}  // namespace
