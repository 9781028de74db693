/*
 * Decides which plug-in commands the interface may call and which paths and addresses they may
 * touch. build_capability flattens a table of plug-ins and commands into keyed grant records,
 * while build_scopes lists the allow and deny patterns for the two plug-ins that take arguments
 * worth limiting, "fs" and "opener". own_plugin_manifest is independent of both: it derives
 * permission names from whatever command list it is given. The results are plain values that
 * build_app_context stores in the context.
 */
#include "config/app_context.h"

namespace pelio::config {
namespace {

// Raw pointers are enough here because the rows are built from string literals, which live as long
// as the program.
struct Grant {
  const char* plugin;
  std::vector<const char*> commands;
};

// Commands granted to the interface, by plug-in.
const std::vector<Grant>& granted_commands() {
  // Built once, on the first call, and then shared by reference. Each entry ends up as one map
  // key, so a command repeated within a row would collapse into a single key and leave the total
  // unchanged.
  static const std::vector<Grant> grants = {
      {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version"}},
      {"clipboard-manager", {"write_text"}},
      {"deep-link", {"get_current"}},
      {"device-layout", {"get_layout", "registerListener", "remove_listener"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "ftruncate", "mkdir", "open", "read_dir", "read_file", "read_text_file",
              "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "truncate", "write",
              "write_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"mobile-tts", {"audio_pause", "audio_position", "audio_resume", "audio_session_start", "audio_set_volume",
                      "audio_stop", "is_available", "pause", "registerListener", "removeListener", "remove_listener",
                      "resume", "set_now_playing", "speak", "stop"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "remove_listener",
                        "request_permission", "show"}},
      {"opener", {"open_url"}},
      {"os", {"platform"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"upload", {"download"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  return grants;
}

}  // namespace

// Keys have the form "plugin:<plug-in>|<command>", for example "plugin:fs|mkdir". A command left
// out of the table gets no key at all; there is no explicit refusal record.
framework::Capability build_capability() {
  // The one record used for all the grants: it names the main window and is limited to local
  // pages.
  const framework::GrantRecord main_local{{std::string(kMainWindow)}, {}, true};
  framework::Capability cap;
  // This pass assigns a fresh one-record list to each key, so it must run before the appending
  // loop below, or it would wipe the second records. The keys appended to must also be in the
  // table, since cap[key] would otherwise create a new grant.
  for (const auto& grant : granted_commands())
    for (const char* command : grant.commands)
      cap[std::string("plugin:") + grant.plugin + "|" + command] = {main_local};
  // These four are granted twice over by overlapping permission sets; the
  // second record adds nothing.
  for (const char* key : {"plugin:fs|mkdir", "plugin:fs|read_text_file_lines_next", "plugin:fs|write",
                          "plugin:process|restart"})
    cap[key].push_back(main_local);
  return cap;
}

// The map's keys are plug-in names as spelled in granted_commands. Both plug-ins need their
// commands granted there as well; a scope by itself grants nothing.
std::map<std::string, PluginScopes> build_scopes() {
  PluginScopes fs;
  for (const char* dir : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    fs.allow.push_back(dir);
    fs.allow.push_back(std::string(dir) + "/**");
  }
  // The web view's own data lives in the local-data folder too: the names
  // WebKit uses at the top of a data folder, and the two folders this
  // program gives it (a pattern ending "/**" covers the folder itself).
  fs.deny = {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies",          "$APPLOCALDATA/hsts-storage.sqlite",
             "$APPLOCALDATA/serviceworkers/**", "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
             "$APPLOCALDATA/localstorage/**",   "$APPLOCALDATA/mediakeys/**",   "$APPLOCALDATA/storage/**"};
  for (std::string_view folder : {kWebViewDataFolder, kWebViewCacheFolder})
    fs.deny.push_back("$APPLOCALDATA/" + std::string(folder) + "/**");
  // The opener's deny list stays empty, so its limits rest on these four prefixes alone; a "file:"
  // address matches none of them.
  PluginScopes opener;
  opener.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return {{"fs", fs}, {"opener", opener}};
}

// Gives two permissions per command, allow then deny, in input order, so an empty list gives an
// empty manifest. Duplicates are not merged.
PluginManifest own_plugin_manifest(const std::vector<std::string>& commands) {
  PluginManifest m;
  for (const auto& c : commands) {
    // Only the identifier is rewritten; the permission still lists the command under its original
    // name. "audio_set_volume" becomes "allow-audio-set-volume", while "removeListener" and
    // "remove_listener" stay distinct.
    std::string id = c;
    // Listener commands keep their camel case; others turn "_" into "-".
    for (auto& ch : id)
      if (ch == '_') ch = '-';
    m.permissions.push_back({"allow-" + id, {c}, {}});
    m.permissions.push_back({"deny-" + id, {}, {c}});
    // Only the allow half enters the default set; the deny half is defined but not selected.
    m.default_set.push_back("allow-" + id);
  }
  return m;
}

}  // namespace pelio::config
