// Values that belong to a deployment of Pelio: service addresses, project
// identifiers and public keys. They live here and only here; code reads
// them from this header and tests pass their own values instead.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelio::config::deployment {

inline constexpr std::string_view kUpdateEndpoint = "https://update.pelioapp.com/updates/latest.json";

// Base64 of the minisign public-key file that release packages are signed
// against (untrusted comment line, then algorithm tag, key id and Ed25519 key).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEM4MEM4OEYwRUZGRkU3MUIKUldRYjUvL3Y4SWdNeU1OQjcr"
    "L2YwRW5zaXlIcXBoZkhJOFMrakR0S1Z3TFZITkJYeDZXUjZZeTUK";

// Crash reports (Sentry envelope protocol): "https://" + public key (32
// lower-case hex digits) + "@" + ingest host + "/" + project number. A
// release build sets the project's real DSN here; this placeholder names a
// reserved host that never resolves, so an unconfigured build sends nothing.
inline constexpr std::string_view kCrashReportDsn =
    "https://00000000000000000000000000000000@crash-reports.pelio.invalid/0000000000000000";

// Voice-model download sources. Each URL is a base: the file or archive
// name follows after "/".
// The maker's model bucket (the Kitten archive lies under "/tts").
inline constexpr std::string_view kKittenModelBucketUrl = "https://models.pelioapp.com";
// The sherpa-onnx release "tts-models" (the Supertonic archive).
inline constexpr std::string_view kSherpaOnnxTtsModelsReleaseUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/tts-models";
// The engine publisher's release "weights-v1" (the five Tavlin files).
inline constexpr std::string_view kTavlinWeightsReleaseUrl =
    "https://github.com/pelioapp/tavlin-tts/releases/download/weights-v1";

// The published Tavlin release files in download order: name, size in
// bytes and SHA-256 (64 lower-case hex digits). A download is kept only
// when both match. A release build sets the release's digests here; until
// then the all-zero placeholders match no real file, so nothing unverified
// is ever accepted.
struct ReleaseFile {
  std::string_view name;
  std::uint64_t size;
  std::string_view sha256;
};
inline constexpr std::string_view kUnsetDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr ReleaseFile kTavlinReleaseFiles[] = {
    {"tavlin-en-35m.fp16.safetensors", 83'075'620, kUnsetDigest},
    {"tokenizer.model", 102'075, kUnsetDigest},
    {"tavlin-en-f1.npy", 14'720, kUnsetDigest},
    {"tavlin-en-m1.npy", 14'720, kUnsetDigest},
    {"WEIGHTS_LICENSE.md", 20'920, kUnsetDigest},
};

// Outside origins the interface's content-security policy admits: the web
// fonts, the CDN that serves further fonts, and the usage-analytics script.
// The page's own fonts and the reader's font style sheets come from the
// program ('self'); the two font origins serve only a build whose
// VITE_PELIO_FONT_STYLESHEETS names an outside style-sheet service.
inline constexpr std::string_view kWebFontsOrigin = "https://fonts.gstatic.com";
inline constexpr std::string_view kFontCdnOrigin = "https://cdn.jsdelivr.net";
inline constexpr std::string_view kAnalyticsOrigin = "https://cloud.umami.is";

}  // namespace pelio::config::deployment
