// Skin colour weights: the weight of a pixel by its colour distance, the
// luma floor and its fade, the hue gates of the two sets, the largest
// distance, the nearest-neighbour sampling into masks of any size, and the
// colour model of a face.
#include <gtest/gtest.h>

#include <string.h>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "gt/image.h"
#include "skin_test_support.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;
using skintest::Painted;

// A record over image with a gray mask of mw x mh filled with fill.
struct MaskRecord {
  Image image;
  HandBuiltBeautifier rec;
  MaskRecord(Image im, int32_t mw, int32_t mh, uint8_t fill = 0)
      : image(std::move(im)), rec(&DefaultHeap, &image.img, {}) {
    EXPECT_EQ(CreateGrayImage(&DefaultHeap, &rec->maskImage, mw, mh), ZB_OK);
    memset(rec->maskImage.planes[0].data, fill, static_cast<size_t>(mw) * mh);
  }
  uint8_t At(int32_t x, int32_t y) {
    return rec->maskImage.planes[0].data[static_cast<size_t>(y) * rec->maskImage.width + x];
  }
};

// An image whose pixel (0, 0) has the given colour and whose others are far
// from it, so that the largest distance is large.
Image OnePixel(int32_t Y, int32_t U, int32_t V, int32_t w = 4, int32_t h = 2) {
  return Painted(w, h, [&](int32_t x, int32_t y, int32_t* c) {
    const bool first = x == 0 && y == 0;
    c[0] = first ? Y : 250;
    c[1] = first ? U : 250;
    c[2] = first ? V : 10;
  });
}

// The gates on a pixel at the means (distance 0, base weight 255): full 255,
// half 127, a quarter 63. The points were worked out by hand from the gate
// inequalities; (62, 170) passes the saturated set's half gate and only the
// pale set's quarter.
TEST(SkinColourMask, HueGates) {
  struct Case {
    int32_t U, V;
    int64_t saturation;
    uint8_t want;
  };
  const int64_t pale = 1999 * int64_t{4096}, saturated = 2000 * int64_t{4096};
  const Case cases[] = {
      {114, 147, pale, 255},      {114, 147, saturated, 255},  // the default skin colour
      {126, 130, pale, 127},      {155, 120, pale, 63},
      {62, 170, saturated, 127},  {62, 170, pale, 63},
      {95, 150, saturated, 63},   {96, 150, saturated, 255},
  };
  for (const Case& c : cases) {
    MaskRecord m(OnePixel(150, c.U, c.V), 4, 2);
    const int32_t means[3] = {150, c.U, c.V};
    EXPECT_EQ(SkinColourMask(m.rec.get(), &m.image.img, means, kDefaultSkinAxes, c.saturation),
              ZB_OK);
    EXPECT_EQ(m.At(0, 0), c.want) << c.U << "," << c.V << " saturation " << c.saturation;
  }
}

// The luma floor: 40 up to a mean luma of 79, 60 up to 119, 80 from 120;
// below it the weight w = 4096 falls with t^3, t = Y * 4096 / F (each power
// shifted by 12), and the index is round(w * 255 / 4096). Worked by hand:
//   F 60, Y 30: t 2048, t^2 1024, t^3 512 -> index 32 (weight 2);
//   F 60, Y 59: t 4027, 3959, 3892 -> index 242 (252);
//   F 40, Y 39: t 3993, 3892, 3794 -> index 236 (244);
//   F 80, Y 70: t 3584, 3136, 2744 -> index 171 (96).
TEST(SkinColourMask, LumaFloorFadesTheWeight) {
  struct Case {
    int32_t meanY, Y;
    uint8_t want;
  };
  const Case cases[] = {
      {100, 30, 2}, {100, 59, 252}, {100, 60, 255}, {79, 39, 244},  {79, 40, 255},
      {119, 70, 255}, {120, 70, 96}, {120, 40, 2},  {80, 59, 252},
  };
  // Eigenvector 0 without its luma component: the distance of a pixel at the
  // mean chroma is 0 whatever its luma, so only the fade acts.
  int32_t axes[9];
  memcpy(axes, kDefaultSkinAxes, sizeof(axes));
  axes[0] = 0;
  for (const Case& c : cases) {
    MaskRecord m(OnePixel(c.Y, 114, 147), 4, 2);
    const int32_t means[3] = {c.meanY, 114, 147};
    ASSERT_EQ(SkinColourMask(m.rec.get(), &m.image.img, means, axes, kDefaultSkinSaturation),
              ZB_OK);
    EXPECT_EQ(m.At(0, 0), c.want) << "mean luma " << c.meanY << ", luma " << c.Y;
  }
}

// The distance: a pixel at d = D - 1 gets w = 4096 - floor((D - 1) 4096 / D),
// a small positive weight (index 0, weight 1); pixels at the largest
// distance keep the mask's value; a uniform image (D = 0) gives 97 with the
// mask untouched.
TEST(SkinColourMask, LargestDistance) {
  // Three pixels along V from the default means: V = 147 (at the mean), 148
  // and 149 (the largest distance D).
  Image im = Painted(3, 1, [](int32_t x, int32_t, int32_t* c) {
    c[0] = 130;
    c[1] = 114;
    c[2] = 147 + x;
  });
  MaskRecord m(im, 3, 1, 7);
  ASSERT_EQ(SkinColourMask(m.rec.get(), &m.image.img, kDefaultSkinMeans, kDefaultSkinAxes,
                           kDefaultSkinSaturation),
            ZB_OK);
  EXPECT_EQ(m.At(0, 0), 255);
  // d = 130 of D = 260 (127 + 3 per level of V on the two axes): w = 2048,
  // index 128, kSkinMaskWeight[128] = 41, full gate.
  EXPECT_EQ(m.At(1, 0), kSkinMaskWeight[128]);
  EXPECT_EQ(m.At(2, 0), 7);  // at D: the caller's value stays

  // A pixel at d = D - 1 on a unit axis (P1 = V): means V 140, pixels at
  // V 140, 149 (d 9) and 150 (d 10 = D): w = 4096 - 9 * 4096 / 10 = 410,
  // index round(410 * 255 / 4096) = 26, weight 1 (full gate).
  const int32_t axes[9] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
  Image ramp = Painted(3, 1, [](int32_t x, int32_t, int32_t* c) {
    c[0] = 130;
    c[1] = 114;
    c[2] = x == 0 ? 140 : x == 1 ? 149 : 150;
  });
  const int32_t means[3] = {130, 114, 140};
  MaskRecord r(ramp, 3, 1);
  ASSERT_EQ(SkinColourMask(r.rec.get(), &r.image.img, means, axes, kDefaultSkinSaturation), ZB_OK);
  EXPECT_EQ(r.At(0, 0), 255);
  EXPECT_EQ(r.At(1, 0), 1);
  EXPECT_EQ(r.At(2, 0), 0);

  Image flat = Painted(4, 4, [](int32_t, int32_t, int32_t* c) {
    c[0] = 130;
    c[1] = 114;
    c[2] = 147;
  });
  MaskRecord u(flat, 4, 4, 9);
  EXPECT_EQ(SkinColourMask(u.rec.get(), &u.image.img, kDefaultSkinMeans, kDefaultSkinAxes,
                           kDefaultSkinSaturation),
            ZB_NOT_APPLICABLE);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(u.At(x, y), 9);
  }
}

// The mask samples the image nearest-neighbour at mx * ((W << 16) / mW) >> 16
// whatever the two sizes; packed pairs are weighed by their first luma.
TEST(SkinColourMask, SamplingAndLayouts) {
  // Pixel pair x / 2 of a 12 x 6 image has V = 147 + (x / 2) % 3 (weights
  // 255, 41 and the caller's 0 at the largest distance), the same samples in
  // every layout.
  Image im = Painted(12, 6, [](int32_t x, int32_t, int32_t* c) {
    c[0] = 130;
    c[1] = 114;
    c[2] = 147 + (x / 2) % 3;
  });
  const uint8_t byColumn[3] = {255, kSkinMaskWeight[128], 0};
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
                     GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    const Image conv = fxkit::ConvertTo(im, f);
    for (const auto& [mw, mh] : {std::pair<int32_t, int32_t>{12, 6}, {5, 3}, {25, 13}}) {
      MaskRecord m(conv, mw, mh);
      ASSERT_EQ(SkinColourMask(m.rec.get(), &m.image.img, kDefaultSkinMeans, kDefaultSkinAxes,
                               kDefaultSkinSaturation),
                ZB_OK);
      const uint32_t step = (12u << 16) / mw;
      for (int32_t mx = 0; mx < mw; ++mx) {
        const int32_t x = static_cast<int32_t>((mx * step) >> 16);
        EXPECT_EQ(m.At(mx, mh / 2), byColumn[(x / 2) % 3])
            << fxkit::FormatName(f) << " " << mw << "x" << mh << " column " << mx;
      }
    }
  }
  // Packed pairs: pixel 2k + 1 is weighed by the luma of pixel 2k. A pair
  // of luma 130 and 20 at the mean chroma gives both pixels 255 (planar
  // layouts fade the second, which lies below the floor of 80).
  Image pairs = Painted(4, 2, [](int32_t x, int32_t, int32_t* c) {
    c[0] = x == 1 ? 20 : x == 0 ? 130 : 250;
    c[1] = x < 2 ? 114 : 250;
    c[2] = x < 2 ? 147 : 10;
  });
  int32_t axes[9];
  memcpy(axes, kDefaultSkinAxes, sizeof(axes));
  axes[0] = 0;  // distance by chroma alone
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    MaskRecord m(fxkit::ConvertTo(pairs, f), 4, 2);
    ASSERT_EQ(SkinColourMask(m.rec.get(), &m.image.img, kDefaultSkinMeans, axes,
                             kDefaultSkinSaturation),
              ZB_OK);
    EXPECT_EQ(m.At(0, 0), 255) << fxkit::FormatName(f);
    EXPECT_EQ(m.At(1, 0), 255) << fxkit::FormatName(f);  // its pair's luma 130
  }
  MaskRecord planar(pairs, 4, 2);
  ASSERT_EQ(SkinColourMask(planar.rec.get(), &planar.image.img, kDefaultSkinMeans, axes,
                           kDefaultSkinSaturation),
            ZB_OK);
  EXPECT_LT(planar.At(1, 0), 10);
}

TEST(SkinColourMask, RefusedFormatsWriteNothing) {
  for (GtFormat f : {GT_FORMAT_YVYU, GT_FORMAT_YUV444, GT_FORMAT_GRAY, GT_FORMAT_RGB24}) {
    Image im = Image::Make(f, 8, 8);
    MaskRecord m(Image::Make(GT_FORMAT_NV12, 8, 8), 8, 8, 5);
    EXPECT_EQ(SkinColourMask(m.rec.get(), &im.img, kDefaultSkinMeans, kDefaultSkinAxes,
                             kDefaultSkinSaturation),
              ZB_UNSUPPORTED)
        << fxkit::FormatName(f);
    EXPECT_EQ(m.At(3, 3), 5);
  }
}

TEST(SkinColourMask, WeightTable) {
  EXPECT_EQ(kSkinMaskWeight[0], 1);
  EXPECT_EQ(kSkinMaskWeight[30], 2);
  EXPECT_EQ(kSkinMaskWeight[128], 41);
  EXPECT_EQ(kSkinMaskWeight[231], 231);
  EXPECT_EQ(kSkinMaskWeight[246], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(kSkinMaskWeight[i], kSkinMaskWeight[i - 1]) << i;
}

// The colour model of a face: its rectangle scaled into the working copy and
// inset, measured without strongly coloured and near-grey pixels. On a
// 640 x 480 image (working copy 320 x 240, detection 640 x 480) the face
// (100, 80, 120, 150) lands on the working rectangle (50, 40, 60, 75) and is
// inset to (60, 47, 40, 61), rounded to even (60, 46, 40, 60). Only that
// rectangle has skin colour A; a 2-pixel ring of another colour B around it
// and near-grey everywhere else would change the means if the rectangle
// were off.
TEST(EstimateSkinColourModel, MeasuresTheInsetFace) {
  const GtRect inset = {60, 46, 40, 60};
  Image work = Painted(320, 240, [&](int32_t x, int32_t y, int32_t* c) {
    const bool in = x >= inset.x && y >= inset.y && x < inset.x + inset.width &&
                    y < inset.y + inset.height;
    const bool ring = x >= inset.x - 2 && y >= inset.y - 2 && x < inset.x + inset.width + 2 &&
                      y < inset.y + inset.height + 2;
    // A little texture with a mean of 0 over the rectangle.
    c[0] = in ? 150 + ((x + y) % 2 ? 1 : -1) : ring ? 60 : 128;
    c[1] = in ? 110 + (x % 2 ? 1 : -1) : ring ? 100 : 128;
    c[2] = in ? 150 + (y % 2 ? 1 : -1) : ring ? 170 : 128;
  });
  for (GtFormat f : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12, GT_FORMAT_I420, GT_FORMAT_YUYV,
                     GT_FORMAT_UYVY, GT_FORMAT_YUV422_PLANAR}) {
    Image bound = fxkit::ConvertTo(Image::Make(GT_FORMAT_YUV444_PLANAR, 640, 480), f);
    Image copy = fxkit::ConvertTo(work, f);
    fxkit::FaceSpec face;
    face.face = GtRect{100, 80, 120, 150};
    HandBuiltBeautifier rec(&DefaultHeap, &bound.img, {face});
    ASSERT_EQ(rec.status(), ZB_OK);
    ASSERT_EQ(rec->workingWidth, 320);
    ASSERT_EQ(rec->detectionWidth, 640);
    rec->workingImage = copy.img;
    rec->ownsWorkingImage = 0;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &rec->maskImage, 40, 30), ZB_OK);
    memset(rec->maskImage.planes[0].data, 0, 40 * 30);
    int64_t meanLuma = 0, saturation = 0;
    EXPECT_EQ(EstimateSkinColourModel(rec.get(), &rec->faceWork[0].input, &meanLuma, &saturation),
              ZB_OK)
        << fxkit::FormatName(f);
    EXPECT_EQ(meanLuma, 150 * 4096) << fxkit::FormatName(f);
    EXPECT_EQ(saturation, ((150 - 128) * (150 - 128) + (110 - 128) * (110 - 128)) * 4096)
        << fxkit::FormatName(f);
    // The face's own colour is weighed high (mask pixel (10, 9) samples
    // working pixel (80, 72)), the grey far from it low.
    const uint8_t* mask = rec->maskImage.planes[0].data;
    EXPECT_GT(mask[9 * 40 + 10], 200) << fxkit::FormatName(f);
    EXPECT_LT(mask[25 * 40 + 30], 100) << fxkit::FormatName(f);
    rec->workingImage = GtImage{};
  }
}

TEST(EstimateSkinColourModel, DefaultsAndFailures) {
  Image bound = Painted(64, 48, [](int32_t x, int32_t y, int32_t* c) {
    c[0] = 120 + x % 7;
    c[1] = 112 + y % 5;
    c[2] = 150;
  });
  fxkit::FaceSpec face;
  face.face = GtRect{16, 12, 32, 24};
  // No face: the default model, the same mask as SkinColourMask gives.
  {
    HandBuiltBeautifier rec(&DefaultHeap, &bound.img, {face});
    rec->workingImage = bound.img;
    rec->ownsWorkingImage = 0;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &rec->maskImage, 16, 12), ZB_OK);
    memset(rec->maskImage.planes[0].data, 0, 16 * 12);
    int64_t meanLuma = 0, saturation = 0;
    ASSERT_EQ(EstimateSkinColourModel(rec.get(), nullptr, &meanLuma, &saturation), ZB_OK);
    EXPECT_EQ(meanLuma, 130 * 4096);
    EXPECT_EQ(saturation, 557 * 4096);
    std::vector<uint8_t> first(rec->maskImage.planes[0].data, rec->maskImage.planes[0].data + 192);
    memset(rec->maskImage.planes[0].data, 0, 16 * 12);
    ASSERT_EQ(SkinColourMask(rec.get(), &bound.img, kDefaultSkinMeans, kDefaultSkinAxes,
                             kDefaultSkinSaturation),
              ZB_OK);
    EXPECT_EQ(first, std::vector<uint8_t>(rec->maskImage.planes[0].data,
                                          rec->maskImage.planes[0].data + 192));
    rec->workingImage = GtImage{};
  }
  // Only near-grey pixels in the face: the statistics' 97, mask untouched.
  {
    Image grey = Painted(64, 48, [](int32_t x, int32_t, int32_t* c) {
      c[0] = 100 + x;
      c[1] = 125;
      c[2] = 130;
    });
    HandBuiltBeautifier rec(&DefaultHeap, &grey.img, {face});
    rec->workingImage = grey.img;
    rec->ownsWorkingImage = 0;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &rec->maskImage, 8, 8), ZB_OK);
    memset(rec->maskImage.planes[0].data, 3, 64);
    int64_t meanLuma = -1, saturation = -1;
    EXPECT_EQ(EstimateSkinColourModel(rec.get(), &rec->faceWork[0].input, &meanLuma, &saturation),
              ZB_NOT_APPLICABLE);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(rec->maskImage.planes[0].data[i], 3);
    rec->workingImage = GtImage{};
  }
  // A working format the weights do not read.
  {
    Image yvyu = fxkit::ConvertTo(bound, GT_FORMAT_YUYV);
    HandBuiltBeautifier rec(&DefaultHeap, &yvyu.img, {face});
    rec->workingImage = yvyu.img;
    rec->workingImage.format = GT_FORMAT_YVYU;
    rec->ownsWorkingImage = 0;
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &rec->maskImage, 8, 8), ZB_OK);
    int64_t meanLuma = 0, saturation = 0;
    EXPECT_EQ(EstimateSkinColourModel(rec.get(), &rec->faceWork[0].input, &meanLuma, &saturation),
              ZB_UNSUPPORTED);
    rec->workingImage = GtImage{};
  }
}

}  // namespace
