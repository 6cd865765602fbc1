// Eye circles, eyes enhancement and blush on hand-built records: curves,
// placements, scales, the faces they skip, their statuses and the faults
// built soundly.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "eye_tone_test_support.h"
#include "fx/blush.h"
#include "fx/eye_tone.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "test_heap.h"

namespace {

using fxkit::FaceSpec;
using fxkit::HandBuiltBeautifier;
using fxkit::Image;

// A 400 x 300 image, luma 90 with a fine texture, chroma neutral, and a face
// whose eye boxes lie on one row.
Image Textured(GtFormat format, int32_t W = 400, int32_t H = 300) {
  // The samples are written at full chroma resolution and converted last, so each format under
  // test starts from the same picture.
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, W, H);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      // The term runs from 0 to 8, so luma stays within 86 to 94: at x = 1, y = 1 it is 20 % 9 =
      // 2, giving 88. The values are low enough for the eye circles curve to lift them and varied
      // enough for a misplaced write to show.
      im.Row(0, y)[x] = static_cast<uint8_t>(90 + ((x * 7 + y * 13) % 9) - 4);
      // This plane runs from 118 to 122 and the next from 140 to 146, so an effect that strays
      // into chroma has values it can visibly disturb.
      im.Row(1, y)[x] = static_cast<uint8_t>(118 + (x % 5));
      im.Row(2, y)[x] = static_cast<uint8_t>(140 + (y % 7));
    }
  }
  return fxkit::ConvertTo(im, format);
}

// The default boxes have the same size and the same y, so the eye line is level and the expected
// regions can be worked out by hand. Tests move or empty one box to reach the cases where an eye
// or the whole face is skipped.
FaceSpec Face(GtRect left = {130, 100, 40, 20}, GtRect right = {230, 100, 40, 20}) {
  FaceSpec f;
  f.face = {100, 60, 200, 220};
  f.leftEye = left;
  f.rightEye = right;
  return f;
}

// Builds the record a caller would pass in. The memset comes first because it would wipe the size
// field, and it leaves the fields not copied from the spec, such as id, at zero.
ZbFaceInput Caller(const FaceSpec& s) {
  ZbFaceInput f;
  memset(&f, 0, sizeof(f));
  f.size = kZbFaceInputSize;
  f.face = s.face;
  f.leftEye = s.leftEye;
  f.rightEye = s.rightEye;
  f.roll = s.roll;
  return f;
}

// Counts the pixels whose luma dropped. Both images go through 4:4:4 first, so packed and
// subsampled layouts can be compared pixel by pixel. Chroma is not looked at, and the images must
// have equal dimensions.
int64_t Darker(const Image& before, const Image& after) {
  const Image a = fxkit::As444(before), b = fxkit::As444(after);
  int64_t n = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) n += b.Row(0, y)[x] < a.Row(0, y)[x];
  }
  return n;
}

// ---------------------------------------------------------------------------
// Eye circles.

TEST(EyeCirclesCurve, LiftsBelowTheScaledMean) {
  struct Row {
    uint32_t mean;
    int32_t index, value;
  };
  // m = mean * 77143 >> 16: 0 and 1 give the identity; 100 gives m = 117
  // with the knee at (58, 87); 217 and more give m = 255, two segments
  // through (127, 191).
  const Row rows[] = {{0, 10, 10},    {1, 200, 200},  {2, 1, 1},       {100, 58, 87},
                      {100, 117, 117}, {100, 29, 43}, {100, 200, 200}, {100, 255, 255},
                      {217, 127, 191}, {217, 255, 255}, {216, 254, 254}, {255, 0, 0}};
  // For mean 100, 7714300 >> 16 is 117. Index 29 lies halfway to the knee at (58, 87), so its
  // value is 43.5 cut to 43, and from 117 upward the entries are the identity. Means 216 and 217
  // sit on either side of the point where m reaches 255.
  for (const Row& r : rows) {
    uint8_t t[256];
    EyeCirclesToneCurve(r.mean, t);
    EXPECT_EQ(t[r.index], r.value) << "mean " << r.mean << " at " << r.index;
    // The pinned entries check single points; this loop checks the whole table for each mean. A
    // curve that dipped would reverse the order of two tones and show as banding.
    for (int32_t i = 0; i < 256; ++i) {
      ASSERT_GE(t[i], i) << r.mean;  // never darkens a tone
      if (i > 0) {
        ASSERT_GE(t[i], t[i - 1]) << r.mean;
      }
    }
  }
}

TEST(EyeCirclesMask, PlacementUnderTheBox) {
  struct Row {
    GtRect eye;
    int32_t angle;
    GtRect region;  // width and height 0: nothing made
  };
  // Angle 0: 1.5 w by 0.75 h, both even, from 0.75 h below the box top
  // (made even), a quarter of the width left of the box.
  const Row rows[] = {
      {{130, 100, 40, 20}, 0, {120, 114, 60, 14}},
      {{131, 101, 41, 21}, 0, {120, 116, 60, 16}},
      {{10, 10, 2, 2}, 0, {10, 12, 2, 2}},
      {{10, 10, 1, 20}, 0, {0, 0, 0, 0}},  // narrower than 2 after widening
      {{10, 10, 20, 1}, 0, {0, 0, 0, 0}},
  };
  // First row: the width is 40 * 1.5 = 60 and the height 20 * 0.75 = 15, made even as 14. The
  // corner is x = 130 - 10 = 120 and y = 100 + 15 = 115, made even as 114.
  for (const Row& r : rows) {
    TestHeap heap;
    GtImage mask;
    // The mask is cleared beforehand because a null data pointer is how the builder shows that it
    // made nothing; without this the last check would read an unset pointer.
    memset(&mask, 0, sizeof(mask));
    GtRect region = {0, 0, 0, 0};
    BuildEyeCirclesMask(heap.heap(), &r.eye, r.angle, &mask, &region);
    EXPECT_EQ(region.x, r.region.x) << r.eye.x;
    EXPECT_EQ(region.y, r.region.y) << r.eye.x;
    EXPECT_EQ(region.width, r.region.width) << r.eye.x;
    EXPECT_EQ(region.height, r.region.height) << r.eye.x;
    if (r.region.width > 0) {
      ASSERT_NE(mask.planes[0].data, nullptr);
      EXPECT_EQ(mask.width, region.width);
      EXPECT_EQ(mask.planes[0].stride, mask.width);
      // An unturned region has no corners outside the ellipse or box to blank out, so the whole
      // mask must be 255. The flat index is valid because the stride was just checked against the
      // width.
      for (int32_t k = 0; k < mask.width * mask.height; ++k) ASSERT_EQ(mask.planes[0].data[k], 255);
      // The builder hands the mask to its caller, who frees it on the same heap. The live block
      // count below therefore holds for the rows that make a mask and for those that do not.
      GtImageFree(heap.heap(), &mask);
    } else {
      EXPECT_EQ(mask.planes[0].data, nullptr);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

// A turned region: its centre is the eye centre plus the unturned offset
// turned with the eye line, its mask 0 in the corners, even sizes.
TEST(EyeCirclesMask, TurnedWithTheEyeLine) {
  // The centre of this box is (200 + 30, 200 + 15) = (230, 215), the point the region must turn
  // around.
  const GtRect eye = {200, 200, 60, 30};
  for (int32_t angle : {-30, -15, 10, 45, 90}) {
    TestHeap heap;
    GtImage mask;
    memset(&mask, 0, sizeof(mask));
    GtRect region = {0, 0, 0, 0};
    BuildEyeCirclesMask(heap.heap(), &eye, angle, &mask, &region);
    ASSERT_NE(mask.planes[0].data, nullptr) << angle;
    EXPECT_EQ(region.width % 2, 0);
    EXPECT_EQ(region.height % 2, 0);
    EXPECT_EQ(region.x % 2, 0);
    EXPECT_EQ(region.y % 2, 0);
    // At a multiple of 90 degrees the turned rectangle fills its bounding box, so its corner may
    // be set. At the other angles the box has empty corners.
    if (angle % 90 != 0) {
      EXPECT_EQ(mask.planes[0].data[0], 0) << angle;
    }
    EXPECT_EQ(mask.planes[0].data[mask.width / 2 + (mask.height / 2) * mask.width], 255) << angle;
    // The unturned offset from the eye centre (230, 215) is (0, 19).
    const double a = angle * 3.14159265358979 / 180;
    // The unturned region is 90 wide and starts 15 left of the box, so its centre is 185 + 45 =
    // 230 and dx is 0. Down the picture it starts 23 below the top and has half height 11, which
    // makes dy = 234 - 215 = 19.
    const double dx = 200 - 15 + 45 - 230, dy = 200 + 23 + 11 - 215;
    // This is the usual rotation with y pointing down. At 90 degrees the offset (0, 19) becomes
    // (-19, 0), so the expected centre is (211, 215).
    const double ex = 230 + dx * cos(a) - dy * sin(a), ey = 215 + dx * sin(a) + dy * cos(a);
    const double cx = region.x + region.width / 2.0, cy = region.y + region.height / 2.0;
    // The tolerance of 3 leaves room for the rounding of the corner and the size to even numbers,
    // which shifts the centre slightly.
    EXPECT_NEAR(cx, ex, 3.0) << angle;
    EXPECT_NEAR(cy, ey, 3.0) << angle;
    GtImageFree(heap.heap(), &mask);
  }
}

// A mask with no position sampled (every second row and column from 0) has
// no mean: the region is left as it was, and nothing divides by zero.
TEST(EyeCirclesCorrect, ZeroCountMeanLeavesTheRegion) {
  // The first pass has an all-zero mask. The second sets only samples with both row and column
  // odd, which the mean never visits, so the mask is not empty and the count is still zero.
  for (bool oddOnly : {false, true}) {
    Image im = Textured(GT_FORMAT_NV12);
    const Image before = im;
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face()});
    ASSERT_EQ(b.status(), ZB_OK);
    // Full level and a full template are set so that any correction that did run would be visible
    // in the comparison.
    b->eyeCirclesLevel = 255;
    GtImage mask, templ;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &mask, 40, 20), ZB_OK);
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &templ, 40, 20), ZB_OK);
    // Both images are 40 x 20 and are filled as one run of 800 bytes, which relies on a stride
    // equal to the width. The y * 40 + x indexing relies on the same.
    memset(mask.planes[0].data, 0, 800);
    memset(templ.planes[0].data, 255, 800);
    if (oddOnly) {
      for (int32_t y = 1; y < 20; y += 2) {
        for (int32_t x = 1; x < 40; x += 2) mask.planes[0].data[y * 40 + x] = 255;
      }
    }
    const GtRect region = {100, 150, 40, 20};
    EXPECT_EQ(CorrectEyeCircles(b.get(), &region, &mask, &templ), ZB_OK);
    b.Release();
    EXPECT_TRUE(fxkit::SameBytes(im, before)) << oddOnly;
    GtImageFree(&DefaultHeap, &mask);
    GtImageFree(&DefaultHeap, &templ);
  }
}

// Where the template's weight is 0 the pixel keeps its value: the blend's
// 257 / 65536 scale would take one level off every pixel below its
// corrected value.
TEST(EyeCirclesCorrect, NoWeightNoChangeAndNeverDarker) {
  // The list covers semiplanar, packed and planar layouts, since the place and spacing of the luma
  // samples differ between them while the expected result does not.
  for (GtFormat format : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_YVYU,
                          GT_FORMAT_YUV444, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420}) {
    Image im = Textured(format);
    const Image before = im;
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face()});
    ASSERT_EQ(b.status(), ZB_OK) << fxkit::FormatName(format);
    b->eyeCirclesLevel = 255;
    GtImage mask, templ;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &mask, 40, 20), ZB_OK);
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &templ, 40, 20), ZB_OK);
    memset(mask.planes[0].data, 255, 800);
    // Template weight only in the left half.
    for (int32_t y = 0; y < 20; ++y) {
      // The region starts at x = 100, so the weighted template columns 0 to 19 fall on image
      // columns 100 to 119. The mask is full everywhere, which leaves the template as the only
      // reason for a pixel to stay unchanged.
      for (int32_t x = 0; x < 40; ++x) templ.planes[0].data[y * 40 + x] = x < 20 ? 255 : 0;
    }
    const GtRect region = {100, 150, 40, 20};
    EXPECT_EQ(CorrectEyeCircles(b.get(), &region, &mask, &templ), ZB_OK);
    b.Release();
    const Image x = fxkit::As444(before), y = fxkit::As444(im);
    int64_t lifted = 0;
    for (int32_t r = 0; r < x.height(); ++r) {
      for (int32_t c = 0; c < x.width(); ++c) {
        const bool weighted = c >= 100 && c < 120 && r >= 150 && r < 170;
        if (!weighted) {
          ASSERT_EQ(y.Row(0, r)[c], x.Row(0, r)[c]) << fxkit::FormatName(format) << " " << c << "," << r;
        } else {
          ASSERT_GE(y.Row(0, r)[c], x.Row(0, r)[c]);
          // The mean of the region is near 90, which gives m = 105. The texture's tones from 86 to
          // 94 lie below that and should rise.
          lifted += y.Row(0, r)[c] > x.Row(0, r)[c];
        }
        ASSERT_EQ(y.Row(1, r)[c], x.Row(1, r)[c]);  // luma only
        ASSERT_EQ(y.Row(2, r)[c], x.Row(2, r)[c]);
      }
    }
    // The weighted part holds 20 * 20 = 400 pixels. Asking for more than 300 keeps the test from
    // passing when the effect does nothing, without demanding a lift at each pixel.
    EXPECT_GT(lifted, 300) << fxkit::FormatName(format);
    GtImageFree(&DefaultHeap, &mask);
    GtImageFree(&DefaultHeap, &templ);
  }
}

TEST(EyeCirclesCorrect, FormatWithoutLumaLayout) {
  Image im = Textured(GT_FORMAT_NV12);
  const Image before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face()});
  b->eyeCirclesLevel = 255;
  const GtFormat real = b->boundImage.format;
  // Only the format field is changed, after construction; the planes still hold NV12 data. The
  // correction must refuse by format before it touches a sample.
  b->boundImage.format = GT_FORMAT_YUV422_SEMIPLANAR;
  GtImage mask, templ;
  ASSERT_EQ(CreateGrayImage(&DefaultHeap, &mask, 40, 20), ZB_OK);
  ASSERT_EQ(CreateGrayImage(&DefaultHeap, &templ, 40, 20), ZB_OK);
  memset(mask.planes[0].data, 255, 800);
  memset(templ.planes[0].data, 255, 800);
  const GtRect region = {100, 150, 40, 20};
  EXPECT_EQ(CorrectEyeCircles(b.get(), &region, &mask, &templ), ZB_UNSUPPORTED);
  const std::vector<ZbFaceInput> faces = {Caller(Face())};
  // The same refusal seen through the whole effect: each eye fails inside, yet the caller gets
  // ZB_OK, and the byte comparison below shows that nothing was written.
  EXPECT_EQ(ApplyEyeCircles(b.get(), faces.data(), 1), ZB_OK);  // per-eye results not reported
  // The true format goes back before Release, so that teardown sees the image as it was bound.
  b->boundImage.format = real;
  b.Release();
  EXPECT_TRUE(fxkit::SameBytes(im, before));
  GtImageFree(&DefaultHeap, &mask);
  GtImageFree(&DefaultHeap, &templ);
}

TEST(EyeCirclesApply, StatusesAndSkippedFaces) {
  struct Row {
    const char* name;
    bool records;
    GtRect left, right;
    int64_t failAt;  // allocation that fails (0: none)
    int32_t status;
    bool changes;
  };
  // A box without width drops the whole face, so the other, valid eye is not corrected either and
  // the status is still ZB_OK. The last row fails the first allocation, which belongs to the
  // template.
  const Row rows[] = {
      {"no face records", false, {130, 100, 40, 20}, {230, 100, 40, 20}, 0, ZB_NOT_APPLICABLE, false},
      {"both eyes", true, {130, 100, 40, 20}, {230, 100, 40, 20}, 0, ZB_OK, true},
      {"left eye without width", true, {130, 100, 0, 20}, {230, 100, 40, 20}, 0, ZB_OK, false},
      {"right eye without width", true, {130, 100, 40, 20}, {230, 100, 0, 20}, 0, ZB_OK, false},
      {"template not loaded", true, {130, 100, 40, 20}, {230, 100, 40, 20}, 1, ZB_NO_MEMORY, false},
  };
  for (const Row& r : rows) {
    Image im = Textured(GT_FORMAT_NV21);
    const Image before = im;
    TestHeap heap;
    HandBuiltBeautifier b(heap.heap(), &im.img, {Face()});
    ASSERT_EQ(b.status(), ZB_OK);
    b->eyeCirclesLevel = 200;
    // Hiding the records by their count leaves the record itself in place. The count is restored
    // before Release, so teardown sees what construction set up.
    if (!r.records) b->faceWorkCount = 0;
    FaceSpec spec = Face(r.left, r.right);
    const ZbFaceInput face = Caller(spec);
    // The fault is armed only after the beautifier is built and disarmed right after the call, so
    // it hits the effect and not the setup or teardown.
    heap.FailAt(r.failAt);
    EXPECT_EQ(ApplyEyeCircles(b.get(), &face, 1), r.status) << r.name;
    heap.FailAt(0);
    if (!r.records) b->faceWorkCount = 1;
    b.Release();
    EXPECT_EQ(!fxkit::SameBytes(im, before), r.changes) << r.name;
    // Checked for each row, including the one that changes the picture: the effect may lift luma
    // but not lower it.
    EXPECT_EQ(Darker(before, im), 0) << r.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << r.name;
  }
}

// With a reference image the caller's boxes are in detection pixels and are
// scaled to the bound image: the result equals that of the same boxes given
// in bound pixels.
TEST(EyeCirclesApply, BoxesOfAReferenceImageAreScaled) {
  Image direct = Textured(GT_FORMAT_NV12);
  Image scaled = direct;
  const FaceSpec spec = Face();
  {
    HandBuiltBeautifier b(&DefaultHeap, &direct.img, {spec});
    b->eyeCirclesLevel = 200;
    const ZbFaceInput face = Caller(spec);
    EXPECT_EQ(ApplyEyeCircles(b.get(), &face, 1), ZB_OK);
  }
  {
    HandBuiltBeautifier b(&DefaultHeap, &scaled.img, {spec});
    b->eyeCirclesLevel = 200;
    b->noReferenceImage = 0;
    // A factor of 2048 stands for 2, so 1024 is one.
    b->detectionToProcessedX = 2048;  // detection image half the bound size
    b->detectionToProcessedY = 2048;
    ZbFaceInput face = Caller(spec);
    // The halved boxes scale back without loss because the coordinates are even: 130 becomes 65
    // and 65 * 2 is 130 again. With an odd coordinate the two runs could differ by a pixel.
    for (GtRect* r : {&face.leftEye, &face.rightEye}) *r = {r->x / 2, r->y / 2, r->width / 2, r->height / 2};
    EXPECT_EQ(ApplyEyeCircles(b.get(), &face, 1), ZB_OK);
  }
  EXPECT_TRUE(fxkit::SameBytes(direct, scaled));
  // Without this check the equality above would also hold if neither run changed anything.
  EXPECT_FALSE(fxkit::SameBytes(direct, Textured(GT_FORMAT_NV12)));
}

// An eye at the bottom edge: its region is cut to the image; with every
// allocation failing in turn the status stays 0 (or the template's -3), the
// heap balances and nothing outside the cut regions changes.
TEST(EyeCirclesApply, RegionPastTheEdgeAndEveryAllocationFailure) {
  const FaceSpec spec = Face({130, 270, 40, 20}, {230, 270, 40, 20});
  const ZbFaceInput face = Caller(spec);
  Image clean = Textured(GT_FORMAT_I420);
  const Image before = clean;
  std::vector<GtRect> allowed;
  int64_t allocations = 0;
  {
    TestHeap heap;
    HandBuiltBeautifier b(heap.heap(), &clean.img, {spec});
    b->eyeCirclesLevel = 255;
    // The allowed regions are computed before the effect runs. The helper builds its masks on
    // DefaultHeap, so they do not add to the allocation count read below.
    allowed = eyetone::EyeCirclesRegions(b.get(), {face});
    EXPECT_EQ(ApplyEyeCircles(b.get(), &face, 1), ZB_OK);
    allocations = heap.allocCount();
  }
  EXPECT_GT(fxkit::ChangedPixels(before, clean), 0);
  EXPECT_EQ(fxkit::ChangedOutside(before, clean, allowed), 0);
  for (const GtRect& r : allowed) EXPECT_LE(r.y + r.height, 300);
  // A floor on the count, so that the sweep cannot pass by having almost nothing to fail.
  ASSERT_GT(allocations, 6);
  for (int64_t k = 1; k <= allocations; ++k) {
    // Each step starts from an unchanged picture and a new heap, so one failure cannot hide or
    // cause another.
    Image im = before;
    TestHeap heap;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {spec});
      b->eyeCirclesLevel = 255;
      heap.FailAt(k);
      const int32_t s = ApplyEyeCircles(b.get(), &face, 1);
      // -3 only while the template loads, before any eye is touched.
      EXPECT_TRUE(s == ZB_OK || s == ZB_NO_MEMORY) << k << " " << s;
      heap.FailAt(0);
      b.Release();
      // With ZB_OK one eye may have been corrected and the other skipped, so only the region check
      // below applies. With ZB_NO_MEMORY the picture must be identical.
      if (s == ZB_NO_MEMORY) {
        EXPECT_TRUE(fxkit::SameBytes(im, before)) << k;
      }
    }
    EXPECT_EQ(heap.liveBlocks(), 0) << k;
    EXPECT_EQ(fxkit::ChangedOutside(before, im, allowed), 0) << k;
  }
}

// ---------------------------------------------------------------------------
// Eyes enhancement.

TEST(EyesEnhancementCurves, PinnedEntries) {
  struct Row {
    int32_t v, luma, cb, cr;
  };
  // Luma is lifted by up to 13, as 128 to 141. Chroma is pushed away from 128, which stays fixed:
  // 100 falls to 95 and 93, and 148 rises to 152 and 153. Neighbouring entries such as 3 and 4 pin
  // where a curve changes its step.
  const Row rows[] = {{0, 0, 0, 0},       {3, 3, 0, 0},       {4, 5, 0, 0},
                      {9, 10, 0, 0},      {10, 12, 0, 0},     {100, 112, 95, 93},
                      {106, 118, 102, 101}, {107, 120, 103, 102}, {127, 140, 127, 127},
                      {128, 141, 128, 128}, {129, 142, 129, 129}, {148, 161, 152, 153},
                      {149, 161, 153, 154}, {251, 252, 255, 255}, {252, 252, 255, 255},
                      {255, 255, 255, 255}};
  for (const Row& r : rows) {
    EXPECT_EQ(kEyeEnhanceCurves.luma[r.v], r.luma) << r.v;
    EXPECT_EQ(kEyeEnhanceCurves.cb[r.v], r.cb) << r.v;
    EXPECT_EQ(kEyeEnhanceCurves.cr[r.v], r.cr) << r.v;
  }
  // Starts at 1 because each entry is compared with the one before it.
  for (int32_t v = 1; v < 256; ++v) {
    EXPECT_GE(kEyeEnhanceCurves.luma[v], kEyeEnhanceCurves.luma[v - 1]);
    EXPECT_LE(kEyeEnhanceCurves.luma[v] - v, 13);
  }
}

TEST(EyesEnhancementGeometry, RegionAndMaskScale) {
  Image im = Textured(GT_FORMAT_NV12);
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face()});
  // A detection width equal to the image width means that boxes are already in image pixels, which
  // the expected regions below take for granted.
  ASSERT_EQ(b->detectionWidth, 400);
  struct Row {
    GtRect eye;
    bool inside;
    GtRect region;
  };
  // Equal sizes: s = 40, margin 10.
  const Row rows[] = {
      {{130, 100, 40, 20}, true, {120, 90, 60, 40}},
      {{0, 0, 8, 8}, true, {0, 0, 16, 16}},           // margin 4; the corner held at 0
      {{360, 280, 40, 20}, true, {350, 270, 50, 30}},  // touches the right and bottom edges
      {{361, 280, 40, 20}, false, {0, 0, 0, 0}},       // one pixel further
      {{-1, 10, 20, 20}, false, {0, 0, 0, 0}},
      {{10, 10, 0, 20}, false, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    GtRect region;
    // The region is left unset before the call, so a refused eye must still have zeros written to
    // it. For the first row the box grows by 10 on each side: 130 - 10 = 120 and 40 + 20 = 60.
    EXPECT_EQ(EyeEnhanceRegion(b.get(), &r.eye, &region), r.inside) << r.eye.x;
    EXPECT_EQ(region.x, r.region.x) << r.eye.x;
    EXPECT_EQ(region.y, r.region.y) << r.eye.x;
    EXPECT_EQ(region.width, r.region.width) << r.eye.x;
    EXPECT_EQ(region.height, r.region.height) << r.eye.x;
  }
  // Mask scale by the ratio of the longer sides.
  struct Scale {
    int32_t processed, detection, p;
  };
  // The ratio goes down to a power of two: 1200 / 400 = 3 gives 2, and 2000 / 400 = 5 gives 4. A
  // processed image smaller than the detection image still gives 1.
  const Scale scales[] = {{400, 400, 1}, {1600, 400, 4}, {1200, 400, 2}, {800, 400, 2},
                          {4000, 1000, 4}, {100, 400, 1}, {2400, 400, 4}, {2000, 400, 4}};
  const int32_t keepPW = b->processedWidth, keepDW = b->detectionWidth;
  for (const Scale& s : scales) {
    b->processedWidth = s.processed;
    b->detectionWidth = s.detection;
    EXPECT_EQ(EyeEnhanceMaskScale(b.get()), s.p) << s.processed << "/" << s.detection;
  }
  // The real widths go back before the beautifier is destroyed at the end of the test.
  b->processedWidth = keepPW;
  b->detectionWidth = keepDW;
}

TEST(EyesEnhancementApply, StatusesOfTheEyes) {
  struct Row {
    const char* name;
    bool records, isFace;
    GtRect left, right;
    int32_t status;
    bool changes;
  };
  // The eyes are handled left then right and the last result is returned. A refused left eye is
  // therefore hidden by a good right one, while a refused right eye is reported although the left
  // has changed. A box with no height skips the face before either eye.
  const Row rows[] = {
      {"no face records", false, true, {130, 100, 40, 20}, {230, 100, 40, 20}, ZB_NOT_APPLICABLE, false},
      {"a skin region", true, false, {130, 100, 40, 20}, {230, 100, 40, 20}, ZB_NOT_APPLICABLE, false},
      {"both eyes", true, true, {130, 100, 40, 20}, {230, 100, 40, 20}, ZB_OK, true},
      {"left eye outside", true, true, {-5, 100, 40, 20}, {230, 100, 40, 20}, ZB_OK, true},
      {"right eye outside: its 97 is the last result", true, true, {130, 100, 40, 20},
       {390, 100, 40, 20}, ZB_NOT_APPLICABLE, true},
      {"an eye box without height", true, true, {130, 100, 40, 0}, {230, 100, 40, 20},
       ZB_NOT_APPLICABLE, false},
  };
  for (const Row& r : rows) {
    Image im = Textured(GT_FORMAT_NV12);
    const Image before = im;
    TestHeap heap;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {Face()});
      ASSERT_EQ(b.status(), ZB_OK);
      b->eyesEnhancementLevel = 200;
      // This effect takes no list of faces from the caller; it reads the boxes in the beautifier's
      // own records, so the row's boxes are written there.
      b->faceWork[0].input.leftEye = r.left;
      b->faceWork[0].input.rightEye = r.right;
      b->faceWork[0].isFace = r.isFace ? 1 : 0;
      if (!r.records) b->faceWorkCount = 0;
      EXPECT_EQ(ApplyEyesEnhancement(b.get()), r.status) << r.name;
      if (!r.records) b->faceWorkCount = 1;
    }
    EXPECT_EQ(!fxkit::SameBytes(im, before), r.changes) << r.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << r.name;
  }
}

// A layout the masked table blend does not take ends the effect with its
// code, before any sample changes; every allocation failing in turn gives
// -3 and a balanced heap.
TEST(EyesEnhancementApply, UnsupportedLayoutAndAllocationFailures) {
  // The packed 4:4:4 picture is accepted when the beautifier is built; it is the effect that turns
  // it down.
  Image packed = Textured(GT_FORMAT_YUV444);
  const Image packedBefore = packed;
  {
    HandBuiltBeautifier b(&DefaultHeap, &packed.img, {Face()});
    b->eyesEnhancementLevel = 200;
    EXPECT_EQ(ApplyEyesEnhancement(b.get()), ZB_UNSUPPORTED);
  }
  EXPECT_TRUE(fxkit::SameBytes(packed, packedBefore));

  const Image before = Textured(GT_FORMAT_I420);
  int64_t allocations = 0;
  {
    Image im = before;
    TestHeap heap;
    HandBuiltBeautifier b(heap.heap(), &im.img, {Face()});
    b->eyesEnhancementLevel = 200;
    EXPECT_EQ(ApplyEyesEnhancement(b.get()), ZB_OK);
    allocations = heap.allocCount();
  }
  ASSERT_GE(allocations, 6);
  for (int64_t k = 1; k <= allocations; ++k) {
    Image im = before;
    TestHeap heap;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {Face()});
      b->eyesEnhancementLevel = 200;
      heap.FailAt(k);
      // Unlike eye circles, this effect reports any failed allocation, so each k must give
      // ZB_NO_MEMORY and not merely one of two statuses.
      EXPECT_EQ(ApplyEyesEnhancement(b.get()), ZB_NO_MEMORY) << k;
      heap.FailAt(0);
    }
    EXPECT_EQ(heap.liveBlocks(), 0) << k;
  }
}

// ---------------------------------------------------------------------------
// Blush on hand-built face-analysis records.

TEST(BlushScales, WorkSizes) {
  struct Row {
    int32_t W, H;
    GtFormat format;
    BlushScales s;
  };
  // The ratios fit width over 640: 4000 / 640 = 6.25 and 2250 / 640 = 3.5, which rounds to 4.
  // Cheek sizes are divided by n and skin sizes are half of that, held even where the chroma
  // layout needs it: 375 becomes 374 in NV12 and 281 becomes 280 in YUYV, while 4:4:4 keeps 375.
  const Row rows[] = {
      {640, 480, GT_FORMAT_NV12, {1, 640, 480, 320, 240}},
      {4000, 3000, GT_FORMAT_NV12, {4, 1000, 750, 500, 374}},  // round(6.25) = 6, tie to 4
      {4000, 3000, GT_FORMAT_YUV444_PLANAR, {4, 1000, 750, 500, 375}},
      {1920, 1080, GT_FORMAT_YUYV, {2, 960, 540, 480, 270}},   // 3: tie to 2
      {100, 80, GT_FORMAT_NV12, {1, 100, 80, 50, 40}},
      {2250, 100, GT_FORMAT_YUYV, {4, 562, 25, 280, 12}},
  };
  for (const Row& r : rows) {
    const BlushScales s = BlushScalesFor(r.W, r.H, r.format);
    EXPECT_EQ(s.n, r.s.n) << r.W;
    EXPECT_EQ(s.cheekWidth, r.s.cheekWidth) << r.W;
    EXPECT_EQ(s.cheekHeight, r.s.cheekHeight) << r.W;
    EXPECT_EQ(s.skinWidth, r.s.skinWidth) << r.W;
    EXPECT_EQ(s.skinHeight, r.s.skinHeight) << r.W;
  }
}

// The fixture's annotated cheek patches in hand-built face-analysis records
// of every face record.
void InstallCheeks(ZbBeautifier* b, std::vector<FaceAnalysis>* records, const fxkit::Annotation& a,
                   bool located) {
  // The beautifier only borrows this storage, so the vector must outlive its use and must not be
  // resized afterwards. The tests declare it before the beautifier for that reason.
  records->assign(static_cast<size_t>(b->faceWorkCount), FaceAnalysis{});
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceAnalysis& r = (*records)[static_cast<size_t>(i)];
    memset(&r, 0, sizeof(r));
    // The id ties an analysis record to its face record.
    r.id = b->faceWork[i].input.id;
    // Marks the search for cheeks as already done, so the effect works with the rectangles given
    // here. With 0 the blush has no cheeks for the face and leaves it alone.
    r.blushDone = located ? 1 : 0;
    r.blushFaceWidth = a.face.width;
    r.leftCheekRect = a.leftCheek;
    r.rightCheekRect = a.rightCheek;
  }
  b->faceAnalysis = records->data();
  // The count is copied from the face records, so this must run before a test sets faceWorkCount
  // to 0.
  b->faceAnalysisCount = b->faceWorkCount;
}

TEST(BlushApply, StatusesAndFacesSkipped) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  struct Row {
    const char* name;
    uint32_t level;
    bool records, eyes, located;
    int32_t status;
    bool changes;
  };
  const Row rows[] = {
      {"level 0", 0, true, true, true, ZB_NOT_APPLICABLE, false},
      {"no face records", 200, false, true, true, ZB_NOT_APPLICABLE, false},
      {"no eye boxes", 200, true, false, true, ZB_NOT_APPLICABLE, false},
      {"cheeks not located", 200, true, true, false, ZB_OK, false},
      {"cheeks located", 200, true, true, true, ZB_OK, true},
  };
  for (const Row& r : rows) {
    Image im = fxkit::ConvertTo(f->image, GT_FORMAT_NV21);
    const Image before = im;
    TestHeap heap;
    std::vector<FaceAnalysis> records;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {fxkit::FaceFromAnnotation(f->annotation)});
      ASSERT_EQ(b.status(), ZB_OK);
      InstallCheeks(b.get(), &records, f->annotation, r.located);
      b->blushLevel = r.level;
      b->blushColour[0] = 120;
      b->blushColour[1] = 110;
      b->blushColour[2] = 190;
      // Emptying one eye box is enough for the face to be passed over. With no other face left the
      // status is ZB_NOT_APPLICABLE, whereas a face without located cheeks gives ZB_OK.
      if (!r.eyes) b->faceWork[0].input.leftEye.width = 0;
      if (!r.records) b->faceWorkCount = 0;
      EXPECT_EQ(ApplyBlush(b.get()), r.status) << r.name;
      if (!r.records) b->faceWorkCount = 1;
      // The work images must be gone when the call returns, on the refused rows as well as on the
      // blended one, not merely when the beautifier is destroyed.
      EXPECT_EQ(b->maskImage.planes[0].data, nullptr) << r.name;
      EXPECT_EQ(b->workingImage.planes[0].data, nullptr) << r.name;
    }
    EXPECT_EQ(!fxkit::SameBytes(im, before), r.changes) << r.name;
    EXPECT_EQ(heap.liveBlocks(), 0) << r.name;
  }
}

// No usable skin in the largest face (a gray picture): the skin model's 97,
// nothing changed, the work images released.
TEST(BlushApply, NoSkinInTheLargestFace) {
  Image im = Image::Make(GT_FORMAT_NV12, 400, 300);
  for (int32_t y = 0; y < 300; ++y) memset(im.Row(0, y), 100 + (y % 3), 400);
  // An NV12 chroma plane has half the rows, each with 200 pairs in 400 bytes. A value of 128
  // throughout means no colour, so no pixel can pass as skin.
  for (int32_t y = 0; y < 150; ++y) memset(im.Row(1, y), 128, 400);
  const Image before = im;
  TestHeap heap;
  std::vector<FaceAnalysis> records;
  fxkit::Annotation a;
  a.face = {100, 60, 200, 220};
  a.leftCheek = {130, 160, 40, 30};
  a.rightCheek = {230, 160, 40, 30};
  {
    HandBuiltBeautifier b(heap.heap(), &im.img, {Face()});
    // The cheeks are given as located, so the refusal comes from the missing skin and not from
    // missing cheeks.
    InstallCheeks(b.get(), &records, a, true);
    b->blushLevel = 255;
    EXPECT_EQ(ApplyBlush(b.get()), ZB_NOT_APPLICABLE);
    EXPECT_EQ(b->maskImage.planes[0].data, nullptr);
  }
  EXPECT_TRUE(fxkit::SameBytes(im, before));
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Two faces whose cheek regions touch are blended as one region; apart, as
// two.
TEST(BlushRegions, TouchingRegionsMerge) {
  Image im = Textured(GT_FORMAT_NV12, 800, 300);
  std::vector<FaceAnalysis> records;
  // The first face's right cheek ends at 250 + 40 = 290. With gap 0 the second face's left cheek
  // starts at 310, and the margins of the blend regions close those 20 pixels; with gap 200 it
  // starts at 510 and they cannot.
  for (int32_t gap : {0, 200}) {
    FaceSpec first = Face(), second = Face();
    second.face.x += 200 + gap;
    second.leftEye.x += 200 + gap;
    second.rightEye.x += 200 + gap;
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {first, second});
    ASSERT_EQ(b->faceWorkCount, 2);
    // The second face needs its own id, matching the records filled below, or both faces could
    // find the same cheeks.
    b->faceWork[1].input.id = 1;
    records.assign(2, FaceAnalysis{});
    for (int32_t i = 0; i < 2; ++i) {
      FaceAnalysis& r = records[static_cast<size_t>(i)];
      memset(&r, 0, sizeof(r));
      r.id = i;
      r.blushDone = 1;
      r.blushFaceWidth = 200;
      const int32_t dx = i * (200 + gap);
      r.leftCheekRect = {110 + dx, 150, 40, 30};
      r.rightCheekRect = {250 + dx, 150, 40, 30};
    }
    b->faceAnalysis = records.data();
    b->faceAnalysisCount = 2;
    GtRect out[2];
    const int32_t n = BlushBlendRegions(b.get(), out, 2);
    EXPECT_EQ(n, gap == 0 ? 1 : 2) << gap;
    if (gap == 0) {
      // The merged region spans both faces' cheeks.
      EXPECT_LE(out[0].x, 110);
      // The second face's right cheek starts at 250 + 200 = 450, so reaching that column shows
      // that the merge took in both faces.
      EXPECT_GE(out[0].x + out[0].width, 450);
    }
  }
}

// The luma table pulls toward the colour's luma but never below 50: a colour
// of luma 20 blends exactly like one of luma 50, one of 80 differently.
TEST(BlushApply, ColourLumaHeldAtFifty) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  ASSERT_NE(f, nullptr);
  std::vector<Image> outs;
  // The values lie below, at and above the floor; the other colour components stay the same, so
  // only luma can make the outputs differ.
  for (uint8_t luma : {20, 50, 80}) {
    Image im = fxkit::ConvertTo(f->image, GT_FORMAT_YUV444_PLANAR);
    std::vector<FaceAnalysis> records;
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {fxkit::FaceFromAnnotation(f->annotation)});
    InstallCheeks(b.get(), &records, f->annotation, true);
    b->blushLevel = 255;
    b->blushColour[0] = luma;
    b->blushColour[1] = 110;
    b->blushColour[2] = 180;
    EXPECT_EQ(ApplyBlush(b.get()), ZB_OK);
    b.Release();
    outs.push_back(im);
  }
  EXPECT_TRUE(fxkit::SameBytes(outs[0], outs[1]));
  // Shows that the colour's luma does matter above the floor, so the equality above is not
  // trivial.
  EXPECT_FALSE(fxkit::SameBytes(outs[1], outs[2]));
}

}  // namespace
