// Health signals of the main window's web view, for a watcher that lives
// outside the framework (the application's health monitor).
//
//   class Monitor : public pelio::WebViewHealthObserver { ... };
//   auto monitor = std::make_shared<Monitor>(...);
//   if (auto s = source.watch_health(monitor); !s) ...;   // source: the Desktop
//   source.reload();                                        // after a crash
//   source.probe([] { /* the page ran a script */ });        // on a timer
//
// Every call, and every notification, happens on the main thread. The source
// keeps the observer alive for the life of the window.
#pragma once

#include <functional>
#include <memory>

#include "framework/base/result.h"

namespace pelio {

class WebViewHealthObserver {
 public:
  virtual ~WebViewHealthObserver() = default;
  // The web process ended. `reason` is WebKit's termination reason as it
  // comes: 0 crashed, 1 exceeded its memory limit, 2 ended through the view's
  // own interface (later versions may add more).
  virtual void web_process_terminated(int reason) = 0;
  // The view's responsiveness flag changed; WebKit re-evaluates it only when
  // the view next tries to reach the page (input, a script call).
  virtual void responsiveness_changed(bool responsive) = 0;
};

// A web view that can be watched and reloaded.
class WebViewHealthSource {
 public:
  virtual ~WebViewHealthSource() = default;
  // Adds an observer; an error when there is no view to watch.
  virtual Status watch_health(std::shared_ptr<WebViewHealthObserver> observer) = 0;
  // Reloads the current page (after a crash this starts a new web process).
  virtual void reload() = 0;
  // Ends the web process of a page that no longer answers; observers hear
  // of it as reason 2, and a reload starts a new process.
  virtual void end_web_process() = 0;
  // Asks the page to run a trivial script; `answered` runs once the web
  // process has answered, with a result or an error (a page that is gone
  // answers with an error). WebKit itself looks at the page only when input
  // or a call reaches it, so a silent page is found by asking.
  virtual void probe(std::function<void()> answered) { (void)answered; }
  // True while the page waits for the user to close a script dialog (alert,
  // confirm, prompt) shown since the page last answered a probe: the page
  // cannot answer meanwhile, and is not hung.
  virtual bool waiting_for_user() const { return false; }
};

// Where command modules find the main view's source without a window header:
// the Desktop keeps one of these in the App's state from its construction.
struct MainWebViewHealth {
  WebViewHealthSource* source = nullptr;
};

}  // namespace pelio
