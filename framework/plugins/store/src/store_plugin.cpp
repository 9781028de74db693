/*
 * Exposes the stores to the page as commands that run on the blocking pool. `load` and `get_store`
 * take a path, reach the shared StoreCollection through the app's managed state, and put the Store
 * in the resource table under a new id. The other commands turn that id back into the Store with
 * store_arg() and call the method behind them. The collection keeps its own reference, so closing
 * an id does not close the Store for other holders.
 */
#include "framework/app/app.h"
#include "framework/plugins/resources.h"
#include "framework/plugins/store.h"

namespace pelio::plugins {
namespace {

// Holds a pointer because StoreCollection contains a mutex and so can be neither copied nor moved.
struct StoreState {
  std::shared_ptr<StoreCollection> stores;
};

// The returned shared_ptr keeps the Store alive for the rest of the command, even if its id is
// closed meanwhile.
Result<std::shared_ptr<Store>> store_arg(Invocation& call) {
  auto rid = call.args.required_u32("rid");
  if (!rid) return Err(rid.error());
  auto store = resource_table(call.app).get<Store>(*rid);
  if (!store) return Err("resource id " + std::to_string(*rid) + " is not an open store");
  return store;
}

// Turns a Status into a reply for commands with no result: null on success, otherwise the error.
Result<Reply> done(Status s) {
  if (!s) return Err(s.error());
  return Reply::null();
}

class StorePlugin final : public Plugin {
 public:
  explicit StorePlugin(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::string_view name() const override { return "store"; }

  Status initialize(App& app) override {
    resource_table(app);
    app.state().manage(StoreState{std::make_shared<StoreCollection>(data_dir_)});
    auto& c = app.commands();
    // Captures c by reference, which is fine because add is used only inside initialize(). The
    // handlers outlive this call, so they must not capture its locals by reference.
    auto add = [&c](const char* name, Handler h) { c.add(plugin_command("store", name), RunOn::blocking, std::move(h)); };
    auto stores = [](Invocation& call) { return call.app.state().get<StoreState>()->stores; };

    add("load", [stores](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      Json options = call.args.json().value("options", Json::object());
      // Options of another type, such as null, count as none given.
      if (!options.is_object()) options = Json::object();
      Json defaults = options.value("defaults", Json::object());
      // autoSave: true (default), false, or a delay in ms (changes are
      // written at once either way).
      bool auto_save = !(options.contains("autoSave") && options["autoSave"].is_boolean() && !options["autoSave"].get<bool>());
      // If the file is already open, the existing Store comes back and the defaults and autoSave
      // of this call have no effect.
      auto store = stores(call)->open(*path, std::move(defaults), auto_save);
      if (!store) return Err(store.error());
      // A repeated load of one file adds another id for the same Store, so each caller can close
      // its own.
      return Reply::json(resource_table(call.app).add(*store));
    });
    // Never opens a file: the reply is null for a store not yet loaded, even if its file exists,
    // and also for a path that resolve() refuses.
    add("get_store", [stores](Invocation& call) -> Result<Reply> {
      auto path = call.args.required_string("path");
      if (!path) return Err(path.error());
      auto store = stores(call)->find(*path);
      if (!store) return Reply::null();
      return Reply::json(resource_table(call.app).add(store));
    });
    add("set", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      auto key = call.args.required_string("key");
      if (!key) return Err(key.error());
      // A call without a value stores null under the key.
      Json value = call.args.json().value("value", Json(nullptr));
      return done((*store)->set(*key, std::move(value)));
    });
    add("get", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      auto key = call.args.required_string("key");
      if (!key) return Err(key.error());
      auto value = (*store)->get(*key);
      // The flag tells a stored null, [null,true], from a missing key, [null,false].
      return Reply::json(Json::array({value ? *value : Json(nullptr), value.has_value()}));
    });
    add("has", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      auto key = call.args.required_string("key");
      if (!key) return Err(key.error());
      return Reply::json((*store)->has(*key));
    });
    add("delete", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      auto key = call.args.required_string("key");
      if (!key) return Err(key.error());
      auto removed = (*store)->erase(*key);
      if (!removed) return Err(removed.error());
      return Reply::json(*removed);
    });
    add("clear", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      return done((*store)->clear());
    });
    add("reset", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      return done((*store)->reset());
    });
    // 0 keys, 1 values, 2 entries, 3 length.
    auto listing = [](int what) {
      // Captures what by value, since the handler runs after listing() has returned. For
      // {"a":1,"b":2} the four kinds give ["a","b"], [1,2], [["a",1],["b",2]] and 2.
      return [what](Invocation& call) -> Result<Reply> {
        auto store = store_arg(call);
        if (!store) return Err(store.error());
        // A copy, so the Store is not locked while the reply is built.
        Json all = (*store)->entries();
        if (what == 3) return Reply::json(all.size());
        Json out = Json::array();
        for (auto& [k, v] : all.items()) {
          if (what == 0) out.push_back(k);
          else if (what == 1) out.push_back(v);
          else out.push_back(Json::array({k, v}));
        }
        return Reply::json(std::move(out));
      };
    };
    add("keys", listing(0));
    add("values", listing(1));
    add("entries", listing(2));
    add("length", listing(3));
    // Drops changes that were not saved, for all ids of this Store, since they share its values.
    add("reload", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      return done((*store)->load());
    });
    add("save", [](Invocation& call) -> Result<Reply> {
      auto store = store_arg(call);
      if (!store) return Err(store.error());
      return done((*store)->save());
    });
    return {};
  }

 private:
  std::filesystem::path data_dir_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin(std::filesystem::path data_dir) {
  return std::make_unique<StorePlugin>(std::move(data_dir));
}

}  // namespace pelio::plugins
