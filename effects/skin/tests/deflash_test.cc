// Deflash: the four tone curves and the spread curve, the highlight map's
// threshold and its reads of the skin mask, the weight map's level scaling,
// the driver's entry checks, refused layouts and the working copy it
// replaces.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "deflash_tables.h"
#include "fx/deflash.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "fxkit/paint.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "skin_test_support.h"
#include "test_heap.h"

namespace {

// ---------------------------------------------------------------------------
// Tables.

TEST(DeflashCurves, TellingRowsAndInvariants) {
  struct Row {
    int32_t in, lumaDark, lumaMid, crDark, crMid;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0},         {16, 16, 16, 11, 9},     {32, 33, 32, 23, 19},
      {48, 49, 48, 35, 30},    {64, 64, 64, 50, 44},    {80, 80, 80, 67, 61},
      {96, 95, 95, 86, 82},    {112, 109, 111, 107, 105}, {128, 123, 125, 128, 128},
      {144, 136, 140, 149, 152}, {160, 149, 154, 170, 175}, {176, 160, 167, 189, 195},
      {192, 171, 180, 206, 212}, {208, 181, 192, 221, 226}, {224, 190, 204, 233, 237},
      {240, 198, 214, 245, 247}, {255, 206, 224, 255, 255},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(kDeflashLumaCurveDark[r.in], r.lumaDark) << r.in;
    EXPECT_EQ(kDeflashLumaCurveMid[r.in], r.lumaMid) << r.in;
    EXPECT_EQ(kDeflashCrCurveDark[r.in], r.crDark) << r.in;
    EXPECT_EQ(kDeflashCrCurveMid[r.in], r.crMid) << r.in;
  }
  const uint8_t* curves[] = {kDeflashLumaCurveDark, kDeflashLumaCurveMid, kDeflashCrCurveDark,
                             kDeflashCrCurveMid};
  for (int c = 0; c < 4; ++c) {
    for (int i = 1; i < 256; ++i) EXPECT_LE(curves[c][i - 1], curves[c][i]) << c << " at " << i;
  }
  for (int i = 0; i < 256; ++i) {
    // The luma curves keep within a level of the diagonal in the shadows
    // (32 -> 33 and 48 -> 49 are telling rows) and compress from 112 on.
    EXPECT_LE(kDeflashLumaCurveDark[i], i + 1) << i;
    EXPECT_LE(kDeflashLumaCurveMid[i], i + 1) << i;
    if (i >= 112) {
      EXPECT_LT(kDeflashLumaCurveDark[i], i) << i;
      EXPECT_LT(kDeflashLumaCurveMid[i], i) << i;
    }
    // The Cr curves push away from 128, the mid one further.
    for (const uint8_t* c : {kDeflashCrCurveDark, kDeflashCrCurveMid}) {
      if (i < 128) {
        EXPECT_LE(c[i], i) << i;
      } else if (i > 128) {
        EXPECT_GE(c[i], i) << i;
      }
    }
    if (i > 0 && i < 128) {
      EXPECT_LE(kDeflashCrCurveMid[i], kDeflashCrCurveDark[i]) << i;
    } else if (i > 128 && i < 255) {
      EXPECT_GE(kDeflashCrCurveMid[i], kDeflashCrCurveDark[i]) << i;
    }
  }
  EXPECT_EQ(kDeflashSpreadCurve[0], 0);
  EXPECT_EQ(kDeflashSpreadCurve[1], 3);
  EXPECT_EQ(kDeflashSpreadCurve[126], 254);
  for (int i = 127; i < 256; ++i) EXPECT_EQ(kDeflashSpreadCurve[i], 255) << i;
  for (int i = 1; i < 256; ++i) EXPECT_LE(kDeflashSpreadCurve[i - 1], kDeflashSpreadCurve[i]);
}

// ---------------------------------------------------------------------------
// The highlight map on a record put together field by field: a 40 x 40
// planar 4:4:4 image whose detection copy has the same size, a skin mask of
// 5 x 5 and the blurred luma at the mask's size.

struct MapScene {
  fxkit::Image image;
  ZbBeautifier b;
  FaceWork face;
  std::vector<uint8_t> luma;

  // Face box (11, 1, 30, 9): its working rectangle is (12, 0, 28, 10) in
  // image pixels, so the skin window is mask columns 2..4 and the quarter
  // window map columns 3..9: an odd window of 7 from the odd column 3,
  // whose last two samples fall on mask column 5, one past the mask.
  MapScene(uint8_t imageLuma, uint8_t blurredLuma) {
    image = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, 40, 40);
    for (int32_t y = 0; y < 40; ++y) {
      memset(image.Row(0, y), imageLuma, 40);
      memset(image.Row(1, y), 120, 40);
      memset(image.Row(2, y), 150, 40);
    }
    memset(&b, 0, sizeof(b));
    b.heap = &DefaultHeap;
    b.boundImage = image.img;
    b.processedWidth = b.detectionWidth = 40;
    b.processedHeight = b.detectionHeight = 40;
    memset(&face, 0, sizeof(face));
    face.input.face = GtRect{11, 1, 30, 9};
    face.input.leftEye = GtRect{14, 2, 4, 2};
    face.input.rightEye = GtRect{30, 2, 4, 2};
    face.isFace = 1;
    b.faceWork = &face;
    b.faceWorkCount = 1;
    EXPECT_EQ(CreateGrayImage(&DefaultHeap, &b.maskImage, 5, 5), ZB_OK);
    memset(b.maskImage.planes[0].data, 0, 25);
    luma.assign(25, blurredLuma);
  }
  ~MapScene() {
    GtImageFree(&DefaultHeap, &b.maskImage);
    if (b.deflashMapImage.planes[0].data != nullptr) GtImageFree(&DefaultHeap, &b.deflashMapImage);
  }
  void Skin(int32_t x, int32_t y) { b.maskImage.planes[0].data[y * 5 + x] = 254; }
  uint8_t Map(int32_t x, int32_t y) const {
    return b.deflashMapImage.planes[0].data[y * b.deflashMapImage.planes[0].stride + x];
  }
  int32_t Build() { return BuildDeflashMap(&b, 5, luma.data()); }
};

// The samples of an odd quarter window past the mask's last column read
// that column, not the first pixel of the next mask row (which is skin
// here: read there, map columns 8 and 9 would be marked).
TEST(DeflashMap, OddWindowKeepsToTheMasksLastColumn) {
  MapScene s(250, 100);
  for (int32_t y = 0; y < 5; ++y) s.Skin(2, y);
  s.Skin(0, 1);
  ASSERT_EQ(s.Build(), ZB_OK);
  ASSERT_EQ(s.b.deflashMapImage.width, 10);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      EXPECT_EQ(s.Map(x, y), x == 3 ? 255 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(s.face.highlightCount, 1u);
  EXPECT_EQ(s.face.brightestSkinLuma, 100);
}

// The threshold is the brightest blurred skin luma L, at most 230; the
// blur size is the face's larger side / 16 when more than 2 % of the skin
// samples are highlights.
TEST(DeflashMap, ThresholdAndBlurSize) {
  struct Case {
    uint8_t L, imageLuma;
    bool marked;
  } cases[] = {{120, 121, true}, {120, 120, false}, {240, 231, true},
               {240, 230, false}, {240, 235, true}, {231, 231, true}};
  for (const Case& c : cases) {
    MapScene s(c.imageLuma, c.L);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 2; x < 5; ++x) s.Skin(x, y);
    }
    ASSERT_EQ(s.Build(), ZB_OK);
    EXPECT_EQ(s.face.highlightCount, c.marked ? 1u : 0u) << int(c.L) << " " << int(c.imageLuma);
    EXPECT_EQ(s.Map(3, 0), c.marked ? 255 : 0) << int(c.L) << " " << int(c.imageLuma);
    if (c.marked) {
      EXPECT_EQ(s.face.brightestSkinLuma, c.L);
      EXPECT_EQ(s.face.highlightBlurSize, 30 / 16);
    }
  }
  // No eyes, or not a face: nothing marked.
  for (int k = 0; k < 2; ++k) {
    MapScene s(250, 100);
    s.Skin(2, 0);
    if (k == 0) s.face.input.rightEye.width = 0;
    if (k == 1) s.face.isFace = 0;
    s.face.highlightCount = 1;
    ASSERT_EQ(s.Build(), ZB_OK);
    EXPECT_EQ(s.face.highlightCount, 0u) << k;
    EXPECT_EQ(s.Map(3, 0), 0) << k;
  }
}

// ---------------------------------------------------------------------------
// The weight map: a marked block in the map of a 256 x 256 image comes out
// with its largest weight scaled by the level, about level / 340 of 255:
// 191, 96 and 1 before the final blur, whose fixed-point mean keeps one
// level less on a flat block.

TEST(DeflashWeightMap, LargestWeightFollowsTheLevel) {
  struct Case {
    uint32_t level;
    int32_t largest;
  } cases[] = {{255, 190}, {128, 95}, {1, 0}};
  for (const Case& c : cases) {
    ZbBeautifier b;
    memset(&b, 0, sizeof(b));
    TestHeap heap;
    b.heap = heap.heap();
    b.deflashLevel = c.level;
    b.detectionWidth = b.detectionHeight = 256;
    b.boundImage.width = b.boundImage.height = 256;
    b.detectionToProcessedX = b.detectionToProcessedY = 1024;
    FaceWork w;
    memset(&w, 0, sizeof(w));
    w.input.face = GtRect{64, 64, 128, 128};
    b.faceWork = &w;
    b.faceWorkCount = 1;
    GtImage map;
    memset(&map, 0, sizeof(map));
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &map, 64, 64), ZB_OK);
    uint8_t* m = map.planes[0].data;
    memset(m, 0, 64 * 64);
    for (int32_t y = 24; y < 40; ++y) memset(m + y * 64 + 24, 255, 16);
    ASSERT_EQ(BuildDeflashWeightMap(&b, &map), ZB_OK);
    int32_t largest = 0;
    for (int32_t i = 0; i < 64 * 64; ++i) largest = std::max<int32_t>(largest, m[i]);
    EXPECT_EQ(largest, c.largest) << c.level;
    EXPECT_EQ(m[32 * 64 + 32], c.largest) << c.level;  // the block's middle
    EXPECT_EQ(m[0], 0) << c.level;                      // far from the face
    EXPECT_EQ(heap.liveBlocks(), 0);
    GtImageFree(&DefaultHeap, &map);
  }
}

// The eyes of a highlighted face are cleared from the map before it is
// spread: a map marked all over comes out with little weight in the middle
// of each eye and full weight on the cheeks; a record that is not a face
// keeps its eyes' weight.
TEST(DeflashWeightMap, EyesOfAHighlightedFaceAreCleared) {
  for (bool face : {true, false}) {
    ZbBeautifier b;
    memset(&b, 0, sizeof(b));
    b.heap = &DefaultHeap;
    b.deflashLevel = 255;
    b.detectionWidth = b.detectionHeight = 256;
    b.boundImage.width = b.boundImage.height = 256;
    b.detectionToProcessedX = b.detectionToProcessedY = 1024;
    FaceWork w;
    memset(&w, 0, sizeof(w));
    w.input.face = GtRect{32, 32, 192, 192};
    w.input.leftEye = GtRect{56, 72, 56, 56};
    w.input.rightEye = GtRect{144, 72, 56, 56};
    w.isFace = face ? 1 : 0;
    w.highlightCount = 1;
    b.faceWork = &w;
    b.faceWorkCount = 1;
    GtImage map;
    memset(&map, 0, sizeof(map));
    ASSERT_EQ(CreateGrayImage(&DefaultHeap, &map, 64, 64), ZB_OK);
    uint8_t* m = map.planes[0].data;
    memset(m, 0, 64 * 64);
    for (int32_t y = 8; y < 56; ++y) memset(m + y * 64 + 8, 255, 48);
    ASSERT_EQ(BuildDeflashWeightMap(&b, &map), ZB_OK);
    const int32_t leftEye = m[25 * 64 + 21], rightEye = m[25 * 64 + 43];
    const int32_t cheek = m[44 * 64 + 16];
    EXPECT_EQ(cheek, 190) << face;
    if (face) {
      EXPECT_LT(leftEye, cheek / 3);
      EXPECT_LT(rightEye, cheek / 3);
    } else {
      EXPECT_EQ(leftEye, cheek);
      EXPECT_EQ(rightEye, cheek);
    }
    GtImageFree(&DefaultHeap, &map);
  }
}

// ---------------------------------------------------------------------------
// The correction on a flat 128 x 128 face colour (Y 200, Cb 120, Cr 150)
// under a map of weight 200, the face records' deflash fields set by hand.

struct FlatScene {
  fxkit::Image img;
  explicit FlatScene() {
    img = skintest::Painted(128, 128, [](int32_t, int32_t, int32_t* c) {
      c[0] = 200;
      c[1] = 120;
      c[2] = 150;
    });
  }
};

struct Highlighted {
  GtRect face;
  int32_t L, meanCr;
};

// Runs the correction with the given highlighted faces; the corrected image.
fxkit::Image Correct(const std::vector<Highlighted>& faces) {
  FlatScene s;
  std::vector<fxkit::FaceSpec> specs;
  for (const Highlighted& h : faces) specs.push_back(skintest::Face(h.face));
  {
    fxkit::HandBuiltBeautifier b(&DefaultHeap, &s.img.img, specs);
    EXPECT_EQ(b.status(), ZB_OK);
    EXPECT_EQ(b->detectionWidth, 128);
    EXPECT_EQ(b->faceWorkCount, static_cast<int32_t>(faces.size()));
    for (size_t i = 0; i < faces.size(); ++i) {
      FaceWork& w = b->faceWork[i];
      w.highlightCount = 1;
      w.brightestSkinLuma = faces[i].L;
      w.highlightBlurSize = 4;
      w.meanY = 200;
      w.meanCb = 120;
      w.meanCr = faces[i].meanCr;
    }
    EXPECT_EQ(CreateGrayImage(&DefaultHeap, &b->deflashMapImage, 32, 32), ZB_OK);
    memset(b->deflashMapImage.planes[0].data, 200, 32 * 32);
    bool corrected = false;
    EXPECT_EQ(ApplyDeflashCorrection(b.get(), &corrected), ZB_OK);
    EXPECT_TRUE(corrected);
  }
  return s.img;
}

// The luma curve switches at L = 184 (dark below, mid from there) and 225
// (none from there), the Cr curve at 200 and 225.
TEST(DeflashCorrection, CurveSwitches) {
  const GtRect face = {32, 32, 64, 64};
  auto at = [&](int32_t L, int plane) { return Correct({{face, L, 150}}).Row(plane, 64)[64]; };
  const int32_t y183 = at(183, 0), y184 = at(184, 0), y224 = at(224, 0), y225 = at(225, 0);
  EXPECT_LT(y183, y184);
  EXPECT_EQ(y184, y224);
  EXPECT_LT(y224, y225);
  EXPECT_LE(y225, 200);
  EXPECT_GE(y225, 198);  // no curve: the blurred copy itself, at most a level or two down
  const int32_t cr199 = at(199, 2), cr200 = at(200, 2), cr224 = at(224, 2), cr225 = at(225, 2);
  EXPECT_GT(cr199, 150);  // Cr pushed away from 128
  EXPECT_GT(cr200, cr199);
  EXPECT_EQ(cr200, cr224);
  EXPECT_LT(cr225, cr199);
  EXPECT_GE(cr225, 148);  // toward its own value: down by a level at most, rounding
  // Cb has no curve: it moves toward the mean of the face's mean and itself.
  const int32_t cb = Correct({{face, 183, 150}}).Row(1, 64)[64];
  EXPECT_GE(cb, 118);
  EXPECT_LE(cb, 120);
  // Outside the grown face nothing changes.
  const fxkit::Image out = Correct({{face, 183, 150}});
  EXPECT_EQ(out.Row(0, 2)[2], 200);
  EXPECT_EQ(out.Row(2, 125)[125], 150);
}

// Two overlapping highlighted faces are corrected once, over the union of
// their grown rectangles, with the mean colour of the larger: a pixel of the
// small face's corner moves toward the large face's mean Cr (200), not its
// own (100); a pixel of the overlap is not pulled twice.
TEST(DeflashCorrection, OverlappingFacesMergeIntoTheLarger) {
  const Highlighted small = {{20, 20, 40, 40}, 230, 100};
  const Highlighted large = {{44, 44, 64, 64}, 230, 200};
  const fxkit::Image alone = Correct({large});
  for (const auto& order : {std::vector<Highlighted>{small, large}, std::vector<Highlighted>{large, small}}) {
    const fxkit::Image both = Correct(order);
    EXPECT_GT(both.Row(2, 24)[24], 150);       // the small face's corner, toward 200
    EXPECT_EQ(both.Row(2, 24)[24], both.Row(2, 70)[70]);  // as in the middle of the large one
    EXPECT_EQ(both.Row(2, 70)[70], alone.Row(2, 70)[70]);  // the overlap corrected once
    EXPECT_EQ(both.Row(0, 70)[70], alone.Row(0, 70)[70]);
  }
}

// ---------------------------------------------------------------------------
// The driver on the fixture photos with flash spots painted on.

fxkit::Fixture Flashed(const char* name) {
  const fxkit::Fixture* f = fxkit::FindFixture(name);
  EXPECT_NE(f, nullptr);
  const fxkit::Annotation& a = f->annotation;
  const int32_t sigma = a.face.width / 14;
  return fxkit::WithFlashSpots(*f, {{fxkit::ForeheadCentre(a), sigma, 0.8},
                                    {fxkit::NoseTip(a), sigma, 0.7}});
}

TEST(Deflash, EntryChecksLeaveTheImageAndAllocateNothing) {
  const fxkit::Fixture f = Flashed("astronaut");
  struct Case {
    const char* what;
    bool noFaces, noRightEye, noLeftEye;
  } cases[] = {{"no face records", true, false, false},
               {"no right eye box", false, true, false},
               {"no left eye box", false, false, true}};
  for (const Case& c : cases) {
    fxkit::Image img = fxkit::ConvertTo(f.image, GT_FORMAT_NV21);
    const fxkit::Image before = img;
    fxkit::FaceSpec face = fxkit::FaceFromAnnotation(f.annotation);
    if (c.noRightEye) face.rightEye.width = 0;
    if (c.noLeftEye) face.leftEye.width = 0;
    TestHeap heap;
    {
      fxkit::HandBuiltBeautifier b(heap.heap(), &img.img,
                                   c.noFaces ? std::vector<fxkit::FaceSpec>{}
                                             : std::vector<fxkit::FaceSpec>{face});
      ASSERT_EQ(b.status(), ZB_OK);
      b->deflashLevel = 255;
      if (!c.noFaces) b->faceWork[0].highlightCount = 1;
      EXPECT_EQ(ApplyDeflash(b.get()), ZB_NOT_APPLICABLE) << c.what;
      if (!c.noFaces) {
        EXPECT_EQ(b->faceWork[0].highlightCount, 0u) << c.what;
      }
      EXPECT_EQ(heap.allocCount(), 0) << c.what;
    }
    EXPECT_TRUE(fxkit::SameBytes(img, before)) << c.what;
  }
}

// Packed 4:4:4 and YVYU are refused when the face is classified, before any
// pixel changes.
TEST(Deflash, RefusedLayouts) {
  const fxkit::Fixture f = Flashed("grace_hopper");
  for (const auto& [format, status] : {std::pair<GtFormat, int32_t>{GT_FORMAT_YUV444, kDeflashWrongLayout},
                                       std::pair<GtFormat, int32_t>{GT_FORMAT_YVYU, ZB_UNSUPPORTED}}) {
    fxkit::Image img = fxkit::ConvertTo(f.image, format);
    const fxkit::Image before = img;
    TestHeap heap;
    {
      fxkit::HandBuiltBeautifier b(heap.heap(), &img.img, {fxkit::FaceFromAnnotation(f.annotation)});
      b->deflashLevel = 200;
      EXPECT_EQ(ApplyDeflash(b.get()), status) << std::hex << format;
      EXPECT_EQ(b->workingImage.planes[0].data, nullptr);
      EXPECT_EQ(b->maskImage.planes[0].data, nullptr);
      EXPECT_EQ(b->deflashMapImage.planes[0].data, nullptr);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_TRUE(fxkit::SameBytes(img, before)) << std::hex << format;
  }
}

// A working copy the beautifier still owns from an earlier effect is freed
// before the deflash copy replaces it; the three work images are empty after
// the effect and the bound size becomes the working size of a small image.
TEST(Deflash, ReplacesAnOwnedWorkingCopyAndLeavesNoWorkImages) {
  const fxkit::Fixture f = Flashed("grace_hopper");
  fxkit::Image img = fxkit::ConvertTo(f.image, GT_FORMAT_NV21);
  TestHeap heap;
  {
    fxkit::HandBuiltBeautifier b(heap.heap(), &img.img, {fxkit::FaceFromAnnotation(f.annotation)});
    ASSERT_EQ(b.status(), ZB_OK);
    b->deflashLevel = 200;
    const int64_t before = heap.liveBlocks();
    ASSERT_EQ(WorkingCopyWidth(heap.heap(), &b->boundImage, 64, 64, &b->workingImage), ZB_OK);
    b->ownsWorkingImage = 1;
    ASSERT_GT(heap.liveBlocks(), before);
    EXPECT_EQ(ApplyDeflash(b.get()), ZB_OK);
    EXPECT_EQ(heap.liveBlocks(), before);
    EXPECT_EQ(b->workingImage.planes[0].data, nullptr);
    EXPECT_EQ(b->maskImage.planes[0].data, nullptr);
    EXPECT_EQ(b->deflashMapImage.planes[0].data, nullptr);
    EXPECT_EQ(b->ownsWorkingImage, 1u);
    if (b->workingWidth >= 512) {
      EXPECT_EQ(b->workingWidth, 512);
      EXPECT_EQ(b->workingHeight, 512);
    }
    EXPECT_EQ(b->faceWork[0].highlightCount, 1u);
    EXPECT_EQ(b->skinModel.skinThreshold, 15);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
  EXPECT_EQ(heap.badFrees(), 0);
}

// The photo without flash spots: its brightest skin is dull, so either
// nothing is highlighted (97, image unchanged) or the correction only
// darkens.
TEST(Deflash, NoLumaRisesOnAnUnflashedPhoto) {
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    fxkit::Image img = fxkit::ConvertTo(f.image, GT_FORMAT_I420);
    const fxkit::Image before = img;
    int32_t r;
    {
      fxkit::HandBuiltBeautifier b(&DefaultHeap, &img.img, {fxkit::FaceFromAnnotation(f.annotation)});
      b->deflashLevel = 255;
      r = ApplyDeflash(b.get());
    }
    EXPECT_TRUE(r == ZB_OK || r == ZB_NOT_APPLICABLE) << f.name << " " << r;
    if (r == ZB_NOT_APPLICABLE) {
      EXPECT_TRUE(fxkit::SameBytes(img, before)) << f.name;
    }
    const fxkit::Image x = fxkit::As444(before), y = fxkit::As444(img);
    int64_t rises = 0;
    for (int32_t row = 0; row < x.height(); ++row) {
      for (int32_t col = 0; col < x.width(); ++col) rises += y.Row(0, row)[col] > x.Row(0, row)[col];
    }
    EXPECT_EQ(rises, 0) << f.name;
  }
}

}  // namespace
