// The eye lens: its geometry, the source offsets against the arc computed in
// floating point, the disc and its visiting order, the samplers, and every
// layout's pass against a plain reference that samples the original image
// at the documented positions.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "eye_lens_internal.h"
#include "fx/eye_lens.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "gt/faceregions.h"
#include "zbkit/faceregions.h"
#include "test_heap.h"

namespace {

EyeRecord Eye(int32_t x, int32_t y, int32_t radius) {
  EyeRecord e;
  memset(&e, 0, sizeof(e));
  e.found = 1;
  e.irisX = x;
  e.irisY = y;
  e.irisRadius = radius;
  return e;
}

TEST(EyeLens, RadiusAndCentre) {
  const struct {
    int32_t irisRadius, level, r;
  } kCases[] = {{12, 128, 26}, {12, 1, 12}, {1, 10, 2}, {3, 255, 10}, {0, 200, 0}, {7, 200, 20}};
  for (const auto& c : kCases) {
    EyeLens lens;
    const EyeRecord e = Eye(101, 77, c.irisRadius);
    ASSERT_TRUE(EyeLensOf(&e, c.level, &lens));
    EXPECT_EQ(lens.r, c.r) << c.irisRadius << " at " << c.level;
    EXPECT_EQ(lens.cx, 100);
    EXPECT_EQ(lens.cy, 76);
    EXPECT_EQ(lens.C, int64_t{c.r} * 4096);
    // The same radius as the fit test of the effect sizes it with.
    const int32_t W = lens.cx + lens.r + 1, H = lens.cy + lens.r + 1;
    EXPECT_EQ(EyeWarpFitsImage(&e, &W, &H, c.level), 0);
    const int32_t W1 = W - 1;
    EXPECT_EQ(EyeWarpFitsImage(&e, &W1, &H, c.level), -1);
    EXPECT_EQ(EyeLensFits(lens, W, H), true);
    EXPECT_EQ(EyeLensFits(lens, W1, H), false);
  }
  EyeLens lens;
  const EyeRecord e = Eye(3, 3, 1);
  EXPECT_FALSE(EyeLensOf(&e, 0, &lens));
  EXPECT_FALSE(EyeLensOf(&e, 256, &lens));
  EXPECT_FALSE(EyeLensOf(nullptr, 1, &lens));
}

// The arc of a level in floating point: the source distance (Q12) of the
// destination distance D (Q12) for a lens of radius r.
long double ArcSource(int32_t level, int32_t r, long double D) {
  const long double T0 = kEyeWarpLevelTables[0][level - 1], T1 = kEyeWarpLevelTables[1][level - 1];
  const long double T2 = kEyeWarpLevelTables[2][level - 1];
  const long double u = D - T2 * r, t = T0 * r * T0 * r - u * u;
  const long double num = T1 * r - (t > 0 ? sqrtl(t) : 0);
  // Where the arc crosses the axis next to the centre (a pinned profile
  // whose radius lies above the hypotenuse), the source is the centre.
  return num > 0 ? num : 0;
}

// Every offset matches the arc to within rounding, for small lenses and for
// lenses so wide that the arc's squared radius passes 64 bits; no source lies
// beyond the centre or farther out than its destination.
TEST(EyeLens, OffsetsFollowTheArc) {
  for (int32_t level : {1, 5, 6, 50, 128, 200, 255}) {
    for (int32_t r : {2, 12, 26, 100, 2000, 12000}) {
      EyeLens lens;
      const int32_t f = kEyeEnlargeFactor[level - 1];
      // An iris radius that gives this lens radius.
      int32_t iris = static_cast<int32_t>(static_cast<int64_t>(r) * 40960 / f);
      EyeRecord e = Eye(40000, 40000, iris);
      ASSERT_TRUE(EyeLensOf(&e, level, &lens));
      while (lens.r < r) {
        e.irisRadius = ++iris;
        EyeLensOf(&e, level, &lens);
      }
      const int32_t R = lens.r;
      for (const std::pair<int32_t, int32_t>& p :
           {std::pair{1, 1}, {R / 3, R / 5}, {R / 2, R / 2}, {R - 2, 1}, {1, R - 2}, {R / 7 + 1, 2}}) {
        if (p.first < 1 || p.second < 1 || p.first * p.first + p.second * p.second >= R * R) continue;
        int32_t ox, oy;
        EyeLensOffset(lens, p.first, -p.second, &ox, &oy);
        const long double D = 4096.0L * sqrtl(static_cast<long double>(p.first) * p.first +
                                              static_cast<long double>(p.second) * p.second);
        long double q = ArcSource(level, R, D) * 4096 / D;
        if (q > 4096) q = 4096;
        EXPECT_NEAR(ox, p.first * q, 2.0 * p.first + 1) << "level " << level << " r " << R;
        EXPECT_NEAR(oy, -p.second * q, 2.0 * p.second + 1) << "level " << level << " r " << R;
        EXPECT_GE(ox, 0);
        EXPECT_LE(ox, p.first * 4096);
      }
      for (int32_t c : {1, R / 2, R - 1, R}) {
        int32_t ox, oy;
        EyeLensOffset(lens, -c, 0, &ox, &oy);
        long double m = ArcSource(level, R, 4096.0L * c);
        if (m > 4096.0L * c) m = 4096.0L * c;
        EXPECT_NEAR(-ox, m, 2) << "level " << level << " r " << R << " c " << c;
        EXPECT_EQ(oy, 0);
      }
    }
  }
}

// At level 255 the arc would put the source of the centre row's rim slightly
// outside the lens; the axis offset is held at the point's own distance.
TEST(EyeLens, RimOfTheCentreRowStaysInside) {
  for (int32_t r : {10, 26, 64}) {
    EyeLens lens;
    const EyeRecord e = Eye(500, 500, 1);
    ASSERT_TRUE(EyeLensOf(&e, 255, &lens));
    lens.r = r;
    lens.C = int64_t{r} * 4096;
    lens.P0 = kEyeWarpLevelTables[0][254] * r;
    lens.P1 = kEyeWarpLevelTables[1][254] * r;
    lens.P2 = kEyeWarpLevelTables[2][254] * r;
    EXPECT_GT(ArcSource(255, r, 4096.0L * r), 4096.0L * r);
    EXPECT_EQ(fxwarp::AxisOffset(lens, r), r * 4096);
    for (int32_t c = 1; c <= r; ++c) EXPECT_LE(fxwarp::AxisOffset(lens, c), c * 4096);
  }
}

TEST(EyeLens, DiscAndVisitingOrder) {
  const int32_t r = 26;
  EyeLens lens;
  const EyeRecord e = Eye(200, 200, 12);
  ASSERT_TRUE(EyeLensOf(&e, 128, &lens));
  ASSERT_EQ(lens.r, r);
  std::vector<int32_t> h((r + 1) * (r + 1)), v((r + 1) * (r + 1));
  std::vector<std::pair<int32_t, int32_t>> order;
  fxwarp::WalkDiscFromTables(lens, h.data(), v.data(), [&](int32_t x, int32_t y, int32_t, int32_t) {
    order.push_back({x, y});
  });
  std::set<std::pair<int32_t, int32_t>> seen(order.begin(), order.end());
  EXPECT_EQ(seen.size(), order.size()) << "a point visited twice";
  for (int32_t y = -r - 1; y <= r + 1; ++y) {
    for (int32_t x = -r - 1; x <= r + 1; ++x) {
      const bool inDisc = x * x + y * y <= r * r;
      const bool skipped = (x == 0 && y == 0) || (x == r && y == 0) || (x == 0 && (y == r || y == -r));
      EXPECT_EQ(seen.count({x, y}) == 1, inDisc && !skipped) << x << "," << y;
    }
  }
  EXPECT_EQ(seen.count({-r, 0}), 1u);
  // Rows from the rim inwards, the one above the centre first; x rising in a
  // row; the centre row last.
  EXPECT_EQ(order.front(), std::make_pair(-static_cast<int32_t>(sqrt(2 * r - 1)), -(r - 1)));
  EXPECT_EQ(order.back(), std::make_pair(r - 1, 0));
  for (size_t k = 1; k < order.size(); ++k) {
    const auto& a = order[k - 1];
    const auto& b = order[k];
    if (a.second == b.second) {
      EXPECT_EQ(b.first, a.first + (a.first == -1 && b.second == 0 ? 2 : 1)) << k;
    } else {
      const int32_t ja = a.second < 0 ? -a.second : a.second;
      const int32_t next = a.second < 0 ? ja : ja > 1 ? -(ja - 1) : 0;
      EXPECT_EQ(b.second, next) << a.first << "," << a.second << " then " << b.first << "," << b.second;
    }
  }
}

TEST(EyeLens, SamplePlane) {
  // Rows of a 3 x 2 plane: 0x60 0x70 0x00 / 0x20 0x40 0x00.
  const uint8_t plane[] = {0x60, 0x70, 0x00, 0x20, 0x40, 0x00};
  const struct {
    int32_t x, y;
    uint8_t expected;
  } kCases[] = {
      {0, 0, 0x60},                  // a whole-pixel position gives the pixel
      {4096, 0, 0x70},
      {4096 + 2048, 0, 0x38},        // halfway down from 0x70 to 0x00
      {2048, 0, 0x68},               // 1.5 steps of eight between 0x60 and 0x70: 0x68
      {512, 0, 0x62},                // 0x60 + 16 / 8
      {2048, 2048, 0x4C},            // top 0x68, bottom 0x30: 0x4C
      {511, 0, 0x60},                // below an eighth counts as nothing
      {0, 4095, 0x28},               // seven eighths of 0x60 to 0x20: 0x60 - 56 = 0x28
  };
  for (const auto& c : kCases) {
    uint8_t out = 0;
    WarpSamplePlane(&out, plane, 3, c.x, c.y);
    EXPECT_EQ(out, c.expected) << c.x << "," << c.y;
  }
  // Steps of half an eighth round away from zero on both sides.
  const uint8_t up[] = {10, 14, 0, 0}, down[] = {14, 10, 0, 0};
  uint8_t out = 0;
  WarpSamplePlane(&out, up, 2, 512, 0);
  EXPECT_EQ(out, 11);  // 10 + 0.5
  WarpSamplePlane(&out, down, 2, 512, 0);
  EXPECT_EQ(out, 13);  // 14 - 0.5
}

// ---------------------------------------------------------------------------
// The reference: every disc point in the documented order, sampled from the
// original image at its absolute source position.

int32_t Round8(int32_t v) { return v >= 0 ? (v + 4) >> 3 : -((-v + 4) >> 3); }

int32_t Bilinear8(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
  const int32_t top = p00 + Round8(fx * (p10 - p00));
  const int32_t bottom = p01 + Round8(fx * (p11 - p01));
  return top + Round8(fy * (bottom - top));
}

std::vector<std::pair<int32_t, int32_t>> ReferenceOrder(int32_t r) {
  std::vector<std::pair<int32_t, int32_t>> order;
  for (int32_t j = r - 1; j >= 1; --j) {
    int32_t n = 0;
    while ((n + 1) * (n + 1) + j * j <= r * r) ++n;
    for (int32_t y : {-j, j}) {
      for (int32_t x = -n; x <= n; ++x) order.push_back({x, y});
    }
  }
  for (int32_t x = -r; x <= r - 1; ++x) {
    if (x != 0) order.push_back({x, 0});
  }
  return order;
}

fxkit::Image ReferenceLens(const fxkit::Image& in, const EyeRecord& eye, int32_t level) {
  fxkit::Image out = in;
  EyeLens lens;
  EyeLensOf(&eye, level, &lens);
  const GtFormat f = in.img.format;
  auto at = [&](int plane, int64_t x, int64_t y) {
    return static_cast<int32_t>(in.planes[plane][y * in.img.planes[plane].stride + x]);
  };
  auto put = [&](int plane, int64_t x, int64_t y, int32_t v) {
    out.planes[plane][y * out.img.planes[plane].stride + x] = static_cast<uint8_t>(v);
  };
  for (const auto& [x, y] : ReferenceOrder(lens.r)) {
    int32_t ox, oy;
    EyeLensOffset(lens, x, y, &ox, &oy);
    const int64_t X = int64_t{lens.cx} * 4096 + ox, Y = int64_t{lens.cy} * 4096 + oy;
    const int32_t ix = static_cast<int32_t>(X >> 12), iy = static_cast<int32_t>(Y >> 12);
    const int32_t fx = static_cast<int32_t>((X >> 9) & 7), fy = static_cast<int32_t>((Y >> 9) & 7);
    const int32_t dx = lens.cx + x, dy = lens.cy + y;
    if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
      const int32_t lo = f == GT_FORMAT_YUYV ? 0 : 1, co = f == GT_FORMAT_YUYV ? 1 : 0;
      put(0, 2 * dx + lo, dy,
          Bilinear8(at(0, 2 * ix + lo, iy), at(0, 2 * ix + 2 + lo, iy), at(0, 2 * ix + lo, iy + 1),
                    at(0, 2 * ix + 2 + lo, iy + 1), fx, fy));
      const int32_t k = 2 * ((ix & ~1) + (x & 1)) + co;
      put(0, 2 * dx + co, dy,
          Bilinear8(at(0, k, iy), at(0, k + 4, iy), at(0, k, iy + 1), at(0, k + 4, iy + 1), fx, fy));
      continue;
    }
    put(0, dx, dy, Bilinear8(at(0, ix, iy), at(0, ix + 1, iy), at(0, ix, iy + 1),
                             at(0, ix + 1, iy + 1), fx, fy));
    if (f == GT_FORMAT_NV12) {
      const int32_t cx = ix & ~1, cy = static_cast<int32_t>(Y >> 13);
      for (int32_t c = 0; c < 2; ++c) {
        put(1, (dx & ~1) + c, dy >> 1,
            Bilinear8(at(1, cx + c, cy), at(1, cx + 2 + c, cy), at(1, cx + c, cy + 1),
                      at(1, cx + 2 + c, cy + 1), fx, fy));
      }
      continue;
    }
    const int32_t xs = f == GT_FORMAT_YUV444_PLANAR ? 0 : 1, ys = f == GT_FORMAT_I420 ? 1 : 0;
    const int64_t CX = X >> xs, CY = Y >> ys;
    const int32_t jx = static_cast<int32_t>(CX >> 12), jy = static_cast<int32_t>(CY >> 12);
    const int32_t gx = static_cast<int32_t>((CX >> 9) & 7), gy = static_cast<int32_t>((CY >> 9) & 7);
    for (int plane = 1; plane <= 2; ++plane) {
      put(plane, dx >> xs, dy >> ys,
          Bilinear8(at(plane, jx, jy), at(plane, jx + 1, jy), at(plane, jx, jy + 1),
                    at(plane, jx + 1, jy + 1), gx, gy));
    }
  }
  return out;
}

fxkit::Image Random(GtFormat f, int32_t w, int32_t h, uint32_t seed) {
  fxkit::Image im = fxkit::Image::Make(f, w, h);
  std::mt19937 rng(seed);
  for (auto& p : im.planes) {
    for (auto& b : p) b = static_cast<uint8_t>(rng());
  }
  return im;
}

int32_t ApplyLayout(Heap* heap, fxkit::Image* im, const EyeRecord& eye, int32_t level) {
  switch (im->img.format) {
    case GT_FORMAT_NV12: return EnlargeEyeNv12(heap, &im->img, &eye, level);
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: return WarpEyeRegionPacked(heap, &im->img, &eye, level);
    default: return EnlargeEyePlanar(heap, &im->img, &eye, level);
  }
}

// Every layout against the reference, with lenses whose square touches the
// image's edges (the images are exactly sized, so a read past a plane shows
// in the sanitizer build), and with subsampled chroma written several times.
TEST(EyeLens, EveryLayoutMatchesTheReference) {
  const struct {
    int32_t irisX, irisY, irisRadius, level;
  } kEyes[] = {
      {30, 26, 12, 128},  // r 26: the square from column 4, row 0
      {52, 52, 12, 128},  // r 26: reaching the last column and row
      {40, 30, 1, 10},    // r 2
      {40, 30, 3, 255},   // r 10, level 255
      {40, 30, 9, 1},     // level 1: almost no pull
      {41, 31, 8, 200},
  };
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                     GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    for (const auto& c : kEyes) {
      const fxkit::Image in = Random(f, 80, 80, 7);
      const EyeRecord eye = Eye(c.irisX, c.irisY, c.irisRadius);
      EyeLens lens;
      ASSERT_TRUE(EyeLensOf(&eye, c.level, &lens));
      ASSERT_TRUE(EyeLensFits(lens, 80, 80)) << c.irisX;
      fxkit::Image im = in;
      TestHeap heap;
      ASSERT_EQ(ApplyLayout(heap.heap(), &im, eye, c.level), ZB_OK) << fxkit::FormatName(f);
      EXPECT_EQ(heap.liveBlocks(), 0);
      const fxkit::Image expected = ReferenceLens(in, eye, c.level);
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(im.planes[p], expected.planes[p])
            << fxkit::FormatName(f) << " plane " << p << ", iris " << c.irisRadius << " at "
            << c.level;
      }
    }
  }
}

// YUYV and UYVY images of the same content are warped alike.
TEST(EyeLens, PackedOrdersAgree) {
  const fxkit::Image content = Random(GT_FORMAT_YUV444_PLANAR, 64, 48, 3);
  fxkit::Image yuyv = fxkit::ConvertTo(content, GT_FORMAT_YUYV);
  fxkit::Image uyvy = fxkit::ConvertTo(content, GT_FORMAT_UYVY);
  const EyeRecord eye = Eye(31, 23, 7);
  ASSERT_EQ(WarpEyeRegionPacked(&DefaultHeap, &yuyv.img, &eye, 200), ZB_OK);
  ASSERT_EQ(WarpEyeRegionPacked(&DefaultHeap, &uyvy.img, &eye, 200), ZB_OK);
  EXPECT_FALSE(fxkit::SameBytes(fxkit::ConvertTo(content, GT_FORMAT_YUYV), yuyv));
  EXPECT_TRUE(fxkit::SameBytes(fxkit::As444(yuyv), fxkit::As444(uyvy)));
}

TEST(EyeLens, RefusalsAndFailuresLeaveTheImage) {
  const EyeRecord eye = Eye(40, 30, 8);
  // Formats each pass does not take.
  const struct {
    GtFormat format;
    int32_t (*pass)(Heap*, GtImage*, const EyeRecord*, int32_t);
    int32_t status;
  } kRefusals[] = {
      {GT_FORMAT_YVYU, WarpEyeRegionPacked, ZB_INVALID_ARGUMENT},
      {GT_FORMAT_NV12, WarpEyeRegionPacked, ZB_INVALID_ARGUMENT},
      {GT_FORMAT_YUYV, EnlargeEyePlanar, ZB_UNSUPPORTED},
      {GT_FORMAT_GRAY, EnlargeEyePlanar, ZB_UNSUPPORTED},
      {GT_FORMAT_I420, EnlargeEyeNv12, ZB_UNSUPPORTED},
  };
  for (const auto& c : kRefusals) {
    fxkit::Image im = Random(c.format, 80, 60, 1);
    const fxkit::Image before = im;
    TestHeap heap;
    const int32_t r = c.pass(heap.heap(), &im.img, &eye, 200);
    EXPECT_EQ(r, c.status) << fxkit::FormatName(c.format);
    EXPECT_TRUE(fxkit::SameBytes(im, before)) << fxkit::FormatName(c.format);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  // A lens square leaving the image is refused before anything is read.
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    fxkit::Image im = Random(f, 80, 60, 1);
    const fxkit::Image before = im;
    const EyeRecord edge = Eye(4, 30, 8);
    EXPECT_EQ(ApplyLayout(&DefaultHeap, &im, edge, 200), ZB_INVALID_ARGUMENT);
    EXPECT_TRUE(fxkit::SameBytes(im, before));
  }
  // Every allocation failing in turn: the image stays as it was (the luma
  // pass) or keeps only a finished pass, and nothing stays allocated.
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_I420, GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    const fxkit::Image in = Random(f, 80, 60, 2);
    for (int64_t k = 1; k <= 6; ++k) {
      fxkit::Image im = in;
      TestHeap heap;
      heap.FailAt(k);
      const int32_t r = ApplyLayout(heap.heap(), &im, eye, 200);
      EXPECT_EQ(heap.liveBlocks(), 0) << fxkit::FormatName(f) << " " << k;
      if (heap.failedCount() == 0) {
        EXPECT_EQ(r, ZB_OK);
        continue;
      }
      EXPECT_EQ(r, ZB_NO_MEMORY) << fxkit::FormatName(f) << " " << k;
      if (k <= 3) {
        EXPECT_TRUE(fxkit::SameBytes(im, in)) << fxkit::FormatName(f) << " " << k;
      }
    }
  }
}

TEST(EyeLens, SmallRadii) {
  // A radius of 0 warps nothing and succeeds, except NV12, which refuses r < 2
  // after its luma pass.
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                     GT_FORMAT_YUYV, GT_FORMAT_NV12}) {
    fxkit::Image im = Random(f, 40, 40, 5);
    const fxkit::Image before = im;
    TestHeap heap;
    const int32_t r = ApplyLayout(heap.heap(), &im, Eye(20, 20, 0), 200);
    EXPECT_EQ(r, f == GT_FORMAT_NV12 ? ZB_INVALID_ARGUMENT : ZB_OK) << fxkit::FormatName(f);
    EXPECT_TRUE(fxkit::SameBytes(im, before));
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
  int32_t* h = nullptr;
  int32_t* v = nullptr;
  fxkit::Image im = Random(GT_FORMAT_NV12, 40, 40, 5);
  const EyeRecord none = Eye(20, 20, 0), one = Eye(20, 20, 1);
  ASSERT_EQ(BuildEyeWarpTables(&DefaultHeap, &im.img, &none, 200, &h, &v), ZB_OK);
  EXPECT_TRUE(h != nullptr && v != nullptr);
  HeapFree(&DefaultHeap, h);
  HeapFree(&DefaultHeap, v);
  // r = 2 in NV12 is warped.
  fxkit::Image two = Random(GT_FORMAT_NV12, 40, 40, 6);
  EXPECT_EQ(EnlargeEyeNv12(&DefaultHeap, &two.img, &one, 10), ZB_OK);
}

// At level 1 the pull is almost nil (no source lies a tenth of a pixel from
// its destination), yet pixels whose source falls between pixels change.
TEST(EyeLens, LevelOneBarelyPulls) {
  EyeLens lens;
  const EyeRecord eye = Eye(40, 40, 12);
  ASSERT_TRUE(EyeLensOf(&eye, 1, &lens));
  for (int32_t j = 1; j < lens.r; ++j) {
    for (int32_t i = 1; i <= fxwarp::DiscHalfWidth(lens.r, j); ++i) {
      const double pull = hypot(i, j) * (4096 - fxwarp::QuadrantScale(lens, i, j)) / 4096.0;
      EXPECT_LT(pull, 0.1) << i << "," << j;
    }
  }
  fxkit::Image im = Random(GT_FORMAT_YUV444_PLANAR, 80, 80, 9);
  const fxkit::Image before = im;
  ASSERT_EQ(EnlargeEyePlanar(&DefaultHeap, &im.img, &eye, 1), ZB_OK);
  EXPECT_GT(fxkit::ChangedPixels(before, im), 0);
}

}  // namespace
