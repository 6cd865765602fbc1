// Eyes enlargement on hand-built records: which faces it takes, how it maps
// the analysed eyes, and how it ends on a face, an eye or a layout it cannot
// take.
#include <gtest/gtest.h>

#include <limits.h>

#include <functional>
#include <vector>

#include "fx/eye_lens.h"
#include "fxkit/beautifier.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "warp_test_support.h"

namespace {

using warptest::SyntheticFace;

struct Outcome {
  fxkit::Image before, after;
  int32_t status = 0;
  int64_t heapBlocks = 0;
};

// The effect at level 200 on a 640 x 480 image with these faces and their
// analysis records, after edit changed the record.
Outcome Enlarge(GtFormat f, const std::vector<fxkit::Annotation>& faces,
            const std::function<void(ZbBeautifier*)>& edit = nullptr, uint32_t level = 200) {
  Outcome run;
  run.before = warptest::Pattern(f, 640, 480);
  run.after = run.before;
  TestHeap heap;
  {
    fxkit::HandBuiltBeautifier b(heap.heap(), &run.after.img, warptest::Specs(faces));
    warptest::Attach(&b, faces);
    b->eyesEnlargementLevel = level;
    if (edit) edit(b.get());
    run.status = ApplyEyesEnlargement(b.get());
  }
  run.heapBlocks = heap.liveBlocks();
  return run;
}

const fxkit::Annotation kFace = SyntheticFace(GtRect{200, 120, 200, 220});

TEST(EyesEnlargement, EnlargesBothEyes) {
  const Outcome r = Enlarge(GT_FORMAT_NV12, {kFace});
  EXPECT_EQ(r.status, ZB_OK);
  EXPECT_EQ(r.heapBlocks, 0);
  // The squares about both irises change (the lens radius stays below 2.7
  // iris radii at level 200), nothing else.
  std::vector<GtRect> squares;
  for (const fxkit::Circle& iris : {kFace.leftIris, kFace.rightIris}) {
    const int32_t reach = 3 * iris.radius;
    const GtRect square{iris.x - reach, iris.y - reach, 2 * reach + 1, 2 * reach + 1};
    EXPECT_GT(fxkit::ChangedPixels(r.before, r.after) -
                  fxkit::ChangedOutside(r.before, r.after, {square}),
              100);
    squares.push_back(square);
  }
  EXPECT_EQ(fxkit::ChangedOutside(r.before, r.after, squares), 0);
}

// Faces without what the lens needs are skipped; with no other face the
// effect finds nothing to do and the image is as it was.
TEST(EyesEnlargement, SkippedFaces) {
  const struct {
    const char* what;
    std::function<void(ZbBeautifier*)> edit;
  } kCases[] = {
      {"eyes not valid", [](ZbBeautifier* b) { b->faceAnalysis[0].eyesValid = 0; }},
      {"eyes valid 2", [](ZbBeautifier* b) { b->faceAnalysis[0].eyesValid = 2; }},
      {"a skin region", [](ZbBeautifier* b) { b->faceWork[0].isFace = 0; }},
      {"no left eye box", [](ZbBeautifier* b) { b->faceWork[0].input.leftEye.width = 0; }},
      {"flat right eye box", [](ZbBeautifier* b) { b->faceWork[0].input.rightEye.height = 0; }},
      {"first eye not found", [](ZbBeautifier* b) { b->faceAnalysis[0].leftEye.found = 0; }},
      {"second eye not found", [](ZbBeautifier* b) { b->faceAnalysis[0].rightEye.found = 0; }},
      {"no analysis size", [](ZbBeautifier* b) { b->faceAnalysis[0].eyesFaceWidth = 0; }},
      {"another id", [](ZbBeautifier* b) { b->faceAnalysis[0].id = 5; }},
      {"no cache", [](ZbBeautifier* b) { b->faceAnalysis = nullptr; }},
  };
  for (const auto& c : kCases) {
    const Outcome r = Enlarge(GT_FORMAT_I420, {kFace}, c.edit);
    EXPECT_EQ(r.status, ZB_NOT_APPLICABLE) << c.what;
    EXPECT_TRUE(fxkit::SameBytes(r.before, r.after)) << c.what;
    EXPECT_EQ(r.heapBlocks, 0);
  }
  const Outcome off = Enlarge(GT_FORMAT_I420, {kFace}, nullptr, 0);
  EXPECT_EQ(off.status, ZB_NOT_APPLICABLE);
  const Outcome none = Enlarge(GT_FORMAT_I420, {});
  EXPECT_EQ(none.status, ZB_NOT_APPLICABLE);
  EXPECT_TRUE(fxkit::SameBytes(none.before, none.after));
}

TEST(EyesEnlargement, EndsOnAFaceOrAnEyeItCannotTake) {
  const fxkit::Annotation second = SyntheticFace(GtRect{430, 100, 180, 200});
  // An eye whose lens square would leave the image ends the effect with -1,
  // also when another face could be enlarged; the faces before it keep their
  // change.
  fxkit::Annotation border = SyntheticFace(GtRect{2, 100, 180, 200});
  border.leftIris.x = 10;
  Outcome r = Enlarge(GT_FORMAT_YUYV, {kFace, border});
  EXPECT_EQ(r.status, ZB_FAILED);
  EXPECT_GT(fxkit::ChangedPixels(r.before, r.after), 0);
  r = Enlarge(GT_FORMAT_YUYV, {border, kFace});
  EXPECT_EQ(r.status, ZB_FAILED);
  EXPECT_TRUE(fxkit::SameBytes(r.before, r.after));
  // A face rectangle partly outside the image ends it with -4 before its eyes
  // are looked at.
  fxkit::Annotation outside = second;
  outside.face.width = 300;
  r = Enlarge(GT_FORMAT_YUYV, {outside, kFace});
  EXPECT_EQ(r.status, ZB_INVALID_ARGUMENT);
  EXPECT_TRUE(fxkit::SameBytes(r.before, r.after));
  // Analysed positions no image can hold (their mapping would pass 32 bits)
  // are an eye outside the image.
  r = Enlarge(GT_FORMAT_NV12, {kFace}, [](ZbBeautifier* b) {
    b->faceAnalysis[0].leftEye.irisX = INT32_MAX / 2;
    b->faceAnalysis[0].eyesFaceWidth = 1;
  });
  EXPECT_EQ(r.status, ZB_FAILED);
  r = Enlarge(GT_FORMAT_NV12, {kFace}, [](ZbBeautifier* b) {
    b->faceAnalysis[0].rightEye.irisRadius = INT32_MAX;
  });
  EXPECT_EQ(r.status, ZB_FAILED);
  EXPECT_TRUE(fxkit::SameBytes(r.before, r.after));
  // Two faces, the first usable and the second skipped: applied.
  r = Enlarge(GT_FORMAT_NV12, {kFace, second},
              [](ZbBeautifier* b) { b->faceAnalysis[1].eyesValid = 0; });
  EXPECT_EQ(r.status, ZB_OK);
  // And the other way round.
  r = Enlarge(GT_FORMAT_NV12, {kFace, second},
              [](ZbBeautifier* b) { b->faceAnalysis[0].eyesValid = 0; });
  EXPECT_EQ(r.status, ZB_OK);
}

TEST(EyesEnlargement, Layouts) {
  // Every layout with an applier enlarges; packed 4:4:4 has none (-6 when a
  // face is usable, 97 when none is); YVYU reaches the packed applier, which
  // refuses it.
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                     GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    const Outcome r = Enlarge(f, {kFace});
    EXPECT_EQ(r.status, ZB_OK) << fxkit::FormatName(f);
    EXPECT_FALSE(fxkit::SameBytes(r.before, r.after)) << fxkit::FormatName(f);
  }
  const struct {
    GtFormat format;
    bool usable;
    int32_t status;
  } kCases[] = {{GT_FORMAT_YUV444, true, ZB_UNSUPPORTED},
                {GT_FORMAT_YUV444, false, ZB_NOT_APPLICABLE},
                {GT_FORMAT_YVYU, true, ZB_INVALID_ARGUMENT}};
  for (const auto& c : kCases) {
    const Outcome r = Enlarge(c.format, {kFace}, [&](ZbBeautifier* b) {
      if (!c.usable) b->faceAnalysis[0].eyesValid = 0;
    });
    EXPECT_EQ(r.status, c.status) << fxkit::FormatName(c.format);
    EXPECT_TRUE(fxkit::SameBytes(r.before, r.after));
    EXPECT_EQ(r.heapBlocks, 0);
  }
}

// The eye records refer to the face at the analysis size: the same eyes
// analysed at twice the face width map to the same places with half the
// radius, so the lens shrinks.
TEST(EyesEnlargement, AnalysisSizeScalesTheLens) {
  const Outcome same = Enlarge(GT_FORMAT_I420, {kFace});
  const Outcome doubled = Enlarge(GT_FORMAT_I420, {kFace}, [](ZbBeautifier* b) {
    FaceAnalysis& a = b->faceAnalysis[0];
    a.eyesFaceWidth *= 2;
    for (EyeRecord* e : {&a.leftEye, &a.rightEye}) {
      e->irisX *= 2;
      e->irisY *= 2;
    }
  });
  ASSERT_EQ(same.status, ZB_OK);
  ASSERT_EQ(doubled.status, ZB_OK);
  const int64_t big = fxkit::ChangedPixels(same.before, same.after);
  const int64_t small = fxkit::ChangedPixels(doubled.before, doubled.after);
  EXPECT_LT(small * 3, big);
  EXPECT_GT(small, 0);
}

}  // namespace
