/*
 * Tests the store through the page's commands, over a data folder in a fresh temporary directory,
 * and checks both the replies and the files left on disk. The last test works on StoreCollection
 * directly and kills child processes while they save. Expected texts are compared exactly, so they
 * also fix the order of keys and the compact form of the written JSON.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "framework/base/atomic_file.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/resources.h"
#include "framework/plugins/store.h"

namespace {

namespace fs = std::filesystem;
using pelio::Json;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pelio-store-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a literal.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Dereferences the result unchecked, so use it only where the file must exist.
std::string slurp(const fs::path& p) { return *pelio::fs::read_all(p); }

struct StorePluginTest : ::testing::Test {
  // Declared before the harness, so it is destroyed after it and the folder outlives the app.
  TempDir tmp;
  // Not created by the fixture, so a test that does not create it starts without a data folder.
  fs::path data() { return tmp.path / "data"; }
  pelio::testing::PluginHarness h;
  void SetUp() override {
    // Supplies the resources|close command that the first test uses to drop a handle.
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_resources_plugin()));
    ASSERT_TRUE(h.app.add_plugin(pelio::plugins::make_store_plugin(data())));
  }
  uint32_t load(const std::string& path, Json options = Json::object()) {
    auto r = h.call("plugin:store|load", {{"path", path}, {"options", options}});
    EXPECT_EQ(r.status, 200) << r.text;
    // After a failed load the test goes on with id 0; the failure is already recorded above.
    return r.status == 200 ? r.json()->get<uint32_t>() : 0;
  }
};

TEST_F(StorePluginTest, TwoModulesWritingOneFileBothPersist) {
  uint32_t sidebar = load("settings.json");
  uint32_t typography = load("settings.json");
  // The ids differ, yet both reach one Store, which is why the file below holds both keys.
  EXPECT_NE(sidebar, typography);
  EXPECT_EQ(h.call("plugin:store|set", {{"rid", sidebar}, {"key", "sidebarWidth"}, {"value", 300}}).status, 200);
  EXPECT_EQ(h.call("plugin:store|set", {{"rid", typography}, {"key", "fontSize"}, {"value", 18}}).status, 200);
  EXPECT_EQ(h.call("plugin:store|save", {{"rid", sidebar}}).status, 200);
  EXPECT_EQ(slurp(data() / "settings.json"), R"({"sidebarWidth":300,"fontSize":18})");

  // Closing one module's handle leaves the other working.
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", sidebar}}).status, 200);
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", sidebar}, {"key", "fontSize"}}).status, 400);
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", typography}, {"key", "sidebarWidth"}}).text, "[300,true]");
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", typography}, {"key", "nope"}}).text, "[null,false]");

  // A second run sees both keys.
  pelio::testing::PluginHarness again;
  // A new app has its own collection, so these values can only come from the file.
  ASSERT_TRUE(again.app.add_plugin(pelio::plugins::make_store_plugin(data())));
  auto rid = again.call("plugin:store|load", {{"path", "settings.json"}}).json()->get<uint32_t>();
  EXPECT_EQ(again.call("plugin:store|entries", {{"rid", rid}}).text, R"([["sidebarWidth",300],["fontSize",18]])");
}

TEST_F(StorePluginTest, CommandsOverOneStore) {
  uint32_t rid = load("book-locations.json", {{"defaults", {{"a.epub", "0"}}}, {"autoSave", false}});
  // Takes extra by value so that the rid can be added to it.
  auto call = [&](const char* c, Json extra = Json::object()) {
    extra["rid"] = rid;
    return h.call(std::string("plugin:store|") + c, extra).text;
  };
  EXPECT_EQ(call("keys"), R"(["a.epub"])");
  call("set", {{"key", "b.epub"}, {"value", "epubcfi(/6/4)"}});
  EXPECT_EQ(call("has", {{"key", "b.epub"}}), "true");
  EXPECT_EQ(call("length"), "2");
  // The x delimiter is needed because the value contains )" and would end a plain raw string
  // early.
  EXPECT_EQ(call("values"), R"x(["0","epubcfi(/6/4)"])x");
  EXPECT_FALSE(fs::exists(data() / "book-locations.json"));  // auto-save off
  EXPECT_EQ(call("delete", {{"key", "a.epub"}}), "true");
  EXPECT_EQ(call("delete", {{"key", "a.epub"}}), "false");
  EXPECT_EQ(call("save"), "null");
  EXPECT_EQ(slurp(data() / "book-locations.json"), R"x({"b.epub":"epubcfi(/6/4)"})x");
  EXPECT_EQ(call("reset"), "null");
  // With auto-save off the reset stays in memory; the file still holds only b.epub, which the
  // reload below brings back.
  EXPECT_EQ(call("entries"), R"([["a.epub","0"]])");
  EXPECT_EQ(call("reload"), "null");
  EXPECT_EQ(call("keys"), R"(["a.epub","b.epub"])");  // defaults, then the file
  EXPECT_EQ(call("clear"), "null");
  EXPECT_EQ(call("length"), "0");
  EXPECT_EQ(h.call("plugin:store|get_store", {{"path", "book-locations.json"}}).status, 200);
  EXPECT_EQ(h.call("plugin:store|get_store", {{"path", "never.json"}}).text, "null");
}

TEST_F(StorePluginTest, PathsLeavingTheDataFolderAreRefused) {
  fs::create_directories(data());
  fs::create_directories(tmp.path / "outside");
  // "link/x.json" has no ".." and looks as if it were inside the folder, so only resolving the
  // link reveals where it leads.
  fs::create_directory_symlink(tmp.path / "outside", data() / "link");
  for (const std::string& bad : std::vector<std::string>{"../x.json", "a/../../x.json", "/etc/x.json",
                                                        (tmp.path / "outside/x.json").string(), "link/x.json", ""}) {
    auto r = h.call("plugin:store|load", {{"path", bad}});
    EXPECT_EQ(r.status, 400) << bad;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path / "outside"));
  // An absolute path inside the folder is the same store as its relative name.
  uint32_t a = load((data() / "s.json").string());
  h.call("plugin:store|set", {{"rid", a}, {"key", "k"}, {"value", 1}});
  uint32_t b = load("s.json");
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", b}, {"key", "k"}}).text, "[1,true]");
}

TEST_F(StorePluginTest, ACorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
  fs::create_directories(data());
  // Cut off in the middle of the object, so it does not parse.
  std::ofstream(data() / "settings.json") << "{\"sidebarWidth\": 3";
  uint32_t rid = load("settings.json");
  EXPECT_EQ(h.call("plugin:store|length", {{"rid", rid}}).text, "0");
  EXPECT_EQ(slurp(data() / "settings.json.corrupt"), "{\"sidebarWidth\": 3");
}

// A process killed in the middle of saving leaves either the old or the new
// file, never a torn one.
TEST(StoreCrash, KilledDuringSavesLeavesAWholeFile) {
  TempDir tmp;
  // Used without the app harness; fork() copies only the calling thread into the child.
  pelio::plugins::StoreCollection stores(tmp.path);
  auto store = *stores.open("settings.json");
  // Auto-save writes this before the first fork, so a whole file with the key exists even if a
  // child dies before its first save.
  ASSERT_TRUE(store->set("generation", 0));
  // Makes each later save write about 200 kB, so a kill is more likely to land inside one.
  const std::string filler(200000, 'x');
  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Ends only by the kill or a failed save. _exit stops the child there, without the exit
      // handlers and stdio buffers copied from the parent.
      for (int i = 1;; ++i) {
        if (!store->set("filler", filler + std::to_string(i)) || !store->set("generation", i)) _exit(1);
      }
    }
    // Kills after about 20, 27, 34, 41 and 48 ms, to hit different points of a save.
    usleep(20000 + round * 7000);
    kill(child, SIGKILL);
    // Waits until the child is gone, so nothing is still writing when the file is read.
    waitpid(child, nullptr, 0);
    auto text = pelio::fs::read_all(tmp.path / "settings.json");
    ASSERT_TRUE(text);
    auto parsed = pelio::json::parse(*text);
    // An empty or truncated file fails to parse.
    ASSERT_TRUE(parsed && parsed->contains("generation")) << "round " << round << " size " << text->size();
  }
}

}  // namespace
