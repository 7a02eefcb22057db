// Typed managed state: one object per type, registered before the application runs and
// looked up by type from any thread afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "shell/log.h"

namespace qv::shell {

class StateRegistry {
 public:
  // Registers `value` under its type. Registering a type a second time ends the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) fatal("state for this type is already being managed");
  }

  // The object registered under T, or nullptr when there is none.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The object registered under T, created (default-constructed) and registered by the first
  // call when there is none yet.
  template <class T>
  T& get_or_create() {
    std::lock_guard lock(mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // The object registered under T; ends the process when there is none.
  template <class T>
  T& get() const {
    T* p = try_get<T>();
    if (p == nullptr) fatal("state not managed for the requested type");
    return *p;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qv::shell
