/*
 * Turns the JSON arguments of each command into calls on the speech renderer and the shared
 * TtsState, and wraps the answer as JSON or raw bytes. Preview, fingerprint and identity share one
 * path: the optional model key becomes an id and a folder, the folder is checked for its files,
 * and then the voice is resolved. Failures travel as Result values, so the first one ends the
 * command with its text. State touched by several threads is locked here just for the step that
 * needs it.
 */
#include "read_aloud/commands/tts_commands.h"

#include <glib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "read_aloud/render.h"
#include "read_aloud/wav.h"
#include "read_aloud/text/unicode.h"
#include "framework/base/utf8.h"
#include "framework/ipc/args.h"
#include "framework/base/json.h"

namespace pelio::read_aloud {

namespace {

// Moves a decoded argument into `out`. The first failure is kept and every
// later read is skipped, so the error names the first bad key.
template <class T>
void read_into(Result<T> value, T& out, std::optional<std::string>& error) {
  // The value was already decoded when the call was made; returning here keeps a later outcome
  // from replacing the first error, so the order of the calls decides which bad key is reported.
  if (error) return;
  if (!value) {
    error = value.error();
    return;
  }
  out = std::move(*value);
}

struct ModelAndFolder {
  TtsModelId id;
  std::filesystem::path folder;
};

Result<ModelAndFolder> resolve_model(TtsState& state, const std::optional<std::string>& model_id) {
  auto id = model_id_from_option(model_id);
  if (!id) return Err(id.error());
  auto folder = model_dir(state, *id);
  if (!folder) return Err(folder.error());
  return ModelAndFolder{*id, std::move(*folder)};
}

// The model named by the optional `modelId` argument.
Result<ModelAndFolder> model_argument(TtsState& state, std::string_view command, const Json& json) {
  // Two layers: the Result tells whether the key could be read, the optional inside it whether a
  // model was named at all.
  auto model_id = pelio::Args(std::string(command), json).optional_string("modelId");
  if (!model_id) return Err(model_id.error());
  return resolve_model(state, *model_id);
}

// The model's voice after a look at the disk: commands the interface sends
// once per session or action see files removed behind the program's back,
// where a render trusts the kept voice.
Result<VoiceCache::Voice> present_voice(TtsState& state, const ModelAndFolder& model) {
  // Has to come before resolve_voice, which may answer from the kept voice although its files are
  // gone.
  if (!voice_files_present(state, model.id, model.folder)) return Err(std::string(kModelsNotDownloaded));
  return resolve_voice(state, model.id);
}

std::string base64(const std::vector<uint8_t>& bytes) {
  // GLib allocates the text, so it is copied and then released with g_free. Three bytes become
  // four characters, rounded up: 44 bytes give 60.
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> render_tts_sentence(TtsState& state, const Json& json) {
  pelio::Args args("render_tts_sentence", json);
  RenderSentenceRequest request;
  std::optional<std::string> error;
  std::optional<std::string> diagnostic_session_id;
  std::optional<uint32_t> diagnostic_ordinal;
  read_into(args.required_string("text"), request.text, error);
  read_into(args.optional_i32("sid"), request.sid, error);
  read_into(args.optional_string("modelId"), request.model_id, error);
  read_into(args.optional_u32("engineSlot"), request.engine_slot, error);
  read_into(args.required_u32("requestId"), request.request_id, error);
  read_into(args.required_u32("renderToken"), request.render_token, error);
  read_into(args.optional_string("diagnosticSessionId"), diagnostic_session_id, error);
  read_into(args.optional_u32("diagnosticOrdinal"), diagnostic_ordinal, error);
  read_into(args.optional_f64("playbackRate"), request.playback_rate, error);
  read_into(args.optional_f64("offsetSeconds"), request.offset_seconds, error);
  // The request holds a plain bool, so the optional goes through a local; a missing or null key
  // counts as false.
  std::optional<bool> silent_past_end;
  read_into(args.optional_bool("silentPastEnd"), silent_past_end, error);
  // A failed read leaves its target untouched, so the request must not be used before this test.
  if (error) return Err(*error);
  request.silent_past_end = silent_past_end.value_or(false);
  return render_tts_sentence_blocking(state, request);
}

Result<Json> render_tts_preview(TtsState& state, const Json& json) {
  pelio::Args args("render_tts_preview", json);
  std::optional<std::string> error;
  std::string text;
  std::optional<int32_t> sid;
  std::optional<std::string> model_id;
  read_into(args.required_string("text"), text, error);
  read_into(args.optional_i32("sid"), sid, error);
  read_into(args.optional_string("modelId"), model_id, error);
  if (error) return Err(*error);

  auto model = resolve_model(state, model_id);
  if (!model) return Err(model.error());
  auto voice = present_voice(state, *model);
  if (!voice) return Err(voice.error());
  // A view into `text`, which therefore has to stay alive and unchanged until the render returns.
  std::string_view trimmed = unicode::trim_white_space(text);
  // Slot 1 is apart from slot 0, which warm_tts_engine loads, and from the pipeline's slot 2. The
  // empty last argument means that no session or render token is tied to a preview.
  auto rendered = render_sentence_cached(state, 1, **voice, trimmed, (*voice)->speaker(sid), {});
  if (!rendered) return Err(rendered.error());
  std::vector<float> floats;
  floats.reserve(rendered->samples.size());
  // samples_to_wav takes floats, so the 16-bit scale is undone first: 32767 becomes 1.0, 0 stays
  // 0, and -32768 lands just below -1.0.
  for (int16_t s : rendered->samples) floats.push_back(static_cast<float>(s) / 32767.0f);
  auto wav = samples_to_wav(floats, rendered->sample_rate);
  if (!wav) return Err(wav.error());
  return Json(base64(*wav));
}

Result<Json> set_active_tts_id(TtsState& state, const Json& json) {
  auto id = pelio::Args("set_active_tts_id", json).required_u32("id");
  if (!id) return Err(id.error());
  // The answer is the number that was reserved, which callers must use from then on instead of the
  // id they sent. A pipeline run with another session number ends at its next check.
  return Json(reserve_tts_session(state, *id));
}

Result<Json> cancel_tts_render(TtsState& state, const Json& json) {
  auto token = pelio::Args("cancel_tts_render", json).required_u32("renderToken");
  if (!token) return Err(token.error());
  std::lock_guard lock(state.cancelled_render_tokens->mutex);
  // Records the token and returns without waiting for a render to end.
  state.cancelled_render_tokens->tokens.insert(*token);
  return Json(nullptr);
}

Result<Json> check_tts_models(TtsState& state, const Json& json) {
  auto model = model_argument(state, "check_tts_models", json);
  if (!model) return Err(model.error());
  return Json(voice_files_present(state, model->id, model->folder));
}

Result<Json> warm_tts_engine(TtsState& state, const Json& json) {
  auto model = model_argument(state, "warm_tts_engine", json);
  if (!model) return Err(model.error());
  // Missing files are an ordinary answer here, where the preview reports them as an error.
  if (!voice_files_present(state, model->id, model->folder)) return Json(false);
  // Resolved first (never inside a slot lock), so that the first render does
  // not pay for the fingerprint.
  auto voice = resolve_voice(state, model->id);
  if (!voice) return Err(voice.error());
  EngineSlot& slot = state.engine_slots[0];
  // Trying instead of waiting keeps the warm-up from queueing behind a render. When the slot is
  // taken the answer is true although this call loaded nothing.
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return Json(true);  // a render is using slot 0: leave it be
  // The slot's mutex stays held during the load, because the slot's content is replaced.
  if (auto loaded = load_engine_into(slot.content, model->id, model->folder, state.load_engine); !loaded)
    return Err(loaded.error());
  return Json(true);
}

Result<Json> get_tts_model_asset_hash(TtsState& state, const Json& json) {
  auto model = model_argument(state, "get_tts_model_asset_hash", json);
  if (!model) return Err(model.error());
  auto voice = present_voice(state, *model);
  if (!voice) return Err(voice.error());
  return Json((*voice)->fingerprint);
}

Result<Json> get_tts_render_identity(TtsState& state, const Json& json) {
  auto model = model_argument(state, "get_tts_render_identity", json);
  if (!model) return Err(model.error());
  auto voice = present_voice(state, *model);
  if (!voice) return Err(voice.error());
  // The fingerprint depends on the model; the other four values are constants of the program.
  return Json{{"modelAssetHash", (*voice)->fingerprint},
              {"engineVersion", kRenderEngineVersion},
              {"locale", kRenderLocale},
              {"normalizerVersion", kRenderNormalizerVersion},
              {"sampleFormat", kRenderSampleFormat}};
}

Result<Json> get_tts_render_speed(TtsState& state, const Json& json) {
  auto model_id = pelio::Args("get_tts_render_speed", json).optional_string("modelId");
  if (!model_id) return Err(model_id.error());
  // No folder is looked up, so the speed can be asked for whether or not the model's files are
  // present.
  auto id = model_id_from_option(*model_id);
  if (!id) return Err(id.error());
  auto speed = state.render_speed.speed(*id);
  return speed ? Json(*speed) : Json(nullptr);
}

Result<Json> get_tts_model_path(TtsState& state, const Json& json) {
  auto model = model_argument(state, "get_tts_model_path", json);
  if (!model) return Err(model.error());
  // A Linux path is a string of bytes that need not be valid UTF-8, which JSON text must be; such
  // a path comes out altered.
  return Json(utf8::lossy(model->folder.native()));
}

Result<Json> reset_tts_runtime(TtsState& state, const Json&) {
  {
    // This lock and the cache's are taken one after the other, never together, so the reset as a
    // whole is not atomic: a render running meanwhile can meet cleared tokens and a still filled
    // cache. The active session and an installed pipeline run stay as they are.
    std::lock_guard lock(state.cancelled_render_tokens->mutex);
    state.cancelled_render_tokens->tokens.clear();
  }
  clear_loaded_engine(state.engine_slots);
  {
    std::lock_guard lock(state.sentence_cache.mutex);
    state.sentence_cache.cache = SentenceCache();
  }
  return Json(nullptr);
}

}  // namespace pelio::read_aloud
