/*
 * Checks the plug-in from outside by running the probe as real processes on a private session bus.
 * The fixture starts dbus-daemon and puts its address into the environment, which each Child
 * inherits when spawned. A test waits for "primary" from the first probe before it starts another,
 * since that line shows that the name is held, and then compares exit statuses and the JSON lines
 * the first one prints. SharedBus repeats the setup with a bus open to other users.
 */
#include "framework/plugins/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/base/json.h"
#include "loopback_server.h"

namespace {

using namespace pelio;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with its output pipes; killed if still running at the end.
struct Child {
  // 0 means there is nothing to kill or reap. wait() resets it after reaping, so the destructor
  // cannot signal a later process that got the same number.
  GPid pid = 0;
  int out_fd = -1, err_fd = -1;
  // Bytes already read beyond the last returned line. read_rest reads the pipe itself and does not
  // return what is held here.
  std::string out_buffer;

  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
  }

  // Takes argv by value because GLib wants writable char pointers; they stay valid since argv is
  // not changed afterwards. A failed start is recorded as a test failure and gives nullptr.
  static std::unique_ptr<Child> spawn(std::vector<std::string> argv, const fsys::path& cwd) {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    auto child = std::make_unique<Child>();
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the process for waitpid in wait() and the destructor. The null
    // environment means the child inherits the test's, including variables set just before.
    if (!g_spawn_async_with_pipes(cwd.c_str(), raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                  &child->pid, nullptr, &child->out_fd, &child->err_fd, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return nullptr;
    }
    return child;
  }

  // The next whole line of standard output, or none within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // Fixed once, so output that arrives in pieces cannot stretch the timeout.
    auto deadline = Clock::now() + timeout;
    while (true) {
      // Looks in the buffer before reading, because one read may bring several lines.
      if (auto nl = out_buffer.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer.substr(0, nl);
        out_buffer.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_fd, POLLIN, 0};
      // A timeout and an interrupting signal both go back to the top, where the time left decides.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_fd, buf, sizeof buf);
      // The pipe has ended; an unfinished last line is not returned.
      if (n <= 0) return std::nullopt;
      out_buffer.append(buf, static_cast<size_t>(n));
    }
  }

  // Blocks until the writing end is closed, so call it once the child has ended.
  std::string read_rest(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  // Exit status, or none when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      g_usleep(10000);
    }
    return std::nullopt;
  }
};

// A private session bus for the test, stopped at the end.
struct SingleInstanceBus : ::testing::Test {
  std::string address;
  GPid daemon_pid = 0;
  fsys::path dir = pelio::testing::make_temp_dir("pelio-single-instance");
  // Optional because the address is known only once the daemon has started.
  std::optional<pelio::testing::ScopedEnv> bus_env;

  void SetUp() override { start({"dbus-daemon", "--session"}); }

  // Starts the daemon with `argv` plus the options that make it print its
  // address and process id.
  void start(std::vector<std::string> argv) {
    // With --fork the started process exits as soon as the daemon runs in the background, so the
    // synchronous spawn below can return with both printed lines.
    for (const char* a : {"--fork", "--nopidfile", "--print-address=1", "--print-pid=1"}) argv.emplace_back(a);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                      nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
      GTEST_SKIP() << "dbus-daemon cannot be started";
    std::string text = out;
    g_free(out);
    // The first line is the address and the second the process id; stoi stops at the newline after
    // it.
    auto nl = text.find('\n');
    address = text.substr(0, nl);
    daemon_pid = std::stoi(text.substr(nl + 1));
    bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  }

  void TearDown() override {
    // The check matters after a skipped start: kill with pid 0 would signal the test's whole
    // process group.
    if (daemon_pid > 0) ::kill(daemon_pid, SIGTERM);
    fsys::remove_all(dir);
  }
};

TEST_F(SingleInstanceBus, ASecondLaunchHandsOverArgumentsAndDirectoryAndExitsZero) {
  const std::string id = "org.pelio.test" + std::to_string(::getpid());
  auto first = Child::spawn({PROBE_PATH, id, "--first"}, dir);
  ASSERT_TRUE(first);
  // Without this wait the second launch might claim the name first.
  ASSERT_EQ(first->read_line(std::chrono::seconds(10)), "primary");

  // The second launch runs with a home of its own, which must stay empty.
  auto home = dir / "home";
  // The space shows that the folder's name arrives unchanged.
  auto cwd = dir / "work dir";
  fsys::create_directories(home);
  fsys::create_directories(cwd);
  // Set after the first probe was started, so only the later launches see these folders.
  pelio::testing::ScopedEnv home_env("HOME", home.string());
  pelio::testing::ScopedEnv data_env("XDG_DATA_HOME", (home / "data").string());
  pelio::testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home / "config").string());
  auto started = Clock::now();
  auto second = Child::spawn({PROBE_PATH, id, "/tmp/x.epub"}, cwd);
  ASSERT_TRUE(second);
  auto status = second->wait(std::chrono::seconds(10));
  // Well below the hand-over timeout of 10 s, so a launch that merely waited for that to run out
  // would fail here.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  ASSERT_EQ(status, 0) << second->read_rest(second->err_fd);
  EXPECT_EQ(second->read_rest(second->out_fd), "");  // never became "primary"
  EXPECT_TRUE(fsys::is_empty(home));

  auto handed = first->read_line(std::chrono::seconds(10));
  ASSERT_TRUE(handed);
  auto got = json::parse(*handed);
  ASSERT_TRUE(got) << *handed;
  // The identifier is absent because the probe leaves it out of the list it gives the plug-in.
  EXPECT_EQ((*got)["args"], Json::array({PROBE_PATH, "/tmp/x.epub"}));
  EXPECT_EQ((*got)["cwd"], cwd.string());

  // Invalid UTF-8 is replaced, not refused by the bus.
  auto third = Child::spawn({PROBE_PATH, id, "a\xff.epub"}, cwd);
  ASSERT_EQ(third->wait(std::chrono::seconds(10)), 0);
  auto handed_again = first->read_line(std::chrono::seconds(10));
  ASSERT_TRUE(handed_again);
  // The single byte FF becomes U+FFFD, which is three bytes in UTF-8. Index 1 is used because the
  // program path comes first.
  EXPECT_EQ((*json::parse(*handed_again))["args"][1], "a\xEF\xBF\xBD.epub");
}

TEST_F(SingleInstanceBus, AfterTheFirstInstanceEndsTheNextLaunchRunsItself) {
  const std::string id = "org.pelio.test" + std::to_string(::getpid()) + "b";
  pelio::testing::ScopedEnv quit("PROBE_QUIT", "1");
  // The second round prints "primary" only if the bus dropped the name when the first probe ended.
  for (int i = 0; i < 2; ++i) {
    auto probe = Child::spawn({PROBE_PATH, id}, dir);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->read_line(std::chrono::seconds(10)), "primary");
    EXPECT_EQ(probe->wait(std::chrono::seconds(10)), 0);
  }
}

// A bus that lets every user connect, so that another user's launch can
// reach the running instance; it must be turned away.
struct SharedBus : SingleInstanceBus {
  // The other user's launch runs a copy of the probe from here: the checkout
  // (and so the build) may lie in a folder that only its owner can enter.
  fsys::path open_dir;

  // Skips before creating anything, so open_dir stays empty and TearDown leaves it alone.
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a launch as another user";
    // A writable array, because mkdtemp fills in the X characters in place. The folder starts out
    // open to its owner only, hence the chmod further down.
    char open_template[] = "/tmp/pelio-other-user-XXXXXX";
    ASSERT_NE(::mkdtemp(open_template), nullptr);
    open_dir = open_template;
    ::chmod(open_dir.c_str(), 0755);
    fsys::copy_file(PROBE_PATH, open_dir / "probe");
    // The other user needs read and execute rights on the copy, whatever mode the built probe has.
    fsys::permissions(open_dir / "probe", fsys::perms::owner_all | fsys::perms::group_read | fsys::perms::group_exec |
                                              fsys::perms::others_read | fsys::perms::others_exec);
    auto config = dir / "bus.conf";
    // An abstract socket has no file, so no folder permissions can keep the other user out and
    // nothing is left to delete.
    std::string abstract = "/tmp/pelio-test-bus-" + std::to_string(::getpid());
    FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The policy lets every user connect, send and own names, so a refusal in the test comes from
    // the program and not from the bus. EXTERNAL authentication is how the bus learns each
    // caller's user id.
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:abstract=%s</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 abstract.c_str());
    // Closing writes out the buffered text, which must be on disk before the daemon reads it.
    std::fclose(f);
    start({"dbus-daemon", "--config-file=" + config.string()});
  }

  void TearDown() override {
    if (!open_dir.empty()) fsys::remove_all(open_dir);
    SingleInstanceBus::TearDown();
  }
};

TEST_F(SharedBus, ALaunchByAnotherUserIsRefused) {
  const std::string id = "org.pelio.test" + std::to_string(::getpid()) + "c";
  auto first = Child::spawn({PROBE_PATH, id}, dir);
  ASSERT_TRUE(first);
  // The message after << is evaluated only on failure: it gives the probe a second to end and then
  // shows its errors.
  ASSERT_EQ(first->read_line(std::chrono::seconds(10)), "primary") << (first->wait(std::chrono::seconds(1)), first->read_rest(first->err_fd));

  std::vector<std::string> argv = {(open_dir / "probe").string(), id, "/tmp/x.epub"};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  // The function runs in the child before the probe starts. Groups go first and the user last,
  // because after setuid the process may no longer change the others. Status 99 tells a failed
  // switch from the probe's own results.
  ASSERT_TRUE(g_spawn_sync(open_dir.c_str(), raw.data(), nullptr, G_SPAWN_DEFAULT,
                           [](gpointer) {
                             // nobody
                             if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                               ::_exit(99);
                           },
                           nullptr, nullptr, &err, &status, nullptr));
  std::string err_text = err ? err : "";
  g_free(err);
  ASSERT_TRUE(WIFEXITED(status));
  // A refusal does not count as a vanished owner, so the launch ends with 1 without trying again.
  EXPECT_EQ(WEXITSTATUS(status), 1) << err_text;
  EXPECT_NE(err_text.find("Failed to hand this launch to the running instance: "), std::string::npos) << err_text;
  EXPECT_NE(err_text.find("AccessDenied"), std::string::npos) << err_text;
  // The running instance ran nothing for it.
  EXPECT_EQ(first->read_line(std::chrono::milliseconds(500)), std::nullopt);
}

TEST(SingleInstance, WithoutASessionBusRunsAloneAfterOneLine) {
  auto dir = pelio::testing::make_temp_dir("pelio-single-instance");
  // Points into a new, empty folder where no socket exists, so connecting fails.
  pelio::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  pelio::testing::ScopedEnv quit("PROBE_QUIT", "1");
  auto probe = Child::spawn({PROBE_PATH, "org.pelio.lonely"}, dir);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->read_line(std::chrono::seconds(10)), "primary");
  EXPECT_EQ(probe->wait(std::chrono::seconds(10)), 0);
  std::string err = probe->read_rest(probe->err_fd);
  EXPECT_TRUE(err.starts_with("No session bus, running as a lone instance: ")) << err;
  // Counts newlines, so a second message would fail the test.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  fsys::remove_all(dir);
}

TEST(SingleInstance, NamesFollowTheIdentifier) {
  EXPECT_EQ(single_instance::bus_name("com.pelioapp"), "com.pelioapp.SingleInstance");
  EXPECT_EQ(single_instance::object_path("com.pelioapp"), "/com/pelioapp/SingleInstance");
  // The hyphen is not allowed in an object path and turns into an underscore.
  EXPECT_EQ(single_instance::object_path("com.my-app"), "/com/my_app/SingleInstance");
}

}  // namespace
