/*
 * Registers the desktop commands from a table and answers each with a fixed reply. At start-up
 * initialize() stores the shared state and adds one handler per table row; on a call the handler
 * passes its row's check and reply to answer(), which validates, looks the state up and returns
 * the reply. The second plug-in registers under its name but adds no commands.
 */
#include "plugins/mobile_tts/plugin.h"

#include <functional>
#include <string>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "plugins/mobile_tts/models.h"

namespace pelio::plugins {
namespace {

using Check = Status (*)(const Args&);

// The argument check runs first, so a bad payload is reported even when the state is absent too. A
// null check means the command's arguments are not looked at.
Result<Reply> answer(Invocation& call, Check check, Json reply) {
  if (check)
    if (auto s = check(call.args); !s) return Err(s.error());
  // Every command looks its state up, as on the phone, though nothing on
  // the desktop uses it.
  if (!call.app.state().get<MobileTts>()) return Err(std::string("state not managed for field `state` on command `") +
                                                     call.command + "`. You must call `.manage()` before using this command");
  return Reply::json(std::move(reply));
}

class MobileTtsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "mobile-tts"; }

  Status initialize(App& app) override {
    app.state().manage(MobileTts{&app});
    const Json available = {{"available", false}};
    // These literals fix the text that is sent: 0.0 is written with its fraction, and
    // Json::object() gives {} where an empty brace pair would give null.
    const Json position = {{"positionSeconds", 0.0},
                           {"historySegments", nullptr},
                           {"historyError", false},
                           {"listeningSecondsByDay", Json::object()}};
    struct Entry {
      const char* name;
      Check check;
      Json reply;
    };
    // A null in the second column means no argument check; in the third it becomes the JSON reply
    // null. A new command needs only a row here.
    const Entry entries[] = {
        {"is_available", nullptr, available},
        {"speak", mobile_tts::check_speak_request, nullptr},
        {"pause", nullptr, nullptr},
        {"resume", nullptr, nullptr},
        {"stop", nullptr, nullptr},
        {"set_now_playing", mobile_tts::check_now_playing_request, nullptr},
        {"audio_session_start", mobile_tts::check_audio_session_start_request, nullptr},
        {"audio_set_volume", mobile_tts::check_audio_set_volume_request, nullptr},
        {"audio_pause", nullptr, nullptr},
        {"audio_resume", nullptr, nullptr},
        {"audio_stop", nullptr, nullptr},
        {"audio_position", nullptr, position},
    };
    // The listener commands are granted but deliberately left out: the
    // framework answers them as not found.
    for (const auto& e : entries) {
      // Check and reply are captured by value because the table is a local of initialize() and is
      // gone when calls arrive. Each call hands answer() a copy of the reply, so the captured one
      // stays intact for the next call.
      auto handler = [check = e.check, reply = e.reply](Invocation& call) { return answer(call, check, reply); };
      // The key joins plug-in and command, as in plugin:mobile-tts|speak. A name used twice makes
      // add() fail, which fails the whole initialisation.
      if (!app.commands().add(plugin_command("mobile-tts", e.name), RunOn::task, handler))
        return Err(std::string("command ") + e.name + " is already registered");
    }
    return {};
  }
};

class DeviceLayoutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "device-layout"; }
  // Succeeding without adding anything is enough for the plug-in to be registered, while calls to
  // it are still answered as not found.
  Status initialize(App&) override { return {}; }
};

}  // namespace

std::unique_ptr<Plugin> make_mobile_tts_plugin() { return std::make_unique<MobileTtsPlugin>(); }
std::unique_ptr<Plugin> make_device_layout_plugin() { return std::make_unique<DeviceLayoutPlugin>(); }

}  // namespace pelio::plugins
