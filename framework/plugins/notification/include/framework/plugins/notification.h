// Plug-in "notification": desktop notifications through the session bus
// (org.freedesktop.Notifications). The desktop asks no permission, so
// `is_permission_granted` answers true and `request_permission`,
// `permission_state` and `check_permissions` answer "granted"; `notify`
// {options: {title, body?, icon?}} shows one. The phone-only commands
// (channels, pending and active lists, action types, listeners) are not
// offered and answer not found.
//
//   app.add_plugin(pelio::plugins::make_notification_plugin({"Pelio"}));
//
// `notify` runs on the blocking pool (one bus call, 5 s at most).
#pragma once

#include <memory>
#include <string>

#include "framework/app/plugin.h"

namespace pelio::plugins {

struct NotificationOptions {
  std::string app_name;
  std::string bus_address;  // empty: the session bus
};

std::unique_ptr<Plugin> make_notification_plugin(NotificationOptions options);

}  // namespace pelio::plugins
