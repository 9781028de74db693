// Request records of "mobile-tts", checked field by field so that a payload
// that does not fit is refused with the framework's argument error naming
// "payload" and the command.
//
//   if (auto s = check_speak_request(call.args); !s) return Err(s.error());
//
// Pure functions; safe from any thread.
#pragma once

#include "framework/base/result.h"
#include "framework/ipc/args.h"

namespace pelio::plugins::mobile_tts {

Status check_speak_request(const Args& args);          // requestId, sentences, startIndex, volume, rate
Status check_now_playing_request(const Args& args);    // title, subtitle?, historyContext?, historyAck?
Status check_audio_session_start_request(const Args& args);  // requestId
Status check_audio_set_volume_request(const Args& args);     // volume

}  // namespace pelio::plugins::mobile_tts
