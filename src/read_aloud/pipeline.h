// The streaming synthesis pipeline: a run renders a queue of sentences on a
// worker thread of its own (engine slot 2) and hands the audio over as
// numbered 16-bit mono WAV files in "tts-pipeline" of the application data
// directory, for a native player that plays them in order and removes each
// one it has played.
//
//   TtsPipelineState pipeline;                                   // once, at start-up
//   auto r = tts_pipeline_start(pipeline, state, {{"payload", {{"sentences", ...}, {"startIndex", 0}}}});
//   tts_pipeline_append(pipeline, {{"payload", {{"sessionId", id}, {"sentences", ...}}}});
//   tts_pipeline_stop(pipeline, {{"payload", {{"sessionId", id}}}});
//
// Chunk files: "<sequence, 6+ digits>_<sentence index>.wav", written as
// ".tmp" and renamed, so a ".wav" file is always whole. The folder holds at
// most 30 files and 24 s of audio ahead of the player; after the player has
// drained it, at least 8 s (or the whole queue) are gathered before more
// are published. A sentence that fails to render becomes 20 ms of silence.
//
// Threads: the commands are short and safe from any thread; they lock
// TtsPipelineState, then a run's queue. The worker takes only the queue
// lock, is never joined, and ends at its next check once its run is
// stopped or its session overtaken (a later start or set_active_tts_id).
// It uses the TtsState it was started with, which must outlive it (the
// managed state lives for the whole process).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/state.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::pipeline {

struct PipelineSentence {
  std::string text;  // trimmed, never empty
  uint32_t index = 0;
};

// One run, shared by the commands and its worker.
struct PipelineShared {
  std::shared_ptr<std::atomic<uint32_t>> active_session;
  uint32_t session = 0;
  std::mutex queue_mutex;
  std::deque<PipelineSentence> queue;
  std::condition_variable wakeup;
  std::atomic<bool> stopped{false};

  // Set once the worker has ended (or never started).
  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool worker_ended = false;

  // Not stopped, and the system's session is still this run's.
  bool current() const { return !stopped.load() && active_session->load() == session; }
  bool wait_for_worker_end(std::chrono::milliseconds timeout);
};

using AppDataDir = std::function<Result<std::filesystem::path>()>;

struct TtsPipelineState {
  // `app_data_dir` defaults to the user's application data directory.
  explicit TtsPipelineState(AppDataDir app_data_dir = {});

  std::mutex mutex;
  std::shared_ptr<PipelineShared> run;  // the installed run, if any
  AppDataDir app_data_dir;
};

inline constexpr std::string_view kPipelineFolder = "tts-pipeline";

// {"sessionId": u32}. Stops any earlier run.
Result<Json> tts_pipeline_start(TtsPipelineState& pipeline, read_aloud::TtsState& state, const Json& args);
// Null; sentences for a run that is not installed and current are dropped.
Result<Json> tts_pipeline_append(TtsPipelineState& pipeline, const Json& args);
// Null; stops and removes the installed run when the session matches.
Result<Json> tts_pipeline_stop(TtsPipelineState& pipeline, const Json& args);

// "000000_17.wav".
std::string chunk_file_name(uint32_t sequence, uint32_t index);
// Each sample / 32767, then the canonical 16-bit mono WAV file.
Result<std::vector<uint8_t>> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate);

}  // namespace pelio::read_aloud::pipeline
