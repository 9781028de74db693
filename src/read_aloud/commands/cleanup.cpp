/*
 * Deletes voice models from disk and drops what was loaded from them, and lists the files of one
 * model. Both cleanup commands work through the store folder first and then through the shared
 * state: engine slots, sentence cache and voices. The slots and the cache are changed under their
 * own mutexes, as other threads may be using them.
 */
#include "read_aloud/commands/cleanup.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include "framework/ipc/args.h"
#include "framework/base/utf8.h"
#include "framework/base/json.h"

namespace pelio::read_aloud {

namespace fs = std::filesystem;

namespace {

// Names of a model's unpacked folder and of its archive, both directly inside the store.
struct LegacyModel {
  std::string_view folder;
  std::string_view archive;
};
constexpr LegacyModel kLegacyModels[] = {
    {"kokoro-int8-multi-lang-v1_1", "kokoro-int8-multi-lang-v1_1.tar.bz2"},
    {"kitten-mini-en-v0_1-fp16", "kitten-mini-en-v0_1-fp16.tar.bz2"},
    {"vits-piper-en_US-libritts_r-medium", "vits-piper-en_US-libritts_r-medium.tar.bz2"},
};

Result<TtsModelId> model_argument(std::string_view command, const Json& json) {
  auto model_id = pelio::Args(std::string(command), json).optional_string("modelId");
  if (!model_id) return Err(model_id.error());
  return model_id_from_option(*model_id);
}

}  // namespace

void remove_model_files(const fs::path& store, TtsModelId model) {
  // Deletion is best effort: a missing or locked file is no error and does not stop the rest.
  std::error_code ignored;
  fs::remove_all(get_model_dir(store, model), ignored);
  // With an empty name the path would be the store folder itself.
  if (std::string_view archive = model_archive_name(model); !archive.empty())
    fs::remove(store / archive, ignored);
}

void cleanup_legacy_models(const fs::path& store) {
  std::error_code ignored;
  for (const LegacyModel& legacy : kLegacyModels) {
    fs::remove_all(store / legacy.folder, ignored);
    fs::remove(store / legacy.archive, ignored);
  }
}

Result<Json> cleanup_other_tts_models(TtsState& state, const Json& json) {
  // The argument and the store are settled before anything is deleted, so a bad model id leaves
  // all files in place.
  auto kept = model_argument("cleanup_other_tts_models", json);
  if (!kept) return Err(kept.error());
  auto store = state.model_base_dir();
  if (!store) return Err(store.error());
  std::error_code ec;
  fs::create_directories(*store, ec);
  if (ec) return Err(ec.message());

  for (TtsModelId model : kAllModels)
    if (model != *kept) remove_model_files(*store, model);
  cleanup_legacy_models(*store);
  for (EngineSlot& slot : state.engine_slots) {
    std::lock_guard lock(slot.mutex);
    // An engine of the kept model stays loaded, and an empty slot is left alone.
    if (slot.content && slot.content->model_id != *kept) slot.content.reset();
  }
  {
    std::lock_guard cache_lock(state.sentence_cache.mutex);
    // The whole cache goes, including sentences of the kept model.
    state.sentence_cache.cache = SentenceCache();
  }
  state.voices.forget_all_except(*kept);
  return Json(nullptr);
}

Result<Json> cleanup_all_tts_models(TtsState& state, const Json&) {
  // When the store folder cannot be determined, the files are skipped but the memory is still
  // cleared, and the command succeeds.
  if (auto store = state.model_base_dir()) {
    for (TtsModelId model : kAllModels) remove_model_files(*store, model);
    cleanup_legacy_models(*store);
  }
  clear_loaded_engine(state.engine_slots);
  {
    std::lock_guard cache_lock(state.sentence_cache.mutex);
    state.sentence_cache.cache = SentenceCache();
  }
  state.voices.forget_all();
  return Json(nullptr);
}

Result<Json> list_tts_model_files(TtsState& state, const Json& json) {
  auto model = model_argument("list_tts_model_files", json);
  if (!model) return Err(model.error());
  auto folder = model_dir(state, *model);
  if (!folder) return Err(folder.error());

  struct stat folder_stat {};
  // stat follows links, so a link to a folder is accepted. A missing folder is reported as a
  // single line of the list, not as an error.
  if (::stat(folder->c_str(), &folder_stat) != 0) return Json::array({"Directory does not exist"});
  Json lines = Json::array();
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  // A read error ends the loop, and the lines gathered so far are returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // lstat describes a link itself, not its target. An entry that has vanished since it was
    // listed is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // File names can hold any bytes, but JSON needs valid UTF-8.
    std::string name = utf8::lossy(it->path().filename().native());
    if (S_ISDIR(st.st_mode)) lines.push_back(name + " (directory)");
    else lines.push_back(name + " (" + std::to_string(st.st_size) + " bytes)");
  }
  return lines;
}

}  // namespace pelio::read_aloud
