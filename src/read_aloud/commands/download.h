// Voice-model downloads: the Kitten and Supertonic archives (downloaded into
// the model store, unpacked, checked for the model's files) and the five
// Tavlin files (each under "<name>.part", checked against its published size
// and SHA-256, then renamed), with progress events and cancellation.
//
//   auto r = download_tts_models(state, {{"modelId", "kitten_mini_en_v0_8"}}, emit);
//   // meanwhile, from another task:
//   cancel_tts_model_download(state, {});   // r fails with "Download cancelled"
//
// One download runs at a time (TtsState::download_active). A failed or
// cancelled download removes its archive and the whole model folder; a
// finished one empties every engine slot. Either drops the model's resolved
// voice.
// download_tts_models blocks for the whole transfer and unpacking: run it on
// a worker. `emit` is called on that thread, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "read_aloud/state.h"
#include "read_aloud/store/unpack.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::read_aloud {

inline constexpr std::string_view kDownloadProgressEvent = "tts-download-progress";

// Sends an event to every web view; failures are the emitter's to ignore.
using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Payload of "tts-download-progress".
struct DownloadProgress {
  std::string file;         // archive or file name, "Extracting..." or "all"
  uint64_t downloaded = 0;  // over all files of this download
  uint64_t total = 0;       // 0: unknown
  double percent = 0;       // 0..100, unrounded
  std::string status;       // "downloading", "extracting", "ready", "error", "cancelled"
};
// {"file", "downloaded", "total", "percent", "status"} in this order.
Json download_progress_json(const DownloadProgress& progress);

// A published file: kept only when its size and digest match.
struct ExpectedFile {
  std::string name;
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// Where models come from; the product's values are deployment settings.
struct DownloadSources {
  std::string kitten_bucket_url;       // + "/tts/<archive>"
  std::string supertonic_release_url;  // + "/<archive>"
  std::string tavlin_release_url;      // + "/<file>"
  std::vector<ExpectedFile> tavlin_files;
  uint64_t max_archive_bytes = uint64_t{4} << 30;
  UnpackLimits unpack_limits;
  // Tests only: one more trusted root, PEM text.
  std::string extra_root_pem_for_tests;
};
const DownloadSources& default_download_sources();

// Succeeds when `n_bytes` and `sha256_hex` match the row exactly, else
// "<name> did not match the published file. Try the download again."
Status verify_download(const ExpectedFile& row, uint64_t n_bytes, std::string_view sha256_hex);

// The failure of a Tavlin download when the build's file table has no
// published digest for a file: nothing could be verified, so nothing is fetched.
inline constexpr std::string_view kTavlinUnverifiable =
    "This build of Pelio can't verify the Tavlin voice files, so it won't download them. Choose another voice "
    "model.";

// Argument `modelId` (optional; absent: Tavlin). Result: null once the model
// is in place.
Result<Json> download_tts_models(TtsState& state, const Json& args, const EventEmitter& emit,
                                 const DownloadSources& sources = default_download_sources());
// Asks a running download to stop; does nothing when none runs. Always null.
Result<Json> cancel_tts_model_download(TtsState& state, const Json& args);

}  // namespace pelio::read_aloud
