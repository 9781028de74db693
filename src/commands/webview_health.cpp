/*
 * Watches the WebView process, keeps its latest trouble as a small JSON report on disk and gets
 * the page running again. Crashes and silences reach Monitor from the view's notices or from its
 * own probes. Silence opens a spell, which ends with an answer, a termination or hang_check().
 * Scheduled checks and probe answers can arrive late, so each carries a number that must still
 * match spell_ or probe_. start() connects Monitor to the real view and timers, and the registered
 * command lets the page take the report once.
 */
#include "commands/webview_health.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "framework/base/atomic_file.h"
#include "framework/base/log.h"

namespace pelio::commands::webview_health {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kAppIdentifier = "com.pelioapp";
// A real report is a few dozen bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxReportBytes = 64 * 1024;

// WebKit's termination reasons.
constexpr int kReasonCrashed = 0;
// Any other reason is handled as an end asked for through the view.
constexpr int kReasonMemoryLimit = 1;

// What start() keeps in the App's state, so a second call sees the first.
struct Running {
  std::shared_ptr<Monitor> monitor;
};

}  // namespace

// These texts are the stored and sent form, and problem_from_text() compares against them.
// Changing one makes reports already on disk unreadable.
std::string_view problem_text(Problem problem) {
  switch (problem) {
    case Problem::crashed: return "crashed";
    case Problem::memory_limit: return "memoryLimit";
    case Problem::unresponsive: return "unresponsive";
    case Problem::stalled: return "stalled";
  }
  pelio::fatal("unknown webview_health::Problem");
}

// Matches exactly, including case. A new Problem must be added to this list too, or it could be
// written but never read back.
std::optional<Problem> problem_from_text(std::string_view text) {
  for (Problem p : {Problem::crashed, Problem::memory_limit, Problem::unresponsive, Problem::stalled})
    if (text == problem_text(p)) return p;
  return std::nullopt;
}

Json to_json(const Report& report) {
  Json out = Json::object();
  out["problem"] = std::string(problem_text(report.problem));
  if (report.seconds) out["seconds"] = *report.seconds;
  return out;
}

std::optional<Report> report_from_json(const Json& value) {
  const Json* problem = nullptr;
  const Json* seconds = nullptr;
  if (value.is_object()) {
    auto p = value.find("problem");
    if (p == value.end()) return std::nullopt;
    problem = &*p;
    if (auto s = value.find("seconds"); s != value.end()) seconds = &*s;
  } else if (value.is_array() && value.size() == 2) {
    // The array form has no optional part: problem first, then seconds or null.
    problem = &value[0];
    seconds = &value[1];
  } else {
    return std::nullopt;
  }
  if (!problem->is_string()) return std::nullopt;
  auto kind = problem_from_text(problem->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  Report report{*kind, std::nullopt};
  if (seconds && !seconds->is_null()) {
    // Whole non-negative seconds only: JSON parsers keep those unsigned.
    if (!seconds->is_number_unsigned()) return std::nullopt;
    report.seconds = seconds->get<uint64_t>();
  }
  return report;
}

std::optional<stdfs::path> report_path(const dirs::EnvLookup& env) {
  auto data = dirs::app_data_dir(kAppIdentifier, env);
  if (!data) return std::nullopt;
  return *data / kReportFileName;
}

// The result of the write is dropped on purpose: a full or read-only disk must not stop the reload
// or event that follows.
void write_report(const stdfs::path& path, const Report& report) {
  (void)pelio::fs::write_atomic(path, json::write(to_json(report)));
}

// The error_code overload does not throw on a file system error, and a file that is already gone
// is no error.
void clear_report(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove(path, ignored);
}

Json take_webview_health_report(const std::optional<stdfs::path>& path) {
  if (!path) return nullptr;
  std::error_code size_error;
  // The size is checked before reading, so a huge file is never loaded; exactly 65536 bytes still
  // pass. If the size cannot be read, as with a missing file, read_all() decides.
  const std::uintmax_t n_bytes = stdfs::file_size(*path, size_error);
  if (!size_error && n_bytes > kMaxReportBytes) {
    clear_report(*path);
    return nullptr;
  }
  auto text = pelio::fs::read_all(*path);
  if (!text) return nullptr;
  // Taken means gone, even when the content turns out to be unusable.
  clear_report(*path);
  auto parsed = json::parse(*text);
  if (!parsed) return nullptr;
  auto report = report_from_json(*parsed);
  if (!report) return nullptr;
  // Built again from the parsed report, so unknown keys never reach the page.
  return to_json(*report);
}

bool register_command(App& app) {
  return app.commands().add("take_webview_health_report", RunOn::main_thread, [](Invocation&) -> Result<Reply> {
    return Reply::json(take_webview_health_report(report_path()));
  });
}

Monitor::Monitor(stdfs::path report_path, Hooks hooks) : path_(std::move(report_path)), hooks_(std::move(hooks)) {}

void Monitor::web_process_terminated(int reason) {
  // Cleared for every reason, so the next process does not inherit the old one's silence.
  unresponsive_since_.reset();
  // An answer still due from the ended process says nothing of the next one.
  probe_sent_.reset();
  ++probe_;
  Problem problem;
  if (reason == kReasonCrashed) {
    problem = Problem::crashed;
  } else if (reason == kReasonMemoryLimit) {
    problem = Problem::memory_limit;
  } else {
    return;  // ended on purpose through the view: nothing to report
  }
  // Written before the crash count is checked, so the report is there even when the page is not
  // reloaded.
  write_report(path_, Report{problem, std::nullopt});

  const auto now = hooks_.now();
  // The new crash is added first and counts towards the limit. With a limit of three in a minute,
  // crashes at 0, 20 and 40 seconds stop the reloading at the third.
  recent_crashes_.push_back(now);
  while (!recent_crashes_.empty() && now - recent_crashes_.front() >= kCrashWindow) recent_crashes_.pop_front();
  if (static_cast<int>(recent_crashes_.size()) >= kCrashLimit) {
    // The report stays for the next start; reloading again would only loop.
    if (!gave_up_ && hooks_.log)
      hooks_.log("The WebView process crashed " + std::to_string(kCrashLimit) +
                 " times within a minute; not reloading the page again");
    gave_up_ = true;
    return;
  }
  // Reached once enough old crashes have left the window, so giving up is not final and may be
  // logged again later.
  gave_up_ = false;
  if (hooks_.reload) hooks_.reload();
}

void Monitor::responsiveness_changed(bool responsive) {
  if (!responsive) {
    begin_spell(hooks_.now());
    return;
  }
  end_spell();
}

// since can lie in the past: a probe's silence counts from when it was sent. A repeated notice
// simply restarts the spell, and the new number turns the earlier check into a no-op.
void Monitor::begin_spell(TimePoint since) {
  unresponsive_since_ = since;
  write_report(path_, Report{Problem::unresponsive, std::nullopt});
  const uint64_t spell = ++spell_;
  // Time already waited is taken off the delay: if a probe has been silent for 8 seconds, the
  // check comes 8 seconds sooner, and never with a negative delay.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(hooks_.now() - since);
  if (hooks_.schedule)
    hooks_.schedule(std::max(std::chrono::milliseconds{0}, kHangLimit - waited), [this, alive = std::weak_ptr<bool>(alive_), spell] {
      // The timer may outlive the monitor. The weak pointer is tested before this is used.
      if (auto a = alive.lock(); a && *a) hang_check(spell);
    });
}

void Monitor::end_spell() {
  if (!unresponsive_since_) return;
  // The spell is closed before the event goes out, so one silence cannot be reported twice.
  const auto since = *std::exchange(unresponsive_since_, std::nullopt);
  clear_report(path_);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(hooks_.now() - since).count();
  const uint64_t seconds = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
  if (hooks_.emit_health) hooks_.emit_health(to_json(Report{Problem::stalled, seconds}));
}

void Monitor::hang_check(uint64_t spell) {
  // Answered since, or a later spell runs its own check.
  if (!unresponsive_since_ || spell != spell_) return;
  // A page that hangs soon after the last hang's reload hangs by itself.
  const bool again = last_hang_end_ && *unresponsive_since_ - *last_hang_end_ < kSettle;
  if (again && hang_ends_in_a_row_ >= kHangEndLimit) return;  // said so at the last end
  // A hang that starts at least kSettle after the last end counts as the first again; a sooner one
  // adds to the row.
  hang_ends_in_a_row_ = again ? hang_ends_in_a_row_ + 1 : 1;
  last_hang_end_ = hooks_.now();
  // The report stays "unresponsive" for the reloaded page; the spell ends here,
  // so the new page's first answer is no stall, and so does the question.
  unresponsive_since_.reset();
  // Without this and the new number, the old question would count against the reloaded page, or
  // its late answer would pass for the new page's.
  probe_sent_.reset();
  ++probe_;
  if (hooks_.log) {
    std::string line = "The WebView process has not answered for " + std::to_string(kHangLimit.count()) +
                       " s; ending it and reloading the page";
    if (hang_ends_in_a_row_ >= kHangEndLimit) line += " (not again if the reloaded page does not answer either)";
    hooks_.log(line);
  }
  // The silent process is ended before the reload is asked for. The notice of that end carries
  // neither crash reason, so it adds no report and no second reload.
  if (hooks_.end_web_process) hooks_.end_web_process();
  if (hooks_.reload) hooks_.reload();
}

void Monitor::start_probing() {
  if (probing_ || !hooks_.probe || !hooks_.schedule) return;
  probing_ = true;
  hooks_.schedule(kProbeInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) probe_tick();
  });
}

// One question is open at a time. While it waits, later ticks only measure its age, and a spell
// that is already open is not restarted.
void Monitor::probe_tick() {
  const auto now = hooks_.now();
  if (!probe_sent_) {
    probe_sent_ = now;
    hooks_.probe([this, alive = std::weak_ptr<bool>(alive_), probe = ++probe_] {
      if (auto a = alive.lock(); a && *a) probe_answered(probe);
    });
  } else if (now - *probe_sent_ >= kProbeSilence && !unresponsive_since_ &&
             !(hooks_.waiting_for_user && hooks_.waiting_for_user())) {
    // Silent since the probe went out, at the latest.
    begin_spell(*probe_sent_);
  }
  // Each tick schedules the next one whatever it found, so probing goes on after a hang or a
  // reload.
  hooks_.schedule(kProbeInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) probe_tick();
  });
}

void Monitor::probe_answered(uint64_t probe) {
  if (probe != probe_) return;
  probe_sent_.reset();
  // Does nothing without an open spell, so an answer in time leaves no trace.
  end_spell();
}

void start(App& app, WebViewHealthSource& view, const dirs::EnvLookup& env) {
  if (app.state().get<Running>()) return;
  auto path = report_path(env);
  if (!path) return;
  Monitor::Hooks hooks;
  // The hooks keep references to view and app, so both must outlive the monitor's use of them.
  hooks.reload = [&view] { view.reload(); };
  hooks.end_web_process = [&view] { view.end_web_process(); };
  hooks.schedule = [](std::chrono::milliseconds delay, std::function<void()> job) {
    // GLib hands its callback a bare pointer, so the job moves to the heap. The destroy function
    // frees it when the source goes away, whether or not it ran.
    auto* owned = new std::function<void()>(std::move(job));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  hooks.emit_health = [&app](const Json& payload) { app.events().emit(std::string(kEventName), payload); };
  hooks.log = [](std::string_view text) { log::line(text); };
  hooks.probe = [&view](std::function<void()> answered) { view.probe(std::move(answered)); };
  hooks.waiting_for_user = [&view] { return view.waiting_for_user(); };
  auto monitor = std::make_shared<Monitor>(*path, std::move(hooks));
  // Attached before probing starts and before anything is recorded. On a refusal no Running is
  // stored, so a later call can try again.
  if (auto attached = view.watch_health(monitor); !attached) {
    log::line("Failed to monitor the WebView process: " + attached.error());
    return;
  }
  monitor->start_probing();
  app.state().manage(Running{monitor});
}

}  // namespace pelio::commands::webview_health
