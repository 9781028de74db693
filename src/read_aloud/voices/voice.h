// What every voice family gives the render service: an engine that speaks one
// text for one speaker, asking between its steps whether the render is still
// wanted.
//
//   std::unique_ptr<TtsEngine> engine = ...;        // built by the family's loader
//   Result<SynthesizedAudio> audio = engine->create("Hello.", 0, still_wanted);
//
// An engine is used by one thread at a time (the holder of its engine slot).
// The samples belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace pelio::read_aloud {

struct SynthesizedAudio {
  std::vector<float> samples;  // mono, full scale +-1
  uint32_t sample_rate = 0;
};

// Answers true while a render is still wanted. Shared by the render and the
// engine working for it; an empty function means "always wanted".
using CancellationCheck = std::function<bool()>;

// The error text of a render or synthesis that stopped because it was no
// longer wanted.
inline constexpr std::string_view kCancelled = "Cancelled";

// One loaded voice engine of any family.
class TtsEngine {
 public:
  virtual ~TtsEngine() = default;
  // Speaks `text` with speaker `sid` (already resolved for the model);
  // consults `still_wanted` while it works, when given.
  virtual Result<SynthesizedAudio> create(std::string_view text, int32_t sid,
                                          const CancellationCheck& still_wanted) = 0;
};

}  // namespace pelio::read_aloud
