/*
 * Checks the model catalog against real files in temporary folders: id parsing, store location,
 * speaker fallback, required files and the fingerprint. The fingerprint tests set exact
 * modification times and build the expected bytes by hand, then hash them with OpenSSL, so a
 * change to the record layout or sort order shows up as a different digest.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "read_aloud/store/catalog.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::read_aloud;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, not a
    // temporary's constant text.
    std::string tmpl = (fs::temp_directory_path() / "pelio-catalog-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, std::string_view bytes, int64_t mtime_sec = 1'700'000'000,
                long mtime_nsec = 123) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary and closes at the semicolon, so the last write lands before the time
  // is set; a named stream still open below could flush later and change it.
  std::ofstream(p, std::ios::binary) << bytes;
  // The first element is the access time, the second the modification time, which is the one the
  // fingerprint reads.
  timespec times[2] = {{mtime_sec, mtime_nsec}, {mtime_sec, mtime_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ModelCatalog, ResolvesIdsExactly) {
  EXPECT_EQ(*model_id_from_option(std::nullopt), TtsModelId::TavlinEn35m);
  EXPECT_EQ(*model_id_from_option("kitten_mini_en_v0_8"), TtsModelId::KittenMiniEnV08);
  EXPECT_EQ(*model_id_from_option("supertonic_3_int8"), TtsModelId::Supertonic3Int8);
  EXPECT_EQ(*model_id_from_option("tavlin_en_35m"), TtsModelId::TavlinEn35m);
  // A capital letter, a space on either side, an empty text and an unknown word all fail, which
  // shows that ids are neither trimmed nor folded.
  for (std::string bad : {"Tavlin_en_35m", " tavlin_en_35m", "tavlin_en_35m ", "", "x"}) {
    auto r = model_id_from_option(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown TTS model id: " + bad);
  }
  EXPECT_EQ(get_model_dir("/m", TtsModelId::Supertonic3Int8),
            fs::path("/m/sherpa-onnx-supertonic-3-tts-int8-2026-05-11"));
}

TEST(ModelCatalog, ModelStoreLivesInTheAppDataDir) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME") return "/data";
    return std::nullopt;
  };
  EXPECT_EQ(*get_model_base_dir(env), fs::path("/data/com.pelioapp/kokoro-models"));
  // This lookup knows no variable at all, so the data directory cannot be worked out.
  auto none = get_model_base_dir([](const char*) -> std::optional<std::string> { return std::nullopt; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to get app data dir");
}

TEST(ModelCatalog, ResolvesSpeakersWithFallback) {
  struct Case {
    TtsModelId id;
    std::optional<int32_t> sid;
    int32_t out;
  } cases[] = {
      {TtsModelId::KittenMiniEnV08, 3, 1},   {TtsModelId::KittenMiniEnV08, 7, 7},
      {TtsModelId::KittenMiniEnV08, {}, 0},  {TtsModelId::Supertonic3Int8, 3, 0},
      {TtsModelId::Supertonic3Int8, 8, 8},   {TtsModelId::Supertonic3Int8, {}, 0},
      {TtsModelId::TavlinEn35m, 7, 0},       {TtsModelId::TavlinEn35m, 1, 1},
      {TtsModelId::TavlinEn35m, -1, 0},      {TtsModelId::TavlinEn35m, {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_sid(c.sid, c.id), c.out);
}

TEST(ModelCatalog, RequiredFiles) {
  TempDir kitten, supertonic, tavlin;
  for (auto f : {"voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"})
    write_file(kitten.path / f, "x");
  EXPECT_FALSE(models_exist(kitten.path, TtsModelId::KittenMiniEnV08));  // no model file
  write_file(kitten.path / "model.onnx", "x");
  EXPECT_TRUE(models_exist(kitten.path, TtsModelId::KittenMiniEnV08));
  // Asked before the fp16 file is written, since that file takes precedence once it exists.
  EXPECT_EQ(*kitten_model_path(kitten.path), kitten.path / "model.onnx");
  write_file(kitten.path / "model.fp16.onnx", "x");
  EXPECT_EQ(*kitten_model_path(kitten.path), kitten.path / "model.fp16.onnx");

  for (auto f : {"duration_predictor.int8.onnx", "text_encoder.int8.onnx",
                 "vector_estimator.int8.onnx", "vocoder.int8.onnx", "unicode_indexer.bin",
                 "voice.bin"})
    write_file(supertonic.path / f, "x");
  // Six of the seven files are there; only tts.json is lacking.
  EXPECT_FALSE(models_exist(supertonic.path, TtsModelId::Supertonic3Int8));
  fs::create_directory(supertonic.path / "tts.json");  // any kind of entry counts
  EXPECT_TRUE(models_exist(supertonic.path, TtsModelId::Supertonic3Int8));

  for (auto f : {"tavlin-en-35m.fp16.safetensors", "tavlin-en-f1.npy", "tavlin-en-m1.npy",
                 "WEIGHTS_LICENSE.md"})
    write_file(tavlin.path / f, "x");
  fs::create_directory(tavlin.path / "tokenizer.model");  // must be a regular file
  EXPECT_FALSE(models_exist(tavlin.path, TtsModelId::TavlinEn35m));
  fs::remove(tavlin.path / "tokenizer.model");
  write_file(tavlin.path / "tokenizer.model", "x");
  EXPECT_TRUE(models_exist(tavlin.path, TtsModelId::TavlinEn35m));
  EXPECT_FALSE(models_exist(tavlin.path / "missing", TtsModelId::TavlinEn35m));
}

std::string sha256_hex(const std::string& bytes) {
  // Uses OpenSSL rather than the project's own Sha256, so that a mistake in that class cannot
  // cancel itself out.
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// The fingerprint input of one file, written out by hand.
std::string record(std::string_view rel, uint64_t size, unsigned __int128 mtime_ns) {
  // Little-endian name length, name, size, then the time as low and high halves: for "a-b" that is
  // 8 + 3 + 8 + 16 = 35 bytes.
  std::string out;
  auto u64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  u64(rel.size());
  out += rel;
  u64(size);
  u64(static_cast<uint64_t>(mtime_ns));
  u64(static_cast<uint64_t>(mtime_ns >> 64));
  return out;
}

TEST(ModelFingerprint, HashesNamesSizesAndTimesInComponentOrder) {
  TempDir dir;
  // The digest of empty input: an empty folder contributes no records.
  EXPECT_EQ(*calculate_model_asset_hash(dir.path),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  write_file(dir.path / "a-b", "12345", 1'700'000'000, 5);
  write_file(dir.path / "a" / "b", "xy", 1'600'000'000, 999'999'999);
  write_file(dir.path / "a" / "c" / "d", "", 0, 0);
  write_file(dir.path / "B", "q", 1, 0);
  fs::create_symlink(dir.path / "a-b", dir.path / "link");  // left out
  unsigned __int128 giga = 1'000'000'000u;
  // The order is the point of this test. "B" (0x42) precedes "a" (0x61) because bytes are compared
  // without regard to case, and both files under "a" precede "a-b" because the component "a" is
  // its prefix.
  std::string expected = record("B", 1, giga) + record("a/b", 2, 1'600'000'000 * giga + 999'999'999) +
                         record("a/c/d", 0, 0) + record("a-b", 5, 1'700'000'000 * giga + 5);
  EXPECT_EQ(*calculate_model_asset_hash(dir.path), sha256_hex(expected));

  // A folder that cannot be listed must be an error, not the digest of an empty folder.
  auto missing = calculate_model_asset_hash(dir.path / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nope"), std::string::npos);
}

TEST(ModelFingerprint, FollowsTouchesAndRenames) {
  TempDir dir;
  write_file(dir.path / "w.bin", "same");
  std::string first = *calculate_model_asset_hash(dir.path);
  // Same name, bytes and size, so only the time can change the digest.
  write_file(dir.path / "w.bin", "same", 1'700'000'001, 0);  // touched
  std::string touched = *calculate_model_asset_hash(dir.path);
  EXPECT_NE(touched, first);
  // A rename keeps the file's modification time, so here only the name differs.
  fs::rename(dir.path / "w.bin", dir.path / "v.bin");
  EXPECT_NE(*calculate_model_asset_hash(dir.path), touched);
}

}  // namespace
