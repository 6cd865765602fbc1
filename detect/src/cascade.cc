// Soft-cascade evaluation: the weak classifiers of a cascade add their
// responses to one running sum; the window is rejected at the first cumulative
// threshold it misses, unless a positive tolerance forgives a few misses.
#include <string.h>

#include "dq_internal.h"

namespace {

inline int32_t ThresholdOf(const uint8_t* record) {
  int32_t t;
  memcpy(&t, record, sizeof(t));
  return t;
}

// The product wraps in unsigned 32 bits and the shift is logical, so a score lies in 0..65535 and
// cannot be mistaken for the -1 of a rejection. With scale 32768, a sum 200 above the offset
// scores 100.
inline int32_t Score(const DqCascade* cascade, int32_t sum) {
  return static_cast<int32_t>((cascade->scale * static_cast<uint32_t>(WrapSub32(sum, cascade->offset))) >> 16);
}

}  // namespace

int32_t DqEvaluateCascade(const DqWindowContext* c, const DqCascade* cascade) {
  const DqFeatureFn* eval = c->features->eval;
  const int32_t t = c->tolerance;
  if (t <= 0) {
    int32_t sum = 0;
    for (uint32_t s = 0; s < cascade->stageCount; ++s) {
      const DqStage& stage = cascade->stages[s];
      const uint8_t* rec = static_cast<const uint8_t*>(stage.records);
      for (uint32_t i = 0; i < stage.count; ++i, rec += stage.stride) {
        // Byte 4 is the kind in both record layouts and picks the feature function.
        sum = WrapAdd32(sum, eval[rec[4]](c, reinterpret_cast<const DqWeakClassifier*>(rec)));
        if (ThresholdOf(rec) > sum) return -1;
      }
    }
    return Score(cascade, sum);
  }
  // With 160 records g is 20; tolerance 100 then allows 2000 >> 7 = 15 misses, or 8 after the
  // halving below.
  const uint32_t g = (cascade->weakCount + 4) >> 3;
  int32_t m = static_cast<int32_t>((static_cast<uint32_t>(t) * g) >> 7);
  const int32_t roll = c->roll;
  if ((roll != 0 && roll != 90 && roll != 180 && roll != -90) || c->windowSide <= 21) {
    m = (m + 1) >> 1;
  }
  int32_t sum = 0, prev = 0;
  int64_t countdown = g;
  for (uint32_t s = 0; s < cascade->stageCount; ++s) {
    const DqStage& stage = cascade->stages[s];
    const uint8_t* rec = static_cast<const uint8_t*>(stage.records);
    for (uint32_t i = 0; i < stage.count; ++i, rec += stage.stride) {
      const int32_t threshold = ThresholdOf(rec);
      const int32_t next =
          WrapAdd32(sum, eval[rec[4]](c, reinterpret_cast<const DqWeakClassifier*>(rec)));
      if (threshold <= next) {
        sum = next;
      } else {
        // The first g records forgive nothing, and later misses are forgiven only while m lasts.
        if (countdown > 0 || m <= 0) return -1;
        --m;
        // A forgiven miss drops the record's response and adds the threshold's rise instead,
        // keeping the margin: sum 50 over threshold 40 becomes 55 over 45.
        sum = WrapAdd32(sum, WrapSub32(threshold, prev));
      }
      prev = threshold;
      --countdown;
    }
  }
  return Score(cascade, sum);
}
