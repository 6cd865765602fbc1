// Skin smoothing as a whole and its region blend, on synthetic images and
// hand-built records: region records, working rectangles, the morphology,
// the smoothing resolution, the region skip, kernel refusals, tone limits,
// cancellation, sizes that would divide by zero or overflow 32 bits, the
// cut last band and descriptors that still hold memory.
#include <gtest/gtest.h>

#include <string.h>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "skin_smoothing.h"
#include "skin_test_support.h"
#include "test_heap.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;
using skintest::Face;
using skintest::FacesImage;
using skintest::Painted;

void Configure(ZbBeautifier* b, uint32_t type = 1, uint32_t mode = 1, uint32_t quality = 3,
               uint32_t level = 128) {
  b->smoothingLevel = level;
  b->smoothingType = type;
  b->smoothingMode = mode;
  b->smoothingQuality = quality;
}

// A skin-coloured blob on a bluish background, with texture.
Image Blob(int32_t w, int32_t h, const GtRect& blob) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-6, 6);
  return Painted(w, h, [&](int32_t x, int32_t y, int32_t* c) {
    const bool in = x >= blob.x && y >= blob.y && x < blob.x + blob.width && y < blob.y + blob.height;
    c[0] = (in ? 170 : 90) + noise(rng);
    c[1] = in ? 110 : 150;
    c[2] = in ? 150 : 100;
  });
}

int64_t LumaChanged(const Image& a, const Image& b, const GtRect* inside = nullptr) {
  const Image x = fxkit::As444(a), y = fxkit::As444(b);
  int64_t n = 0;
  for (int32_t r = 0; r < x.height(); ++r) {
    for (int32_t c = 0; c < x.width(); ++c) {
      if (inside && (c < inside->x || r < inside->y || c >= inside->x + inside->width ||
                     r >= inside->y + inside->height)) {
        continue;
      }
      n += x.Row(0, r)[c] != y.Row(0, r)[c];
    }
  }
  return n;
}

TEST(SkinSmoothing, NoFacesAndNoWholeImageAppendsNothing) {
  Image im = fxkit::ConvertTo(Blob(200, 160, {40, 40, 80, 60}), GT_FORMAT_NV12);
  const Image before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {}, 0);
  Configure(b.get());
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(b->faceWorkCount, 0);
  b.Release();
  EXPECT_TRUE(fxkit::SameBytes(im, before));
}

// The whole-image flag without faces: mode 1 takes every skin region.
TEST(SkinSmoothing, WholeImageWithoutFacesTakesEveryRegionInModeOne) {
  const GtRect blob{40, 40, 80, 60};
  Image im = fxkit::ConvertTo(Blob(200, 160, blob), GT_FORMAT_NV12);
  const Image before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {}, ZB_CONFIG_WHOLE_IMAGE);
  Configure(b.get());
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_OK);
  ASSERT_EQ(b->faceWorkCount, 1);
  EXPECT_EQ(b->faceWork[0].isFace, 0u);
  EXPECT_EQ(b->faceWork[0].regionInFace, 1u);
  const GtRect near{blob.x - 20, blob.y - 20, blob.width + 40, blob.height + 40};
  b.Release();
  EXPECT_GT(LumaChanged(im, before, &blob), 1000);
  EXPECT_EQ(LumaChanged(im, before) - LumaChanged(im, before, &near), 0);
}

TEST(SkinSmoothing, NoRecordIsAppendedPastOneHundred) {
  const GtRect face{60, 40, 100, 120};
  Image im = fxkit::ConvertTo(FacesImage(256, 256, {{face, 112, 150}}), GT_FORMAT_I420);
  std::vector<fxkit::FaceSpec> faces(100, Face(face));
  HandBuiltBeautifier b(&DefaultHeap, &im.img, faces);
  Configure(b.get());
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(b->faceWorkCount, 100);
}

// Every face record's working rectangle is enlarged in place: faces on their
// side twice as wide and half again as high, others the other way round.
TEST(SkinSmoothing, WorkingRectanglesGrowByTheRoll) {
  const GtRect face{80, 80, 80, 80};  // working = bound here (256 x 256)
  struct Case {
    int32_t roll;
    GtRect want;
  };
  const Case cases[] = {
      {0, {60, 40, 120, 160}},   {45, {60, 40, 120, 160}},   {46, {40, 60, 160, 120}},
      {90, {40, 60, 160, 120}},  {134, {40, 60, 160, 120}},  {135, {60, 40, 120, 160}},
      {-46, {40, 60, 160, 120}}, {-134, {40, 60, 160, 120}}, {180, {60, 40, 120, 160}},
  };
  for (const Case& c : cases) {
    Image im = FacesImage(256, 256, {{face, 112, 150}});
    fxkit::FaceSpec f = Face(face);
    f.roll = c.roll;
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {f});
    Configure(b.get());
    ApplySkinSmoothing(b.get());
    const GtRect& r = b->faceWork[0].workingRect;
    EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.width == c.want.width &&
                r.height == c.want.height)
        << "roll " << c.roll << ": " << r.x << " " << r.y << " " << r.width << " " << r.height;
  }
  // Limited so that the rectangle stays short of the last column and row.
  Image im = FacesImage(256, 256, {{{180, 180, 70, 70}, 112, 150}});
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face({180, 180, 70, 70})});
  Configure(b.get());
  ApplySkinSmoothing(b.get());
  const GtRect& r = b->faceWork[0].workingRect;
  EXPECT_EQ(r.x + r.width, 255);
  EXPECT_EQ(r.y + r.height, 255);
}

// Two separate skin regions whose boxes overlap, tied to two faces, end as
// one region record with the union box and the face of the larger count.
TEST(SkinSmoothing, OverlappingRegionsMerge) {
  // An L of skin around a square of skin, 12 pixels apart.
  auto skin = [](int32_t x, int32_t y) {
    const bool bar = x >= 20 && x < 40 && y >= 20 && y < 180;
    const bool foot = x >= 20 && x < 180 && y >= 160 && y < 180;
    const bool square = x >= 80 && x < 140 && y >= 60 && y < 140;
    return bar || foot || square;
  };
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> noise(-3, 3);
  Image im = Painted(200, 200, [&](int32_t x, int32_t y, int32_t* c) {
    const bool s = skin(x, y);
    c[0] = (s ? 170 : 90) + noise(rng);
    c[1] = s ? 112 + noise(rng) / 2 : 150;
    c[2] = s ? 150 + noise(rng) / 2 : 100;
  });
  fxkit::FaceSpec a, q;
  a.face = GtRect{20, 40, 20, 100};   // on the bar
  q.face = GtRect{86, 66, 48, 68};    // on the square (the larger count)
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {a, q});
  Configure(b.get(), 1, 2);
  b->faceWork[1].input.leftEye = GtRect{90, 70, 16, 16};  // detection = bound here
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_OK);
  int32_t regions = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& r = b->faceWork[i];
    if (r.isFace) continue;
    ++regions;
    // The union of both boxes (eroded by a pixel each side).
    EXPECT_LE(r.workingRect.x, 22);
    EXPECT_GE(r.workingRect.x + r.workingRect.width, 178);
    EXPECT_LE(r.workingRect.y, 22);
    EXPECT_EQ(r.regionInFace, 1u);
    EXPECT_EQ(r.input.leftEye.x, 90);  // the square's face won
  }
  EXPECT_EQ(regions, 1);
}

// Without faces: type 3 opens the mask (the region keeps its box), other
// types erode it (the box shrinks by a pixel on every side).
TEST(SkinSmoothing, MorphologyWithoutFaces) {
  const GtRect blob{40, 50, 60, 60};
  for (uint32_t type : {1u, 3u}) {
    Image im = Blob(200, 200, blob);
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {}, ZB_CONFIG_WHOLE_IMAGE);
    Configure(b.get(), type, 2);
    ApplySkinSmoothing(b.get());
    ASSERT_GE(b->faceWorkCount, 1);
    const GtRect& r = b->faceWork[0].workingRect;
    const int32_t d = type == 3 ? 0 : 1;
    EXPECT_EQ(r.x, blob.x + d) << type;
    EXPECT_EQ(r.y, blob.y + d) << type;
    EXPECT_EQ(r.width, blob.width - 2 * d) << type;
    EXPECT_EQ(r.height, blob.height - 2 * d) << type;
  }
}

// The smoothing resolution brings the largest face to about 222 pixels,
// never below the working copy nor above the detection copy.
TEST(SkinSmoothing, SmoothingResolution) {
  struct Case {
    int32_t w, h, face;
    int32_t sw, sh;
  };
  const Case cases[] = {
      {512, 512, 200, 512, 512},     // at most 222 detection pixels: the detection size
      {2048, 1536, 600, 758, 568},   // q = 909312 / 600 = 1515
      {1536, 2048, 600, 568, 758},
      {1200, 900, 60, 1024, 768},    // a small face: the detection copy bounds it
  };
  for (const Case& c : cases) {
    const GtRect face{c.w / 3, c.h / 4, c.face, c.face};
    Image im = fxkit::ConvertTo(FacesImage(c.w, c.h, {{face, 112, 150}}), GT_FORMAT_NV12);
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(face)});
    Configure(b.get());
    ApplySkinSmoothing(b.get());
    EXPECT_EQ(b->smoothingWidth, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(b->smoothingHeight, c.sh) << c.w << "x" << c.h;
    EXPECT_EQ(b->ratioSmoothToProcessedXQ10, (c.w << 10) / c.sw);
    EXPECT_EQ(b->ratioSmoothToProcessedYQ10, (c.h << 10) / c.sh);
  }
}

// A record whose sizes give a smoothing height below 2 ends with nothing
// applicable instead of dividing by zero.
TEST(SkinSmoothing, ZeroSmoothingHeightIsNotApplicable) {
  const GtRect face{200, 60, 120, 120};
  Image im = fxkit::ConvertTo(FacesImage(600, 240, {{face, 112, 150}}), GT_FORMAT_NV12);
  const Image before = im;
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(face)});
  Configure(b.get());
  b->processedHeight = 1;  // 1 x sw / 600 rounds to 0
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_NOT_APPLICABLE);
  EXPECT_EQ(b->smoothingHeight, 0);
  b.Release();
  EXPECT_TRUE(fxkit::SameBytes(im, before));
}

int32_t CancelAfter(void* context, int32_t phase, int32_t) {
  int32_t* left = static_cast<int32_t*>(context);
  return phase == 1 && --*left < 0 ? 1 : 0;
}

TEST(SkinSmoothing, Cancellation) {
  const GtRect face{60, 40, 120, 160};
  for (int32_t answers : {0, 40, 400}) {
    Image im = FacesImage(256, 256, {{face, 112, 150}});
    const Image before = im;
    TestHeap heap;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {Face(face)});
      Configure(b.get());
      int32_t left = answers;
      b.SetProgress(CancelAfter, &left);
      EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_CANCELLED) << answers;
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
    if (answers == 0) {
      EXPECT_TRUE(fxkit::SameBytes(im, before));
    }
  }
  // No records at all: nothing applicable rather than cancelled.
  Image im = Blob(200, 160, {40, 40, 80, 60});
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {}, 0);
  Configure(b.get());
  int32_t left = 0;
  b.SetProgress(CancelAfter, &left);
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_NOT_APPLICABLE);
}

// Descriptors that still hold planes when the effect starts are given back
// before they are replaced: the heap balances.
TEST(SkinSmoothing, HeldDescriptorsAreFreedFirst) {
  const GtRect face{60, 40, 120, 160};
  Image im = FacesImage(256, 256, {{face, 112, 150}});
  TestHeap heap;
  {
    HandBuiltBeautifier b(heap.heap(), &im.img, {Face(face)});
    Configure(b.get());
    ASSERT_EQ(CreateGrayImage(heap.heap(), &b->maskImage, 10, 10), ZB_OK);
    ASSERT_EQ(CreateGrayImage(heap.heap(), &b->workImage, 10, 10), ZB_OK);
    ASSERT_EQ(GtImageAlloc(heap.heap(), &b->workingImage, 20, 20, GT_FORMAT_I420), ZB_OK);
    EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_OK);
    memset(&b->workingImage, 0, sizeof(b->workingImage));
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// Region blend.

// A record over a flat skin-coloured image, mask all region skin, sizes set.
struct RegionRecord {
  Image image;
  HandBuiltBeautifier b;
  FaceWork region;
  RegionRecord(int32_t w, int32_t h, uint8_t luma, GtFormat format = GT_FORMAT_NV12,
               Heap* heap = &DefaultHeap)
      : image(fxkit::ConvertTo(Painted(w, h,
                                       [&](int32_t x, int32_t y, int32_t* c) {
                                         c[0] = luma + ((x * 7 + y * 13) % 9) - 4;
                                         c[1] = 110;
                                         c[2] = 150;
                                       }),
                               format)),
        b(heap, &image.img, {}) {
    ZbBeautifier* z = b.get();
    Configure(z);
    z->boundImage = image.img;
    // Formats the toolkit makes no working copy of serve as their own.
    ownCopy = WorkingCopyWidth(&DefaultHeap, &z->boundImage, z->workingWidth, z->workingHeight,
                               &z->workingImage) == ZB_OK;
    if (!ownCopy) z->workingImage = z->boundImage;
    z->ownsWorkingImage = 0;
    EXPECT_EQ(CreateGrayImage(&DefaultHeap, &z->maskImage, z->workingImage.width,
                              z->workingImage.height),
              ZB_OK);
    memset(z->maskImage.planes[0].data, kSkinMapSkin,
           static_cast<size_t>(z->maskImage.width) * z->maskImage.height);
    z->smoothingWidth = z->detectionWidth;
    z->smoothingHeight = z->detectionHeight;
    z->ratioSmoothToProcessedXQ10 = (z->processedWidth << 10) / z->smoothingWidth;
    z->ratioSmoothToProcessedYQ10 = (z->processedHeight << 10) / z->smoothingHeight;
    memset(&region, 0, sizeof(region));
    region.input.face = GtRect{z->detectionWidth / 4, z->detectionHeight / 4,
                               z->detectionWidth / 2, z->detectionHeight / 2};
  }
  ~RegionRecord() {
    GtImageFree(&DefaultHeap, &b->maskImage);
    if (ownCopy) GtImageFree(&DefaultHeap, &b->workingImage);
    memset(&b->workingImage, 0, sizeof(b->workingImage));
  }
  bool ownCopy = false;
  int32_t Run(bool* blended) { return SmoothSkinRegion(b.get(), &region, blended); }
};

TEST(SmoothSkinRegion, DarkRegionsOutsideFacesAreSkipped) {
  struct Case {
    uint8_t luma;
    uint32_t isFace, regionInFace;
    bool blended;
  };
  const Case cases[] = {
      {60, 0, 0, false},  // m = 60 - 60/8 < 70: skipped
      {60, 0, 1, true},   // a dark region inside a face is smoothed
      {60, 1, 0, true},
      {120, 0, 0, true},
  };
  for (const Case& c : cases) {
    RegionRecord r(160, 120, c.luma);
    r.region.isFace = c.isFace;
    r.region.regionInFace = c.regionInFace;
    const Image before = r.image;
    bool blended = !c.blended;
    EXPECT_EQ(r.Run(&blended), ZB_OK);
    EXPECT_EQ(blended, c.blended) << int{c.luma} << " " << c.isFace << c.regionInFace;
    if (!c.blended) {
      EXPECT_TRUE(fxkit::SameBytes(r.image, before));
    }
  }
}

TEST(SmoothSkinRegion, KernelRefusals) {
  struct Case {
    GtFormat format;
    uint32_t type, quality;
  };
  for (const Case c : {Case{GT_FORMAT_NV12, 1, 4}, Case{GT_FORMAT_NV12, 0, 2},
                       Case{GT_FORMAT_YVYU, 1, 2}, Case{GT_FORMAT_YUV444, 1, 2}}) {
    TestHeap heap;
    {
      // (The binding would refuse the last two formats.)
      RegionRecord r(160, 120, 150, c.format, heap.heap());
      r.b->smoothingType = c.type;
      r.b->smoothingQuality = c.quality;
      const Image before = r.image;
      bool blended = true;
      EXPECT_EQ(r.Run(&blended), ZB_INVALID_ARGUMENT) << std::hex << c.format;
      EXPECT_FALSE(blended);
      EXPECT_TRUE(fxkit::SameBytes(r.image, before));
      EXPECT_EQ(r.b->workImage.planes[0].data, nullptr);  // freed
      // The core ran: it set the strength.
      EXPECT_GT(r.b->smoothingStrength, 0);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

TEST(SmoothSkinRegion, ToneLimits) {
  // Luma 229: a = 229, a - a / 8 = 201, b = 229: m = 201, limited to 200.
  RegionRecord r(160, 120, 229);
  r.b->smoothingLevel = 255;
  bool blended = false;
  ASSERT_EQ(r.Run(&blended), ZB_OK);
  EXPECT_EQ(r.b->skinToneLimitNear[255], 136);  // round(227 x 102 / 128) - 45
  EXPECT_EQ(r.b->skinToneLimitFar[0], 25);      // max(round(100 x 90 / 128), 60) - 45
  RegionRecord q(160, 120, 229);
  q.b->smoothingLevel = 0;
  ASSERT_EQ(q.Run(&blended), ZB_OK);
  EXPECT_EQ(q.b->skinToneLimitFar[0], 70 - 5);  // s = 5 at level 0
  EXPECT_EQ(q.b->skinToneLimitNear[0], 80 - 5);
}

TEST(SmoothSkinRegion, InnerRectangleOutsideTheOuterOneFails) {
  RegionRecord r(160, 120, 150);
  // A smoothing size above the processed size (only a hand-built record
  // has one): the inner margin then exceeds the outer one.
  r.b->smoothingWidth = 4 * r.b->processedWidth;
  r.b->smoothingHeight = 4 * r.b->processedHeight;
  r.b->detectionWidth = r.b->smoothingWidth;
  r.b->detectionHeight = r.b->smoothingHeight;
  r.region.input.face = GtRect{0, 0, 8, 8};
  bool blended = true;
  EXPECT_EQ(r.Run(&blended), ZB_FAILED);
  EXPECT_FALSE(blended);
}

// The last band of a region cut by the image's bottom, with the outer
// rectangle ending one row short of the bottom of the smoothing image (its
// height made even) and the inner one on its last row: that band's kernel
// must not read the plane row below the planes. A view origin of -3 rows
// shifts the bands down so that the last one passes the bottom.
TEST(SmoothSkinRegion, CutLastBandReadsNoRowPastThePlanes) {
  RegionRecord r(644, 484, 150);
  ZbBeautifier* z = r.b.get();
  // Smoothing (and, on this record, detection) 160 x 120, a mask of that
  // size: outer margin 18 rows, inner margin 10.
  z->smoothingWidth = z->detectionWidth = 160;
  z->smoothingHeight = z->detectionHeight = 120;
  z->ratioSmoothToProcessedXQ10 = (644 << 10) / 160;
  z->ratioSmoothToProcessedYQ10 = (484 << 10) / 120;
  GtImageFree(&DefaultHeap, &z->maskImage);
  ASSERT_EQ(CreateGrayImage(&DefaultHeap, &z->maskImage, 160, 120), ZB_OK);
  memset(z->maskImage.planes[0].data, kSkinMapSkin, 160 * 120);
  // Outer rows 43..118 (120 - 43 made even), inner rows 51..118.
  r.region.input.face = GtRect{40, 61, 60, 59};
  r.region.isFace = 1;
  z->boundOriginY = -3;
  const Image before = r.image;
  bool blended = false;
  EXPECT_EQ(r.Run(&blended), ZB_OK);
  EXPECT_TRUE(blended);
  EXPECT_EQ(z->smoothingRect.y, 43);
  EXPECT_EQ(z->smoothingRect.height, 76);
  EXPECT_FALSE(fxkit::SameBytes(r.image, before));
}

// An image wider than 16384 pixels with its face at the right: the band
// positions ((u x 128 + 64) x ratio) pass 31 bits. The face is smoothed and
// nothing far from it changes.
TEST(SkinSmoothing, WideImageBandPositionsNeedSixtyFourBits) {
  const int32_t W = 16800, H = 1200;
  const GtRect face{15800, 300, 600, 600};
  Image im = Image::Make(GT_FORMAT_NV12, W, H);
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = im.Row(0, y);
    for (int32_t x = 0; x < W; ++x) {
      const bool in = x >= face.x && y >= face.y && x < face.x + face.width && y < face.y + face.height;
      row[x] = static_cast<uint8_t>((in ? 170 : 90) + noise(rng));
    }
  }
  for (int32_t r = 0; r < H / 2; ++r) {
    uint8_t* row = im.Row(1, r);
    for (int32_t c = 0; c < W / 2; ++c) {
      const int32_t x = 2 * c, y = 2 * r;
      const bool in = x >= face.x && y >= face.y && x < face.x + face.width && y < face.y + face.height;
      row[2 * c] = in ? 110 : 150;
      row[2 * c + 1] = in ? 150 : 100;
    }
  }
  const std::vector<uint8_t> before = im.planes[0];
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(face)});
  Configure(b.get());
  EXPECT_EQ(ApplySkinSmoothing(b.get()), ZB_OK);
  b.Release();
  int64_t inside = 0, far = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (im.planes[0][i] == before[i]) continue;
      if (x >= face.x && y >= face.y && x < face.x + face.width && y < face.y + face.height) {
        ++inside;
      } else if (x < face.x - 400) {
        ++far;
      }
    }
  }
  EXPECT_GT(inside, 10000);
  EXPECT_EQ(far, 0);
}

}  // namespace
