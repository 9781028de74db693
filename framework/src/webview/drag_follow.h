// Follows file drags from outside onto the main web view and tells the
// page about them through a FileDrop (see file_drop.h). Drags that carry no
// URI list, and drags started inside the page, stay with WebKit as usual.
//
//   DragFollower follower(emit, on_dropped);
//   follower.attach(view);   // before WebKit's own drag handlers see anything
//
// Main thread only; the follower must outlive the view it is attached to.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/webview/file_drop.h"
#include "framework/webview/gobject_ptr.h"

namespace pelio {

class DragFollower {
 public:
  DragFollower(FileDrop::Emit emit, FileDrop::Dropped on_dropped) : file_drop_(std::move(emit), std::move(on_dropped)) {}
  DragFollower(const DragFollower&) = delete;
  DragFollower& operator=(const DragFollower&) = delete;

  void attach(WebKitWebView* view);

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                               guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);

  void forget_drag();
  void finish_drop(guint time);
  void cancel_leave();

  FileDrop file_drop_;
  GOwned<GdkDragContext> drag_;  // the drag being followed, if any
  bool awaiting_uris_ = false;
  bool drop_pending_ = false;     // dropped before its URI list arrived
  bool has_files_ = false;
  DropPoint at_;
  guint leave_source_ = 0;
};

}  // namespace pelio
