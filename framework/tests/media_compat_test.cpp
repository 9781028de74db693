/*
 * Checks that the media plug-in's folder is added to GStreamer's search path and that the built
 * plug-in works in a real pipeline. The path rules are tried on plain strings, without touching
 * the environment. The pipeline test loads the plug-in file itself, so it does not depend on that
 * path.
 */
#include "framework/webview/media_compat.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

using pelio::media_compat::plugin_path_change;

TEST(MediaCompat, PluginPathGoesLastInTheVariableGStreamerReads) {
  // The folder /p is compared with whole entries: "/p/sub" and "/pp" do not count as it, while
  // "/a:/p" does and needs no change. An empty value gives "/p" without a leading colon.
  struct Case {
    const char* path_1_0;
    const char* path;
    const char* name;  // null: no change
    const char* value;
  };
  const Case cases[] = {
      {nullptr, nullptr, "GST_PLUGIN_PATH", "/p"},
      {nullptr, "", "GST_PLUGIN_PATH", "/p"},
      {nullptr, "/a:/b", "GST_PLUGIN_PATH", "/a:/b:/p"},
      // GStreamer ignores GST_PLUGIN_PATH once the versioned one is set, even empty.
      {"/x", "/a", "GST_PLUGIN_PATH_1_0", "/x:/p"},
      {"", "/a", "GST_PLUGIN_PATH_1_0", "/p"},
      {nullptr, "/a:/p", nullptr, nullptr},
      {"/p:/x", "/a", nullptr, nullptr},
      {nullptr, "/p/sub:/pp", "GST_PLUGIN_PATH", "/p/sub:/pp:/p"},
  };
  for (const auto& c : cases) {
    auto change = plugin_path_change(c.path_1_0, c.path, "/p");
    SCOPED_TRACE(std::string(c.path_1_0 ? c.path_1_0 : "(unset)") + " | " + (c.path ? c.path : "(unset)"));
    if (!c.name) {
      EXPECT_FALSE(change);
      continue;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(change->name, c.name);
    EXPECT_EQ(change->value, c.value);
  }
  // The last part of the program's path is replaced by the plug-in folder's name.
  EXPECT_EQ(pelio::media_compat::plugin_dir("/opt/pelio/pelio"), "/opt/pelio/gstreamer-1.0");
}

// WebKitGTK's video encoder starts with autovideoflip; when the element is
// missing or passes nothing on, a recorded clip has no picture.
TEST(MediaCompat, PluginProvidesAutovideoflipThatPassesFramesOn) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // Loading registers the plug-in's elements, which lets the pipeline text below find
  // autovideoflip by name.
  GstPlugin* plugin = gst_plugin_load_file(PELIO_MEDIA_COMPAT_PLUGIN, &error);
  ASSERT_NE(plugin, nullptr) << (error ? error->message : "");
  gst_object_unref(plugin);

  // The source ends the stream after 4 buffers, and fakesink emits "handoff" only with
  // signal-handoffs on.
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=4 ! video/x-raw,width=64,height=48 ! autovideoflip video-direction=auto ! "
      "videoconvert ! fakesink name=sink signal-handoffs=true",
      &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  int frames = 0;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // The handler runs on a streaming thread. The plain counter is read only after the pipeline has
  // gone to NULL, which stops that thread.
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, int* n) { ++*n; }), &frames);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waiting for an error as well ends the test at once when the pipeline fails, not after 10
  // seconds.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr) << "no end of stream within 10 s";
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  // An element must be in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  EXPECT_EQ(frames, 4);
}

}  // namespace
