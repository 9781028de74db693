/*
 * Pins the compiled-in context to exact names, counts and orders, so that an edit to the tables
 * has to be matched here on purpose. The tests call the real builders and compare the
 * deployment-dependent parts with the deployment constants or by length.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/app_context.h"
#include "config/deployment.h"

namespace {

using namespace pelio::config;

TEST(AppContext, IdentityAndSettings) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.product_name, "Pelio");
  EXPECT_EQ(ctx.package.version.to_string(), "0.1.58");
  EXPECT_EQ(ctx.identifier.size(), 12u);
  EXPECT_TRUE(ctx.windows.empty());
  EXPECT_EQ(ctx.dev_server_url, "http://localhost:1420/");
  ASSERT_EQ(ctx.plugin_settings.size(), 2u);
  EXPECT_EQ(ctx.plugin_settings.at("deep-link")["desktop"]["schemes"], pelio::Json::array({"pelio"}));
  const auto& updater = ctx.plugin_settings.at("updater");
  // Only the lengths of the endpoint and the key are fixed, so a deployment whose values have
  // other lengths fails here with the code unchanged.
  EXPECT_EQ(updater["endpoints"][0].get<std::string>().size(), 47u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  // 32 x 32 pixels of 4 bytes each.
  EXPECT_EQ(ctx.default_icon_rgba.size(), 4096u);
}

TEST(AppContext, SecurityPolicyTakesItsOutsideOriginsFromTheDeployment) {
  const SecurityPolicy policy = build_app_context().security;
  std::vector<std::string> names;
  for (const auto& [name, sources] : policy.csp) names.push_back(name);
  // The order matters as well as the names: the checks below reach font-src, frame-src and
  // script-src by index 3, 4 and 8.
  EXPECT_EQ(names, (std::vector<std::string>{"base-uri", "connect-src", "default-src", "font-src", "frame-src",
                                             "img-src", "media-src", "object-src", "script-src", "style-src",
                                             "worker-src"}));
  EXPECT_EQ(policy.csp[3].second, "'self' data: blob: " + std::string(deployment::kWebFontsOrigin) + " " +
                                      std::string(deployment::kFontCdnOrigin));
  EXPECT_EQ(policy.csp[4].second, "blob:");  // no frame of the program's own page
  EXPECT_EQ(policy.csp[8].second, "'self' 'wasm-unsafe-eval' " + std::string(deployment::kAnalyticsOrigin));
  EXPECT_EQ(policy.csp_exempt, (std::vector<std::string>{"style-src"}));
}

TEST(Capability, GrantsExactly175KeysToMainOnly) {
  const auto cap = build_capability();
  // Counts distinct keys, so adding or removing a granted command changes this number.
  EXPECT_EQ(cap.size(), 175u);
  size_t doubled = 0;
  for (const auto& [key, records] : cap) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    for (const auto& r : records) {
      EXPECT_EQ(r.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(r.local_only);
    }
    // The comparison adds 1 for a key holding exactly two records, which should be just the four
    // that build_capability appends to.
    doubled += records.size() == 2;
  }
  EXPECT_EQ(doubled, 4u);
  // Near neighbours of granted commands: writing the clipboard is granted and reading it is not,
  // and a window's title can be read but not set.
  for (const char* refused : {"plugin:fs|stat", "plugin:fs|read", "plugin:window|set_title", "plugin:upload|upload",
                              "plugin:clipboard-manager|read_text"})
    EXPECT_EQ(cap.count(refused), 0u) << refused;
}

TEST(OwnPluginManifests, OneAllowAndDenyPerCommand) {
  const AppContext ctx = build_app_context();
  const auto& tts = ctx.own_plugin_manifests.at("mobile-tts");
  // Fifteen commands, each with an allow and a deny permission.
  EXPECT_EQ(tts.permissions.size(), 30u);
  EXPECT_EQ(tts.default_set.front(), "allow-is-available");
  // Index 12 is the thirteenth command passed in, and shows that camel case survives while
  // underscores become hyphens.
  EXPECT_EQ(tts.default_set[12], "allow-registerListener");
  EXPECT_EQ(tts.default_set.back(), "allow-remove-listener");
  EXPECT_EQ(ctx.own_plugin_manifests.at("device-layout").default_set,
            (std::vector<std::string>{"allow-get-layout", "allow-registerListener", "allow-remove-listener"}));
}

}  // namespace
