// The live handles of the library. Java holds a handle as an opaque long; a
// native turns it back into its object only through this registry, so a
// released, never issued or made-up value is refused instead of being
// dereferenced.
//
// Handles are serial numbers counted up from 1 and never given out twice (a
// 64-bit count does not wrap), so a handle released long ago is not taken
// for a newer object that happens to sit at the same address. Every method
// is safe to call from any thread; the lock is held only for the table
// lookups, never while an object is used or destroyed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <unordered_map>

class HandleRegistry {
 public:
  using Destroy = void (*)(void* object);

  // destroy is called once per registered object, after its handle was
  // removed and no call uses it any more.
  explicit HandleRegistry(Destroy destroy) : destroy_(destroy) {}
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Registers object and returns its new handle, or 0 when the table cannot
  // grow (the object then stays the caller's).
  int64_t Add(void* object);

  // The object of a live handle, held for the caller until Leave(handle):
  // a Remove in between only marks the handle released, and the object is
  // destroyed by the last Leave. Null for 0 and for every handle that is not
  // live; no Leave follows a null result.
  void* Enter(int64_t handle);
  void Leave(int64_t handle);

  // Releases a live handle: false when it is not live (0, released before,
  // never issued). The object is destroyed now, or by the Leave of the last
  // call still holding it.
  bool Remove(int64_t handle);

  // Handles registered and not yet destroyed (for tests).
  size_t Count() const;

 private:
  struct Entry {
    void* object;
    int32_t users;   // calls between Enter and Leave
    bool released;   // Remove was called; destroyed when users reaches 0
  };

  mutable std::mutex mutex_;
  std::unordered_map<int64_t, Entry> entries_;
  int64_t next_ = 1;
  Destroy destroy_;
};

// Holds one handle's object for the length of a native.
class HandleScope {
 public:
  HandleScope(HandleRegistry& registry, int64_t handle)
      : registry_(registry), handle_(handle), object_(registry.Enter(handle)) {}
  ~HandleScope() {
    if (object_ != nullptr) registry_.Leave(handle_);
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

  void* get() const { return object_; }

 private:
  HandleRegistry& registry_;
  int64_t handle_;
  void* object_;
};
