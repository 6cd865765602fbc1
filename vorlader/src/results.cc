// The list of result codes.
#include "vorlader/results.h"

// Expands results.def into a table of code ranges with their texts, a single code having equal
// ends, and looks up the text for a code.
const VlResultInfo kVlResults[] = {
#define VL_RESULT(name, value, text) {#name, value, value, text},
#define VL_RESULT_RANGE(name, first, last, text) {#name, first, last, text},
#include "vorlader/results.def"
#undef VL_RESULT
#undef VL_RESULT_RANGE
};
const size_t kVlResultCount = sizeof(kVlResults) / sizeof(kVlResults[0]);

const char* VlResultText(int32_t code) {
  // The first range that holds the code wins, so the order in results.def decides between
  // overlapping entries.
  for (const VlResultInfo& r : kVlResults) {
    if (code >= r.first && code <= r.last) return r.text;
  }
  return nullptr;
}
