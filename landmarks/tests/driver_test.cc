#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "test_heap.h"

namespace {

LmxFaceInput Face(int32_t id, int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
  LmxFaceInput f = {};
  f.size = 60;
  f.id = id;
  f.leftEyeX = lx;
  f.leftEyeY = ly;
  f.rightEyeX = rx;
  f.rightEyeY = ry;
  f.width = static_cast<int32_t>((rx - lx) * 22 / 10);
  f.height = f.width;
  f.x = lx - f.width / 4;
  f.y = ly - f.width / 4;
  return f;
}

LmxDetector* Create(Heap* heap, const LmxModel* model, int32_t flags = 0, int32_t levels = 0) {
  const LmxParams p = {12, flags, levels};
  LmxDetector* d = nullptr;
  EXPECT_EQ(LmxDetectorCreateWithModel(heap, &p, model, &d), 0);
  return d;
}

// The mean shape placed for the face, in pixels.
std::vector<GtPoint> Placed(const LmxFaceInput& f) {
  TestHeap th;
  LmxFaceNode node = {};
  node.heap = th.heap();
  node.input = f;
  LmxInitialPose(&node, &kLmxBuiltinModel.level1, 220, 0);
  LmxPlaceMeanShape(node.state);
  std::vector<GtPoint> out(62);
  for (int i = 0; i < 62; ++i) {
    out[i] = {LmxRound10(node.state->shape[2 * i]), LmxRound10(node.state->shape[2 * i + 1])};
  }
  HeapFree(th.heap(), node.state);
  return out;
}

// The mean-only model through the driver: noop_test.cc.

TEST(LmxProcess, ImageAndFormatChecks) {
  TestHeap th;
  LmxDetector* d = Create(th.heap(), &kLmxBuiltinModel);
  TestImage img(320, 240);
  EXPECT_EQ(LmxProcess(d, &img.image), 0);  // empty list
  EXPECT_EQ(d->frameProcessed, 0u);
  const LmxFaceInput f = Face(1, 120, 100, 200, 100);
  ASSERT_EQ(LmxAddFace(d, &f), 0);
  EXPECT_EQ(LmxProcess(nullptr, &img.image), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LmxProcess(d, nullptr), ZB_INVALID_ARGUMENT);
  for (GtFormat bad : {GT_FORMAT_RGB24, GT_FORMAT_YUYV, GT_FORMAT_RGBX32, 0u}) {
    GtImage g = img.image;
    g.format = bad;
    EXPECT_EQ(LmxProcess(d, &g), ZB_UNSUPPORTED_FORMAT);
    EXPECT_EQ(d->frameProcessed, 0u);
  }
  struct Bad {
    int32_t w, h, stride;
    bool nullData;
  };
  for (const Bad& b : {Bad{0, 240, 320, false}, Bad{320, 0, 320, false}, Bad{320, 240, 319, false},
                       Bad{320, 240, 320, true}, Bad{-5, 240, 320, false}}) {
    GtImage g = img.image;
    g.width = b.w;
    g.height = b.h;
    g.planes[0].stride = b.stride;
    if (b.nullData) g.planes[0].data = nullptr;
    EXPECT_EQ(LmxProcess(d, &g), ZB_INVALID_ARGUMENT);
  }
  for (GtFormat ok : {GT_FORMAT_NV21, GT_FORMAT_NV12, GT_FORMAT_I420, GT_FORMAT_YUV422_PLANAR,
                      GT_FORMAT_YUV444_PLANAR, GT_FORMAT_GRAY}) {
    GtImage g = img.image;
    g.format = ok;
    EXPECT_EQ(LmxProcess(d, &g), 0);
  }
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxProcess, TooSmallFacesAndFacesWithoutEyes) {
  TestImage img(640, 480);
  TestHeap th;
  LmxDetector* d = Create(th.heap(), &kLmxBuiltinModel);
  // Eyes 12 pixels apart: the level-1 crop refuses: status 3, result 0.
  const LmxFaceInput tiny = Face(1, 300, 200, 312, 200);
  // No eyes: rectangle pose, three level-1 passes; placed mean fitted eyes
  // are more than 22 pixels apart only for a big enough rectangle.
  LmxFaceInput rect = Face(2, 100, 100, 200, 100);
  rect.leftEyeX = rect.rightEyeX = 0;
  ASSERT_EQ(LmxAddFace(d, &tiny), 0);
  ASSERT_EQ(LmxAddFace(d, &rect), 0);
  EXPECT_EQ(LmxProcess(d, &img.image), 0);
  const GtPoint* pts;
  EXPECT_EQ(LmxGetLandmarks(d, 0, &pts, nullptr), LMX_FITTED_SMALL);
  const std::vector<GtPoint> placed = Placed(tiny);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(pts[i].x, placed[i].x);
    EXPECT_EQ(pts[i].y, placed[i].y);
  }
  EXPECT_EQ(d->currentFaces->head->state->residualScore, 0);
  // The rectangle face is fitted; its eye words were not rewritten (score
  // below 800 without tracking is possible too), and it is not status 3.
  EXPECT_EQ(LmxGetLandmarks(d, 1, &pts, nullptr), 0);
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxProcess, TrackingEyeShift) {
  // Previous fit's eyes; the new eyes 12 pixels to the right on 640 x 480:
  // every x moves by 12 pixels, y stays.
  TestImage img(640, 480);
  TestHeap th;
  TestModel t;
  LmxDetector* d = Create(th.heap(), &t.model, LMX_PARAM_TRACK_BY_ID, 1);
  LmxFaceInput f = Face(4, 250, 200, 370, 200);
  f.mouthX = 310;
  f.mouthY = 330;
  ASSERT_EQ(LmxAddFace(d, &f), 0);
  ASSERT_EQ(LmxProcess(d, &img.image), 0);
  LmxFaceState* st = d->currentFaces->head->state;
  st->residualScore = 500;  // reuse without level-1 passes
  int32_t lx, ly, rx, ry;
  LmxEyeCentres(st->shape, &lx, &ly, &rx, &ry);
  std::vector<int32_t> before(st->shape, st->shape + 124);
  LmxFaceInput g = f;
  g.leftEyeX = lx + 12;
  g.leftEyeY = ly;
  g.rightEyeX = rx + 12;
  g.rightEyeY = ry;
  ASSERT_EQ(LmxAddFace(d, &g), 0);  // closes the frame, reuses the node by id
  ASSERT_EQ(d->currentFaces->head->state, st);
  ASSERT_EQ(LmxProcess(d, &img.image), 0);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(st->shape[2 * i], before[2 * i] + 12288) << i;
    EXPECT_EQ(st->shape[2 * i + 1], before[2 * i + 1]) << i;
  }
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(LmxProcess, OutOfMemoryAtEveryAllocation) {
  TestImage img(400, 300);
  for (int32_t flags : {0, LMX_PARAM_TRACK_BY_ID}) {
    const int64_t n = ForEachAllocationFailure(
        [&](TestHeap& th) {
          const LmxParams p = {12, flags, 0};
          LmxDetector* d = nullptr;
          int32_t r = LmxDetectorCreate(th.heap(), &p, &d);
          if (r != 0) return r;
          // With tracking a face without eyes (three level-1 passes and the
          // re-initialisation), without tracking one with eyes.
          LmxFaceInput f = Face(1, 150, 120, 250, 120);
          if (flags) f.leftEyeX = 0;
          r = LmxAddFace(d, &f);
          if (r == 0) r = LmxProcess(d, &img.image);
          LmxDetectorDestroy(d);
          return r;
        },
        [](int64_t, int32_t r) { EXPECT_TRUE(r == ZB_NO_MEMORY || r == 0) << r; });
    EXPECT_GT(n, 50);
  }
}

TEST(LmxProcess, TooSmallBufferHeap) {
  TestImage img(400, 300);
  std::vector<uint8_t> buffer(1 << 17);
  Heap* heap = nullptr;
  ASSERT_EQ(LmxCreateHeap(buffer.data(), 1 << 17, &heap), 0);
  LmxDetector* d = nullptr;
  const LmxParams p = {12, 0, 0};
  ASSERT_EQ(LmxDetectorCreate(heap, &p, &d), 0);
  LmxFaceInput f = Face(1, 150, 120, 250, 120);
  ASSERT_EQ(LmxAddFace(d, &f), 0);
  // The level-4 patch and its work image (2 x 100 KiB) do not fit in 128 KiB.
  EXPECT_EQ(LmxProcess(d, &img.image), ZB_NO_MEMORY);
  LmxDetectorDestroy(d);
  EXPECT_NE(HeapAlloc(heap, (1 << 17) - 40), nullptr);  // everything came back
  // A big enough buffer fits the whole fit.
  std::vector<uint8_t> big(1 << 20);
  ASSERT_EQ(LmxCreateHeap(big.data(), 1 << 20, &heap), 0);
  ASSERT_EQ(LmxDetectorCreate(heap, &p, &d), 0);
  ASSERT_EQ(LmxAddFace(d, &f), 0);
  EXPECT_EQ(LmxProcess(d, &img.image), 0);
  LmxDetectorDestroy(d);
  EXPECT_NE(HeapAlloc(heap, (1 << 20) - 40), nullptr);
}

TEST(LmxProcess, FaceSizesAndEdges) {
  // Faces of 47, 48, 255 and 256 pixels, at every edge and larger than the
  // image: results are 0 or 102 and nothing is read outside (sanitizer).
  TestImage img(300, 200, 5, 3);
  TestHeap th;
  LmxDetector* d = Create(th.heap(), &kLmxBuiltinModel);
  for (int32_t size : {47, 48, 255, 256, 700}) {
    const int32_t eyes = size * 10 / 22;
    for (const auto& c : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {299, 1}, {1, 199}, {299, 199}, {150, 100}}) {
      LmxFaceInput f = Face(size, c.first - eyes / 2, c.second, c.first + eyes / 2, c.second);
      if (f.leftEyeX == 0) f.leftEyeX = 1;
      ASSERT_EQ(LmxAddFace(d, &f), 0);
    }
  }
  const int32_t r = LmxProcess(d, &img.image);
  EXPECT_EQ(r, 0);
  for (int32_t i = 0; i < LmxGetFaceCount(d); ++i) {
    const GtPoint* pts;
    const int32_t g = LmxGetLandmarks(d, i, &pts, nullptr);
    EXPECT_TRUE(g == 0 || g == LMX_FITTED_SMALL);
  }
  LmxDetectorDestroy(d);
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
