/*
 * Keeps a window's geometry and flags across runs. attach() applies the entry stored under the
 * keeper's label, then connects signal handlers that track the window in last_ and write it back,
 * after a short pause or at once when the window closes. The plug-in owns one keeper, for the
 * label "main", hands its attach() to the desktop as a window hook and offers the same save() and
 * restore() as commands. Handlers, timer and commands hold a raw pointer to the keeper, so it must
 * outlive them.
 */
#include <gtk/gtk.h>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/base/log.h"
#include "framework/plugins/window_state.h"
#include "framework/webview/desktop.h"

namespace pelio::plugins {
namespace {

// Without a display the list is empty; on_some_monitor() is then false and restore() leaves the
// position alone.
std::vector<Rect> monitors() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    out.push_back({g.x, g.y, g.width, g.height});
  }
  return out;
}

// A file that can't be read and one that can't be parsed both give an empty map, but just the
// second is logged. After either, save() writes a file holding its own entry alone.
WindowStates read_states(const std::filesystem::path& file) {
  auto text = fs::read_all(file);
  if (!text) return {};
  auto states = parse_window_states(*text);
  if (!states) {
    log::line("ignoring the unreadable window state in " + file.string());
    return {};
  }
  return *states;
}

// The GdkWindow exists only once the widget is realized; before that the answer is false.
bool is_fullscreen(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
}

}  // namespace

Status WindowStateKeeper::restore() {
  if (!window_) return Err("window " + label_ + " not found");
  auto states = read_states(file_);
  auto it = states.find(label_);
  // No stored entry is a success, and the window keeps the size and placement it was created with.
  if (it == states.end()) return {};
  const WindowState& s = it->second;
  GtkWindow* w = GTK_WINDOW(window_);
  // The default size serves a window not shown yet, the resize one that is already on screen, as
  // when the restore command runs.
  gtk_window_set_default_size(w, s.width, s.height);
  gtk_window_resize(w, s.width, s.height);
  gtk_window_set_decorated(w, s.decorated);
  // A stored x of 90000 with one 1920 pixel wide monitor fails this test, so the window's own
  // placement, such as centring, stays in force while the stored size still holds.
  if (on_some_monitor(s, monitors())) {
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_move(w, s.x, s.y);
  }
  // Comes after size and position, so that leaving the maximised state returns to the stored
  // geometry.
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
  // A save before the first configure event then writes the restored geometry instead of the
  // window's defaults.
  last_ = s;
  return {};
}

Status WindowStateKeeper::save() {
  if (!window_) return Err("window " + label_ + " not found");
  // This save covers the pending one. The timer callback zeroes timer_ before it calls here, so a
  // source is not removed from inside its own callback.
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  GtkWindow* w = GTK_WINDOW(window_);
  // Size and position come from last_, the flags from the live window. An 800x600 window maximised
  // on a 1920x1080 monitor is thus stored as 800x600 with maximized set.
  WindowState s = last_;
  s.maximized = gtk_window_is_maximized(w);
  s.fullscreen = is_fullscreen(w);
  s.decorated = gtk_window_get_decorated(w);
  // GTK reports -1 for a default size that was never set, and parse_window_states() refuses a
  // whole file over one such value.
  if (s.width <= 0 || s.height <= 0) gtk_window_get_size(w, &s.width, &s.height);
  // Read again just before writing, so that entries under other labels survive.
  WindowStates states = read_states(file_);
  states[label_] = s;
  return fs::write_atomic(file_, write_window_states(states));
}

// Each call restarts the 500 ms wait: events at 0, 200 and 400 ms lead to one write at about 900
// ms.
void WindowStateKeeper::schedule_save() {
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(
      500,
      [](gpointer self) -> gboolean {
        auto* k = static_cast<WindowStateKeeper*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id must not be left for a later
        // g_source_remove().
        k->timer_ = 0;
        if (auto s = k->save(); !s) log::line("could not save the window state: " + s.error());
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowStateKeeper::attach(_GtkWindow* window) {
  window_ = window;
  GtkWindow* w = GTK_WINDOW(window);
  // Seeds last_ for a window without a stored entry; restore() overwrites it when there is one.
  gtk_window_get_default_size(w, &last_.width, &last_.height);
  if (auto s = restore(); !s) log::line("could not restore the window state: " + s.error());

  g_signal_connect(w, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                     auto* k = static_cast<WindowStateKeeper*>(self);
                     GtkWindow* win = GTK_WINDOW(widget);
                     // The normal geometry only: a maximised window returns to it.
                     if (!gtk_window_is_maximized(win) && !is_fullscreen(win)) {
                       gtk_window_get_size(win, &k->last_.width, &k->last_.height);
                       gtk_window_get_position(win, &k->last_.x, &k->last_.y);
                     }
                     k->last_.visible = gtk_widget_get_visible(widget);
                     k->schedule_save();
                     return FALSE;
                   }),
                   this);
  // Only schedules: save() reads the maximised and fullscreen flags from the window itself.
  g_signal_connect(w, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WindowStateKeeper*>(self)->schedule_save();
                     return FALSE;
                   }),
                   this);
  // Saved on "delete-event" (the user closes it) and on "destroy" (closed
  // by a command), while the window still answers.
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* k = static_cast<WindowStateKeeper*>(self);
                     if (auto s = k->save(); !s) log::line("could not save the window state: " + s.error());
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* k = static_cast<WindowStateKeeper*>(self);
                     // "destroy" can be emitted more than once; the cleared pointer skips a second
                     // save and makes later commands fail with "not found" instead of using a dead
                     // window.
                     if (k->window_) {
                       if (auto s = k->save(); !s) log::line("could not save the window state: " + s.error());
                     }
                     k->window_ = nullptr;
                   }),
                   this);
}

namespace {

class WindowStatePlugin final : public Plugin {
 public:
  WindowStatePlugin(Desktop& desktop, std::filesystem::path config_dir)
      : desktop_(desktop), keeper_(std::make_unique<WindowStateKeeper>(config_dir / kWindowStateFile, "main")) {}
  std::string_view name() const override { return "window-state"; }

  Status initialize(App& app) override {
    WindowStateKeeper* keeper = keeper_.get();
    // Captures the keeper's heap address, which stays the same if the plug-in's unique_ptr is
    // moved.
    desktop_.add_window_hook([keeper](_GtkWindow* window) { keeper->attach(window); });
    auto& c = app.commands();
    c.add(plugin_command("window-state", "filename"), RunOn::main_thread,
          [](Invocation&) -> Result<Reply> { return Reply::json(kWindowStateFile); });
    c.add(plugin_command("window-state", "save_window_state"), RunOn::main_thread, [keeper](Invocation&) -> Result<Reply> {
      if (auto s = keeper->save(); !s) return Err(s.error());
      return Reply::null();
    });
    c.add(plugin_command("window-state", "restore_state"), RunOn::main_thread, [keeper](Invocation& call) -> Result<Reply> {
      auto label = call.args.required_string("label");
      if (!label) return Err(label.error());
      // The plug-in has a single keeper, so any other label is refused.
      if (*label != "main") return Err("window " + *label + " not found");
      if (auto s = keeper->restore(); !s) return Err(s.error());
      return Reply::null();
    });
    return {};
  }

 private:
  Desktop& desktop_;
  std::unique_ptr<WindowStateKeeper> keeper_;  // lives as long as the plug-in (the process)
};

}  // namespace

std::unique_ptr<Plugin> make_window_state_plugin(Desktop& desktop, std::filesystem::path config_dir) {
  return std::make_unique<WindowStatePlugin>(desktop, std::move(config_dir));
}

}  // namespace pelio::plugins
