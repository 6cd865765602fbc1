// Window evaluation: the region test, the contrast test and null slots.
#include <gtest/gtest.h>

#include <vector>

#include "dq_internal.h"
#include "synthetic_model.h"
#include "test_heap.h"

namespace {

struct WindowSetup {
  TestHeap heap;
  DqDetector* d = nullptr;
  std::vector<uint8_t> px;
  explicit WindowSetup(uint8_t fill, bool texture) {
    DqSetModelSetForTesting(SyntheticModelSet());
    EXPECT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
    DqSetModelSetForTesting(nullptr);
    px.assign(100 * 80, fill);
    if (texture) {
      for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(80 + (i * 37 % 61));
    }
    DqImage im{};
    im.size = sizeof(DqImage);
    im.width = 100;
    im.height = 80;
    im.stride = 100;
    im.format = DQ_FORMAT_GREY;
    im.data = px.data();
    EXPECT_EQ(DqImportFrame(d, &im, nullptr, nullptr), 0);
    DqMeasureBrightness(d);
    GtRect r = {10, 10, 60, 50};
    EXPECT_EQ(DqSetSearchRegion(d, &r, 1), 1);
    d->windowSide = 22;
    d->scale = 1024;
    d->areaNorm = 1024;
    d->viewRoll = 0;
    d->viewOutOfPlane = 0;
    DqShiftPair(d, 22, &d->shiftA, &d->shiftB);
  }
  ~WindowSetup() { DqOps(d)->Destroy(d); }
};

TEST(Window, RegionTest) {
  WindowSetup s(0, true);
  EXPECT_EQ(DqEvaluateWindow(s.d, 10, 20, 2), -101);  // the region's first column
  EXPECT_NE(DqEvaluateWindow(s.d, 11, 20, 2), -101);
  EXPECT_NE(DqEvaluateWindow(s.d, 48, 20, 2), -101);  // 48 + 22 = 70 = rx + rw
  EXPECT_EQ(DqEvaluateWindow(s.d, 49, 20, 2), -101);
  GtRect bad = {0, 0, 101, 10};
  EXPECT_EQ(DqSetSearchRegion(s.d, &bad, 1), 0);
  GtRect edge = {99, 0, 1, 10};
  EXPECT_EQ(DqSetSearchRegion(s.d, &edge, 1), 1);
}

TEST(Window, FlatWindowFailsTheContrastAndStaysFailed) {
  WindowSetup s(0, false);  // the window sum is a multiple of 1024, so its variance term is exactly 0
  EXPECT_EQ(DqEvaluateWindow(s.d, 20, 20, 2), -103);
  EXPECT_EQ(s.d->contrastNorm, -1);
  EXPECT_EQ(DqEvaluateWindow(s.d, 25, 25, 9), -103);
}

TEST(Window, NullSlotsAndRollIndex) {
  WindowSetup s(0, true);
  const int32_t idx[][2] = {{0, 0}, {30, 2}, {45, 3}, {60, 4}, {90, 6}, {180, 12}, {240, 16}, {330, 22}, {-30, 22}, {-150, 14}};
  for (const auto& r : idx) EXPECT_EQ(DqRollIndex(r[0]), r[1]) << r[0];
  // A frontal view at 15 degrees, a half profile at 30, a profile with the
  // small window: no model.
  s.d->viewRoll = 15;
  EXPECT_EQ(DqEvaluateWindow(s.d, 20, 20, 2 | 16), -101);
  s.d->viewRoll = 30;
  s.d->viewOutOfPlane = 45;
  EXPECT_EQ(DqEvaluateWindow(s.d, 20, 20, 2 | 16), -101);
  s.d->viewRoll = 0;
  s.d->viewOutOfPlane = 90;
  s.d->windowSide = 14;
  EXPECT_EQ(DqEvaluateWindow(s.d, 20, 20, 2 | 16), -101);
  // The pre-checks turn a +45 view at roll 30 into +45 and a -90 view into -90.
  s.d->windowSide = 22;
  s.d->viewRoll = 30;
  s.d->viewOutOfPlane = 45;
  DqEvaluateWindow(s.d, 20, 20, 2);
  EXPECT_EQ(s.d->viewOutOfPlane, 45);
  s.d->viewOutOfPlane = -90;
  DqEvaluateWindow(s.d, 20, 20, 2);
  EXPECT_EQ(s.d->viewOutOfPlane, -90);
}

}  // namespace
