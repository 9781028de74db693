/*
 * Feeds small environment files to apply_dotenv and checks what reaches a map that stands in for
 * the process environment, so no real variable is changed. The loader sees the map through a pair
 * of callbacks, one to read and one to set, and the tests inspect the map afterwards. The last
 * test leaves the map aside and looks for a file in real temporary folders.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "framework/base/atomic_file.h"
#include "lib/dotenv.h"

namespace {

namespace fs = std::filesystem;
using pelio::app::apply_dotenv;
using pelio::app::DotenvEnv;

struct FakeEnv {
  std::map<std::string, std::string> vars;
  DotenvEnv env() {
    // Both callbacks hold a pointer to this object, so it must outlive the DotenvEnv and stay
    // where it is.
    return DotenvEnv{[this](const std::string& n) -> std::optional<std::string> {
                       auto it = vars.find(n);
                       if (it == vars.end()) return std::nullopt;
                       return it->second;
                     },
                     [this](const std::string& n, const std::string& v) { vars[n] = v; }};
  }
};

TEST(Dotenv, ParsesCommonSyntax) {
  FakeEnv e;
  e.vars["HOME"] = "/h";
  e.vars["PELIO_TTS_PROVIDER"] = "cpu";  // already set: keeps its value
  apply_dotenv(
      "# comment\n"
      "\n"
      "export PELIO_TTS_NUM_THREADS=6   # trailing comment\n"
      "PELIO_TTS_PROVIDER=xnnpack\n"
      "SENTRY_ENVIRONMENT='literal $HOME \\n'\n"
      "HTTP_PROXY=\"http://proxy:8080/${HOME}\\tx\"\n"
      "BASE=root\n"
      "NO_PROXY=$BASE.local\n"
      "  https_proxy = spaced \n",
      e.env());
  EXPECT_EQ(e.vars["PELIO_TTS_NUM_THREADS"], "6");
  EXPECT_EQ(e.vars["PELIO_TTS_PROVIDER"], "cpu");
  // Single quotes keep the text literal: $HOME stays unexpanded, and the backslash and the n
  // remain two characters.
  EXPECT_EQ(e.vars["SENTRY_ENVIRONMENT"], "literal $HOME \\n");
  // HOME is /h and a slash stands before it, hence the double slash; inside double quotes \t
  // becomes a tab.
  EXPECT_EQ(e.vars["HTTP_PROXY"], "http://proxy:8080//h\tx");
  EXPECT_EQ(e.vars["NO_PROXY"], "root.local");  // from an earlier line of the file
  EXPECT_EQ(e.vars["https_proxy"], "spaced");
  EXPECT_EQ(e.vars.count("BASE"), 0u);  // read for expansion, never applied
}

TEST(Dotenv, FirstBadLineStopsAndOnlyOwnVariablesApply) {
  FakeEnv e;
  apply_dotenv(
      "PELIO_TTS_NUM_THREADS=2\n"
      "GTK_MODULES=evil\n"
      "LD_PRELOAD=/tmp/x.so\n"
      "this line has no equals\n"
      "PELIO_TTS_PROVIDER=cpu\n",
      e.env());
  // Lines before the bad one stay applied; the valid line after it is lost.
  EXPECT_EQ(e.vars["PELIO_TTS_NUM_THREADS"], "2");
  EXPECT_EQ(e.vars.count("GTK_MODULES"), 0u);
  EXPECT_EQ(e.vars.count("LD_PRELOAD"), 0u);
  EXPECT_EQ(e.vars.count("PELIO_TTS_PROVIDER"), 0u);

  FakeEnv f;
  apply_dotenv("SSL_VERIFY=1\nSENTRY_DSN=\xFF\nPELIO_TTS_PROVIDER=cpu\n", f.env());
  EXPECT_EQ(f.vars["SSL_VERIFY"], "1");
  EXPECT_EQ(f.vars.count("PELIO_TTS_PROVIDER"), 0u);  // invalid UTF-8 ended the loading

  FakeEnv g;
  g.vars["SSL_VERIFY"] = "\xFF";  // present but not valid text: overwritten
  apply_dotenv("SSL_VERIFY=0\nHTTPS_PROXY=\"unterminated\n", g.env());
  EXPECT_EQ(g.vars["SSL_VERIFY"], "0");
  EXPECT_EQ(g.vars.count("HTTPS_PROXY"), 0u);
}

TEST(Dotenv, FindsNearestRegularFileUpwards) {
  fs::path root = fs::temp_directory_path() / ("pelio-dotenv-" + std::to_string(getpid()));
  fs::remove_all(root);
  // This call also makes the folder b, where the search starts.
  fs::create_directories(root / "a" / "b" / ".env");  // a folder named .env is passed over
  ASSERT_TRUE(pelio::fs::write_atomic(root / "a" / ".env", "X=1\n"));
  EXPECT_EQ(pelio::app::find_dotenv(root / "a" / "b"), root / "a" / ".env");
  EXPECT_EQ(pelio::app::find_dotenv(root / "a"), root / "a" / ".env");
  fs::remove(root / "a" / ".env");
  // The search may climb past the test folder and meet a real .env on the machine, so only a
  // result inside the folder counts as wrong.
  auto none = pelio::app::find_dotenv(root / "a" / "b");
  EXPECT_TRUE(!none || !none->string().starts_with(root.string()));
  fs::remove_all(root);
}

}  // namespace
