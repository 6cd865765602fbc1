// Large frames: an 8000 x 6000 picture goes through import, measurement,
// integrals and a narrow scan without reading outside its buffers.
#include <gtest/gtest.h>

#include <vector>

#include "dq_internal.h"
#include "synthetic_model.h"
#include "test_heap.h"

namespace {

TEST(LargeFrames, EightThousandBySixThousand) {
  DqSetModelSetForTesting(SyntheticModelSet());
  TestHeap heap;
  DqParams p{};
  p.size = sizeof(DqParams);
  p.flags = 0x822;
  // The face drawn below is 420 pixels wide, so it falls inside this range of 400 to 440.
  p.minFace = 400;
  p.maxFace = 440;
  p.searchWidth = 10;
  p.searchHeight = 10;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  DqSetModelSetForTesting(nullptr);
  const uint32_t W = 8000, H = 6000;
  // NV21 needs 48,000,000 luma bytes and half as many for the interleaved chroma, 72,000,000 in
  // all. The loop below sets the chroma to 128, which is neutral.
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3 / 2);
  FillBackground(px.data(), W, H, W, 3);
  DrawPattern(px.data(), W, H, W, 4000, 3000, 420, 0, kPatternFace);
  for (size_t i = static_cast<size_t>(W) * H; i < px.size(); ++i) px[i] = 128;
  DqImage im{};
  im.size = sizeof(DqImage);
  im.width = W;
  im.height = H;
  im.stride = static_cast<int32_t>(W);
  im.format = DQ_FORMAT_NV21_BUFFER;
  im.data = px.data();
  const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
  EXPECT_TRUE(r == 0 || r == -5) << r;
  // For 48,000,000 pixels of 255 the sum of squares is about 3.12e12. Shifted by 10 it fits 32
  // bits (3.05e9); shifted by 9 it does not (6.10e9).
  EXPECT_EQ(d->sqShift, 10u);
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

}  // namespace
