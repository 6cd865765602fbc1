// The stump search of a window against the candidate-by-candidate loop it
// was first written as (LmxHaarStumpSum at each candidate): the same moved
// point for random patches, stumps of every type (and switched-off ones),
// thresholds of both signs and windows reaching past the patch.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lmx_internal.h"

namespace {

// The loop as first written.
void ReferenceSearch(const uint32_t* integral, int32_t* point, int32_t x0, int32_t y0,
                   const LmxStump* stumps, int32_t base, const int32_t* window, int32_t size) {
  const int32_t left = window[0], up = window[1], cols = window[2], rows = window[3];
  // An empty window, or one larger than the 16 by 16 score table, leaves the point as it was.
  if (cols <= 0 || rows <= 0 || cols > 16 || rows > 16) return;
  int32_t scores[16][16];
  bool valid[16][16] = {};
  int32_t best = -1000000, least = 1000000, bi = -1, bj = -1;
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < cols; ++i) {
      const int32_t ax = x0 + i, ay = y0 + j;
      // A candidate whose corner is outside the patch stays invalid: it can't win, lower the least
      // score or add weight later.
      if (ax < 0 || ay < 0 || ax >= size || ay >= size) continue;
      int32_t s;
      LmxHaarStumpSum(integral, ax, ay, stumps, base, &s, size);
      scores[j][i] = s;
      valid[j][i] = true;
      // With >=, equal scores go to the last candidate in row order, which also decides where the
      // averaging below is centred.
      if (s >= best) {
        best = s;
        bi = i;
        bj = j;
      }
      if (s < least) least = s;
    }
  }
  if (bi < 0) return;
  // The average takes one row either side of the winner, and one column in windows narrower than
  // 6, otherwise two.
  const int32_t r = cols < 6 ? 1 : 2;
  int32_t SW = 0, SX = 0, SY = 0;
  for (int32_t j = bj - 1; j <= bj + 1; ++j) {
    for (int32_t i = bi - r; i <= bi + r; ++i) {
      if (i < 0 || j < 0 || i >= cols || j >= rows || !valid[j][i]) continue;
      // Weights are scores above the least one, so when all scores are equal SW is 0 and the point
      // doesn't move.
      const int32_t wt = LmxSub(scores[j][i], least);
      SW = LmxAdd(SW, wt);
      SX = LmxAdd(SX, LmxMul(wt, i + 4));
      SY = LmxAdd(SY, LmxMul(wt, j + 4));
    }
  }
  // Besides a zero divisor this excludes INT32_MIN / -1, whose result doesn't fit an int32_t.
  if (SW == 0 || (SW == -1 && (LmxMul(SX, 32) == INT32_MIN || LmxMul(SY, 32) == INT32_MIN))) return;
  // Scaling by 32 before and after the division gives 1/1024 pixel units in steps of 1/32 pixel:
  // SX = 14 and SW = 4 give 448 / 4 = 112, then 3584, which is 3.5 pixels.
  const int32_t cx = LmxMul(LmxMul(SX, 32) / SW, 32), cy = LmxMul(LmxMul(SY, 32) / SW, 32);
  const int32_t dx = cx - (left + 3) * 1024, dy = cy - (up + 3) * 1024;
  // A zero offset keeps the coordinate's fraction; any other offset is added to the rounded pixel,
  // so the old fraction is lost.
  if (dx != 0) point[0] = LmxAdd(LmxMul(LmxRound10(point[0]), 1024), dx);
  if (dy != 0) point[1] = LmxAdd(LmxMul(LmxRound10(point[1]), 1024), dy);
}

TEST(LmxHaarSearchSpeed, SamePointAsTheCandidateLoop) {
  // The fixed seed makes failures repeatable by trial number; an added or removed draw changes all
  // later trials.
  std::mt19937 rng(20250101);
  const int32_t sides[3] = {128, 192, 320};
  int32_t moved = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int32_t size = sides[trial % 3];
    std::vector<uint8_t> patch(static_cast<size_t>(size) * size);
    // Size follows trial % 3 and kind follows trial / 3, so nine trials in a row pair each size
    // with noise, sparse bright dots and a wrapping gradient.
    const int kind = (trial / 3) % 3;
    for (size_t k = 0; k < patch.size(); ++k) {
      const uint32_t v = rng();
      patch[k] = kind == 0 ? static_cast<uint8_t>(v) : kind == 1 ? static_cast<uint8_t>((v & 7) ? 0 : 255)
                                                                 : static_cast<uint8_t>((k % size) * 2 + (k / size));
    }
    std::vector<uint32_t> I(patch.size());
    LmxIntegralImage(patch.data(), size, size, I.data());
    LmxStump st[kLmxStumpsPerPoint];
    for (auto& s : st) {
      s.dx = static_cast<uint16_t>(rng() % 8);
      s.dy = static_cast<uint16_t>(rng() % 8);
      // Offset plus width stays within 8: dx = 5 allows widths 1 to 3.
      s.w = static_cast<uint16_t>(1 + rng() % (8 - s.dx));
      s.h = static_cast<uint16_t>(1 + rng() % (8 - s.dy));
      s.type = static_cast<uint8_t>(rng() % 6);  // 0 and 5 are off
      s.threshold = static_cast<int32_t>(rng() % 65536) - 32768;
      s.value = static_cast<int32_t>(rng() % 2001) - 1000;
    }
    const int32_t cols = 1 + static_cast<int32_t>(rng() % 16), rows = 1 + static_cast<int32_t>(rng() % 16);
    const int32_t window[4] = {static_cast<int32_t>(rng() % 10), static_cast<int32_t>(rng() % 10), cols, rows};
    // Points anywhere, a few outside the patch.
    const int32_t px = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 40)) - 20;
    const int32_t py = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 40)) - 20;
    const int32_t start[2] = {px * 1024 + static_cast<int32_t>(rng() % 1024), py * 1024 + 300};
    int32_t want[2] = {start[0], start[1]};
    int32_t got[2] = {start[0], start[1]};
    // Both searches get the same origin, computed before the reference changes want.
    const int32_t x0 = LmxRound10(want[0]) - window[0] - 4, y0 = LmxRound10(want[1]) - window[1] - 4;
    const int32_t base = static_cast<int32_t>(rng() % 200) - 100;
    ReferenceSearch(I.data(), want, x0, y0, st, base, window, size);
    LmxHaarSearch(I.data(), got, x0, y0, st, base, window, size);
    ASSERT_EQ(want[0], got[0]) << "trial " << trial;
    ASSERT_EQ(want[1], got[1]) << "trial " << trial;
    if (want[0] != start[0] || want[1] != start[1]) ++moved;
  }
  // Two searches that left their points alone would also agree, so this keeps the comparison from
  // passing emptily.
  EXPECT_GT(moved, 500);  // the searches did move points
}

}  // namespace
