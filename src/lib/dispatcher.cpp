#include "lib/dispatcher.h"

#include <string>
#include <vector>

#include "commands/book_sources.h"
#include "commands/file.h"
#include "read_aloud/commands/audio_output.h"
#include "read_aloud/commands/cleanup.h"
#include "read_aloud/commands/tts_commands.h"
#include "read_aloud/commands/download.h"
#include "read_aloud/pipeline.h"
#include "commands/webview_health.h"
#include "read_aloud/state.h"
#include "framework/permissions.h"
#include "lib/summarize.h"

namespace pelio::app {
namespace {

namespace file = commands::file;
namespace tts = read_aloud;
namespace pipeline = read_aloud::pipeline;

std::string not_managed(std::string_view command) {
  return "state not managed for command `" + std::string(command) + "`";
}

template <class State>
Result<State*> managed(Invocation& call) {
  auto* state = call.app.state().get<State>();
  if (!state) return Err(not_managed(call.command));
  return state;
}

Result<Reply> json_reply(Result<Json> result) {
  if (!result) return Err(result.error());
  return Reply::json(std::move(*result));
}

// A read-aloud command over TtsState and the JSON arguments.
Handler tts_json(Result<Json> (*command)(tts::TtsState&, const Json&)) {
  return [command](Invocation& call) -> Result<Reply> {
    auto state = managed<tts::TtsState>(call);
    if (!state) return Err(state.error());
    return json_reply(command(**state, call.args.json()));
  };
}

Result<Reply> pending_paths(Invocation& call, bool initialize) {
  auto state = managed<file::ExternalOpenState>(call);
  if (!state) return Err(state.error());
  return Reply::json(Json(initialize ? (*state)->initialize_listener() : (*state)->take_paths()));
}

Result<Reply> set_titlebar_theme(Invocation& call) {
  auto dark = call.args.required_bool("dark");
  if (!dark) return Err(dark.error());
  if (call.caller.window_label.empty()) return Err("the calling window is not known");
  // GTK follows the desktop theme for the title bar; nothing to change here.
  return Reply::null();
}

Result<Reply> local_summarize(Invocation& call) {
  auto data = call.args.required_string("data");
  if (!data) return Err(data.error());
  // Answered on the main thread: a longer text would hold the window.
  if (data->size() > kMaxSummaryInputBytes) return Err(summary_too_long_text());
  return Reply::json(app::local_summarize(*data));
}

Result<Reply> read_epub_file(Invocation& call) {
  auto path = call.args.required_string("path");
  if (!path) return Err(path.error());
  // Books the user handed over: named at launch, picked in a dialog, dropped.
  const auto* external = call.app.state().get<file::ExternalOpenState>();
  const auto* scope = call.app.state().get<framework::PathScope>();
  auto given = [external, scope](const std::filesystem::path& resolved) {
    return (external && external->was_given(resolved)) || (scope && scope->was_picked(resolved));
  };
  auto bytes = file::read_epub_file(*path, given);
  if (!bytes) return Err(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

Result<Reply> calculate_file_hash(Invocation& call) {
  // A byte body is taken as it is; the usual form is a JSON array of bytes.
  if (call.has_raw_body) return Reply::json(file::calculate_file_hash(call.body));
  auto data = call.args.required_bytes("data");
  if (!data) return Err(data.error());
  return Reply::json(file::calculate_file_hash(*data));
}

// A successful answer's body as bytes, which reach the page far faster than
// a JSON text of megabytes; any other answer as its status alone.
Result<Reply> fetch_book_source(Invocation& call) {
  namespace sources = commands::book_sources;
  auto answer = sources::fetch_book_source(sources::source_client(), call.args.json());
  if (!answer) return Err(answer.error());
  if (answer->status < 200 || answer->status > 299) return Reply::json(Json{{"status", answer->status}});
  return Reply::bytes(std::vector<uint8_t>(answer->body.begin(), answer->body.end()));
}

Result<Reply> fetch_book_cover(Invocation& call) {
  namespace sources = commands::book_sources;
  auto bytes = sources::fetch_book_cover(sources::source_client(), call.args.json());
  if (!bytes) return Err(bytes.error());
  return Reply::bytes(std::move(*bytes));
}

Result<Reply> render_tts_sentence(Invocation& call) {
  auto state = managed<tts::TtsState>(call);
  if (!state) return Err(state.error());
  auto frame = tts::render_tts_sentence(**state, call.args.json());
  if (!frame) return Err(frame.error());
  return Reply::bytes(std::move(*frame));
}

Result<Reply> download_tts_models(Invocation& call) {
  auto state = managed<tts::TtsState>(call);
  if (!state) return Err(state.error());
  App& app = call.app;
  return json_reply(tts::download_tts_models(**state, call.args.json(), [&app](std::string_view event, const Json& payload) {
    app.events().emit(std::string(event), payload);
  }));
}

// A pipeline command over TtsPipelineState and the JSON arguments.
Handler pipeline_json(Result<Json> (*command)(pipeline::TtsPipelineState&, const Json&)) {
  return [command](Invocation& call) -> Result<Reply> {
    auto state = managed<pipeline::TtsPipelineState>(call);
    if (!state) return Err(state.error());
    return json_reply(command(**state, call.args.json()));
  };
}

Result<Reply> tts_pipeline_start(Invocation& call) {
  auto pipeline_state = managed<pipeline::TtsPipelineState>(call);
  if (!pipeline_state) return Err(pipeline_state.error());
  auto tts_state = managed<tts::TtsState>(call);
  if (!tts_state) return Err(tts_state.error());
  return json_reply(pipeline::tts_pipeline_start(**pipeline_state, **tts_state, call.args.json()));
}

const std::vector<SystemCommand>& table() {
  static const std::vector<SystemCommand> commands = {
      // In place, on the main thread.
      {"take_pending_external_epub_paths", RunOn::main_thread, [](Invocation& c) { return pending_paths(c, false); }},
      {"initialize_external_open_listener", RunOn::main_thread, [](Invocation& c) { return pending_paths(c, true); }},
      {"set_titlebar_theme", RunOn::main_thread, set_titlebar_theme},
      {"local_summarize", RunOn::main_thread, local_summarize},
      {"get_tts_render_speed", RunOn::main_thread, tts_json(tts::get_tts_render_speed)},
      {"take_webview_health_report", RunOn::main_thread,
       [](Invocation&) -> Result<Reply> {
         return Reply::json(commands::webview_health::take_webview_health_report(commands::webview_health::report_path()));
       }},

      // Book files: read and hashed on the blocking pool.
      {"read_epub_file", RunOn::blocking, read_epub_file},
      {"calculate_file_hash", RunOn::blocking, calculate_file_hash},

      // The Store's book sources: their documents and covers, on the blocking pool.
      {"fetch_book_source", RunOn::blocking, fetch_book_source},
      {"fetch_book_cover", RunOn::blocking, fetch_book_cover},

      // Read-aloud: rendering, warm-up and model files on the blocking pool.
      {"audio_output_available", RunOn::task,
       [](Invocation& c) { return json_reply(tts::audio_output::audio_output_available(c.args.json())); }},
      {"render_tts_sentence", RunOn::blocking, render_tts_sentence},
      {"render_tts_preview", RunOn::blocking, tts_json(tts::render_tts_preview)},
      {"warm_tts_engine", RunOn::blocking, tts_json(tts::warm_tts_engine)},
      {"check_tts_models", RunOn::blocking, tts_json(tts::check_tts_models)},
      {"get_tts_model_asset_hash", RunOn::blocking, tts_json(tts::get_tts_model_asset_hash)},
      {"get_tts_render_identity", RunOn::blocking, tts_json(tts::get_tts_render_identity)},
      {"reset_tts_runtime", RunOn::blocking, tts_json(tts::reset_tts_runtime)},
      {"set_active_tts_id", RunOn::task, tts_json(tts::set_active_tts_id)},
      {"cancel_tts_render", RunOn::task, tts_json(tts::cancel_tts_render)},
      {"get_tts_model_path", RunOn::task, tts_json(tts::get_tts_model_path)},
      // Downloads run for minutes: on the blocking pool, not the task pool.
      {"download_tts_models", RunOn::blocking, download_tts_models},
      {"cancel_tts_model_download", RunOn::task, tts_json(tts::cancel_tts_model_download)},
      {"cleanup_other_tts_models", RunOn::blocking, tts_json(tts::cleanup_other_tts_models)},
      {"cleanup_all_tts_models", RunOn::blocking, tts_json(tts::cleanup_all_tts_models)},
      {"list_tts_model_files", RunOn::blocking, tts_json(tts::list_tts_model_files)},

      // The streaming pipeline renders on a worker thread of its own.
      {"tts_pipeline_start", RunOn::task, tts_pipeline_start},
      {"tts_pipeline_append", RunOn::task, pipeline_json(pipeline::tts_pipeline_append)},
      {"tts_pipeline_stop", RunOn::task, pipeline_json(pipeline::tts_pipeline_stop)},
  };
  return commands;
}

}  // namespace

std::span<const SystemCommand> system_commands() { return table(); }

bool register_system_commands(App& app) {
  bool all = true;
  for (const auto& c : table()) all = app.commands().add(std::string(c.name), c.run_on, c.handler) && all;
  return all;
}

}  // namespace pelio::app
