// Commands that manage what lies in the model store apart from downloads:
// keep one model and remove the others, remove every model, list one
// model's folder. Both cleanups also remove the store's legacy model
// folders and archives, and drop what the removed models left in memory
// (loaded engines, sentence-cache entries, resolved voices).
//
//   cleanup_other_tts_models(state, {{"modelId", "kitten_mini_en_v0_8"}});
//   auto lines = list_tts_model_files(state, {});   // ["tokenizer.model (102075 bytes)", ...]
//
// File-system errors while removing are ignored. Locks: slots one after
// another, then the sentence cache, then the voice cache.
// They block on the file system and on slots in use: run on a worker.
#pragma once

#include <filesystem>

#include "read_aloud/state.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

// `modelId` (optional; absent: Tavlin) is kept. Null.
Result<Json> cleanup_other_tts_models(TtsState& state, const Json& args);
// Never fails. Null.
Result<Json> cleanup_all_tts_models(TtsState& state, const Json& args);
// A list of texts: "<name> (directory)" or "<name> (<size> bytes)" per entry
// directly in the folder, in directory order; ["Directory does not exist"]
// when the folder cannot be reached.
Result<Json> list_tts_model_files(TtsState& state, const Json& args);

// The model folder, then the model's archive if it has one.
void remove_model_files(const std::filesystem::path& store, TtsModelId model);
// The three folders and archives of earlier voice models.
void cleanup_legacy_models(const std::filesystem::path& store);

}  // namespace pelio::read_aloud
