/*
 * Checks the rotated samplers pixel by pixel against a slow reference that multiplies every offset
 * out. Offset turns a patch position into a whole-pixel source offset, the test adds the centre,
 * and a direct read of the source gives the expected byte, or a fill value where the position
 * falls outside. Output blocks come from a counting heap and belong to the caller, hence the frees
 * and the checks for live blocks. ExtractRotatedPatch comes last, because it is compared with the
 * samplers tested before it.
 */
#include "gt/rotate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gt/fixmath.h"
#include "image_test_util.h"
#include "test_heap.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;
using imgtest::Px;

// Rounds a Q16 product to the nearest whole number, halves away from zero. The first shift keeps
// one fraction bit and the + 1 rounds on it: 0x8000 (0.5) goes to 1, 2, then 1. The v - 1 mirrors
// this for negatives: -0x8000 becomes -0x8001, then -2, -1 and -1, where without it -0.5 would end
// at 0.
int64_t R(int64_t v) { return (((v < 0 ? v - 1 : v) >> 15) + 1) >> 1; }

// Plain reference: the turned offset of patch pixel (i, j) by multiplication.
void Offset(int w, int h, int angle, int i, int j, int64_t* du, int64_t* dv) {
  // The tables have one entry per 5 degrees and are read at minus the angle. The extra 2 in 362
  // makes the division by 5 pick the nearest step: angle 0 gives 2 / 5 = 0, as does everything
  // from -2 to 2, while 3 gives 359 / 5 = 71, the 355-degree step.
  int m = (362 - angle) % 360;
  // The remainder keeps the sign of its left side, so 725 gives -363 % 360 = -3, lifted here to
  // 357. A negative m could index before the start of the tables.
  if (m < 0) m += 360;
  const int64_t c = kCos5Q16[m / 5], s = kSin5Q16[m / 5];
  // The patch turns about pixel (w / 2, h / 2), so an even size reaches one pixel further to the
  // left and top: width 4 spans -2 to 1.
  const int64_t u = i - w / 2, v = j - h / 2;
  *du = R(u * c + v * s);
  *dv = R(-u * s + v * c);
}

int ChromaRef(const GtImage& img, int plane, int64_t x, int64_t y) {
  // Chroma sizes round down, so the last column of an odd image has no sample of its own. At width
  // 21, x = 20 halves to 10 but the last chroma column is 9, which is reused. The inner max keeps
  // the index at 0 when the width is below 2.
  const int64_t hx = std::min<int64_t>(x >> 1, std::max(img.width / 2 - 1, 0));
  const int64_t hy = std::min<int64_t>(y >> 1, std::max(img.height / 2 - 1, 0));
  switch (img.format) {
    case GT_FORMAT_YUV444_PLANAR: return Px(img, plane, x, y);
    case GT_FORMAT_YUV422_PLANAR: return Px(img, plane, hx, y);
    case GT_FORMAT_I420: return Px(img, plane, hx, hy);
    // Semi-planar chroma lies in plane 1 as byte pairs, so column hx starts at byte 2 * hx. NV12
    // stores component 1 first, NV21 component 2.
    case GT_FORMAT_NV12: return Px(img, 1, 2 * hx + (plane == 2), hy);
    default: return Px(img, 1, 2 * hx + (plane == 1), hy);  // NV21
  }
}

// Mixes angles that share step 0 (0, 1, 2, -2, 358, 362), quarter turns, and values outside 0 to
// 359 that have to be reduced first.
const int kAngles[] = {0, 1, 2, -2, 3, 7, 30, 45, 90, 135, 180, 200, 270, 358, 362, -90, 725};

TEST(SampleRotatedPlane, MatchesReference) {
  std::mt19937 rng(31);
  const GtFormat formats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                              GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_GRAY};
  for (GtFormat f : formats) {
    OwnedImage img = MakeImage(f, 21, 15, &rng);
    for (int plane = 0; plane < (f == GT_FORMAT_GRAY ? 1 : 3); ++plane) {
      for (int angle : kAngles) {
        for (int scale : {1, 2}) {
          // At scale 2 the centre (10, 7) lands on (20, 14), the last pixel of the odd-sized
          // image, which exercises the chroma limit. The centre (1, 1) pushes part of the patch
          // over the top left edge.
          for (GtPoint c : {GtPoint{10, 7}, GtPoint{1, 1}, GtPoint{5, 7}}) {
            const GtPatchSize size = {9, 6};
            TestHeap heap;
            uint8_t* out = nullptr;
            ASSERT_EQ(SampleRotatedPlane(plane, heap.heap(), &img.img, &c, &size, angle, scale,
                                         &out),
                      ZB_OK);
            // The fill follows the image format, not the plane: luma outside a YUV image is 128
            // too.
            const int fill = f == GT_FORMAT_GRAY ? 0 : 128;
            for (int j = 0; j < size.height; ++j) {
              for (int i = 0; i < size.width; ++i) {
                int64_t du, dv;
                Offset(size.width, size.height, angle, i, j, &du, &dv);
                // The offset is rounded before it is scaled, so scale 2 reads even coordinates
                // only. Scaling first would pick other pixels.
                const int64_t x = scale * (c.x + du), y = scale * (c.y + dv);
                int want = fill;
                if (x >= 0 && x < 21 && y >= 0 && y < 15) {
                  want = plane == 0 ? Px(img.img, 0, x, y) : ChromaRef(img.img, plane, x, y);
                }
                ASSERT_EQ(out[j * size.width + i], want)
                    << std::hex << f << std::dec << " plane " << plane << " angle " << angle;
              }
            }
            // Once the caller's patch is freed, a block still live would be one the sampler kept.
            HeapFree(heap.heap(), out);
            EXPECT_EQ(heap.liveBlocks(), 0);
          }
        }
      }
    }
  }
}

TEST(SampleRotatedPlane, SmallAnglesGiveTheUprightWindow) {
  std::mt19937 rng(32);
  OwnedImage img = MakeImage(GT_FORMAT_GRAY, 20, 20, &rng);
  const GtPoint c = {5, 5};
  const GtPatchSize size = {4, 3};
  // These angles all fall in step 0, so each pixel is a plain read at twice its upright position.
  // The 2 and 1 subtracted below are 4 / 2 and 3 / 2, and the window spans x 6 to 12 and y 8 to
  // 12, so no fill is involved.
  for (int angle : {0, 1, 2, -2, 358, 362}) {
    TestHeap heap;
    uint8_t* out = nullptr;
    ASSERT_EQ(SampleRotatedPlane(0, heap.heap(), &img.img, &c, &size, angle, 2, &out), ZB_OK);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[j * 4 + i], Px(img.img, 0, 2 * (5 + i - 2), 2 * (5 + j - 1))) << angle;
      }
    }
    HeapFree(heap.heap(), out);
  }
}

TEST(SampleRotatedPlane, Failures) {
  std::mt19937 rng(33);
  OwnedImage img = MakeImage(GT_FORMAT_I420, 8, 8, &rng);
  OwnedImage rgb = MakeImage(GT_FORMAT_RGB24, 8, 8, &rng);
  OwnedImage gray = MakeImage(GT_FORMAT_GRAY, 8, 8, &rng);
  const GtPoint c = {4, 4};
  const GtPatchSize size = {4, 4};
  TestHeap heap;
  uint8_t* out = nullptr;
  EXPECT_EQ(SampleRotatedPlane(0, heap.heap(), &img.img, &c, &size, 0, 1, nullptr),
            ZB_INVALID_ARGUMENT);
  // An unsuitable format and a chroma plane asked of a gray image are both reported as
  // unsupported, not as a bad argument.
  EXPECT_EQ(SampleRotatedPlane(0, heap.heap(), &rgb.img, &c, &size, 0, 1, &out), ZB_UNSUPPORTED);
  EXPECT_EQ(SampleRotatedPlane(1, heap.heap(), &gray.img, &c, &size, 0, 1, &out), ZB_UNSUPPORTED);
  heap.FailAt(1);
  EXPECT_EQ(SampleRotatedPlane(0, heap.heap(), &img.img, &c, &size, 0, 1, &out), ZB_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(SampleRotatedPacked, MatchesReferenceAndSkipsTheLastPixel) {
  std::mt19937 rng(34);
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    OwnedImage img = MakeImage(f, 12, 9, &rng);
    for (int plane : {1, 2}) {
      for (int angle : kAngles) {
        const GtPoint c = {6, 4};
        // Upright, 15 columns about x = 6 span -1 to 13, so the patch crosses both sides of the
        // 12-pixel row.
        const GtPatchSize size = {15, 7};
        TestHeap heap;
        uint8_t* out = nullptr;
        ASSERT_EQ(SampleRotatedPacked(plane, heap.heap(), &img.img, &c, &size, angle, 1, &out),
                  ZB_OK);
        // Byte of the wanted component within a four-byte group that two pixels share. Pixels 4
        // and 5 both read the group at byte 8; in YUYV component 2 is then byte 11.
        const int off = f == GT_FORMAT_YUYV ? (plane == 2 ? 3 : 1) : (plane == 2 ? 2 : 0);
        for (int j = 0; j < size.height; ++j) {
          for (int i = 0; i < size.width; ++i) {
            int64_t du, dv;
            Offset(size.width, size.height, angle, i, j, &du, &dv);
            const int64_t x = c.x + du, y = c.y + dv;
            // Pixels 0..10 are read; pixel 11 (byte 22, not below 24 - 3) never.
            const int want = (x >= 0 && x <= 10 && y >= 0 && y < 9)
                                 ? Px(img.img, 0, 4 * (x >> 1) + off, y)
                                 : 128;
            ASSERT_EQ(out[j * size.width + i], want) << angle;
          }
        }
        HeapFree(heap.heap(), out);
      }
    }
  }
  OwnedImage nv = MakeImage(GT_FORMAT_NV12, 8, 8, &rng);
  const GtPoint c = {4, 4};
  const GtPatchSize size = {4, 4};
  TestHeap heap;
  uint8_t* out = nullptr;
  // Here a format of the wrong kind is a bad argument, whereas the plane sampler answers
  // unsupported.
  EXPECT_EQ(SampleRotatedPacked(1, heap.heap(), &nv.img, &c, &size, 0, 1, &out),
            ZB_INVALID_ARGUMENT);
}

TEST(RotateGrayBuffer, SizesContentAndFailures) {
  std::vector<uint8_t> src(40);
  // Values start at 1 so that a source pixel can't be mistaken for the fill of 0.
  for (int i = 0; i < 40; ++i) src[i] = static_cast<uint8_t>(i + 1);
  // Expected sizes are the turned bounding box rounded to the nearest pixel. At 30 degrees, 10 *
  // 0.866 + 4 * 0.5 = 10.66 gives 11 and 10 * 0.5 + 4 * 0.866 = 8.46 gives 8.
  struct Case {
    int angle, w, h;
  } cases[] = {{90, 4, 10}, {45, 10, 10}, {0, 10, 4}, {180, 10, 4}, {-90, 4, 10}, {30, 11, 8}};
  for (const Case& c : cases) {
    TestHeap heap;
    uint8_t* out = nullptr;
    int32_t w = -1, h = -1;
    ASSERT_EQ(RotateGrayBuffer(heap.heap(), src.data(), 10, 4, c.angle, &out, &w, &h), ZB_OK);
    EXPECT_EQ(w, c.w) << c.angle;
    EXPECT_EQ(h, c.h) << c.angle;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        int64_t du, dv;
        Offset(w, h, c.angle, i, j, &du, &dv);
        // The middle of the output falls on the source's (10 / 2, 4 / 2), which is why Offset is
        // given the output size rather than the source size.
        const int64_t x = 5 + du, y = 2 + dv;
        const int want = (x >= 0 && x < 10 && y >= 0 && y < 4) ? src[y * 10 + x] : 0;
        ASSERT_EQ(out[j * w + i], want) << c.angle;
      }
    }
    HeapFree(heap.heap(), out);
  }
  TestHeap heap;
  // The outputs start non-null and non-zero, so the checks below show that the failing call itself
  // cleared them.
  uint8_t* out = reinterpret_cast<uint8_t*>(&heap);
  int32_t w = 5, h = 5;
  EXPECT_EQ(RotateGrayBuffer(heap.heap(), nullptr, 10, 4, 0, &out, &w, &h), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(RotateGrayBuffer(heap.heap(), src.data(), 0, 4, 0, &out, &w, &h), ZB_INVALID_ARGUMENT);
  heap.FailAt(1);
  EXPECT_EQ(RotateGrayBuffer(heap.heap(), src.data(), 10, 4, 0, &out, &w, &h), ZB_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(ExtractRotatedPatch, LumaAndRedDifferencePatches) {
  std::mt19937 rng(35);
  for (GtFormat f : imgtest::kYuvFormats) {
    OwnedImage img = MakeImage(f, 16, 12, &rng);
    const GtPoint c = {8, 6};
    const GtPatchSize size = {7, 5};
    TestHeap heap;
    Heap* h = heap.heap();
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
    const int32_t r = ExtractRotatedPatch(&h, &img.img, &c, &size, 30, 1, &luma, &chroma);
    if (f == GT_FORMAT_GRAY) {
      EXPECT_EQ(r, ZB_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(r, ZB_OK) << std::hex << f;
    uint8_t* want = nullptr;
    // The packed sampler is tested above for components 1 and 2 only, so the luma of packed
    // formats is worked out pixel by pixel here.
    if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
      ASSERT_EQ(SampleRotatedPacked(2, h, &img.img, &c, &size, 30, 1, &want), ZB_OK);
      for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 7; ++i) {
          int64_t du, dv;
          Offset(7, 5, 30, i, j, &du, &dv);
          const int64_t x = c.x + du, y = c.y + dv;
          // Luma is every second byte, from byte 0 in YUYV and byte 1 in UYVY. The limit is 15 and
          // not 16 because the last pixel of a row is left out, as it is for packed chroma.
          const int l = (x >= 0 && x < 15 && y >= 0 && y < 12)
                            ? Px(img.img, 0, 2 * x + (f == GT_FORMAT_UYVY), y)
                            : 128;
          ASSERT_EQ(luma[j * 7 + i], l);
        }
      }
    } else {
      uint8_t* wantLuma = nullptr;
      ASSERT_EQ(SampleRotatedPlane(0, h, &img.img, &c, &size, 30, 1, &wantLuma), ZB_OK);
      EXPECT_EQ(0, memcmp(luma, wantLuma, 35));
      HeapFree(h, wantLuma);
      ASSERT_EQ(SampleRotatedPlane(2, h, &img.img, &c, &size, 30, 1, &want), ZB_OK);
    }
    EXPECT_EQ(0, memcmp(chroma, want, 35));
    for (uint8_t* p : {luma, chroma, want}) HeapFree(h, p);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(ExtractRotatedPatch, NotApplicableAndAllocationFailures) {
  std::mt19937 rng(36);
  OwnedImage img = MakeImage(GT_FORMAT_NV21, 16, 12, &rng);
  const GtPatchSize size = {7, 5};
  TestHeap heap;
  Heap* h = heap.heap();
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
  // Each centre lies just outside the 16 x 12 image: x equal to the width, x below 0, y equal to
  // the height.
  for (GtPoint c : {GtPoint{16, 0}, GtPoint{-1, 3}, GtPoint{3, 12}}) {
    EXPECT_EQ(ExtractRotatedPatch(&h, &img.img, &c, &size, 0, 1, &luma, &chroma),
              ZB_NOT_APPLICABLE);
  }
  const GtPoint c = {8, 6};
  EXPECT_EQ(ExtractRotatedPatch(&h, nullptr, &c, &size, 0, 1, &luma, &chroma), ZB_NOT_APPLICABLE);
  EXPECT_EQ(ExtractRotatedPatch(&h, &img.img, &c, nullptr, 0, 1, &luma, &chroma),
            ZB_NOT_APPLICABLE);
  EXPECT_EQ(ExtractRotatedPatch(&h, &img.img, &c, &size, 0, 1, &luma, nullptr), ZB_NOT_APPLICABLE);
  // The refusals above must all be decided before the heap is used.
  EXPECT_EQ(heap.allocCount(), 0);
  // One format for each way of sampling: separate planes and packed.
  for (GtFormat f : {GT_FORMAT_NV21, GT_FORMAT_YUYV}) {
    OwnedImage im = MakeImage(f, 16, 12, &rng);
    ForEachAllocationFailure(
        [&](TestHeap& th) {
          Heap* hh = th.heap();
          // Starting from null lets the check on l below tell a run that got a luma patch from one
          // that didn't.
          uint8_t* l = nullptr;
          uint8_t* ch = nullptr;
          const int32_t r = ExtractRotatedPatch(&hh, &im.img, &c, &size, 45, 1, &l, &ch);
          if (l) HeapFree(hh, l);  // left for the caller when the chroma fails
          if (r == ZB_OK) HeapFree(hh, ch);
          return r;
        },
        [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  }
}

}  // namespace
