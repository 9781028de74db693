/*
 * Checks how trouble in the WebView process becomes a small JSON report on disk, a page reload or
 * an event to the page, and how that report is taken back. The first tests exercise the report's
 * JSON form, its path and the read-and-remove step directly. The MonitorTest fixture then drives a
 * Monitor through fake hooks: its clock moves when a test changes now_, while scheduled jobs and
 * probes wait in vectors until a helper runs them. The last tests go through start() and the
 * registered command with a fake view and page.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/webview_health.h"
#include "framework/base/atomic_file.h"

namespace {

namespace stdfs = std::filesystem;
using namespace pelio::commands::webview_health;
using pelio::Json;
using namespace std::chrono_literals;

// The process id plus suite and test name keep parallel runs and other tests apart, and leftovers
// are wiped first. It needs a running test, because current_test_info() is null outside one.
stdfs::path fresh_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = stdfs::temp_directory_path() /
             ("pelio-health-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  return dir;
}

// The marker text makes a missing file fail a comparison differently from an empty one.
std::string file_text(const stdfs::path& path) {
  auto text = pelio::fs::read_all(path);
  return text ? *text : "<no file>";
}

// Absent seconds leave the key out altogether; they are not written as null.
TEST(HealthReport, JsonForm) {
  EXPECT_EQ(pelio::json::write(to_json({Problem::crashed, std::nullopt})), R"({"problem":"crashed"})");
  EXPECT_EQ(pelio::json::write(to_json({Problem::memory_limit, std::nullopt})), R"({"problem":"memoryLimit"})");
  EXPECT_EQ(pelio::json::write(to_json({Problem::stalled, 12})), R"({"problem":"stalled","seconds":12})");
}

TEST(HealthReport, ReadsWhatItShould) {
  struct Case {
    const char* text;
    std::optional<Report> expected;
  };
  // Two shapes are accepted: an object, where unknown keys are ignored, and an array of exactly
  // two items, problem then seconds. Seconds may be null in both, but only the object may leave
  // them out. 18446744073709551615 is the largest uint64_t and must come back exact, while -1, 1.5
  // and "1" are refused rather than converted.
  const Case cases[] = {
      {R"({"problem":"crashed"})", Report{Problem::crashed, std::nullopt}},
      {R"({"problem":"unresponsive"})", Report{Problem::unresponsive, std::nullopt}},
      {R"({"problem":"stalled","seconds":12})", Report{Problem::stalled, 12}},
      {R"({"seconds":null,"problem":"stalled"})", Report{Problem::stalled, std::nullopt}},
      {R"({"problem":"memoryLimit","extra":[1,2]})", Report{Problem::memory_limit, std::nullopt}},
      {R"({"problem":"stalled","seconds":18446744073709551615})", Report{Problem::stalled, UINT64_MAX}},
      {R"(["stalled",3])", Report{Problem::stalled, 3}},
      {R"(["crashed",null])", Report{Problem::crashed, std::nullopt}},
      // Malformed: each is refused.
      {R"({"problem":"frozen"})", std::nullopt},
      {R"({"problem":"Crashed"})", std::nullopt},
      {R"({"problem":3})", std::nullopt},
      {R"({"seconds":1})", std::nullopt},
      {R"({"problem":"stalled","seconds":-1})", std::nullopt},
      {R"({"problem":"stalled","seconds":1.5})", std::nullopt},
      {R"({"problem":"stalled","seconds":"1"})", std::nullopt},
      {R"(["stalled"])", std::nullopt},
      {R"(["stalled",1,2])", std::nullopt},
      {R"("crashed")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto json = pelio::json::parse(c.text);
    // Every text here is valid JSON, so a refusal comes from report_from_json and not from the
    // parser.
    ASSERT_TRUE(json) << c.text;
    EXPECT_EQ(report_from_json(*json), c.expected) << c.text;
  }
}

TEST(HealthReport, PathUnderAppDataFolder) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return "/tmp/xdg-data";
    return std::nullopt;
  };
  EXPECT_EQ(report_path(env), stdfs::path("/tmp/xdg-data/com.pelioapp/webview-health.json"));
  // With no variable set at all there is no data folder, so there is no path either.
  EXPECT_EQ(report_path([](const char*) -> std::optional<std::string> { return std::nullopt; }), std::nullopt);
}

TEST(TakeReport, AnswersOnceThenNull) {
  // The "nested" folder does not exist yet, so the write has to create it.
  auto path = fresh_dir() / "nested" / "webview-health.json";
  write_report(path, {Problem::crashed, std::nullopt});
  EXPECT_EQ(file_text(path), R"({"problem":"crashed"})");
  EXPECT_EQ(pelio::json::write(take_webview_health_report(path)), R"({"problem":"crashed"})");
  EXPECT_FALSE(stdfs::exists(path));
  // The first take removed the file, so the second finds nothing. A missing path gives the same
  // null.
  EXPECT_TRUE(take_webview_health_report(path).is_null());
  EXPECT_TRUE(take_webview_health_report(std::nullopt).is_null());
}

TEST(TakeReport, BadContentAnswersNullAndIsRemoved) {
  auto dir = fresh_dir();
  struct Case {
    std::string content;
    const char* answer;
  };
  // The padded case is 70 * 1024 spaces plus 21 characters, 71701 bytes against a limit of 65536.
  // Leading spaces are valid JSON, so its size alone gets it refused. The last two cases are
  // usable, and their answers show that the report is written anew: a null "seconds" and the
  // unknown "at" are dropped.
  const Case cases[] = {
      {"{not json", "null"},
      {"", "null"},
      {R"({"problem":"frozen"})", "null"},
      {R"({"problem":"crashed"} trailing)", "null"},
      {std::string(70 * 1024, ' ') + R"({"problem":"crashed"})", "null"},  // far beyond any real report
      {R"({"problem":"stalled","seconds":null})", R"({"problem":"stalled"})"},
      {R"({"problem":"stalled","seconds":7,"at":"x"})", R"({"problem":"stalled","seconds":7})"},
  };
  for (const auto& c : cases) {
    auto path = dir / "webview-health.json";
    ASSERT_TRUE(pelio::fs::write_atomic(path, c.content));
    EXPECT_EQ(pelio::json::write(take_webview_health_report(path)), c.answer) << c.content.substr(0, 60);
    // The file goes whether or not its content was usable, so a bad report cannot come back at
    // every start.
    EXPECT_FALSE(stdfs::exists(path)) << c.content.substr(0, 60);
  }
}

// The monitor with a clock the test moves and a view and page it records.
class MonitorTest : public ::testing::Test {
 protected:
  // Builds the hooks first and the monitor last, since the monitor takes the hooks over. Each hook
  // captures this and records into the fixture's fields.
  void SetUp() override {
    path_ = fresh_dir() / "data" / "webview-health.json";
    Monitor::Hooks hooks;
    hooks.reload = [this] { ++n_reloads_; };
    hooks.emit_health = [this](const Json& payload) { events_.push_back(pelio::json::write(payload)); };
    hooks.now = [this] { return now_; };
    hooks.log = [this](std::string_view text) { logs_.emplace_back(text); };
    hooks.end_web_process = [this] { ++n_ends_; };
    // Jobs are stored, not run. scheduled_[i] and due_[i] describe the same job, so both vectors
    // must grow and shrink together.
    hooks.schedule = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      scheduled_.push_back({delay, std::move(job)});
      due_.push_back(now_ + delay);
    };
    hooks.probe = [this](std::function<void()> answered) { probes_.push_back(std::move(answered)); };
    hooks.waiting_for_user = [this] { return waiting_for_user_; };
    monitor_.emplace(path_, std::move(hooks));
  }

  // Moves the clock by `step`, running every scheduled job that falls due on the way.
  void advance(std::chrono::milliseconds step) {
    // The target is fixed up front, so jobs that schedule further jobs, as each probe tick does,
    // are also run if those fall due before it.
    const auto target = now_ + step;
    for (;;) {
      auto first = std::min_element(due_.begin(), due_.end());
      if (first == due_.end() || *first > target) break;
      const auto i = static_cast<size_t>(first - due_.begin());
      // The clock stands at the job's own due time while it runs, so what it measures or schedules
      // is exact even when one step covers many jobs.
      now_ = *first;
      // The job is moved out and both entries are erased before it is called, because it may push
      // to these vectors and invalidate iterators and references into them.
      auto job = std::move(scheduled_[i].second);
      scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(i));
      due_.erase(first);
      job();
    }
    now_ = target;
  }

  // The page answers the oldest probe still waiting.
  void answer_probe() {
    ASSERT_FALSE(probes_.empty());
    // Taken off the list before the call, so each question is answered at most once.
    auto answered = std::move(probes_.front());
    probes_.erase(probes_.begin());
    answered();
  }

  Monitor& monitor() { return *monitor_; }

  // Moves the clock to the oldest scheduled check and runs it.
  void run_next_check() {
    // A failed assertion here leaves this helper, not the test that called it.
    ASSERT_FALSE(scheduled_.empty());
    // Takes the job scheduled first and leaves now_ as it is, so callers step the clock
    // themselves. The delay is the full kHangLimit because a spell begun by
    // responsiveness_changed(false) has waited no time yet. Tests that probe use advance()
    // instead, since their ticks share this list.
    auto [delay, job] = std::move(scheduled_.front());
    scheduled_.erase(scheduled_.begin());
    due_.erase(due_.begin());
    EXPECT_EQ(delay, kHangLimit);
    job();
  }

  stdfs::path path_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(100)};
  int n_reloads_ = 0;
  int n_ends_ = 0;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled_;
  std::vector<std::chrono::steady_clock::time_point> due_;
  std::vector<std::function<void()>> probes_;
  bool waiting_for_user_ = false;
  std::vector<std::string> events_;
  std::vector<std::string> logs_;
  // Optional because it is built in SetUp. Declared last, it is destroyed first, while the fields
  // its hooks write to still exist.
  std::optional<Monitor> monitor_;
};

TEST_F(MonitorTest, CrashAndMemoryLimitWriteTheReportAndReload) {
  monitor().web_process_terminated(0);
  EXPECT_EQ(file_text(path_), R"({"problem":"crashed"})");
  EXPECT_EQ(n_reloads_, 1);
  now_ += 10min;
  monitor().web_process_terminated(1);
  EXPECT_EQ(file_text(path_), R"({"problem":"memoryLimit"})");
  EXPECT_EQ(n_reloads_, 2);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(MonitorTest, EndedThroughTheViewOnlyClearsTheSpell) {
  // 2 and 7 stand for any reason other than 0 and 1, the two that count as crashes.
  for (int reason : {2, 7}) {
    monitor().responsiveness_changed(false);
    EXPECT_TRUE(monitor().in_unresponsive_spell());
    monitor().web_process_terminated(reason);
    EXPECT_FALSE(monitor().in_unresponsive_spell()) << reason;
    now_ += 5s;
    // The spell was closed by the end of the process, so this answer must not produce a stall
    // event.
    monitor().responsiveness_changed(true);
  }
  EXPECT_EQ(n_reloads_, 0);
  EXPECT_TRUE(events_.empty());
  // What the spell wrote is left for the next start, as after a forced quit.
  EXPECT_EQ(file_text(path_), R"({"problem":"unresponsive"})");
}

TEST_F(MonitorTest, StallIsWrittenThenReportedInWholeSeconds) {
  monitor().responsiveness_changed(false);
  EXPECT_EQ(file_text(path_), R"({"problem":"unresponsive"})");
  // 12.7 seconds are cut to 12, not rounded to 13.
  now_ += 12700ms;
  monitor().responsiveness_changed(true);
  // A page that recovered was told through the event, so the file must not repeat the trouble at
  // the next start.
  EXPECT_FALSE(stdfs::exists(path_));
  EXPECT_EQ(events_, std::vector<std::string>{R"({"problem":"stalled","seconds":12})"});
  // Answering again without a spell says nothing.
  monitor().responsiveness_changed(true);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(MonitorTest, ASecondUnresponsiveNoticeRestartsTheSpell) {
  monitor().responsiveness_changed(false);
  now_ += 30s;
  // The spell now counts from here and the first 30 seconds are dropped. The answer comes 999 ms
  // later, which is 0 whole seconds.
  monitor().responsiveness_changed(false);
  now_ += 999ms;
  monitor().responsiveness_changed(true);
  EXPECT_EQ(events_, std::vector<std::string>{R"({"problem":"stalled","seconds":0})"});
}

TEST_F(MonitorTest, CrashDuringASpellReplacesItsReport) {
  monitor().responsiveness_changed(false);
  now_ += 4s;
  // The crash overwrites "unresponsive" and closes the spell. Otherwise the answer below would
  // remove the crash report and announce a stall of 6 seconds.
  monitor().web_process_terminated(0);
  EXPECT_EQ(file_text(path_), R"({"problem":"crashed"})");
  now_ += 2s;
  monitor().responsiveness_changed(true);  // the reloaded page answers
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(file_text(path_), R"({"problem":"crashed"})");
}

TEST_F(MonitorTest, StopsReloadingAfterThreeCrashesWithinAMinute) {
  monitor().web_process_terminated(0);
  now_ += 20s;
  monitor().web_process_terminated(1);
  now_ += 20s;
  // Crashes at 0, 20 and 40 seconds all fall in the window, so the third brings the count to three
  // and is not followed by a reload. Its report is still written.
  monitor().web_process_terminated(0);
  EXPECT_EQ(n_reloads_, 2);
  EXPECT_TRUE(monitor().gave_up());
  EXPECT_EQ(file_text(path_), R"({"problem":"crashed"})");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_NE(logs_[0].find("not reloading"), std::string::npos) << logs_[0];
  // Another end (an outside reload that crashed again) says nothing more.
  now_ += 1s;
  // The count is still over the limit at 41 seconds, but the monitor has already given up, so the
  // log line is not repeated.
  monitor().web_process_terminated(0);
  EXPECT_EQ(n_reloads_, 2);
  EXPECT_EQ(logs_.size(), 1u);
}

TEST_F(MonitorTest, CrashesSpreadOverMoreThanAMinuteKeepReloading) {
  // At 60 seconds the crash at 0 is a full minute old and is dropped, leaving those at 30 and 60.
  // The count never passes two, so each crash gets its reload.
  for (int i = 0; i < 6; ++i) {
    monitor().web_process_terminated(0);
    now_ += 30s;
  }
  EXPECT_EQ(n_reloads_, 6);
  EXPECT_FALSE(monitor().gave_up());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(MonitorTest, APageSilentPastTheHangLimitIsEndedAndReloadedKeepingItsReport) {
  monitor().responsiveness_changed(false);
  // The clock moves by hand, because run_next_check() runs the check without touching it.
  now_ += kHangLimit;
  run_next_check();
  EXPECT_EQ(n_ends_, 1);
  EXPECT_EQ(n_reloads_, 1);
  // The check itself closes the spell, before any notice that the process has ended.
  EXPECT_FALSE(monitor().in_unresponsive_spell());
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_NE(logs_[0].find("ending it and reloading"), std::string::npos) << logs_[0];
  // WebKit reports the end as asked for; the new page's first answer is no stall.
  monitor().web_process_terminated(2);
  monitor().responsiveness_changed(true);
  EXPECT_EQ(n_reloads_, 1);
  EXPECT_TRUE(events_.empty());
  // The reloaded page learns at its start that the last one hung.
  EXPECT_EQ(file_text(path_), R"({"problem":"unresponsive"})");
}

TEST_F(MonitorTest, APageThatAnswersInTimeIsLeftAlone) {
  // Answered before the check; then a second spell whose check is not the first's.
  monitor().responsiveness_changed(false);
  now_ += 5s;
  monitor().responsiveness_changed(true);
  monitor().responsiveness_changed(false);
  // This is the first spell's check, run while the second spell is open. Its spell number is out
  // of date, so the page is not ended.
  run_next_check();
  EXPECT_EQ(n_ends_, 0);
  monitor().responsiveness_changed(true);
  // The second spell's own check, which finds that the page has answered.
  run_next_check();
  // A crash in the spell reloads the page itself; its check finds nothing to do.
  monitor().responsiveness_changed(false);
  monitor().web_process_terminated(0);
  run_next_check();
  EXPECT_EQ(n_ends_, 0);
  EXPECT_EQ(n_reloads_, 1);
  EXPECT_TRUE(logs_.empty());
}

TEST_F(MonitorTest, APageThatHangsAgainRightAfterItsReloadIsLeftBeAfterTwoEnds) {
  // One full round: silence, the check at the limit, then the notice that the process ended. That
  // notice also closes the spell in a round where the check chose to leave the page alone.
  auto hang = [this] {
    monitor().responsiveness_changed(false);
    now_ += kHangLimit;
    run_next_check();
    monitor().web_process_terminated(2);
  };
  // The reloaded page hangs at its start, again and again.
  hang();
  now_ += 5s;
  // This hang begins 5 seconds after the last end, less than kSettle, so it counts as the second
  // in a row and the log announces that no third end will follow.
  hang();
  EXPECT_EQ(n_ends_, 2);
  ASSERT_EQ(logs_.size(), 2u);
  EXPECT_NE(logs_[1].find("not again if the reloaded page does not answer either"), std::string::npos) << logs_[1];
  now_ += 5s;
  hang();
  // The third hang in a row reaches the limit, so there is no end, no reload and no further log
  // line.
  EXPECT_EQ(n_ends_, 2);
  EXPECT_EQ(logs_.size(), 2u);
  // Once it has answered for a while, a new hang (the book opened again) is ended like the first, every time.
  for (int i = 0; i < 3; ++i) {
    // A gap of exactly kSettle already counts as settled, so each of these hangs starts the count
    // at one again. Three more ends bring the total from 2 to 5.
    now_ += kSettle;
    hang();
  }
  EXPECT_EQ(n_ends_, 5);
  EXPECT_EQ(n_reloads_, 5);
}

TEST_F(MonitorTest, ASilentPageIsFoundByProbesWithoutAnyInput) {
  monitor().start_probing();
  // A second call must not start a second chain of ticks, which the probe count below would show.
  monitor().start_probing();  // once
  advance(kProbeInterval);
  ASSERT_EQ(probes_.size(), 1u);
  // The page hangs from here on: no input, so WebKit never says so.
  advance(kProbeInterval);
  EXPECT_FALSE(monitor().in_unresponsive_spell());
  EXPECT_EQ(probes_.size(), 1u);  // one question at a time
  advance(kProbeSilence);
  EXPECT_TRUE(monitor().in_unresponsive_spell());
  EXPECT_EQ(file_text(path_), R"({"problem":"unresponsive"})");
  // Ended kHangLimit after the unanswered probe went out.
  advance(kHangLimit - kProbeInterval - kProbeSilence - 1ms);
  EXPECT_EQ(n_ends_, 0);
  advance(2s);
  EXPECT_EQ(n_ends_, 1);
  EXPECT_EQ(n_reloads_, 1);
  monitor().web_process_terminated(2);
  // Late answers meant for the ended process mean nothing; the new page answers its own probe.
  while (!probes_.empty()) answer_probe();
  advance(kProbeInterval);
  ASSERT_EQ(probes_.size(), 1u);
  answer_probe();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(file_text(path_), R"({"problem":"unresponsive"})");
}

TEST_F(MonitorTest, AProbeAnsweredLateEndsTheSpellWithItsLength) {
  monitor().start_probing();
  advance(kProbeInterval);
  // The probe went out at the end of the previous step, so the answer comes 8 seconds after it.
  // The event says 8 even though a later tick opened the spell.
  advance(8s);
  EXPECT_TRUE(monitor().in_unresponsive_spell());
  answer_probe();
  EXPECT_FALSE(monitor().in_unresponsive_spell());
  EXPECT_FALSE(stdfs::exists(path_));
  EXPECT_EQ(events_, std::vector<std::string>{R"({"problem":"stalled","seconds":8})"});
  // A page that answers every probe in time is never in a spell.
  for (int i = 0; i < 20; ++i) {
    // One interval holds one tick, which sends one probe, so answering a single probe leaves
    // nothing waiting.
    advance(kProbeInterval);
    answer_probe();
  }
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(n_ends_, 0);
}

TEST_F(MonitorTest, APageWaitingForTheUserToCloseADialogIsNotHung) {
  monitor().start_probing();
  // Set before the first probe goes out, so none of the ticks in the next five minutes may open a
  // spell, however long that probe waits.
  waiting_for_user_ = true;
  advance(kProbeInterval);
  advance(5min);
  EXPECT_FALSE(monitor().in_unresponsive_spell());
  EXPECT_EQ(n_ends_, 0);
  waiting_for_user_ = false;
  // With no spell open, even an answer this late reports no stall.
  answer_probe();
  EXPECT_TRUE(events_.empty());
}

TEST_F(MonitorTest, UnwritableReportDoesNotStopTheMonitor) {
  // The report's folder is a regular file, so every write fails.
  auto blocked = path_.parent_path();
  stdfs::create_directories(blocked.parent_path());
  ASSERT_TRUE(pelio::fs::write_atomic(blocked, "x"));
  monitor().web_process_terminated(0);
  // A failed write must not keep the page from being reloaded. The spell below likewise lives in
  // memory, so its event still carries 3 seconds.
  EXPECT_EQ(n_reloads_, 1);
  monitor().responsiveness_changed(false);
  now_ += 3s;
  monitor().responsiveness_changed(true);
  EXPECT_EQ(events_, std::vector<std::string>{R"({"problem":"stalled","seconds":3})"});
}

// A view that records what the monitor does with it.
class FakeView final : public pelio::WebViewHealthSource {
 public:
  // Keeps the observer, so the monitor stays reachable for the test, or refuses with the text that
  // start() is expected to log.
  pelio::Status watch_health(std::shared_ptr<pelio::WebViewHealthObserver> observer) override {
    if (refuse) return pelio::Err(std::string("the main window is not open"));
    observers.push_back(std::move(observer));
    return {};
  }
  void reload() override { ++n_reloads; }
  void end_web_process() override { ++n_ends; }

  bool refuse = false;
  int n_reloads = 0;
  int n_ends = 0;
  std::vector<std::shared_ptr<pelio::WebViewHealthObserver>> observers;
};

class RecordingPage final : public pelio::PageSink {
 public:
  // Joins name and payload with a space, so one string comparison checks both.
  void deliver_event(std::string_view event, std::string_view payload) override {
    events.push_back(std::string(event) + " " + std::string(payload));
  }
  void deliver_channel(uint32_t, std::string_view) override {}
  std::vector<std::string> events;
};

TEST(StartMonitor, WatchesTheViewOnceAndReportsToThePage) {
  auto data = fresh_dir();
  auto env = [data](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return data.string();
    return std::nullopt;
  };
  pelio::ManualMainThread main;
  pelio::App app(main, 1);
  RecordingPage page;
  app.events().attach(&page);
  FakeView view;
  ::testing::internal::CaptureStderr();
  start(app, view, env);
  // The second call finds the monitor already recorded in the App's state and must not attach
  // another observer.
  start(app, view, env);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(view.observers.size(), 1u);

  auto& observer = *view.observers[0];
  observer.web_process_terminated(0);
  EXPECT_EQ(view.n_reloads, 1);
  EXPECT_EQ(file_text(data / "com.pelioapp" / "webview-health.json"), R"({"problem":"crashed"})");
  // The silence replaces "crashed" with "unresponsive" on disk, and the answer then removes the
  // file. Both calls come within the same second, so the stall lasts 0.
  observer.responsiveness_changed(false);
  observer.responsiveness_changed(true);
  // Runs the work queued for the main thread before the page's events are compared.
  main.drain();
  EXPECT_EQ(page.events, std::vector<std::string>{R"(webview-health {"problem":"stalled","seconds":0})"});
  EXPECT_FALSE(stdfs::exists(data / "com.pelioapp" / "webview-health.json"));
}

TEST(StartMonitor, NoDataFolderOrAFailedHandOff) {
  pelio::ManualMainThread main;
  FakeView view;
  {
    // Each block has its own App, because the record of a running monitor lives in the App's
    // state.
    pelio::App app(main, 1);
    ::testing::internal::CaptureStderr();
    // Without a data folder start() returns quietly, before it ever reaches the view.
    start(app, view, [](const char*) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(view.observers.empty());
  }
  {
    pelio::App app(main, 1);
    view.refuse = true;
    auto data = fresh_dir();
    ::testing::internal::CaptureStderr();
    start(app, view, [data](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_DATA_HOME") return data.string();
      return std::nullopt;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to monitor the WebView process: the main window is not open\n");
    // Not recorded as running: a later call may try again.
    view.refuse = false;
    start(app, view, [data](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_DATA_HOME") return data.string();
      return std::nullopt;
    });
    // The refused call stored no observer, so this one comes from the retry.
    EXPECT_EQ(view.observers.size(), 1u);
  }
}

TEST(TakeCommand, AnswersInPlaceFromTheAppDataFolder) {
  auto data = fresh_dir();
  // The command looks its folder up in the real environment at each call, so the variable has to
  // be set here rather than passed in as a lookup.
  ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  pelio::ManualMainThread main;
  pelio::App app(main, 1);
  ASSERT_TRUE(register_command(app));
  // The name is already taken, so a second registration is turned down.
  EXPECT_FALSE(register_command(app));
  const pelio::Command* command = app.commands().find("take_webview_health_report");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->run_on, pelio::RunOn::main_thread);

  write_report(data / "com.pelioapp" / "webview-health.json", {Problem::memory_limit, std::nullopt});
  auto call = [&] {
    pelio::Invocation invocation{"take_webview_health_report", pelio::Args("take_webview_health_report", Json::object()), {}, false, app};
    auto reply = command->handler(invocation);
    EXPECT_TRUE(reply);
    return pelio::json::write(reply->value());
  };
  EXPECT_EQ(call(), R"({"problem":"memoryLimit"})");
  // The first call took the report, so the page gets null from then on.
  EXPECT_EQ(call(), "null");
}

}  // namespace
