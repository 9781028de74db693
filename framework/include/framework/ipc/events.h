// Events and channels from the core to the page.
//
//   app.events().emit("download-progress", {{"received", 10}});
//   auto ch = call.args.required_channel("onEvent");   // see Channel below
//   ch->send({{"kind", "chunk"}});
//
// emit and send are safe from any thread. Everything emitted goes through one
// ordered queue onto the main thread, so the page sees events (and each
// channel's messages) in the order they were emitted, however many threads
// emit. Before a page is attached events are dropped: nobody listens yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/base/json_fwd.h"
#include "framework/runtime/main_thread.h"
#include "framework/webview/page.h"

namespace pelio {

class EventEmitter {
 public:
  explicit EventEmitter(MainThread& main_thread) : main_thread_(main_thread) {}

  // Main thread only; nullptr detaches.
  void attach(PageSink* page) { page_ = page; }

  void emit(std::string event, const Json& payload);
  void send_channel(uint32_t channel_id, std::string message_json);

 private:
  MainThread& main_thread_;
  PageSink* page_ = nullptr;  // touched on the main thread only
};

// A page-side Channel handed to a command as an argument. Messages arrive as
// {index, message} with index counting from 0 per channel. Copies share the
// counter; safe from any thread.
class Channel {
 public:
  Channel(EventEmitter& emitter, uint32_t id)
      : emitter_(&emitter), id_(id), next_index_(std::make_shared<std::atomic<uint64_t>>(0)) {}
  uint32_t id() const { return id_; }
  void send(const Json& message) const;

 private:
  EventEmitter* emitter_;
  uint32_t id_;
  std::shared_ptr<std::atomic<uint64_t>> next_index_;
};

// The page serialises a Channel as this prefix followed by its id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace pelio
