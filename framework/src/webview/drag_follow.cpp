/*
 * Claims a drag by holding a reference to its context in drag_; the other handlers compare their
 * context with it and leave foreign drags to WebKit. The first motion claims the drag and requests
 * its URI list, whose arrival decides whether it carries files. Later motions go straight to
 * file_drop_, and a drop ends the drag at once or, if the list is still due, when it arrives. A
 * leave takes effect only from an idle callback, which a further motion or a drop cancels.
 */
#include "drag_follow.h"

namespace pelio {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // dragged inside this program
  // The context owns this list, so it is not freed here.
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  return false;
}

DropPoint point(gint x, gint y) { return {static_cast<double>(x), static_cast<double>(y)}; }

}  // namespace

void DragFollower::attach(WebKitWebView* view) {
  // Ahead of WebKit's own handlers, which see only what these pass on.
  g_signal_connect(view, "drag-motion", G_CALLBACK(&DragFollower::on_motion), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&DragFollower::on_data_received), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&DragFollower::on_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&DragFollower::on_drop), this);
}

void DragFollower::cancel_leave() {
  if (leave_source_) g_source_remove(leave_source_);
  leave_source_ = 0;
}

void DragFollower::forget_drag() {
  cancel_leave();
  drag_.reset();
  awaiting_uris_ = drop_pending_ = has_files_ = false;
}

void DragFollower::finish_drop(guint time) {
  // Moving the reference out keeps the context alive for gtk_drag_finish, since forget_drag
  // empties drag_. The result is false when the list held no usable local path, and GTK then
  // reports the drop as failed.
  GOwned<GdkDragContext> context = std::move(drag_);
  const bool dropped = file_drop_.drop(at_);
  forget_drag();
  gtk_drag_finish(context.get(), dropped, FALSE, time);
}

gboolean DragFollower::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self_ptr) {
  auto* self = static_cast<DragFollower*>(self_ptr);
  if (context != self->drag_.get()) {
    if (!offers_uri_list(context)) return FALSE;
    // Also removes an idle leave left by the previous drag, which would otherwise end this new
    // one.
    self->forget_drag();
    self->drag_ = new_ref(context);
    self->at_ = point(x, y);
    self->awaiting_uris_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    self->cancel_leave();
    self->at_ = point(x, y);
    self->file_drop_.motion(self->at_);
  }
  // Until the list has arrived the drop is welcome; then only with files.
  const bool accept = self->awaiting_uris_ || self->has_files_;
  gdk_drag_status(context, accept ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

void DragFollower::on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self_ptr) {
  auto* self = static_cast<DragFollower*>(self_ptr);
  if (context != self->drag_.get() || !self->awaiting_uris_) return;  // WebKit's own request
  // This signal returns nothing, so a handler must stop it explicitly, whereas on_motion and
  // on_drop do so by returning TRUE.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  self->awaiting_uris_ = false;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::string_view uris;
  // A failed transfer has length -1 and leaves the view empty, so it counts as a drag without
  // files.
  if (bytes && length > 0) uris = {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)};
  self->has_files_ = self->file_drop_.data(uris, self->at_);
  if (self->drop_pending_) self->finish_drop(time);
}

void DragFollower::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self_ptr) {
  auto* self = static_cast<DragFollower*>(self_ptr);
  if (context != self->drag_.get()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK also sends a leave just before a drop: wait to see which it is.
  if (self->leave_source_) return;
  self->leave_source_ = g_idle_add(
      [](gpointer follower) -> gboolean {
        auto* self = static_cast<DragFollower*>(follower);
        self->leave_source_ = 0;
        // A leave that follows a drop still waiting for its list must keep drag_, or
        // on_data_received would not recognise the list and the drop would never finish.
        if (!self->drop_pending_) {
          self->file_drop_.leave();
          self->forget_drag();
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean DragFollower::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self_ptr) {
  auto* self = static_cast<DragFollower*>(self_ptr);
  if (context != self->drag_.get()) return FALSE;
  self->cancel_leave();
  self->at_ = point(x, y);
  if (self->awaiting_uris_)
    self->drop_pending_ = true;  // finished when the list arrives
  else
    self->finish_drop(time);
  return TRUE;
}

}  // namespace pelio
