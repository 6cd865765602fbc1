// Image validation and the seventeen importers against per-pixel references.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dq_internal.h"
#include "test_heap.h"

namespace {

// Converts images of formats 1 to 17 to a luma plane followed by interleaved Cb and Cr, and
// compares each byte with a reference that reads single pixels. Source makes random bytes in the
// layout of a format together with a header for them, and its Luma and Chroma methods say what the
// importer should produce. Y, Cb and Cr supply the colour conversion for the RGB formats and are
// themselves pinned by known values. The last test works on headers alone and checks which ones
// DqValidateImage accepts.
int32_t Y(int32_t r, int32_t g, int32_t b) { return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16; }
// The factors add up to 0, so every grey gives 128. The bias is 128 * 65536 + 32767, one short of
// a full half: pure blue then gives 16777215 >> 16 = 255, where a full half would give 256 and
// wrap to 0 in a byte. The lowest sum is 65535, so the value shifted is never negative and no
// clamp is needed.
int32_t Cb(int32_t r, int32_t g, int32_t b) { return (-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16; }
// Built like Cb with the same bias, so pure red stops at 255 for the same reason.
int32_t Cr(int32_t r, int32_t g, int32_t b) { return (32768 * r - 27439 * g - 5329 * b + 8421375) >> 16; }

// One source image of a format with random bytes, and the reference
// conversion of each pixel and each 2 x 2 block.
struct Source {
  uint32_t format, W, H;
  int32_t stride;
  std::vector<uint8_t> buf, p0, p1, p2;
  // The header may point at this array, and the array at the vectors of the same object, so a
  // Source has to stay where it was built; a copy would still refer to the first one.
  const uint8_t* planes[3];
  DqImage im{};

  Source(uint32_t f, uint32_t w, uint32_t h, std::mt19937& rng) : format(f), W(w), H(h) {
    const uint32_t bpp = DqFormatBitsPerPixel(f);
    // Rounds the row up to whole bytes and adds 0, 2 or 4 bytes of padding, so an importer that
    // confuses width with stride is caught.
    stride = static_cast<int32_t>((w * bpp + 7) / 8 + (rng() % 3) * 2);
    // These two formats get no padding, because their reference code steps through rows by W.
    if (f == 14 || f == 16) stride = static_cast<int32_t>(w);
    auto fill = [&](std::vector<uint8_t>& v, size_t n) {
      v.resize(n);
      for (auto& b : v) b = static_cast<uint8_t>(rng());
    };
    im.size = sizeof(DqImage);
    im.width = w;
    im.height = h;
    im.stride = stride;
    im.format = f;
    const size_t rows = h;
    // The formats differ in how many rows of chroma they hold: 7 and 8 have one for every image
    // row, while 9, 15 and 17 have one for two rows, rounded up for odd heights.
    switch (f) {
      case 7:
        fill(p0, rows * stride);
        fill(p1, rows * stride);
        break;
      case 8:
        fill(p0, rows * stride);
        fill(p1, rows * (stride / 2));
        fill(p2, rows * (stride / 2));
        break;
      case 9:
        fill(p0, rows * stride);
        fill(p1, ((rows + 1) / 2) * (stride / 2));
        fill(p2, ((rows + 1) / 2) * (stride / 2));
        break;
      case 15: case 17:
        fill(p0, rows * stride);
        fill(p1, ((rows + 1) / 2) * stride);
        break;
      case 11:
        fill(buf, rows * stride + 2 * ((rows * stride) / 4) + stride);
        break;
      case 14: case 16:
        fill(buf, static_cast<size_t>(w) * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
        break;
      default:
        fill(buf, rows * stride);
        break;
    }
    // For formats with separate planes the data field holds the address of a pointer array,
    // otherwise the address of the pixels. The third pointer stays null when there are only two
    // planes.
    if (!p0.empty()) {
      planes[0] = p0.data();
      planes[1] = p1.data();
      planes[2] = p2.empty() ? nullptr : p2.data();
      im.data = planes;
    } else {
      im.data = buf.data();
    }
  }
  uint8_t At(const std::vector<uint8_t>& v, int64_t s, int64_t x, int64_t y) const { return v[y * s + x]; }
  int32_t Luma(int32_t x, int32_t y) const {
    const int64_t s = stride;
    switch (format) {
      case 1: return At(buf, s, x, y);
      case 2: return At(buf, s, 2 * x, y);
      case 4: return At(buf, s, 2 * x + 1, y);
      // Two pixels share four bytes, with the luma of the even pixel at byte 2 and that of the odd
      // one at byte 0. So x = 4 reads byte 10 and x = 5 reads byte 8.
      case 13: return At(buf, s, (x & ~1) * 2 + ((x & 1) ? 0 : 2), y);
      case 3: case 5: case 6: {
        const int32_t n = format == 5 ? 4 : 3;
        const uint8_t* p = &buf[y * s + x * n];
        // Only format 6 stores red first; formats 3 and 5 store blue first, so the outer two bytes
        // swap.
        return format == 6 ? Y(p[0], p[1], p[2]) : Y(p[2], p[1], p[0]);
      }
      case 10: case 12: return At(buf, s, 3 * x, y);
      case 7: case 8: case 9: case 15: case 17: return At(p0, s, x, y);
      case 11: return At(buf, s, x, y);
      default: return At(buf, W, x, y);  // 14, 16
    }
  }
  // Chroma pair of block (i, j).
  void Chroma(int32_t i, int32_t j, int32_t* cb, int32_t* cr) const {
    const int64_t s = stride;
    // The top left pixel of the block. Chroma is taken from one sample and not averaged, and the
    // row depends on the format: 4 and 13 use the upper row, while 2, 3, 5, 6, 7, 8, 10 and 12 use
    // the lower one.
    const int32_t x = 2 * i, y = 2 * j;
    switch (format) {
      case 1: *cb = *cr = 128; return;
      case 2: *cb = At(buf, s, 2 * x + 1, y + 1); *cr = At(buf, s, 2 * x + 3, y + 1); return;
      case 4: *cb = At(buf, s, 2 * x, y); *cr = At(buf, s, 2 * x + 2, y); return;
      case 13: *cb = At(buf, s, 2 * x + 3, y); *cr = At(buf, s, 2 * x + 1, y); return;
      case 3: case 5: case 6: {
        const int32_t n = format == 5 ? 4 : 3;
        // The bottom right pixel of the block. For block (1, 0) in format 3 that is pixel (3, 1),
        // at byte s + 9.
        const uint8_t* p = &buf[(y + 1) * s + (x + 1) * n];
        const int32_t R = format == 6 ? p[0] : p[2], G = p[1], B = format == 6 ? p[2] : p[0];
        *cb = Cb(R, G, B);
        *cr = Cr(R, G, B);
        return;
      }
      case 10: case 12: *cb = At(buf, s, 3 * (x + 1) + 1, y + 1); *cr = At(buf, s, 3 * (x + 1) + 2, y + 1); return;
      case 7: *cb = At(p1, s, x, y + 1); *cr = At(p1, s, x + 1, y + 1); return;
      case 8: *cb = At(p1, s / 2, i, y + 1); *cr = At(p2, s / 2, i, y + 1); return;
      case 9: *cb = At(p1, s / 2, i, j); *cr = At(p2, s / 2, i, j); return;
      case 11: {
        // Both chroma planes follow the luma in one buffer, each a quarter of its size. With H =
        // 10 and a stride of 16 the luma takes 160 bytes, so the planes start at 160 and 200.
        const int64_t luma = static_cast<int64_t>(H) * s;
        *cb = buf[luma + j * (s / 2) + i];
        *cr = buf[(luma * 5) / 4 + j * (s / 2) + i];
        return;
      }
      case 14: case 15: {
        // Format 14 keeps the chroma behind the luma in one buffer and 15 in a plane of its own;
        // the byte order is the same.
        const uint8_t* c = format == 14 ? &buf[static_cast<size_t>(W) * H] : p1.data();
        const int64_t cs = format == 14 ? W : s;
        *cb = c[j * cs + x];
        *cr = c[j * cs + x + 1];
        return;
      }
      default: {  // 16, 17
        // Same layouts as 14 and 15, but with Cr stored before Cb.
        const uint8_t* c = format == 16 ? &buf[static_cast<size_t>(W) * H] : p1.data();
        const int64_t cs = format == 16 ? W : s;
        *cb = c[j * cs + x + 1];
        *cr = c[j * cs + x];
        return;
      }
    }
  }
};

TEST(Importers, AllSeventeenFormatsMatchThePerPixelReference) {
  std::mt19937 rng(5);
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  // The odd sizes matter: the output covers whole 2 x 2 blocks only, so 7 x 5 is imported as 6 x
  // 4.
  const uint32_t sizes[][2] = {{2, 2}, {7, 5}, {16, 10}, {33, 17}, {64, 48}};
  for (uint32_t f = 1; f <= 17; ++f) {
    for (const auto& sz : sizes) {
      Source src(f, sz[0], sz[1], rng);
      ASSERT_EQ(DqValidateImage(d, &src.im), 0) << "format " << f;
      const uint32_t W = sz[0] & ~1u, H = sz[1] & ~1u;
      // One luma byte per pixel, then H / 2 rows of W chroma bytes; 6 x 4 needs 24 + 12 = 36.
      std::vector<uint8_t> out(W * H + W * (H / 2), 0);
      DqBuffer buf{W, H, 1, 1, out.data(), nullptr};
      const uint32_t region[4] = {0, 0, W, H};
      DqImporters[f](&src.im, region, &buf, 0);
      for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
          ASSERT_EQ(out[y * W + x], src.Luma(static_cast<int32_t>(x), static_cast<int32_t>(y)))
              << "format " << f << " at " << x << "," << y;
        }
      }
      for (uint32_t j = 0; j < H / 2; ++j) {
        for (uint32_t i = 0; i < W / 2; ++i) {
          int32_t cb, cr;
          src.Chroma(static_cast<int32_t>(i), static_cast<int32_t>(j), &cb, &cr);
          ASSERT_EQ(out[W * H + j * W + 2 * i], cb) << "format " << f << " block " << i << "," << j;
          ASSERT_EQ(out[W * H + j * W + 2 * i + 1], cr) << "format " << f << " block " << i << "," << j;
        }
      }
    }
  }
  DqOps(d)->Destroy(d);
}

TEST(Importers, PlacementAndRegion) {
  std::mt19937 rng(9);
  Source src(1, 20, 12, rng);
  std::vector<uint8_t> out(20 * 12 + 20 * 6, 0);
  DqBuffer buf{20, 12, 1, 1, out.data(), nullptr};
  const uint32_t region[4] = {5, 3, 7, 5};  // made even: (4, 2) 6 x 4
  DqImporters[1](&src.im, region, &buf, 1);
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      // Pixels land at their own image coordinates, not at the buffer's origin, and the luma
      // around the region must stay 0.
      const bool inside = x >= 4 && x < 10 && y >= 2 && y < 6;
      EXPECT_EQ(out[y * 20 + x], inside ? src.Luma(x, y) : 0) << x << "," << y;
    }
  }
}

TEST(Importers, RgbKnownValues) {
  // Each row is R, G, B and then the expected Y, Cb, Cr. Fixed numbers are needed because the
  // comparison over all formats would miss an error shared by the reference and the importer.
  const int32_t cases[][6] = {{255, 0, 0, 76, 85, 255}, {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128}};
  for (const auto& c : cases) {
    EXPECT_EQ(Y(c[0], c[1], c[2]), c[3]);
    EXPECT_EQ(Cb(c[0], c[1], c[2]), c[4]);
    EXPECT_EQ(Cr(c[0], c[1], c[2]), c[5]);
    // Through the BGR importer.
    uint8_t px[2 * 2 * 3];
    for (int32_t i = 0; i < 4; ++i) {
      // Format 3 stores blue first, so the case is written backwards.
      px[3 * i] = static_cast<uint8_t>(c[2]);
      px[3 * i + 1] = static_cast<uint8_t>(c[1]);
      px[3 * i + 2] = static_cast<uint8_t>(c[0]);
    }
    DqImage im{};
    im.size = sizeof(DqImage);
    im.width = im.height = 2;
    im.stride = 6;
    im.format = 3;
    im.data = px;
    // Four luma bytes, then one Cb and one Cr for the single block.
    uint8_t out[6];
    DqBuffer buf{2, 2, 1, 1, out, nullptr};
    const uint32_t region[4] = {0, 0, 2, 2};
    DqImporters[3](&im, region, &buf, 0);
    EXPECT_EQ(out[0], c[3]);
    EXPECT_EQ(out[4], c[4]);
    EXPECT_EQ(out[5], c[5]);
  }
}

TEST(Validation, Table) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  std::vector<uint8_t> px(400 * 100, 0);
  // Returns a fresh zeroed header each time, so a field spoiled by one case cannot affect the
  // next.
  auto base = [&](uint32_t format, uint32_t width, int32_t stride) {
    DqImage im{};
    im.size = sizeof(DqImage);
    im.width = width;
    im.height = 10;
    im.stride = stride;
    im.format = format;
    im.data = px.data();
    return im;
  };
  DqImage im = base(1, 100, 100);
  EXPECT_EQ(DqValidateImage(d, &im), 0);
  EXPECT_EQ(DqValidateImage(nullptr, &im), -4);
  EXPECT_EQ(DqValidateImage(d, nullptr), -4);
  im.size = offsetof(DqImage, rollHint) - 4;
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  im.size = offsetof(DqImage, rollHint);  // covers exactly the data pointer
  EXPECT_EQ(DqValidateImage(d, &im), 0);
  for (uint32_t f : {0u, 18u, 255u}) {
    im = base(f, 100, 100);
    EXPECT_EQ(DqValidateImage(d, &im), -4);
  }
  // A row of 100 pixels at 3 bytes needs 300, so 299 is refused and 300 is the smallest stride
  // accepted.
  im = base(3, 100, 299);
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  im = base(3, 100, 300);
  EXPECT_EQ(DqValidateImage(d, &im), 0);
  // A negative stride is accepted too, so code using the stride must treat it as signed.
  im = base(3, 100, -300);
  EXPECT_EQ(DqValidateImage(d, &im), 0);
  im = base(1, 0, 100);
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  im = base(1, 100, 100);
  im.data = nullptr;
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  // Plane mode, format 15: the second plane's stride must cover the width.
  im = base(15, 100, 100);
  // With data null, the separate plane fields are used instead.
  im.data = nullptr;
  im.plane0Stride = 100;
  im.plane0 = px.data();
  im.plane1Stride = 99;
  im.plane1 = px.data();
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  im.plane1Stride = 100;
  EXPECT_EQ(DqValidateImage(d, &im), 0);
  // A plane format without planes is refused rather than read through null.
  im = base(7, 100, 100);
  im.data = nullptr;
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  // The array itself is present but its second entry is null, so checking only the data pointer
  // would not be enough.
  const uint8_t* missing[2] = {px.data(), nullptr};
  im.data = missing;
  EXPECT_EQ(DqValidateImage(d, &im), -4);
  DqOps(d)->Destroy(d);
}

}  // namespace
