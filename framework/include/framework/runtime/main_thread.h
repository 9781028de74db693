// The one thread that runs the event loop and every GTK/WebKit call.
//
//   main_thread.post([] { /* runs later, on the main thread */ });
//
// post is safe from any thread; jobs run in the order they were posted.
// GlibMainThread posts into the default GLib main context; ManualMainThread
// is for tests without a window: its jobs run when the test calls drain().
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace pelio {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> job) = 0;
};

// Keeps its own queue so that order holds regardless of how the loop wakes.
class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> job) override;

 private:
  void drain();
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

class ManualMainThread final : public MainThread {
 public:
  void post(std::function<void()> job) override;
  // Runs queued jobs (and any they post) until none is left; returns how many ran.
  size_t drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace pelio
