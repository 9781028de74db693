// The "updater" plug-in: finds, fetches, verifies and installs new releases.
//
//   app.add_plugin(pelio::make_updater_plugin(ctx.plugin_settings["updater"],
//                                             {.current_version = ctx.version}));
//
// Settings: {"endpoints": [HTTPS URL of the release description, ...],
// "pubkey": base64 of the minisign public-key file}. Only HTTPS is used, with
// the program's built-in root certificates (framework/http); an http://
// endpoint or package URL is refused. Only a release whose version is
// strictly higher than the current one is offered (no downgrades).
//
// Commands, as the page calls them:
//   plugin:updater|check                  {} -> null, or {rid, currentVersion, version,
//                                         date, body, rawJson}
//   plugin:updater|download               {rid, onEvent: Channel} -> rid of the verified package
//   plugin:updater|install                {updateRid, bytesRid} -> null
//   plugin:updater|download_and_install   {rid, onEvent: Channel} -> null
// onEvent receives, in order: {event: "Started", data: {contentLength}} (null
// when the server gave no length), {event: "Progress", data: {chunkLength}}
// any number of times (the lengths add up to the package size), and
// {event: "Finished"} once the package has been verified (download) or
// verified and installed (download_and_install). A package whose signature
// does not verify is deleted and the command fails; nothing of it is run or
// installed. Installation: see updater/install.h.
//
// The Updater itself is usable without the page (tests, a command-line
// check). Its methods block; the plug-in runs them on the blocking pool and
// lets one download or install run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/base/json_fwd.h"
#include "framework/base/result.h"
#include "framework/http/client.h"
#include "framework/plugins/updater/install.h"
#include "framework/plugins/updater/minisign.h"
#include "framework/plugins/updater/release.h"

namespace pelio {

struct UpdaterOptions {
  std::string current_version;  // the package version, e.g. "0.1.58"
  std::string target = std::string(updater::kLinuxX64Target);
  // The installation to replace; none means the folder of this program.
  std::optional<updater::InstallTarget> install{};
  http::Options http{};
  uint64_t max_package_bytes = uint64_t{1} << 30;
  // Where packages wait between download and install; none means the
  // system's temporary folder.
  std::optional<std::filesystem::path> download_dir{};
};

namespace updater {

// A downloaded package whose signature has been verified; its file is
// removed when the last reference goes.
class VerifiedPackage {
 public:
  explicit VerifiedPackage(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  ~VerifiedPackage();
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path folder_, file_;
};

// One download event as the page receives it.
using EventFn = std::function<void(const Json& event)>;

class Updater {
 public:
  static Result<Updater> create(const Json& settings, UpdaterOptions options);

  // The release to offer, or none when the newest is not higher.
  Result<std::optional<Release>> check() const;
  // Downloads and verifies; "Finished" is left to the caller.
  Result<std::shared_ptr<VerifiedPackage>> download(const Release& release, const EventFn& on_event) const;
  Status install(const VerifiedPackage& package) const;
  // The installation that install() replaces.
  Result<InstallTarget> install_target() const;

  const UpdaterOptions& options() const { return options_; }

 private:
  Updater(std::vector<std::string> endpoints, minisign::PublicKey key, http::Client client, UpdaterOptions options)
      : endpoints_(std::move(endpoints)), key_(key), client_(std::move(client)), options_(std::move(options)) {}

  std::vector<std::string> endpoints_;
  minisign::PublicKey key_;
  http::Client client_;
  UpdaterOptions options_;
};

// The check's answer for the page.
Json update_metadata(uint32_t rid, const std::string& current_version, const Release& release);

}  // namespace updater

// Fails at initialisation when the settings are malformed (no endpoint, a key
// that does not parse).
std::unique_ptr<Plugin> make_updater_plugin(const Json& settings, UpdaterOptions options);

}  // namespace pelio
