/*
 * Runs whole downloads against a loopback HTTP server and compares the returned result, the
 * emitted events, the files on disk and the state. The Download fixture serves five generated
 * Tavlin files whose sizes and digests fill the expected table; Kitten archives are built with the
 * system's tar. Tests change one answer, call download() and look at what is left. Handlers in
 * Events run inside the emit call, which lets a test cancel at an exact stage.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "read_aloud/tests/fake_engine.h"
#include "read_aloud/commands/download.h"
#include "loopback_server.h"

namespace pelio::read_aloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelio::testing::Answer;
using pelio::testing::LoopbackServer;
using pelio::testing::RecordedRequest;
using pelio::testing::ScopedEnv;
using testing::FakeEngineStats;
using testing::fake_loader;

// Calls OpenSSL directly instead of the Sha256 class the download uses, so the expected digests
// don't come from the code being checked. Each byte gives two lower-case digits: 0xaf becomes
// "af".
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Repeatable bytes that differ by seed. The `i >> 8` term breaks the 256-byte period that `i * 31`
// alone would have: with seed 'a', index 0 holds 'a' and index 256 holds 'b'. A shorter pattern
// with the same seed is a prefix of a longer one.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 8));
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Everything that lies under `dir`, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that doesn't exist sets `ec` and yields an empty list, so tests can compare against
  // an empty tree without a check first.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Records events for the test thread while a download may be emitting from another. Set `on_event`
// before the download starts and reset it after the thread is joined, because the mutex guards the
// payloads but not the handler.
struct Events {
  std::mutex mutex;
  std::vector<Json> payloads;
  std::function<void(const Json&)> on_event;
  EventEmitter emitter() {
    return [this](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "tts-download-progress");
      {
        std::lock_guard lock(mutex);
        payloads.push_back(payload);
      }
      // Called after the lock is released, so a handler may call all() without blocking on itself.
      if (on_event) on_event(payload);
    };
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex);
    return payloads;
  }
};

// The model store in a temporary folder, a loopback server for all three
// sources and a state whose slots hold fake engines.
class Download : public ::testing::Test {
 protected:
  // The server callback and the path callback use members through `this` at call time, so store_
  // may be filled in later, in the constructor body.
  Download()
      : server_([this](const RecordedRequest& r) { return answer(r); }),
        state_(fake_loader(stats_), [this]() -> Result<fs::path> { return store_; }) {
    root_ = pelio::testing::make_temp_dir("pelio-download");
    store_ = root_ / "data" / "kokoro-models";
    sources_.kitten_bucket_url = server_.url("/bucket");
    sources_.supertonic_release_url = server_.url("/sherpa");
    sources_.tavlin_release_url = server_.url("/tavlin");
    const std::pair<const char*, size_t> files[] = {{"tavlin-en-35m.fp16.safetensors", 300'000},
                                                    {"tokenizer.model", 2'075},
                                                    {"tavlin-en-f1.npy", 720},
                                                    {"tavlin-en-m1.npy", 720},
                                                    {"WEIGHTS_LICENSE.md", 920}};
    // The seed advances per file: 'a' for the weights, 'b' for the tokenizer, 'c' for
    // tavlin-en-f1.npy. The failure cases rely on that 'c'.
    char seed = 'a';
    for (auto [name, size] : files) {
      std::string body = pattern(size, seed++);
      sources_.tavlin_files.push_back({name, size, sha256_hex(body)});
      serve("/tavlin/" + std::string(name), Answer{.body = body, .chunk_bytes = 16 * 1024});
    }
  }
  ~Download() override { fs::remove_all(root_); }

  void serve(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  Answer answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(r.target);
    // A path no test has served answers 404, so a wrongly built URL shows up as a failed download.
    if (it == answers_.end()) return Answer{.status = 404, .body = "Not Found"};
    return it->second;
  }

  // `tar cjf` of the staging folder's named members, with GNU tar's name
  // transforms, served as the Kitten archive.
  std::string make_archive(const std::string& members, const std::string& transform = "") {
    fs::path archive = root_ / "kitten.tar.bz2";
    // -P keeps leading slashes and ".." in member names, which tar would otherwise strip. flags=r
    // applies the renaming to member names and leaves symlink targets as they are.
    std::string cmd = "cd '" + (root_ / "stage").string() + "' && tar -cjPf '" + archive.string() + "'" +
                      (transform.empty() ? "" : " --transform='flags=r;" + transform + "'") + " " +
                      members + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(archive);
  }
  void stage_kitten(bool complete = true) {
    fs::path dir = root_ / "stage" / "kitten-mini-en-v0_8";
    for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"}) {
      // The incomplete variant lacks guesser.fst, one of the files the finished model is checked
      // for.
      if (!complete && std::string_view(f) == "guesser.fst") continue;
      write_file(dir / f, pattern(5000, f[0]));
    }
  }
  void serve_kitten(std::string bytes, size_t chunk = 0, std::chrono::milliseconds pause = 0ms) {
    serve("/bucket/tts/kitten-mini-en-v0_8-pelio-1.tar.bz2",
          Answer{.body = std::move(bytes), .chunk_bytes = chunk, .chunk_pause = pause});
  }

  // A null id leaves the argument out, which selects Tavlin.
  Result<Json> download(const char* model_id) {
    Json args = Json::object();
    if (model_id) args["modelId"] = model_id;
    return download_tts_models(state_, args, events_.emitter(), sources_);
  }
  // Puts an engine in every slot and a resolved voice of every model in the cache.
  void load_everything() {
    // The same engine goes into every slot, whichever model is downloaded later, since a finished
    // download has to empty them all.
    for (auto& slot : state_.engine_slots)
      ASSERT_TRUE(load_engine_into(slot.content, TtsModelId::TavlinEn35m, store_, state_.load_engine));
    for (TtsModelId id : kAllModels) state_.voices.keep(ResolvedVoice::of(id, folder(id), "old"));
  }
  // With the fixture's table this is 300,000 + 2,075 + 720 + 720 + 920 = 304,435 bytes.
  uint64_t table_total() const {
    uint64_t sum = 0;
    for (const auto& f : sources_.tavlin_files) sum += f.size;
    return sum;
  }
  fs::path folder(TtsModelId id) const { return get_model_dir(store_, id); }

  // Proxy variables of the machine could send the loopback requests elsewhere. As the first member
  // it takes effect before the server starts and is undone last.
  std::vector<std::unique_ptr<ScopedEnv>> no_proxy_ = [] {
    std::vector<std::unique_ptr<ScopedEnv>> v;
    for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                          "all_proxy", "NO_PROXY", "no_proxy"})
      v.push_back(std::make_unique<ScopedEnv>(n, std::nullopt));
    return v;
  }();
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  // Declared after the mutex and the answers its callback uses, so it is destroyed before them.
  LoopbackServer server_;
  FakeEngineStats stats_;
  fs::path root_, store_;
  TtsState state_;
  DownloadSources sources_;
  Events events_;
};

// Follows the default model from the first event to the replaced state: progress over the whole
// table, files under their final names, slots emptied and Tavlin's voice forgotten, while Kitten's
// voice stays.
TEST_F(Download, TavlinFilesArriveWithGrowingProgressAndReplaceTheLoadedModel) {
  load_everything();
  auto got = download(nullptr);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());

  auto events = events_.all();
  ASSERT_GE(events.size(), 3u);
  uint64_t last_downloaded = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const Json& e = events[i];
    ASSERT_EQ(e["status"], "downloading") << e.dump();
    // The total is the sum over the table from the first event on, not the size of the file in
    // progress.
    EXPECT_EQ(e["total"], table_total());
    EXPECT_GE(e["downloaded"].get<uint64_t>(), last_downloaded);
    last_downloaded = e["downloaded"];
    EXPECT_LE(e["percent"].get<double>(), 100.0);
  }
  EXPECT_EQ(events.front()["file"], "tavlin-en-35m.fp16.safetensors");
  std::vector<std::string> keys;
  for (auto& [k, v] : events.back().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "downloaded", "total", "percent", "status"}));
  EXPECT_EQ(events.back(), (Json{{"file", "all"}, {"downloaded", 0}, {"total", 0}, {"percent", 100.0},
                                 {"status", "ready"}}));

  std::vector<std::string> names;
  for (const auto& f : sources_.tavlin_files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  // Comparing the whole tree also shows that no ".part" file is left.
  EXPECT_EQ(tree(folder(TtsModelId::TavlinEn35m)), names);
  EXPECT_EQ(sha256_hex(read_file(folder(TtsModelId::TavlinEn35m) / "tokenizer.model")),
            sources_.tavlin_files[1].sha256);
  EXPECT_TRUE(models_exist(folder(TtsModelId::TavlinEn35m), TtsModelId::TavlinEn35m));

  for (auto& slot : state_.engine_slots) EXPECT_FALSE(slot.content);
  EXPECT_FALSE(state_.voices.find(TtsModelId::TavlinEn35m));
  EXPECT_TRUE(state_.voices.find(TtsModelId::KittenMiniEnV08));
  EXPECT_FALSE(state_.download_active);
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "pelio-app/1.0");
  }

  // In place now: one "ready" event and no request, even while another
  // download holds the flag.
  events_.payloads.clear();
  // Counted before the repeat, so that a model already in place is shown to cause no further
  // request.
  size_t n_requests = server_.requests().size();
  state_.download_active = true;
  ASSERT_TRUE(download("tavlin_en_35m"));
  state_.download_active = false;
  EXPECT_EQ(events_.all(), std::vector<Json>{events.back()});
  EXPECT_EQ(server_.requests().size(), n_requests);
}

// The failing file is the third of five, so two files already have their final names when it
// fails. The folder must disappear all the same, and the next case starts from nothing.
TEST_F(Download, TavlinFailuresLeaveNoModelFolder) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string f1 = "/tavlin/tavlin-en-f1.npy";
  // The wrong-digest body has the right 720 bytes in length, so only the digest can reveal it. The
  // longer and shorter bodies use seed 'c' and agree with the published file as far as they go:
  // cutting off the surplus or accepting a prefix would go unnoticed without the size check.
  const Case cases[] = {
      {"right size, wrong digest",
       [&] { serve(f1, Answer{.body = pattern(720, 'z')}); },
       "tavlin-en-f1.npy did not match the published file. Try the download again."},
      {"longer than published",
       [&] { serve(f1, Answer{.body = pattern(100'000, 'c'), .chunk_bytes = 4096}); },
       "tavlin-en-f1.npy did not match the published file. Try the download again."},
      {"shorter than published",
       [&] { serve(f1, Answer{.body = pattern(700, 'c')}); },
       "tavlin-en-f1.npy did not match the published file. Try the download again."},
      {"HTTP error", [&] { serve(f1, Answer{.status = 503, .body = "busy"}); },
       "Download failed: 127.0.0.1:" + std::to_string(server_.port()) + " answered 503 (Service Unavailable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.payloads.clear();
    c.arrange();
    auto got = download("tavlin_en_35m");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(fs::exists(folder(TtsModelId::TavlinEn35m)));
    EXPECT_EQ(events_.all().back(), (Json{{"file", "all"}, {"downloaded", 0}, {"total", 0},
                                          {"percent", 0.0}, {"status", "error"}}));
    EXPECT_FALSE(state_.download_active);
  }
}

// The archive path from transfer to clean-up, ending with the model folder as the only thing in
// the store.
TEST_F(Download, ArchiveUnpacksIntoTheStoreAndPassesTheFileCheck) {
  stage_kitten();
  std::string archive = make_archive("kitten-mini-en-v0_8");
  serve_kitten(archive, 8 * 1024);
  load_everything();
  auto got = download("kitten_mini_en_v0_8");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(models_exist(folder(TtsModelId::KittenMiniEnV08), TtsModelId::KittenMiniEnV08));
  EXPECT_EQ(read_file(folder(TtsModelId::KittenMiniEnV08) / "voices.bin"), pattern(5000, 'v'));
  EXPECT_EQ(tree(store_), (std::vector<std::string>{
                              "kitten-mini-en-v0_8", "kitten-mini-en-v0_8/guesser.fst",
                              "kitten-mini-en-v0_8/lexicon.txt", "kitten-mini-en-v0_8/model.onnx",
                              "kitten-mini-en-v0_8/tokens.txt", "kitten-mini-en-v0_8/voices.bin"}))
      << "the archive is deleted";

  auto events = events_.all();
  const std::string name = "kitten-mini-en-v0_8-pelio-1.tar.bz2";
  const uint64_t n = archive.size();
  // This event is sent before the request, when the size isn't known, hence the total of 0.
  EXPECT_EQ(events.front(), (Json{{"file", name}, {"downloaded", 0}, {"total", 0}, {"percent", 0.0},
                                  {"status", "downloading"}}));
  ASSERT_GE(events.size(), 4u);
  // Starts below zero so that a first progress event at 0 percent passes both comparisons.
  double last_percent = -1;
  // Leaves out the opening event and the last two, "extracting" and "ready", which carry other
  // file names.
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["file"], name);
    EXPECT_EQ(events[i]["total"], n);
    EXPECT_GT(events[i]["percent"].get<double>(), last_percent);
    EXPECT_NE(static_cast<int>(events[i]["percent"].get<double>()), static_cast<int>(last_percent))
        << "one event per whole percent";
    last_percent = events[i]["percent"];
  }
  EXPECT_EQ(events[events.size() - 2], (Json{{"file", "Extracting..."}, {"downloaded", n}, {"total", n},
                                             {"percent", 100.0}, {"status", "extracting"}}));
  EXPECT_EQ(events.back()["status"], "ready");
  for (auto& slot : state_.engine_slots) EXPECT_FALSE(slot.content);
  EXPECT_FALSE(state_.voices.find(TtsModelId::KittenMiniEnV08));
}

// Two hostile names travel with a good model. "../evil" is skipped and "/abs/x" is placed inside
// the store, and neither makes the download fail.
TEST_F(Download, ArchiveMembersNeverLandOutsideTheStore) {
  stage_kitten();
  fs::path stage = root_ / "stage";
  write_file(stage / "evil", "evil");
  write_file(stage / "abs" / "x", "abs");
  // The staged files have harmless names; the transforms turn "evil" into "../evil" and "abs/x"
  // into "/abs/x" inside the archive.
  serve_kitten(make_archive("kitten-mini-en-v0_8 evil abs/x", "s,^evil$,../evil,;s,^abs/,/abs/,"));
  auto got = download("kitten_mini_en_v0_8");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(fs::exists(store_.parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(store_ / "evil"));
  EXPECT_EQ(read_file(store_ / "abs" / "x"), "abs") << "a leading / is dropped";
  EXPECT_FALSE(fs::exists("/abs/x"));
}

// Three archives that transfer completely but fail afterwards, so the clean-up has to cover both
// the archive and whatever was already unpacked.
TEST_F(Download, ArchiveFailuresRemoveTheArchiveAndTheModelFolder) {
  stage_kitten();
  fs::path stage = root_ / "stage";
  fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, stage / "link");
  write_file(stage / "linkdir" / "pwned", "pwned");
  // The archive holds the symlink "link" first and then a file named "link/pwned". Written without
  // a check, the file would end up in `outside`.
  const std::string escape = make_archive("kitten-mini-en-v0_8 link linkdir/pwned", "s,^linkdir/,link/,");
  const std::string full = make_archive("kitten-mini-en-v0_8");
  // The stage is rebuilt so that guesser.fst from the complete set doesn't slip into the
  // incomplete archive.
  fs::remove_all(stage);
  stage_kitten(/*complete=*/false);
  const std::string incomplete = make_archive("kitten-mini-en-v0_8");

  // fs::canonical in the table below throws for a path that doesn't exist, so the store must be
  // there first.
  fs::create_directories(store_);
  struct Case {
    const char* what;
    std::string archive;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"written through a link that leads outside", escape,
       "Extract error: trying to unpack outside of destination path: " + fs::canonical(store_).string()},
      {"truncated", full.substr(0, full.size() / 2), "Extract error: "},
      {"required file missing", incomplete,
       "Model extracted but required files are missing for KittenMiniEnV08. Found: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(store_);
    serve_kitten(c.archive);
    auto got = download("kitten_mini_en_v0_8");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().substr(0, c.error_prefix.size()), c.error_prefix) << got.error();
    EXPECT_FALSE(fs::exists(folder(TtsModelId::KittenMiniEnV08)));
    EXPECT_FALSE(fs::exists(store_ / "kitten-mini-en-v0_8-pelio-1.tar.bz2"));
    EXPECT_EQ(events_.all().back()["status"], "error");
    // Checked after each case, though only the first archive tries to write there.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The error lists what was found, so the missing file shows by its absence from the text.
TEST_F(Download, RequiredFilesMissingNamesWhatTheFolderHolds) {
  stage_kitten(/*complete=*/false);
  serve_kitten(make_archive("kitten-mini-en-v0_8"));
  auto got = download("kitten_mini_en_v0_8");
  ASSERT_FALSE(got);
  for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt"})
    EXPECT_NE(got.error().find(f), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("guesser"), std::string::npos);
}

// Starts a download on a thread and cancels once `ready_to_cancel` says so.
struct CancelRun {
  // The two times measure how long the worker takes to return after the cancel.
  std::chrono::steady_clock::time_point cancelled_at;
  std::chrono::steady_clock::time_point finished_at;
  Result<Json> result = Json(nullptr);
};

TEST_F(Download, CancelStopsAFlowingAndAStalledTransferAndLeavesNothing) {
  struct Case {
    const char* what;
    Answer answer;
  };
  // The flowing body would pass the published 300,000 bytes after about 147 chunks of 2,048, some
  // 0.7 s of pauses, so the cancel comes before the size check can end it. The stalled one sends
  // 100,000 bytes and then pauses for 3 s.
  const Case cases[] = {
      {"flowing", Answer{.body = pattern(2'000'000, 'q'), .chunk_bytes = 2048, .chunk_pause = 5ms}},
      {"stalled", Answer{.body = pattern(200'000, 'q'), .chunk_bytes = 100'000, .chunk_pause = 3s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.payloads.clear();
    serve("/tavlin/tavlin-en-35m.fp16.safetensors", c.answer);
    // Atomic, because the worker sets it from the event handler while the test thread polls it.
    std::atomic<bool> seen_data{false};
    events_.on_event = [&](const Json& e) {
      if (e["status"] == "downloading") seen_data = true;
    };
    CancelRun run;
    std::thread worker([&] {
      run.result = download(nullptr);
      run.finished_at = std::chrono::steady_clock::now();
    });
    while (!seen_data) std::this_thread::sleep_for(5ms);
    // Gives the stalled server time to go quiet, so that the cancel meets a transfer with no data
    // arriving.
    std::this_thread::sleep_for(100ms);

    // A second download is refused without an event and without disturbing the first.
    size_t n_events = events_.all().size();
    // This call runs on the test thread while the worker holds the claim, so it ends at the claim
    // check.
    auto second = download("kitten_mini_en_v0_8");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Download already in progress");
    // The first download goes on emitting meanwhile; none of the later events is the second's.
    const auto after_second = events_.all();
    for (size_t i = n_events; i < after_second.size(); ++i) {
      EXPECT_EQ(after_second[i]["status"], "downloading") << after_second[i].dump();
      EXPECT_EQ(after_second[i]["file"].dump().find("kitten"), std::string::npos) << after_second[i].dump();
    }

    run.cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(cancel_tts_model_download(state_, Json::object()));
    worker.join();
    events_.on_event = nullptr;
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Download cancelled");
    // Less than what remains of the 3 s pause, so a cancel that waited for the next chunk would
    // fail here.
    EXPECT_LT(run.finished_at - run.cancelled_at, 2s);
    EXPECT_EQ(events_.all().back(), (Json{{"file", "all"}, {"downloaded", 0}, {"total", 0},
                                          {"percent", 0.0}, {"status", "cancelled"}}));
    EXPECT_FALSE(fs::exists(folder(TtsModelId::TavlinEn35m)));
    EXPECT_FALSE(state_.download_active);
    // The flag has to be down again along with the claim, ready for the next case.
    EXPECT_FALSE(state_.download_cancel_requested);
  }
}

// The handler runs on the downloading thread between the transfer and the unpacking, so the flag
// is set before the archive is opened and no timing is involved.
TEST_F(Download, CancelWhileUnpackingEndsAsCancelled) {
  stage_kitten();
  serve_kitten(make_archive("kitten-mini-en-v0_8"));
  events_.on_event = [&](const Json& e) {
    if (e["status"] == "extracting") (void)cancel_tts_model_download(state_, Json::object());
  };
  auto got = download("kitten_mini_en_v0_8");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Download cancelled");
  EXPECT_EQ(events_.all().back()["status"], "cancelled");
  // Neither the archive nor a partly unpacked folder may remain in the store.
  EXPECT_EQ(tree(store_), std::vector<std::string>{});
  EXPECT_FALSE(state_.download_active);
}

// A request with no download running must leave no trace, and the download that follows has to
// complete.
TEST_F(Download, CancelWithoutADownloadChangesNothing) {
  ASSERT_TRUE(cancel_tts_model_download(state_, Json::object()));
  EXPECT_FALSE(state_.download_cancel_requested);
  stage_kitten();
  serve_kitten(make_archive("kitten-mini-en-v0_8"));
  auto got = download("kitten_mini_en_v0_8");
  EXPECT_TRUE(got) << got.error();
}

// One row without a published digest, here the third of five, is enough to refuse the whole model.
// No event is sent, as the refusal comes before the claim and the first request.
TEST_F(Download, TavlinWithoutPublishedDigestsFailsBeforeAnyRequest) {
  sources_.tavlin_files[2].sha256 = std::string(64, '0');  // an unreleased build's placeholder
  auto got = download("tavlin_en_35m");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kTavlinUnverifiable);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events_.all().empty());
  EXPECT_FALSE(fs::exists(folder(TtsModelId::TavlinEn35m)));
  EXPECT_FALSE(state_.download_active);
  // The archives of the other models have no published digests to miss.
  EXPECT_EQ(download("kitten_mini_en_v0_8").error(),
            "Download failed: 127.0.0.1:" + std::to_string(server_.port()) + " answered 404 (Not Found)");
}

TEST_F(Download, UnknownModelFailsBeforeAnything) {
  auto got = download("kokoro");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Unknown TTS model id: kokoro");
  EXPECT_TRUE(events_.all().empty());
  // The id is resolved before the store folder is created, so even that must be absent.
  EXPECT_FALSE(fs::exists(store_));
  EXPECT_FALSE(state_.download_active);
}

// Checks the built-in table rather than the fixture's. A one-byte file under each name has to
// satisfy models_exist, which ties the names in the table to the files the model needs.
TEST(DownloadSettings, ProductTableIsTheRequiredTavlinFilesAndTheirPublishedSizes) {
  const auto& sources = default_download_sources();
  uint64_t total = 0;
  fs::path dir = pelio::testing::make_temp_dir("pelio-tavlin-table");
  for (const auto& f : sources.tavlin_files) {
    total += f.size;
    EXPECT_EQ(f.sha256.size(), 64u) << f.name;
    write_file(dir / f.name, "x");
  }
  // A changed size in any row shifts this sum, so a new set of published files needs a new number
  // here.
  EXPECT_EQ(total, 83'228'055u);
  EXPECT_TRUE(models_exist(dir, TtsModelId::TavlinEn35m));
  fs::remove_all(dir);
}

TEST(DownloadSettings, VerifyNeedsSizeAndDigestExactly) {
  ExpectedFile row{"tokenizer.model", 3, std::string(64, 'a')};
  EXPECT_TRUE(verify_download(row, 3, std::string(64, 'a')));
  // One miss each: a size of 4 instead of 3, the digest in upper case, and a digest one digit
  // short. The comparison is on exact text, so case counts.
  for (auto [n, digest] : {std::pair<uint64_t, std::string>{4, std::string(64, 'a')},
                           {3, std::string(64, 'A')}, {3, std::string(63, 'a')}}) {
    auto v = verify_download(row, n, digest);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "tokenizer.model did not match the published file. Try the download again.");
  }
}

}  // namespace
}  // namespace pelio::read_aloud
