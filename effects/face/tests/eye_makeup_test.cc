// Catchlight, eyeshadow and mascara: on the fixture photos in every table
// layout, and on hand-built records for the faces they skip, their statuses,
// their types and the faults built soundly.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "eye_makeup_support.h"
#include "face_test_support.h"
#include "fx/eye_makeup.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"

namespace {

using fxkit::Direction;
using fxkit::FaceSpec;
using fxkit::HandBuiltBeautifier;
using fxkit::Image;
using fxkit::Metric;
using fxkit::Region;

// ---------------------------------------------------------------------------
// The photos.

TEST(EyeMakeupPhotos, Table) {
  const fxkit::EffectUnderTest* catchlight = &eyetest::CatchlightEffect();
  const fxkit::EffectUnderTest* shadow = &eyetest::EyeshadowEffect();
  const fxkit::EffectUnderTest* mascara = &eyetest::MascaraEffect();
  const std::vector<fxkit::EffectRow> rows = {
      // The catchlight brightens the irises (luma only, inside the iris
      // boxes: the effect's own description).
      {catchlight, 200, {0, 0, 0}, Region::kIrises, Metric::kMeanY, Direction::kRises, 1.0},
      {catchlight, 200, {0, 0, 0}, Region::kEyes, Metric::kMeanY, Direction::kRises, 0.2},
      // Eyeshadow in violet: the band above the upper lid moves toward the
      // colour; the eye opening keeps its colour and luma.
      {shadow, 200, {110, 160, 150}, Region::kUpperLids, Metric::kCbToward, Direction::kRises, 0.10},
      {shadow, 200, {110, 160, 150}, Region::kUpperLids, Metric::kCrToward, Direction::kRises, 0.10},
      {shadow, 200, {110, 160, 150}, Region::kEyes, Metric::kMeanCb, Direction::kKeeps, 1.5},
      {shadow, 200, {110, 160, 150}, Region::kEyes, Metric::kMeanY, Direction::kKeeps, 1.5},
      {shadow, 200, {110, 160, 150}, Region::kBackground, Metric::kMeanCb, Direction::kKeeps, 0.0},
      // Mascara darkens along the lash line above the eye.
      {mascara, 220, {0, 0, 0}, Region::kUpperLids, Metric::kMeanY, Direction::kFalls, 2.0},
      {mascara, 220, {0, 0, 0}, Region::kBackground, Metric::kMeanY, Direction::kKeeps, 0.0},
  };
  fxkit::RunEffectTable(rows);
}

// The catchlight never darkens.
TEST(EyeMakeupPhotos, CatchlightOnlyBrightens) {
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
      const uint8_t none[3] = {0, 0, 0};
      const fxkit::EffectRun run = fxkit::RunEffect(eyetest::CatchlightEffect(), 255, none, f, format);
      EXPECT_EQ(run.status, ZB_OK);
      const Image x = fxkit::As444(run.before), y = fxkit::As444(run.after);
      int64_t darker = 0, brighter = 0;
      for (int32_t r = 0; r < x.height(); ++r) {
        for (int32_t c = 0; c < x.width(); ++c) {
          darker += y.Row(0, r)[c] < x.Row(0, r)[c];
          brighter += y.Row(0, r)[c] > x.Row(0, r)[c];
        }
      }
      EXPECT_EQ(darker, 0) << f.name << " " << fxkit::FormatName(format);
      EXPECT_GT(brighter, 5) << f.name << " " << fxkit::FormatName(format);
    }
  }
}

// ---------------------------------------------------------------------------
// Catchlight on a drawn pair of eyes: a 200 x 200 gray face with dark irises
// holding a bright spot each.

constexpr int32_t kSide = 200;

struct IrisPair {
  fxkit::Circle left{75, 80, 8}, right{125, 80, 8};
};

Image EyesImage(GtFormat format, const IrisPair& p) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, kSide, kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      uint8_t v = 150;
      for (const fxkit::Circle& c : {p.left, p.right}) {
        const int32_t dx = x - c.x, dy = y - c.y;
        if (dx * dx + dy * dy <= c.radius * c.radius) v = 40;
        if (dx * dx + dy * dy <= 2) v = 230;
      }
      im.Row(0, y)[x] = v;
      im.Row(1, y)[x] = 128;
      im.Row(2, y)[x] = 128;
    }
  }
  return fxkit::ConvertTo(im, format);
}

FaceSpec EyesFace() {
  FaceSpec f;
  f.face = GtRect{40, 40, 120, 120};
  f.leftEye = GtRect{60, 70, 30, 20};
  f.rightEye = GtRect{110, 70, 30, 20};
  f.landmarks.assign(250, GtPoint{0, 0});
  return f;
}

struct CatchlightCase {
  const char* name;
  uint32_t level, type;
  void (*edit)(ZbBeautifier* b, FaceAnalysis* rec);  // may be null
  int32_t status;
  bool changes;
};

TEST(Catchlight, CasesOnHandBuiltRecords) {
  const CatchlightCase cases[] = {
      {"ready", 200, 2, nullptr, ZB_OK, true},
      {"every type", 255, 5, nullptr, ZB_OK, true},
      {"level 0", 0, 2, nullptr, ZB_NOT_APPLICABLE, false},
      {"type 0", 200, 0, nullptr, ZB_INVALID_ARGUMENT, false},
      {"type 6", 200, 6, nullptr, ZB_INVALID_ARGUMENT, false},
      {"no analysis", 200, 2, [](ZbBeautifier* b, FaceAnalysis*) { b->faceAnalysis = nullptr; },
       ZB_OK, false},
      {"other id", 200, 2, [](ZbBeautifier*, FaceAnalysis* r) { r->id = 7; }, ZB_OK, false},
      {"not ready", 200, 2, [](ZbBeautifier*, FaceAnalysis* r) { r->catchlightValid = 0; }, ZB_OK,
       false},
      {"second eye not found", 200, 2,
       [](ZbBeautifier*, FaceAnalysis* r) { r->catchlightRightEye.found = 0; }, ZB_OK, false},
      {"skin region", 200, 2, [](ZbBeautifier* b, FaceAnalysis*) { b->faceWork[0].isFace = 0; },
       ZB_OK, false},
      {"no blend installed", 200, 2,
       [](ZbBeautifier* b, FaceAnalysis*) { b->highlightBlend = nullptr; }, ZB_OK, false},
      // An empty iris box: radius 0 leaves boxes without a pixel, whose size
      // would divide the template's scale.
      {"empty iris boxes", 200, 2,
       [](ZbBeautifier*, FaceAnalysis* r) {
         r->catchlightLeftEye.irisRadius = 0;
         r->catchlightRightEye.irisRadius = 0;
       },
       ZB_OK, false},
      {"face width 0", 200, 2, [](ZbBeautifier*, FaceAnalysis* r) { r->catchlightFaceWidth = 0; },
       ZB_OK, false},
      {"eye box outside the image", 200, 2,
       [](ZbBeautifier* b, FaceAnalysis*) { b->faceWork[0].input.rightEye.x = 5000; },
       ZB_INVALID_ARGUMENT, false},
  };
  for (const CatchlightCase& c : cases) {
    for (GtFormat format : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
      const IrisPair irises;
      Image im = EyesImage(format, irises);
      const Image before = im;
      HandBuiltBeautifier b(&DefaultHeap, &im.img, {EyesFace()});
      ASSERT_EQ(b.status(), ZB_OK);
      FaceAnalysis rec = eyetest::CatchlightRecord(b.get(), irises.left, irises.right);
      b->faceAnalysis = &rec;
      b->faceAnalysisCount = 1;
      b->catchlightLevel = c.level;
      b->catchlightType = c.type;
      if (c.edit != nullptr) c.edit(b.get(), &rec);
      EXPECT_EQ(ApplyCatchlight(b.get()), c.status) << c.name;
      b->faceAnalysis = nullptr;
      b.Release();
      const int64_t changed = fxkit::ChangedPixels(before, im);
      EXPECT_EQ(changed > 0, c.changes) << c.name << " " << fxkit::FormatName(format);
      // Only inside the two iris boxes.
      const std::vector<GtRect> boxes = {{66, 71, 18, 18}, {116, 71, 18, 18}};
      EXPECT_EQ(fxkit::ChangedOutside(before, im, boxes), 0) << c.name;
    }
  }
}

TEST(Catchlight, NoFaceRecords) {
  Image im = EyesImage(GT_FORMAT_NV12, IrisPair{});
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {});
  ASSERT_EQ(b.status(), ZB_OK);
  b->catchlightLevel = 100;
  b->catchlightType = 1;
  EXPECT_EQ(ApplyCatchlight(b.get()), ZB_NOT_APPLICABLE);
}

// An iris at the top border: its box is clipped to four rows, lower than
// the overlay the other eye's box gives the wide shapes (which the blend
// would centre there from a negative start row); the overlay shrinks to the
// clipped box instead of reaching below it.
TEST(Catchlight, BoxClippedAtTheBorder) {
  int64_t changed = 0;
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u}) {
    for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
      IrisPair irises;
      irises.left = {75, -3, 8};
      irises.right = {125, 4, 8};
      Image im = EyesImage(format, irises);
      const Image before = im;
      FaceSpec face = EyesFace();
      face.face = GtRect{40, 0, 120, 120};
      face.leftEye = GtRect{60, 0, 30, 10};
      face.rightEye = GtRect{110, 0, 30, 10};
      HandBuiltBeautifier b(&DefaultHeap, &im.img, {face});
      ASSERT_EQ(b.status(), ZB_OK);
      FaceAnalysis rec = eyetest::CatchlightRecord(b.get(), irises.left, irises.right);
      rec.catchlightLeftEye.upperLid = rec.catchlightLeftEye.irisY - 20;
      rec.catchlightLeftEye.lowerLid = rec.catchlightLeftEye.irisY + 20;
      b->faceAnalysis = &rec;
      b->faceAnalysisCount = 1;
      b->catchlightLevel = 255;
      b->catchlightType = type;
      EXPECT_EQ(ApplyCatchlight(b.get()), ZB_OK);
      b->faceAnalysis = nullptr;
      b.Release();
      // Box A: rows 0..4, 0..3 on 4:2:0; box B rows 0..11.
      const std::vector<GtRect> boxes = {{66, 0, 16, format == GT_FORMAT_NV12 ? 4 : 5},
                                         {116, 0, 16, 12}};
      EXPECT_EQ(fxkit::ChangedOutside(before, im, boxes), 0)
          << "type " << type << " " << fxkit::FormatName(format);
      changed += fxkit::ChangedPixels(before, im);
    }
  }
  EXPECT_GT(changed, 0);
}

// ---------------------------------------------------------------------------
// Eyeshadow.

fxkit::EffectRun RunShadow(uint32_t level, uint32_t type, const uint8_t colours[3][3],
                           uint32_t* storedType = nullptr) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  Image im = fxkit::ConvertTo(f->image, GT_FORMAT_NV12);
  fxkit::EffectRun run;
  run.before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {fxkit::FaceFromAnnotation(f->annotation)});
  EXPECT_EQ(b.status(), ZB_OK);
  b->eyeshadowLevel = level;
  b->eyeshadowType = type;
  memcpy(b->eyeshadowColours, colours, 9);
  run.status = ApplyEyeshadow(b.get());
  if (storedType != nullptr) *storedType = b->eyeshadowType;
  b.Release();
  run.after = im;
  return run;
}

TEST(Eyeshadow, TypesLevelsAndColours) {
  const uint8_t colours[3][3] = {{90, 150, 160}, {140, 100, 170}, {60, 170, 120}};
  uint32_t stored = 0;
  // Types outside 1..4 are limited and stored back.
  const fxkit::EffectRun t0 = RunShadow(150, 0, colours, &stored);
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(t0.status, ZB_OK);
  const fxkit::EffectRun t1 = RunShadow(150, 1, colours);
  EXPECT_TRUE(fxkit::SameBytes(t0.after, t1.after));
  const fxkit::EffectRun t9 = RunShadow(150, 9, colours, &stored);
  EXPECT_EQ(stored, 4u);
  EXPECT_TRUE(fxkit::SameBytes(t9.after, RunShadow(150, 4, colours).after));
  // The four types draw different shapes.
  EXPECT_FALSE(fxkit::SameBytes(t1.after, RunShadow(150, 2, colours).after));
  EXPECT_FALSE(fxkit::SameBytes(t1.after, RunShadow(150, 3, colours).after));
  // Levels above 255 are 255.
  EXPECT_TRUE(fxkit::SameBytes(RunShadow(300, 2, colours).after, RunShadow(255, 2, colours).after));
  EXPECT_FALSE(fxkit::SameBytes(RunShadow(100, 2, colours).after, RunShadow(255, 2, colours).after));
  // Type 4 takes the first colour's chroma alone; type 1 all three colours.
  uint8_t other[3][3];
  memcpy(other, colours, 9);
  other[1][1] = 20;
  other[2][2] = 240;
  EXPECT_TRUE(fxkit::SameBytes(t9.after, RunShadow(150, 4, other).after));
  EXPECT_FALSE(fxkit::SameBytes(t1.after, RunShadow(150, 1, other).after));
}

TEST(Eyeshadow, FacesItSkips) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  struct Case {
    const char* name;
    void (*edit)(FaceWork* w);
  };
  const Case cases[] = {
      {"landmarks unusable", [](FaceWork* w) { w->landmarksUsable = 0; }},
      {"skin region", [](FaceWork* w) { w->isFace = 0; }},
      {"no eye box", [](FaceWork* w) { w->input.rightEye.height = 0; }},
      {"no landmarks", [](FaceWork* w) { w->input.landmarkCount = 0; }},
  };
  for (const Case& c : cases) {
    for (int effect = 0; effect < 2; ++effect) {
      Image im = fxkit::ConvertTo(f->image, GT_FORMAT_YUYV);
      const Image before = im;
      HandBuiltBeautifier b(&DefaultHeap, &im.img, {fxkit::FaceFromAnnotation(f->annotation)});
      ASSERT_EQ(b.status(), ZB_OK);
      b->eyeshadowLevel = 200;
      b->eyeshadowType = 1;
      b->mascaraLevel = 200;
      b->mascaraTopType = 1;
      b->mascaraBottomType = 1;
      c.edit(&b->faceWork[0]);
      EXPECT_EQ(effect == 0 ? ApplyEyeshadow(b.get()) : ApplyMascara(b.get()), ZB_NOT_APPLICABLE)
          << c.name;
      b.Release();
      EXPECT_EQ(fxkit::ChangedPixels(before, im), 0) << c.name;
    }
  }
  Image im = fxkit::ConvertTo(f->image, GT_FORMAT_NV12);
  HandBuiltBeautifier none(&DefaultHeap, &im.img, {});
  none->eyeshadowLevel = 100;
  none->mascaraLevel = 100;
  EXPECT_EQ(ApplyEyeshadow(none.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(ApplyMascara(none.get()), ZB_NOT_APPLICABLE);
}

// Eyes on a tilted line (the face turned by 30 degrees, point 12 above point
// 15): the colour lies on the upper side of the tilted lid, not below it.
TEST(Eyeshadow, TiltedEyeLine) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 400, 400);
  for (int32_t y = 0; y < 400; ++y) {
    memset(im.Row(0, y), 150, 400);
    memset(im.Row(1, y), 128, 400);
    memset(im.Row(2, y), 128, 400);
  }
  // An eye ring 60 wide about a centre, turned by the angle (y down, so a
  // negative angle raises the inner corner).
  const double turn = -30.0 * 3.14159265358979 / 180.0;
  const double ring[6][2] = {{30, 0}, {15, 8}, {-15, 8}, {-30, 0}, {-15, -8}, {15, -8}};
  FaceSpec face;
  face.face = GtRect{80, 80, 240, 240};
  face.leftEye = GtRect{110, 150, 80, 60};
  face.rightEye = GtRect{220, 150, 80, 60};
  face.landmarks.assign(250, GtPoint{0, 0});
  const double centres[2][2] = {{150, 200}, {260, 140}};
  for (int e = 0; e < 2; ++e) {
    for (int k = 0; k < 6; ++k) {
      // Second eye mirrored: inner corner first at the left.
      const double u = e == 0 ? ring[k][0] : -ring[k][0], v = e == 0 ? ring[k][1] : -ring[k][1];
      const double x = centres[e][0] + u * cos(turn) - v * sin(turn);
      const double y = centres[e][1] + u * sin(turn) + v * cos(turn);
      face.landmarks[(e == 0 ? 12 : 18) + k] = GtPoint{static_cast<int32_t>(x + 0.5),
                                                       static_cast<int32_t>(y + 0.5)};
    }
  }
  const Image before = im;
  Image work = fxkit::ConvertTo(im, GT_FORMAT_NV12);
  HandBuiltBeautifier b(&DefaultHeap, &work.img, {face});
  ASSERT_EQ(b.status(), ZB_OK);
  b->eyeshadowLevel = 255;
  b->eyeshadowType = 1;
  const uint8_t violet[3] = {100, 180, 170};
  for (auto& c : b->eyeshadowColours) memcpy(c, violet, 3);
  EXPECT_EQ(ApplyEyeshadow(b.get()), ZB_OK);
  b.Release();
  const Image after = fxkit::As444(work);
  // Chroma change on each side of the first eye's lid line, measured along
  // the eye's own normal.
  double above = 0, below = 0;
  for (int32_t y = 0; y < 400; ++y) {
    for (int32_t x = 0; x < 400; ++x) {
      const double dx = x - centres[0][0], dy = y - centres[0][1];
      const double u = dx * cos(turn) + dy * sin(turn), v = -dx * sin(turn) + dy * cos(turn);
      if (u < -30 || u > 30) continue;
      const int32_t d = after.Row(1, y)[x] - 128;
      if (v < -10 && v > -40) above += d;
      if (v > 12 && v < 40) below += d;
    }
  }
  printf("  tilted eye: Cb change above the lid %.0f, below %.0f\n", above, below);
  EXPECT_GT(above, 5 * (below > 0 ? below : 0) + 100);
}

// ---------------------------------------------------------------------------
// Mascara.

TEST(Mascara, TypesPickTheirTemplates) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper_2x");
  auto run = [&](uint8_t top, uint8_t bottom) {
    Image im = fxkit::ConvertTo(f->image, GT_FORMAT_I420);
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {fxkit::FaceFromAnnotation(f->annotation)});
    b->mascaraLevel = 200;
    b->mascaraTopType = top;
    b->mascaraBottomType = bottom;
    EXPECT_EQ(ApplyMascara(b.get()), ZB_OK);
    b.Release();
    return im;
  };
  const Image a = run(1, 1), b = run(6, 6), c = run(1, 6), d = run(6, 1);
  EXPECT_FALSE(fxkit::SameBytes(a, b));
  EXPECT_FALSE(fxkit::SameBytes(a, c));
  EXPECT_FALSE(fxkit::SameBytes(a, d));
  EXPECT_FALSE(fxkit::SameBytes(c, d));
}

// Each eye takes its own dark level: with one eye in a dark and the other in
// a bright half of a flat image, the lashes pull each half toward its own
// luma and nothing changes; one level for both would darken the bright eye.
TEST(Mascara, EachEyeItsOwnDarkLevel) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 300, 200);
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 300; ++x) {
      im.Row(0, y)[x] = x < 150 ? 40 : 200;
      im.Row(1, y)[x] = 128;
      im.Row(2, y)[x] = 128;
    }
  }
  FaceSpec face;
  face.face = GtRect{20, 20, 260, 170};
  face.leftEye = GtRect{40, 70, 80, 40};
  face.rightEye = GtRect{180, 70, 80, 40};
  face.landmarks.assign(250, GtPoint{0, 0});
  const GtPoint left[6] = {{110, 90}, {95, 97}, {65, 97}, {50, 90}, {65, 83}, {95, 83}};
  const GtPoint right[6] = {{190, 90}, {205, 83}, {235, 83}, {250, 90}, {235, 97}, {205, 97}};
  for (int k = 0; k < 6; ++k) {
    face.landmarks[12 + k] = left[k];
    face.landmarks[18 + k] = right[k];
  }
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    Image work = fxkit::ConvertTo(im, format);
    const Image before = work;
    HandBuiltBeautifier b(&DefaultHeap, &work.img, {face});
    ASSERT_EQ(b.status(), ZB_OK);
    b->mascaraLevel = 255;
    b->mascaraTopType = 1;
    b->mascaraBottomType = 1;
    EXPECT_EQ(ApplyMascara(b.get()), ZB_OK);
    b.Release();
    EXPECT_EQ(fxkit::ChangedPixels(before, work), 0) << fxkit::FormatName(format);
  }
}

// A face whose eye meshes reach past the right and bottom edges: the dark
// level's box is limited to the image and the drawing clipped.
TEST(Mascara, MeshPastTheEdges) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  const fxkit::Annotation& a = f->annotation;
  // The photo's crop with the right eye's outer corner 3 pixels from the
  // right edge and the lower lids near the bottom.
  const int32_t x0 = a.rightEyeRing[3].x + 3 - 160, y0 = a.rightEyeRing[3].y + 6 - 60;
  const GtRect crop{x0, y0, 160, 60};
  const fxkit::Annotation ca = fxkit::CropAndScale(a, crop, 1);
  const Image src = fxkit::Crop444(f->image, crop);
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
    Image work = fxkit::ConvertTo(src, format);
    const Image before = work;
    FaceSpec face = fxkit::FaceFromAnnotation(ca);
    face.face = GtRect{0, 0, crop.width, crop.height};
    face.leftEye.x = std::max(face.leftEye.x, 0);
    face.rightEye.width = std::min(face.rightEye.width, crop.width - face.rightEye.x);
    HandBuiltBeautifier b(&DefaultHeap, &work.img, {face});
    ASSERT_EQ(b.status(), ZB_OK);
    b->mascaraLevel = 255;
    b->mascaraTopType = 3;
    b->mascaraBottomType = 2;
    EXPECT_EQ(ApplyMascara(b.get()), ZB_OK);
    b.Release();
    EXPECT_GT(fxkit::ChangedPixels(before, work), 0) << fxkit::FormatName(format);
  }
}

}  // namespace
