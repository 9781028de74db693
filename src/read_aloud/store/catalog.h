// The three voice models: ids, folders in the model store, the files each
// needs before it counts as downloaded, speakers, and the model fingerprint
// (SHA-256 over file names, sizes and modification times) that keys cached
// audio so that it is never reused after a model's files change.
//
//   auto id = model_id_from_option(args.model_id);       // absent: Tavlin
//   if (!id) return Err(id.error());                      // "Unknown TTS model id: x"
//   auto folder = get_model_dir(base, *id);
//   if (!models_exist(folder, *id)) ...
//   auto hash = calculate_model_asset_hash(folder);      // 64 hex digits
//
// The functions that look at the disk do so through `files` (the real file
// system unless a test hands its own). All are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/store/model_files.h"
#include "framework/base/dirs.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

enum class TtsModelId : uint8_t {
  KittenMiniEnV08 = 0,
  Supertonic3Int8 = 1,
  TavlinEn35m = 2,
};
inline constexpr TtsModelId kDefaultModel = TtsModelId::TavlinEn35m;
inline constexpr TtsModelId kAllModels[] = {TtsModelId::KittenMiniEnV08,
                                            TtsModelId::Supertonic3Int8, TtsModelId::TavlinEn35m};

// "kitten_mini_en_v0_8", "supertonic_3_int8", "tavlin_en_35m".
std::string_view model_id_text(TtsModelId id);
// The folder inside the model store.
std::string_view model_folder_name(TtsModelId id);
// "KittenMiniEnV08", ...: used only inside engine error texts.
std::string_view model_variant_name(TtsModelId id);
// The downloaded archive in the model store: "kitten-mini-en-v0_8-pelio-1.tar.bz2",
// ...; empty for Tavlin, whose files are downloaded one by one.
std::string_view model_archive_name(TtsModelId id);

// Absent: the default model. Exact byte match, else "Unknown TTS model id: <text>".
Result<TtsModelId> model_id_from_option(const std::optional<std::string>& text);

// "kokoro-models" in the application data directory (not created here);
// "Failed to get app data dir" when that directory is unknown.
Result<std::filesystem::path> get_model_base_dir(const dirs::EnvLookup& env = dirs::process_env);
std::filesystem::path get_model_dir(const std::filesystem::path& base_dir, TtsModelId id);

// "model.fp16.onnx" if it exists, else "model.onnx" if it exists.
std::optional<std::filesystem::path> kitten_model_path(const std::filesystem::path& folder,
                                                      const ModelFiles& files = disk_model_files());
// Every required file present (Tavlin's must be regular files).
bool models_exist(const std::filesystem::path& folder, TtsModelId id,
                  const ModelFiles& files = disk_model_files());

std::span<const int32_t> model_speakers(TtsModelId id);
int32_t fallback_speaker(TtsModelId id);
// Missing counts as 0; a speaker the model does not offer becomes its fallback.
int32_t resolve_sid(std::optional<int32_t> sid, TtsModelId id);

// The fingerprint of the files under `folder`.
Result<std::string> calculate_model_asset_hash(const std::filesystem::path& folder,
                                               const ModelFiles& files = disk_model_files());
// Appends the regular files under `dir` (recursively, symbolic links
// skipped) to `out`; the first file-system failure ends the walk.
Status collect_model_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::vector<std::filesystem::path>& out,
                           const ModelFiles& files = disk_model_files());

}  // namespace pelio::read_aloud
