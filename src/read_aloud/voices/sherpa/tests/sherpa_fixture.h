// The sherpa-onnx fixture models of the build tree (tools/fixtures), copied
// into scratch folders the tests may damage, and standard error captured
// while a call runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "read_aloud/voices/kitten/tests/kitten_fixture.h"

namespace pelio::test {

inline const std::filesystem::path kSherpaFixtures = PELIO_SHERPA_FIXTURES;

// A complete Kitten folder: the generated model plus the front-end files.
inline std::filesystem::path kitten_folder(const ScratchDir& dir) {
  const std::filesystem::path folder = dir.path() / "kitten";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kSherpaFixtures / "kitten" / "model.onnx", folder / "model.onnx");
  std::filesystem::copy_file(kSherpaFixtures / "kitten" / "voices.bin", folder / "voices.bin");
  write_kitten_frontend_files(folder);
  return folder;
}

inline std::filesystem::path supertonic_folder(const ScratchDir& dir) {
  const std::filesystem::path folder = dir.path() / "supertonic";
  std::filesystem::copy(kSherpaFixtures / "supertonic", folder, std::filesystem::copy_options::recursive);
  return folder;
}

// Everything written to standard error while `f` runs.
template <class F>
std::string capture_stderr(F f) {
  fflush(stderr);
  char path[] = "/tmp/pelio-stderr-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::string text = read_file(path);
  unlink(path);
  return text;
}

}  // namespace pelio::test
