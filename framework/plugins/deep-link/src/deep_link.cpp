/*
 * Finds a link of the program's own schemes in launch arguments, keeps it for the page and
 * registers the schemes with the desktop. The plug-in's initialize parses the settings, stores
 * them with the first link in the app's state and adds get_current. A later launch goes through
 * handle_launch_arguments, which finds that state by type, so it has an effect only after
 * initialize. Registration is separate: it needs only the settings and writes one desktop entry
 * per scheme before calling xdg-mime.
 */
#include "framework/plugins/deep_link.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/base/dirs.h"
#include "framework/base/log.h"

namespace pelio {
namespace deep_link {
namespace {

constexpr std::string_view kPluginName = "deep-link";

// Managed by the plug-in so that a second launch finds it by type.
struct DeepLinkState {
  explicit DeepLinkState(Settings s) : settings(std::move(s)) {}
  // Constant after construction, so it is read without the mutex.
  const Settings settings;
  std::mutex mutex;
  std::vector<std::string> current;  // guarded by mutex
};

// Changes only A to Z, which is enough because a valid scheme holds no letters outside ASCII.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// RFC 3986 scheme: a letter, then letters, digits, "+", "-", ".".
bool valid_scheme(std::string_view s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Adds to what earlier entries gave, in lower case and without repeats: "Book" then "book" leaves
// one "book" at its first position. A missing or null list adds nothing.
Status add_schemes(const Json& entry, Settings& out) {
  if (!entry.is_object()) return Err("deep-link: a \"desktop\" entry must be an object");
  auto it = entry.find("schemes");
  if (it == entry.end() || it->is_null()) return {};
  if (!it->is_array()) return Err("deep-link: \"schemes\" must be a list of texts");
  for (const auto& s : *it) {
    if (!s.is_string() || !valid_scheme(s.get<std::string>()))
      return Err("deep-link: invalid scheme " + json::write(s));
    auto scheme = lower_ascii(s.get<std::string>());
    if (std::find(out.desktop_schemes.begin(), out.desktop_schemes.end(), scheme) == out.desktop_schemes.end())
      out.desktop_schemes.push_back(std::move(scheme));
  }
  return {};
}

// /proc/self/exe is the kernel's link to the running program, so the result does not depend on
// argv[0] or the current folder.
std::optional<std::filesystem::path> self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// One argument of an Exec line: always quoted, with the characters the
// desktop entry format reserves inside quotes escaped.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The value itself is a desktop-entry string: backslashes are escaped
  // again, and "%" would start a field code.
  std::string value;
  // The second pass must also double the backslashes added by the first. A path /a$b becomes
  // "/a\$b" and then "/a\\$b", quotes included; 50% becomes 50%%.
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

// unique_ptr calls this only for a non-null pointer, so a spawn without an error frees nothing.
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

// One bad entry fails the whole parse, and the schemes collected before it are dropped with the
// local settings.
Result<Settings> parse_settings(const Json& value) {
  Settings settings;
  if (value.is_null()) return settings;
  if (!value.is_object()) return Err("deep-link: the settings must be an object");
  auto desktop = value.find("desktop");
  if (desktop == value.end() || desktop->is_null()) return settings;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop)
      if (auto s = add_schemes(entry, settings); !s) return Err(s.error());
  } else if (auto s = add_schemes(*desktop, settings); !s) {
    return Err(s.error());
  }
  return settings;
}

std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  // The program path and one argument make two; further arguments mean an ordinary launch, even if
  // one of them is a link.
  if (args.size() != 2) return std::nullopt;
  const std::string& text = args[1];
  // Gives null for text that is not an absolute URI, such as a plain file name, so that is not
  // taken for a link.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  // Copied before the unref because the returned text belongs to the GUri. Lower case is needed to
  // compare with the configured schemes, so "BOOK:1" matches "book".
  std::string scheme = lower_ascii(g_uri_get_scheme(uri));
  g_uri_unref(uri);
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  // The link is handed on exactly as it was received, not in a normalised form.
  return text;
}

void handle_launch_arguments(App& app, const std::vector<std::string>& args) {
  auto* state = app.state().get<DeepLinkState>();
  if (!state) return;
  auto link = link_from_arguments(args, state->settings.desktop_schemes);
  if (!link) return;
  {
    std::lock_guard lock(state->mutex);
    // Stored before the event goes out, so a page that answers the event by calling get_current
    // finds the new link.
    state->current = {*link};
  }
  // Sent after the lock is released, so the mutex is not held while the event is delivered.
  app.events().emit(std::string(kNewUrlEvent), Json::array({*link}));
}

Result<std::string> desktop_entry(std::string_view scheme, const std::filesystem::path& executable,
                                  std::string_view display_name) {
  const std::string exe = executable.string();
  // A relative path would depend on the folder the desktop starts programs from.
  if (exe.empty() || executable.is_relative()) return Err("the program path " + exe + " is not absolute");
  // The format is line based, so a line break in the path would end the Exec line and start
  // another key.
  for (char c : exe)
    if (c == '\n' || c == '\r' || c == '\0')
      return Err("the program path " + exe + " holds a line break");
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + std::string(display_name) + "\n";
  // Gives a line such as Exec="/usr/bin/pelio" %u. The desktop puts the link in place of %u, which
  // makes it the single argument that link_from_arguments expects.
  entry += "Exec=" + exec_argument(exe) + " %u\n";
  entry += "Terminal=false\n";
  entry += "NoDisplay=true\n";
  entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return entry;
}

Status register_scheme(std::string_view scheme, const RegisterOptions& options) {
  // Checked here too because this can be called without parse_settings. The scheme becomes part of
  // a file name and of the entry, and a valid one holds no "/" or line break.
  if (!valid_scheme(scheme)) return Err("invalid scheme \"" + std::string(scheme) + "\"");
  auto executable = options.executable ? options.executable : self_executable();
  if (!executable) return Err("the program's own path cannot be read");
  auto dir = options.applications_dir;
  if (!dir) {
    auto data = dirs::data_home();
    if (!data) return Err("no per-user data folder (neither XDG_DATA_HOME nor HOME is set)");
    dir = *data / "applications";
  }
  auto entry = desktop_entry(scheme, *executable, options.display_name);
  if (!entry) return Err(entry.error());
  // With the default prefix, scheme "book" gives "pelio-handler-book.desktop".
  const std::string file_name = options.entry_prefix + "-handler-" + std::string(scheme) + ".desktop";
  auto path = *dir / file_name;
  // Rewritten only when it changed, so that a normal start writes nothing.
  auto old = fs::read_all(path);
  // An entry that is absent or cannot be read counts as changed and is written. It must be in
  // place before xdg-mime is told to use it.
  if (!old || *old != *entry)
    if (auto s = fs::write_atomic(path, *entry); !s) return Err(s.error());

  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  // xdg-mime takes the entry's file name, not its full path. The array borrows the text of
  // file_name and mime, so both must live until the spawn returns, and the final null ends the
  // list.
  std::vector<char*> argv = {const_cast<char*>("xdg-mime"), const_cast<char*>("default"),
                             const_cast<char*>(file_name.c_str()), const_cast<char*>(mime.c_str()), nullptr};
  gchar* err_out = nullptr;
  gint wait_status = 0;
  GError* raw_error = nullptr;
  gboolean spawned =
      g_spawn_sync(nullptr, argv.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                   nullptr, nullptr, &err_out, &wait_status, &raw_error);
  std::unique_ptr<GError, GErrorDeleter> error(raw_error);
  std::string err_text = err_out ? err_out : "";
  g_free(err_out);
  // The error is set only when the program could not be started. A program that ran and failed is
  // told apart by its wait status below, with its standard error text added to the message.
  if (!spawned) return Err("xdg-mime: " + std::string(error->message));
  if (!g_spawn_check_wait_status(wait_status, nullptr)) {
    while (!err_text.empty() && (err_text.back() == '\n' || err_text.back() == ' ')) err_text.pop_back();
    // WEXITSTATUS has a meaning only after a normal exit, so a stop by a signal is worded
    // separately.
    std::string why = WIFEXITED(wait_status) ? "exited with status " + std::to_string(WEXITSTATUS(wait_status))
                                             : "was stopped by a signal";
    return Err("xdg-mime " + why + (err_text.empty() ? "" : ": " + err_text));
  }
  return {};
}

// Schemes registered before the failing one stay registered; nothing is undone.
Status register_schemes(const Settings& settings, const RegisterOptions& options) {
  for (const auto& scheme : settings.desktop_schemes)
    if (auto s = register_scheme(scheme, options); !s) return s;
  return {};
}

bool register_schemes_or_report(const Settings& settings, const RegisterOptions& options) {
  auto s = register_schemes(settings, options);
  if (!s) log::line("Failed to register deep link schemes: " + s.error());
  return static_cast<bool>(s);
}

}  // namespace deep_link

namespace {

// Keeps the raw settings until initialize, because a constructor has no Status with which to
// report malformed ones.
class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin(Json settings, std::vector<std::string> launch_args)
      : settings_json_(std::move(settings)), launch_args_(std::move(launch_args)) {}

  std::string_view name() const override { return deep_link::kPluginName; }

  Status initialize(App& app) override {
    auto settings = deep_link::parse_settings(settings_json_);
    if (!settings) return Err(settings.error());
    // Has to run before the next statement, which moves the settings into the state.
    auto first = deep_link::link_from_arguments(launch_args_, settings->desktop_schemes);
    if (!app.state().emplace<deep_link::DeepLinkState>(std::move(*settings)))
      return Err("deep-link state is already registered");
    auto* state = app.state().get<deep_link::DeepLinkState>();
    if (first) state->current = {*first};
    // The handler keeps a plain pointer to the state, which must stay in place for as long as the
    // command can be called.
    app.commands().add(plugin_command(deep_link::kPluginName, "get_current"), RunOn::main_thread,
                       [state](Invocation&) -> Result<Reply> {
                         // Held until the list has been copied into the reply, as a second launch
                         // may replace it from another thread.
                         std::lock_guard lock(state->mutex);
                         if (state->current.empty()) return Reply::null();
                         return Reply::json(Json(state->current));
                       });
    return {};
  }

 private:
  Json settings_json_;
  std::vector<std::string> launch_args_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(const Json& settings, std::vector<std::string> launch_args) {
  return std::make_unique<DeepLinkPlugin>(settings, std::move(launch_args));
}

}  // namespace pelio
