#include "crash_reporting/event.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

namespace pelio::crash_reporting {
namespace {

constexpr int kMaxFrames = 128;

std::string hex_address(std::uintptr_t addr) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(addr));
  return buf;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string iso8601(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  const int millis = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000.0);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis < 0 ? 0 : millis % 1000);
  return buf;
}

double now_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

Json os_context() {
  Json os = {{"name", "Linux"}};
  utsname u{};
  if (uname(&u) == 0) {
    os["kernel_version"] = std::string(u.release);
    os["build"] = std::string(u.version);
  }
  return os;
}

Json device_context() {
  Json device = Json::object();
  utsname u{};
  if (uname(&u) == 0) device["arch"] = std::string(u.machine);
  return device;
}

}  // namespace

std::vector<StackFrame> capture_stack(int n_skip) {
  void* addrs[kMaxFrames];
  const int n_frames = backtrace(addrs, kMaxFrames);
  std::vector<StackFrame> frames;
  for (int i_frame = 1 + std::max(n_skip, 0); i_frame < n_frames; ++i_frame) {
    StackFrame frame;
    frame.instruction_addr = reinterpret_cast<std::uintptr_t>(addrs[i_frame]);
    Dl_info info{};
    // Return addresses point past the call; one byte back lands inside it.
    if (dladdr(reinterpret_cast<void*>(frame.instruction_addr - 1), &info) != 0) {
      if (info.dli_fname) frame.package = info.dli_fname;
      frame.image_addr = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      if (info.dli_sname) {
        frame.function = demangle(info.dli_sname);
        frame.symbol_addr = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::string new_event_id() {
  std::random_device rd;
  unsigned char bytes[16];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

Event fatal_event(std::string_view type, std::string_view message, const EventContext& context,
                  const std::vector<StackFrame>& innermost_first) {
  Event event;
  event.event_id = new_event_id();
  event.timestamp = now_seconds();

  Json frames = Json::array();
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
    Json frame = {{"instruction_addr", hex_address(it->instruction_addr)}};
    if (it->symbol_addr) frame["symbol_addr"] = hex_address(it->symbol_addr);
    if (it->image_addr) frame["image_addr"] = hex_address(it->image_addr);
    if (!it->function.empty()) frame["function"] = it->function;
    if (!it->package.empty()) frame["package"] = it->package;
    frames.push_back(std::move(frame));
  }
  Json tags = Json::object();
  for (const auto& [key, value] : context.tags) tags[key] = value;

  event.payload = {
      {"event_id", event.event_id},
      {"timestamp", event.timestamp},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", context.release},
      {"environment", context.environment},
      {"tags", std::move(tags)},
      {"exception",
       {{"values", Json::array({{{"type", std::string(type)},
                                 {"value", std::string(message)},
                                 {"mechanism", {{"type", "fatal"}, {"handled", false}}},
                                 {"stacktrace", {{"frames", std::move(frames)}}}}})}}},
      {"contexts", {{"os", os_context()}, {"device", device_context()}}},
  };
  return event;
}

Result<std::string> serialize_envelope(const Event& event) {
  // Messages may hold any bytes; the JSON writer must not see invalid UTF-8.
  std::string item;
  try {
    item = event.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Err(std::string("crash-report event cannot be written: ") + e.what());
  }
  const Json header = {{"event_id", event.event_id}, {"sent_at", iso8601(now_seconds())}};
  const Json item_header = {{"type", "event"}, {"length", item.size()}, {"content_type", "application/json"}};
  return header.dump() + "\n" + item_header.dump() + "\n" + item + "\n";
}

}  // namespace pelio::crash_reporting
