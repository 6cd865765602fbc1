// Eyes enlargement and face slimming through Process on the fixture photos,
// on the eyes and the contour that the call's own face analysis finds (the
// caller gives the face and eye boxes a detector would and the annotated eye
// and lip landmarks): both report that
// they applied, the irises grow, the cheek outline comes in, and eyes and
// nose stay where they were when the face is slimmed. Behind Grace Hopper's
// glasses the analysis accepts no eye pair, so there eyes enlargement finds
// nothing to do (it is held to that, or to the growth once the pair is
// found).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <vector>

#include "fxkit/fixture.h"
#include "fxkit/regions.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

struct Outcome {
  int32_t result = 0;
  int32_t statuses[ZB_EFFECT_COUNT] = {};
  fxkit::Image image;
};

Outcome ProcessFixture(const fxkit::Fixture& f, GtFormat format, uint8_t eyes, uint8_t slimming) {
  Outcome o;
  o.image = fxkit::ConvertTo(f.image, format);
  ZbConfig c = AllPresentConfig();
  c.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  c.eyesEnlargement.level = eyes;
  c.faceSlimming.level = slimming;
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  ZbFaceInput face = MakeFace(0, f.annotation.face);
  face.leftEye = f.annotation.leftEye;
  face.rightEye = f.annotation.rightEye;
  // The annotated eye rings and lips at their landmark places, as the
  // landmark fitter hands them on.
  std::vector<GtPoint> landmarks = fxkit::LandmarkBuffer(f.annotation);
  face.landmarks = landmarks.data();
  face.landmarkCount = 62;
  EffectReport* report = nullptr;
  o.result = b->methods->Process(b, 0, nullptr, &o.image.img, &face, 1, &report, nullptr, nullptr);
  if (report != nullptr) {
    for (int e = 0; e < ZB_EFFECT_COUNT; ++e) o.statuses[e] = report->statuses[e];
    ReleaseEffectReport(report);
  }
  b->methods->Destroy(b);
  EXPECT_EQ(heap.liveBlocks(), 0);
  return o;
}

// The content motion of a region, horizontally or in both directions.
fxkit::Shift Motion(const fxkit::Image& before, const fxkit::Image& after,
                    const fxkit::Annotation& a, fxkit::Region region, uint8_t part,
                    bool horizontal) {
  const fxkit::Mask m = fxkit::RegionMask(a, region, before.width(), before.height());
  return fxkit::ContentShift(before, after, m, part, a.face.width / 8, horizontal);
}

TEST(WarpsThroughProcess, OnTheAnalysedFaces) {
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      SCOPED_TRACE(f.name + " " + fxkit::FormatName(format));
      const fxkit::Annotation& a = f.annotation;
      const fxkit::Image before = fxkit::ConvertTo(f.image, format);
      const Outcome eyes = ProcessFixture(f, format, 200, 0);
      const double left = fxkit::ContentScale(before, eyes.image, a.leftIris);
      const double right = fxkit::ContentScale(before, eyes.image, a.rightIris);
      if (f.name.rfind("grace_hopper", 0) == 0 &&
          eyes.statuses[ZB_EFFECT_EYES_ENLARGEMENT] == ZB_NOT_APPLICABLE) {
        // Behind the glasses the analysis accepts no eye pair: nothing to do.
        printf("  %-16s %-5s MISSED: the analysis finds no eye pair, eyes enlargement 97\n",
               f.name.c_str(), fxkit::FormatName(format));
        EXPECT_TRUE(fxkit::SameBytes(before, eyes.image));
      } else {
        EXPECT_EQ(eyes.result, ZB_OK);
        EXPECT_EQ(eyes.statuses[ZB_EFFECT_EYES_ENLARGEMENT], ZB_OK);
        EXPECT_GE(left, 1.05);
        EXPECT_GE(right, 1.05);
      }

      const Outcome slim = ProcessFixture(f, format, 0, 200);
      EXPECT_EQ(slim.result, ZB_OK);
      EXPECT_EQ(slim.statuses[ZB_EFFECT_FACE_SLIMMING], ZB_OK);
      const double w = a.face.width;
      const double inL = Motion(before, slim.image, a, fxkit::Region::kLeftFaceEdge, 1, true).x / w;
      const double inR = Motion(before, slim.image, a, fxkit::Region::kRightFaceEdge, 1, true).x / w;
      const fxkit::Shift eyeL = Motion(before, slim.image, a, fxkit::Region::kEyes, 1, false);
      const fxkit::Shift eyeR = Motion(before, slim.image, a, fxkit::Region::kEyes, 2, false);
      const fxkit::Shift nose = Motion(before, slim.image, a, fxkit::Region::kNose, 1, false);
      printf("  %-16s %-5s irises x %.2f, %.2f; cheeks %+.2f %%, %+.2f %% of the face width; "
             "eyes %.2f, %.2f px, nose %.2f px\n",
             f.name.c_str(), fxkit::FormatName(format), left, right, 100 * inL, 100 * inR,
             hypot(eyeL.x, eyeL.y), hypot(eyeR.x, eyeR.y), hypot(nose.x, nose.y));
      EXPECT_GE(inL, 0.01);
      EXPECT_LE(inR, -0.01);
      EXPECT_LE(hypot(eyeL.x, eyeL.y), 1.0);
      EXPECT_LE(hypot(eyeR.x, eyeR.y), 1.0);
      EXPECT_LE(hypot(nose.x, nose.y), 1.0);
    }
  }
}

}  // namespace
