// Iris location on drawn eyes: every roll class and every bound format, the
// refusals, the patch and crop limits, eye boxes at the image's edge, and
// the allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "../src/analysis.h"
#include "face_scene.h"
#include "test_heap.h"

namespace {

constexpr GtFormat kFormats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                                 GT_FORMAT_NV12,          GT_FORMAT_I420,
                                 GT_FORMAT_YUYV,          GT_FORMAT_UYVY,
                                 GT_FORMAT_YVYU};
constexpr int32_t kTurns[] = {0, 90, 180, -90};

struct IrisRun {
  int32_t status;
  EyeRecord eye;
};

IrisRun Locate(TestHeap& heap, const GtImage& img, const GtRect& rect, int32_t roll) {
  GtImageView view{};
  view.image = img;
  IrisScratch scratch{};
  IrisRun run{};
  memset(&run.eye, 0x5a, sizeof(run.eye));
  IrisSearchJob job = {ZB_NOT_REQUESTED, 0, heap.heap(), &view, RollClass(roll), roll, &rect,
                       &run.eye, &scratch};
  LocateIris(&job);
  HeapFree(heap.heap(), scratch.leftEdgeByRow);
  HeapFree(heap.heap(), scratch.rightEdgeByRow);
  run.status = job.status;
  return run;
}

bool Untouched(const EyeRecord& e) {
  EyeRecord ref;
  memset(&ref, 0x5a, sizeof(ref));
  return memcmp(&e, &ref, sizeof(e)) == 0;
}

// A face of eye distance 120 on a 420 x 460 canvas.
scene::Face TestFace() { return scene::Face::Frontal(420, 460, 210, 170, 120); }

TEST(LocateIris, DrawnEyesInEveryRollClassAndFormat) {
  const scene::Face face = TestFace();
  for (int32_t turn : kTurns) {
    const scene::Placement pl = {turn, face.width, face.height};
    const scene::Input in = scene::MakeInput(face, pl, 1, false);
    const GtRect boxes[2] = {in.face.leftEye, in.face.rightEye};
    IrisRun first[2];
    for (GtFormat f : kFormats) {
      TestImage img = scene::Render(face, pl, f);
      for (int32_t e = 0; e < 2; ++e) {
        TestHeap heap;
        const IrisRun run = Locate(heap, img.image, boxes[e], turn);
        EXPECT_EQ(heap.liveBlocks(), 0);
        ASSERT_EQ(run.status, ZB_OK) << "turn " << turn << " format " << std::hex << f;
        double tx, ty;
        pl.ToImage(face.eyes[e].irisX, face.eyes[e].irisY, &tx, &ty);
        EXPECT_NEAR(run.eye.irisX, tx, 2.0) << turn << " " << e;
        EXPECT_NEAR(run.eye.irisY, ty, 2.0) << turn << " " << e;
        EXPECT_NEAR(run.eye.irisRadius, face.eyes[e].irisR, 0.25 * face.eyes[e].irisR) << turn;
        EXPECT_EQ(run.eye.found, 1);
        // The lid lines lie on either side of the iris centre along the
        // eye's vertical axis, which points toward smaller image
        // coordinates for classes 90 and 180.
        const int32_t centre = (turn == 0 || turn == 180) ? run.eye.irisY : run.eye.irisX;
        if (turn == 0 || turn == -90) {
          EXPECT_LT(run.eye.upperLid, centre) << turn;
          EXPECT_GT(run.eye.lowerLid, centre) << turn;
        } else {
          EXPECT_GT(run.eye.upperLid, centre) << turn;
          EXPECT_LT(run.eye.lowerLid, centre) << turn;
        }
        // The region lies inside the eye box.
        EXPECT_GE(run.eye.regionX, boxes[e].x);
        EXPECT_GE(run.eye.regionY, boxes[e].y);
        EXPECT_LE(run.eye.regionX + run.eye.regionWidth, boxes[e].x + boxes[e].width);
        EXPECT_LE(run.eye.regionY + run.eye.regionHeight, boxes[e].y + boxes[e].height);
        // Every format carries the same luma, so the same result.
        if (f == kFormats[0]) {
          first[e] = run;
        } else {
          EXPECT_EQ(memcmp(&run.eye, &first[e].eye, sizeof(EyeRecord)), 0) << turn << " " << f;
        }
      }
    }
  }
}

TEST(LocateIris, ShiftedIrisStaysOnItsSide) {
  // The iris a third of the opening to one side, in every class.
  scene::Face face = TestFace();
  face.eyes[0].irisX -= 0.33 * face.eyes[0].halfWidth;
  for (int32_t turn : kTurns) {
    const scene::Placement pl = {turn, face.width, face.height};
    const scene::Input in = scene::MakeInput(face, pl, 1, false);
    TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
    TestHeap heap;
    const IrisRun run = Locate(heap, img.image, in.face.leftEye, turn);
    ASSERT_EQ(run.status, ZB_OK) << turn;
    double tx, ty;
    pl.ToImage(face.eyes[0].irisX, face.eyes[0].irisY, &tx, &ty);
    EXPECT_NEAR(run.eye.irisX, tx, 2.0) << turn;
    EXPECT_NEAR(run.eye.irisY, ty, 2.0) << turn;
  }
}

TEST(LocateIris, LidsFallOnTheCircleWithoutClearEdges) {
  // An opening taller than the box: sclera above and below the iris.
  scene::Face face = TestFace();
  for (scene::Eye& e : face.eyes) e.halfHeight = 40;
  face.catchlights = false;
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 1, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  TestHeap heap;
  const IrisRun run = Locate(heap, img.image, in.face.leftEye, 0);
  ASSERT_EQ(run.status, ZB_OK);
  EXPECT_NEAR(run.eye.upperLid, run.eye.irisY - run.eye.irisRadius, 2.0);
  EXPECT_NEAR(run.eye.lowerLid, run.eye.irisY + run.eye.irisRadius, 2.0);
}

TEST(LocateIris, RefusalsWriteNothing) {
  const scene::Face face = TestFace();
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 1, false);
  struct Case {
    const char* name;
    GtFormat format;
    GtRect rect;
    int32_t status;
  } cases[] = {
      {"zero width", GT_FORMAT_I420, {100, 100, 0, 40}, ZB_INVALID_ARGUMENT},
      {"zero height", GT_FORMAT_I420, {100, 100, 40, 0}, ZB_INVALID_ARGUMENT},
      // 100 x 1: Hp = 1, made even 0, refused by the gray image.
      {"patch height 0", GT_FORMAT_I420, {100, 100, 100, 1}, ZB_INVALID_ARGUMENT},
      {"outside", GT_FORMAT_I420, {400, 100, 40, 40}, ZB_INVALID_ARGUMENT},
      {"gray", GT_FORMAT_GRAY, in.face.leftEye, ZB_UNSUPPORTED},
      {"NV21", GT_FORMAT_NV21, in.face.leftEye, ZB_UNSUPPORTED},
      {"RGB", GT_FORMAT_RGB24, in.face.leftEye, ZB_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    TestImage img = c.format == GT_FORMAT_GRAY || c.format == GT_FORMAT_RGB24
                        ? MakeTestImage(c.format, face.width, face.height)
                        : scene::Render(face, pl, c.format);
    TestHeap heap;
    const IrisRun run = Locate(heap, img.image, c.rect, 0);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_TRUE(Untouched(run.eye)) << c.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << c.name;
  }
}

TEST(LocateIris, NothingToFind) {
  struct Case {
    const char* name;
    int32_t w, h;
    uint8_t top, rest;  // luma of the top 15 rows and of the rest
  } cases[] = {
      // A box twice as wide as high gives a 100 x 50 patch: the dark row is
      // searched in rows 20 to 39; dark rows at the top put it at 20 < 21.
      {"dark row too high", 120, 60, 20, 200},
      // A black box: no byte level is bright enough to cut.
      {"flat crop", 60, 60, 0, 0},
  };
  for (const Case& c : cases) {
    TestImage img = MakeTestImage(GT_FORMAT_I420, 200, 200);
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x)
        img.image.planes[0].data[y * img.image.planes[0].stride + x] =
            (y >= 50 && y < 50 + c.h * 15 / 60 ) ? c.top : c.rest;
    TestHeap heap;
    const IrisRun run = Locate(heap, img.image, GtRect{40, 50, c.w, c.h}, 0);
    EXPECT_EQ(run.status, ZB_NOT_APPLICABLE) << c.name;
    EXPECT_TRUE(Untouched(run.eye)) << c.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << c.name;
  }
}

TEST(LocateIris, BoxesAtTheImageEdgeReadOnlyInside) {
  // The image is exactly its planes: a sample past the box's right or
  // bottom edge would leave the buffers (the sanitizer build catches it).
  for (int32_t turn : kTurns) {
    for (GtFormat f : {GT_FORMAT_I420, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
      TestImage img = MakeTestImage(f, 90, 70);
      TestHeap heap;
      for (const GtRect& r : {GtRect{30, 10, 60, 60}, GtRect{0, 0, 90, 70}, GtRect{50, 40, 40, 30}}) {
        const IrisRun run = Locate(heap, img.image, r, turn);
        EXPECT_TRUE(run.status == ZB_OK || run.status == ZB_NOT_APPLICABLE) << run.status;
      }
      EXPECT_EQ(heap.liveBlocks(), 0);
    }
  }
}

TEST(LocateIris, TallBoxAtQuarterTurnKeepsItsRegionInTheImage) {
  // Turned a quarter, a box taller than wide gives a region as wide as the
  // box is tall; at the image's right edge it must not reach past it.
  const scene::Face face = TestFace();
  for (int32_t turn : {90, -90}) {
    const scene::Placement pl = {turn, face.width, face.height};
    const scene::Input in = scene::MakeInput(face, pl, 1, false);
    TestImage full = scene::Render(face, pl, GT_FORMAT_I420);
    const GtRect box = in.face.leftEye;
    // A box half as wide as high over the eye, cut at the image's right
    // edge: an image that ends at the box's right side.
    const GtRect tall = {box.x + box.width / 4, box.y - box.height / 4, box.width / 2,
                         box.height + box.height / 2};
    GtImage cut = full.image;
    cut.width = tall.x + tall.width;
    TestHeap heap;
    const IrisRun run = Locate(heap, cut, tall, turn);
    ASSERT_EQ(run.status, ZB_OK) << turn;
    EXPECT_GE(run.eye.regionX, 0) << turn;
    EXPECT_LE(run.eye.regionX + run.eye.regionWidth, cut.width) << turn;
    EXPECT_LE(run.eye.regionY + run.eye.regionHeight, cut.height) << turn;
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(LocateIris, AllocationFailures) {
  const scene::Face face = TestFace();
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 1, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) { return Locate(heap, img.image, in.face.leftEye, 0).status; },
      [](int64_t k, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY) << k; });
  EXPECT_GT(n, 5);
}

}  // namespace
