// All seventeen effects at once on the sample photos, as Java drives them:
// the engine's detector, landmark fitter and face analysis, then one Process
// with every level at 128 (types, modes and colours at middle values).
// Process returns 0, or 99 when an effect found nothing to work on, and the
// engine's face processing returns the same; every report slot holds a status
// an effect may report; the image changes only near the faces.
//
// Where the effects may write: the face-bound effects (make-up, eyes, teeth,
// blemishes, deflash, blush) stay inside the face box, deflash's spot map
// grows it by a quarter of its width, skin toning around the faces (not the
// whole-image mode) grows it by a quarter of each side before its blur, skin
// smoothing here takes the regions in the faces only, and face slimming's
// warp is a disc about the face centre through the contour's far corners,
// interpolated over the mesh's cells. The allowed area is therefore each
// detected face box grown by its own width on the left and right and its own
// height above and below (three times the box each way), which holds all of
// those with room; the count inside a tighter margin (half the box each way)
// is printed as a figure.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "all_effects_settings.h"
#include "bex/engine.h"
#include "bex/settings.h"
#include "fxkit/fixture.h"
#include "fxkit/regions.h"

namespace {

bool IsSpecifiedStatus(int32_t s) {
  return s == ZB_OK || s == ZB_NOT_APPLICABLE || s == ZB_FAILED || s == ZB_NO_MEMORY;
}

GtRect Grown(const GtRect& f, int32_t num, int32_t den) {
  const int32_t dx = f.width * num / den, dy = f.height * num / den;
  return GtRect{f.x - dx, f.y - dy, f.width + 2 * dx, f.height + 2 * dy};
}

const char* const kSlotNames[ZB_EFFECT_COUNT] = {
    "smoothing", "eyes-enh", "teeth",    "toning",  "enlarge", "deflash",
    "slimming",  "catchlgt", "blush",    "mascara", "shadow",  "lipstick",
    "eyeliner",  "lipliner", "lipsharp", "circles", "blemish"};

TEST(AllEffectsEndToEnd, SamplePhotosAtMiddleLevels) {
  const BexConfigRecord settings = AllEffectsAtMiddle();
  for (const char* name : {"astronaut", "grace_hopper"}) {
    const fxkit::Fixture* fx = fxkit::FindFixture(name);
    ASSERT_NE(fx, nullptr);
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
      SCOPED_TRACE(std::string(name) + " " + fxkit::FormatName(format));
      fxkit::Image img = fxkit::ConvertTo(fx->image, format);
      const fxkit::Image before = img;
      BexEngine* e = nullptr;
      ASSERT_EQ(BexEngineCreate(&e), ZB_OK);
      BexFaceRecord* faces = nullptr;
      int32_t n = 0;
      ASSERT_EQ(BexEngineDetectFaces(e, &img.img, &faces, &n), ZB_OK);
      ASSERT_GE(n, 1) << "the detector misses the face";
      ASSERT_EQ(BexEngineAnalyzeFaces(e, &img.img, faces, n), ZB_OK);

      // The engine's own face processing on one copy.
      fxkit::Image viaEngine = img;
      const int32_t engineResult = BexEngineProcessFace(e, &viaEngine.img, faces, n, &settings);

      // The same call with the report kept: the engine's steps (editable
      // landmarks, face inputs, configuration), then Process.
      for (int32_t i = 0; i < n; ++i) CopyEditableLandmarks(&faces[i]);
      ZbFaceInput* inputs = BuildZbFaceInputs(e, &img.img, faces, n);
      ASSERT_NE(inputs, nullptr);
      ZbConfig config;
      ZbConfigFromBexConfig(&settings, &config);
      ZbBeautifier* b = e->beautifier;
      ASSERT_EQ(b->methods->SetConfiguration(b, &config), ZB_OK);
      EffectReport* report = nullptr;
      const int32_t result =
          b->methods->Process(b, 0, nullptr, &img.img, inputs, n, &report, nullptr, nullptr);
      HeapFree(e->heap, inputs);
      std::vector<GtRect> near, wide;
      for (int32_t i = 0; i < n; ++i) {
        near.push_back(Grown(faces[i].face, 1, 2));
        wide.push_back(Grown(faces[i].face, 1, 1));
      }
      BexEngineReleaseFaces(e, faces, n);
      ASSERT_NE(report, nullptr);

      bool anyNothing = false;
      std::string line;
      for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
        line += std::string(" ") + kSlotNames[k] + " " + std::to_string(report->statuses[k]);
      }
      printf("  %-13s %-5s faces %d, Process %d, statuses:%s\n", name, fxkit::FormatName(format),
             n, result, line.c_str());
      for (int32_t k = 0; k < ZB_EFFECT_COUNT; ++k) {
        const int32_t s = report->statuses[k];
        EXPECT_TRUE(IsSpecifiedStatus(s)) << kSlotNames[k] << " reports " << s;
        anyNothing = anyNothing || s == ZB_NOT_APPLICABLE;
      }
      ReleaseEffectReport(report);
      BexEngineDestroy(e);
      EXPECT_EQ(result, anyNothing ? ZB_PARTIAL : ZB_OK);
      EXPECT_EQ(engineResult, result);
      EXPECT_TRUE(fxkit::ChangedPixels(viaEngine, img) == 0) << "the engine's call differs";

      const int64_t changed = fxkit::ChangedPixels(before, img);
      const int64_t outsideNear = fxkit::ChangedOutside(before, img, near);
      const int64_t outsideWide = fxkit::ChangedOutside(before, img, wide);
      printf("      changed %lld, outside the box grown by half %lld, by one side %lld\n",
             static_cast<long long>(changed), static_cast<long long>(outsideNear),
             static_cast<long long>(outsideWide));
      EXPECT_GT(changed, 0);
      EXPECT_EQ(outsideWide, 0);
    }
  }
}

}  // namespace
