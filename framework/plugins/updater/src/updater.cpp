/*
 * Finds, downloads and installs updates, and offers these steps to the page as plugin commands.
 * check() yields a Release, download() turns it into a file whose signature was verified, and
 * install() hands that file to install_package(). Between commands the page holds only numbers,
 * which UpdaterState maps to the shared objects. One mutex guards that map for moments, while
 * another is held for a whole download or install so that two cannot overlap.
 */
#include "framework/plugins/updater.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <variant>

#include "framework/app/app.h"

namespace pelio {
namespace updater {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kPluginName = "updater";
// Progress events are grouped to at least this many bytes (the last one
// carries the rest), so a large package does not flood the page.
constexpr uint64_t kProgressStepBytes = 64 * 1024;

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  // The cast matters because tolower() is undefined for negative char values.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

Json event(std::string_view name, std::optional<Json> data = std::nullopt) {
  Json e = {{"event", name}};
  // Without data the key is left out, not set to null.
  if (data) e["data"] = *data;
  return e;
}

}  // namespace

// The download lives as long as its last shared owner, then goes together with its folder. Errors
// are ignored because a destructor must not throw.
VerifiedPackage::~VerifiedPackage() {
  std::error_code ec;
  fsys::remove_all(folder_, ec);
}

Result<Updater> Updater::create(const Json& settings, UpdaterOptions options) {
  if (!settings.is_object()) return Err(std::string("updater: the settings must be an object"));
  std::vector<std::string> endpoints;
  // An "endpoints" value that is not an array ends in the same error as a missing one.
  if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array())
    for (const auto& e : *it) {
      if (!e.is_string()) return Err(std::string("updater: every endpoint must be a URL text"));
      endpoints.push_back(e.get<std::string>());
    }
  if (endpoints.empty()) return Err(std::string("updater: no update endpoint is configured"));
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return Err(std::string("updater: no public key (\"pubkey\") is configured"));
  auto key = minisign::parse_public_key(pubkey->get<std::string>());
  if (!key) return Err("updater: " + key.error());
  // check() parses this text again and uses the result without testing it, so a bad version has to
  // be refused here.
  if (!parse_semver(options.current_version))
    return Err("updater: the current version \"" + options.current_version + "\" is not a semantic version");
  // Must come before the options are moved into the Updater.
  http::Client client = http::Client::create(options.http);
  return Updater(std::move(endpoints), *key, std::move(client), std::move(options));
}

// Asks the endpoints in order. One without HTTPS, a failed request or a status outside 200 to 299
// leads to the next, and if none answers the last error is returned. The first successful answer
// decides: a malformed description is an error at once, with no further endpoint tried.
Result<std::optional<Release>> Updater::check() const {
  const auto current = *parse_semver(options_.current_version);
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    if (!is_https(endpoint)) {
      last_error = "the update endpoint " + endpoint + " does not use HTTPS";
      continue;
    }
    auto answer = client_.send({.url = endpoint, .headers = {{"Accept", "application/json"}}});
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    // 204 means there is no update, which is a success with an empty value and ends the search.
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status < 200 || answer->status > 299) {
      last_error = "the update endpoint " + endpoint + " answered " + std::to_string(answer->status);
      continue;
    }
    auto release = parse_release(answer->body, options_.target);
    if (!release) return Err(release.error());
    // Equal and older versions count as no update. With 0.1.59 running, 0.1.59 is ignored and
    // 0.1.60 is offered, so an endpoint cannot cause a downgrade through check().
    if (compare(release->version, current) <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  return Err(last_error);
}

// The URL and the signature's form are checked before a folder is made or anything is fetched. The
// file is handed out only after its signature has been verified.
Result<std::shared_ptr<VerifiedPackage>> Updater::download(const Release& release, const EventFn& on_event) const {
  if (!is_https(release.url)) return Err("the package URL " + release.url + " does not use HTTPS");
  auto signature = minisign::parse_signature(release.signature);
  if (!signature) return Err("the release's " + signature.error());

  std::error_code ec;
  fsys::path base = options_.download_dir ? *options_.download_dir : fsys::temp_directory_path(ec);
  // `ec` can only be set when the system's temporary folder was looked up; a configured folder
  // leaves it clear.
  if (ec) return Err("no temporary folder: " + ec.message());
  // A private folder, so nobody can put a link where the package goes.
  std::string pattern = (base / "pelio-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Err("cannot create a folder in " + base.string() + ": " + std::strerror(errno));
  // From here on the package object owns the folder, so each later error return deletes the
  // download.
  auto package = std::make_shared<VerifiedPackage>(pattern, fsys::path(pattern) / "package.tar.gz");

  bool started = false;
  uint64_t n_reported = 0;
  bool too_large = false;
  // Shared with the transfer through its cancel pointer, so it has to outlive the call below.
  std::atomic<bool> stop{false};
  const uint64_t limit = options_.max_package_bytes;
  // Sends "Started" once, either with the first progress report or after the transfer. An unknown
  // length is sent as null.
  auto start = [&](std::optional<uint64_t> n_total) {
    started = true;
    on_event(event("Started", Json{{"contentLength", n_total ? Json(*n_total) : Json(nullptr)}}));
  };
  http::Transfer transfer;
  transfer.cancel = &stop;
  transfer.on_progress = [&](uint64_t n_received, std::optional<uint64_t> n_total) {
    if (!started) start(n_total);
    // An announced length above the limit stops the transfer at the first report, before that much
    // has arrived.
    if (n_received > limit || (n_total && *n_total > limit)) {
      too_large = true;
      stop = true;
      return;
    }
    // With a total of 100000, a report at 40000 sends nothing, one at 70000 sends 70000, and the
    // one at 100000 sends the remaining 30000. The chunk lengths thus add up to the total.
    if (n_received - n_reported >= kProgressStepBytes || (n_total && n_received == *n_total)) {
      on_event(event("Progress", Json{{"chunkLength", n_received - n_reported}}));
      n_reported = n_received;
    }
  };
  auto answer = client_.download_to_file({.url = release.url}, package->file(), transfer);
  // Tested before the answer, so the page hears about the limit and not about a cancelled
  // transfer.
  if (too_large) return Err("the package is larger than the limit of " + std::to_string(limit) + " bytes");
  if (!answer) return Err(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return Err("the package download answered " + std::to_string(answer->status));
  auto size = fsys::file_size(package->file(), ec);
  if (ec) return Err("cannot read the downloaded package: " + ec.message());
  // Covers a transfer that never reported progress.
  if (!started) start(size);
  // Sends what the last step left over, as happens when the total was not known.
  if (size > n_reported) on_event(event("Progress", Json{{"chunkLength", size - n_reported}}));

  // The package limit replaces verify_file()'s default for "Ed" signatures, so raising it also
  // raises how much may be loaded into memory.
  if (auto s = minisign::verify_file(package->file(), key_, *signature, limit); !s)
    return Err("the update was refused: " + s.error());
  return package;
}

Result<InstallTarget> Updater::install_target() const {
  // A configured target takes precedence over the running program's own folder.
  if (options_.install) return *options_.install;
  return own_install_target();
}

// Checks no signature itself; it relies on download() having done so before it returned the
// package.
Status Updater::install(const VerifiedPackage& package) const {
  auto target = install_target();
  if (!target) return Err(target.error());
  return install_package(package.file(), *target);
}

// Missing values are sent as null, so the page finds the same keys in each answer.
Json update_metadata(uint32_t rid, const std::string& current_version, const Release& release) {
  return Json{{"rid", rid},
              {"currentVersion", current_version},
              {"version", release.version_text},
              {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
              {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
              {"rawJson", release.raw}};
}

}  // namespace updater

namespace {

using updater::Release;
using updater::VerifiedPackage;

// What the page refers to by resource id.
using Resource = std::variant<std::shared_ptr<const Release>, std::shared_ptr<VerifiedPackage>>;

// Shared by the commands, which may run at the same time. Where both mutexes are needed, `busy` is
// taken first and `mutex` only inside the short map calls, an order new code should keep.
struct UpdaterState {
  explicit UpdaterState(updater::Updater u) : updater(std::move(u)) {}
  // Const, so commands can use it without a lock as long as they call only const methods.
  const updater::Updater updater;
  std::mutex mutex;
  uint32_t next_rid = 1;                  // guarded by mutex
  std::map<uint32_t, Resource> resources;  // guarded by mutex
  std::mutex busy;                         // held while a download or install runs

  uint32_t add(Resource r) {
    std::lock_guard lock(mutex);
    // Numbers only count up, so the number of a removed resource is not given to the next one.
    uint32_t rid = next_rid++;
    resources.emplace(rid, std::move(r));
    return rid;
  }
  // Returns a copy of the shared pointer, so the object stays alive for the caller even if another
  // command removes it from the map.
  template <class T>
  Result<T> get(const Args& args, std::string_view key) {
    auto rid = args.required_u32(key);
    if (!rid) return Err(rid.error());
    std::lock_guard lock(mutex);
    auto it = resources.find(*rid);
    // The kind is checked along with the number, so passing an update's number for a package gives
    // an error message instead of an exception from std::get.
    if (it == resources.end() || !std::holds_alternative<T>(it->second))
      return Err("the resource " + std::to_string(*rid) + " is not " +
                 (std::is_same_v<T, std::shared_ptr<const Release>> ? "an update" : "a downloaded update"));
    return std::get<T>(it->second);
  }
  void remove(uint32_t rid) {
    std::lock_guard lock(mutex);
    // Dropping the last owner also deletes the downloaded file. An unknown number does nothing.
    resources.erase(rid);
  }
};

const char* kBusy = "an update is already being downloaded or installed";

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(Json settings, UpdaterOptions options) : settings_(std::move(settings)), options_(std::move(options)) {}
  std::string_view name() const override { return updater::kPluginName; }

  // Bad settings surface here and not in the constructor. Each command captures its own shared
  // pointer to the state, so the state lives as long as any command does.
  Status initialize(App& app) override {
    auto made = updater::Updater::create(settings_, options_);
    if (!made) return Err(made.error());
    state_ = std::make_shared<UpdaterState>(std::move(*made));
    auto state = state_;
    auto& commands = app.commands();
    auto name = [](std::string_view c) { return plugin_command(updater::kPluginName, c); };

    // Does not take `busy`, so a check may run during a download. Each update found is stored
    // under a new number, even when it is the same release as before.
    commands.add(name("check"), RunOn::blocking, [state](Invocation&) -> Result<Reply> {
      auto release = state->updater.check();
      if (!release) return Err(release.error());
      // The outer test was for an error; this one is for an empty optional, which the page sees as
      // null.
      if (!*release) return Reply::null();
      auto shared = std::make_shared<const Release>(std::move(**release));
      uint32_t rid = state->add(shared);
      return Reply::json(updater::update_metadata(rid, state->updater.options().current_version, *shared));
    });

    commands.add(name("download"), RunOn::blocking, [state](Invocation& call) -> Result<Reply> {
      auto release = state->get<std::shared_ptr<const Release>>(call.args, "rid");
      if (!release) return Err(release.error());
      auto channel = call.app.channel_arg(call.args, "onEvent");
      if (!channel) return Err(channel.error());
      // A second request is turned away at once instead of waiting for the first to end.
      std::unique_lock busy(state->busy, std::try_to_lock);
      if (!busy) return Err(std::string(kBusy));
      auto package = state->updater.download(**release, [&](const Json& e) { channel->send(e); });
      if (!package) return Err(package.error());
      // Sent after the signature check, so the page never sees "Finished" for a refused package.
      channel->send(Json{{"event", "Finished"}});
      return Reply::json(state->add(*package));
    });

    commands.add(name("install"), RunOn::blocking, [state](Invocation& call) -> Result<Reply> {
      // Only proves that the number names an update; the installation itself uses nothing but the
      // package.
      auto update = state->get<std::shared_ptr<const Release>>(call.args, "updateRid");
      if (!update) return Err(update.error());
      auto package = state->get<std::shared_ptr<VerifiedPackage>>(call.args, "bytesRid");
      if (!package) return Err(package.error());
      std::unique_lock busy(state->busy, std::try_to_lock);
      if (!busy) return Err(std::string(kBusy));
      if (auto s = state->updater.install(**package); !s) return Err(s.error());
      // Done only after success, so a failed install can be tried again without another download.
      // The number was already read by get() above, so it can be used directly. `package` still
      // holds the file until the command returns.
      state->remove(*call.args.required_u32("bytesRid"));
      return Reply::null();
    });

    commands.add(name("download_and_install"), RunOn::blocking, [state](Invocation& call) -> Result<Reply> {
      auto release = state->get<std::shared_ptr<const Release>>(call.args, "rid");
      if (!release) return Err(release.error());
      auto channel = call.app.channel_arg(call.args, "onEvent");
      if (!channel) return Err(channel.error());
      std::unique_lock busy(state->busy, std::try_to_lock);
      if (!busy) return Err(std::string(kBusy));
      // A copy that cannot be replaced is refused before the download.
      auto target = state->updater.install_target();
      if (!target) return Err(target.error());
      if (auto s = updater::check_installation(*target); !s) return Err(s.error());
      // This package gets no number. It belongs to this call alone and is deleted when the call
      // returns, whether or not the install worked.
      auto package = state->updater.download(**release, [&](const Json& e) { channel->send(e); });
      if (!package) return Err(package.error());
      // install_package() checks the installation again, as it may have changed during the
      // download.
      if (auto s = state->updater.install(**package); !s) return Err(s.error());
      // Here "Finished" follows the install, while the download command sends it once the package
      // is verified.
      channel->send(Json{{"event", "Finished"}});
      return Reply::null();
    });
    return {};
  }

 private:
  // Kept from construction because the Updater is built only in initialize().
  Json settings_;
  UpdaterOptions options_;
  std::shared_ptr<UpdaterState> state_;
};

}  // namespace

// Validates nothing, so it returns a plugin even for unusable settings.
std::unique_ptr<Plugin> make_updater_plugin(const Json& settings, UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(settings, std::move(options));
}

}  // namespace pelio
