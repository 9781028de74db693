/*
 * Drives the system commands through the real bridge and compares status, content type and body
 * with what the page would receive. The fixture supplies the state the handlers need, a temporary
 * folder and a main thread that runs its work only when drained. Its call method posts a request
 * and drains until the answer arrives, so commands of both thread kinds are tested alike. The last
 * test leaves the bridge and the state out to reach a handler's own error.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/file.h"
#include "read_aloud/state.h"
#include "framework/base/json.h"
#include "framework/ipc/bridge.h"
#include "framework/permissions.h"
#include "lib/summarize.h"

namespace {

using namespace pelio;
namespace fs = std::filesystem;

// Status 0 means that no answer came before the deadline.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Members are built in this order and destroyed in reverse, so the main thread outlives the App,
// and the App outlives the bridge that refers to it.
struct DispatchFixture : ::testing::Test {
  ManualMainThread main;
  App app{main, 2};
  Bridge bridge{app, "k3y"};
  // The process id keeps test processes that run at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("pelio-dispatch-" + std::to_string(::getpid()));

  void SetUp() override {
    fs::create_directories(dir / "models");
    // The engine factory fails on purpose, so no test here can load a speech model; the second
    // function points the model folder into the temporary one.
    app.state().emplace<read_aloud::TtsState>(
        [](read_aloud::TtsModelId, const fs::path&) -> Result<std::unique_ptr<read_aloud::TtsEngine>> {
          return Err("no engine in this test");
        },
        [this]() -> Result<fs::path> { return dir / "models"; });
    app.state().emplace<commands::file::ExternalOpenState>(std::vector<std::string>{"a.epub", "b.EPUB"});
    ASSERT_TRUE(app::register_system_commands(app));
  }
  void TearDown() override { fs::remove_all(dir); }

  Answer call(const std::string& command, std::string body = "{}", std::string type = "application/json") {
    IpcRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + command;
    // The invoke key must equal the one the bridge was built with, and the origin is the one the
    // page would send.
    r.headers = {{"origin", "app://localhost"}, {"pelio-invoke-key", "k3y"}, {"content-type", type}};
    r.body.assign(body.begin(), body.end());
    r.from_main_view = true;
    // Filled by the reply callback, at once or later. A handler on a worker may need the main
    // thread to deliver its answer, so waiting without draining could block until the deadline.
    std::optional<IpcResponse> got;
    bridge.handle(std::move(r), [&](IpcResponse res) { got = std::move(res); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!got && std::chrono::steady_clock::now() < deadline) {
      main.drain();
      std::this_thread::yield();
    }
    if (!got) return {};
    return {got->status, got->content_type, std::string(got->body.begin(), got->body.end())};
  }
};

TEST_F(DispatchFixture, OneTableOfExactNamesWithTheirThreads) {
  // Collected from the table itself and compared below with fixed lists, so adding a command or
  // moving one to another thread must be matched here.
  std::set<std::string> in_place, names;
  for (const auto& c : app::system_commands()) {
    names.insert(std::string(c.name));
    if (c.run_on == RunOn::main_thread) in_place.insert(std::string(c.name));
    // Every name is answered by its handler, not refused as unknown. A
    // download gets a model id it refuses at once, so nothing goes out.
    Answer a = call(std::string(c.name), c.name == "download_tts_models" ? R"({"modelId":"nope"})" : "{}");
    // An error for missing arguments is fine here; only silence or an unknown-command answer
    // fails.
    EXPECT_NE(a.status, 0) << c.name;
    EXPECT_EQ(a.body.find("not found"), std::string::npos) << c.name << ": " << a.body;
  }
  EXPECT_EQ(in_place, (std::set<std::string>{"take_pending_external_epub_paths", "initialize_external_open_listener",
                                             "set_titlebar_theme", "local_summarize", "get_tts_render_speed",
                                             "take_webview_health_report"}));
  EXPECT_EQ(names.size(), 29u);

  // Wrong case, a trailing space and a plug-in style name: the lookup neither folds case nor
  // trims.
  for (std::string wrong : {"Set_Titlebar_Theme", "READ_EPUB_FILE", "local_summarize ", "plugin:fs|read_file"}) {
    Answer a = call(wrong);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "\"Command " + wrong + " not found\"");
  }
}

TEST_F(DispatchFixture, ArgumentErrorsNameTheKey) {
  EXPECT_EQ(call("set_titlebar_theme").body,
            "\"invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme missing required key dark\"");
  EXPECT_EQ(call("set_titlebar_theme", R"({"dark":"yes"})").status, 400);
  // Both values are tried, so that false is seen to be accepted as a value and not taken for a
  // missing key.
  for (bool dark : {true, false}) {
    Answer a = call("set_titlebar_theme", std::string(R"({"dark":)") + (dark ? "true" : "false") + "}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "null");
  }
  // A negative number, 2^32 (one more than 32 unsigned bits can hold), a fraction and a number in
  // quotes: none is rounded, wrapped or converted.
  for (std::string id : {"-1", "4294967296", "1.5", "\"3\""}) {
    Answer a = call("set_active_tts_id", R"({"id":)" + id + "}");
    EXPECT_EQ(a.status, 400) << id;
    EXPECT_TRUE(a.body.starts_with("\"invalid args `id` for command `set_active_tts_id`: ")) << a.body;
  }
  // The order matters: 41 is stored and echoed first, then id 0 asks for a fresh one and gets 41 +
  // 1 = 42.
  EXPECT_EQ(call("set_active_tts_id", R"({"id":41})").body, "41");
  EXPECT_EQ(call("set_active_tts_id", R"({"id":0})").body, "42");
  EXPECT_EQ(call("local_summarize").status, 400);
  EXPECT_EQ(call("read_epub_file", R"({"path":7})").status, 400);
}

TEST_F(DispatchFixture, PendingPathsAreTakenOnce) {
  // The first call hands over the fixture's two paths and empties the list, so the next two calls,
  // one through each command, find nothing. The upper-case extension comes back unchanged.
  EXPECT_EQ(call("initialize_external_open_listener").body, R"(["a.epub","b.EPUB"])");
  EXPECT_EQ(call("initialize_external_open_listener").body, "[]");
  EXPECT_EQ(call("take_pending_external_epub_paths").body, "[]");
  // Paths added after the listener was initialised are still delivered, through the other command.
  app.state().get<commands::file::ExternalOpenState>()->add_paths({"c.epub"});
  EXPECT_EQ(call("take_pending_external_epub_paths").body, R"(["c.epub"])");
}

TEST_F(DispatchFixture, BookFilesAndSummary) {
  // The explicit lengths keep the zero byte, which would otherwise end the literal. With 4 + 9 =
  // 13 bytes, some of them not valid UTF-8, any text conversion on the way would show.
  std::string book = std::string("PK\x03\x04", 4) + std::string("\0\xff\x80 bytes", 9);
  std::ofstream(dir / "Book.EPUB", std::ios::binary) << book;
  const std::string read_book = R"({"path":")" + (dir / "Book.EPUB").string() + R"("})";
  // The file exists and has the right extension, yet it is refused, because nothing has handed it
  // over so far.
  EXPECT_EQ(call("read_epub_file", read_book).body, "\"Only EPUB files opened with Pelio can be read\"");
  // A second launch hands the book over; so does a pick in the dialog.
  app.state().get<commands::file::ExternalOpenState>()->add_paths({(dir / "Book.EPUB").string()});
  Answer read = call("read_epub_file", read_book);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "application/octet-stream");
  EXPECT_EQ(read.body, book);
  std::ofstream(dir / "Picked.epub", std::ios::binary) << book;
  const std::string read_picked = R"({"path":")" + (dir / "Picked.epub").string() + R"("})";
  // An empty scope allows nothing, so the first read fails; after allow_path the same request
  // succeeds. Only the permission changes between the two calls.
  app.state().emplace<framework::PathScope>(std::vector<std::string>{}, std::vector<std::string>{});
  EXPECT_EQ(call("read_epub_file", read_picked).status, 400);
  app.state().get<framework::PathScope>()->allow_path(dir / "Picked.epub");
  EXPECT_EQ(call("read_epub_file", read_picked).body, book);
  // This path was never handed over either, but the answer names the file type, so the extension
  // is checked before the permission.
  EXPECT_EQ(call("read_epub_file", R"({"path":"notes.txt"})").body, "\"Only EPUB files are supported\"");

  // 97, 98, 99 are the bytes of "abc", so the JSON form and the raw body below must give the same
  // SHA-256 digest.
  EXPECT_EQ(call("calculate_file_hash", R"({"data":[97,98,99]})").body,
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  EXPECT_EQ(call("calculate_file_hash", "abc", "application/octet-stream").body,
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  // Empty data is valid input and gives the digest of zero bytes, not an error.
  EXPECT_EQ(call("calculate_file_hash", R"({"data":[]})").body,
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");

  // Three sentences are below the limit of five, so the text comes back whole.
  EXPECT_EQ(call("local_summarize", R"({"data":"One cat sat. Two dogs ran. Three birds flew."})").body,
            "\"One cat sat. Two dogs ran. Three birds flew.\"");
  EXPECT_EQ(call("local_summarize", R"({"data":""})").body, "\"\"");
  // The summary is made on the main thread: a longer text is refused at once.
  const std::string longest(app::kMaxSummaryInputBytes, 'a');
  // The limit is inclusive: 16384 bytes pass, and the one extra letter in the next call makes
  // 16385, which is refused.
  EXPECT_EQ(call("local_summarize", R"({"data":")" + longest + R"("})").status, 200);
  Answer too_long = call("local_summarize", R"({"data":")" + longest + R"(b"})");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, "\"Text too long to summarize: at most 16384 bytes\"");
}

TEST(Dispatch, MissingStateIsAnErrorNotACrash) {
  ManualMainThread main;
  App app(main, 1);
  ASSERT_TRUE(app::register_system_commands(app));
  // A second registration on the same App reports failure; it does not silently replace the
  // handlers.
  EXPECT_FALSE(app::register_system_commands(app));
  // Built by hand and given straight to the handler, so the error is seen as the handler returns
  // it, before the bridge turns it into a response.
  Invocation call{"take_pending_external_epub_paths", Args("take_pending_external_epub_paths", Json::object()), {},
                  false, app};
  auto r = app.commands().find(call.command)->handler(call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "state not managed for command `take_pending_external_epub_paths`");
}

}  // namespace
