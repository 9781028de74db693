// Key-value store files (`settings.json`, `book-locations.json`, ...) in the
// application data folder, and plug-in "store" that gives the page handles
// to them.
//
//   StoreCollection stores(data_dir);
//   auto s = stores.open("settings.json");      // one shared Store per file
//   (*s)->set("sidebarWidth", 288);
//   (*s)->save();                                // atomic: a crash keeps the old file
//
// Page commands ("plugin:store|<command>"): `load` {path, options?:
// {defaults?, autoSave?}} and `get_store` {path} give a resource id (the
// same file always reaches the same Store, so two modules writing different
// keys both persist); `set` {rid, key, value}, `get` {rid, key} -> [value,
// exists], `has`, `delete`, `clear`, `reset`, `keys`, `values`, `entries`,
// `length`, `reload`, `save` {rid}. With auto-save on (the default) every
// change is written at once.
//
// A store path is relative to the data folder; one that is absolute
// elsewhere, holds "..", or resolves (through links) outside the folder is
// refused. A file that does not parse is moved aside to "<name>.corrupt" and
// the store starts empty, so its text is never lost.
//
// Store and StoreCollection take their own locks; safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app/plugin.h"
#include "framework/base/json.h"
#include "framework/base/result.h"

namespace pelio::plugins {

class Store {
 public:
  Store(std::filesystem::path file, Json defaults, bool auto_save);

  // Reads the file (a missing file is an empty store).
  Status load();
  Status save();
  const std::filesystem::path& file() const { return file_; }

  Status set(const std::string& key, Json value);
  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  Result<bool> erase(const std::string& key);
  Status clear();
  Status reset();  // back to the defaults
  Json entries() const;  // the whole object, in insertion order
  void set_auto_save(bool on);

 private:
  Status changed();  // called with the lock not held

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  Json defaults_;
  bool auto_save_;
};

class StoreCollection {
 public:
  explicit StoreCollection(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // The file a store path names; refused when it leaves the data folder.
  Result<std::filesystem::path> resolve(const std::string& path) const;
  // Opens (and loads) the store of this path, or returns the one already open.
  Result<std::shared_ptr<Store>> open(const std::string& path, Json defaults = Json::object(), bool auto_save = true);
  // The store already open for this path, if any.
  std::shared_ptr<Store> find(const std::string& path) const;

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> open_;
};

// The store plug-in over the given data folder; it keeps the collection as
// managed state (a test may reach it through app.state()).
std::unique_ptr<Plugin> make_store_plugin(std::filesystem::path data_dir);

}  // namespace pelio::plugins
