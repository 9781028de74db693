// Finding somewhere to play sound: a sound server's socket or an ALSA card.
#include "read_aloud/commands/audio_output.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "read_aloud/voices/kitten/tests/fst_fixture.h"

namespace pelio::read_aloud::audio_output {
namespace {

using pelio::test::ScratchDir;
using pelio::test::write_file;
namespace fs = std::filesystem;

// A listening Unix socket at `path`, as a sound server leaves it.
struct Socket {
  int fd = -1;
  explicit Socket(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the socket node on disk and no listen follows, so available() can't depend on a
    // successful connection.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
  }
  ~Socket() { ::close(fd); }
};

TEST(AudioOutput, ASoundServerOrACardCountsAndNothingElse) {
  ScratchDir dir;
  const fs::path run = dir.path() / "run";
  fs::create_directories(run);
  // The baseline has no server address and points at paths that don't exist. The probes below copy
  // it and change one field, so a different answer comes from that field.
  Probe none{"", run, dir.path() / "no-such-cards", dir.path() / "no-system-pulse"};
  EXPECT_FALSE(available(none));

  // This file exists but names no card, so finding the file can't be enough.
  write_file(dir.path() / "cards-none", "--- no soundcards ---\n");
  write_file(dir.path() / "cards-one", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n                      HDA Intel PCH at 0xf7f10000 irq 33\n");
  Probe no_cards = none;
  no_cards.alsa_cards = dir.path() / "cards-none";
  EXPECT_FALSE(available(no_cards));
  Probe a_card = none;
  a_card.alsa_cards = dir.path() / "cards-one";
  EXPECT_TRUE(available(a_card));

  Probe remote = none;
  // Nothing in the test serves this address; a configured server counts by being named.
  remote.pulse_server = "tcp:sound.example:4713";
  EXPECT_TRUE(available(remote));

  // A plain file where a socket belongs is not a server.
  write_file(run / "pulse" / "native", "");
  EXPECT_FALSE(available(none));
  // bind fails on a path that already exists, so the plain file has to go first.
  fs::remove(run / "pulse" / "native");
  for (const fs::path& where : {run / "pulse" / "native", run / "pipewire-0", dir.path() / "system" / "native"}) {
    SCOPED_TRACE(where.string());
    Socket server(where);
    Probe probe = none;
    probe.system_pulse = dir.path() / "system" / "native";
    EXPECT_TRUE(available(probe));
  }
}

}  // namespace
}  // namespace pelio::read_aloud::audio_output
