// A GStreamer plug-in, loaded by GStreamer inside the web process, that
// supplies the `autovideoflip` element when the installed GStreamer lacks it.
//
// WebKitGTK 2.50 builds the video encoder of its MediaRecorder as
// autovideoflip ! videoconvert ! videoscale ! <encoder>, and when
// `autovideoflip` cannot be made it leaves the encoder's input unlinked: every
// video frame is refused, the recorder never reaches its sink, and a clip with
// a video track comes out empty. `autovideoflip` first shipped with GStreamer
// 1.24; Debian 12 has 1.22, whose `videoflip` does the same job for the
// software frames a canvas or a camera gives (`video-direction=auto` follows
// the stream's orientation tag). So this element is a bin around `videoflip`
// with the one property WebKit sets. On GStreamer 1.24 and later the plug-in
// registers nothing and the real element is used.
//
// Loaded through GST_PLUGIN_PATH, which the program extends before the web
// process starts (see media_compat.h). Thread-safety is GStreamer's: the
// element is an ordinary bin.
#include <gst/gst.h>
#include <gst/video/video.h>

namespace {

struct CompatVideoFlip {
  GstBin parent;
  GstElement* flip;  // owned by the bin
};

struct CompatVideoFlipClass {
  GstBinClass parent_class;
};

enum { PROP_0, PROP_VIDEO_DIRECTION };

G_DEFINE_TYPE(CompatVideoFlip, compat_video_flip, GST_TYPE_BIN)

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

CompatVideoFlip* as_flip(gpointer object) { return reinterpret_cast<CompatVideoFlip*>(object); }

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_object_set_property(G_OBJECT(as_flip(object)->flip), "video-direction", value);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_object_get_property(G_OBJECT(as_flip(object)->flip), "video-direction", value);
}

void add_ghost(GstElement* bin, GstElement* child, const char* name, GstStaticPadTemplate* templ) {
  GstPad* target = gst_element_get_static_pad(child, name);
  GstPadTemplate* pad_template = gst_static_pad_template_get(templ);
  GstPad* ghost = gst_ghost_pad_new_from_template(name, target, pad_template);
  gst_object_unref(pad_template);
  gst_object_unref(target);
  gst_element_add_pad(bin, ghost);
}

void compat_video_flip_init(CompatVideoFlip* self) {
  self->flip = gst_element_factory_make("videoflip", nullptr);
  if (!self->flip) {
    // Without videoflip (gst-plugins-good) the element stays empty, its pads
    // unlinked: the same outcome as the missing element, reported by GStreamer.
    GST_ELEMENT_WARNING(self, CORE, MISSING_PLUGIN, ("videoflip is not installed"), (nullptr));
    self->flip = gst_element_factory_make("identity", nullptr);
    if (!self->flip) return;
  }
  gst_bin_add(GST_BIN(self), self->flip);
  add_ghost(GST_ELEMENT(self), self->flip, "sink", &sink_template);
  add_ghost(GST_ELEMENT(self), self->flip, "src", &src_template);
}

void compat_video_flip_class_init(CompatVideoFlipClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  g_object_class_install_property(
      object_class, PROP_VIDEO_DIRECTION,
      g_param_spec_enum("video-direction", "Video direction", "Rotation and flipping",
                        GST_TYPE_VIDEO_ORIENTATION_METHOD, GST_VIDEO_ORIENTATION_IDENTITY,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Video flip (compatibility)", "Filter/Effect/Video",
                                        "videoflip under the name autovideoflip, for GStreamer before 1.24",
                                        "Pelio");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
}

gboolean plugin_init(GstPlugin* plugin) {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  if (major > 1 || minor >= 24) return TRUE;  // the real autovideoflip exists
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, compat_video_flip_get_type());
}

}  // namespace

#define PACKAGE "pelio"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, peliomediacompat,
                  "Elements newer GStreamer releases have and WebKitGTK expects", plugin_init, "1.0", "unknown",
                  "pelio", "pelio")
