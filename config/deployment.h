// Values that belong to a deployment of Pelio: service addresses, project
// identifiers and public keys. Code reads them from here and only here;
// tests pass their own values instead.
//
// Their values are set in config/deployment.env (the defaults) and a
// packager's own file, which the configure step turns into the source that
// defines them (cmake/PelioDeployment.cmake); nothing needs editing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelio::config::deployment {

extern const std::string_view kUpdateEndpoint;

// Base64 of the minisign public-key file that release packages are signed
// against (untrusted comment line, then algorithm tag, key id and Ed25519 key).
extern const std::string_view kUpdatePublicKey;

// Crash reports (Sentry envelope protocol): "https://" + public key (32
// lower-case hex digits) + "@" + ingest host + "/" + project number. The
// default names a reserved host that never resolves, so an unconfigured
// build sends nothing.
extern const std::string_view kCrashReportDsn;

// Voice-model download sources. Each URL is a base: the file or archive
// name follows after "/".
// The maker's model bucket (the Kitten archive lies under "/tts").
extern const std::string_view kKittenModelBucketUrl;
// The sherpa-onnx release "tts-models" (the Supertonic archive).
extern const std::string_view kSherpaOnnxTtsModelsReleaseUrl;
// The engine publisher's release "weights-v1" (the five Tavlin files).
extern const std::string_view kTavlinWeightsReleaseUrl;

// The published Tavlin release files in download order: name, size in
// bytes and SHA-256 (64 lower-case hex digits). A download is kept only
// when both match. Until a build sets a file's digest it is the all-zero
// placeholder, which matches no real file, so nothing unverified is ever
// accepted.
struct ReleaseFile {
  std::string_view name;
  std::uint64_t size;
  std::string_view sha256;
};
inline constexpr std::string_view kUnsetDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::size_t kTavlinFileCount = 5;
inline constexpr std::string_view kTavlinFileNames[kTavlinFileCount] = {
    "tavlin-en-35m.fp16.safetensors", "tokenizer.model", "tavlin-en-f1.npy", "tavlin-en-m1.npy",
    "WEIGHTS_LICENSE.md"};
extern const ReleaseFile kTavlinReleaseFiles[kTavlinFileCount];

// Outside origins the interface's content-security policy admits: the web
// fonts, the CDN that serves further fonts, and the usage-analytics script.
// The page's own fonts and the reader's font style sheets come from the
// program ('self'); the two font origins serve only a build whose
// VITE_PELIO_FONT_STYLESHEETS names an outside style-sheet service.
extern const std::string_view kWebFontsOrigin;
extern const std::string_view kFontCdnOrigin;
extern const std::string_view kAnalyticsOrigin;

}  // namespace pelio::config::deployment
