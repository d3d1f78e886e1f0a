// What the command layer and the subsystems see of the running application: the registry of
// the objects set up for the run (the session runtime, the token stores), one of each type. The
// shell's application handle is one; the subsystems look their object up through it.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvanta {

// Holds at most one object per type for the whole run; a second object of a held type is
// dropped and the first stays.
class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu);
    return objects.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu);
    auto it = objects.find(std::type_index(typeid(T)));
    return it == objects.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects;
};

// The application as a call carries it down to the commands.
class RunningApp {
 public:
  virtual ~RunningApp() = default;
  virtual ManagedState& state() = 0;
};

}  // namespace orvanta
