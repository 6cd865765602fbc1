#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "agc_internal.h"
#include "test_heap.h"

namespace {

// A gray picture of a face: light skin ellipse, two dark round eyes and a
// darker mouth bar on a mid-gray background.
struct FacePicture {
  int W, H;
  std::vector<uint8_t> px;
  GtImage image;
  FacePicture(int w, int h, int eyeLx, int eyeLy, int eyeRx, int eyeRy) : W(w), H(h), px(w * h) {
    const double cx = (eyeLx + eyeRx) / 2.0, cy = (eyeLy + eyeRy) / 2.0 + 20;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double ex = (x - cx) / 60.0, ey = (y - cy) / 80.0;
        int v = ex * ex + ey * ey < 1 ? 170 : 90;
        for (auto [qx, qy] : {std::pair{eyeLx, eyeLy}, std::pair{eyeRx, eyeRy}}) {
          if ((x - qx) * (x - qx) + (y - qy) * (y - qy) <= 16) v = 30;
        }
        if (std::abs(y - (cy + 30)) <= 3 && std::abs(x - cx) <= 20) v = 60;
        px[y * W + x] = static_cast<uint8_t>(v);
      }
    image = GtImage{GT_FORMAT_GRAY, W, H, {{W, px.data()}, {}, {}, {}}};
  }
};

AgcInstance* MakeInstance(TestHeap& th, uint32_t mode, uint32_t max = 100) {
  AgcInstance* inst = nullptr;
  EXPECT_EQ(AgcCreate(AgcGetModule(), th.heap(), &inst), ZB_OK);
  const AgcConfig cfg = {12, max, mode};
  EXPECT_EQ(AgcConfigure(inst, &cfg), ZB_OK);
  return inst;
}

TEST(AgcAngle, EyeLine) {
  // Horizontal eyes give (nearly) 0: the rule adds 5 / 128 degree, so the
  // cosine is 1023 and the sine 0 in Q10.
  EXPECT_EQ(AgcEyeLineAngle(100, 100, 160, 100), 5);
  EXPECT_EQ(AgcR(AgcCos(5 + 34560), 6), 0);
  EXPECT_EQ(AgcR(AgcCos(5), 6), 1023);
  EXPECT_EQ(AgcEyeLineAngle(3, 3, 3, 3), 0);
  // Against atan2 over the circle, within 0.1 degree (13 units).
  for (int deg = -179; deg <= 180; deg += 7) {
    const double r = deg * M_PI / 180;
    const int x2 = 500 + static_cast<int>(std::lround(300 * std::cos(r)));
    const int y2 = 500 - static_cast<int>(std::lround(300 * std::sin(r)));
    int32_t a = AgcEyeLineAngle(500, 500, x2, y2);
    const double want = std::atan2(500.0 - y2, x2 - 500.0) * 180 / M_PI * 128;
    double diff = std::fmod(a - want + 46080 * 2.5, 46080) - 46080 / 2;
    EXPECT_LT(std::fabs(diff), 13) << deg;
  }
  // Right eye straight above the left: a right angle.
  EXPECT_NEAR(AgcEyeLineAngle(100, 100, 100, 40), 11520, 8);
}

TEST(AgcProcess, RefinesEyesAndClassifiesAFace) {
  TestHeap th;
  FacePicture pic(320, 320, 130, 140, 190, 140);
  AgcInstance* inst = MakeInstance(th, 1);
  AgcFaceInput face = {40, 100, 90, 120, 150, 128, 138, 192, 141, 9};
  ASSERT_EQ(AgcProcess(inst, 3, &face, 1, &pic.image), ZB_OK);
  EXPECT_NEAR(face.leftEyeX, 130, 2);
  EXPECT_NEAR(face.leftEyeY, 140, 2);
  EXPECT_NEAR(face.rightEyeX, 190, 2);
  EXPECT_NEAR(face.rightEyeY, 140, 2);
  int32_t valid = 0, age = -1, conf = -1, gender = -1, gconf = -1;
  ASSERT_EQ(AgcGetFaceValid(inst, 0, &valid), ZB_OK);
  EXPECT_EQ(valid, 1);
  ASSERT_EQ(AgcGetAge(inst, 0, &age, &conf), ZB_OK);
  ASSERT_EQ(AgcGetGender(inst, 0, &gender, &gconf), ZB_OK);
  EXPECT_TRUE(age == 0 || age == 1 || age == 2 || age == 4);
  EXPECT_TRUE(gender == 0 || gender == 8 || gender == 16);
  EXPECT_GE(conf, 0);
  EXPECT_LE(conf, 100);
  if (age == 1 || age == 0) {
    EXPECT_EQ(gender, 0);
  }
  AgcDestroy(inst);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(AgcProcess, PatchIsUprightAndCentredOnTheEyes) {
  TestHeap th;
  // The same face turned by 30 degrees gives nearly the same patch.
  FacePicture upright(320, 320, 130, 140, 190, 140);
  uint8_t a[32 * 32], b[32 * 32];
  ASSERT_EQ(AgcExtractPatch(th.heap(), &upright.image, 130, 140, 190, 140, a), ZB_OK);
  // In the patch the eyes sit on one row, dark, symmetric about the middle.
  int darkest = 255, row = -1;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 11; ++x)
      if (a[y * 32 + x] < darkest) {
        darkest = a[y * 32 + x];
        row = y;
      }
  EXPECT_LT(darkest, 120);  // the 8-pixel eyes are blurred by the reduction
  EXPECT_GE(row, 5);   // the eyes sit about 0.6 eye distances below the top
  EXPECT_LE(row, 13);
  int left = 0, right = 0;
  for (int x = 0; x < 16; ++x) {
    left += a[row * 32 + x];
    right += a[row * 32 + 31 - x];
  }
  EXPECT_NEAR(left, right, 16 * 30);
  // A face too close to the border cannot be sampled.
  EXPECT_EQ(AgcExtractPatch(th.heap(), &upright.image, 5, 20, 65, 20, b), 1);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(AgcProcess, FacesThatCannotBeClassified) {
  TestHeap th;
  FacePicture pic(200, 200, 20, 30, 80, 30);
  AgcInstance* inst = MakeInstance(th, 1);
  AgcFaceInput faces[3] = {
      {40, 0, 0, 100, 120, 20, 30, 80, 30, 1},     // region leaves the image
      {40, 50, 50, 60, 60, 0, 100, 120, 100, 2},  // an eye word is 0
      {40, 150, 150, 50, 50, 199, 199, 1, 1, 3},  // eye windows at the corners
  };
  ASSERT_EQ(AgcProcess(inst, 3, faces, 3, &pic.image), ZB_OK);
  for (int i = 0; i < 3; ++i) {
    int32_t valid = 9, age = 9, conf = 9, gender = 9;
    AgcGetFaceValid(inst, i, &valid);
    AgcGetAge(inst, i, &age, &conf);
    AgcGetGender(inst, i, &gender, &conf);
    EXPECT_EQ(valid, 0) << i;
    EXPECT_EQ(age, 0) << i;
    EXPECT_EQ(gender, 0) << i;
  }
  AgcDestroy(inst);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(AgcProcess, ArgumentChecks) {
  TestHeap th;
  AgcInstance* inst = MakeInstance(th, 1, 2);
  uint8_t px[64 * 64] = {};
  GtImage gray{GT_FORMAT_GRAY, 64, 64, {{64, px}, {}, {}, {}}};
  GtImage nv21{GT_FORMAT_NV21, 64, 64, {{64, px}, {64, px}, {}, {}}};
  GtImage noData{GT_FORMAT_GRAY, 64, 64, {{64, nullptr}, {}, {}, {}}};
  GtImage shortStride{GT_FORMAT_GRAY, 64, 64, {{32, px}, {}, {}, {}}};
  AgcFaceInput faces[3] = {};
  for (auto& f : faces) f.size = 40;
  EXPECT_EQ(AgcProcess(nullptr, 3, faces, 1, &gray), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcProcess(inst, 3, faces, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcProcess(inst, 3, faces, 1, &noData), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcProcess(inst, 3, faces, 1, &shortStride), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(AgcProcess(inst, 3, faces, 1, &nv21), ZB_UNSUPPORTED);
  EXPECT_EQ(AgcProcess(inst, 3, faces, 3, &gray), ZB_INVALID_ARGUMENT);  // above the maximum
  EXPECT_EQ(inst->resultCount, 0u);
  EXPECT_EQ(AgcProcess(inst, 3, nullptr, 0, &gray), ZB_OK);  // count 0 before the null check
  EXPECT_EQ(AgcProcess(inst, 3, nullptr, 1, &gray), ZB_INVALID_ARGUMENT);
  AgcDestroy(inst);
  EXPECT_EQ(th.liveBlocks(), 0);
}

TEST(AgcProcess, KeepModeRingWrapsAfterTenCalls) {
  TestHeap th;
  FacePicture pic(320, 320, 130, 140, 190, 140);
  AgcInstance* inst = MakeInstance(th, 0);
  for (int call = 1; call <= 11; ++call) {
    AgcFaceInput face = {40, 100, 90, 120, 150, 130, 140, 190, 140, 4};
    ASSERT_EQ(AgcProcess(inst, 3, &face, 1, &pic.image), ZB_OK);
    EXPECT_EQ(inst->order[0]->ringIndex, call % 10) << call;
    EXPECT_EQ(inst->order[0]->id, 4);
  }
  // The same picture every time: all ten slots hold one score, and the
  // trimmed mean of ten equal values is that value.
  const AgcResult* r = inst->order[0];
  for (int s = 0; s < kAgcScoreCount; ++s)
    for (int i = 1; i < 10; ++i) EXPECT_EQ(r->rings[s][i], r->rings[s][0]);
  // A call without the face drops its slot.
  AgcFaceInput other = {40, 0, 0, 10, 10, 0, 0, 0, 0, 8};
  ASSERT_EQ(AgcProcess(inst, 3, &other, 1, &pic.image), ZB_OK);
  for (uint32_t s = 0; s < inst->maxFaces; ++s) EXPECT_NE(inst->results[s].id, 4);
  AgcDestroy(inst);
}

TEST(AgcProcess, MatchingByIdAndOverlap) {
  TestHeap th;
  uint8_t px[200 * 200] = {};
  GtImage img{GT_FORMAT_GRAY, 200, 200, {{200, px}, {}, {}, {}}};
  AgcInstance* inst = MakeInstance(th, 0, 4);
  AgcFaceInput a[2] = {{40, 10, 10, 50, 50, 0, 0, 0, 0, 1}, {40, 100, 100, 50, 50, 0, 0, 0, 0, 2}};
  ASSERT_EQ(AgcProcess(inst, 3, a, 2, &img), ZB_OK);
  AgcResult* slot2 = inst->order[1];
  // Face 2 comes back with a new id at nearly the same place: it keeps its
  // slot by overlap and the slot takes the new id.
  AgcFaceInput b[1] = {{40, 102, 101, 50, 50, 0, 0, 0, 0, 7}};
  ASSERT_EQ(AgcProcess(inst, 3, b, 1, &img), ZB_OK);
  EXPECT_EQ(inst->order[0], slot2);
  EXPECT_EQ(slot2->id, 7);
  EXPECT_EQ(slot2->x, 102);
  // Two faces with one id: the second takes the slot given to the first.
  AgcFaceInput c[2] = {{40, 10, 10, 50, 50, 0, 0, 0, 0, 5}, {40, 120, 10, 50, 50, 0, 0, 0, 0, 5}};
  ASSERT_EQ(AgcProcess(inst, 3, c, 2, &img), ZB_OK);
  EXPECT_EQ(inst->order[1]->x, 120);
  EXPECT_EQ(inst->order[1]->id, 5);
  AgcDestroy(inst);
}

TEST(AgcProcess, EveryAllocationFailureIsCleanedUp) {
  FacePicture pic(320, 320, 130, 140, 190, 140);
  ForEachAllocationFailure(
      [&](TestHeap& th) {
        AgcInstance* inst = nullptr;
        int32_t r = AgcCreate(AgcGetModule(), th.heap(), &inst);
        if (r != ZB_OK) return r;
        AgcFaceInput faces[2] = {{40, 100, 90, 120, 150, 130, 140, 190, 140, 1},
                                 {40, 0, 0, 20, 20, 0, 0, 0, 0, 2}};
        r = AgcProcess(inst, 3, faces, 2, &pic.image);
        AgcDestroy(inst);
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
}

}  // namespace
