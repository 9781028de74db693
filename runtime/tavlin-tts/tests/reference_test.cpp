// The engine against an independent double-precision NumPy reference
// (reference/tavlin_reference.py) on the tiny synthetic model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "model_test_util.h"
#include "session.h"

namespace tavlin_tts {
namespace {

using namespace test_files;
namespace fs = std::filesystem;

const char* kPython = "/usr/bin/python3";

// Our single-precision pass against the double one. Each product of at most
// 128 terms errs by about 128 x 2^-24 ~ 1e-5 relative in the worst case and
// ~1e-6 typically (measured: 1e-6 on the latents, 1e-6 of the audio's peak);
// two layers, two head blocks, the layer norms' 1/std and eight
// autoregressive frames may grow that tenfold. The audio adds the decoder's
// products and the inverse STFT and is measured against its peak. A swapped
// rotary pairing moves the latents by far more than 100 times the bound.
constexpr double kLatentTol = 2e-5;
constexpr double kAudioTol = 2e-5;  // relative to the audio's peak

// Reference outputs committed beside the script, so the comparison runs
// without NumPy too. TAVLIN_REGENERATE_GOLDEN=1 rewrites them from NumPy.
const char* kGolden = TAVLIN_REFERENCE_GOLDEN;

struct Case {
  float temp, cfg;
  uint64_t seed;
};
const Case kCases[] = {{0.0f, 1.0f, 0}, {0.3f, 2.0f, 1}, {0.7f, 0.5f, 9}};
const char* kSentence = "a quiet evening, by the sea.";

bool numpy_available() {
  return std::system((std::string(kPython) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
}

std::vector<double> read_f64(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> out(raw.size() / 8);
  std::memcpy(out.data(), raw.data(), out.size() * 8);
  return out;
}

struct Output {
  std::vector<double> z, audio;
};

class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    have_numpy_ = numpy_available();
    dir_ = fs::temp_directory_path() / ("tavlin-reference-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "weights.safetensors", std::ios::binary)
        .write(reinterpret_cast<const char*>(files_.weights.data()), static_cast<std::streamsize>(files_.weights.size()));
    std::ofstream(dir_ / "voice.npy", std::ios::binary)
        .write(reinterpret_cast<const char*>(files_.voices[0].data()), static_cast<std::streamsize>(files_.voices[0].size()));
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  Output engine(const SessionParams& p, const std::string& text) {
    auto s = Session::create(model_, voice_, p);
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->prime(text));
    Output r;
    size_t frames = 0;
    while (auto chunk = s->step()) {
      r.audio.insert(r.audio.end(), chunk->begin(), chunk->end());
      if (s->frames_generated() != frames) {
        frames = s->frames_generated();
        r.z.insert(r.z.end(), s->state().z.begin(), s->state().z.end());
      }
    }
    return r;
  }

  Output reference(const SessionParams& p, const std::string& text, const std::string& pairing) {
    std::ofstream ids(dir_ / "ids.txt");
    for (uint32_t id : model_.model().tokenizer.encode(text)) ids << id << ' ';
    ids.close();
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"max_frames\": %zu, \"seed\": %llu, \"temp\": %.9g, \"cfg\": %.9g, \"end_threshold\": %.9g}",
                  p.max_frames, static_cast<unsigned long long>(p.seed), p.temp, p.cfg, p.end_threshold);
    std::ofstream(dir_ / "params.json") << buf;
    const std::string cmd = std::string(kPython) + " " + TAVLIN_REFERENCE_SCRIPT + " " + dir_.string() +
                            " --rope-pairing " + pairing;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return {read_f64(dir_ / "reference_z.f64"), read_f64(dir_ / "reference_audio.f64")};
  }

  static double worst(const std::vector<double>& a, const std::vector<double>& b, double scale) {
    if (a.size() != b.size()) return INFINITY;
    double w = 0;
    for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(a[i] - b[i]) / scale);
    return w;
  }
  static double peak(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
  }

  ModelFiles files_ = make_model_files(ModelSize::Tiny, 4);
  Tavlin model_ = load_model(files_);
  VoiceLatents voice_ = load_voice(files_.voices[0]);
  fs::path dir_;
  bool have_numpy_ = false;
};

TEST_F(ReferenceTest, SessionMatchesTheNumpyForwardPass) {
  nlohmann::json golden;
  if (std::ifstream in(kGolden); in) golden = nlohmann::json::parse(in);
  const bool regenerate = std::getenv("TAVLIN_REGENERATE_GOLDEN") != nullptr;
  if (!have_numpy_ && (regenerate || golden.is_null())) GTEST_SKIP() << "NumPy not installed for " << kPython;
  nlohmann::json fresh = nlohmann::json::array();
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SessionParams p;
    p.max_frames = 8;
    p.temp = c.temp;
    p.cfg = c.cfg;
    p.seed = c.seed;
    p.end_threshold = 100.0f;
    p.threads = 2;
    const Output ours = engine(p, kSentence);
    Output ref;
    if (have_numpy_) {
      ref = reference(p, kSentence, "interleaved");
      fresh.push_back({{"z", ref.z}, {"audio", ref.audio}});
      if (!regenerate && !golden.is_null()) {
        // NumPy builds may differ in the last bits of a double, never more.
        const Output old{golden.at(k).at("z").get<std::vector<double>>(),
                         golden.at(k).at("audio").get<std::vector<double>>()};
        EXPECT_LT(worst(ref.z, old.z, 1.0), 1e-9) << "stale " << kGolden << ": regenerate it";
        EXPECT_LT(worst(ref.audio, old.audio, peak(old.audio)), 1e-9) << "stale " << kGolden;
      }
    } else {
      ref = {golden.at(k).at("z").get<std::vector<double>>(), golden.at(k).at("audio").get<std::vector<double>>()};
    }
    ASSERT_EQ(ours.z.size(), 8 * model_.config().lm.latent_dim);
    const double zw = worst(ours.z, ref.z, 1.0), aw = worst(ours.audio, ref.audio, peak(ref.audio));
    EXPECT_LT(zw, kLatentTol) << "temp " << c.temp << " cfg " << c.cfg;
    EXPECT_LT(aw, kAudioTol) << "temp " << c.temp << " cfg " << c.cfg;
    RecordProperty("latent_error_" + std::to_string(c.seed), std::to_string(zw));
    RecordProperty("audio_error_" + std::to_string(c.seed), std::to_string(aw));
  }
  if (regenerate) std::ofstream(kGolden) << fresh.dump() << "\n";
}

TEST_F(ReferenceTest, ASwappedRotaryPairingIsCaught) {
  if (!have_numpy_) GTEST_SKIP() << "NumPy not installed for " << kPython;
  SessionParams p;
  p.max_frames = 4;
  p.temp = 0.0f;
  p.cfg = 1.0f;
  p.end_threshold = 100.0f;
  const Output ours = engine(p, kSentence), ref = reference(p, kSentence, "halves");
  const double zw = worst(ours.z, ref.z, 1.0);
  EXPECT_GT(zw, 100 * kLatentTol);
  RecordProperty("swapped_latent_error", std::to_string(zw));
}

}  // namespace
}  // namespace tavlin_tts
