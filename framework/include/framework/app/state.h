// Managed state: one value per type, looked up by type.
//
//   state.manage(TtsState{});            // false when a TtsState is already kept
//   TtsState* tts = state.get<TtsState>();  // nullptr when none was registered
//
// A second registration of a type keeps the first value. Registration and
// look-up are safe from any thread; the values themselves guard their own
// data (handlers on several threads may use one value at once). Values live
// as long as the StateMap and never move.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace pelio {

class StateMap {
 public:
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // For types that cannot move (mutexes inside): built in place.
  template <class T, class... A>
  bool emplace(A&&... a) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<A>(a)...);
    return inserted;
  }

  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace pelio
