// A test engine that speaks known samples: `n_samples` values of a ramp
// scaled by the speaker, at `sample_rate`. It counts loads, syntheses and
// live engines, can block inside synthesis until released, and can be told
// to fail loading.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "read_aloud/state.h"

namespace pelio::read_aloud::testing {

struct FakeEngineStats {
  std::atomic<int> n_loads{0};
  std::atomic<int> n_live{0};
  std::atomic<int> n_syntheses{0};
  std::atomic<int> n_in_synthesis{0};
  std::atomic<int> max_in_synthesis{0};
  std::atomic<bool> fail_load{false};
  std::atomic<std::size_t> n_samples{2400};
  std::atomic<uint32_t> sample_rate{24000};
  std::string last_text;
  int32_t last_sid = -100;

  // Synthesis waits here while `hold` is set; `entered` tells the test it is inside.
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false;
  int entered = 0;
  // Called in the middle of synthesis, e.g. to cancel the render.
  std::function<void()> during_synthesis;

  void wait_entered(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
};

// The sample value the fake writes at index i for speaker sid.
inline float fake_sample(std::size_t i, int32_t sid) {
  return static_cast<float>(static_cast<double>((i % 200) + 1) / 400.0 * (sid + 1) / 8.0);
}

class FakeEngine : public TtsEngine {
 public:
  FakeEngine(FakeEngineStats& stats, TtsModelId model) : stats_(stats), model_(model) {
    ++stats_.n_live;
  }
  ~FakeEngine() override { --stats_.n_live; }

  Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                  const CancellationCheck& still_wanted) override {
    int now = ++stats_.n_in_synthesis;
    int seen = stats_.max_in_synthesis.load();
    while (now > seen && !stats_.max_in_synthesis.compare_exchange_weak(seen, now)) {
    }
    {
      std::unique_lock lock(stats_.mutex);
      ++stats_.entered;
      stats_.last_text = std::string(text);
      stats_.last_sid = sid;
      stats_.cv.notify_all();
      stats_.cv.wait(lock, [&] { return !stats_.hold; });
    }
    if (stats_.during_synthesis) stats_.during_synthesis();
    ++stats_.n_syntheses;
    --stats_.n_in_synthesis;
    if (still_wanted && !still_wanted()) return Err("Cancelled");
    SynthesizedAudio audio;
    audio.sample_rate = stats_.sample_rate;
    audio.samples.resize(stats_.n_samples);
    for (std::size_t i = 0; i < audio.samples.size(); ++i) audio.samples[i] = fake_sample(i, sid);
    return audio;
  }

  TtsModelId model() const { return model_; }

 private:
  FakeEngineStats& stats_;
  TtsModelId model_;
};

inline EngineLoader fake_loader(FakeEngineStats& stats) {
  return [&stats](TtsModelId model, const std::filesystem::path&)
             -> Result<std::unique_ptr<TtsEngine>> {
    if (stats.fail_load) return Err("Failed to load the Tavlin voice: io: broken");
    ++stats.n_loads;
    return std::unique_ptr<TtsEngine>(std::make_unique<FakeEngine>(stats, model));
  };
}

}  // namespace pelio::read_aloud::testing
