#include "framework/ipc/events.h"

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio {

void EventEmitter::emit(std::string event, const Json& payload) {
  // Serialised on the caller's thread: the payload may not outlive the call.
  main_thread_.post([this, event = std::move(event), text = json::write(payload)] {
    if (page_) page_->deliver_event(event, text);
  });
}

void EventEmitter::send_channel(uint32_t channel_id, std::string message_json) {
  main_thread_.post([this, channel_id, text = std::move(message_json)] {
    if (page_) page_->deliver_channel(channel_id, text);
  });
}

void Channel::send(const Json& message) const {
  // Threads sending on one channel may post out of index order; the page
  // hands messages on in index order, so only the numbering must be unique.
  uint64_t index = next_index_->fetch_add(1);
  Json framed = {{"index", index}, {"message", message}};
  emitter_->send_channel(id_, json::write(framed));
}

Result<Channel> App::channel_arg(const Args& args, std::string_view key) {
  auto text = args.required_string(key);
  if (!text) return Err(text.error());
  std::string_view s = *text;
  if (!s.starts_with(kChannelPrefix)) return Err(args.invalid(key, "expected a Channel"));
  s.remove_prefix(kChannelPrefix.size());
  uint64_t id = 0;
  if (s.empty() || s.size() > 10) return Err(args.invalid(key, "expected a Channel"));
  for (char c : s) {
    if (c < '0' || c > '9') return Err(args.invalid(key, "expected a Channel"));
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  if (id > 0xFFFFFFFFu) return Err(args.invalid(key, "expected a Channel"));
  return Channel(events_, static_cast<uint32_t>(id));
}

}  // namespace pelio
