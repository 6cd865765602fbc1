// The effect test kit itself: the annotations of the fixtures, their 2x
// crops, region masks and metrics, the hand-built record and JPEG files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <math.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "fxkit/analysis.h"
#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "fxkit/regions.h"
#include "test_heap.h"

namespace {

using fxkit::Annotation;
using fxkit::Image;

bool Inside(const GtRect& r, int32_t W, int32_t H) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= W &&
         r.y + r.height <= H;
}
bool PointIn(const GtPoint& p, const GtRect& r) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Every fixture's annotation is consistent with its photo: boxes inside the
// image, eye rings inside their eye boxes, irises inside the rings, the lips
// inside the mouth box, skin patches inside the face and clear of the eyes.
TEST(Fixtures, AnnotationsFitTheirPhotos) {
  const auto& all = fxkit::AllFixtures();
  ASSERT_EQ(all.size(), 4u);
  for (const fxkit::Fixture& f : all) {
    const Annotation& a = f.annotation;
    const int32_t W = f.image.width(), H = f.image.height();
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.image.img.format, GT_FORMAT_YUV444_PLANAR);
    for (const GtRect& r : {a.face, a.leftEye, a.rightEye, a.mouth, a.leftCheek, a.rightCheek,
                            a.forehead, a.leftUnderEye, a.rightUnderEye}) {
      EXPECT_TRUE(Inside(r, W, H)) << r.x << " " << r.y << " " << r.width << " " << r.height;
    }
    for (const GtPoint& p : a.leftEyeRing) EXPECT_TRUE(PointIn(p, a.leftEye));
    for (const GtPoint& p : a.rightEyeRing) EXPECT_TRUE(PointIn(p, a.rightEye));
    for (const GtPoint& p : a.outerLip) EXPECT_TRUE(PointIn(p, a.mouth));
    for (const GtPoint& p : a.innerLip) EXPECT_TRUE(PointIn(p, a.mouth));
    EXPECT_TRUE(PointIn({a.leftIris.x, a.leftIris.y}, a.leftEye));
    EXPECT_TRUE(PointIn({a.rightIris.x, a.rightIris.y}, a.rightEye));
    EXPECT_LT(a.leftEye.x, a.rightEye.x);
    for (const GtRect& r : {a.leftCheek, a.rightCheek, a.forehead}) {
      EXPECT_TRUE(PointIn({r.x, r.y}, a.face) && PointIn({r.x + r.width - 1, r.y + r.height - 1}, a.face));
    }
    // The regions are disjoint where they must be: cheeks and forehead hold no
    // eye, brow or lip pixel.
    const fxkit::Mask skin = fxkit::RegionMask(a, fxkit::Region::kCheeks, W, H);
    for (fxkit::Region other : {fxkit::Region::kEyes, fxkit::Region::kBrows, fxkit::Region::kLips}) {
      const fxkit::Mask m = fxkit::RegionMask(a, other, W, H);
      EXPECT_GT(m.Count(), 0) << fxkit::RegionName(other);
      for (size_t i = 0; i < m.inside.size(); ++i) ASSERT_FALSE(m.inside[i] && skin.inside[i]);
    }
  }
  // The 2x fixtures double their crop.
  const fxkit::Fixture* small = fxkit::FindFixture("astronaut");
  const fxkit::Fixture* big = fxkit::FindFixture("astronaut_2x");
  ASSERT_TRUE(small && big);
  const GtRect crop = small->annotation.crop;
  EXPECT_EQ(big->image.width(), 2 * crop.width);
  EXPECT_EQ(big->annotation.face.x, 2 * (small->annotation.face.x - crop.x));
  EXPECT_EQ(big->annotation.leftIris.radius, 2 * small->annotation.leftIris.radius);
  EXPECT_EQ(fxkit::FindFixture("nobody"), nullptr);
}

TEST(Annotation, RefusesWhatItCannotRead) {
  const std::string path = "/tmp/fxkit_annotation_" + std::to_string(getpid()) + ".ann";
  struct Case {
    const char* text;
    bool ok;
  };
  const std::string base =
      "image x.jpg\nface 1 2 3 4\nleft_eye_ring 1,1 2,2 3,3 4,4 5,5 6,6\n"
      "right_eye_ring 1,1 2,2 3,3 4,4 5,5 6,6\n"
      "outer_lip 1,1 2,2 3,3 4,4 5,5 6,6 7,7 8,8 9,9 10,10 11,11 12,12\n"
      "inner_lip 1,1 2,2 3,3 4,4 5,5 6,6\n";
  const Case cases[] = {
      {"", true},
      {"# a comment\nroll -5  # trailing comment\n", true},
      {"face 1 2 3\n", false},              // a rectangle needs four numbers
      {"left_eye_ring 1,1 2,2\n", false},   // six points
      {"colour 5\n", false},                // unknown key
      {"outer_lip 1;1\n", false},           // not a point
  };
  for (const Case& c : cases) {
    {
      std::ofstream out(path);
      out << base << c.text;
    }
    Annotation a;
    std::string error;
    EXPECT_EQ(fxkit::LoadAnnotation(path, &a, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(":7"), std::string::npos) << error;  // the line is named
    }
  }
  {
    std::ofstream out(path);
    out << "image x.jpg\n";  // no face
  }
  Annotation a;
  EXPECT_FALSE(fxkit::LoadAnnotation(path, &a, nullptr));
  unlink(path.c_str());
  EXPECT_FALSE(fxkit::LoadAnnotation(path, &a, nullptr));
}

TEST(Annotation, LandmarkBufferPlaces) {
  const Annotation& a = fxkit::FindFixture("grace_hopper")->annotation;
  const std::vector<GtPoint> p = fxkit::LandmarkBuffer(a);
  ASSERT_EQ(p.size(), 250u);
  EXPECT_EQ(p[12].x, a.leftEyeRing[0].x);
  EXPECT_EQ(p[21].y, a.rightEyeRing[3].y);
  EXPECT_EQ(p[38].x, a.outerLip[6].x);
  EXPECT_EQ(p[67].x, a.innerLip[5].x);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[100].x, 0);
}

// The lip parts and the lid bands on the fixtures: the outline band and the
// interior are parts of the lips and do not meet; the lid bands lie above the
// eye openings and outside them.
TEST(Regions, LipPartsAndLidBands) {
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    const int32_t W = f.image.width(), H = f.image.height();
    const fxkit::Mask lips = fxkit::RegionMask(f.annotation, fxkit::Region::kLips, W, H);
    const fxkit::Mask outline = fxkit::RegionMask(f.annotation, fxkit::Region::kLipOutline, W, H);
    const fxkit::Mask inner = fxkit::RegionMask(f.annotation, fxkit::Region::kLipInterior, W, H);
    const fxkit::Mask eyes = fxkit::RegionMask(f.annotation, fxkit::Region::kEyes, W, H);
    const fxkit::Mask lids = fxkit::RegionMask(f.annotation, fxkit::Region::kUpperLids, W, H);
    EXPECT_GT(outline.Count(), 20) << f.name;
    EXPECT_GT(inner.Count(), 10) << f.name;
    EXPECT_GT(lids.Count(), 20) << f.name;
    double eyeY = 0, lidY = 0;
    for (size_t i = 0; i < lips.inside.size(); ++i) {
      if (outline.inside[i] || inner.inside[i]) {
        EXPECT_TRUE(lips.inside[i]) << f.name << " " << i;
      }
      EXPECT_FALSE(outline.inside[i] && inner.inside[i]) << f.name << " " << i;
      EXPECT_FALSE(lids.inside[i] && eyes.inside[i]) << f.name << " " << i;
      eyeY += eyes.inside[i] ? static_cast<double>(i / W) / eyes.Count() : 0;
      lidY += lids.inside[i] ? static_cast<double>(i / W) / lids.Count() : 0;
    }
    EXPECT_LT(lidY, eyeY) << f.name;
  }
}

TEST(Regions, MasksAndMetrics) {
  Annotation a;
  a.face = GtRect{2, 3, 4, 5};
  a.leftEyeRing = {{10, 10}, {12, 12}, {16, 12}, {18, 10}, {16, 8}, {12, 8}};
  EXPECT_EQ(fxkit::RegionMask(a, fxkit::Region::kFace, 20, 20).Count(), 20);
  EXPECT_EQ(fxkit::RegionMask(a, fxkit::Region::kFace, 4, 4).Count(), 2);  // clipped
  const int64_t eye = fxkit::RegionMask(a, fxkit::Region::kEyes, 20, 20).Count();
  EXPECT_GT(eye, 16);  // the hexagon's area is 24
  EXPECT_LT(eye, 32);

  // High-pass energy: 0 on a flat image; a checker of 100 and 110 has
  // (100 - (5 x 100 + 4 x 110) / 9)^2 at an interior 100 pixel.
  Image flat = Image::Make(GT_FORMAT_YUV444_PLANAR, 8, 8);
  Image checker = flat;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) checker.Row(0, y)[x] = ((x + y) % 2) ? 110 : 100;
  }
  fxkit::Mask one;
  one.width = one.height = 8;
  one.inside.assign(64, 0);
  one.inside[3 * 8 + 3] = 1;  // (3, 3): a 100 pixel
  EXPECT_EQ(fxkit::HighPassEnergy(flat, one), 0.0);
  const double d = 100 - (5 * 100 + 4 * 110) / 9.0;
  EXPECT_NEAR(fxkit::HighPassEnergy(checker, one), d * d, 1e-9);
  const fxkit::RegionMetrics m = fxkit::MeasureRegion(flat, checker, one);
  EXPECT_EQ(m.pixels, 1);
  EXPECT_EQ(m.meanChangeY, 100.0);
  EXPECT_EQ(m.saturationAfter, m.saturationBefore);

  // Changed pixels outside rectangles, whatever the layout.
  Image before = fxkit::ConvertTo(checker, GT_FORMAT_NV12);
  Image after = before;
  after.Row(0, 1)[1] = 7;
  after.Row(0, 6)[5] = 7;
  EXPECT_EQ(fxkit::ChangedPixels(before, after), 2);
  EXPECT_EQ(fxkit::ChangedOutside(before, after, {GtRect{0, 0, 3, 3}}), 1);
  after.Row(1, 0)[0] ^= 1;  // a chroma sample covers four pixels, (1, 1) among them
  EXPECT_EQ(fxkit::ChangedPixels(before, after), 5);
}

// The hand-built record follows the binding's sizes and ratios, shows NV21 as
// NV12 until it is released, and keeps its own blocks off the effect's heap.
TEST(HandBuiltBeautifier, BindsLikeTheBinding) {
  Image im = Image::Make(GT_FORMAT_NV21, 1920, 1080);
  for (size_t i = 0; i < im.planes[1].size(); ++i) im.planes[1][i] = static_cast<uint8_t>(i);
  const Image before = im;
  TestHeap effect, kit;
  {
    fxkit::FaceSpec face;
    face.face = GtRect{600, 300, 400, 400};
    face.leftEye = GtRect{700, 400, 60, 40};
    face.landmarks = {{1, 2}, {3, 4}};
    fxkit::HandBuiltBeautifier b(effect.heap(), &im.img, {face}, 0, kit.heap());
    ASSERT_EQ(b.status(), ZB_OK);
    EXPECT_EQ(b->boundImage.format, GT_FORMAT_NV12);
    EXPECT_EQ(im.planes[1][0], before.planes[1][1]);  // swapped in place
    EXPECT_EQ(b->detectionWidth, 1024);
    EXPECT_EQ(b->detectionHeight, 576);
    EXPECT_EQ(b->workingWidth, 320);
    EXPECT_EQ(b->workingHeight, 180);
    EXPECT_EQ(b->detectionToProcessedX, 1920);
    EXPECT_EQ(b->workingToProcessedX, 6144);
    EXPECT_EQ(b->processedToDetectionX, 546);
    EXPECT_EQ(b->minRegionArea, 56);
    EXPECT_EQ(b->skinModel.skinThreshold, 15);
    EXPECT_EQ(b->lightingClass, 1);
    ASSERT_EQ(b->faceWorkCount, 1);
    const FaceWork& w = b->faceWork[0];
    EXPECT_EQ(w.input.face.x, 320);  // 600 x 546 / 1024 rounded
    EXPECT_EQ(w.input.face.width, 213);
    EXPECT_EQ(w.isFace, 1u);
    EXPECT_EQ(w.input.landmarks[1].x, 3);
    EXPECT_EQ(w.input.landmarkCount, 250);
    EXPECT_EQ(effect.liveBlocks(), 0);
    EXPECT_GT(kit.liveBlocks(), 0);
    EXPECT_EQ(b->progressCallback(nullptr, 1, 5), 0);
  }
  EXPECT_EQ(kit.liveBlocks(), 0);
  EXPECT_TRUE(fxkit::SameBytes(im, before));
  Image rgb = Image::Make(GT_FORMAT_RGB24, 64, 64);
  fxkit::HandBuiltBeautifier refused(effect.heap(), &rgb.img, {});
  EXPECT_EQ(refused.status(), ZB_UNSUPPORTED);
}

TEST(Jpeg, WriteAndReadBack) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  const std::string path = "/tmp/fxkit_jpeg_" + std::to_string(getpid()) + ".jpg";
  std::string error;
  ASSERT_TRUE(fxkit::WriteJpeg(fxkit::ConvertTo(f->image, GT_FORMAT_NV21), path, 95, &error))
      << error;
  Image back;
  ASSERT_TRUE(fxkit::ReadJpeg(path, &back, &error)) << error;
  ASSERT_EQ(back.width(), f->image.width());
  int64_t diff = 0;
  for (size_t i = 0; i < back.planes[0].size(); ++i) {
    diff += std::abs(back.planes[0][i] - f->image.planes[0][i]);
  }
  EXPECT_LT(diff / static_cast<double>(back.planes[0].size()), 2.0);
  {
    std::ofstream out(path);
    out << "not a jpeg";
  }
  EXPECT_FALSE(fxkit::ReadJpeg(path, &back, &error));
  EXPECT_FALSE(error.empty());
  unlink(path.c_str());
  EXPECT_FALSE(fxkit::WriteJpeg(back, "/nonexistent/dir/x.jpg", 90, &error));
  const Image pair = fxkit::SideBySide(f->image, f->image);
  EXPECT_EQ(pair.width(), 2 * f->image.width());
}

}  // namespace

namespace {

// A smooth test picture: luma of a sum of sines at (x, y), any real position.
double Smooth(double x, double y) {
  return 128 + 50 * sin(x * 0.31 + 0.2 * y) + 40 * cos(y * 0.27 - 0.1 * x);
}

Image Painted(int32_t w, int32_t h, double (*f)(double, double), double scale, double cx,
              double cy, double tx, double ty) {
  Image im = Image::Make(GT_FORMAT_YUV444_PLANAR, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The content at p appears at c + t + scale (p - c).
      const double v = f(cx + (x - cx - tx) / scale, cy + (y - cy - ty) / scale);
      im.Row(0, y)[x] = static_cast<uint8_t>(lround(v));
      im.Row(1, y)[x] = im.Row(2, y)[x] = 128;
    }
  }
  return im;
}

}  // namespace

// The motion metrics find a known magnification and a known shift.
TEST(Regions, ContentScaleAndShift) {
  const Image before = Painted(100, 100, Smooth, 1, 50, 50, 0, 0);
  const fxkit::Circle disc{50, 50, 10};
  EXPECT_NEAR(fxkit::ContentScale(before, before, disc), 1.0, 0.005);
  for (double scale : {0.9, 1.2, 1.33}) {
    const Image after = Painted(100, 100, Smooth, scale, 50, 50, 0, 0);
    EXPECT_NEAR(fxkit::ContentScale(before, after, disc), scale, 0.015) << scale;
  }
  // A magnification about a point two pixels off still reads as one.
  const Image off = Painted(100, 100, Smooth, 1.25, 52, 49, 0, 0);
  EXPECT_NEAR(fxkit::ContentScale(before, off, disc), 1.25, 0.02);

  fxkit::Mask part;
  part.width = part.height = 100;
  part.inside.assign(100 * 100, 0);
  for (int32_t y = 30; y < 60; ++y) {
    for (int32_t x = 40; x < 70; ++x) part.inside[y * 100 + x] = 2;
  }
  for (const auto& t : {std::pair{0.0, 0.0}, {3.0, -2.0}, {-1.5, 0.5}}) {
    const Image moved = Painted(100, 100, Smooth, 1, 50, 50, t.first, t.second);
    const fxkit::Shift s = fxkit::ContentShift(before, moved, part, 2, 6, false);
    EXPECT_NEAR(s.x, t.first, 0.3) << t.first << "," << t.second;
    EXPECT_NEAR(s.y, t.second, 0.3) << t.first << "," << t.second;
    const fxkit::Shift h = fxkit::ContentShift(before, moved, part, 2, 6, true);
    EXPECT_EQ(h.y, 0.0);
  }
  // Part 1 is empty here: no pixel, no motion.
  const fxkit::Shift none = fxkit::ContentShift(before, before, part, 1, 3, false);
  EXPECT_EQ(none.x, 0.0);
}

// Two-part regions mark the image's left part 1 and its right part 2; the
// face edges follow the annotated outline; the nose is a disc.
TEST(Regions, PartsEdgesAndNose) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  const Annotation& a = f->annotation;
  const int32_t W = f->image.width(), H = f->image.height();
  const fxkit::Mask irises = fxkit::RegionMask(a, fxkit::Region::kIrises, W, H);
  EXPECT_EQ(irises.inside[a.leftIris.y * W + a.leftIris.x], 1);
  EXPECT_EQ(irises.inside[a.rightIris.y * W + a.rightIris.x], 2);
  const fxkit::Mask left = fxkit::RegionMask(a, fxkit::Region::kLeftFaceEdge, W, H);
  const fxkit::Mask right = fxkit::RegionMask(a, fxkit::Region::kRightFaceEdge, W, H);
  const int32_t reach = a.face.width / 12;
  for (const GtPoint& p : a.faceEdgeLeft) {
    EXPECT_EQ(left.inside[p.y * W + p.x], 1);
    EXPECT_EQ(left.inside[p.y * W + p.x - reach], 1);
    EXPECT_EQ(left.inside[p.y * W + p.x + reach + 1], 0);
  }
  EXPECT_EQ(left.Count(), (a.faceEdgeLeft.back().y - a.faceEdgeLeft.front().y + 1) * (2 * reach + 1));
  EXPECT_GT(right.Count(), 0);
  const fxkit::Mask nose = fxkit::RegionMask(a, fxkit::Region::kNose, W, H);
  EXPECT_EQ(nose.inside[a.nose.y * W + a.nose.x], 1);
  EXPECT_NEAR(static_cast<double>(nose.Count()), M_PI * 20 * 20, 0.05 * M_PI * 400);
  // The 2x fixture maps the new keys too.
  const Annotation& big = fxkit::FindFixture("grace_hopper_2x")->annotation;
  EXPECT_EQ(big.nose.x, 2 * (a.nose.x - a.crop.x));
  EXPECT_EQ(big.faceEdgeRight.size(), a.faceEdgeRight.size());
}

// The face-analysis record of an annotated face: eyes relative to the face
// rectangle, the contour box four eye distances wide about the face centre,
// the skin reach between 1.5 and 1.85 eye distances.
TEST(AnnotatedFaceAnalysis, EyesAndContour) {
  const Annotation& a = fxkit::FindFixture("astronaut")->annotation;
  const FaceAnalysis r = fxkit::AnnotatedFaceAnalysis(a, 7);
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.eyesValid, 1u);
  EXPECT_EQ(r.eyesFaceWidth, a.face.width);
  EXPECT_EQ(r.leftEye.found, 1);
  EXPECT_EQ(r.leftEye.irisX, a.leftIris.x - a.face.x);
  EXPECT_EQ(r.rightEye.irisY, a.rightIris.y - a.face.y);
  EXPECT_EQ(r.rightEye.irisRadius, a.rightIris.radius);
  const ContourQuad& q = r.contour;
  EXPECT_EQ(q.contourValid, 1u);
  EXPECT_EQ(q.refWidth, a.face.width);
  EXPECT_EQ(q.refCentreX, a.face.x + a.face.width / 2);
  // Eye box centres (202, 100) and (247, 103): E = 45, 3 degrees (the 5-degree
  // step nearest is 5, so the box is turned by 5 degrees).
  const double width = hypot(q.corners[1].x - q.corners[0].x, q.corners[1].y - q.corners[0].y);
  EXPECT_NEAR(width, 4 * 45, 2);
  EXPECT_GT(q.corners[1].y, q.corners[0].y);  // the right eye lies lower: turned clockwise
  EXPECT_LE(q.leftExtent, -3 * 45 / 2);
  EXPECT_GE(q.leftExtent, -(3 * 45 / 2 + 99) / 2 - 1);
  EXPECT_GE(q.rightExtent, 3 * 45 / 2);
  EXPECT_LE(q.rightExtent, (3 * 45 / 2 + 99) / 2 + 1);
  // On a record: the cache is the kit's, not the record's to free.
  Image im = fxkit::ConvertTo(fxkit::FindFixture("astronaut")->image, GT_FORMAT_NV12);
  TestHeap effect;
  fxkit::HandBuiltBeautifier b(effect.heap(), &im.img, {fxkit::FaceFromAnnotation(a)});
  b.SetFaceAnalysis({r, fxkit::AnnotatedFaceAnalysis(a, 8)});
  ASSERT_EQ(b->faceAnalysisCount, 2);
  EXPECT_EQ(b->faceAnalysis[1].id, 8);
  EXPECT_EQ(b->faceAnalysisOwned, 0u);
  b.Release();
  EXPECT_EQ(effect.liveBlocks(), 0);
}

TEST(Png, Writes) {
  const fxkit::Fixture* f = fxkit::FindFixture("astronaut");
  const std::string path = "/tmp/fxkit_png_" + std::to_string(getpid()) + ".png";
  std::string error;
  ASSERT_TRUE(fxkit::WritePng(fxkit::Magnify444(f->image, GtRect{100, 100, 20, 10}, 3), path, &error))
      << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(bytes[19], 60);  // width 60 in the header
  EXPECT_EQ(bytes[23], 30);  // height 30
  unlink(path.c_str());
  EXPECT_FALSE(fxkit::WritePng(f->image, "/nonexistent/dir/x.png", &error));
}
