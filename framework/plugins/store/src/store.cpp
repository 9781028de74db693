/*
 * Holds JSON objects in memory and writes them to files. A change is made under the Store's lock,
 * the lock is released, and changed() then writes the whole object if auto-save is on.
 * StoreCollection resolves a path first and shares one Store per resolved path, so callers that
 * name the same file differently work on the same values.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "framework/base/atomic_file.h"
#include "framework/base/log.h"
#include "framework/plugins/store.h"

namespace pelio::plugins {

namespace fs = std::filesystem;
namespace fsx = pelio::fs;

// Defaults that are not an object become an empty one, so values_ is an object from the start.
Store::Store(fs::path file, Json defaults, bool auto_save)
    : file_(std::move(file)), defaults_(defaults.is_object() ? std::move(defaults) : Json::object()), auto_save_(auto_save) {
  values_ = defaults_;
}

Status Store::load() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) {
    std::lock_guard lock(mutex_);
    values_ = defaults_;
    return {};
  }
  auto text = fsx::read_all(file_);
  if (!text) return Err("failed to read store " + file_.string() + ": " + text.error());
  auto parsed = json::parse(*text);
  // Valid JSON of another kind, such as [1,2], is treated like text that does not parse.
  if (!parsed || !parsed->is_object()) {
    fs::path aside = file_;
    aside += ".corrupt";
    fs::rename(file_, aside, ec);
    log::line("store " + file_.string() + " is not a JSON object; moved aside to " + aside.string() +
              (ec ? " (failed: " + ec.message() + ")" : ""));
    std::lock_guard lock(mutex_);
    values_ = defaults_;
    return {};
  }
  std::lock_guard lock(mutex_);
  // The file is laid over the defaults: defaults {"a":0,"b":0} and file {"b":5} give
  // {"a":0,"b":5}. A default key that was erased and saved therefore returns on the next load.
  values_ = defaults_;
  for (auto& [k, v] : parsed->items()) values_[k] = v;
  return {};
}

Status Store::save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = json::write(values_);
  }
  if (auto s = fsx::write_atomic(file_, text); !s) return Err("failed to save store " + file_.string() + ": " + s.error());
  return {};
}

// Locks mutex_, which is not recursive, so callers change values_ in an inner block and release it
// first. If the write fails, the change stays in memory.
Status Store::changed() {
  bool save_now;
  {
    std::lock_guard lock(mutex_);
    save_now = auto_save_;
  }
  return save_now ? save() : Status();
}

Status Store::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
  }
  return changed();
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

Result<bool> Store::erase(const std::string& key) {
  bool removed;
  {
    std::lock_guard lock(mutex_);
    removed = values_.erase(key) > 0;
  }
  if (removed)
    if (auto s = changed(); !s) return Err(s.error());
  return removed;
}

Status Store::clear() {
  {
    std::lock_guard lock(mutex_);
    values_ = Json::object();
  }
  return changed();
}

Status Store::reset() {
  {
    std::lock_guard lock(mutex_);
    values_ = defaults_;
  }
  return changed();
}

Json Store::entries() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void Store::set_auto_save(bool on) {
  std::lock_guard lock(mutex_);
  auto_save_ = on;
}

Result<fs::path> StoreCollection::resolve(const std::string& path) const {
  if (path.empty()) return Err(std::string("store path is empty"));
  if (path.find('\0') != std::string::npos) return Err("store path holds a NUL character");
  fs::path p(path);
  // Compares whole components: "a..b" passes, while "a/../b" is refused even though it would stay
  // inside.
  for (const auto& part : p)
    if (part == "..") return Err("store path " + path + " leaves the application data folder");
  fs::path full = p.is_absolute() ? p.lexically_normal() : (data_dir_ / p).lexically_normal();
  // Links could lead out of the folder; compare what they resolve to.
  std::error_code ec;
  fs::path root = fs::weakly_canonical(data_dir_, ec);
  if (ec) root = data_dir_.lexically_normal();
  // Resolves the part that exists and appends the rest, so a file not yet created can be checked
  // too.
  fs::path real = fs::weakly_canonical(full, ec);
  if (ec) real = full;
  // Comparing by component keeps /d/data2/x out of /d/data, which a text prefix would let in. The
  // second test refuses the folder itself.
  auto [r, f] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end() || f == real.end())
    return Err("store path " + path + " is outside the application data folder");
  return real;
}

Result<std::shared_ptr<Store>> StoreCollection::open(const std::string& path, Json defaults, bool auto_save) {
  auto file = resolve(path);
  if (!file) return Err(file.error());
  // Held from the lookup to the insert, load included, so two threads opening one file cannot
  // create two Stores.
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(*file); it != open_.end()) return it->second;
  auto store = std::make_shared<Store>(*file, std::move(defaults), auto_save);
  if (auto s = store->load(); !s) return Err(s.error());
  open_[*file] = store;
  return store;
}

std::shared_ptr<Store> StoreCollection::find(const std::string& path) const {
  auto file = resolve(path);
  if (!file) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = open_.find(*file);
  return it == open_.end() ? nullptr : it->second;
}

}  // namespace pelio::plugins
