#include "framework/plugins/upload.h"

#include <chrono>

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {
namespace {

namespace stdfs = std::filesystem;

class UploadPlugin final : public Plugin {
 public:
  UploadPlugin(framework::PathScope& scope, http::Client client) : scope_(scope), client_(std::move(client)) {}
  std::string_view name() const override { return "upload"; }

  Status initialize(App& app) override {
    app.commands().add(plugin_command("upload", "download"), RunOn::blocking, [this](Invocation& call) -> Result<Reply> {
      auto url = call.args.required_string("url");
      if (!url) return Err(url.error());
      if (!url->starts_with("http://") && !url->starts_with("https://"))
        return Err(call.args.invalid("url", "only http and https addresses can be downloaded"));
      auto file = call.args.required_string("filePath");
      if (!file) return Err(file.error());
      auto progress = call.app.channel_arg(call.args, "onProgress");
      if (!progress) return Err(progress.error());
      stdfs::path target(*file);
      if (!target.is_absolute()) return Err("path must be absolute: " + *file);
      target = framework::PathScope::resolve(target);
      if (!scope_.is_allowed(target)) return Err("forbidden path: " + *file);

      http::Request request{.url = *url};
      const Json& all = call.args.json();
      if (all.contains("headers")) {
        const Json& h = all["headers"];
        if (h.is_object()) {
          for (auto& [k, v] : h.items())
            if (v.is_string()) request.headers.push_back({k, v.get<std::string>()});
        } else if (h.is_array()) {
          for (const auto& pair : h)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
              request.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
        }
      }

      stdfs::path part = target;
      part += ".download";
      const auto started = std::chrono::steady_clock::now();
      uint64_t last = 0;
      Channel channel = *progress;
      http::Transfer transfer;
      transfer.on_progress = [&](uint64_t received, std::optional<uint64_t> total) {
        if (received == last) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double speed = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
        channel.send({{"progress", received - last},
                      {"progressTotal", received},
                      {"total", total.value_or(0)},
                      {"transferSpeed", static_cast<uint64_t>(std::min(speed, 1e18))}});
        last = received;
      };
      auto response = client_.download_to_file(request, part, transfer);
      if (!response) return Err(response.error());
      std::error_code ec;
      if (response->status < 200 || response->status >= 300) {
        stdfs::remove(part, ec);
        return Err("Download failed with status " + std::to_string(response->status));
      }
      stdfs::rename(part, target, ec);
      if (ec) {
        stdfs::remove(part, ec);
        return Err("failed to save the download to " + target.string() + ": " + ec.message());
      }
      return Reply::null();
    });
    return {};
  }

 private:
  framework::PathScope& scope_;
  http::Client client_;
};

}  // namespace

std::unique_ptr<Plugin> make_upload_plugin(framework::PathScope& scope, http::Client client) {
  return std::make_unique<UploadPlugin>(scope, std::move(client));
}

}  // namespace pelio::plugins
