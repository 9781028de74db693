// The web-view health monitor and its report file.
//
// The interface runs in WebKit's web processes, outside the core. When one
// crashes or is ended for its memory use, the monitor writes the report
// `webview-health.json` in the app data folder and reloads the page; when the
// page stops answering it writes "unresponsive", and when it answers again it
// removes the file and tells the page how long the stall lasted (event
// "webview-health", {"problem":"stalled","seconds":N}). The page collects a
// report that survived a crash or a forced quit at its next start:
//
//   webview_health::register_command(app);        // before the window opens
//   webview_health::start(app, desktop);          // setup hook, main thread
//
// A page that crashes as it loads would reload for ever: after 3 crashes
// within a minute the monitor stops reloading, keeps the report and says so
// once on standard error.
//
// WebKit looks at the page only when input or a call reaches it, so a page
// that hangs while nobody touches it would go unnoticed: every kProbeInterval
// the monitor asks the page to run a trivial script, and a page silent for
// kProbeSilence starts an unresponsive spell of its own (unless it waits for
// the user to close a script dialog). Its answer ends the spell as WebKit's
// notice does.
//
// A page that stays unresponsive for kHangLimit (a chapter the engine cannot
// lay out, a runaway script) is ended and reloaded, keeping the
// "unresponsive" report for the reloaded page. The reloaded page starts at
// the library, so the book that hung is not opened again by itself, and the
// page tells the user which book was closed. A reloaded page that hangs
// again within kSettle of the reload hangs by itself (at its start): after
// kHangEndLimit such ends in a row the monitor leaves the page be rather than
// reload it for ever. A hang after the page ran well for longer (the user
// opened the book again) is ended like the first.
//
// Threads: the monitor, start and the command run on the GUI main thread
// (the view's signals arrive there), so the monitor's state has no lock.
// Report I/O is synchronous; the file is a few bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/app.h"
#include "framework/base/dirs.h"
#include "framework/base/json.h"
#include "framework/webview/health.h"

namespace pelio::commands::webview_health {

inline constexpr std::string_view kReportFileName = "webview-health.json";
inline constexpr std::string_view kEventName = "webview-health";
// A page that crashes this often within the window is not reloaded again.
inline constexpr int kCrashLimit = 3;
inline constexpr std::chrono::seconds kCrashWindow{60};
// WebKit calls a page unresponsive after 3 s without an answer; one still
// silent this much later is not coming back.
inline constexpr std::chrono::seconds kHangLimit{20};
inline constexpr int kHangEndLimit = 2;
inline constexpr std::chrono::seconds kSettle{30};
// How often the page is asked, and how long it may take to answer.
inline constexpr std::chrono::seconds kProbeInterval{2};
inline constexpr std::chrono::seconds kProbeSilence{5};

enum class Problem { crashed, memory_limit, unresponsive, stalled };

// "crashed", "memoryLimit", "unresponsive", "stalled".
std::string_view problem_text(Problem problem);
std::optional<Problem> problem_from_text(std::string_view text);

struct Report {
  Problem problem = Problem::crashed;
  std::optional<uint64_t> seconds;  // whole seconds of a stall
  bool operator==(const Report&) const = default;
};

// {"problem":...} with "seconds" only when it has a value.
Json to_json(const Report& report);
// An object with "problem" (required) and "seconds" (absent or null: none;
// other keys ignored), or the array [problem, seconds]. None when malformed.
std::optional<Report> report_from_json(const Json& value);

// <app data dir>/webview-health.json; none without an app data folder.
std::optional<std::filesystem::path> report_path(const dirs::EnvLookup& env = dirs::process_env);

// Replace the file's content atomically (parent folders created) / remove
// it. Failures are ignored: a lost report must not disturb the program.
void write_report(const std::filesystem::path& path, const Report& report);
void clear_report(const std::filesystem::path& path);

// The command: the report as JSON, or null (no path, no file, unreadable or
// malformed content). The file is removed once read, whatever it held.
Json take_webview_health_report(const std::optional<std::filesystem::path>& path);

// Adds "take_webview_health_report" (no arguments, answered in place on the
// main thread, report path from the process environment). False when the
// name is taken already.
bool register_command(App& app);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The state machine behind the view's two signals. The hooks are the view
// and the page as the monitor sees them, so tests run it without a window.
class Monitor final : public WebViewHealthObserver {
 public:
  struct Hooks {
    std::function<void()> reload;                    // reload the view's page
    std::function<void()> end_web_process;           // end the view's web process
    std::function<void(const Json&)> emit_health;    // send "webview-health"
    Clock now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::string_view)> log;       // one stderr line
    // Runs the job on the main thread after the delay.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
    // Asks the page to run a trivial script; the callback runs when it has.
    std::function<void(std::function<void()>)> probe;
    // The page waits for the user to close a script dialog.
    std::function<bool()> waiting_for_user;
  };

  Monitor(std::filesystem::path report_path, Hooks hooks);
  ~Monitor() override { *alive_ = false; }

  void web_process_terminated(int reason) override;
  void responsiveness_changed(bool responsive) override;

  // Starts asking the page every kProbeInterval (through Hooks::schedule and
  // Hooks::probe); once.
  void start_probing();

  bool in_unresponsive_spell() const { return unresponsive_since_.has_value(); }
  // True once the crash limit stopped reloading (until a later reload).
  bool gave_up() const { return gave_up_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A spell from `since`: the report, and the check kHangLimit after `since`.
  void begin_spell(TimePoint since);
  // The page answered: a spell that ran ends, and the page hears how long.
  void end_spell();
  // The check kHangLimit after a spell began: `spell` still running ends it.
  void hang_check(uint64_t spell);
  void probe_tick();
  void probe_answered(uint64_t probe);

  std::filesystem::path path_;
  Hooks hooks_;
  std::optional<TimePoint> unresponsive_since_;
  uint64_t spell_ = 0;  // counts spells, so a check knows its own
  std::deque<TimePoint> recent_crashes_;
  bool gave_up_ = false;
  // Hangs ended one after another, each within kSettle of the last end.
  std::optional<TimePoint> last_hang_end_;
  int hang_ends_in_a_row_ = 0;
  // The probe waiting for its answer: when it was sent, and its number.
  std::optional<TimePoint> probe_sent_;
  uint64_t probe_ = 0;
  bool probing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for scheduled checks
};

// Starts the monitor on `view` (the main window's web view) once per App:
// resolves the report path (no app data folder: not started, no message),
// hands the monitor to the view and, when that fails, writes "Failed to
// monitor the WebView process: <error>". A second call does nothing.
void start(App& app, WebViewHealthSource& view, const dirs::EnvLookup& env = dirs::process_env);

}  // namespace pelio::commands::webview_health
