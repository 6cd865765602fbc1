// Both warps on the fixture photos in every layout of the test kit's table:
// eyes enlargement makes the irises larger and changes nothing beyond the
// lens, without a ring at the lens's rim; face slimming moves the cheek
// outline inwards and leaves eyes and nose where they were.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <vector>

#include "fx/eye_lens.h"
#include "fx/mesh_warp.h"
#include "fxkit/effect_table.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "warp_test_support.h"

namespace {

using fxkit::Direction;
using fxkit::Metric;
using fxkit::Region;

TEST(WarpPhotos, EffectTable) {
  const fxkit::EffectUnderTest& eyes = warptest::EyesEnlargementEffect();
  const fxkit::EffectUnderTest& slim = warptest::FaceSlimmingEffect();
  const std::vector<fxkit::EffectRow> rows = {
      {&eyes, 200, {128, 128, 128}, Region::kIrises, Metric::kIrisRadius, Direction::kRises, 0.05},
      {&slim, 200, {128, 128, 128}, Region::kLeftFaceEdge, Metric::kShiftX, Direction::kRises, 0.01},
      {&slim, 200, {128, 128, 128}, Region::kRightFaceEdge, Metric::kShiftX, Direction::kFalls, 0.01},
      {&slim, 200, {128, 128, 128}, Region::kEyes, Metric::kDisplacement, Direction::kKeeps, 1.0},
      {&slim, 200, {128, 128, 128}, Region::kNose, Metric::kDisplacement, Direction::kKeeps, 1.0},
  };
  fxkit::RunEffectTable(rows);
}

// Bilinear luma of a planar 4:4:4 image.
double LumaAt(const fxkit::Image& im, double x, double y) {
  const int32_t ix = static_cast<int32_t>(floor(x)), iy = static_cast<int32_t>(floor(y));
  const double fx = x - ix, fy = y - iy;
  const double top = im.Row(0, iy)[ix] * (1 - fx) + im.Row(0, iy)[ix + 1] * fx;
  const double bottom = im.Row(0, iy + 1)[ix] * (1 - fx) + im.Row(0, iy + 1)[ix + 1] * fx;
  return top * (1 - fy) + bottom * fy;
}

// The mean luma step across the lens's rim: between the circles three
// quarters of a pixel inside and outside it, at 128 angles.
double RimStep(const fxkit::Image& y444, const EyeLens& lens) {
  double sum = 0;
  for (int32_t k = 0; k < 128; ++k) {
    const double a = k * M_PI / 64, c = cos(a), s = sin(a);
    const double in = lens.r - 0.75, out = lens.r + 0.75;
    sum += fabs(LumaAt(y444, lens.cx + in * c, lens.cy + in * s) -
                LumaAt(y444, lens.cx + out * c, lens.cy + out * s));
  }
  return sum / 128;
}

// Pixels farther than the lens radius from each lens centre are unchanged,
// and the luma step across the rim is no larger than the photo's own there
// (within 10 % and half a level: the lens's small pull just inside the rim
// moves the inner circle's samples by a tenth of a pixel).
TEST(WarpPhotos, EyeLensEdges) {
  const fxkit::EffectUnderTest& eyes = warptest::EyesEnlargementEffect();
  const uint8_t grey[3] = {128, 128, 128};
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : fxkit::TableFormats()) {
      const fxkit::EffectRun run = fxkit::RunEffect(eyes, 200, grey, f, format);
      ASSERT_EQ(run.status, ZB_OK) << f.name << " " << fxkit::FormatName(format);
      const fxkit::Image a = fxkit::As444(run.before), b = fxkit::As444(run.after);
      std::vector<EyeLens> lenses;
      for (const GtRect& s : run.mayTouch) {
        EyeLens lens{};
        lens.r = (s.width - 1) / 2;
        lens.cx = s.x + lens.r;
        lens.cy = s.y + lens.r;
        lenses.push_back(lens);
      }
      ASSERT_EQ(lenses.size(), 2u);
      // Subsampled chroma may be written one chroma sample beyond the disc.
      const double slack = format == GT_FORMAT_YUV444_PLANAR ? 0 : 2;
      int64_t outside = 0;
      for (int32_t y = 0; y < a.height(); ++y) {
        for (int32_t x = 0; x < a.width(); ++x) {
          bool near = false;
          for (const EyeLens& l : lenses) near = near || hypot(x - l.cx, y - l.cy) <= l.r + slack;
          if (near) continue;
          for (int p = 0; p < 3; ++p) outside += a.Row(p, y)[x] != b.Row(p, y)[x];
        }
      }
      EXPECT_EQ(outside, 0) << f.name << " " << fxkit::FormatName(format);
      for (const EyeLens& l : lenses) {
        const double before = RimStep(a, l), after = RimStep(b, l);
        printf("  eyes %-16s %-5s lens r %2d at (%d, %d): rim step %.2f before, %.2f after\n",
               f.name.c_str(), fxkit::FormatName(format), l.r, l.cx, l.cy, before, after);
        EXPECT_LE(after, 1.10 * before + 0.5) << f.name << " " << fxkit::FormatName(format);
      }
    }
  }
}

// YUYV and UYVY images of the same photo give the same result, each in its
// own byte order.
TEST(WarpPhotos, PackedOrdersAgree) {
  const uint8_t grey[3] = {128, 128, 128};
  for (const fxkit::EffectUnderTest* e :
       {&warptest::EyesEnlargementEffect(), &warptest::FaceSlimmingEffect()}) {
    for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
      const fxkit::EffectRun yuyv = fxkit::RunEffect(*e, 200, grey, f, GT_FORMAT_YUYV);
      const fxkit::EffectRun uyvy = fxkit::RunEffect(*e, 200, grey, f, GT_FORMAT_UYVY);
      ASSERT_EQ(yuyv.status, ZB_OK);
      ASSERT_EQ(uyvy.status, ZB_OK);
      EXPECT_TRUE(fxkit::SameBytes(fxkit::As444(yuyv.after), fxkit::As444(uyvy.after)))
          << e->name << " on " << f.name;
      EXPECT_FALSE(fxkit::SameBytes(yuyv.before, yuyv.after));
    }
  }
}

}  // namespace
