// Owning pointers for GLib, GTK and WebKit objects: each is released by its
// own function when the owner goes, so no path forgets an unref.
//
//   GOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
//   GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(data, size));
//   GOwned<GdkDragContext> drag = new_ref(context);   // a reference of our own
//
// GObjects (the default) go with g_object_unref; boxed and plain GLib types
// name their release function. Owners move, they do not copy; an owner is
// used on one thread at a time, like the object it holds.
#pragma once

#include <glib-object.h>

#include <memory>

namespace pelio {

template <auto Release>
struct GRelease {
  template <class T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

template <class T, auto Release = g_object_unref>
using GOwned = std::unique_ptr<T, GRelease<Release>>;

// Takes a new reference to a GObject that someone else owns.
template <class T>
GOwned<T> new_ref(T* object) {
  return GOwned<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace pelio
