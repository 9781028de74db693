/*
 * Runs the updater against a loopback HTTPS server and a throw-away installation folder. A test
 * states with serve which release is on offer, then lets the updater check, download and install
 * it, and looks at the program file and at what is left on disk. The server's handler reads the
 * offered release under the same mutex that serve takes. Most tests drive the Updater directly;
 * one goes through the plugin's commands and a fake page, and the last only creates updaters from
 * good and bad settings.
 */
#include "framework/plugins/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <mutex>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"
#include "loopback_server.h"
#include "test_signing.h"

namespace {

using namespace pelio;
using pelio::testing::Answer;
using pelio::testing::LoopbackServer;
using pelio::testing::RecordedRequest;
using pelio::testing::TarEntry;
namespace fsys = std::filesystem;

// A package of the new version: program, marker and a library, with enough
// bytes to arrive in many pieces.
std::string new_package(std::string program = "#!/bin/sh\necho 0.1.59\n") {
  // Random bytes: gzip cannot shrink them.
  std::string big(300 * 1000, '\0');
  // Two calls therefore never give the same package in practice, so a test must sign the very
  // string it serves. The fixture's key_ has already initialised libsodium by the time a test body
  // gets here.
  randombytes_buf(big.data(), big.size());
  return pelio::testing::make_tar_gz({
      {.path = "./", .kind = TarEntry::Folder, .mode = 0755},
      {.path = "./pelio", .content = std::move(program), .mode = 0755},
      {.path = "./.pelio-install", .content = ""},
      {.path = "lib", .kind = TarEntry::Folder, .mode = 0755},
      {.path = "lib/libvoice.so", .content = big},
      {.path = "lib/libvoice.so.1", .kind = TarEntry::Symlink, .link_target = "libvoice.so"},
  });
}

// The certificates are made once for the whole suite; folders, signing key and server are new for
// each test.
class Updates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_dir_ = new fsys::path(pelio::testing::make_temp_dir("pelio-updater-pki"));
    auto pki = pelio::testing::make_test_pki(*pki_dir_);
    ASSERT_TRUE(pki) << pki.error();
    // Must be set before a fixture object is constructed, because the initialiser of server_ reads
    // pki_->server.
    pki_ = new pelio::testing::TestPki(std::move(*pki));
  }
  static void TearDownTestSuite() {
    fsys::remove_all(*pki_dir_);
    delete pki_;
    delete pki_dir_;
  }
  static inline fsys::path* pki_dir_ = nullptr;
  static inline pelio::testing::TestPki* pki_ = nullptr;

  void SetUp() override {
    ASSERT_NE(pki_, nullptr);
    // A proxy configured on the developer's machine could draw away requests meant for the
    // loopback server. The overrides last as long as env_ does, that is, for the whole test.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      env_.push_back(std::make_unique<pelio::testing::ScopedEnv>(name, std::nullopt));
    fsys::create_directories(install_);
    // The old program prints 0.1.58 and the packaged one 0.1.59, so reading the file tells which
    // version is installed.
    ASSERT_TRUE(fs::write_atomic(install_ / "pelio", "#!/bin/sh\necho 0.1.58\n"));
    ::chmod((install_ / "pelio").c_str(), 0755);
    // The marker may be empty; its presence is what counts. Without it install refuses to replace
    // the folder, which two tests below rely on.
    ASSERT_TRUE(fs::write_atomic(install_ / ".pelio-install", ""));
    fsys::create_directories(downloads_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  // The release description names this server's package URL.
  void serve(std::string version, std::string package, std::string signature, size_t chunk_bytes = 16 * 1024) {
    // All four values change under one lock, so a request never sees the version of one release
    // with the signature of another.
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
    package_ = std::move(package);
    signature_ = std::move(signature);
    chunk_bytes_ = chunk_bytes;
  }

  Answer answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.target == "/updates/latest.json") {
      // Built anew for each request, so an updater that already exists sees the next release as
      // soon as serve has been called.
      Json d = {{"version", version_},
                {"notes", "Notes"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server_.url("/pelio.tar.gz")}, {"signature", signature_}}}}}};
      return Answer{.headers = {{"Content-Type", "application/json"}}, .body = json::write(d)};
    }
    // Small chunks with a pause between them make the body arrive in pieces: 300,000 random bytes
    // at 16 KiB each need at least 19.
    if (r.target == "/pelio.tar.gz")
      return Answer{.body = package_, .chunk_bytes = chunk_bytes_, .chunk_pause = std::chrono::milliseconds(1)};
    return Answer{.status = 404};
  }

  Json settings(std::string endpoint = "") const {
    // An empty endpoint stands for this fixture's own server; a test passes another one to point
    // the updater elsewhere.
    if (endpoint.empty()) endpoint = server_.url("/updates/latest.json");
    return Json{{"endpoints", {endpoint}}, {"pubkey", key_.pubkey_setting()}};
  }
  UpdaterOptions options() const {
    // Offers are compared with this version, not with what the installed script prints. The extra
    // root lets the client accept the suite's own certificate authority.
    return UpdaterOptions{.current_version = "0.1.58",
                          .install = updater::InstallTarget{.folder = install_, .program_name = "pelio"},
                          .http = {.extra_root_pem_for_tests = pki_->ca_pem},
                          .download_dir = downloads_};
  }
  updater::Updater make() const {
    auto u = updater::Updater::create(settings(), options());
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns an Updater.
    EXPECT_TRUE(u) << (u ? "" : u.error());
    return std::move(*u);
  }
  std::string installed_program() const { return fs::read_all(install_ / "pelio").value_or("<none>"); }
  // Nothing but the installation itself is left beside it, and no download.
  void expect_no_leftovers() const {
    size_t n = 0;
    // Looks at the parent of the installation, where a staging folder or a backup of the old
    // version would show up as a second entry.
    for (const auto& e : fsys::directory_iterator(dir_ / "opt")) {
      ++n;
      EXPECT_EQ(e.path(), install_);
    }
    EXPECT_EQ(n, 1u);
    // A caller that holds a downloaded package must let go of it before this check.
    EXPECT_TRUE(fsys::is_empty(downloads_));
  }

  std::vector<std::unique_ptr<pelio::testing::ScopedEnv>> env_;
  // Members are initialised in the order they are declared: install_ and downloads_ are built from
  // dir_, so it has to stay above them.
  fsys::path dir_ = pelio::testing::make_temp_dir("pelio-updater");
  fsys::path install_ = dir_ / "opt" / "pelio";
  fsys::path downloads_ = dir_ / "downloads";
  pelio::testing::TestKey key_ = pelio::testing::make_test_key();
  std::mutex mutex_;
  std::string version_ = "0.1.59", package_, signature_;
  size_t chunk_bytes_ = 0;
  // Declared last so that it is destroyed first, while the mutex and the release data its handler
  // uses still exist. Its initialiser also needs the suite's certificates.
  LoopbackServer server_{[this](const RecordedRequest& r) { return answer(r); }, pki_->server};
};

TEST_F(Updates, OffersOnlyAStrictlyHigherVersion) {
  auto pkg = new_package();
  auto u = make();
  serve("0.1.59", pkg, key_.signature_setting(pkg));
  auto offered = u.check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version_text, "0.1.59");
  // The 7 is an arbitrary resource id; it only has to come back unchanged as rid.
  Json meta = updater::update_metadata(7, "0.1.58", **offered);
  EXPECT_EQ(meta["rid"], 7);
  EXPECT_EQ(meta["currentVersion"], "0.1.58");
  EXPECT_EQ(meta["version"], "0.1.59");
  EXPECT_EQ(meta["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(meta["body"], "Notes");
  EXPECT_EQ(meta["rawJson"]["notes"], "Notes");

  // Equal, lower, a pre-release of the running version, and 0.0.100, whose large patch number must
  // not outweigh the lower minor number. Each is a successful check with an empty offer, not an
  // error.
  for (const char* not_newer : {"0.1.58", "0.1.57", "0.1.58-rc.1", "0.0.100"}) {
    serve(not_newer, pkg, key_.signature_setting(pkg));
    auto none = u.check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value()) << not_newer;
  }
  EXPECT_EQ(server_.requests().back().header("Accept"), "application/json");
}

TEST_F(Updates, RefusesPlainHttpEndpointsAndPackageUrls) {
  LoopbackServer plain([](const RecordedRequest&) {
    return Answer{.body = R"({"version":"9.0.0","url":"http://127.0.0.1/x","signature":"s"})"};
  });
  auto u = updater::Updater::create(settings(plain.url("/updates/latest.json")), options());
  ASSERT_TRUE(u);
  auto r = u->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update endpoint " + plain.url("/updates/latest.json") + " does not use HTTPS");
  // Version 9.0.0 would have been offered had it been fetched. No recorded request shows that the
  // refusal comes before anything is sent.
  EXPECT_EQ(plain.requests().size(), 0u);

  // Filled in by hand, since check would not get as far as a release here; this way download has
  // to test the URL on its own account.
  updater::Release release;
  release.url = plain.url("/pelio.tar.gz");
  release.signature = key_.signature_setting("x");
  auto d = u->download(release, [](const Json&) {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "the package URL " + release.url + " does not use HTTPS");
  EXPECT_EQ(plain.requests().size(), 0u);
}

TEST_F(Updates, DownloadEventsArriveInOrderAndAddUpToThePackage) {
  auto pkg = new_package();
  serve("0.1.59", pkg, key_.signature_setting(pkg));
  auto u = make();
  auto release = u.check();
  // Two layers are tested: the check itself succeeded, and it found an update.
  ASSERT_TRUE(release && release->has_value());
  std::vector<Json> events;
  auto package = u.download(**release, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(package) << package.error();
  // Started and at least two pieces. Every later event has to be Progress, because download itself
  // sends no Finished; that event appears only in the test of the page's commands.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], (Json{{"event", "Started"}, {"data", {{"contentLength", pkg.size()}}}}));
  uint64_t sum = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, pkg.size());
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.58\n");  // downloading installs nothing

  ASSERT_TRUE(u.install(**package));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.59\n");
  EXPECT_EQ(fsys::read_symlink(install_ / "lib" / "libvoice.so.1"), "libvoice.so");
  EXPECT_EQ(fsys::status(install_ / "pelio").permissions() & fsys::perms::owner_exec, fsys::perms::owner_exec);
  package->reset();
  // The reset above comes first because the downloads folder must be empty by now.
  expect_no_leftovers();
}

TEST_F(Updates, LegacySignaturesVerifyToo) {
  auto pkg = new_package();
  // The legacy variant signs the whole package instead of its digest; the rest of the path is the
  // same.
  serve("0.1.59", pkg, key_.signature_setting(pkg, /*prehashed=*/false));
  auto u = make();
  auto release = u.check();
  ASSERT_TRUE(release && release->has_value());
  auto package = u.download(**release, [](const Json&) {});
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(u.install(**package));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.59\n");
}

TEST_F(Updates, AFlippedByteOrAnAlteredTrustedCommentInstallsNothing) {
  auto pkg = new_package();
  auto flipped = pkg;
  // Changes one bit in the middle and keeps the size, while the signature served is still the one
  // for the untouched package.
  flipped[flipped.size() / 2] ^= 0x20;
  auto altered = key_.signature_file(pkg, true);
  // The newline in the search text skips the first line, whose "untrusted comment: " contains the
  // same words. It is 18 characters long, so at lands on the first letter of the comment: the t of
  // timestamp, which becomes T.
  auto at = altered.find("\ntrusted comment: ") + 18;
  altered[at] = altered[at] == 't' ? 'T' : 't';
  struct Case {
    std::string package, signature, error;
  } cases[] = {
      {flipped, key_.signature_setting(pkg), "the update was refused: the package's signature does not verify"},
      {pkg, pelio::testing::base64(altered),
       "the update was refused: the signature's trusted comment does not verify"},
      {pkg, pelio::testing::make_test_key().signature_setting(pkg), "not with the update key"},
  };
  auto u = make();
  // One updater goes through all the cases, so a refused package must not keep the next download
  // from running.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    serve("0.1.59", c.package, c.signature);
    auto release = u.check();
    ASSERT_TRUE(release && release->has_value());
    std::vector<Json> events;
    auto package = u.download(**release, [&](const Json& e) { events.push_back(e); });
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().find(c.error), std::string::npos) << package.error();
    // A listener must not be told that an update finished when it was refused.
    for (const auto& e : events) EXPECT_NE(e["event"], "Finished");
    EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.58\n");
    expect_no_leftovers();
  }
}

TEST_F(Updates, HostilePackagesAndForeignInstallationsLeaveTheProgramInPlace) {
  auto u = make();
  // Signs whatever bytes it is given with the right key. Download then accepts them, and the
  // refusal has to come from install.
  auto signed_package = [&](const std::string& bytes) {
    serve("0.1.59", bytes, key_.signature_setting(bytes));
    auto release = u.check();
    EXPECT_TRUE(release && release->has_value());
    auto package = u.download(**release, [](const Json&) {});
    EXPECT_TRUE(package) << (package ? "" : package.error());
    return std::move(*package);
  };
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;
  } cases[] = {
      {{{.path = "pelio", .mode = 0755}, {.path = ".pelio-install"}, {.path = "../escape"}}, "leaves its folder"},
      {{{.path = "/etc/escape"}}, "absolute path"},
      {{{.path = "pelio", .mode = 0755}, {.path = "lib", .kind = TarEntry::Symlink, .link_target = "../../etc"}},
       "links outside its folder"},
      {{{.path = "pelio", .mode = 0755}, {.path = "copy", .kind = TarEntry::Hardlink, .link_target = "pelio"}},
       "hard link"},
      {{{.path = "pelio", .mode = 0755}}, "the package has no marker file"},
      {{{.path = ".pelio-install"}, {.path = "other", .mode = 0755}}, "the package has no program pelio"},
  };
  // The first package puts its escaping entry after a valid program and marker, so the refusal may
  // come when part of it has already been read. The last two are harmless in their paths but lack
  // the marker or the program.
  for (const auto& c : cases) {
    auto package = signed_package(pelio::testing::make_tar_gz(c.entries));
    auto s = u.install(*package);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.58\n");
    // A file written next to the installation would be caught by expect_no_leftovers; this looks
    // one level higher.
    EXPECT_FALSE(fsys::exists(dir_ / "escape"));
    package.reset();
    expect_no_leftovers();
  }

  // A copy that was not installed from a package is never replaced.
  fsys::remove(install_ / ".pelio-install");
  // The package is a good one this time, so the only reason left to refuse is the missing marker
  // in the installed folder.
  auto package = signed_package(new_package());
  auto s = u.install(*package);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("was not installed from an update package"), std::string::npos) << s.error();
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.58\n");
}

// The page's side: commands with a channel, through the command table.
struct FakePage : PageSink {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<uint32_t, std::string>> channel;
  // Both methods copy the text they are given, so the records do not depend on the caller's
  // buffers.
  void deliver_event(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  void deliver_channel(uint32_t id, std::string_view m) override { channel.emplace_back(id, m); }
};

TEST_F(Updates, ThePageChecksThenDownloadsAndInstallsThroughItsCommands) {
  ManualMainThread main;
  App app(main, 1);
  FakePage page;
  app.events().attach(&page);
  ASSERT_TRUE(app.add_plugin(make_updater_plugin(settings(), options())));
  // Finds the command by its full name and runs the handler directly on the test's thread. That
  // the command is registered as blocking is therefore checked separately.
  auto call = [&](std::string_view command, Json args) -> Result<Reply> {
    std::string name = plugin_command("updater", command);
    const Command* cmd = app.commands().find(name);
    EXPECT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->run_on, RunOn::blocking);
    Invocation inv{name, Args(name, std::move(args)), {}, false, app};
    return cmd->handler(inv);
  };

  auto old = new_package();
  serve("0.1.58", old, key_.signature_setting(old));
  auto none = call("check", Json::object());
  ASSERT_TRUE(none) << none.error();
  // No update is a successful reply holding null, which the page can tell apart from a failed
  // check.
  EXPECT_TRUE(none->value().is_null());

  auto pkg = new_package();
  serve("0.1.59", pkg, key_.signature_setting(pkg));
  auto offered = call("check", Json::object());
  ASSERT_TRUE(offered) << offered.error();
  Json meta = offered->value();
  EXPECT_EQ(meta["version"], "0.1.59");

  // 999 was never handed out as a resource, so the command has to fail on the lookup.
  auto bad_rid = call("download_and_install", Json{{"rid", 999}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_FALSE(bad_rid);
  EXPECT_EQ(bad_rid.error(), "the resource 999 is not an update");

  auto done = call("download_and_install", Json{{"rid", meta["rid"]}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(done) << done.error();
  // Messages for the page wait in the main thread's queue, and the channel records are complete
  // only once it has been drained.
  main.drain();
  ASSERT_GE(page.channel.size(), 3u);
  uint64_t sum = 0;
  for (size_t i = 0; i < page.channel.size(); ++i) {
    EXPECT_EQ(page.channel[i].first, 4u);
    // Each frame carries its position, counted from 0 without gaps. The first message is Started,
    // the last is Finished, and the lengths in between must add up to the package size.
    auto frame = *json::parse(page.channel[i].second);
    EXPECT_EQ(frame["index"], i);
    const Json& m = frame["message"];
    if (i == 0) EXPECT_EQ(m, (Json{{"event", "Started"}, {"data", {{"contentLength", pkg.size()}}}}));
    else if (i + 1 == page.channel.size()) EXPECT_EQ(m, (Json{{"event", "Finished"}}));
    else sum += m["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, pkg.size());
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.59\n");

  // Download and install as two steps.
  auto newer = new_package("#!/bin/sh\necho 0.1.60\n");
  serve("0.1.60", newer, key_.signature_setting(newer));
  Json second = call("check", Json::object())->value();
  // The reply is itself a resource id. It stands for the downloaded package and goes to install as
  // bytesRid, next to the id of the update.
  auto bytes = call("download", Json{{"rid", second["rid"]}, {"onEvent", "__CHANNEL__:5"}});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.59\n");
  auto installed = call("install", Json{{"updateRid", second["rid"]}, {"bytesRid", bytes->value()}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho 0.1.60\n");
  // The package was used up.
  EXPECT_FALSE(call("install", Json{{"updateRid", second["rid"]}, {"bytesRid", bytes->value()}}));

  // A copy that cannot be replaced is refused before anything is fetched.
  fsys::remove(install_ / ".pelio-install");
  // Counted after all earlier traffic; the same count after the refused command proves that no
  // request was made. The update id is still the valid one from the second check.
  size_t n_requests = server_.requests().size();
  auto refused = call("download_and_install", Json{{"rid", second["rid"]}, {"onEvent", "__CHANNEL__:6"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("was not installed from an update package"), std::string::npos) << refused.error();
  EXPECT_EQ(server_.requests().size(), n_requests);
}

TEST(UpdaterSettings, MalformedSettingsFailInitialisation) {
  auto key = pelio::testing::make_test_key();
  // No installation folder is given, so these calls succeed or fail on the settings alone.
  UpdaterOptions options{.current_version = "0.1.58"};
  EXPECT_FALSE(updater::Updater::create(Json{{"pubkey", key.pubkey_setting()}}, options));
  EXPECT_FALSE(updater::Updater::create(Json{{"endpoints", {"https://h/u.json"}}}, options));
  EXPECT_FALSE(updater::Updater::create(Json{{"endpoints", {"https://h/u.json"}}, {"pubkey", "bm9wZQ=="}}, options));
  // With both settings in order the same call succeeds, so the refusals above come from the
  // missing endpoints, the missing key and the key that does not parse.
  EXPECT_TRUE(updater::Updater::create(Json{{"endpoints", {"https://h/u.json"}}, {"pubkey", key.pubkey_setting()}},
                                       options));
}

}  // namespace
