/*
 * Checks the highlight blend, the rectangle brightness comparison, the idle progress callback and
 * the release of a template record. The blend is compared byte for byte with a small reference
 * formula on random images in packed and planar layouts, with overlays that also hang over the
 * image edges. The comparison is checked against plain luma sums, including ties and clipped
 * rectangles. The release test fills a record from a counting heap and expects no live block
 * afterwards.
 */
#include "zbkit/formatfx.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fx_test_util.h"
#include "gt/image.h"
#include "zb/beautifier.h"

namespace {

using fxtest::FillRandom;
using fxtest::MakeImage;
using fxtest::OwnedImage;

// The routines fit the beautifier's slots.
[[maybe_unused]] const HighlightBlendFn kBlends[] = {HighlightBlendPacked, HighlightBlendPlanar};
[[maybe_unused]] const LumaCompareFn kCompares[] = {RectLumaComparePacked, RectLumaComparePlanar};
[[maybe_unused]] const ZbProgressCallback kProgress = NoProgress;

// The target t mixes the two bounds of b + o by o squared; luma is moved towards t but not
// darkened. For b 100, o 200: s 300, lo 45, t = 45 + (210 * 40000 >> 16) = 173. With m 255 and
// strength 200 the result is 100 + (200 * 255 * 73 >> 16) = 156. The early return keeps t - b from
// going negative before the unsigned product, whose bound 65536 * 255 * 255 still fits in 32 bits.
int RefHighlight(int b, int o, int m, uint32_t strength) {
  const int s = b + o, lo = std::max(s - 255, 0);
  const int t = lo + (((std::min(s, 255) - lo) * o * o) >> 16);
  if (b >= t) return b;
  return std::min<uint32_t>(b + ((strength * static_cast<uint32_t>(m * (t - b))) >> 16), 255);
}

struct BlendCase {
  GtFormat format;
  bool packed;
  // Bytes from one luma sample to the next, and the byte of the first one: pixel 3 of a UYVY row
  // has its luma at 3 * 2 + 1 = 7.
  int step, offset;
};

class HighlightBlend : public ::testing::TestWithParam<BlendCase> {};

TEST_P(HighlightBlend, LightensLumaUnderTheCentredOverlay) {
  const BlendCase c = GetParam();
  std::mt19937 rng(c.format);
  // The 7x5 overlay starts at (9, 6), (6, 4), (-1, -1), (23, 15) and (-4, -2) for these; the last
  // three leave the 26x18 image and must be clipped.
  const GtRect rects[] = {{6, 4, 12, 9}, {6, 4, 6, 5}, {0, 0, 4, 3}, {20, 13, 12, 9}, {-3, -2, 5, 4}};
  for (const GtRect& r : rects) {
    for (uint32_t strength : {0u, 200u, 65536u}) {
      OwnedImage o;
      MakeImage(o, c.format, 26, 18, 3, rng);
      const OwnedImage before = o;
      const int ow = 7, oh = 5;
      std::vector<uint8_t> ov(ow * oh), mk(ow * oh);
      FillRandom(ov, rng);
      FillRandom(mk, rng);
      GtImage overlay{GT_FORMAT_GRAY, ow, oh, {{ow, ov.data()}}};
      GtImage mask{GT_FORMAT_GRAY, ow, oh, {{ow, mk.data()}}};
      const auto fn = c.packed ? HighlightBlendPacked : HighlightBlendPlanar;
      ASSERT_EQ(fn(nullptr, &o.img, &overlay, &mask, r, static_cast<int32_t>(strength)), ZB_OK);
      OwnedImage want = before;
      // The shift rounds down for negative values as well: a rectangle 5 wide gives (5 - 7 + 1) >>
      // 1 = -1, where dividing by 2 would give 0 and place the overlay one pixel off.
      const int ox = r.x + ((r.width - ow + 1) >> 1), oy = r.y + ((r.height - oh + 1) >> 1);
      const int S = o.img.planes[0].stride;
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          const int px = ox + x, py = oy + y;
          if (px < 0 || py < 0 || px >= 26 || py >= 18) continue;
          uint8_t& b = want.planes[0][py * S + px * c.step + c.offset];
          b = static_cast<uint8_t>(RefHighlight(b, ov[y * ow + x], mk[y * ow + x], strength));
        }
      // Whole planes are compared, so a write to chroma or outside the overlay fails here too.
      for (int p = 0; p < 3; ++p) ASSERT_EQ(o.planes[p], want.planes[p]) << r.x << "," << r.y;
      if (strength == 0) {
        ASSERT_EQ(o.planes[0], before.planes[0]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HighlightBlend,
                         ::testing::Values(BlendCase{GT_FORMAT_YUYV, true, 2, 0},
                                           BlendCase{GT_FORMAT_UYVY, true, 2, 1},
                                           BlendCase{GT_FORMAT_YUV444_PLANAR, false, 1, 0},
                                           BlendCase{GT_FORMAT_NV12, false, 1, 0},
                                           BlendCase{GT_FORMAT_I420, false, 1, 0}));

TEST(HighlightBlend, NoChangeCasesAndPlacement) {
  std::mt19937 rng(2);
  OwnedImage o;
  MakeImage(o, GT_FORMAT_I420, 16, 12, 0, rng);
  const OwnedImage before = o;
  std::vector<uint8_t> zeros(25, 0), full(25, 255);
  GtImage zeroImg{GT_FORMAT_GRAY, 5, 5, {{5, zeros.data()}}};
  GtImage fullImg{GT_FORMAT_GRAY, 5, 5, {{5, full.data()}}};
  const GtRect r{2, 2, 8, 8};
  // A zero mask makes the added share 0; a zero overlay makes the target 0, and no luma value lies
  // below that.
  ASSERT_EQ(HighlightBlendPlanar(nullptr, &o.img, &fullImg, &zeroImg, r, 65536), ZB_OK);  // mask 0
  ASSERT_EQ(HighlightBlendPlanar(nullptr, &o.img, &zeroImg, &fullImg, r, 65536), ZB_OK);  // overlay 0
  for (int p = 0; p < 3; ++p) EXPECT_EQ(o.planes[p], before.planes[p]);
  // An overlay one pixel larger than the rectangle starts at its corner.
  for (auto& v : o.planes[0]) v = 0;
  const GtRect small{3, 4, 4, 4};
  // On black luma the full overlay has target 253, and 256 * 255 * 253 >> 16 = 252, so covered
  // pixels become non-zero: x 3 to 7, y 4 to 8.
  ASSERT_EQ(HighlightBlendPlanar(nullptr, &o.img, &fullImg, &fullImg, small, 256), ZB_OK);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 3 && x < 8 && y >= 4 && y < 9;
      EXPECT_EQ(o.planes[0][y * 16 + x] != 0, in) << x << "," << y;
    }
  // The mask must match the overlay's size; 4x5 against 5x5 is refused.
  GtImage tinyMask{GT_FORMAT_GRAY, 4, 5, {{4, full.data()}}};
  EXPECT_EQ(HighlightBlendPlanar(nullptr, &o.img, &fullImg, &tinyMask, r, 256), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(HighlightBlendPacked(nullptr, &o.img, nullptr, &fullImg, r, 256), ZB_INVALID_ARGUMENT);
}

TEST(RectLumaCompare, SumsAndTies) {
  std::mt19937 rng(3);
  OwnedImage pk, pl;
  MakeImage(pk, GT_FORMAT_UYVY, 20, 10, 2, rng);
  MakeImage(pl, GT_FORMAT_YUV422_PLANAR, 20, 10, 2, rng);
  const GtRect a{2, 2, 4, 4}, b{10, 3, 4, 4};
  auto sum = [](const OwnedImage& o, const GtRect& r, int step, int off) {
    uint32_t s = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, o.img.height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, o.img.width); ++x)
        s += o.planes[0][y * o.img.planes[0].stride + x * step + off];
    return s;
  };
  // The answer is 2 when the second rectangle has the strictly smaller sum, otherwise 1, so a tie
  // gives 1.
  EXPECT_EQ(RectLumaComparePacked(nullptr, &pk.img, &a, &a), 1);
  EXPECT_EQ(RectLumaComparePacked(nullptr, &pk.img, &a, &b), sum(pk, b, 2, 1) < sum(pk, a, 2, 1) ? 2 : 1);
  EXPECT_EQ(RectLumaComparePacked(nullptr, &pk.img, &b, &a), sum(pk, a, 2, 1) < sum(pk, b, 2, 1) ? 2 : 1);
  EXPECT_EQ(RectLumaComparePlanar(nullptr, &pl.img, &a, &b), sum(pl, b, 1, 0) < sum(pl, a, 1, 0) ? 2 : 1);
  // Rectangles reaching out of the image are summed over their inside part.
  for (auto& v : pl.planes[0]) v = 10;
  // Clipped to the 20x10 image, the first rectangle is the same 5x4 area as the second: both sum
  // to 200 and tie in either order.
  const GtRect out{15, 6, 100, 100}, inside{15, 6, 5, 4};
  EXPECT_EQ(RectLumaComparePlanar(nullptr, &pl.img, &out, &inside), 1);
  EXPECT_EQ(RectLumaComparePlanar(nullptr, &pl.img, &inside, &out), 1);
  // Nothing of this one lies inside, so its sum is 0, which is less than 200.
  const GtRect far{-500, -500, 10, 10};
  EXPECT_EQ(RectLumaComparePlanar(nullptr, &pl.img, &inside, &far), 2);
  EXPECT_EQ(NoProgress(nullptr, 1, 5), 0);
}

TEST(ReleaseTemplateRecordUnchecked, FreesOnceAndKeepsTheCounts) {
  TestHeap th;
  Heap* heap = th.heap();
  TemplateRecord rec{};
  ASSERT_EQ(GtImageAlloc(heap, &rec.workImage, 8, 6, GT_FORMAT_I420), ZB_OK);
  ASSERT_EQ(CreateGrayImage(heap, &rec.templateImage, 5, 5), ZB_OK);
  rec.points = static_cast<GtPoint*>(HeapAlloc(heap, 250 * sizeof(GtPoint)));
  rec.outlineIndices = static_cast<uint8_t*>(HeapAlloc(heap, 31));
  rec.outlineCount = 31;
  rec.triangles = static_cast<int32_t*>(HeapAlloc(heap, 42 * 12));
  rec.triangleCount = 42;
  // Three I420 planes, one gray plane and the three arrays.
  EXPECT_EQ(th.liveBlocks(), 3 + 1 + 3);
  EXPECT_EQ(ReleaseTemplateRecordUnchecked(&heap, &rec), 0);
  EXPECT_EQ(th.liveBlocks(), 0);
  const GtImage empty{};
  EXPECT_EQ(std::memcmp(&rec.workImage, &empty, sizeof empty), 0);
  EXPECT_EQ(std::memcmp(&rec.templateImage, &empty, sizeof empty), 0);
  EXPECT_EQ(rec.points, nullptr);
  EXPECT_EQ(rec.outlineIndices, nullptr);
  EXPECT_EQ(rec.triangles, nullptr);
  // The counts outlive the arrays, so a reader of a released record must test the pointers and not
  // the counts.
  EXPECT_EQ(rec.outlineCount, 31);
  EXPECT_EQ(rec.triangleCount, 42);
  EXPECT_EQ(ReleaseTemplateRecordUnchecked(&heap, &rec), 0);
  EXPECT_EQ(th.badFrees(), 0);
  // A descriptor that is not a valid image still has its planes given back.
  TemplateRecord part{};
  part.templateImage.format = GT_FORMAT_GRAY;
  part.templateImage.planes[0].data = static_cast<uint8_t*>(HeapAlloc(heap, 10));
  EXPECT_EQ(ReleaseTemplateRecordUnchecked(&heap, &part), 0);
  EXPECT_EQ(th.liveBlocks(), 0);
}

}  // namespace
