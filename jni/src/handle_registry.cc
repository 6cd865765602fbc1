/*
 * Keeps a locked table from handle numbers to objects, with a user count and a released mark for
 * each. Enter and Leave move the count, and Remove sets the mark. Whichever of Leave and Remove
 * finds the entry both released and unused erases it under the lock, then destroys the object
 * after unlocking, so destruction happens once.
 */
#include "handle_registry.h"

#include <new>

int64_t HandleRegistry::Add(void* object) {
  if (object == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t handle = next_;
  try {
    entries_.emplace(handle, Entry{object, 0, false});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Counted up only after the insertion worked, so a failed Add uses up no number.
  ++next_;
  return handle;
}

void* HandleRegistry::Enter(int64_t handle) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.released) return nullptr;
  ++it->second.users;
  return it->second.object;
}

void HandleRegistry::Leave(int64_t handle) {
  void* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.users <= 0) return;
    if (--it->second.users == 0 && it->second.released) {
      doomed = it->second.object;
      entries_.erase(it);
    }
  }
  if (doomed != nullptr) destroy_(doomed);
}

bool HandleRegistry::Remove(int64_t handle) {
  if (handle == 0) return false;
  void* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.released) return false;
    it->second.released = true;
    if (it->second.users == 0) {
      doomed = it->second.object;
      entries_.erase(it);
    }
  }
  if (doomed != nullptr) destroy_(doomed);
  return true;
}

size_t HandleRegistry::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
