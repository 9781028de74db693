/*
 * Keeps the fixed tables of names, required files and speakers for each voice model, and answers
 * two questions about a model's folder: are the needed files there, and has anything in it
 * changed. Both questions go through the ModelFiles that the caller hands in. For the second, the
 * folder is walked, the paths are sorted so that directory order no longer matters, and each
 * file's name, size and time is hashed as one record; file contents are not read. No result is
 * kept between calls, so each call looks again.
 */
#include "read_aloud/store/catalog.h"


#include <algorithm>
#include <array>
#include <memory>

#include "framework/base/log.h"
#include "framework/base/sha256.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppIdentifier = "com.pelioapp";
constexpr std::string_view kModelStore = "kokoro-models";

// Each table must hold 0, which resolve_sid puts in for a missing speaker, and the model's own
// fallback, which it returns without a further check.
constexpr int32_t kKittenSpeakers[] = {0, 1, 2, 5, 7};
constexpr int32_t kSupertonicSpeakers[] = {0, 2, 4, 5, 8};
constexpr int32_t kTavlinSpeakers[] = {0, 1};

// The Kitten network itself is not listed, because either of two file names will do; models_exist
// asks kitten_model_path for it.
constexpr std::string_view kKittenFiles[] = {"voices.bin", "tokens.txt", "lexicon.txt",
                                             "guesser.fst"};
constexpr std::string_view kSupertonicFiles[] = {
    "duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx",
    "vocoder.int8.onnx", "tts.json", "unicode_indexer.bin", "voice.bin"};
// The licence text counts like the weights: without it the model is reported as not there.
constexpr std::string_view kTavlinFiles[] = {"tavlin-en-35m.fp16.safetensors", "tokenizer.model",
                                             "tavlin-en-f1.npy", "tavlin-en-m1.npy",
                                             "WEIGHTS_LICENSE.md"};

// Fixes the byte order so that the fingerprint does not depend on the machine: 0x0102 is written
// as 02 01 and six zero bytes.
void put_u64_le(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Compares relative paths component by component, each as bytes; a path
// that is a prefix of the other sorts first.
bool component_less(const fs::path& a, const fs::path& b) {
  // Comparing whole strings would give another order: '-' (0x2D) sorts before '/' (0x2F), so "a-b"
  // would precede "a/b". By components "a" is a prefix of "a-b", so "a/b" comes first. Changing
  // this order changes the fingerprints.
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

// The path below `root`; none when `path` does not start with root's components.
std::optional<fs::path> relative_to(const fs::path& path, const fs::path& root) {
  auto ip = path.begin();
  for (auto ir = root.begin(); ir != root.end(); ++ir, ++ip) {
    if (ir->empty()) continue;  // a trailing separator of root
    if (ip == path.end() || *ip != *ir) return std::nullopt;
  }
  fs::path rel;
  for (; ip != path.end(); ++ip) rel /= *ip;
  return rel;
}

}  // namespace

// These texts are also what model_id_from_option accepts, so changing one makes callers that still
// send the old text fail.
std::string_view model_id_text(TtsModelId id) {
  switch (id) {
    case TtsModelId::KittenMiniEnV08: return "kitten_mini_en_v0_8";
    case TtsModelId::Supertonic3Int8: return "supertonic_3_int8";
    case TtsModelId::TavlinEn35m: return "tavlin_en_35m";
  }
  pelio::fatal("unknown TtsModelId");
}

// get_model_dir appends this name to the store folder, so after a change here a model already on
// disk is no longer found.
std::string_view model_folder_name(TtsModelId id) {
  switch (id) {
    case TtsModelId::KittenMiniEnV08: return "kitten-mini-en-v0_8";
    case TtsModelId::Supertonic3Int8: return "sherpa-onnx-supertonic-3-tts-int8-2026-05-11";
    case TtsModelId::TavlinEn35m: return "tavlin-en-35m-weights-v1";
  }
  pelio::fatal("unknown TtsModelId");
}

std::string_view model_variant_name(TtsModelId id) {
  switch (id) {
    case TtsModelId::KittenMiniEnV08: return "KittenMiniEnV08";
    case TtsModelId::Supertonic3Int8: return "Supertonic3Int8";
    case TtsModelId::TavlinEn35m: return "TavlinEn35m";
  }
  pelio::fatal("unknown TtsModelId");
}

std::string_view model_archive_name(TtsModelId id) {
  switch (id) {
    case TtsModelId::KittenMiniEnV08: return "kitten-mini-en-v0_8-pelio-1.tar.bz2";
    case TtsModelId::Supertonic3Int8: return "sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2";
    case TtsModelId::TavlinEn35m: return "";
  }
  return "";
}

Result<TtsModelId> model_id_from_option(const std::optional<std::string>& text) {
  // Only an absent id selects the default; an empty string is compared like any other text,
  // matches no model and fails.
  if (!text) return kDefaultModel;
  for (TtsModelId id : kAllModels)
    if (*text == model_id_text(id)) return id;
  return Err("Unknown TTS model id: " + *text);
}

Result<fs::path> get_model_base_dir(const dirs::EnvLookup& env) {
  auto data = dirs::app_data_dir(kAppIdentifier, env);
  if (!data) return Err("Failed to get app data dir");
  return *data / kModelStore;
}

fs::path get_model_dir(const fs::path& base_dir, TtsModelId id) {
  return base_dir / model_folder_name(id);
}

std::optional<fs::path> kitten_model_path(const fs::path& folder, const ModelFiles& files) {
  // The order is the preference: with both files present the fp16 one is returned. Any kind of
  // entry counts as existing, even a folder.
  for (const char* name : {"model.fp16.onnx", "model.onnx"}) {
    fs::path p = folder / name;
    if (files.kind(p) != ModelFiles::Kind::missing) return p;
  }
  return std::nullopt;
}

bool models_exist(const fs::path& folder, TtsModelId id, const ModelFiles& files) {
  // Kinds are asked with links followed, so a link to a regular file passes both tests, while a
  // folder passes `present` and fails `regular`.
  auto present = [&](std::string_view f) { return files.kind(folder / f) != ModelFiles::Kind::missing; };
  auto regular = [&](std::string_view f) { return files.kind(folder / f) == ModelFiles::Kind::regular; };
  switch (id) {
    case TtsModelId::KittenMiniEnV08:
      if (!kitten_model_path(folder, files)) return false;
      return std::all_of(std::begin(kKittenFiles), std::end(kKittenFiles), present);
    case TtsModelId::Supertonic3Int8:
      return std::all_of(std::begin(kSupertonicFiles), std::end(kSupertonicFiles), present);
    case TtsModelId::TavlinEn35m:
      return std::all_of(std::begin(kTavlinFiles), std::end(kTavlinFiles), regular);
  }
  return false;
}

std::span<const int32_t> model_speakers(TtsModelId id) {
  switch (id) {
    case TtsModelId::KittenMiniEnV08: return kKittenSpeakers;
    case TtsModelId::Supertonic3Int8: return kSupertonicSpeakers;
    case TtsModelId::TavlinEn35m: return kTavlinSpeakers;
  }
  pelio::fatal("unknown TtsModelId");
}

int32_t fallback_speaker(TtsModelId id) { return id == TtsModelId::KittenMiniEnV08 ? 1 : 0; }

int32_t resolve_sid(std::optional<int32_t> sid, TtsModelId id) {
  int32_t wanted = sid.value_or(0);
  auto offered = model_speakers(id);
  // For Kitten, 7 is offered and stays 7, while 3 is not and becomes 1; a missing speaker becomes
  // 0, which is offered, so it does not reach the fallback.
  if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
  return fallback_speaker(id);
}

Status collect_model_files(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out,
                           const ModelFiles& files) {
  auto entries = files.list(dir);
  if (!entries) return Err(entries.error());
  for (ModelFiles::Entry& entry : *entries) {
    // Kinds other than folder and regular file are passed over. The disk listing reports a
    // symbolic link as `other`, so the walk does not follow links and cannot circle through one.
    if (entry.kind == ModelFiles::Kind::directory) {
      if (auto s = collect_model_files(root, entry.path, out, files); !s) return s;
    } else if (entry.kind == ModelFiles::Kind::regular) {
      if (!relative_to(entry.path, root)) return Err("prefix not found");
      out.push_back(std::move(entry.path));
    }
  }
  return {};
}

Result<std::string> calculate_model_asset_hash(const fs::path& folder, const ModelFiles& model_files) {
  std::vector<fs::path> files;
  if (auto s = collect_model_files(folder, folder, files, model_files); !s) return Err(s.error());

  struct Entry {
    fs::path full, relative;
  };
  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (auto& f : files) {
    // The relative path must be taken before `f` is moved into the entry.
    auto rel = relative_to(f, folder);
    if (!rel) return Err("prefix not found");
    entries.push_back({std::move(f), std::move(*rel)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return component_less(a.relative, b.relative);
  });

  Sha256 sha;
  auto feed = [&](const void* data, std::size_t n) { sha.update(data, n); };
  for (const auto& e : entries) {
    // Sorting used the raw path bytes; only the hashed text is made valid UTF-8 and given forward
    // slashes.
    std::string text = utf8::lossy(e.relative.native());
    std::replace(text.begin(), text.end(), '\\', '/');
    auto st = model_files.stamp(e.full);
    if (!st) return Err(st.error());

    uint8_t u64[8];
    // The length in front marks where the name ends, so a name cannot run into the size after it.
    // A file named "tts.json" gives 8 + 8 + 8 + 16 = 40 bytes.
    put_u64_le(u64, text.size());
    feed(u64, 8);
    feed(text.data(), text.size());
    put_u64_le(u64, st->size);
    feed(u64, 8);
    unsigned __int128 mtime_ns = 0;
    // A time before 1970 is hashed as 0. The product needs more than 64 bits once the seconds pass
    // 18,446,744,073, hence the 128-bit type.
    if (st->mtime_seconds >= 0) {
      mtime_ns = static_cast<unsigned __int128>(st->mtime_seconds) * 1'000'000'000u +
                 static_cast<unsigned __int128>(st->mtime_nanoseconds);
    }
    uint8_t u128[16];
    put_u64_le(u128, static_cast<uint64_t>(mtime_ns));
    put_u64_le(u128 + 8, static_cast<uint64_t>(mtime_ns >> 64));
    feed(u128, 16);
  }
  // A folder without regular files feeds nothing, so its fingerprint is the SHA-256 of empty
  // input, not an error.
  return sha.hex_digest();
}

}  // namespace pelio::read_aloud
