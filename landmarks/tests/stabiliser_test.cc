#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lmx_internal.h"

namespace {

LmxFaceState StateWithShape() {
  LmxFaceState st = {};
  for (int i = 0; i < 62; ++i) {
    st.shape[2 * i] = (200 + (i % 10) * 20) * 1024;
    st.shape[2 * i + 1] = (150 + (i / 10) * 20) * 1024;
  }
  int32_t lx, ly, rx, ry;
  LmxEyeCentres(st.shape, &lx, &ly, &rx, &ry);
  st.roll = LmxAtan2(ry - ly, rx - lx);
  st.residualScore = 500;
  return st;
}

TEST(LmxStabiliser, BadScoreRestoresEverything) {
  for (int32_t score : {0, 1301}) {
    LmxFaceState st = StateWithShape();
    std::vector<int32_t> start(st.shape, st.shape + 124);
    for (int32_t& v : start) v += 50000;
    st.residualScore = score;
    LmxStabilise(&st, start.data(), 640);
    for (int i = 0; i < 124; ++i) EXPECT_EQ(st.shape[i], start[i]);
  }
}

TEST(LmxStabiliser, SmallMovesAreRestoredLargeOnesKept) {
  LmxFaceState st = StateWithShape();
  std::vector<int32_t> start(st.shape, st.shape + 124);
  // Brow 0-5 moved by one pixel: restored whole. Contour moved by 30 pixels:
  // kept.
  for (int i = 0; i < 6; ++i) st.shape[2 * i] += 1024;
  for (int i = 47; i < 62; ++i) st.shape[2 * i + 1] += 30 * 1024;
  std::vector<int32_t> moved(st.shape, st.shape + 124);
  LmxStabilise(&st, start.data(), 640);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(st.shape[2 * i], start[2 * i]);
  for (int i = 47; i < 62; ++i) EXPECT_EQ(st.shape[2 * i + 1], moved[2 * i + 1]);
  // Point 25 is the midpoint of 24 and 26.
  EXPECT_EQ(st.shape[50], (st.shape[48] + st.shape[52]) >> 1);
  EXPECT_EQ(st.shape[51], (st.shape[49] + st.shape[53]) >> 1);
}

TEST(LmxStabiliser, MixedDirectionsRestoreThatAxis) {
  // Brow 6-11 moved 5 pixels, half of its points left and half right: x has
  // no common direction and is restored; y moved down together and stays.
  LmxFaceState st = StateWithShape();
  std::vector<int32_t> start(st.shape, st.shape + 124);
  for (int i = 6; i < 12; ++i) {
    st.shape[2 * i] += (i % 2 ? 3 : -3) * 1024;
    st.shape[2 * i + 1] += 4 * 1024;
  }
  LmxStabilise(&st, start.data(), 640);
  for (int i = 6; i < 12; ++i) {
    EXPECT_EQ(st.shape[2 * i], start[2 * i]);
    EXPECT_EQ(st.shape[2 * i + 1], start[2 * i + 1] + 4 * 1024);
  }
}

}  // namespace
