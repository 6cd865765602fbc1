/*
 * Assigns files to parts by hashing a group key, so files with equal keys land together. GroupKey
 * builds the key from pack and file name, and PartOfKey maps its hash to a part. Splitter adds
 * what names alone cannot tell: its constructor fills two maps, which PartOf then only reads.
 * Changing the hash, the salt text or a key's spelling moves files between parts.
 */
#include "split.h"

#include <stdint.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace toolsplit {
namespace {

uint64_t Fnv1a64(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // Reading bytes as unsigned keeps values above 127 from being sign-extended into the upper bits,
  // so the hash is the same whether or not char is signed.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Drops the first line. A trailing empty field is lost ("a,b," gives two cells) and an empty line
// gives an empty row, so callers check the row size before indexing.
std::vector<std::vector<std::string>> ReadCsvRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    rows.push_back(f);
  }
  return rows;
}

// "Aaron_Eckhart_0001.jpg" -> "Aaron_Eckhart".
std::string LfwPerson(const std::string& base) {
  const size_t dot = base.rfind('.');
  const std::string stem = base.substr(0, dot);
  const size_t us = stem.rfind('_');
  return us == std::string::npos ? stem : stem.substr(0, us);
}

}  // namespace

const char* PartName(Part p) {
  return p == kTrain ? "train" : p == kValidation ? "validation" : "test";
}

Part PartOfKey(const std::string& groupKey) {
  const uint64_t v = Fnv1a64("bex-split-v2:" + groupKey) % 100;
  // Remainders 0 to 69 are train, 70 to 84 validation and 85 to 99 test.
  return v < 70 ? kTrain : v < 85 ? kValidation : kTest;
}

std::string GroupKey(const std::string& pack, const std::string& file) {
  if (pack == "cuhk80") {
    const size_t slash = file.find('/');
    const std::string dir = file.substr(0, slash);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (dir == "lfw_5590") return "cuhk80/lfw:" + LfwPerson(base);
    if (!base.empty() && base[0] == '_') {
      // _YAW_ID_N.jpg: the same ID at every head turn is one person.
      const size_t a = base.find('_', 1);
      // For "_0_123_4.jpg" a is 2 and b is 6, which gives the key "cuhk80/net:123". With fewer
      // underscores the file falls through to a key of its own.
      const size_t b = a == std::string::npos ? a : base.find('_', a + 1);
      if (b != std::string::npos) return "cuhk80/net:" + base.substr(a + 1, b - a - 1);
    }
    return "cuhk80/" + file;
  }
  if (pack == "umist") {
    const size_t slash = file.find('/');
    return "umist/" + file.substr(0, slash);
  }
  // Both packs share one prefix, so a file name found in both gets the same key.
  if (pack == "utk200" || pack == "utkmore") return "utk/" + file;
  return pack + "/" + file;
}

Splitter::Splitter(const std::string& dataRoot) {
  // utkmore: join the listed near-duplicate pairs (union-find on names).
  std::map<std::string, std::string> parent;
  // Follows parents to the root and stores the root on the way back, which shortens later lookups.
  // A name not in the map is its own root.
  std::function<std::string(const std::string&)> find = [&](const std::string& x) {
    auto it = parent.find(x);
    if (it == parent.end() || it->second == x) return x;
    const std::string r = find(it->second);
    parent[x] = r;
    return r;
  };
  for (const auto& r : ReadCsvRows(dataRoot + "/faces/utkmore/intra_near_duplicates.csv")) {
    if (r.size() < 2) continue;
    for (const auto& n : {r[0], r[1]})
      if (!parent.count(n)) parent[n] = n;
    std::string a = find(r[0]), b = find(r[1]);
    if (a == b) continue;
    // Makes the result independent of pair order: the pairs (c, b) and (b, a) put all three names
    // under a.
    if (b < a) std::swap(a, b);
    parent[b] = a;  // the smallest name is the root
  }
  // Calling find while walking parent is possible because it only rewrites values of existing keys
  // and inserts none.
  for (const auto& kv : parent) utkmoreGroup_[kv.first] = find(kv.first);

  for (const auto& r : ReadCsvRows(dataRoot + "/scenes/wider400/images.csv"))
    if (r.size() > 5) widerVal_[r[0]] = r[5] == "wider_val";
}

Part Splitter::PartOf(const std::string& pack, const std::string& file) const {
  if (pack == "wider400") {
    auto it = widerVal_.find(file);
    if (it != widerVal_.end() && it->second) return kTest;
    // wider_train photos: about a sixth for validation, the rest for training.
    const uint64_t v = Fnv1a64("bex-split-v2:wider400/" + file) % 100;
    // Also reached by files that images.csv does not list.
    return v < 82 ? kTrain : kValidation;
  }
  if (pack == "utkmore") {
    auto it = utkmoreGroup_.find(file);
    // The group's smallest name stands in for the file, so listed near-duplicates hash alike.
    return PartOfKey(GroupKey(pack, it == utkmoreGroup_.end() ? file : it->second));
  }
  return PartOfKey(GroupKey(pack, file));
}

}  // namespace toolsplit
