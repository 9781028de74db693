/*
 * Fetches a voice model into the store, either as one archive that is unpacked or as a list of
 * files that are checked and renamed one by one. download_tts_models validates the request, claims
 * download_active and hands over to download_archive or download_model_files; both stream through
 * download_file, with a DownloadTally for progress. Either path ends in finish_model_download,
 * cancel_model_download or fail_download, which send the closing event and release the claim. The
 * cancel flag in TtsState links the threads: cancel_tts_model_download sets it, and the transfer
 * and the unpacking are given it to watch.
 */
#include "read_aloud/commands/download.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "framework/ipc/args.h"
#include "config/deployment.h"
#include "framework/base/log.h"
#include "framework/base/sha256.h"
#include "framework/base/utf8.h"
#include "framework/http/client.h"

namespace pelio::read_aloud {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserAgent = "pelio-app/1.0";
constexpr std::string_view kDownloadCancelled = "Download cancelled";
constexpr uint64_t kMebibyte = 1'048'576;

// Shared by all files of one download call.
struct DownloadTally {
  // Tells "nothing reported yet" from "last key was 0"; without it a first report with key 0 would
  // be dropped as a repeat.
  bool has_key = false;
  uint64_t last_key = 0;
  uint64_t completed_bytes = 0;
  // Zero means unknown. The Tavlin path sums its table before the first request; an archive takes
  // the total from the response.
  uint64_t expected_bytes = 0;
};

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Keeps cancelling apart from failing, because the callers end the two with different events and
// messages. `n_bytes` has meaning for Done, `error` for Failed.
struct FileOutcome {
  enum class Kind { Done, Cancelled, Failed } kind = Kind::Done;
  uint64_t n_bytes = 0;
  std::string error;
};
FileOutcome done(uint64_t n) { return {FileOutcome::Kind::Done, n, {}}; }
FileOutcome cancelled() { return {FileOutcome::Kind::Cancelled, 0, {}}; }
FileOutcome failed(std::string text) { return {FileOutcome::Kind::Failed, 0, std::move(text)}; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
std::string errno_text() { return std::strerror(errno); }

// Cuts off query and fragment, which keeps them out of the log: "a.bz2?k=1" becomes "a.bz2". With
// neither present, find_first_of gives npos and substr keeps the whole text.
std::string url_for_message(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

void emit_download_progress(const EventEmitter& emit, const DownloadProgress& progress) {
  if (emit) emit(kDownloadProgressEvent, download_progress_json(progress));
}

DownloadProgress outcome_event(std::string_view status, double percent) {
  return {"all", 0, 0, percent, std::string(status)};
}

// At most one event per whole percent, or per whole mebibyte when the total
// is unknown; the key carries over from one file to the next.
void report_progress(DownloadTally& tally, std::string_view label, uint64_t n_file_bytes,
                     const ProgressCallback& callback) {
  const uint64_t downloaded = tally.completed_bytes + n_file_bytes;
  const uint64_t total = tally.expected_bytes;
  double percent = 0;
  // While the total is unknown, 3,000,000 bytes give key 2, so the next event waits for 3,145,728
  // bytes.
  uint64_t key = downloaded / kMebibyte;
  if (total > 0) {
    // With a total of 1,000, 123 bytes are 12.3 percent and key 12; 128 bytes share that key and
    // stay silent, 130 bytes reach key 13.
    percent = std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0);
    key = static_cast<uint64_t>(percent);
  }
  if (tally.has_key && key == tally.last_key) return;
  tally.has_key = true;
  tally.last_key = key;
  if (callback) callback({std::string(label), downloaded, total, percent, "downloading"});
}

// One GET streamed to `dest`. The file is created once the answer is known
// to be no HTTP error; a file with an expected row may not grow past its
// published size, any other past `max_bytes`.
FileOutcome download_file(const http::Client& client, const std::string& url, const fs::path& dest,
                          std::string_view label, DownloadTally& tally,
                          const ProgressCallback& progress, const std::atomic<bool>& cancel,
                          const ExpectedFile* expected, uint64_t max_bytes) {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::optional<Sha256> sha;
  // The callbacks hand the client a Status but also keep their message here, so that the failure
  // branch can return it unchanged instead of the client's wording.
  std::optional<std::string> own_error;
  uint64_t n_written = 0;
  bool body_started = false;
  bool total_seen = false;

  auto http_status_error = [&](long status) -> std::optional<std::string> {
    if (status < 400 || status > 599) return std::nullopt;
    log::line("TTS model download: GET " + url_for_message(url) + ": HTTP status " + std::to_string(status));
    return "Download failed: " + http::describe_status(url, status);
  };
  // "wb" empties a file left at `dest`, and the digest starts together with the file, so both
  // cover the same bytes.
  auto create = [&]() -> Status {
    file.reset(std::fopen(dest.c_str(), "wb"));
    if (!file) return Err("Failed to create file: " + errno_text());
    if (expected) sha.emplace();
    return {};
  };

  http::Transfer transfer;
  transfer.cancel = &cancel;
  // Refusing here keeps the body of an error page out of the destination file.
  transfer.on_response = [&](long status, const std::vector<http::Header>&) -> Status {
    if (auto refused = http_status_error(status)) own_error = std::move(refused);
    else if (auto made = create(); !made) own_error = made.error();
    if (own_error) return Err(*own_error);
    return {};
  };
  const http::ChunkSink sink = [&](std::string_view bytes) -> Status {
    body_started = true;
    const uint64_t limit = expected ? expected->size : max_bytes;
    // n_written stays within the limit, so the subtraction can't wrap, while a sum could overflow.
    // With a limit of 720 and 700 bytes written, a chunk of 30 exceeds the 20 left and is refused
    // before any of it is written.
    if (bytes.size() > limit - n_written) {
      // The byte count alone fails the check, so the message is available without finishing the
      // digest.
      if (expected) own_error = verify_download(*expected, n_written + bytes.size(), "").error();
      else own_error = "Download error: " + std::string(label) + " is larger than " + std::to_string(limit) + " bytes";
      return Err(*own_error);
    }
    if (bytes.empty()) return {};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      own_error = "Write error: " + errno_text();
      return Err(*own_error);
    }
    if (sha) sha->update(bytes.data(), bytes.size());
    n_written += bytes.size();
    return {};
  };
  transfer.on_progress = [&](uint64_t, std::optional<uint64_t> n_total) {
    if (!total_seen) {
      total_seen = true;
      // Archives learn their total here; a fixed total is never replaced.
      if (tally.expected_bytes == 0 && n_total) tally.expected_bytes = *n_total;
    }
    report_progress(tally, label, n_written, progress);
  };

  http::Request request{.url = url, .headers = {{"User-Agent", std::string(kUserAgent)}}};
  auto answer = client.download(request, sink, transfer);
  if (!answer) {
    // A cancel also ends the transfer with an error, so the flag is asked first; otherwise the
    // user's own cancel would be reported as a failure.
    if (cancel.load()) return cancelled();
    if (own_error) return failed(*own_error);
    return failed((body_started ? "Download error: " : "Download failed: ") + answer.error());
  }
  if (auto refused = http_status_error(answer->status)) return failed(*refused);
  // If the response callback made no file, one is created now: the flush and close below need it,
  // and so does the digest of an expected file.
  if (!file) {
    if (auto made = create(); !made) return failed(made.error());
  }
  const bool flushed = std::fflush(file.get()) == 0;
  // Saved at once, because fclose may overwrite errno.
  const std::string flush_error = flushed ? "" : errno_text();
  // release() gives up ownership so that FileCloser doesn't close the file a second time. The
  // result counts, since closing can still report a write error.
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) return failed("Flush error: " + (flushed ? errno_text() : flush_error));
  if (cancel.load()) return cancelled();
  if (expected) {
    if (auto v = verify_download(*expected, n_written, sha->hex_digest()); !v) {
      std::error_code ignored;
      fs::remove(dest, ignored);
      return failed(v.error());
    }
  }
  // Added once the file is complete, so that the next one continues from here: after files of 300
  // and 200 bytes, 50 bytes of the third are reported as 550.
  tally.completed_bytes += n_written;
  return done(n_written);
}

void cleanup_model_artifacts(const fs::path& model_folder, const fs::path* archive_path) {
  std::error_code ignored;
  if (archive_path) fs::remove(*archive_path, ignored);
  fs::remove_all(model_folder, ignored);
}

// Clears download_active exactly once: on the path's own step, or when the
// command returns by any other way.
class ActiveDownload {
 public:
  // Construct it only after claiming download_active; otherwise its destructor would clear the
  // claim of another download.
  explicit ActiveDownload(TtsState& state) : state_(state) {}
  ~ActiveDownload() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    state_.download_active = false;
  }

 private:
  TtsState& state_;
  bool released_ = false;
};

// Leaves no partial model behind. download_active is cleared once the
// files are gone, so a new download never races this clean-up.
Result<Json> fail_download(const EventEmitter& emit, ActiveDownload& active, const fs::path& model_folder,
                           const fs::path* archive_path, std::string text) {
  cleanup_model_artifacts(model_folder, archive_path);
  emit_download_progress(emit, outcome_event("error", 0));
  active.release();
  return Err(std::move(text));
}

// The cancel flag is cleared before the claim is released. In the other order a new download could
// start and be cancelled, and this late reset would wipe out that request.
Result<Json> cancel_model_download(TtsState& state, const EventEmitter& emit, ActiveDownload& active,
                                   const fs::path& model_folder, const fs::path* archive_path) {
  cleanup_model_artifacts(model_folder, archive_path);
  emit_download_progress(emit, outcome_event("cancelled", 0));
  state.download_cancel_requested = false;
  active.release();
  return Err(std::string(kDownloadCancelled));
}

// Loaded engines and the resolved voice may stem from the files just replaced, so both are
// dropped. The voice was already forgotten at the start, but may have been resolved again during
// the transfer.
Result<Json> finish_model_download(TtsState& state, const EventEmitter& emit, ActiveDownload& active,
                                   TtsModelId model) {
  emit_download_progress(emit, outcome_event("ready", 100));
  state.download_cancel_requested = false;
  active.release();
  clear_loaded_engine(state.engine_slots);
  state.voices.forget(model);
  return Json(nullptr);
}

// Feeds the missing-files error, for example "model.onnx, voices.bin". The error_code overloads
// keep a missing folder from throwing; it reads as "no files".
std::string folder_entry_names(const fs::path& folder) {
  std::string names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!names.empty()) names += ", ";
    names += utf8::lossy(it->path().filename().native());
  }
  return names.empty() ? "no files" : names;
}

// The archive lands beside the model folder and is unpacked into the store itself, so its members
// must carry the folder name. It stays on disk until models_exist passes or a clean-up removes it.
Result<Json> download_archive(TtsState& state, const EventEmitter& emit, ActiveDownload& active,
                              const http::Client& client, const DownloadSources& sources,
                              TtsModelId model, const fs::path& store, const fs::path& folder) {
  const std::string archive(model_archive_name(model));
  const fs::path archive_path = store / archive;
  const std::string url = model == TtsModelId::KittenMiniEnV08
                              ? sources.kitten_bucket_url + "/tts/" + archive
                              : sources.supertonic_release_url + "/" + archive;
  emit_download_progress(emit, {archive, 0, 0, 0, "downloading"});
  DownloadTally tally;
  auto outcome = download_file(
      client, url, archive_path, archive, tally,
      [&](const DownloadProgress& p) { emit_download_progress(emit, p); },
      state.download_cancel_requested, nullptr, sources.max_archive_bytes);
  if (outcome.kind == FileOutcome::Kind::Cancelled)
    return cancel_model_download(state, emit, active, folder, &archive_path);
  if (outcome.kind == FileOutcome::Kind::Failed)
    return fail_download(emit, active, folder, &archive_path, outcome.error);

  const uint64_t n = outcome.n_bytes;
  emit_download_progress(emit, {"Extracting...", n, n, 100, "extracting"});
  auto file = open_archive_file(archive_path);
  if (!file) return fail_download(emit, active, folder, &archive_path, "Open error: " + file.error());
  std::error_code ignored;
  // Leftovers of an incomplete earlier copy could otherwise satisfy models_exist in place of a
  // member the archive lacks.
  fs::remove_all(folder, ignored);
  Status unpacked =
      unpack_model_archive(*file, store, state.download_cancel_requested, sources.unpack_limits);
  if (!unpacked) {
    // The unpacker may have stopped because of the flag, and that has to end as a cancel, not as
    // an extract error.
    if (state.download_cancel_requested)
      return cancel_model_download(state, emit, active, folder, &archive_path);
    return fail_download(emit, active, folder, &archive_path, "Extract error: " + unpacked.error());
  }
  if (state.download_cancel_requested)
    return cancel_model_download(state, emit, active, folder, &archive_path);
  if (models_exist(folder, model)) {
    fs::remove(archive_path, ignored);
    return finish_model_download(state, emit, active, model);
  }
  return fail_download(emit, active, folder, &archive_path,
                       "Model extracted but required files are missing for " +
                           std::string(model_variant_name(model)) + ". Found: " + folder_entry_names(folder));
}

// Fetches the files in table order and stops at the first that fails. Nothing is resumed: files
// already renamed go with the folder, and the next attempt starts from an empty one.
Result<Json> download_model_files(TtsState& state, const EventEmitter& emit, ActiveDownload& active,
                                  const http::Client& client, const DownloadSources& sources,
                                  TtsModelId model, const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec)
    return fail_download(emit, active, folder, nullptr, "Failed to create the voice folder: " + ec.message());

  DownloadTally tally;
  // Summed up front so that the percentage runs once from 0 to 100 over the whole list instead of
  // restarting with each file.
  for (const ExpectedFile& row : sources.tavlin_files) tally.expected_bytes += row.size;
  for (const ExpectedFile& row : sources.tavlin_files) {
    const fs::path part = folder / (row.name + ".part");
    auto outcome = download_file(
        client, sources.tavlin_release_url + "/" + row.name, part, row.name, tally,
        [&](const DownloadProgress& p) { emit_download_progress(emit, p); },
        state.download_cancel_requested, &row, row.size);
    if (outcome.kind == FileOutcome::Kind::Cancelled)
      return cancel_model_download(state, emit, active, folder, nullptr);
    if (outcome.kind == FileOutcome::Kind::Failed)
      return fail_download(emit, active, folder, nullptr, outcome.error);
    fs::rename(part, folder / row.name, ec);
    if (ec)
      return fail_download(emit, active, folder, nullptr,
                           "Failed to save " + row.name + ": " + ec.message());
  }
  if (models_exist(folder, model)) return finish_model_download(state, emit, active, model);
  return fail_download(emit, active, folder, nullptr,
                       "Downloaded " + std::string(model_variant_name(model)) +
                           " but its files are incomplete");
}

// A release sets each file's digest; the placeholder (all zeros) matches no
// real file, so a download could only end in a mismatch after 83 MB.
bool has_published_digests(const std::vector<ExpectedFile>& files) {
  return std::none_of(files.begin(), files.end(), [](const ExpectedFile& f) {
    return f.sha256 == config::deployment::kUnsetDigest;
  });
}

}  // namespace

Json download_progress_json(const DownloadProgress& p) {
  Json j = Json::object();
  j["file"] = p.file;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["percent"] = p.percent;
  j["status"] = p.status;
  return j;
}

const DownloadSources& default_download_sources() {
  // Built on first use; a local static is initialised once even when several threads arrive
  // together. The size and unpacking limits keep the defaults of the struct.
  static const DownloadSources sources = [] {
    namespace deployment = config::deployment;
    DownloadSources s;
    s.kitten_bucket_url = std::string(deployment::kKittenModelBucketUrl);
    s.supertonic_release_url = std::string(deployment::kSherpaOnnxTtsModelsReleaseUrl);
    s.tavlin_release_url = std::string(deployment::kTavlinWeightsReleaseUrl);
    for (const auto& f : deployment::kTavlinReleaseFiles)
      s.tavlin_files.push_back({std::string(f.name), f.size, std::string(f.sha256)});
    return s;
  }();
  return sources;
}

Status verify_download(const ExpectedFile& row, uint64_t n_bytes, std::string_view sha256_hex) {
  if (n_bytes == row.size && sha256_hex == row.sha256) return {};
  return Err(row.name + " did not match the published file. Try the download again.");
}

// The order of the checks matters: an unknown id fails before the store is created, a model in
// place is reported ready even while another download runs, and unverifiable Tavlin files are
// refused before the claim is taken.
Result<Json> download_tts_models(TtsState& state, const Json& json, const EventEmitter& emit,
                                 const DownloadSources& sources) {
  auto model_id = pelio::Args("download_tts_models", json).optional_string("modelId");
  if (!model_id) return Err(model_id.error());
  auto model = model_id_from_option(*model_id);
  if (!model) return Err(model.error());
  auto store = state.model_base_dir();
  if (!store) return Err(store.error());
  const fs::path folder = get_model_dir(*store, *model);
  std::error_code ec;
  fs::create_directories(*store, ec);
  if (ec) return Err(ec.message());

  if (models_exist(folder, *model)) {
    emit_download_progress(emit, outcome_event("ready", 100));
    return Json(nullptr);
  }
  if (*model == TtsModelId::TavlinEn35m && !has_published_digests(sources.tavlin_files))
    return Err(std::string(kTavlinUnverifiable));
  // exchange tests and sets in one step: of two calls arriving together, one sees false and goes
  // on, the other fails and leaves the first one's claim alone.
  if (state.download_active.exchange(true)) return Err("Download already in progress");
  ActiveDownload active(state);
  // fail_download doesn't reset this flag, so a leftover request has to be dropped here or it
  // would stop the new download.
  state.download_cancel_requested = false;
  // The folder is about to be replaced: renders look again.
  state.voices.forget(*model);

  const auto client = http::Client::create({.extra_root_pem_for_tests = sources.extra_root_pem_for_tests});

  if (*model == TtsModelId::TavlinEn35m)
    return download_model_files(state, emit, active, client, sources, *model, folder);
  return download_archive(state, emit, active, client, sources, *model, *store, folder);
}

Result<Json> cancel_tts_model_download(TtsState& state, const Json&) {
  // Only sets the flag and returns without waiting; the downloading thread does the clean-up and
  // sends the "cancelled" event.
  if (state.download_active) state.download_cancel_requested = true;
  return Json(nullptr);
}

}  // namespace pelio::read_aloud
