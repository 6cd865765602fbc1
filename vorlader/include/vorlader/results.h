// Result codes of the download program: one list (results.def) of every code
// with its meaning.
//
// Every operation returns a signed 32-bit result: 0 for success or a code
// naming the failing step. Codes pass upward unchanged and end as the exit
// status (its low byte) and in the progress property (in full).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum VlResult : int32_t {
#define VL_RESULT(name, value, text) name = value,
#define VL_RESULT_RANGE(name, first, last, text) name = first, name##_LAST = last,
#include "vorlader/results.def"
#undef VL_RESULT
#undef VL_RESULT_RANGE
};

// One entry of the list: a single code (first == last) or a run of codes.
struct VlResultInfo {
  const char* name;
  int32_t first;
  int32_t last;
  const char* text;
};
extern const VlResultInfo kVlResults[];
extern const size_t kVlResultCount;

// The meaning of a code: the text of the first list entry that holds it, or
// null for a code the list does not hold (an error code of the agent).
const char* VlResultText(int32_t code);
