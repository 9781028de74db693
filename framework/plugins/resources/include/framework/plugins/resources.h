// Handles to objects that live in the core between commands (open files,
// line readers, stores): the page holds a number ("rid") and closes it with
// "plugin:resources|close" {rid}.
//
//   auto& table = pelio::plugins::resource_table(app);
//   uint32_t rid = table.add(std::make_shared<OpenFile>(...));
//   std::shared_ptr<OpenFile> f = table.get<OpenFile>(rid);  // nullptr: unknown or another kind
//
// One table per App (managed state); every method takes the table's lock
// and is safe from any thread. An object lives while the table or a caller
// holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "framework/app/plugin.h"

namespace pelio {
class App;
}

namespace pelio::plugins {

class ResourceTable {
 public:
  template <class T>
  uint32_t add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    uint32_t rid = next_rid_++;
    entries_[rid] = Entry{std::type_index(typeid(T)), std::move(object)};
    return rid;
  }

  template <class T>
  std::shared_ptr<T> get(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  bool close(uint32_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  uint32_t next_rid_ = 1;
  std::unordered_map<uint32_t, Entry> entries_;
};

// The App's table, registered on first use.
ResourceTable& resource_table(App& app);

// Plug-in "resources": `close` {rid}.
std::unique_ptr<Plugin> make_resources_plugin();

}  // namespace pelio::plugins
