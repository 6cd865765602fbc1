// The lip mask, lipstick, lip liner, lip sharpening and eyeliner on
// hand-built records: steps, fills, orientations, the faces they skip, their
// statuses and the faults built soundly.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "face_test_support.h"
#include "fx/face.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "gt/image.h"

namespace {

using fxkit::FaceSpec;
using fxkit::HandBuiltBeautifier;
using fxkit::Image;

TEST(LipMaskSteps, AreaAndLipSize) {
  struct Area {
    int32_t W, H, step;
  };
  const Area areas[] = {{2048, 2048, 1}, {2049, 2048, 2}, {4000, 3000, 2},
                        {5000, 4000, 4}, {640, 480, 1},   {16000, 12000, 8}};
  for (const Area& a : areas) EXPECT_EQ(LipMaskAreaStep(a.W, a.H), a.step) << a.W << "x" << a.H;
  struct Lip {
    int32_t X, Y, step;
  };
  const Lip lips[] = {{99, 0, 1}, {100, 0, 2}, {0, 199, 2}, {200, 5, 4}, {1000, 30, 4}, {0, 0, 1}};
  for (const Lip& l : lips) EXPECT_EQ(LipMaskLipStep(l.X, l.Y), l.step) << l.X << "," << l.Y;
}

// Lips centred on (100, 100) of a 200 x 200 image, 80 wide: the upper outer
// lip 86..92 high, the lower 108..114; the inner lips on the line where the
// lips meet (closed) or apart (open).
std::vector<GtPoint> Lips(bool open, bool turned) {
  std::vector<GtPoint> p(250, GtPoint{0, 0});
  p[32] = {60, 100};
  p[38] = {140, 100};
  const GtPoint upper[5] = {{70, 92}, {85, 88}, {100, 86}, {115, 88}, {130, 92}};
  const GtPoint lower[5] = {{130, 108}, {115, 112}, {100, 114}, {85, 112}, {70, 108}};
  for (int k = 0; k < 5; ++k) {
    p[33 + k] = upper[k];
    p[39 + k] = lower[k];
  }
  p[62] = {80, 99};
  p[63] = {100, 98};
  p[64] = {120, 99};
  p[65] = open ? GtPoint{80, 103} : p[62];
  p[66] = open ? GtPoint{100, 105} : p[63];
  p[67] = open ? GtPoint{120, 103} : p[64];
  // Eye rings, only for the effects' usability tests.
  for (int k = 0; k < 6; ++k) {
    p[12 + k] = {40 + 4 * k, 60};
    p[18 + k] = {140 + 4 * k, 60};
  }
  if (turned) {  // a quarter turn about the image's centre
    for (GtPoint& q : p) q = GtPoint{q.y, 199 - q.x};
  }
  return p;
}

FaceSpec LipFace(bool open, bool turned) {
  FaceSpec f;
  f.face = GtRect{20, 20, 160, 160};
  f.leftEye = GtRect{40, 50, 30, 20};
  f.rightEye = GtRect{130, 50, 30, 20};
  f.landmarks = Lips(open, turned);
  return f;
}

struct MaskRun {
  int32_t status;
  Image mask;  // as gray values in plane 0 of a 4:4:4 image
};

MaskRun BuildMask(bool open, bool turned) {
  Image im = Image::Make(GT_FORMAT_NV12, 200, 200);
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {LipFace(open, turned)});
  EXPECT_EQ(b.status(), ZB_OK);
  TemplateRecord sel{};
  uint8_t ring[12];
  for (int k = 0; k < 12; ++k) ring[k] = static_cast<uint8_t>(32 + k);
  sel.outlineIndices = ring;
  sel.outlineCount = 12;
  GtImage mask{};
  MaskRun run;
  run.status = BuildLipMask(b.get(), &b->faceWork[0], &sel, &mask);
  run.mask = Image::Make(GT_FORMAT_YUV444_PLANAR, mask.width, mask.height);
  for (int32_t y = 0; y < mask.height; ++y) {
    memcpy(run.mask.Row(0, y), mask.planes[0].data + y * mask.planes[0].stride, mask.width);
  }
  GtImageFree(&DefaultHeap, &mask);
  return run;
}

TEST(LipMask, ClosedOpenAndTurned) {
  const MaskRun closed = BuildMask(false, false);
  ASSERT_EQ(closed.status, ZB_OK);
  ASSERT_EQ(closed.mask.width(), 200);  // lips under 100 pixels wide: step 1
  // The middle column: full inside the band between the outer curves (the
  // two box passes bring 255 to 253), 0 well outside; a closed mouth leaves
  // no gap.
  for (int32_t y = 89; y <= 111; ++y) EXPECT_GE(closed.mask.Row(0, y)[100], 253) << y;
  EXPECT_EQ(closed.mask.Row(0, 80)[100], 0);
  EXPECT_EQ(closed.mask.Row(0, 120)[100], 0);
  EXPECT_EQ(closed.mask.Row(0, 100)[30], 0);
  const MaskRun open = BuildMask(true, false);
  ASSERT_EQ(open.status, ZB_OK);
  EXPECT_EQ(open.mask.Row(0, 101)[100], 0);  // the mouth opening
  EXPECT_GE(open.mask.Row(0, 90)[100], 253);
  EXPECT_GE(open.mask.Row(0, 110)[100], 253);
  // A face turned a quarter: drawn by rows, the turned mask within the
  // rounding of the curves.
  const MaskRun turned = BuildMask(false, true);
  ASSERT_EQ(turned.status, ZB_OK);
  int64_t same = 0, differ = 0;
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      const int32_t a = closed.mask.Row(0, y)[x], b = turned.mask.Row(0, 199 - x)[y];
      if (a == 0 && b == 0) continue;
      (abs(a - b) <= 64 ? same : differ) += 1;
    }
  }
  EXPECT_GT(same, 1500);
  EXPECT_LT(differ, same / 20);
}

TEST(Lipstick, SkipsFacesItCannotUse) {
  const uint8_t colour[3] = {80, 160, 190};
  struct Case {
    const char* name;
    bool landmarks;
    bool eyes;
    int32_t lipstick, liner;
  };
  // Lip liner does not need the eye boxes; lipstick and lip sharpening do.
  const Case cases[] = {{"no landmarks", false, true, ZB_NOT_APPLICABLE, ZB_NOT_APPLICABLE},
                        {"no eye boxes", true, false, ZB_NOT_APPLICABLE, ZB_OK},
                        {"usable", true, true, ZB_OK, ZB_OK}};
  for (const Case& c : cases) {
    for (int effect = 0; effect < 3; ++effect) {
      Image im = Image::Make(GT_FORMAT_NV12, 200, 200);
      for (int32_t y = 0; y < 200; ++y) memset(im.Row(0, y), 120, 200);
      const Image before = im;
      FaceSpec f = LipFace(false, false);
      if (!c.landmarks) f.landmarks.clear();
      if (!c.eyes) f.leftEye.width = 0;
      HandBuiltBeautifier b(&DefaultHeap, &im.img, {f});
      b->lipstickLevel = b->liplinerLevel = b->lipSharpeningLevel = 200;
      memcpy(b->lipstickColour, colour, 3);
      memcpy(b->liplinerColour, colour, 3);
      b->lipSharpeningType = 2;
      const int32_t r = effect == 0   ? ApplyLipstick(b.get())
                        : effect == 1 ? ApplyLipliner(b.get())
                                      : ApplyLipSharpening(b.get());
      const int32_t want = effect == 1 ? c.liner : c.lipstick;
      EXPECT_EQ(r, want) << c.name << " effect " << effect;
      b.Release();
      if (want == ZB_NOT_APPLICABLE) {
        EXPECT_TRUE(fxkit::SameBytes(im, before)) << c.name;
      }
      if (want == ZB_OK && effect < 2) {
        EXPECT_FALSE(fxkit::SameBytes(im, before)) << c.name;
      }
    }
  }
  // No face records at all.
  Image im = Image::Make(GT_FORMAT_NV12, 64, 64);
  HandBuiltBeautifier none(&DefaultHeap, &im.img, {});
  none->lipstickLevel = none->liplinerLevel = none->lipSharpeningLevel = none->eyelinerLevel = 9;
  EXPECT_EQ(ApplyLipstick(none.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(ApplyLipliner(none.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(ApplyLipSharpening(none.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(ApplyEyeliner(none.get()), ZB_NOT_APPLICABLE);
}

// Lip points wholly outside the image leave an empty landmark box, which
// growing would turn into a rectangle of negative size: the face has no lips
// in the image, so the effects leave it (97) instead of failing on it.
TEST(LipEffects, LipsOutsideTheImageAreSkipped) {
  for (const GtPoint shift : {GtPoint{-300, 0}, GtPoint{0, -300}, GtPoint{300, 0}, GtPoint{0, 300}}) {
    for (int effect = 0; effect < 3; ++effect) {
      Image im = Image::Make(GT_FORMAT_YUYV, 200, 200);
      const Image before = im;
      FaceSpec f = LipFace(false, false);
      for (int32_t k = 32; k < 68; ++k) {
        f.landmarks[k].x += shift.x;
        f.landmarks[k].y += shift.y;
      }
      HandBuiltBeautifier b(&DefaultHeap, &im.img, {f});
      b->lipstickLevel = b->liplinerLevel = b->lipSharpeningLevel = 200;
      b->lipSharpeningType = 1;
      const int32_t r = effect == 0   ? ApplyLipstick(b.get())
                        : effect == 1 ? ApplyLipliner(b.get())
                                      : ApplyLipSharpening(b.get());
      EXPECT_EQ(r, ZB_NOT_APPLICABLE) << shift.x << "," << shift.y << " effect " << effect;
      b.Release();
      EXPECT_TRUE(fxkit::SameBytes(im, before));
    }
  }
}

// Lip sharpening: the type is limited to 1..3 and stored back; no usable
// face is nothing applicable, not success; a blur window of 0 (lips smaller
// than the divisor) leaves the image as it was.
TEST(LipSharpening, TypeStatusAndTinyLips) {
  for (const auto& [type, stored] : {std::pair{0u, 1u}, {7u, 3u}, {2u, 2u}}) {
    Image im = Image::Make(GT_FORMAT_NV12, 200, 200);
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {LipFace(false, false)});
    b->lipSharpeningLevel = 100;
    b->lipSharpeningType = type;
    ApplyLipSharpening(b.get());
    EXPECT_EQ(b->lipSharpeningType, stored);
  }
  Image im = Image::Make(GT_FORMAT_NV12, 200, 200);
  FaceSpec unusable = LipFace(false, false);
  unusable.rightEye.height = 0;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {unusable});
  b->lipSharpeningLevel = 255;
  b->lipSharpeningType = 1;
  EXPECT_EQ(ApplyLipSharpening(b.get()), ZB_NOT_APPLICABLE);

  // Lips 16 pixels wide: the grown rectangle is under 32 on both sides.
  Image tiny = Image::Make(GT_FORMAT_YUV444_PLANAR, 64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) tiny.Row(0, y)[x] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
  const Image before = tiny;
  FaceSpec small = LipFace(false, false);
  for (GtPoint& p : small.landmarks) p = GtPoint{32 + (p.x - 100) / 5, 32 + (p.y - 100) / 5};
  HandBuiltBeautifier t(&DefaultHeap, &tiny.img, {small});
  t->lipSharpeningLevel = 255;
  t->lipSharpeningType = 3;
  EXPECT_EQ(ApplyLipSharpening(t.get()), ZB_OK);
  t.Release();
  EXPECT_TRUE(fxkit::SameBytes(tiny, before));
}

// ---------------------------------------------------------------------------
// Eyeliner.

int64_t RunEyeliner(Image& im, const std::vector<FaceSpec>& faces, uint8_t type,
                    int32_t* status) {
  const Image before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, faces);
  b->eyelinerLevel = 220;
  b->eyelinerType = type;
  *status = ApplyEyeliner(b.get());
  b.Release();
  return fxkit::ChangedPixels(before, im);
}

TEST(Eyeliner, TypesAndFaces) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  const FaceSpec face = fxkit::FaceFromAnnotation(f->annotation);
  // Types below 1 and above 6 take the first and the last template.
  std::vector<Image> outs;
  for (uint8_t type : {0, 1, 6, 9}) {
    Image im = fxkit::ConvertTo(f->image, GT_FORMAT_NV12);
    int32_t status = 0;
    EXPECT_GT(RunEyeliner(im, {face}, type, &status), 20) << int(type);
    EXPECT_EQ(status, ZB_OK);
    outs.push_back(im);
  }
  EXPECT_TRUE(fxkit::SameBytes(outs[0], outs[1]));
  EXPECT_TRUE(fxkit::SameBytes(outs[2], outs[3]));
  EXPECT_FALSE(fxkit::SameBytes(outs[1], outs[2]));
  // A face without landmarks beside a usable one: the usable one is drawn,
  // the status is 0; alone it gives 97 and nothing changes.
  FaceSpec bare = face;
  bare.landmarks.clear();
  Image im = fxkit::ConvertTo(f->image, GT_FORMAT_I420);
  int32_t status = 0;
  EXPECT_GT(RunEyeliner(im, {bare, face}, 1, &status), 20);
  EXPECT_EQ(status, ZB_OK);
  im = fxkit::ConvertTo(f->image, GT_FORMAT_I420);
  EXPECT_EQ(RunEyeliner(im, {bare}, 1, &status), 0);
  EXPECT_EQ(status, ZB_NOT_APPLICABLE);
}

// A first eye whose mesh reaches past the bottom edge: its box is limited to
// the last row, the dark level is measured and both eyes are drawn. (A box
// one row past the image would be refused by the percentile, leaving the
// face without a level.)
TEST(Eyeliner, MeshPastTheEdgeIsMeasuredInsideTheImage) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper_2x");
  ASSERT_NE(f, nullptr);
  const fxkit::Annotation& a = f->annotation;
  int32_t lidBottom = 0;
  for (const GtPoint& p : a.leftEyeRing) lidBottom = p.y > lidBottom ? p.y : lidBottom;
  for (const GtPoint& p : a.rightEyeRing) lidBottom = p.y > lidBottom ? p.y : lidBottom;
  // Cut just below the lower lids: the mesh's lower border lies below.
  const int32_t H = (lidBottom + 6) & ~1;
  Image cut = fxkit::ConvertTo(fxkit::Crop444(f->image, GtRect{0, 0, f->image.width(), H}),
                               GT_FORMAT_NV12);
  FaceSpec face = fxkit::FaceFromAnnotation(a);
  face.face.height = H - face.face.y;
  int32_t status = 0;
  const Image before = cut;
  EXPECT_GT(RunEyeliner(cut, {face}, 3, &status), 100);
  EXPECT_EQ(status, ZB_OK);
  // The first eye's points went past the bottom.
  HandBuiltBeautifier b(&DefaultHeap, &cut.img, {face});
  b->eyelinerLevel = 1;
  ApplyEyeliner(b.get());
  int32_t maxY = 0;
  for (int32_t k = 112; k <= 128; ++k) maxY = b->faceWork[0].input.landmarks[k].y > maxY ? b->faceWork[0].input.landmarks[k].y : maxY;
  EXPECT_GE(maxY, H);
}

// The dark level is half the 4 % luma level of the first eye's mesh box.
TEST(Eyeliner, DarkLevel) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, 200, 200);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) im.Row(0, y)[x] = static_cast<uint8_t>(100 + (x % 100));
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {LipFace(false, false)});
  TemplateRecord first, second;
  SetupEyeTemplate(b.get(), &kEyelinerTemplates, 0, false, &first);
  SetupEyeTemplate(b.get(), &kEyelinerTemplates, 0, true, &second);
  // Mesh points by hand: a box from x 10 to 109 (every column's luma once).
  for (int32_t k = 0; k < first.outlineCount; ++k) {
    b->faceWork[0].input.landmarks[first.outlineIndices[k]] = GtPoint{10 + (k * 99) / 30, 50 + k};
  }
  int32_t level = 0;
  ASSERT_EQ(EyelinerDarkLevel(b.get(), &b->faceWork[0], &first, &second, &level), ZB_OK);
  // Columns 10..109 hold lumas 110..199 and 100..109: 4 % lie below 104.
  EXPECT_EQ(level, 104 >> 1);
  // A first box wholly right of the image: measured around the second eye.
  for (int32_t k = 0; k < first.outlineCount; ++k) {
    b->faceWork[0].input.landmarks[first.outlineIndices[k]] = GtPoint{300 + k, 50};
  }
  for (int32_t k = 0; k < second.outlineCount; ++k) {
    b->faceWork[0].input.landmarks[second.outlineIndices[k]] = GtPoint{100 + k, 60};
  }
  ASSERT_EQ(EyelinerDarkLevel(b.get(), &b->faceWork[0], &first, &second, &level), ZB_OK);
  // One row of lumas 100..130: 4 % of 31 samples is 1.24, so two lie below
  // the level 102.
  EXPECT_EQ(level, 102 >> 1);
  for (int32_t k = 0; k < second.outlineCount; ++k) {
    b->faceWork[0].input.landmarks[second.outlineIndices[k]] = GtPoint{100 + k, 260};
  }
  EXPECT_EQ(EyelinerDarkLevel(b.get(), &b->faceWork[0], &first, &second, &level),
            ZB_NOT_APPLICABLE);
  FreeTemplateRecord(&DefaultHeap, &first);
  FreeTemplateRecord(&DefaultHeap, &second);
}

}  // namespace
