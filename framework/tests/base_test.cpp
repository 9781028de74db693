/*
 * Tests the base helpers: UTF-8 repair, directories, JSON reading and writing, atomic files,
 * results, the fatal stop, version ordering, hashing and run-time library loading. Where a test
 * runs through a table of cases, the input at fault is printed with the failure. The file tests
 * work in temporary folders named after the process id and remove them at the end. The hash test
 * depends on process state: libcrypto must not have been loaded before it runs.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "framework/base/atomic_file.h"
#include "framework/base/dirs.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/base/result.h"
#include "framework/base/semver.h"
#include "framework/base/sha256.h"
#include "framework/base/shared_library.h"
#include "framework/base/utf8.h"

namespace {

using pelio::Json;

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  // A sequence cut short at the end gives one mark, but a surrogate or an overlong form gives one
  // for each byte.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\x61\xFF\x62", "a\xEF\xBF\xBD" "b"},
      {"euro \xE2\x82", "euro \xEF\xBF\xBD"},          // truncated at the end: one U+FFFD
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                  // valid three-byte sequence kept
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three bytes, three marks
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pelio::utf8::lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the repair leaves it unchanged, so one table serves both
    // functions.
    EXPECT_EQ(pelio::utf8::is_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Dirs, FollowXdgWhenAbsoluteElseHome) {
  using Env = std::map<std::string, std::string>;
  // The returned function holds its own copy of env, so it does not depend on the life of the map
  // passed in.
  auto lookup = [](const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  const std::string id = "com.pelioapp";
  EXPECT_EQ(pelio::dirs::app_data_dir(id, lookup({{"XDG_DATA_HOME", "/t/d"}, {"HOME", "/h"}})),
            std::filesystem::path("/t/d/com.pelioapp"));
  // A relative XDG_DATA_HOME is ignored and the default under HOME applies.
  EXPECT_EQ(pelio::dirs::app_data_dir(id, lookup({{"XDG_DATA_HOME", "rel/d"}, {"HOME", "/h"}})),
            std::filesystem::path("/h/.local/share/com.pelioapp"));
  EXPECT_EQ(pelio::dirs::app_config_dir(id, lookup({{"HOME", "/h"}})),
            std::filesystem::path("/h/.config/com.pelioapp"));
  EXPECT_EQ(pelio::dirs::app_config_dir(id, lookup({{"XDG_CONFIG_HOME", "/c"}})),
            std::filesystem::path("/c/com.pelioapp"));
  EXPECT_EQ(pelio::dirs::app_data_dir(id, lookup({})), std::nullopt);
  // An empty HOME counts the same as none.
  EXPECT_EQ(pelio::dirs::app_data_dir(id, lookup({{"HOME", ""}})), std::nullopt);
}

TEST(JsonWrite, KeepsKeyOrderAndFloatForm) {
  Json j;
  // Doubles keep a fraction even when whole, so 0.0 stays distinct from the integer 0. NaN has no
  // JSON form and becomes null.
  j["positionSeconds"] = 0.0;
  j["alpha"] = 1;
  j["rate"] = 1.25;
  j["big"] = 1e20;
  j["neg"] = -3.0;
  j["nan"] = std::nan("");
  j["text"] = "quote \" and \n";
  j["list"] = Json::array({true, nullptr, 2u});
  EXPECT_EQ(pelio::json::write(j),
            "{\"positionSeconds\":0.0,\"alpha\":1,\"rate\":1.25,"
            "\"big\":100000000000000000000.0,\"neg\":-3.0,\"nan\":null,"
            "\"text\":\"quote \\\" and \\n\",\"list\":[true,null,2]}");
}

TEST(JsonWrite, NestedAndEmptyContainersKeepTheirShape) {
  const char* text = R"({"a":{},"b":[],"c":[[1,{"d":[],"e":{"f":"g"}}],[]],"h":[{"i":null}]})";
  EXPECT_EQ(pelio::json::write(*pelio::json::parse(text)), text);
}

// No value is too deep to write: the writer keeps its own list of open
// containers instead of the call stack.
TEST(JsonWrite, WritesAValueNestedFarBeyondTheStack) {
  constexpr size_t kDepth = 200'000;
  Json root = Json::array();
  Json* inner = &root;
  // Starts at 1 because root is already the first level.
  for (size_t i = 1; i < kDepth; ++i) {
    inner->push_back(Json::array());
    // The pointer stays valid because no array gets a second element that could move the first.
    inner = &inner->back();
  }
  const std::string text = pelio::json::write(root);
  EXPECT_EQ(text, std::string(kDepth, '[') + std::string(kDepth, ']'));
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesBrokenTextAndWhatPassesItsLimits) {
  using Limits = pelio::json::Limits;
  // Byte offsets count from zero: {"a": is five bytes long, so the error stands at 5, where the
  // text ends. A container counts as an item itself, which makes [1,2,3] four items and [1,2]
  // three.
  struct Case {
    std::string text;
    Limits limits;
    std::string error;  // empty: parses
  } cases[] = {
      {R"({"a":[1,2]})", {}, ""},
      {R"({"a":)", {}, "not valid JSON at byte 5"},
      {"", {}, "not valid JSON at byte 0"},
      {"{} x", {}, "not valid JSON at byte 3"},
      {nested(512), {}, ""},
      {nested(513), {}, "the value nests deeper than 512 levels"},
      {nested(20'000), {}, "the value nests deeper than 512 levels"},
      {R"({"a":{"b":1}})", {.max_depth = 1}, "the value nests deeper than 1 levels"},
      {"[1,2]", {.max_items = 3}, ""},
      {"[1,2,3]", {.max_items = 3}, "the value holds more than 3 items"},
      {"[1,2]", {.max_bytes = 4}, "the text is 5 bytes, more than 4"},
  };
  for (const auto& c : cases) {
    auto parsed = pelio::json::parse(c.text, c.limits);
    // Keeps the failure message short; nested(20'000) alone is 40,000 characters.
    const std::string shown = c.text.substr(0, 40);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << shown << ": " << (parsed ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.has_value()) << shown;
      EXPECT_EQ(parsed.error(), c.error) << shown;
    }
  }
  EXPECT_EQ(pelio::json::quote("Command x not found"), "\"Command x not found\"");
}

// Keys stay in the order written; a repeated key keeps its first place and
// takes its last value, as in the page's JSON.parse. Both the small and the
// large object path.
TEST(JsonParse, KeepsKeyOrderAndSettlesRepeatedKeys) {
  EXPECT_EQ(pelio::json::write(*pelio::json::parse(R"({"b":1,"a":2,"b":3})")), R"({"b":3,"a":2})");
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("k3":"last","k0":{"x":[]}})";
  // The first 40 characters end right after the value of k3, enough to show k0 and k3 in their
  // first places with their last values.
  EXPECT_EQ(pelio::json::write(*pelio::json::parse(many)).substr(0, 40), R"({"k0":{"x":[]},"k1":1,"k2":2,"k3":"last")");
}

// An object with very many keys reads in linear time (the ordered object
// type alone would search all earlier keys on every insert: minutes here).
TEST(JsonParse, ReadsAnObjectWithTwoHundredThousandKeys) {
  constexpr int kKeys = 200'000;
  std::string text = "{";
  // The comma goes before the key, except for the first. The value is the low byte of i, so key
  // 199999 holds 63.
  for (int i = 0; i < kKeys; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i & 255);
  text += "}";
  auto parsed = pelio::json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(parsed->begin().key(), "0");
  EXPECT_EQ((*parsed)["199999"], 199999 & 255);
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
  auto dir = std::filesystem::temp_directory_path() / ("pelio-atomic-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left.
  std::filesystem::remove_all(dir);
  auto target = dir / "nested" / "settings.json";
  // The folder "nested" does not exist yet; the write creates it.
  ASSERT_TRUE(pelio::fs::write_atomic(target, "first"));
  ASSERT_TRUE(pelio::fs::write_atomic(target, "second, longer"));
  auto back = pelio::fs::read_all(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "second, longer");
  size_t n_files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(target.parent_path())) ++n_files;
  // A leftover temporary beside the target would make this two.
  EXPECT_EQ(n_files, 1u);

  // A folder where the file should be: the error names the operating system's reason.
  std::filesystem::create_directories(dir / "blocked");
  auto st = pelio::fs::write_atomic(dir / "blocked", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("Is a directory"), std::string::npos) << st.error();
  EXPECT_FALSE(pelio::fs::read_all(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// A process id that is certainly not running: a child that has ended.
pid_t ended_process() {
  pid_t child = fork();
  // _exit ends the child without running the exit handlers and buffer flushes it inherited from
  // the test process.
  if (child == 0) _exit(0);
  int status = 0;
  // Reaping matters: an ended child that nobody has waited for keeps its id as a zombie.
  waitpid(child, &status, 0);
  return child;
}

TEST(AtomicFile, TemporaryNamesAreRecognised) {
  // The last ".tmp-" counts, followed by the writer's process id and a number, so the second name
  // gives 77 although an earlier ".tmp-" precedes it.
  EXPECT_EQ(pelio::fs::temporary_file_writer("settings.json.tmp-1234-0"), 1234);
  EXPECT_EQ(pelio::fs::temporary_file_writer("a.tmp-b.tmp-77-12"), 77);
  // Refused are an empty base name, a missing number, a process id that is zero, too large or not
  // made of digits, and text after the number.
  for (const char* other : {"settings.json", ".tmp-12-0", "a.tmp-12", "a.tmp-12-", "a.tmp--1-0", "a.tmp-x1-0",
                            "a.tmp-0-1", "a.tmp-99999999999-1", "a.tmp-12-3.bak"})
    EXPECT_FALSE(pelio::fs::temporary_file_writer(other)) << other;
}

TEST(AtomicFile, StaleTemporariesOfEndedWritersAreRemovedAndNothingElse) {
  namespace stdfs = std::filesystem;
  const auto dir = stdfs::temp_directory_path() / ("pelio-stale-" + std::to_string(getpid()));
  stdfs::remove_all(dir);
  const std::string dead = std::to_string(ended_process()), alive = std::to_string(getpid());
  auto touch = [](const stdfs::path& p) { ASSERT_TRUE(pelio::fs::write_atomic(p, "x")); };
  const std::vector<stdfs::path> stale = {dir / ("settings.json.tmp-" + dead + "-0"),
                                          dir / "books" / ("a.epub.tmp-" + dead + "-7")};
  const std::vector<stdfs::path> kept = {
      dir / "settings.json",
      dir / ("settings.json.tmp-" + alive + "-3"),  // a writer still at work
      dir / "notes.tmp-later-1",
      dir / "webview" / ("cookies.tmp-" + dead + "-1"),  // a folder that is not ours
  };
  for (const auto& p : stale) touch(p);
  for (const auto& p : kept) touch(p);
  // The folder and the link have matching names but are not regular files, so they must stay and
  // must not be counted.
  stdfs::create_directories(dir / ("folder.tmp-" + dead + "-2"));
  stdfs::create_symlink(dir / "settings.json", dir / ("link.tmp-" + dead + "-4"));

  // The webview folder is passed as one to skip, so the ended writer's file in it survives.
  EXPECT_EQ(pelio::fs::remove_stale_temporaries(dir, {dir / "webview"}), stale.size());
  for (const auto& p : stale) EXPECT_FALSE(stdfs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(stdfs::exists(p)) << p;
  EXPECT_TRUE(stdfs::is_directory(dir / ("folder.tmp-" + dead + "-2")));
  // is_symlink looks at the link itself, where exists would follow it to settings.json.
  EXPECT_TRUE(stdfs::is_symlink(dir / ("link.tmp-" + dead + "-4")));
  EXPECT_EQ(pelio::fs::remove_stale_temporaries(dir / "missing"), 0u);
  stdfs::remove_all(dir);
}

pelio::Result<int> half(int n) {
  if (n % 2) return pelio::Err("odd: " + std::to_string(n));
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  auto a = half(8);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 4);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "odd: 3");
  EXPECT_EQ(b.value_or(-1), -1);
}

TEST(FatalStop, WritesOneLineRunsHookAndAborts) {
  // EXPECT_DEATH runs the block in a child process, so neither the hook nor the abort touches this
  // one. The pattern also fixes the order, the message first and then the hook's line.
  EXPECT_DEATH(
      {
        pelio::set_fatal_hook([](std::string_view m) { pelio::log::line(std::string("hook saw: ") + std::string(m)); });
        PELIO_CHECK(1 + 1 == 3, "arithmetic");
      },
      "internal check failed: 1 \\+ 1 == 3 \\(arithmetic\\).*\n.*hook saw: internal check failed");
}

TEST(SemVer, ParseAndOrder) {
  auto v = [](const char* s) { return *pelio::parse_semver(s); };
  // Parts compare as numbers: 58 is above 6, though "58" sorts before "6" as text.
  EXPECT_GT(pelio::compare(v("0.1.58"), v("0.1.6")), 0);
  EXPECT_LT(pelio::compare(v("0.1.58"), v("0.1.59")), 0);
  EXPECT_LT(pelio::compare(v("1.0.0-alpha"), v("1.0.0")), 0);
  // A numeric pre-release part ranks below a word, so alpha.1 comes before alpha.beta.
  EXPECT_LT(pelio::compare(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")), 0);
  EXPECT_LT(pelio::compare(v("1.0.0-alpha.2"), v("1.0.0-alpha.10")), 0);
  EXPECT_EQ(pelio::compare(v("1.0.0+b1"), v("1.0.0+b2")), 0);
  // Among the refused are leading zeros (01.2.3 and 1.2.3-01), an empty pre-release part and a
  // leading v.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3"})
    EXPECT_FALSE(pelio::parse_semver(bad)) << bad;
}

// Start-up links no libcrypto; the first hash opens it.
TEST(Sha256, OpensLibcryptoOnFirstUseAndMatchesKnownDigests) {
  auto libcrypto_loaded = [] {
    // RTLD_NOLOAD gives a handle if the library is already loaded, without loading it, and takes a
    // reference, which dlclose gives back.
    void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  };
  EXPECT_FALSE(libcrypto_loaded());
  const std::string abc = "abc";
  EXPECT_EQ(pelio::sha256_hex(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(libcrypto_loaded());
  EXPECT_EQ(pelio::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Fed in pieces, the same as at once.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  pelio::Sha256 pieces;
  // The 56 letters go in as eight pieces of 7; min would shorten the last piece if the length were
  // not a multiple of 7.
  for (size_t at = 0; at < text.size(); at += 7) pieces.update(text.data() + at, std::min<size_t>(7, text.size() - at));
  EXPECT_EQ(pieces.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SharedLibrary, NamesWhatIsMissing) {
  pelio::SharedLibrary absent("libpelio-absent.so.9");
  void (*f)() = nullptr;
  // Binding on a library that failed to load leaves f null, so status() has to be checked before f
  // is called.
  absent.bind("anything", f);
  EXPECT_EQ(f, nullptr);
  ASSERT_FALSE(absent.status());
  EXPECT_NE(absent.status().error().find("cannot load libpelio-absent.so.9"), std::string::npos);

  pelio::SharedLibrary libc("libc.so.6");
  size_t (*length)(const char*) = nullptr;
  libc.bind("strlen", length);
  ASSERT_TRUE(libc.status());
  EXPECT_EQ(length("four"), 4u);
  // One missing name turns the status of a loaded library into an error, even after strlen was
  // found.
  libc.bind("pelio_no_such_function", f);
  ASSERT_FALSE(libc.status());
  EXPECT_EQ(libc.status().error(), "libc.so.6 has no pelio_no_such_function");
}

}  // namespace
