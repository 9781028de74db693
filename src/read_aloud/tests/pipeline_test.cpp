/*
 * Drives the sentence pipeline through its start, append and stop commands and checks the numbered
 * WAV files it leaves in a temporary folder. The fixture joins a temporary model store, the fake
 * engine and the application state. Synthesis happens on a worker, so the tests poll for files or
 * wait on the engine's counters, and they stand in for the player by deleting files. Expected
 * audio is rebuilt from the fake's known samples. Each run started through the fixture must end
 * before the fixture's members are destroyed.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/tests/model_store.h"
#include "read_aloud/commands/tts_commands.h"
#include "read_aloud/pipeline.h"
#include "read_aloud/render.h"
#include "read_aloud/speed.h"
#include "framework/base/json.h"

namespace pelio::read_aloud::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using read_aloud::testing::FakeEngineStats;
using read_aloud::testing::fake_loader;
using read_aloud::testing::TempModelStore;

// Each pair is a sentence index and its text. The index returns as the second number of the file
// name, so {5, "Hello."} as the first spoken sentence becomes 000000_5.wav.
Json sentences(std::initializer_list<std::pair<uint32_t, const char*>> list) {
  Json out = Json::array();
  for (auto [index, text] : list) out.push_back({{"index", index}, {"text", text}});
  return out;
}

// Collects standard output in pieces of at most 255 characters. If popen fails the result is
// empty, and pclose is not called because unique_ptr runs no deleter on null.
std::string run_command(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::array<char, 256> buf{};
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, lowest first: C0 5D 00 00 gives 0x5DC0, which is 24000. The top byte is cast
// because, shifted by 24 as an int, a value from 0x80 up would reach the sign bit. `at + 3` must
// lie inside the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// A model store (Tavlin and Kitten present), the fake engine, and a
// pipeline writing into a temporary application data directory.
class Pipeline : public ::testing::Test {
 protected:
  // Both callbacks capture `this` and read store_.base when they are called. The data directory
  // lies inside the store's temporary folder, so the store's destructor removes the WAV files
  // together with the models.
  Pipeline()
      : state_(fake_loader(stats_), [this]() -> Result<fs::path> { return store_.base; }),
        pipeline_([this]() -> Result<fs::path> { return store_.base / "data"; }) {
    stats_.n_samples = 2400;  // 0.1 s at 24 kHz
  }
  ~Pipeline() override {
    // Workers use the state: let every run end before it goes.
    for (auto& run : runs_) {
      // Set before the notification, so a worker woken by it already finds the run stopped.
      run->stopped = true;
      run->wakeup.notify_all();
      EXPECT_TRUE(run->wait_for_worker_end(5s));
    }
  }

  fs::path folder() const { return store_.base / "data" / "tts-pipeline"; }

  // Fills in startIndex when the payload lacks it, so a test of the missing key has to call
  // tts_pipeline_start itself. The suggested session id is passed only when given.
  Result<Json> start(Json payload, std::optional<uint32_t> suggested = std::nullopt) {
    if (!payload.contains("startIndex")) payload["startIndex"] = 0;
    Json args = {{"payload", payload}};
    if (suggested) args["suggestedId"] = *suggested;
    auto got = tts_pipeline_start(pipeline_, state_, args);
    if (got) {
      // pipeline_.run names just the latest run, so each one is recorded here for the destructor,
      // which must also wait for those a later start replaced.
      std::lock_guard lock(pipeline_.mutex);
      runs_.push_back(pipeline_.run);
    }
    return got;
  }
  // Copies the pointer under the lock, so the caller keeps the run alive after a stop clears it or
  // another start replaces it. Null when no run is installed.
  std::shared_ptr<PipelineShared> run() {
    std::lock_guard lock(pipeline_.mutex);
    return pipeline_.run;
  }

  // Returns as soon as the file exists, so the long default costs nothing in a passing test. A
  // test that expects no file should pass a short timeout, as it waits all of it.
  bool wait_for_file(const std::string& name, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(folder() / name)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Directory order is unspecified, hence the sort; zero padding makes name order equal sequence
  // order. A folder that does not exist sets `ec` and gives an empty list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order matters: state_ holds a loader that refers to stats_, and members are destroyed from
  // the last to the first, so the engines in state_ go before the counters they update.
  TempModelStore store_;
  FakeEngineStats stats_;
  read_aloud::TtsState state_;
  TtsPipelineState pipeline_;
  std::vector<std::shared_ptr<PipelineShared>> runs_;
};

TEST_F(Pipeline, WritesNumberedWavFilesThatSoxReadsAndTakesAppendedSentences) {
  // The blank sentence 4 gets no file and uses up no sequence number, which is why sentence 5 is
  // number 000000.
  auto got = start({{"sentences", sentences({{4, "  "}, {5, "Hello."}, {6, "World."}, {7, "Again."}})}});
  ASSERT_TRUE(got) << got.error();
  const uint32_t session = (*got)["sessionId"];
  EXPECT_EQ(session, state_.active_session->load());
  for (const char* name : {"000000_5.wav", "000001_6.wav", "000002_7.wav"})
    ASSERT_TRUE(wait_for_file(name)) << name;

  for (const char* name : {"000000_5.wav", "000002_7.wav"}) {
    // The folder is quoted for the shell, and 2>&1 puts soxi's own errors into the text shown when
    // a check fails.
    std::string info = run_command("soxi '" + (folder() / name).string() + "' 2>&1");
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 24000"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
    EXPECT_NE(info.find("2400 samples"), std::string::npos) << info;
  }
  EXPECT_EQ(stats_.last_text, "Again.");

  ASSERT_TRUE(tts_pipeline_append(pipeline_, {{"payload", {{"sessionId", session},
                                                            {"sentences", sentences({{8, " Then. "}})}}}}));
  ASSERT_TRUE(wait_for_file("000003_8.wav"));
  EXPECT_EQ(stats_.last_text, "Then.");

  // Taken before the stop, which uninstalls the run and would leave nothing to wait on.
  auto first = run();
  ASSERT_TRUE(tts_pipeline_stop(pipeline_, {{"payload", {{"sessionId", session}}}}));
  EXPECT_TRUE(first->wait_for_worker_end(2s));
  EXPECT_FALSE(run());
  EXPECT_EQ(files(), (std::vector<std::string>{"000000_5.wav", "000001_6.wav", "000002_7.wav",
                                               "000003_8.wav"}))
      << "stopping deletes nothing";

  // A later start works and numbers from 000000 again.
  for (const auto& f : files()) fs::remove(folder() / f);
  // The old files were removed first, so the file awaited below can only come from the new run.
  auto again = start({{"sentences", sentences({{9, "More."}})}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_GT((*again)["sessionId"].get<uint32_t>(), session);
  EXPECT_TRUE(wait_for_file("000000_9.wav"));
}

TEST_F(Pipeline, ASecondStartOrANewSessionEndsTheFirstRun) {
  stats_.hold = true;  // the first run's first sentence stays in synthesis
  auto first = start({{"sentences", sentences({{1, "One."}, {2, "Two."}})}});
  ASSERT_TRUE(first);
  // Without this wait the second start could come before the first run reached the engine, and the
  // case of a run overtaken in mid-synthesis would go untested.
  stats_.wait_entered(1);
  auto first_run = run();
  auto second = start({{"sentences", sentences({{7, "Seven."}})}, {"modelId", "kitten_mini_en_v0_8"}},
                      100);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["sessionId"], 100);
  EXPECT_TRUE(first_run->stopped);
  // The hold applies to both runs, as their engines share the same stats. The first run's
  // synthesis now returns, but its result must not reach the folder.
  stats_.release();
  EXPECT_TRUE(first_run->wait_for_worker_end(2s));
  ASSERT_TRUE(wait_for_file("000000_7.wav"));
  EXPECT_EQ(files(), std::vector<std::string>{"000000_7.wav"}) << "the first run published nothing";

  // Appends and stops naming another session change nothing.
  const uint32_t old_session = (*first)["sessionId"];
  // A command for an outdated session succeeds and is ignored. The queue checked below is empty
  // because sentence 7 was already taken from it and sentence 3 was never added.
  ASSERT_TRUE(tts_pipeline_append(pipeline_, {{"payload", {{"sessionId", old_session},
                                                            {"sentences", sentences({{3, "Three."}})}}}}));
  ASSERT_TRUE(tts_pipeline_stop(pipeline_, {{"payload", {{"sessionId", old_session}}}}));
  auto current = run();
  ASSERT_TRUE(current);
  {
    std::lock_guard lock(current->queue_mutex);
    EXPECT_TRUE(current->queue.empty());
  }
  EXPECT_FALSE(current->stopped);

  // set_active_tts_id overtakes the run: its worker ends without a word.
  ASSERT_TRUE(read_aloud::set_active_tts_id(state_, {{"id", 0}}));
  EXPECT_TRUE(current->wait_for_worker_end(2s));
  EXPECT_TRUE(run()) << "an overtaken run stays installed";
}

TEST_F(Pipeline, RefusesMissingVoiceFilesAndUnreadablePayloads) {
  const uint32_t before = state_.active_session->load();
  // The temporary store holds no files for this model, so the start is refused. The session must
  // keep its number, since moving it would end whatever is playing.
  auto got = start({{"sentences", sentences({{1, "One."}})}, {"modelId", "supertonic_3_int8"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "TTS voice files are missing in " +
                             read_aloud::get_model_dir(store_.base, read_aloud::TtsModelId::Supertonic3Int8).string() +
                             ". Download the voice again.");
  EXPECT_EQ(state_.active_session->load(), before);

  // Called directly because start() would supply the missing startIndex.
  auto no_start_index = tts_pipeline_start(pipeline_, state_, {{"payload", {{"sentences", Json::array()}}}});
  ASSERT_FALSE(no_start_index);
  EXPECT_EQ(no_start_index.error(),
            "invalid args `payload.startIndex` for command `tts_pipeline_start`: command tts_pipeline_start missing "
            "required key payload.startIndex");
  auto bad_sentence = start({{"sentences", Json::array({{{"index", 1}}})}});
  ASSERT_FALSE(bad_sentence);
  EXPECT_EQ(bad_sentence.error(),
            "invalid args `payload.sentences[0].text` for command `tts_pipeline_start`: command tts_pipeline_start "
            "missing required key payload.sentences[0].text");
  EXPECT_EQ(state_.active_session->load(), before);
  EXPECT_EQ(tts_pipeline_stop(pipeline_, Json::object()).error(),
            "invalid args `payload` for command `tts_pipeline_stop`: command tts_pipeline_stop missing required key "
            "payload");
  EXPECT_EQ(tts_pipeline_append(pipeline_, {{"payload", {{"sessionId", 1}, {"sentences", "One."}}}}).error(),
            "invalid args `payload.sentences` for command `tts_pipeline_append`: invalid type: string \"One.\", "
            "expected a sequence");
}

TEST_F(Pipeline, AFailedSentenceBecomesTwentyMillisecondsOfSilence) {
  stats_.fail_load = true;
  ASSERT_TRUE(start({{"sentences", sentences({{3, "Broken."}})}}));
  ASSERT_TRUE(wait_for_file("000000_3.wav"));
  auto wav = read_bytes(folder() / "000000_3.wav");
  // 20 ms at 24 kHz is 480 samples of two bytes, 960 bytes, after a 44-byte header. The sample
  // rate stands at offset 24 of that header.
  ASSERT_EQ(wav.size(), 44u + 960u);
  EXPECT_EQ(u32_at(wav, 24), 24000u);
  EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Pipeline, AFullFolderHoldsBackTheNextChunkUntilThePlayerRemovesOne) {
  // Thirty files of 10 ms add up to only 0.3 s, so it is their number, not their playing time,
  // that holds the new chunk back. Names foreign to the run count too, and a start leaves them in
  // place.
  fs::create_directories(folder());
  auto short_wav = encode_wav(std::vector<int16_t>(240, 0), 24000);  // 10 ms each
  for (int i = 0; i < 30; ++i) {
    std::ofstream out(folder() / ("old_" + std::to_string(i) + ".wav"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(short_wav->data()), short_wav->size());
  }
  ASSERT_TRUE(start({{"sentences", sentences({{1, "One."}})}}));
  EXPECT_FALSE(wait_for_file("000000_1.wav", 400ms));
  fs::remove(folder() / "old_0.wav");
  EXPECT_TRUE(wait_for_file("000000_1.wav"));
}

TEST_F(Pipeline, OffsetIsSpentOnTheFirstSentenceAndTheRateIsClampedToTwo) {
  ASSERT_TRUE(start({{"sentences", sentences({{1, "One."}, {2, "Two."}})}, {"offsetSeconds", 0.05},
                     {"playbackRate", 3.0}}));
  // Chunks are published in order, so once the second file exists the first can be read as well.
  ASSERT_TRUE(wait_for_file("000001_2.wav"));
  std::vector<float> floats(2400);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = read_aloud::testing::fake_sample(i, 0);
  auto samples = read_aloud::samples_to_i16(floats);
  // At 24 kHz the offset of 0.05 s skips 1200 of the 2400 samples. The requested rate 3.0 is
  // expected to act as 2.0, and the second sentence starts from its beginning.
  auto first = speed::prepare_for_playback(samples, 24000, 0.05, 2.0);
  auto second = speed::prepare_for_playback(samples, 24000, 0.0, 2.0);
  EXPECT_EQ(read_bytes(folder() / "000000_1.wav"), *encode_wav(first, 24000));
  EXPECT_EQ(read_bytes(folder() / "000001_2.wav"), *encode_wav(second, 24000));
  EXPECT_NE(first.size(), second.size());
}

TEST_F(Pipeline, AfterThePlayerRanDryChunksAreHeldUntilEightSecondsAreGathered) {
  stats_.n_samples = 72'000;  // 3 s each
  // Synthesis of the second sentence waits for the player to drain the
  // folder; that of the third waits for the test's look at the folder.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool drained = false, looked = false;
  int n_calls = 0;
  stats_.during_synthesis = [&] {
    std::unique_lock lock(gate_mutex);
    ++n_calls;
    // If the second synthesis finished before the first file was deleted, the folder would never
    // run empty and nothing would be held.
    if (n_calls == 2) gate.wait(lock, [&] { return drained; });
    if (n_calls == 3) gate.wait(lock, [&] { return looked; });
  };
  ASSERT_TRUE(start({{"sentences", sentences({{1, "A."}, {2, "B."}, {3, "C."}, {4, "D."}})}}));
  ASSERT_TRUE(wait_for_file("000000_1.wav"));
  fs::remove(folder() / "000000_1.wav");
  {
    std::lock_guard lock(gate_mutex);
    drained = true;
  }
  gate.notify_all();
  // `entered` rises before during_synthesis is called, so this returns while the third synthesis
  // is still blocked at the gate and only the second sentence's 3 s are waiting.
  stats_.wait_entered(3);  // the second chunk has been placed
  EXPECT_EQ(files(), std::vector<std::string>{}) << "3 s are held, not published";
  {
    std::lock_guard lock(gate_mutex);
    looked = true;
  }
  gate.notify_all();
  // The held audio grows from 3 s to 6 s and then 9 s with the fourth sentence. Only that passes
  // the eight seconds, so all three chunks appear, still numbered from 000001.
  ASSERT_TRUE(wait_for_file("000003_4.wav"));
  EXPECT_EQ(files(), (std::vector<std::string>{"000001_2.wav", "000002_3.wav", "000003_4.wav"}));
}

TEST(PipelineFiles, ChunkNamesPadTheSequence) {
  // Six digits is a minimum width: 0 is padded, while 1234567 keeps all seven digits. The sentence
  // index is not padded.
  EXPECT_EQ(chunk_file_name(0, 17), "000000_17.wav");
  EXPECT_EQ(chunk_file_name(1234567, 0), "1234567_0.wav");
}

}  // namespace
}  // namespace pelio::read_aloud::pipeline
