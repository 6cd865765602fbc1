// Step responses of a byte row (contracts in gt/stepprofile.h).
#include "gt/stepprofile.h"

namespace {

inline int32_t At(const uint8_t* p, int32_t n, int64_t i) {
  if (i < 0) return p[0];
  if (i >= n) return p[n - 1];
  return p[i];
}

}  // namespace

void StepResponseRow(const uint8_t* row, int32_t n, int32_t w, int32_t first, int32_t end,
                     int32_t* out) {
  if (row == nullptr || out == nullptr || n < 1 || w < 1 || first < 0 || end > n) return;
  if (first >= end) return;
  // The two window sums at the first position, then one step at a time:
  // moving from i to i + 1 the right window gains p[i+w+1] and loses p[i+1],
  // the left window gains p[i] and loses p[i-w].
  int64_t right = 0, left = 0;
  for (int32_t k = 1; k <= w; ++k) {
    right += At(row, n, int64_t{first} + k);
    left += At(row, n, int64_t{first} - k);
  }
  for (int32_t i = first;; ++i) {
    out[i - first] = static_cast<int32_t>(right - left);
    if (i + 1 >= end) break;
    right += At(row, n, int64_t{i} + w + 1) - At(row, n, int64_t{i} + 1);
    left += At(row, n, i) - At(row, n, int64_t{i} - w);
  }
}

int32_t StepProfileArgMax(const uint8_t* row, const uint8_t* rowEnd, int32_t* out, int32_t first,
                          int32_t end, int32_t* outIndex) {
  if (row == nullptr || out == nullptr || outIndex == nullptr || rowEnd == nullptr) {
    return ZB_NOT_APPLICABLE;
  }
  if (end < 1 || first < 0 || first > end || rowEnd < row || rowEnd - row < end) {
    return ZB_NOT_APPLICABLE;
  }
  *outIndex = 0;
  if (first == end) return ZB_OK;
  const int32_t n = static_cast<int32_t>(rowEnd - row < INT32_MAX ? rowEnd - row : INT32_MAX);
  StepResponseRow(row, n, 4, first, end, out);
  int32_t best = 0;
  for (int32_t k = 1; k < end - first; ++k) {
    if (out[k] > out[best]) best = k;
  }
  *outIndex = best;
  return ZB_OK;
}
