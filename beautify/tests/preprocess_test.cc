// The preprocess operation and its band workers: refusals, bands and mask
// scale, the worked pixel values, equivalent layouts, repeatability over
// worker counts, the correction on synthetic portraits, allocation and
// thread failures, two beautifiers at once.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "../src/beautifier_internal.h"
#include "../src/preprocess_internal.h"
#include "correction_util.h"
#include "gt/image.h"
#include "gt/jobpool.h"
#include "test_heap.h"
#include "test_util.h"

namespace {

using corr::Face;
using corr::Pack;
using corr::Picture;
using corr::Portrait;
using corr::Unpack;

// Synthetic samples are packed into a picture, run through the preprocess operation or a single
// band routine, then unpacked and compared with the input, with worked values or with a slow
// per-pixel reference. Beautifier owns an object on a counting heap and checks for leaks when it
// goes away; Corrected wraps it for runs that must succeed. Tables holds hand-made curves, gains
// and a mask, so the band routines can be tested without the statistics that normally feed them.
// The worker count and the thread-start hook are set globally, so a test that changes one sets it
// back before it ends.
struct Beautifier {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  Beautifier() {
    ZbConfig c = EmptyConfig();
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  }
  ~Beautifier() {
    b->methods->Destroy(b);
    // Counted after Destroy, so each test that uses this fixture is a leak check as well.
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  // The faces are taken by value, so anything the call does to the entries stays out of the
  // caller's list. The strengths pass through unchecked, which lets the tests reach the
  // operation's own range check.
  int32_t Run(Picture* p, std::vector<ZbFaceInput> faces, int32_t e, int32_t wb) {
    ZbPreprocessConfig c = {12, e, wb};
    return b->methods->Preprocess(b, &p->image, faces.data(), static_cast<int32_t>(faces.size()),
                                  &c);
  }
};

// The band tests loop over this list but pass over NV21, which is exercised through the whole
// operation instead.
constexpr GtFormat kBandFormats[] = {
    GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12, GT_FORMAT_NV21,
    GT_FORMAT_I420,          GT_FORMAT_YUYV,          GT_FORMAT_UYVY};

TEST(PreprocessMaskScale, NearestPowerOfTwo) {
  // The pairs 959 / 960 and 2239 / 2240 sit on either side of the steps from 1 to 2 and from 2 to
  // 4.
  const struct {
    int32_t w, h, s;
  } rows[] = {{1000, 900, 2}, {800, 600, 1}, {1003, 3000, 4}, {4000, 3000, 4},
              {300, 200, 1},  {959, 100, 1}, {960, 100, 2},   {2240, 100, 4},
              {2239, 10, 2},  {5120, 10, 8}, {1, 1, 1}};
  for (const auto& r : rows) {
    EXPECT_EQ(PreprocessMaskScale(r.w, r.h), r.s) << r.w << "x" << r.h;
    // Swapping the sides must not matter: 1003 x 3000 and 3000 x 1003 both give 4.
    EXPECT_EQ(PreprocessMaskScale(r.h, r.w), r.s) << r.h << "x" << r.w;
  }
}

std::vector<std::pair<int32_t, int32_t>> Bands(int32_t H, int32_t s, GtFormat f) {
  int32_t first[512], last[512];
  const int32_t n = PreprocessBands(H, s, f, first, last, 512);
  std::vector<std::pair<int32_t, int32_t>> out;
  // The second condition keeps the read inside the arrays even if the returned count is larger
  // than their capacity.
  for (int32_t i = 0; i < n && i < 512; ++i) out.push_back({first[i], last[i]});
  return out;
}

TEST(PreprocessBands, WorkedExample) {
  // 1000 x 900, 4:2:0: s = 2, bands of 102 rows, then rows 816..899.
  EXPECT_EQ(PreprocessBandHeight(900, 2, GT_FORMAT_NV12), 102);
  const auto b = Bands(900, 2, GT_FORMAT_NV12);
  ASSERT_EQ(b.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], std::make_pair(102 * i, 102 * (i + 1)));
  EXPECT_EQ(b[8], std::make_pair(816, 900));
  // Bands stay on whole mask blocks: 3000 rows at s = 4 grow from 100 to 104, and at s = 8 the
  // first multiple from 100 up is 104 already. With 250 rows, 100 leaves a remainder of 50 and
  // stands. With 60 rows the band is taller than the image, so there is a single one.
  const struct {
    int32_t H, s;
    GtFormat f;
    int32_t band;
  } rows[] = {
      {900, 1, GT_FORMAT_YUYV, 101},  // an exact fit grows the band
      {900, 1, GT_FORMAT_NV12, 102},  // 4:2:0 bands stay even
      {1000, 1, GT_FORMAT_I420, 102},          {1000, 1, GT_FORMAT_YUYV, 101},
      {300, 1, GT_FORMAT_YUYV, 100},  // 300 mod 100 = 0, but 100 > 300 / 4
      {3000, 4, GT_FORMAT_YUV444_PLANAR, 104}, {3000, 8, GT_FORMAT_NV12, 104},
      {250, 2, GT_FORMAT_NV12, 100},           {60, 1, GT_FORMAT_YUYV, 100},
  };
  for (const auto& r : rows) EXPECT_EQ(PreprocessBandHeight(r.H, r.s, r.f), r.band) << r.H;
}

TEST(PreprocessBands, CoverTheImageOnAlignedRows) {
  for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
    for (int32_t s : {1, 2, 4, 8}) {
      // The step of 7 alternates odd and even heights.
      for (int32_t H = 1; H <= 1300; H += 7) {
        const auto b = Bands(H, s, f);
        ASSERT_FALSE(b.empty());
        int32_t next = 0;
        for (const auto& [first, last] : b) {
          // Each band must start where the previous one ended, which rules out gaps and overlaps.
          // A gap would leave rows uncorrected and an overlap would correct rows twice.
          EXPECT_EQ(first, next) << H << " " << s;
          EXPECT_GT(last, first);
          // A band derives its mask row from its first row by a shift, so it has to start on a
          // block boundary.
          EXPECT_EQ(first % s, 0);
          if (GtFormatFamilyOf(f) == GT_FAMILY_YUV420) {
            // Two luma rows share one chroma row in 4:2:0. An odd start would split such a pair
            // between two bands.
            EXPECT_EQ(first % 2, 0) << H << " " << s;
          }
          next = last;
        }
        EXPECT_EQ(next, H);
      }
    }
  }
}

// Ends at x = 160 and y = 160. The eye box rows in FaceChecks depend on that right edge.
const GtRect kFace = {60, 40, 100, 120};

TEST(Preprocess, NothingToDoAndRefusals) {
  const Picture original = Pack(Portrait(240, 200, kFace), GT_FORMAT_NV21);
  Beautifier t;
  Picture p = original;
  // Both strengths zero (the white balance is halved: 1 counts as zero).
  EXPECT_EQ(t.Run(&p, {Face(1, kFace)}, 0, 0), ZB_NOT_APPLICABLE);
  EXPECT_EQ(t.Run(&p, {Face(1, kFace)}, 0, 1), ZB_NOT_APPLICABLE);
  EXPECT_EQ(t.b->calledMethods & kZbCalledPreprocess, 0u);  // nothing of the object touched
  // The values just outside 0 to 255 on both sides for each strength, and one very large value
  // that must not slip through some later arithmetic.
  const struct {
    int32_t e, wb;
  } strengths[] = {{-1, 100}, {256, 100}, {100, -1}, {100, 256}, {1 << 30, 0}};
  for (const auto& s : strengths)
    EXPECT_EQ(t.Run(&p, {Face(1, kFace)}, s.e, s.wb), ZB_INVALID_ARGUMENT);
  // One picture went through all the calls above, so a single comparison covers them.
  EXPECT_EQ(p, original);

  ZbPreprocessConfig c = {12, 100, 100};
  ZbFaceInput f = Face(1, kFace);
  ZbBeautifier* b = t.b;
  EXPECT_EQ(b->methods->Preprocess(b, &p.image, &f, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->Preprocess(b, &p.image, nullptr, 1, &c), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->Preprocess(b, &p.image, &f, 0, &c), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(b->methods->Preprocess(b, nullptr, &f, 1, &c), ZB_INVALID_ARGUMENT);
  // A null object has no method table to call through, so this case goes by the free function.
  EXPECT_EQ(ZbBeautifierPreprocess(nullptr, &p.image, &f, 1, &c), ZB_INVALID_ARGUMENT);
  // Copies the descriptor only; the planes are still those of p, which is why p is compared again
  // afterwards.
  GtImage invalid = p.image;
  invalid.width = 0;
  EXPECT_EQ(b->methods->Preprocess(b, &invalid, &f, 1, &c), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(p, original);
}

TEST(Preprocess, FaceChecks) {
  const Picture original = Pack(Portrait(240, 200, kFace), GT_FORMAT_NV21);
  // The face is always kFace with id 1, so the outcome of these rows depends on the eye boxes
  // alone.
  auto withEyes = [](GtRect left, GtRect right) {
    ZbFaceInput f = Face(1, kFace);
    f.leftEye = left;
    f.rightEye = right;
    return f;
  };
  // Limits are inclusive: on the 240 x 200 picture a face of 40 x 50 at (200, 150) just fits,
  // while 199 + 2 rows or 241 columns do not. A right eye at x = 160 touches the face's edge and
  // passes, one at 161 does not. An absent eye may have any position or other side, such as a
  // height of 500 with width 0.
  const struct {
    std::vector<ZbFaceInput> faces;
    int32_t result;
    // Set when the first two faces both carry id 0. The order 0, 5, 0 is refused, as the repeated
    // id 3 is, and leaves the field at 0.
    uint32_t autoIds;
  } rows[] = {
      {{Face(0, kFace), Face(5, {10, 10, 20, 20})}, ZB_OK, 0},
      {{Face(0, kFace), Face(0, {10, 10, 20, 20})}, ZB_OK, 1},
      {{Face(0, kFace), Face(5, {10, 10, 20, 20}), Face(0, {0, 0, 5, 5})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(3, kFace), Face(3, {10, 10, 20, 20})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {-1, 0, 10, 10})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {240, 0, 0, 0})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {0, 199, 10, 2})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {0, 0, 241, 10})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {10, 10, -1, 10})}, ZB_INVALID_ARGUMENT, 0},
      {{Face(1, {200, 150, 40, 50})}, ZB_OK, 0},
      // Eye boxes: a zero width or height means absent; a box must lie in the
      // image and meet the face (touching edges count).
      {{withEyes({0, 0, 0, 500}, {-50, -50, 10, 0})}, ZB_OK, 0},
      {{withEyes({80, 60, 20, 10}, {160, 60, 10, 10})}, ZB_OK, 0},
      {{withEyes({80, 60, 20, 10}, {161, 60, 10, 10})}, ZB_INVALID_ARGUMENT, 0},
      {{withEyes({80, 60, 20, 10}, {230, 60, 11, 10})}, ZB_INVALID_ARGUMENT, 0},
      {{withEyes({-1, 60, 20, 10}, {0, 0, 0, 0})}, ZB_INVALID_ARGUMENT, 0},
      {{withEyes({80, 60, 20, -3}, {0, 0, 0, 0})}, ZB_INVALID_ARGUMENT, 0},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    // A new object for each row, since autoIds is state of the object and would carry over.
    Beautifier t;
    Picture p = original;
    EXPECT_EQ(t.Run(&p, rows[i].faces, 100, 100), rows[i].result) << "row " << i;
    EXPECT_EQ(t.b->autoIds, rows[i].autoIds) << "row " << i;
    EXPECT_EQ(p.image.format, GT_FORMAT_NV21);
    if (rows[i].result != ZB_OK) {
      EXPECT_EQ(p, original) << "row " << i;
    }
  }
}

TEST(Preprocess, NoFaceWithAnAreaAndFormatsWithoutBands) {
  const corr::Samples s = Portrait(240, 200, kFace);
  {
    Beautifier t;
    const Picture original = Pack(s, GT_FORMAT_NV21);
    Picture p = original;
    // Both boxes are valid, but each has one side of zero, so no face area is left to measure.
    EXPECT_EQ(t.Run(&p, {Face(1, {10, 10, 0, 50}), Face(2, {10, 10, 50, 0})}, 200, 200),
              ZB_NOT_APPLICABLE);
    EXPECT_EQ(p, original);
    // Unlike the call with zero strengths, this one gets far enough to mark the object as used.
    EXPECT_NE(t.b->calledMethods & kZbCalledPreprocess, 0u);
  }
  // Either refusal code is accepted; what counts is that the pixels stay as they were.
  for (GtFormat f :
       {GT_FORMAT_GRAY, GT_FORMAT_RGB24, GT_FORMAT_YVYU, GT_FORMAT_YUV444, GT_FORMAT_RGBX32}) {
    Beautifier t;
    TestImage img = MakeTestImage(f, 240, 200);
    const std::vector<uint8_t> before = img.planes[0];
    ZbFaceInput face = Face(1, kFace);
    ZbPreprocessConfig c = {12, 200, 200};
    const int32_t r = t.b->methods->Preprocess(t.b, &img.image, &face, 1, &c);
    EXPECT_TRUE(r == ZB_UNSUPPORTED || r == ZB_UNSUPPORTED_FORMAT) << std::hex << f;
    EXPECT_EQ(img.planes[0], before);
  }
}

// ---------------------------------------------------------------------------
// Band routines on hand-made tables.

struct Tables {
  int32_t base[256], delta[256];
  // Indexed by the sum of the three colour channels, at most 3 * 255 = 765.
  int32_t gain3[3][768];
  // Points into maskBytes, so the bytes may be rewritten in place, but resizing them needs a new
  // call of Mask.
  GtImage mask{};
  std::vector<uint8_t> maskBytes;
  Tables() {
    // An identity curve: the value is stored times 256, so (i * 256) >> 8 gives i back, and a zero
    // delta makes the mask irrelevant.
    for (int i = 0; i < 256; ++i) base[i] = i * 256, delta[i] = 0;
    for (int c = 0; c < 3; ++c) {
      // Gains are in 1024ths, so 1024 leaves a channel unchanged.
      for (int i = 0; i < 768; ++i) gain3[c][i] = 1024;
    }
  }
  void Mask(int32_t w, int32_t h, uint8_t value) {
    maskBytes.assign(static_cast<size_t>(w) * h, value);
    mask.format = GT_FORMAT_GRAY;
    mask.width = w;
    mask.height = h;
    mask.planes[0] = {w, maskBytes.data()};
  }
  // Covers the whole image unless the caller narrows the rows. The job only borrows the image, the
  // tables and the mask, so this object must outlive the run.
  PreprocessBandJob Job(GtImage* image, int32_t k, uint8_t e, uint8_t w) {
    PreprocessBandJob j;
    memset(&j, 0, sizeof(j));
    j.maskShift = k;
    j.firstRow = 0;
    j.lastRow = image->height;
    j.image = image;
    j.curveDelta = delta;
    j.curveBase = base;
    j.mask = &mask;
    j.gainR3 = gain3[0];
    j.gainG3 = gain3[1];
    j.gainB3 = gain3[2];
    j.exposure = e;
    j.whiteBalance = w;
    return j;
  }
};

void RunJob(PreprocessBandJob* j) {
  // The packed routine takes just these two layouts. All others go to the planar routine, NV12
  // with its interleaved chroma included.
  if (j->image->format == GT_FORMAT_YUYV || j->image->format == GT_FORMAT_UYVY) {
    PreprocessBandPacked(j);
  } else {
    PreprocessBandPlanar(j);
  }
}

// With chroma left at 128 the three colour channels all equal y, so a test can predict which table
// entry is read.
corr::Samples Flat(int32_t w, int32_t h, uint8_t y, uint8_t u = 128, uint8_t v = 128) {
  return corr::MakeSamples(w, h,
                           [=](int32_t, int32_t, uint8_t* p) { p[0] = y, p[1] = u, p[2] = v; });
}

TEST(PreprocessBand, WorkedToneValues) {
  // Grey 100: whole ramp 100 and face ramp 120 at 100, so curveBase[100] =
  // 25600 and curveDelta[100] = 20.
  const struct {
    uint8_t mask, e;
    // Stored as a curve value times 256, so 25600 stands for 100 and 140 * 256 for 140.
    int32_t base, delta;
    uint8_t luma;
  } rows[] = {
      {255, 255, 25600, 20, 118},     // toned (25600 + 20 * 255) >> 8 = 119, c1 118
      {0, 255, 25600, 20, 100},       // toned 100
      {255, 128, 140 * 256, 0, 120},  // toned 140, c1 (25600 + 128 * 40) >> 8
      {255, 0, 25600, 20, 100},       // no exposure strength
  };
  for (const auto& r : rows) {
    for (GtFormat f : kBandFormats) {
      if (f == GT_FORMAT_NV21) continue;
      Tables t;
      // Only entry 100 is replaced, because a flat grey of 100 reads no other one.
      t.base[100] = r.base;
      t.delta[100] = r.delta;
      t.Mask(4, 4, r.mask);
      Picture p = Pack(Flat(4, 4, 100), f);
      // Shift 0 means one mask value per pixel, hence the 4 x 4 mask. A white balance of 0 leaves
      // the tone step alone to act.
      PreprocessBandJob j = t.Job(&p.image, 0, r.e, 0);
      RunJob(&j);
      EXPECT_EQ(j.status, ZB_OK);
      const corr::Samples out = Unpack(p);
      for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(out.y[i], r.luma) << std::hex << f;
        // Equal channels must come out as neutral chroma, whatever the curve did to their level.
        EXPECT_EQ(out.u[i], 128);
        EXPECT_EQ(out.v[i], 128);
      }
    }
  }
}

TEST(PreprocessBand, ZeroBalancedLumaGivesLumaZero) {
  // Gains of 0 at full strength turn every chroma-supplying pixel black; the
  // other pixels keep their exposed luma.
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUYV, GT_FORMAT_NV12}) {
    Tables t;
    for (int c = 0; c < 3; ++c) {
      // At strength 255 a channel of 90 becomes (90 * 256 - 255 * 90) >> 8 = 90 >> 8 = 0, so the
      // balanced luma is exactly 0 and the scaling back to the exposed luma has nothing to divide
      // by.
      for (int i = 0; i < 768; ++i) t.gain3[c][i] = 0;
    }
    t.Mask(4, 4, 0);
    Picture p = Pack(Flat(4, 4, 90), f);
    PreprocessBandJob j = t.Job(&p.image, 0, 0, 255);
    RunJob(&j);
    const corr::Samples out = Unpack(p);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        // Every pixel in 4:4:4, the even columns in packed 4:2:2, and in NV12 the even column of
        // the odd row.
        const bool supplies = f == GT_FORMAT_YUV444_PLANAR || (f == GT_FORMAT_YUYV && x % 2 == 0) ||
                              (f == GT_FORMAT_NV12 && x % 2 == 0 && y % 2 == 1);
        EXPECT_EQ(out.Y(x, y), supplies ? 0 : 90) << std::hex << f << " " << x << "," << y;
      }
    }
  }
}

TEST(PreprocessBand, OnlyTheBottomLeftPixelOfA420GroupSetsItsChroma) {
  // A fixed seed, so a failure can be repeated.
  std::mt19937 rng(7);
  const corr::Samples base = corr::MakeSamples(8, 8, [&](int32_t, int32_t, uint8_t* p) {
    p[0] = static_cast<uint8_t>(rng() % 200 + 20);
    p[1] = static_cast<uint8_t>(rng() % 60 + 100);
    p[2] = static_cast<uint8_t>(rng() % 60 + 100);
  });
  corr::Samples changed = base;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      // An exclusive or with a non-zero value changes each of these lumas without fail: 100
      // becomes 49. The bottom left pixel of each 2 x 2 group is left alone.
      if (!(x % 2 == 0 && y % 2 == 1)) changed.y[static_cast<size_t>(y) * 8 + x] ^= 0x55;
    }
  }
  for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_I420}) {
    Tables t;
    // Red is raised to about 1.17 and blue lowered to about 0.88, so the correction really moves
    // the chroma and equal planes mean more than untouched ones.
    for (int i = 0; i < 768; ++i) t.gain3[0][i] = 1200, t.gain3[2][i] = 900;
    for (int i = 0; i < 256; ++i) t.base[i] = (i / 2 + 100) * 256;
    t.Mask(8, 8, 128);
    Picture a = Pack(base, f), b = Pack(changed, f);
    PreprocessBandJob ja = t.Job(&a.image, 0, 200, 200), jb = t.Job(&b.image, 0, 200, 200);
    RunJob(&ja);
    RunJob(&jb);
    EXPECT_EQ(a.planes[1], b.planes[1]);
    EXPECT_EQ(a.planes[2], b.planes[2]);
    // Shows that the altered pixels did reach the output; otherwise equal chroma would prove
    // nothing.
    EXPECT_NE(a.planes[0], b.planes[0]);
  }
}

// The band routines against a plain per-pixel reference of the same rules,
// walked block by block, on random tables, masks and images of odd sizes.
namespace ref {

// Division by 65536 rounded to nearest, halves away from zero. 32768 gives 1; -32768 is first
// lowered by 1, shifts to -2 and ends as -1, where without that step it would end as 0.
int64_t R16(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 15) + 1) >> 1; }
// The same rounding for a division by 1024: 512 gives 1 and -512 gives -1.
int64_t R10(int64_t x) { return (((x + (x < 0 ? -1 : 0)) >> 9) + 1) >> 1; }
int64_t Cl(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Pixel {
  // The luma of the exposed channels c1. Balance uses it as the brightness to return to.
  int64_t y;
  int64_t c1[3];
};

Pixel Expose(const Tables& t, int64_t m, int64_t e, int64_t Y, int64_t U, int64_t V) {
  // YUV to RGB in 65536ths, so 91881 stands for 1.402. The clamp is needed because the results
  // index the 256-entry curves.
  const int64_t rgb[3] = {Cl(R16(Y * 65536 + 91881 * (V - 128))),
                          Cl(R16(Y * 65536 - 22554 * (U - 128) - 46802 * (V - 128))),
                          Cl(R16(Y * 65536 + 116130 * (U - 128)))};
  Pixel p;
  for (int c = 0; c < 3; ++c) {
    // Base is in 256ths and delta counts once per mask step, so mask 0 gives the whole-picture
    // curve and 255 nearly the face curve.
    const int64_t toned = (t.base[rgb[c]] + t.delta[rgb[c]] * m) >> 8;
    // Blends from the old value towards the toned one in 256ths. Strength 255 stops just short:
    // 100 toned to 119 gives (25600 + 255 * 19) >> 8 = 118.
    p.c1[c] = Cl((rgb[c] * 256 + e * (toned - rgb[c])) >> 8);
  }
  // The weights add up to 65595, slightly above 65536. For a grey of 255 the excess is 0.23, which
  // rounding removes, so greys keep their level.
  p.y = Cl(R16(19654 * p.c1[0] + 38470 * p.c1[1] + 7471 * p.c1[2]));
  return p;
}

void Balance(const Tables& t, const Pixel& p, int64_t w, int64_t out[3]) {
  // The gain is looked up by the sum of the exposed channels, so all three channels use the same
  // index into their own tables.
  const int64_t S = p.c1[0] + p.c1[1] + p.c1[2];
  int64_t c2[3];
  for (int c = 0; c < 3; ++c) {
    const int64_t g = R10(t.gain3[c][S] * p.c1[c]);
    // The balanced value is not clamped here. A channel may exceed 255 until the conversion back
    // to YUV.
    c2[c] = (p.c1[c] * 256 + w * (g - p.c1[c])) >> 8;
  }
  const int64_t y2 = Cl(R16(19654 * c2[0] + 38470 * c2[1] + 7471 * c2[2]));
  // Without this branch the quotient below would divide by zero. The luma is 0, but the chroma
  // still follows the balanced channels.
  if (y2 == 0) {
    out[0] = 0;
    out[1] = Cl(R16(-11059 * c2[0] - 21709 * c2[1] + 32768 * c2[2]) + 128);
    out[2] = Cl(R16(32768 * c2[0] - 27439 * c2[1] - 5329 * c2[2]) + 128);
    return;
  }
  // The factor that restores the exposed luma, in 1024ths and cut off: luma 100 against a balanced
  // 80 gives 1280, so each channel grows by a quarter.
  const int64_t q = p.y * 1024 / y2;
  int64_t c3[3];
  for (int c = 0; c < 3; ++c) c3[c] = R10(q * c2[c]);
  out[0] = Cl(R16(19654 * c3[0] + 38470 * c3[1] + 7471 * c3[2]));
  out[1] = Cl(R16(-11059 * c3[0] - 21709 * c3[1] + 32768 * c3[2]) + 128);
  out[2] = Cl(R16(32768 * c3[0] - 27439 * c3[1] - 5329 * c3[2]) + 128);
}

// Mask weight of pixel (x, y) in a band ending at `last` of an H-row image.
int64_t Weight(const Tables& t, int32_t k, int32_t W, int32_t H, int32_t last, int32_t first,
               int32_t x, int32_t y) {
  const int32_t mw = t.mask.width, mh = t.mask.height;
  // Coordinates outside the mask are pulled to its edge, so the row -1 that the last block row can
  // ask for when it is also row 0 reads row 0.
  auto at = [&](int32_t c, int32_t r) {
    c = c < 0 ? 0 : (c >= mw ? mw - 1 : c);
    r = r < 0 ? 0 : (r >= mh ? mh - 1 : r);
    return int64_t{t.maskBytes[static_cast<size_t>(r) * mw + c]};
  };
  if (k == 0) return at(x, y);
  const int32_t s = 1 << k, i = x >> k, j = y >> k, dx = x & (s - 1), dy = y & (s - 1);
  // The last whole block column uses its own mask column twice, which makes the weight constant
  // across it.
  const int32_t i1 = i == (W >> k) - 1 ? i : i + 1;
  int32_t ja = j, jb = j + 1;
  // Counts whole blocks only: rows 16 to 30 with k = 2 hold 3 of them, so the last block row is 4
  // + 3 - 1 = 6 and rows 28 and 29 fall outside.
  const int32_t lastBlockRow = (first >> k) + ((last - first) >> k) - 1;
  // The bottom block row of the image blends from the row above to its own instead of on to the
  // next. This applies only to the band that ends the image; other bands read one mask row beyond
  // their last block.
  if (last == H && j == lastBlockRow) ja = j - 1, jb = j;
  const int64_t m00 = at(i, ja), m01 = at(i1, ja), m10 = at(i, jb), m11 = at(i1, jb);
  // Bilinear blend of the four corners, kept in units of s * s until the shift. With s = 2, dx =
  // 1, dy = 0 and corners 100 and 200 it is (400 + 200) >> 2 = 150.
  return Cl((s * s * m00 + s * dx * (m01 - m00) + s * dy * (m10 - m00) +
             int64_t{dx} * dy * (m11 - m10 - m01 + m00)) >>
            (2 * k));
}

// The whole image as the band [first, last) leaves it, from the samples.
corr::Samples Band(const Tables& t, GtFormat f, const corr::Samples& in, int32_t k, int32_t first,
                   int32_t last, int64_t e, int64_t w) {
  // Starts as a copy, so whatever the loops do not reach keeps its value. All reads go to the
  // input, so chroma written for a group cannot feed into its other pixels.
  corr::Samples out = in;
  const int32_t W = in.width, H = in.height;
  const int32_t s = 1 << k;
  const bool is420 = GtFormatFamilyOf(f) == GT_FAMILY_YUV420;
  const int32_t sub = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
  // Only whole mask blocks are corrected: 38 columns with k = 2 stop at 36. At k = 0 nothing is
  // cut here, but the formats with shared chroma still need an even count.
  int32_t cols = k == 0 ? W : (W >> k) << k;
  if (sub == 2) cols &= ~1;
  int32_t rowEnd = k == 0 ? last : first + (((last - first) >> k) << k);
  // An odd last row of a 4:2:0 image has no partner to form a group and is left out.
  if (is420 && k == 0 && rowEnd > (H & ~1)) rowEnd = H & ~1;
  for (int32_t y = first; y < rowEnd; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t cx = x - x % sub;
      const int32_t cy = is420 ? y & ~1 : y;
      const int64_t U = in.U(cx, cy), V = in.V(cx, cy);
      const Pixel p = Expose(t, Weight(t, k, W, H, last, first, x, y), e, in.Y(x, y), U, V);
      const size_t i = static_cast<size_t>(y) * W + x;
      // The left pixel of a group supplies its chroma, in 4:2:0 the one in the lower row. Its luma
      // is then replaced by the balanced result, while the other pixels keep the exposed one.
      const bool supplies = x % sub == 0 && (!is420 || (y & 1) == 1);
      out.y[i] = static_cast<uint8_t>(p.y);
      if (supplies) {
        int64_t o[3];
        Balance(t, p, w, o);
        out.y[i] = static_cast<uint8_t>(o[0]);
        // The chroma of the group (every pixel of it reads it back).
        for (int32_t gy = is420 ? y - 1 : y; gy <= y; ++gy) {
          for (int32_t gx = cx; gx < cx + sub; ++gx) {
            out.u[static_cast<size_t>(gy) * W + gx] = static_cast<uint8_t>(o[1]);
            out.v[static_cast<size_t>(gy) * W + gx] = static_cast<uint8_t>(o[2]);
          }
        }
      }
    }
  }
  (void)s;
  return out;
}

}  // namespace ref

TEST(PreprocessBand, MatchesAPlainReference) {
  std::mt19937 rng(2024);
  for (GtFormat f : kBandFormats) {
    if (f == GT_FORMAT_NV21) continue;
    for (int32_t k : {0, 1, 2, 3}) {
      const int32_t s = 1 << k;
      // The sizes are not multiples of the larger blocks, so columns and rows outside whole blocks
      // occur and must stay unchanged. The odd width is kept for 4:4:4, where chroma is not
      // shared.
      const int32_t W = f == GT_FORMAT_YUV444_PLANAR ? 37 : 38;
      const int32_t H = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? 30 : 29;
      // Samples with chroma constant over each of the format's groups.
      const int32_t sub = f == GT_FORMAT_YUV444_PLANAR ? 1 : 2;
      const int32_t subY = GtFormatFamilyOf(f) == GT_FAMILY_YUV420 ? 2 : 1;
      std::vector<uint8_t> u(static_cast<size_t>(W) * H), v(u.size());
      for (auto& b : u) b = static_cast<uint8_t>(rng() % 256);
      for (auto& b : v) b = static_cast<uint8_t>(rng() % 256);
      const corr::Samples in = corr::MakeSamples(W, H, [&](int32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(rng() % 256);
        // Each pixel takes the chroma of its group's top left pixel, so packing loses nothing, and
        // the samples given to the reference are those in the picture.
        const size_t g = static_cast<size_t>(y - y % subY) * W + (x - x % sub);
        p[1] = u[g];
        p[2] = v[g];
      });
      Tables t;
      for (int i = 0; i < 256; ++i) {
        const int32_t whole = static_cast<int32_t>(rng() % 256),
                      face = static_cast<int32_t>(rng() % 256);
        // Built as a blend of two curve values, so the toned value lies between them for any mask
        // weight and stays within 0 to 255.
        t.base[i] = whole * 256;
        t.delta[i] = face - whole;
      }
      for (int c = 0; c < 3; ++c) {
        // Gains from 700 to 1399, about 0.68 to 1.37, reach channels driven above 255 as well as
        // darkened ones.
        for (int i = 0; i < 768; ++i) t.gain3[c][i] = static_cast<int32_t>(700 + rng() % 700);
      }
      // One row more than there are whole blocks, and for k > 0 one column more, since the
      // interpolation also reads the next entry: 38 x 30 with k = 2 gives 10 x 8.
      const int32_t mw = (W >> k) + (k > 0 ? 1 : 0), mh = (H >> k) + 1;
      t.Mask(mw, mh, 0);
      for (auto& b : t.maskBytes) b = static_cast<uint8_t>(rng() % 256);
      const uint8_t e = static_cast<uint8_t>(rng() % 256), w = static_cast<uint8_t>(rng() % 256);
      // Two bands: [0, split) and [split, H).
      const int32_t split = ((H / 2) >> k << k) & ~1;
      Picture p = Pack(in, f);
      PreprocessBandJob j1 = t.Job(&p.image, k, e, w);
      j1.lastRow = split;
      PreprocessBandJob j2 = t.Job(&p.image, k, e, w);
      j2.firstRow = split;
      RunJob(&j1);
      RunJob(&j2);
      EXPECT_EQ(j1.status, ZB_OK);
      const corr::Samples mid = ref::Band(t, f, in, k, 0, split, e, w);
      // The reference applies the second band to the result of the first, in the order the jobs
      // ran on the picture.
      const corr::Samples want = ref::Band(t, f, mid, k, split, H, e, w);
      const corr::Samples got = Unpack(p);
      int mismatches = 0;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          if (got.Y(x, y) != want.Y(x, y) || got.U(x, y) != want.U(x, y) ||
              got.V(x, y) != want.V(x, y)) {
            // Prints the first four differences only; all of them count in the final check.
            if (++mismatches < 5) {
              ADD_FAILURE() << std::hex << f << std::dec << " s=" << s << " at " << x << "," << y
                            << ": " << int(got.Y(x, y)) << " " << int(want.Y(x, y));
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST(PreprocessBand, Refusals) {
  Tables t;
  t.Mask(4, 4, 0);
  Picture p = Pack(Flat(4, 4, 90), GT_FORMAT_YUYV);
  const Picture before = p;
  PreprocessBandJob j = t.Job(&p.image, 0, 100, 100);
  j.mask = nullptr;
  PreprocessBandPacked(&j);
  EXPECT_EQ(j.status, ZB_INVALID_ARGUMENT);
  // Built anew for each case, so neither the null field nor the status of the previous one is left
  // in it.
  j = t.Job(&p.image, 0, 100, 100);
  PreprocessBandPlanar(&j);  // a packed image for the planar routine
  EXPECT_EQ(j.status, ZB_UNSUPPORTED);
  Picture q = Pack(Flat(4, 4, 90), GT_FORMAT_NV12);
  j = t.Job(&q.image, 0, 100, 100);
  // The two routines answer the wrong layout differently: the packed one with an invalid argument,
  // the planar one above with unsupported.
  PreprocessBandPacked(&j);
  EXPECT_EQ(j.status, ZB_INVALID_ARGUMENT);
  j = t.Job(&q.image, 0, 100, 100);
  j.image = nullptr;
  PreprocessBandPlanar(&j);
  EXPECT_EQ(j.status, ZB_INVALID_ARGUMENT);
  EXPECT_EQ(p, before);
}

// ---------------------------------------------------------------------------
// The whole operation on synthetic portraits.

const GtRect kBigFace = {300, 160, 240, 300};

Picture Corrected(const corr::Samples& s, GtFormat f, std::vector<ZbFaceInput> faces, int32_t e,
                  int32_t wb, int32_t* result = nullptr) {
  // Each run has its own object and heap, so calls are independent of each other and may be made
  // from several threads.
  Beautifier t;
  Picture p = Pack(s, f);
  const int32_t r = t.Run(&p, faces, e, wb);
  if (result) *result = r;
  EXPECT_EQ(r, ZB_OK);
  return p;
}

TEST(Preprocess, EquivalentLayoutsGiveEqualResults) {
  const corr::Samples s = Portrait(800, 620, kBigFace, 0.6, 25);
  const std::vector<ZbFaceInput> faces = {Face(1, kBigFace)};
  // Layouts are compared within their own chroma sampling. NV12 is the yardstick for 4:2:0 and
  // YUYV below for 4:2:2, as the two samplings group pixels differently.
  const corr::Samples nv12 = Unpack(Corrected(s, GT_FORMAT_NV12, faces, 200, 200));
  const Picture nv21 = Corrected(s, GT_FORMAT_NV21, faces, 200, 200);
  EXPECT_EQ(nv21.image.format, GT_FORMAT_NV21);
  const corr::Samples i420 = Unpack(Corrected(s, GT_FORMAT_I420, faces, 200, 200));
  EXPECT_EQ(Unpack(nv21).y, nv12.y);
  EXPECT_EQ(Unpack(nv21).u, nv12.u);
  EXPECT_EQ(Unpack(nv21).v, nv12.v);
  EXPECT_EQ(i420.y, nv12.y);
  EXPECT_EQ(i420.u, nv12.u);
  EXPECT_EQ(i420.v, nv12.v);
  const corr::Samples yuyv = Unpack(Corrected(s, GT_FORMAT_YUYV, faces, 200, 200));
  const corr::Samples uyvy = Unpack(Corrected(s, GT_FORMAT_UYVY, faces, 200, 200));
  const corr::Samples p422 = Unpack(Corrected(s, GT_FORMAT_YUV422_PLANAR, faces, 200, 200));
  EXPECT_EQ(uyvy.y, yuyv.y);
  EXPECT_EQ(uyvy.v, yuyv.v);
  EXPECT_EQ(p422.y, yuyv.y);
  EXPECT_EQ(p422.u, yuyv.u);
  EXPECT_EQ(p422.v, yuyv.v);
}

TEST(Preprocess, RepeatableOverRunsAndWorkerCounts) {
  const corr::Samples s = Portrait(1000, 900, kBigFace, 0.6, 20);
  const std::vector<ZbFaceInput> faces = {Face(1, kBigFace)};
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR}) {
    const Picture first = Corrected(s, f, faces, 180, 220);
    // Rules out that the runs agree merely because nothing was corrected.
    EXPECT_FALSE(first == Pack(s, f));
    // The count 4 comes twice, to repeat a run under the same setting.
    for (int32_t workers : {1, 2, 3, 4, 4}) {
      GtSetJobPoolWorkerCount(workers);
      EXPECT_TRUE(Corrected(s, f, faces, 180, 220) == first) << workers << " workers";
    }
    // Set back inside the loop, so the first run of the next format does not inherit the last
    // count.
    GtSetJobPoolWorkerCount(0);
  }
}

TEST(Preprocess, BrightensADarkFaceAndReducesAColourCast) {
  const corr::Samples dark = Portrait(800, 620, kBigFace, 0.55);
  // Lies well within the face, away from its edges, so the mean covers no background.
  const GtRect inner = {kBigFace.x + 60, kBigFace.y + 80, 120, 140};
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
    // One strength is zero in each half of the test, so a change can be credited to the other one.
    const corr::Samples out = Unpack(Corrected(dark, f, {Face(1, kBigFace)}, 255, 0));
    EXPECT_GT(corr::MeanLuma(out, inner), corr::MeanLuma(dark, inner) + 10) << std::hex << f;
  }
  const corr::Samples cast = Portrait(800, 620, kBigFace, 1.0, 20);
  const GtRect background = {20, 20, 200, 100};
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_I420}) {
    const corr::Samples out = Unpack(Corrected(cast, f, {Face(1, kBigFace)}, 0, 255));
    // Neutral chroma is 128. Comparing distances means that a correction which overshoots by more
    // than the original cast fails too.
    EXPECT_LT(std::abs(corr::MeanCr(out, background) - 128),
              std::abs(corr::MeanCr(cast, background) - 128))
        << std::hex << f;
  }
}

TEST(Preprocess, StatisticsFromTheLargestFaceMaskFromTheFirst) {
  const GtRect small = {40, 40, 120, 140};
  const corr::Samples s = Portrait(800, 620, kBigFace, 0.55);
  // The two runs differ in the order of the faces alone, so a difference between them comes from a
  // step that depends on that order.
  const Picture a = Corrected(s, GT_FORMAT_NV12, {Face(1, small), Face(2, kBigFace)}, 255, 0);
  const Picture b = Corrected(s, GT_FORMAT_NV12, {Face(2, kBigFace), Face(1, small)}, 255, 0);
  const corr::Samples ua = Unpack(a), ub = Unpack(b);
  const GtRect smallInner = {70, 80, 60, 60}, bigInner = {360, 240, 120, 140};
  // The face ramp follows the mask: the first face of the list gets it.
  EXPECT_GT(corr::MeanLuma(ua, smallInner), corr::MeanLuma(ub, smallInner) + 2);
  EXPECT_GT(corr::MeanLuma(ub, bigInner), corr::MeanLuma(ua, bigInner) + 2);
}

TEST(Preprocess, RightColumnsOutsideWholeBlocksStay) {
  // 35 x 3000 planar 4:4:4: s = 4, so the last 35 mod 4 = 3 columns stay.
  const GtRect face = {2, 1000, 30, 40};
  const corr::Samples s = Portrait(35, 3000, face, 0.5, 10);
  // The expected columns hold for s = 4 only, so a change of the scale rule stops the test here
  // instead of giving confusing pixel failures.
  ASSERT_EQ(PreprocessMaskScale(35, 3000), 4);
  const corr::Samples out =
      Unpack(Corrected(s, GT_FORMAT_YUV444_PLANAR, {Face(1, face)}, 255, 255));
  int changedInside = 0;
  for (int32_t y = 0; y < 3000; ++y) {
    // Whole blocks end at column 32, the largest multiple of 4 in 35.
    for (int32_t x = 32; x < 35; ++x) {
      ASSERT_EQ(out.Y(x, y), s.Y(x, y));
      ASSERT_EQ(out.U(x, y), s.U(x, y));
    }
    // A column inside the whole blocks serves as a control: if nothing at all had been corrected,
    // the untouched right edge would say nothing.
    changedInside += out.Y(10, y) != s.Y(10, y);
  }
  EXPECT_GT(changedInside, 1000);
}

TEST(Preprocess, WhiteBalanceOfOneIsZeroAtTheBands) {
  // A white-balance strength of 2 runs (h = 1), but its band byte is 0: the
  // result equals the exposure alone... and with exposure 0 only the
  // round trip through RGB remains, which keeps grey pixels.
  const corr::Samples grey = Flat(200, 160, 120);
  Picture p = Pack(grey, GT_FORMAT_NV12);
  Beautifier t;
  EXPECT_EQ(t.Run(&p, {Face(1, {50, 40, 80, 80})}, 0, 2), ZB_OK);
  // Greys survive the trip exactly. The channels are equal, the chroma weights add up to zero and
  // give 128, and the luma's rounding error stays below one half.
  EXPECT_TRUE(p == Pack(grey, GT_FORMAT_NV12));
}

// ---------------------------------------------------------------------------
// Failures.

TEST(Preprocess, AllocationFailuresReleaseEverythingAndRestoreNv21) {
  const corr::Samples s = Portrait(400, 300, {120, 60, 140, 160}, 0.6, 15);
  const Picture original = Pack(s, GT_FORMAT_NV21);
  // Read before any object exists in this test, as the level to return to.
  const int32_t threadsBefore = corr::ThreadCount();
  for (int32_t e : {0, 200}) {
    const Picture corrected = Corrected(s, GT_FORMAT_NV21, {Face(1, {120, 60, 140, 160})}, e, 200);
    const int64_t allocations = ForEachAllocationFailure(
        [&](TestHeap& heap) {
          ZbConfig c = EmptyConfig();
          ZbBeautifier* b = nullptr;
          // The braces give this return the same type as the one at the end, which the lambda's
          // deduced return type requires.
          if (ZbBeautifierCreate(heap.heap(), &c, &b) != ZB_OK) return int32_t{ZB_NO_MEMORY};
          // Each attempt starts from a new copy, so an earlier failure cannot leave marks in this
          // one.
          Picture p = original;
          ZbFaceInput f = Face(1, {120, 60, 140, 160});
          ZbPreprocessConfig cfg = {12, e, 200};
          const int32_t r = b->methods->Preprocess(b, &p.image, &f, 1, &cfg);
          EXPECT_EQ(p.image.format, GT_FORMAT_NV21);
          // A call that succeeds gives the corrected image. A band that could
          // not be queued leaves its rows as they were and every other row
          // is corrected; any other failure changes nothing. Either way each
          // row, luma and chroma in NV21 order, is the original's or the
          // corrected one's.
          if (r == ZB_OK) {
            EXPECT_TRUE(p == corrected);
          }
          // NV21 has two planes, luma and interleaved chroma, and both are compared in rows of
          // full stride.
          for (int plane = 0; plane < 2; ++plane) {
            const int32_t stride = p.image.planes[plane].stride;
            for (size_t row = 0; row * stride < p.planes[plane].size(); ++row) {
              const auto at = [&](const Picture& q) {
                return std::vector<uint8_t>(q.planes[plane].begin() + row * stride,
                                            q.planes[plane].begin() + (row + 1) * stride);
              };
              const std::vector<uint8_t> got = at(p);
              // Rows equal to the original are fine under any status; corrected rows are accepted
              // only with success or out of memory.
              EXPECT_TRUE(got == at(original) ||
                          ((r == ZB_NO_MEMORY || r == ZB_OK) && got == at(corrected)))
                  << "plane " << plane << " row " << row << " result " << r;
            }
          }
          b->methods->Destroy(b);
          // No worker may outlive the object, whichever allocation failed.
          EXPECT_EQ(corr::SettledThreadCount(threadsBefore), threadsBefore);
          return r;
        },
        [&](int64_t k, int32_t r) {
          // A statistics job that ran out of memory leaves an empty image,
          // which the next step refuses as invalid or as not RGB. Without an
          // exposure strength the whole-picture image is not needed.
          EXPECT_TRUE(r == ZB_NO_MEMORY || r == ZB_INVALID_ARGUMENT || r == ZB_UNSUPPORTED ||
                      (e == 0 && r == ZB_OK))
              << k << ": " << r;
        });
    EXPECT_GT(allocations, 20);
  }
}

std::atomic<int> gCreateCalls{0};
// The counter is raised before the comparison, so 0 never matches and the hook then passes every
// call on.
std::atomic<int> gFailAtCall{0};
int FailingCreate(pthread_t* t, const pthread_attr_t* a, void* (*body)(void*), void* arg) {
  // Fails exactly the chosen call and no later one, with the error pthread_create itself uses when
  // resources run out.
  if (++gCreateCalls == gFailAtCall) return EAGAIN;
  return pthread_create(t, a, body, arg);
}

TEST(Preprocess, ThreadStartFailuresStopEveryThread) {
  const corr::Samples s = Portrait(400, 300, {120, 60, 140, 160}, 0.6, 15);
  const Picture original = Pack(s, GT_FORMAT_NV21);
  const int32_t threadsBefore = corr::ThreadCount();
  // Two statistics workers, then four pool workers.
  for (int k = 1; k <= 6; ++k) {
    Beautifier t;
    Picture p = original;
    // The hook counts over the whole process, so the counter must go back to zero for k to mean
    // the k-th start of this run.
    gCreateCalls = 0;
    gFailAtCall = k;
    GtSetThreadCreate(FailingCreate);
    EXPECT_EQ(t.Run(&p, {Face(1, {120, 60, 140, 160})}, 200, 200), ZB_FAILED) << k;
    // Removed before the checks, so a failed check cannot leave the hook in place for other tests.
    GtSetThreadCreate(nullptr);
    EXPECT_EQ(p, original) << k;  // no band ran
    EXPECT_EQ(corr::SettledThreadCount(threadsBefore), threadsBefore) << k;
  }
  gFailAtCall = 0;
}

TEST(Preprocess, TwoBeautifiersAtOnceAreSerialised) {
  const corr::Samples a = Portrait(900, 700, kBigFace, 0.6, 20);
  const corr::Samples b = Portrait(900, 700, kBigFace, 1.1, -15);
  const std::vector<ZbFaceInput> faces = {Face(1, kBigFace)};
  // The expected pictures are made one at a time, before any concurrent run.
  const Picture wantA = Corrected(a, GT_FORMAT_NV21, faces, 220, 180);
  const Picture wantB = Corrected(b, GT_FORMAT_YUYV, faces, 120, 250);
  for (int round = 0; round < 3; ++round) {
    Picture gotA, gotB;
    // The two runs differ in picture, format and strengths, so a table or setting that leaked from
    // one to the other would show as a mismatch. Three rounds give the threads a chance to overlap
    // in different ways.
    std::thread ta([&] { gotA = Corrected(a, GT_FORMAT_NV21, faces, 220, 180); });
    std::thread tb([&] { gotB = Corrected(b, GT_FORMAT_YUYV, faces, 120, 250); });
    // Both threads write to variables of this round through references, so they must have ended
    // before the pictures are read or go out of scope.
    ta.join();
    tb.join();
    EXPECT_TRUE(gotA == wantA);
    EXPECT_TRUE(gotB == wantB);
  }
}

}  // namespace
