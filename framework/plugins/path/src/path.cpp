/*
 * Registers path helpers that take text from the page and answer with text or an error. Each
 * handler reads its arguments first and returns the argument error unchanged. Results come from
 * `std::filesystem` working on the text alone, so symbolic links are not followed and the paths
 * need not exist. `resolve` also reads the working folder, and `resolve_directory` reads the
 * folder table, which is the plug-in's only state.
 */
#include "framework/plugins/path.h"

#include "framework/app/app.h"
#include "framework/base/json.h"

namespace pelio::plugins {
namespace {

namespace fs = std::filesystem;

// "a/b/" and "a/b" name the same thing for the text helpers.
fs::path trimmed(const std::string& text) {
  // The loop stops at one character, so "/" and "///" both end as "/" and the root is not lost.
  std::string s = text;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

class PathPlugin final : public Plugin {
 public:
  explicit PathPlugin(BaseDirs dirs) : dirs_(std::move(dirs)) {}
  std::string_view name() const override { return "path"; }

  Status initialize(App& app) override {
    auto& c = app.commands();
    auto add = [&c](const char* name, Handler h) { c.add(plugin_command("path", name), RunOn::task, std::move(h)); };
    add("basename", [](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      auto ext = call.args.optional_string("ext");
      if (!ext) return Err(ext.error());
      std::string base = trimmed(*path).filename().string();
      if (base.empty() || base == "/") return Err("Could not get file name from path " + *path);
      if (*ext && !(*ext)->empty()) {
        std::string e = **ext;
        if (e[0] != '.') e = "." + e;
        // The extension may come with or without its dot: "/a/b.txt/" with "txt" gives "b". The
        // size test keeps a name that is nothing but the extension, so ".txt" stays ".txt" instead
        // of becoming empty.
        if (base.size() > e.size() && base.ends_with(e)) base.resize(base.size() - e.size());
      }
      return Reply::json(base);
    });
    add("dirname", [](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      fs::path p = trimmed(*path);
      // A bare name such as "a" has no parent, and the root would be its own parent, so both are
      // errors. "/a/b/" gives "/a".
      if (!p.has_parent_path() || p == p.root_path()) return Err("Could not get parent path of " + *path);
      return Reply::json(p.parent_path().string());
    });
    add("extname", [](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      std::string ext = trimmed(*path).extension().string();
      // A leading dot does not start an extension, so ".profile" is an error, while "a.tar.gz"
      // gives "gz".
      if (ext.empty()) return Err("Could not get file extension of " + *path);
      return Reply::json(ext.substr(1));
    });
    add("is_absolute", [](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      return Reply::json(fs::path(*path).is_absolute());
    });
    add("normalize", [](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      if (path->empty()) return Reply::json(".");
      std::string out = fs::path(*path).lexically_normal().string();
      // Normalizing "a/b/.." yields "a/"; that slash was not in the input and is dropped. A slash
      // the caller wrote is kept, so "a/b/" stays as it is.
      if (out.size() > 1 && out.back() == '/' && path->back() != '/') out.pop_back();
      return Reply::json(out.empty() ? "." : out);
    });
    add("join", [](Invocation& call) -> Result<Reply> {
      auto paths = call.args.required_strings("paths");
      if (!paths) return Err(paths.error());
      fs::path joined;
      for (const auto& p : *paths) {
        if (p.empty()) continue;
        // `operator/` would discard everything before an absolute part, so later parts lose their
        // root first: "/a" and "/b" give "/a/b". The first part that is not empty keeps its root.
        joined = joined.empty() ? fs::path(p) : joined / fs::path(p).relative_path();
      }
      std::string out = joined.lexically_normal().string();
      if (out.size() > 1 && out.back() == '/') out.pop_back();
      // An empty list, or one of empty strings, gives ".".
      return Reply::json(out.empty() ? "." : out);
    });
    add("resolve", [](Invocation& call) -> Result<Reply> {
      auto paths = call.args.required_strings("paths");
      if (!paths) return Err(paths.error());
      std::error_code ec;
      // From a working folder /w, "a" and "../b" give "/w/b", while "a", "/x" and "y" give "/x/y".
      fs::path result = fs::current_path(ec);
      for (const auto& p : *paths)
        if (!p.empty()) result /= p;  // an absolute part starts over
      std::string out = result.lexically_normal().string();
      if (out.size() > 1 && out.back() == '/') out.pop_back();
      return Reply::json(out);
    });
    add("resolve_directory", [this](Invocation& call) -> Result<Reply> {
      auto dir = call.args.required_i32("directory");
      if (!dir) return Err(dir.error());
      auto path = call.args.optional_string("path");
      if (!path) return Err(path.error());
      auto base = dirs_.resolve(*dir);
      if (!base) return Err(base.error());
      fs::path out = *base;
      if (*path && !(*path)->empty()) {
        fs::path rel((**path));
        // Only a relative path below the folder: "..", or an absolute path,
        // would name some other place under the folder's name.
        if (rel.is_absolute()) return Err("path must be relative to the base directory: " + **path);
        // Whole components are compared, so a name like "a..b" passes, but "a/../b" is refused
        // even though it would stay inside. The test has to come before normalizing, which would
        // fold the ".." away.
        for (const auto& part : rel)
          if (part == "..") return Err("path must not leave the base directory: " + **path);
        out /= rel;
      }
      return Reply::json(out.lexically_normal().string());
    });
    return {};
  }

 private:
  BaseDirs dirs_;
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin(BaseDirs dirs) { return std::make_unique<PathPlugin>(std::move(dirs)); }

}  // namespace pelio::plugins
