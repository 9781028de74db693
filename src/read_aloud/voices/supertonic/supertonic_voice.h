// The Supertonic voice through sherpa-onnx: its files checked before the
// library sees them, the engine built from a model folder, and synthesis of
// one sentence as it stands.
//
//   auto voice = supertonic_voice::load(folder);
//   auto audio = supertonic_voice::synthesize(*voice, "Hello.", sid, &still_wanted);
//   std::unique_ptr<TtsEngine> engine = *supertonic_voice::load_engine(folder);
//
// Threads: a Voice belongs to one engine slot and is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "read_aloud/voices/sherpa/sherpa.h"
#include "read_aloud/voices/voice.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::supertonic_voice {

inline constexpr const char* kName = "Supertonic3Int8";

struct Voice {
  sherpa::TtsHandle handle;
};

// The checks of tts.json, unicode_indexer.bin and voice.bin that sherpa-onnx
// would otherwise answer with exit().
Status check_files(const std::filesystem::path& folder);

Result<Voice> load(const std::filesystem::path& folder);

// The text as received (already trimmed by the caller); a U+0000 is dropped.
Result<sherpa::Audio> synthesize(const Voice& voice, std::string_view text, int32_t sid,
                                 const sherpa::StillWanted* still_wanted);

// The engine the render service uses.
Result<std::unique_ptr<TtsEngine>> load_engine(const std::filesystem::path& folder);

}  // namespace pelio::read_aloud::supertonic_voice
