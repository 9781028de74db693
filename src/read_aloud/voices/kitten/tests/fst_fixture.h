// Test helper: compiles text FSTs with OpenFst's own tools into a scratch
// folder and runs its command-line oracle.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace pelio::test {

// Owns one folder whose destructor removes the whole tree, so paths taken from it are valid only
// while the object lives.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelio-test-XXXXXX").string();
    // mkdtemp rewrites the trailing X characters in place, hence the mutable local string; the
    // result is copied into the member before that string dies.
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// A file that can't be opened reads as an empty string, with no error raised.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Compiles `text` with both symbol tables kept; returns the binary file.
inline std::string compile_fst(const std::filesystem::path& dir, const std::string& name,
                               const std::string& text, const std::string& isyms,
                               const std::string& osyms) {
  write_file(dir / (name + ".txt"), text);
  // The fixed names mean a later call in the same folder replaces these tables; the decoder test's
  // oracle reads them back from here.
  write_file(dir / "i.syms", isyms);
  write_file(dir / "o.syms", osyms);
  const std::string out = (dir / (name + ".fst")).string();
  const std::string cmd = "fstcompile --isymbols=" + (dir / "i.syms").string() +
                          " --osymbols=" + (dir / "o.syms").string() +
                          " --keep_isymbols --keep_osymbols " + (dir / (name + ".txt")).string() +
                          " " + out;
  EXPECT_EQ(run(cmd), 0) << cmd;
  return read_file(out);
}

}  // namespace pelio::test
