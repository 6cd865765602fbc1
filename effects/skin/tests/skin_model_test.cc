// Skin chroma wedge, thresholds, the no-face map and the face-seeded skin
// model on small synthetic images.
#include <gtest/gtest.h>

#include <random>

#include "fx/skin.h"
#include "fxkit/beautifier.h"
#include "fxkit/image.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "skin_test_support.h"
#include "test_heap.h"

namespace {

using fxkit::HandBuiltBeautifier;
using fxkit::Image;

TEST(SkinChromaWedge, Cases) {
  const int32_t A = SkinBoundA(21), B = SkinBoundB(21);
  EXPECT_EQ(A, 650412);
  EXPECT_EQ(B, -1232139);
  EXPECT_EQ(SkinBoundA(15), 464580);
  EXPECT_EQ(SkinBoundB(15), -1512621);
  struct Case {
    int32_t Y, U, V;
    bool skin;
    const char* why;
  };
  const Case cases[] = {
      {100, 110, 150, true, "typical skin"},
      {40, 110, 150, true, "luma 40 is enough"},
      {39, 110, 150, false, "luma 39 is too dark"},
      {100, 90, 150, true, "U 90 is enough"},
      {100, 89, 150, false, "U 89 always fails"},
      {100, 120, 170, false, "strong red with U in 104..152"},
      {100, 103, 170, true, "strong red with U below 104"},
      {100, 128, 128, false, "neutral grey is outside the first bound"},
      {100, 150, 140, false, "too blue for the second bound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkinChromaWedge(c.Y, c.U, c.V, A, B), c.skin) << c.why;
  }
  // The first bound is strict: 65536 V + 10656 U - 9752818 must exceed A.
  // With U = 100 and V chosen to hit it exactly the pixel fails.
  const int32_t U = 100;
  const int64_t exactV = (int64_t{A} + 9752818 - 10656 * U);
  if (exactV % 65536 == 0) {
    EXPECT_FALSE(SkinChromaWedge(100, U, static_cast<int32_t>(exactV / 65536), A, B));
  }
  EXPECT_FALSE(SkinChromaWedgeNoGrey(100, 125, 135, SkinBoundA(3), SkinBoundB(3)));
}

TEST(SkinThreshold, FromTheMeanSquaredChroma) {
  EXPECT_EQ(SkinThresholdFromChroma(0), 3);      // a grey image
  EXPECT_EQ(SkinThresholdFromChroma(265), 11);   // isqrt 16 -> (848 + 345) / 100
  EXPECT_EQ(SkinThresholdFromChroma(224), 10);   // isqrt 14
  EXPECT_EQ(SkinThresholdFromChroma(100000), 25);
}

using skintest::Painted;

int32_t MakeWorkingCopy(ZbBeautifier* b) {
  return WorkingCopyWidth(b->heap, &b->boundImage, b->workingWidth, b->workingHeight,
                          &b->workingImage);
}

uint8_t MaskAt(ZbBeautifier* b, int32_t x, int32_t y) {
  return b->maskImage.planes[0].data[static_cast<size_t>(y) * b->maskImage.planes[0].stride + x];
}

TEST(BuildSkinModelNoFace, GreyImageHasThresholdThreeAndNoSkin) {
  Image im = Painted(64, 48, [](int32_t x, int32_t y, int32_t* c) {
    c[0] = 60 + x + y;
    c[1] = c[2] = 128;
  });
  TestHeap heap;
  {
    HandBuiltBeautifier b(heap.heap(), &im.img, {});
    ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
    ASSERT_EQ(BuildSkinModelNoFace(b.get()), ZB_OK);
    EXPECT_EQ(b->skinModel.skinThreshold, 3);
    EXPECT_EQ(b->skinBoundA, SkinBoundA(3));
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(MaskAt(b.get(), x, y), 0);
    }
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Pixel pairs take the decision of their first pixel; packed 4:4:4 decides
// per pixel; an odd last pixel decides alone.
TEST(BuildSkinModelNoFace, PairsAndSinglePixels) {
  // Even columns skin, odd columns grey; the last (odd-width) column skin.
  auto colour = [](int32_t x, int32_t, int32_t* c) {
    const bool skin = (x % 2) == 0;
    c[0] = 150;
    c[1] = skin ? 110 : 128;
    c[2] = skin ? 150 : 128;
  };
  struct Case {
    GtFormat format;
    int32_t width;
    bool pairs;
  };
  for (const Case k : {Case{GT_FORMAT_YUV444_PLANAR, 33, true}, Case{GT_FORMAT_YUV444, 33, false},
                       Case{GT_FORMAT_YUV422_PLANAR, 32, true}}) {
    Image im = fxkit::ConvertTo(Painted(k.width, 16, colour), k.format);
    // 4:2:2 chroma is the mean of a pair: make the pair's chroma skin.
    if (k.format == GT_FORMAT_YUV422_PLANAR) {
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t c = 0; c < k.width / 2; ++c) {
          im.Row(1, y)[c] = 110;
          im.Row(2, y)[c] = 150;
        }
      }
    }
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {});
    ASSERT_EQ(b.status(), ZB_OK);
    ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
    ASSERT_EQ(BuildSkinModelNoFace(b.get()), ZB_OK) << std::hex << k.format;
    for (int32_t x = 0; x < k.width; ++x) {
      const bool skin = k.pairs ? true : (x % 2) == 0;
      EXPECT_EQ(MaskAt(b.get(), x, 5), skin ? kSkinMapSkin : kSkinMapNone)
          << std::hex << k.format << std::dec << " column " << x;
    }
  }
}

TEST(BuildSkinModelNoFace, Refusals) {
  Image im = Painted(32, 32, [](int32_t, int32_t, int32_t* c) { c[0] = 100; c[1] = 110; c[2] = 150; });
  {
    HandBuiltBeautifier b(&DefaultHeap, &im.img, {});
    EXPECT_EQ(BuildSkinModelNoFace(b.get()), ZB_INVALID_ARGUMENT);  // no working copy
    ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
    const GtFormat bound = b->boundImage.format;
    b->boundImage.format = GT_FORMAT_RGB24;
    EXPECT_EQ(BuildSkinModelNoFace(b.get()), ZB_INVALID_ARGUMENT);
    b->boundImage.format = bound;
    const GtFormat work = b->workingImage.format;
    b->workingImage.format = GT_FORMAT_GRAY;
    EXPECT_EQ(BuildSkinModelNoFace(b.get()), ZB_UNSUPPORTED);
    b->workingImage.format = work;
  }
  TestHeap heap;
  {
    HandBuiltBeautifier b(heap.heap(), &im.img, {});
    ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
    heap.FailAt(1);  // the map
    EXPECT_EQ(BuildSkinModelNoFace(b.get()), ZB_NO_MEMORY);
    heap.FailAt(0);
    // A map the beautifier still holds is given back before it is replaced.
    ASSERT_EQ(BuildSkinModelNoFace(b.get()), ZB_OK);
    const int64_t live = heap.liveBlocks();
    ASSERT_EQ(BuildSkinModelNoFace(b.get()), ZB_OK);
    EXPECT_EQ(heap.liveBlocks(), live);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// Face-seeded model.

using skintest::Face;
using skintest::FacesImage;
using skintest::SyntheticFace;

double Share(ZbBeautifier* b, const GtRect& r, uint8_t value) {
  int64_t n = 0, hit = 0;
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    for (int32_t x = r.x; x < r.x + r.width; ++x) {
      ++n;
      hit += MaskAt(b, x, y) == value;
    }
  }
  return n ? static_cast<double>(hit) / n : 0;
}

TEST(BuildSkinModel, MarksTheFacesSkinAndNotTheBackground) {
  const GtRect face{80, 60, 96, 128};
  Image im = FacesImage(256, 256, {{face, 112, 150}});
  TestHeap heap;
  {
    HandBuiltBeautifier b(heap.heap(), &im.img, {Face(face)});
    ASSERT_EQ(b.status(), ZB_OK);
    ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
    ASSERT_EQ(BuildSkinModel(b.get()), ZB_OK);
    // Working copy = bound image here (256 is below the working width).
    ASSERT_EQ(b->maskImage.width, 256);
    EXPECT_GT(Share(b.get(), GtRect{90, 120, 76, 60}, kSkinMapSkin), 0.95);
    EXPECT_EQ(Share(b.get(), GtRect{0, 0, 60, 256}, kSkinMapNone), 1.0);
    EXPECT_EQ(Share(b.get(), GtRect{200, 0, 56, 256}, kSkinMapNone), 1.0);
    // The model is that of the face: means x 128 near the face's colour.
    // (the dark, grey eyes pull it a little towards neutral)
    EXPECT_NEAR(b->skinModel.meanU128, 112 * 128, 384);
    EXPECT_NEAR(b->skinModel.meanV128, 150 * 128, 384);
    EXPECT_NE(b->skinModel.minorAxis, b->skinModel.secondAxis);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Two faces of different skin colours: the map holds both, the model kept is
// the second face's.
TEST(BuildSkinModel, TwoFacesGiveTheUnionAndTheSecondModel) {
  const GtRect a{20, 60, 80, 110}, c{150, 60, 80, 110};
  Image im = FacesImage(256, 256, {{a, 112, 150}, {c, 104, 158}});
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(a), Face(c)});
  ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
  ASSERT_EQ(BuildSkinModel(b.get()), ZB_OK);
  EXPECT_GT(Share(b.get(), GtRect{30, 110, 60, 50}, kSkinMapSkin), 0.95);
  EXPECT_GT(Share(b.get(), GtRect{160, 110, 60, 50}, kSkinMapSkin), 0.95);
  EXPECT_NEAR(b->skinModel.meanU128, 104 * 128, 384);
  EXPECT_NEAR(b->skinModel.meanV128, 158 * 128, 384);
}

// Much more skin than face: lighting class 2, and no weak mark survives.
TEST(BuildSkinModel, LightingClassTwoLeavesNoWeakSkin) {
  const GtRect face{100, 100, 40, 50};
  // A skin-coloured background (the wedge calls it skin) of another tone.
  Image im = FacesImage(256, 256, {{face, 112, 150}}, 100, 160);
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(face)});
  ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
  const int32_t r = BuildSkinModel(b.get());
  ASSERT_TRUE(r == ZB_OK || r == ZB_NOT_APPLICABLE) << r;
  EXPECT_EQ(b->lightingClass, 2);
  EXPECT_EQ(Share(b.get(), GtRect{0, 0, 256, 256}, kSkinMapWeak), 0.0);
}

// The same image with a background the wedge calls skin but a small amount
// of it: the weak mark goes to what only the background map calls skin.
TEST(BuildSkinModel, BackgroundOnlySkinIsWeak) {
  const GtRect face{60, 40, 120, 160};
  Image im = FacesImage(256, 256, {{face, 112, 150}});
  // A skin-coloured patch of another tone, far from the face.
  for (int32_t y = 210; y < 250; ++y) {
    for (int32_t x = 200; x < 250; ++x) {
      im.Row(0, y)[x] = 150;
      im.Row(1, y)[x] = 100;
      im.Row(2, y)[x] = 165;
    }
  }
  HandBuiltBeautifier b(&DefaultHeap, &im.img, {Face(face)});
  ASSERT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
  ASSERT_EQ(BuildSkinModel(b.get()), ZB_OK);
  EXPECT_NE(b->lightingClass, 2);
  EXPECT_GT(Share(b.get(), GtRect{204, 214, 42, 32}, kSkinMapWeak), 0.9);
}

TEST(BuildSkinModel, FormatsWithoutAFaceSeededMapStopAfterTheThreshold) {
  const GtRect face{80, 60, 96, 128};
  for (GtFormat f : {GT_FORMAT_YUV444, GT_FORMAT_YVYU}) {
    Image im = fxkit::ConvertTo(FacesImage(256, 256, {{face, 112, 150}}), f);
    TestHeap heap;
    {
      HandBuiltBeautifier b(heap.heap(), &im.img, {Face(face)});
      // The binding takes neither format: they reach the skin model only
      // through a record set up by hand, with the image as its own working
      // copy.
      ASSERT_EQ(b.status(), ZB_OK);
      b->workingImage = b->boundImage;
      b->ownsWorkingImage = 0;
      b->skinModel.skinThreshold = 99;
      EXPECT_EQ(BuildSkinModel(b.get()), ZB_UNSUPPORTED) << std::hex << f;
      EXPECT_LE(b->skinModel.skinThreshold, 25);
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
}

// Every allocation failing in turn: ZB_NO_MEMORY and nothing left over once
// the map is freed.
TEST(BuildSkinModel, EveryAllocationFailure) {
  const GtRect face{40, 30, 48, 64};
  Image im = FacesImage(128, 128, {{face, 112, 150}});
  int64_t base = 0;
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        Image copy = im;
        HandBuiltBeautifier b(&DefaultHeap, &copy.img, {Face(face)});
        EXPECT_EQ(MakeWorkingCopy(b.get()), ZB_OK);
        b->heap = heap.heap();
        const int32_t r = BuildSkinModel(b.get());
        if (b->maskImage.planes[0].data) HeapFree(heap.heap(), b->maskImage.planes[0].data);
        memset(&b->maskImage, 0, sizeof(b->maskImage));
        b->heap = &DefaultHeap;
        base = r;
        return r;
      },
      [](int64_t, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY); });
  EXPECT_GT(n, 4);
  EXPECT_EQ(base, ZB_OK);
  printf("allocations of a clean run: %lld\n", static_cast<long long>(n));
}

}  // namespace
