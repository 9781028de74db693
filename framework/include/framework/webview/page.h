// What the core needs of the page: a way to deliver events and channel
// messages to its script. The real web view implements it over WebKit; tests
// use a fake that records deliveries.
//
// Called on the main thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelio {

class PageSink {
 public:
  virtual ~PageSink() = default;
  // payload_json is one complete JSON text.
  virtual void deliver_event(std::string_view event, std::string_view payload_json) = 0;
  // message_json is {"index":n,"message":...}.
  virtual void deliver_channel(uint32_t channel_id, std::string_view message_json) = 0;
};

}  // namespace pelio
