// System property stand-in: an in-memory store, optionally mirrored to a file.
#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/test_hooks.h"

namespace {

// Keeps for each property name the list of values it was given, and treats the last one as
// current. Setting appends to the list and, if the environment names a file, to that file; the
// getters and the test hooks read the same store. This mutex guards each access.
std::mutex gPropMutex;
std::map<std::string, std::vector<std::string>>& Store() {
  // Built on first use, so calls made during static initialisation find a constructed map.
  static std::map<std::string, std::vector<std::string>> store;
  return store;
}

}  // namespace

extern "C" int property_set(const char* key, const char* value) {
  if (!key || !value) return -1;
  // A value of 91 characters still fits with its terminator; 92 is refused.
  if (std::strlen(key) == 0 || std::strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  std::lock_guard<std::mutex> lock(gPropMutex);
  Store()[key].push_back(value);
  const char* path = std::getenv("BEX_PLATFORM_PROPERTY_FILE");
  // Written while the lock is held, so the file's lines follow the order of the sets in this
  // process.
  if (path && *path) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s=%s\n", key, value);
      std::fclose(f);
    }
  }
  return 0;
}

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (!value) return 0;
  std::string v;
  {
    std::lock_guard<std::mutex> lock(gPropMutex);
    auto it = key ? Store().find(key) : Store().end();
    if (it != Store().end() && !it->second.empty()) {
      v = it->second.back();
    } else if (default_value) {
      v = default_value;
    }
  }
  // Stored values already fit, so this only cuts a long default, to 91 characters.
  if (v.size() >= PROPERTY_VALUE_MAX) v.resize(PROPERTY_VALUE_MAX - 1);
  std::memcpy(value, v.c_str(), v.size() + 1);
  return static_cast<int>(v.size());
}

std::string PlatformPropertyValue(const std::string& name) {
  std::lock_guard<std::mutex> lock(gPropMutex);
  auto it = Store().find(name);
  return (it == Store().end() || it->second.empty()) ? std::string() : it->second.back();
}

std::vector<std::string> PlatformPropertyHistory(const std::string& name) {
  std::lock_guard<std::mutex> lock(gPropMutex);
  auto it = Store().find(name);
  return it == Store().end() ? std::vector<std::string>() : it->second;
}

void PlatformPropertyReset() {
  std::lock_guard<std::mutex> lock(gPropMutex);
  Store().clear();
}
