// The read-aloud commands that need neither downloads nor the pipeline.
// Each takes the managed TtsState and the command's JSON arguments
// (camelCase keys, optional keys may be missing or null) and answers one
// result or one error text; a missing or mistyped argument fails before the
// command runs, naming the command and the key.
//
//   auto frame = render_tts_sentence(state, {{"text", "Hi."}, {"requestId", 1}, {"renderToken", 7}});
//   auto id = set_active_tts_id(state, {{"id", 0}});   // Json number: the new session
//
// Render, preview, warm-up, fingerprint and identity work block (file system, engine
// slots, synthesis): run them on the blocking pool. The others are short.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "read_aloud/state.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

// Raw bytes: the rendered-sentence frame.
Result<std::vector<uint8_t>> render_tts_sentence(TtsState& state, const Json& args);
// Text: standard base64 of a 16-bit mono WAV file.
Result<Json> render_tts_preview(TtsState& state, const Json& args);
// u32: the new session number.
Result<Json> set_active_tts_id(TtsState& state, const Json& args);
Result<Json> cancel_tts_render(TtsState& state, const Json& args);
// bool: all required files present.
Result<Json> check_tts_models(TtsState& state, const Json& args);
// bool: false when the model files are missing.
Result<Json> warm_tts_engine(TtsState& state, const Json& args);
// Text: 64 lower-case hexadecimal digits.
Result<Json> get_tts_model_asset_hash(TtsState& state, const Json& args);
// The render identity the interface carries in its render specifications:
// {"modelAssetHash", "engineVersion", "locale", "normalizerVersion",
// "sampleFormat"}; "Models not downloaded" while the files are missing.
Result<Json> get_tts_render_identity(TtsState& state, const Json& args);
// Number (seconds of computing per second of audio) or null.
Result<Json> get_tts_render_speed(TtsState& state, const Json& args);
// Text: the model's folder in the model store.
Result<Json> get_tts_model_path(TtsState& state, const Json& args);
Result<Json> reset_tts_runtime(TtsState& state, const Json& args);

}  // namespace pelio::read_aloud
