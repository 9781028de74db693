/*
 * Feeds a native player by rendering queued sentences on a detached thread and writing them as
 * numbered WAV files. Start checks its input, reserves a session, replaces the installed run and
 * spawns the worker; append adds to the queue, and stop raises the run's flag. The worker takes
 * one sentence at a time and either publishes its chunk as soon as the folder has room or holds it
 * until enough audio has gathered. Commands and worker share one PipelineShared by shared_ptr, so
 * it lives as long as either needs it. Nobody joins the thread: it tests between its steps whether
 * the run is still current.
 */
#include "read_aloud/pipeline.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "read_aloud/render.h"
#include "read_aloud/speed.h"
#include "read_aloud/text/unicode.h"
#include "read_aloud/wav.h"
#include "framework/ipc/args.h"
#include "framework/base/json.h"

namespace pelio::read_aloud::pipeline {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kEngineSlot = 2;
constexpr uint32_t kCancellationToken = 4'294'967'295u;
// Longest sleep before the worker looks at the session again. A session change made outside this
// file does not signal `wakeup`, so this bounds how long an idle worker outlives it.
constexpr auto kQueueWait = 200ms;
// The player gives no signal when it removes a file, so a full folder is looked at again at this
// interval.
constexpr auto kFolderWait = 50ms;
constexpr double kHoldingSeconds = 8.0;
// The count before the new chunk is added: with 29 files present one more may follow, which makes
// 30.
constexpr std::size_t kMaxFilesBeforePublishing = 29;
constexpr double kMaxFolderSeconds = 24.0;
// These three belong together: 480 samples at 24,000 per second last 0.02 s. Change one and the
// others must follow.
constexpr std::size_t kPlaceholderSamples = 480;
constexpr uint32_t kPlaceholderRate = 24'000;
constexpr double kPlaceholderSeconds = 0.02;

// One line on standard error; the worker's failures reach no caller.
void report(const std::string& text) {
  // Built whole and written with one call, so that lines from several threads do not mix.
  std::string line = "[tts-pipeline] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Drops sentences that are blank after trimming but keeps the index of the rest. With indexes 4, 5
// and 6 where 5 is blank, a new run gets 4 and 6 and names their files 000000_4.wav and
// 000001_6.wav: the index may skip, the sequence does not.
std::vector<PipelineSentence> to_pipeline_sentences(std::vector<PipelineSentence> sentences) {
  std::vector<PipelineSentence> out;
  for (auto& s : sentences) {
    std::string_view trimmed = unicode::trim_white_space(s.text);
    if (!trimmed.empty()) out.push_back({std::string(trimmed), s.index});
  }
  return out;
}

// The list of {index, text} objects under "sentences".
Result<std::vector<PipelineSentence>> read_sentences(const Args& payload) {
  auto items = payload.required_objects("sentences");
  if (!items) return Err(items.error());
  std::vector<PipelineSentence> out;
  out.reserve(items->size());
  // One bad item fails the whole list, so sentences are never queued in part.
  for (const Args& item : *items) {
    auto index = item.required_u32("index");
    if (!index) return Err(index.error());
    auto text = item.required_string("text");
    if (!text) return Err(text.error());
    PipelineSentence s;
    s.index = *index;
    s.text = std::move(*text);
    out.push_back(std::move(s));
  }
  return out;
}

// A rendered sentence ready to be written. `seconds` is its length as played, after the playback
// rate is applied, and counts towards both the folder limit and the holding threshold; `sequence`
// fixes the playing order.
struct PendingChunk {
  std::vector<uint8_t> wav;
  double seconds = 0;
  uint32_t sequence = 0;
  uint32_t index = 0;
};

using RenderFn = std::function<Result<read_aloud::RenderedSentence>(std::string_view text)>;

// Owned by the worker thread.
class PipelineWorker {
 public:
  PipelineWorker(fs::path output_dir, std::shared_ptr<PipelineShared> shared, RenderFn render,
                 double offset_seconds, double playback_rate)
      : output_dir_(std::move(output_dir)),
        shared_(std::move(shared)),
        render_(std::move(render)),
        offset_seconds_(offset_seconds),
        playback_rate_(playback_rate) {}

  // One turn handles one sentence. While `held` is empty, chunks go straight to the folder; when a
  // later chunk finds the folder empty, it starts a holding phase that ends once 8 s have gathered
  // or the queue has run out. Any false or empty answer from a helper ends the worker.
  void run() {
    std::error_code ec;
    fs::create_directories(output_dir_, ec);
    if (ec) return report("failed to create " + output_dir_.string() + ": " + ec.message());
    if (shared_->stopped) return;
    if (!(offset_seconds_ > 0)) offset_seconds_ = 0;  // NaN too
    std::vector<PendingChunk> held;
    uint32_t sequence = 0;
    for (;;) {
      if (shared_->active_session->load() != shared_->session) return;
      if (!held.empty()) {
        // With no sentence waiting, the 8 s might never be reached, so what is held goes out now.
        // The queue lock is released before the files are written, so an append does not wait for
        // the disk.
        bool queue_empty;
        {
          std::lock_guard lock(shared_->queue_mutex);
          queue_empty = shared_->queue.empty();
        }
        if (queue_empty && !publish_held(held)) return;
      }
      auto sentence = take_sentence();
      if (!sentence) return;

      auto chunk = render_chunk(*sentence, sequence);
      if (!chunk) return;
      // Counts placeholders too, so a failed sentence leaves no gap in the file numbers.
      ++sequence;

      // The folder may well be empty at the first chunk, which would otherwise start a holding
      // phase and delay the beginning of speech.
      if (chunk->sequence == 0) {
        if (!publish_direct(*chunk)) return;
      } else if (held.empty()) {
        if (count_wav_files() == 0) held.push_back(std::move(*chunk));  // the player ran dry
        else if (!publish_direct(*chunk)) return;
      } else {
        // Once something is held, later chunks have to join it, or they would reach the folder
        // ahead of earlier ones.
        held.push_back(std::move(*chunk));
      }
      double held_seconds = 0;
      for (const auto& c : held) held_seconds += c.seconds;
      // For example, 3.0 s and 2.5 s stay held at 5.5 s; another 3.0 s makes 8.5 s, and all three
      // are published.
      if (!held.empty() && held_seconds >= kHoldingSeconds && !publish_held(held)) return;
    }
  }

 private:
  // Blocks until a sentence arrives. An empty queue is not the end of a run, since more may be
  // appended; only a stop or a newer session gives nullopt.
  std::optional<PipelineSentence> take_sentence() {
    std::unique_lock lock(shared_->queue_mutex);
    for (;;) {
      // Tested before the queue, so sentences left over after a stop are not rendered.
      if (shared_->stopped) return std::nullopt;
      if (shared_->active_session->load() != shared_->session) return std::nullopt;
      if (!shared_->queue.empty()) break;
      // Gives up the lock while it sleeps. A timeout or a spurious wake-up just leads to another
      // round of the tests above.
      shared_->wakeup.wait_for(lock, kQueueWait);
    }
    PipelineSentence s = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return s;
  }

  // The sentence's chunk, or a placeholder of silence; none ends the worker.
  std::optional<PendingChunk> render_chunk(const PipelineSentence& sentence, uint32_t sequence) {
    std::string error;
    auto rendered = render_(sentence.text);
    if (rendered) {
      auto samples = speed::prepare_for_playback(rendered->samples, rendered->sample_rate,
                                                     offset_seconds_, playback_rate_);
      auto wav = encode_wav(samples, rendered->sample_rate);
      // The offset is meant for the first sentence that renders; the ones after it play from their
      // start.
      offset_seconds_ = 0;
      if (wav) {
        // Guards the division against a zero rate. The length comes from the prepared samples, not
        // the rendered ones: 36,000 of them at 24,000 per second count as 1.5 s.
        double rate = rendered->sample_rate == 0 ? 1.0 : rendered->sample_rate;
        return PendingChunk{std::move(*wav), static_cast<double>(samples.size()) / rate, sequence,
                            sentence.index};
      }
      error = wav.error();
    } else {
      error = rendered.error();
    }
    // A cancelled render also arrives here as an error. Without this test, a stop would be logged
    // as a failure and followed by a chunk of silence.
    if (!shared_->current()) return std::nullopt;
    report("chunk " + std::to_string(sequence) + " (sentence " + std::to_string(sentence.index) +
           ") failed: " + error);
    std::vector<int16_t> silence(kPlaceholderSamples, 0);
    auto placeholder = encode_wav(silence, kPlaceholderRate);
    if (!placeholder) {
      report("could not encode placeholder for chunk " + std::to_string(sequence) + ": " +
             placeholder.error());
      return std::nullopt;
    }
    return PendingChunk{std::move(*placeholder), kPlaceholderSeconds, sequence, sentence.index};
  }

  // Files still being written end in ".tmp" and are not counted. A folder that cannot be opened
  // gives 0, the same as an empty one.
  std::size_t count_wav_files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(output_dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".wav") ++n;
    return n;
  }

  // Data size / byte rate from the 44-byte header; 0 when unreadable.
  static double wav_seconds(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t header[44];
    // The player may remove the file between the listing and this read; it then counts as 0 s.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    auto u32 = [&](int at) {
      // WAV numbers are little-endian. Each byte is widened to uint32_t before the shift, because
      // a byte of 128 or more shifted by 24 would not fit a signed int.
      return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
             uint32_t{header[at + 3]} << 24;
    };
    // Byte 28 holds the byte rate and byte 40 the size of the data. At 24,000 16-bit mono samples
    // per second the rate is 48,000, so 72,000 bytes last 1.5 s.
    uint32_t byte_rate = u32(28);
    return byte_rate == 0 ? 0 : static_cast<double>(u32(40)) / byte_rate;
  }

  // Waits until the folder has room for the chunk, then publishes it. False
  // ends the worker.
  bool publish_direct(const PendingChunk& chunk) {
    // Keeps each header from being read again on every look while waiting. A published file is
    // whole and does not change, and entries of removed files do no harm because the sum runs over
    // the files listed now.
    std::map<fs::path, double> known_seconds;
    for (;;) {
      if (!shared_->current()) return false;
      std::error_code ec;
      fs::directory_iterator it(output_dir_, ec);
      if (ec) break;  // cannot look: publish at once
      std::size_t n_files = 0;
      double seconds = 0;
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".wav") continue;
        ++n_files;
        auto [known, inserted] = known_seconds.try_emplace(it->path(), 0.0);
        if (inserted) known->second = wav_seconds(it->path());
        seconds += known->second;
      }
      // The empty folder comes first, since a chunk longer than 24 s would otherwise wait forever.
      // With 20 s in the folder, a 3.5 s chunk goes out (23.5 s), while a 5 s chunk waits until
      // the player has removed something.
      if (n_files == 0 ||
          (n_files <= kMaxFilesBeforePublishing && seconds + chunk.seconds <= kMaxFolderSeconds))
        break;
      // Sleeps on the same condition as the queue, so a stop cuts the wait short; an append does
      // too and merely causes an early look. The folder is read without the lock.
      std::unique_lock lock(shared_->queue_mutex);
      shared_->wakeup.wait_for(lock, kFolderWait);
    }
    if (Status s = publish_wav(chunk); !s) {
      // When the run was stopped or overtaken, publish_wav answers with an error as well, which is
      // no failure worth a line.
      if (shared_->current())
        report("could not publish chunk " + std::to_string(chunk.sequence) + ": " + s.error());
      return false;
    }
    return true;
  }

  // All held chunks in order, without folder limits; the list is emptied.
  bool publish_held(std::vector<PendingChunk>& held) {
    // Holding starts with an empty folder, so these chunks join no backlog. The run is tested
    // again before each file, so a stop midway leaves the later ones unwritten.
    std::vector<PendingChunk> chunks = std::move(held);
    held.clear();
    for (const PendingChunk& chunk : chunks) {
      if (Status s = publish_wav(chunk); !s) {
        if (shared_->current())
          report("could not publish chunk " + std::to_string(chunk.sequence) + ": " + s.error());
        return false;
      }
    }
    return true;
  }

  Status publish_wav(const PendingChunk& chunk) {
    if (!shared_->current()) return Err(std::string(read_aloud::kCancelled));
    const fs::path final_path = output_dir_ / chunk_file_name(chunk.sequence, chunk.index);
    fs::path tmp = final_path;
    // Appended to the whole name, which makes the extension ".tmp" and hides the file from the
    // code here that looks for ".wav".
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) return Err(std::error_code(errno, std::generic_category()).message());
      out.write(reinterpret_cast<const char*>(chunk.wav.data()), static_cast<std::streamsize>(chunk.wav.size()));
      // Forces buffered bytes out while the result can still be tested; an error such as a full
      // disk would go unnoticed if it first came up in the destructor.
      out.flush();
      if (!out) return Err(std::error_code(errno, std::generic_category()).message());
    }
    std::error_code ec;
    // The stream is closed by now. Within one directory the rename is a single step, so a reader
    // sees either no file of this name or a complete one.
    fs::rename(tmp, final_path, ec);
    if (ec) return Err(ec.message());
    return {};
  }

  fs::path output_dir_;
  std::shared_ptr<PipelineShared> shared_;
  RenderFn render_;
  double offset_seconds_;
  double playback_rate_;
};

void mark_ended(PipelineShared& shared) {
  // Flag and signal are given under the mutex, so a waiter cannot test the flag, miss the signal
  // and then sleep. The flag stays set, so a later wait returns at once.
  std::lock_guard lock(shared.end_mutex);
  shared.worker_ended = true;
  shared.end_cv.notify_all();
}

void stop_run(PipelineShared& run) {
  // Has to be set before the lock and the wake-up below, or the woken worker could find nothing
  // changed and sleep again.
  run.stopped = true;
  {
    // Under the queue lock, so a worker between its check and its wait
    // cannot miss the wake-up.
    std::lock_guard lock(run.queue_mutex);
  }
  run.wakeup.notify_all();
}

}  // namespace

bool PipelineShared::wait_for_worker_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(end_mutex);
  // Returns false when the time runs out first. The predicate covers both a worker that ended
  // earlier and spurious wake-ups.
  return end_cv.wait_for(lock, timeout, [&] { return worker_ended; });
}

TtsPipelineState::TtsPipelineState(AppDataDir dir) : app_data_dir(std::move(dir)) {
  // The default is a function, not a path, so the lookup happens at each start and its failure
  // becomes an error of that command.
  if (!app_data_dir) {
    // The model store lies directly in the application data directory.
    app_data_dir = []() -> Result<fs::path> {
      auto store = read_aloud::get_model_base_dir();
      if (!store) return Err(store.error());
      return store->parent_path();
    };
  }
}

std::string chunk_file_name(uint32_t sequence, uint32_t index) {
  // Room for the longest name: two numbers of up to 10 digits, the underscore, ".wav" and the
  // final zero make 26 bytes. Up to sequence 999999 the zeros make the order by name the order of
  // playing.
  char name[48];
  std::snprintf(name, sizeof name, "%06u_%u.wav", sequence, index);
  return name;
}

Result<std::vector<uint8_t>> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate) {
  std::vector<float> floats;
  floats.reserve(samples.size());
  for (int16_t s : samples) floats.push_back(static_cast<float>(s) / 32767.0f);
  return read_aloud::samples_to_wav(floats, sample_rate);
}

namespace {

// tts_pipeline_start unpacks these by position, so the order of the fields must match its
// structured binding. Optional values stay as they were sent; defaults are chosen there.
struct StartArguments {
  std::optional<uint32_t> suggested_id;
  std::vector<PipelineSentence> sentences;
  std::optional<int32_t> sid;
  std::optional<std::string> model_id;
  std::optional<double> offset_seconds, playback_rate;
};

// Reads every key, so that a payload without `startIndex` fails although
// nothing else uses it.
Result<StartArguments> read_start_arguments(const Json& json) {
  const Args args("tts_pipeline_start", json);
  StartArguments out;
  // This key lies beside "payload", not inside it like the others.
  auto suggested_id = args.optional_u32("suggestedId");
  if (!suggested_id) return Err(suggested_id.error());
  out.suggested_id = *suggested_id;
  auto payload = args.required_object("payload");
  if (!payload) return Err(payload.error());
  auto sentences = read_sentences(*payload);
  if (!sentences) return Err(sentences.error());
  out.sentences = std::move(*sentences);
  auto sid = payload->optional_i32("sid");
  if (!sid) return Err(sid.error());
  out.sid = *sid;
  auto model_id = payload->optional_string("modelId");
  if (!model_id) return Err(model_id.error());
  out.model_id = std::move(*model_id);
  if (auto start_index = payload->required_u32("startIndex"); !start_index) return Err(start_index.error());
  auto offset_seconds = payload->optional_f64("offsetSeconds");
  if (!offset_seconds) return Err(offset_seconds.error());
  out.offset_seconds = *offset_seconds;
  auto playback_rate = payload->optional_f64("playbackRate");
  if (!playback_rate) return Err(playback_rate.error());
  out.playback_rate = *playback_rate;
  return out;
}

// The `sessionId` and, when asked for, the sentences of a payload.
Result<std::pair<uint32_t, std::vector<PipelineSentence>>> read_session_payload(std::string command, const Json& json,
                                                                                  bool with_sentences) {
  auto payload = Args(std::move(command), json).required_object("payload");
  if (!payload) return Err(payload.error());
  auto session = payload->required_u32("sessionId");
  if (!session) return Err(session.error());
  std::vector<PipelineSentence> sentences;
  // A stop does not look at sentences, so a malformed list cannot keep it from working.
  if (with_sentences) {
    auto read = read_sentences(*payload);
    if (!read) return Err(read.error());
    sentences = std::move(*read);
  }
  return std::pair{*session, std::move(sentences)};
}

}  // namespace

Result<Json> tts_pipeline_start(TtsPipelineState& pipeline, read_aloud::TtsState& state, const Json& json) {
  auto read = read_start_arguments(json);
  if (!read) return Err(read.error());
  auto& [suggested_id, sentences, sid, model_id, offset_seconds, playback_rate] = *read;

  auto model = read_aloud::model_id_from_option(model_id);
  if (!model) return Err(model.error());
  auto folder = read_aloud::model_dir(state, *model);
  if (!folder) return Err(folder.error());
  if (!read_aloud::voice_files_present(state, *model, *folder))
    return Err("TTS voice files are missing in " + folder->string() + ". Download the voice again.");

  // From here on an earlier run is overtaken, and its worker ends even if a later step fails.
  // Arguments, model and files are checked above so that a refused start leaves that run alone.
  const uint32_t session = read_aloud::reserve_tts_session(state, suggested_id.value_or(0));
  const int32_t speaker = read_aloud::resolve_sid(sid, *model);
  auto data_dir = pipeline.app_data_dir();
  if (!data_dir) return Err(data_dir.error());
  const fs::path output_dir = *data_dir / kPipelineFolder;
  std::error_code ec;
  // Made here as well as in the worker, because here a failure still reaches the caller.
  fs::create_directories(output_dir, ec);
  if (ec) return Err(ec.message());

  auto run = std::make_shared<PipelineShared>();
  // The counter itself is shared, not its value, so the worker sees a later reservation without
  // taking a lock.
  run->active_session = state.active_session;
  run->session = session;
  // No queue lock is needed: no other thread knows the run before it is installed below.
  for (auto& s : to_pipeline_sentences(std::move(sentences))) run->queue.push_back(std::move(s));
  {
    // Stopping the old run and installing the new one happen under one lock, so append and stop
    // find one or the other. The old worker keeps its run alive through its own pointer.
    std::lock_guard lock(pipeline.mutex);
    if (pipeline.run) stop_run(*pipeline.run);
    pipeline.run = run;
  }

  const double offset = offset_seconds.value_or(0.0);
  const double rate = read_aloud::clamp_playback_rate(playback_rate);
  // Weak, so the render function does not own the run; while the worker holds it, the lock below
  // succeeds.
  std::weak_ptr<PipelineShared> weak_run = run;
  RenderFn render = [&state, model = *model, speaker, weak_run,
                     session](std::string_view text) -> Result<read_aloud::RenderedSentence> {
    auto token_check = read_aloud::render_cancellation_check(state.active_session, session,
                                                      state.cancelled_render_tokens, kCancellationToken);
    // Joins the run's own stop flag to the shared session and token check, so a render can be
    // given up midway.
    read_aloud::CancellationCheck still_wanted = [token_check, weak_run] {
      auto run = weak_run.lock();
      return run && !run->stopped.load() && token_check();
    };
    // Kept after the first sentence; a download or clean-up during the run
    // makes the next sentence look again.
    auto voice = read_aloud::resolve_voice(state, model);
    // This does not end the run: render_chunk logs the error and puts silence in the sentence's
    // place.
    if (!voice) return Err(voice.error());
    return read_aloud::render_sentence_cached(state, kEngineSlot, **voice, text, speaker, still_wanted);
  };
  try {
    std::thread worker([run, output_dir, render = std::move(render), offset, rate, session] {
      std::string name = "tts-pipeline-" + std::to_string(session);
      // The fixed part takes 13 characters, so two digits of the session remain: session 123 shows
      // as "tts-pipeline-12".
      name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel's limit
      pthread_setname_np(pthread_self(), name.c_str());
      PipelineWorker(output_dir, run, render, offset, rate).run();
      mark_ended(*run);
    });
    // The thread owns copies of all it was given except TtsState, which it reaches by reference.
    worker.detach();
  } catch (const std::system_error& e) {
    // The thread never ran, so nothing else would set the flag and a wait for the worker's end
    // would use up its whole timeout.
    mark_ended(*run);
    return Err(std::string("Failed to spawn TTS pipeline worker: ") + e.what());
  }
  return Json{{"sessionId", session}};
}

Result<Json> tts_pipeline_append(TtsPipelineState& pipeline, const Json& json) {
  auto read = read_session_payload("tts_pipeline_append", json, true);
  if (!read) return Err(read.error());
  auto& [session, sentences] = *read;
  std::lock_guard lock(pipeline.mutex);
  const auto& run = pipeline.run;
  // Late sentences for a stopped or overtaken run are dropped without an error, so they cannot
  // slip into a newer session.
  if (run && run->session == session && run->current()) {
    {
      std::lock_guard queue_lock(run->queue_mutex);
      for (auto& s : to_pipeline_sentences(std::move(sentences))) run->queue.push_back(std::move(s));
    }
    // One worker serves a run, so one wake-up is enough, and the queue lock is already free when
    // it wakes.
    run->wakeup.notify_one();
  }
  return Json(nullptr);
}

Result<Json> tts_pipeline_stop(TtsPipelineState& pipeline, const Json& json) {
  auto read = read_session_payload("tts_pipeline_stop", json, false);
  if (!read) return Err(read.error());
  const uint32_t session = read->first;
  std::lock_guard lock(pipeline.mutex);
  // A late stop for an earlier session leaves the newer run untouched.
  if (pipeline.run && pipeline.run->session == session) {
    stop_run(*pipeline.run);
    // Gives up just this reference; the worker still holds its own until it has ended.
    pipeline.run.reset();
  }
  return Json(nullptr);
}

}  // namespace pelio::read_aloud::pipeline
