// From a patch's gradient maps to its classes: the five scores over the cell
// tables, and the age and gender decision of one face from its score rings
// (the trimmed mean of each ring in keep mode, slot 0 in fresh mode; the age
// class from the three age scores, the gender class from the score the age
// class reads, and their confidences).
#include <algorithm>
#include <cstdlib>

#include "agc_internal.h"
#include "gt/fixmath.h"

void AgcScoreMaps(const AgcPatchMaps& maps, const AgcCellTable tables[kAgcTableCount],
                  int32_t scores[kAgcScoreCount]) {
  for (int32_t s = 0; s < kAgcScoreCount; ++s) {
    const AgcCellTable& g = tables[s];
    const AgcCellTable& h = tables[s + 5];
    const int32_t G = AgcCellFeatureSum(maps.mag32, maps.bin32, 32, g.cells, g.count);
    const int32_t H = AgcCellFeatureSum(maps.mag16, maps.bin16, 16, h.cells, h.count);
    scores[s] = WrapAdd32(WrapAdd32(G, H), kAgcScoreOffset[s]) >> 1;
  }
}

int32_t AgcTrimmedMean(const int32_t ring[kAgcRingLength]) {
  int32_t minV = std::min(ring[0], 655360000), maxV = std::max(ring[0], -655360000);
  int32_t minP = 0, maxP = 0;
  for (int32_t i = 1; i < kAgcRingLength; ++i) {
    if (ring[i] < minV) {
      minV = ring[i];
      minP = i;
    }
    if (ring[i] > maxV) {
      maxV = ring[i];
      maxP = i;
    }
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < kAgcRingLength; ++i) {
    if (i != minP && i != maxP) sum += ring[i];
  }
  return static_cast<int32_t>(sum >> 3);
}

namespace {

int32_t Confidence(int64_t dv) {
  return static_cast<int32_t>(std::clamp<int64_t>(AgcR64(dv, 16), 0, 100));
}

}  // namespace

void AgcDecide(AgcResult* r, bool keep) {
  if (r->pending <= 0) return;
  r->pending = 0;
  int32_t V[kAgcScoreCount];
  for (int32_t s = 0; s < kAgcScoreCount; ++s) {
    V[s] = keep ? AgcTrimmedMean(r->rings[s]) : r->rings[s][0];
  }
  const int32_t Mx = std::max({V[0], V[1], V[2]});
  int32_t runnerUp = 0;
  if (V[0] == Mx) {
    r->ageClass = AGC_AGE_CLASS_4;
    runnerUp = std::max(V[1], V[2]);
  } else if (V[1] == Mx) {
    r->ageClass = AGC_AGE_CLASS_2;
    runnerUp = std::max(V[0], V[2]);
  } else if (Mx > 0 && V[0] < 0) {
    r->ageClass = AGC_AGE_CLASS_1;
    runnerUp = std::max(V[0], V[1]);
  } else {
    r->ageClass = AGC_AGE_UNDECIDED;
    r->ageConfidence = 0;
    runnerUp = 0;
  }
  if (runnerUp != 0) {
    int64_t dv = (static_cast<int64_t>(Mx) - runnerUp) * 100;
    if (keep) dv /= 8;
    r->ageConfidence = Confidence(dv);
  }
  int64_t g;
  if (r->ageClass == AGC_AGE_CLASS_4) {
    g = V[3];
    r->genderClass = V[3] > 0 ? AGC_GENDER_CLASS_16 : AGC_GENDER_CLASS_8;
  } else if (r->ageClass == AGC_AGE_CLASS_2) {
    g = V[4];
    r->genderClass = V[4] >= 1 ? AGC_GENDER_CLASS_16 : AGC_GENDER_CLASS_8;
  } else {
    g = r->ageClass == AGC_AGE_UNDECIDED ? 0 : runnerUp;
    r->genderClass = AGC_GENDER_UNDECIDED;
  }
  int64_t gv = std::llabs(g) * 100;
  if (keep) gv >>= 3;
  r->genderConfidence = Confidence(gv);
}
