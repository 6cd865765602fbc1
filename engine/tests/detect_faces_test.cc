// Face detection through the engine with the detector's synthetic test model:
// records in full-image coordinates against a direct detector run on the same
// working copy, the order by face area, refusals, no face, and allocation
// failures at every point.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bex/engine.h"
#include "dq_internal.h"
#include "gt/crop.h"
#include "gt/faceregions.h"
#include "gt/image.h"
#include "synthetic_model.h"
#include "test_heap.h"

namespace {

// Draws synthetic faces of known place, size and roll, runs them through BexEngineDetectFaces and
// checks the records against a reference built here. Targets go onto a Frame's luma plane, which
// Image packs as YUYV or NV21. DirectFaces runs the detector alone on a working copy, and Expected
// scales its faces back to image pixels with Q. The synthetic model set has to be installed before
// a detector runs and is removed at the end of each test that installs it. Heap block counts show
// that successful, refused and failed calls leave nothing behind.
struct Target {
  double cx, cy, size, roll;
};

// A frame drawn on a luma plane and handed out as YUYV or NV21 with neutral
// chroma.
struct Frame {
  int32_t W, H;
  GtFormat format;
  // Image rebuilds bytes from luma on each call, and the GtImage it returns points into bytes, so
  // the frame must outlive that image.
  std::vector<uint8_t> luma, bytes;

  Frame(int32_t w, int32_t h, GtFormat f) : W(w), H(h), format(f), luma(size_t(w) * h) {
    FillBackground(luma.data(), W, H, W, 7);
  }
  // Changes luma only. An image already handed out does not show the new face until Image is
  // called again.
  void Draw(const Target& t) {
    DrawPattern(luma.data(), W, H, W, t.cx, t.cy, t.size, t.roll, kPatternFace);
  }
  GtImage Image() {
    GtImage im{};
    im.format = format;
    im.width = W;
    im.height = H;
    const size_t n = luma.size();
    if (format == GT_FORMAT_YUYV) {
      // Two bytes per pixel with luma at the even offsets. The odd offsets keep 128, the neutral
      // chroma.
      bytes.assign(2 * n, 128);
      for (size_t i = 0; i < n; ++i) bytes[2 * i] = luma[i];
      im.planes[0] = GtPlane{2 * W, bytes.data()};
    } else {
      bytes.assign(n + n / 2, 128);
      memcpy(bytes.data(), luma.data(), n);
      im.planes[0] = GtPlane{W, bytes.data()};
      // The VU plane follows the luma directly. It has half the rows but the same stride, since
      // each pair of bytes covers two pixels.
      im.planes[1] = GtPlane{W, bytes.data() + n};
    }
    return im;
  }
};

const int16_t kAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};

// The detector as the engine drives it, run directly on a working copy.
std::vector<DqFace> DirectFaces(const GtImage& copy, int32_t rollHint) {
  DqParams p{};
  p.size = sizeof(p);
  p.flags = 0x822;
  p.searchWidth = 100;
  p.searchHeight = 100;
  p.angles = kAngles;
  // A heap of its own keeps the detector's blocks out of the fixture's live block count.
  TestHeap heap;
  DqDetector* d = nullptr;
  std::vector<DqFace> out;
  EXPECT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  // ASSERT macros need a void function, so a failed creation is recorded by the EXPECT and left
  // here with no faces.
  if (!d) return out;
  const uint8_t* planes[3] = {copy.planes[0].data, copy.planes[1].data, nullptr};
  DqImage im{};
  im.size = sizeof(im);
  im.width = static_cast<uint32_t>(copy.width);
  im.height = static_cast<uint32_t>(copy.height);
  im.stride = copy.planes[0].stride;
  im.format = copy.format == GT_FORMAT_YUYV ? DQ_FORMAT_YUYV : DQ_FORMAT_NV21_PLANES;
  // The detector takes the pixels themselves for YUYV but an array of plane pointers for NV21, so
  // planes has to stay in scope while the detector uses it.
  im.data = copy.format == GT_FORMAT_YUYV ? static_cast<const void*>(copy.planes[0].data)
                                          : static_cast<const void*>(planes);
  im.rollHint = rollHint;
  EXPECT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), 0);
  // A null argument asks for the first face and each later call continues from the previous one.
  // The faces are copied out because the detector is destroyed before the return.
  for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
    out.push_back(*f);
  }
  DqOps(d)->Destroy(d);
  return out;
}

// v x s / 1024 to the nearest integer, halves away from zero.
int32_t Q(int32_t v, int64_t s) {
  const double x = static_cast<double>(v) * static_cast<double>(s) / 1024.0;
  // Negative values are mirrored before rounding: -4 at s = 3200 is -12.5, which becomes
  // -floor(13.0) = -13, where floor(x + 0.5) would give -12.
  return static_cast<int32_t>(x < 0 ? -floor(-x + 0.5) : floor(x + 0.5));
}

// The record the engine should make of the k-th reported face.
BexFaceRecord Expected(const DqFace& f, int32_t k, int64_t s) {
  BexFaceRecord r{};
  // The id keeps the detection order from 1 and is given before any sorting, so it still names the
  // detector's face afterwards.
  r.id = k + 1;
  r.face = GtRect{Q(f.rect.x, s), Q(f.rect.y, s), Q(f.rect.width, s), Q(f.rect.height, s)};
  r.roll = f.roll;
  r.outOfPlane = f.outOfPlane;
  // The eye centre is taken in whole copy pixels and only then scaled. An eye 15 wide adds 7,
  // which is 14 image pixels at s = 2048, not 15.
  r.leftEye = GtPoint{Q(f.firstEye.x + f.firstEye.width / 2, s),
                      Q(f.firstEye.y + f.firstEye.height / 2, s)};
  r.rightEye = GtPoint{Q(f.secondEye.x + f.secondEye.width / 2, s),
                       Q(f.secondEye.y + f.secondEye.height / 2, s)};
  GtPoint centre{0, 0}, size{0, 0};
  // The mouth is estimated in copy coordinates and scaled last, like the eyes. Estimating from the
  // scaled rectangles could round differently.
  EstimateMouthFromEyes(&f.rect, &f.firstEye, &f.secondEye, f.roll, &centre, &size);
  r.mouth = GtPoint{Q(centre.x, s), Q(centre.y, s)};
  return r;
}

void ExpectSameRecord(const BexFaceRecord& got, const BexFaceRecord& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.face.x, want.face.x);
  EXPECT_EQ(got.face.y, want.face.y);
  EXPECT_EQ(got.face.width, want.face.width);
  EXPECT_EQ(got.face.height, want.face.height);
  EXPECT_EQ(got.roll, want.roll);
  EXPECT_EQ(got.outOfPlane, want.outOfPlane);
  EXPECT_EQ(got.leftEye.x, want.leftEye.x);
  EXPECT_EQ(got.leftEye.y, want.leftEye.y);
  EXPECT_EQ(got.rightEye.x, want.rightEye.x);
  EXPECT_EQ(got.rightEye.y, want.rightEye.y);
  EXPECT_EQ(got.mouth.x, want.mouth.x);
  EXPECT_EQ(got.mouth.y, want.mouth.y);
  // Detection alone attaches no landmarks or features, so these are compared with fixed empty
  // values instead of with want.
  EXPECT_EQ(got.landmarks, nullptr);
  EXPECT_EQ(got.engineLandmarks, nullptr);
  EXPECT_EQ(got.engineLandmarkCount, 0);
  EXPECT_EQ(got.faceFeatures, 0);
}

// Widened before the multiplication so that the product is formed in 64 bits. The sides are the
// scaled ones, so ties are judged in image pixels.
int64_t Area(const BexFaceRecord& r) { return int64_t(r.face.width) * r.face.height; }

// Gives each test a new heap and engine. base_ is the block count of the idle engine, so a return
// to it after a call means the call kept no memory.
class EngineDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    DqSetModelSetForTesting(SyntheticModelSet());
    ASSERT_EQ(BexEngineCreate2(heap_.heap(), &engine_), ZB_OK);
    base_ = heap_.liveBlocks();
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp fails, and then there may be no engine to
    // destroy.
    if (engine_) BexEngineDestroy(engine_);
    EXPECT_EQ(heap_.liveBlocks(), 0);
    EXPECT_EQ(heap_.badFrees(), 0);
    // The model set is not tied to this engine, so it is reset for the tests that run later.
    DqSetModelSetForTesting(nullptr);
  }
  TestHeap heap_;
  BexEngine* engine_ = nullptr;
  int64_t base_ = 0;
};

// One frame size with its expected copy size and ratio. For 1000 x 750 on a 320 x 240 copy, s is
// 1000 / 320 * 1024 = 3200.
struct ScaleCase {
  int32_t W, H;
  GtFormat format;
  int32_t orientation;
  int32_t copyW, copyH;
  int64_t s;  // Q10 ratio back to the image
  std::vector<Target> targets;
};

TEST_F(EngineDetect, RecordsInFullImageCoordinates) {
  const ScaleCase cases[] = {
      {640, 480, GT_FORMAT_YUYV, 0, 320, 240, 2048, {{300, 230, 140, 0}}},
      {1000, 750, GT_FORMAT_NV21, 0, 320, 240, 3200, {{460, 360, 220, 0}, {200, 170, 170, 30}}},
      {480, 640, GT_FORMAT_YUYV, 45, 240, 320, 2048, {{240, 300, 150, 0}}},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " orientation " << c.orientation);
    Frame frame(c.W, c.H, c.format);
    for (const Target& t : c.targets) frame.Draw(t);
    const GtImage image = frame.Image();
    // The engine is shared by the cases, so the orientation is set each time, 0 included. The
    // direct run gets the same value as its roll hint.
    ASSERT_EQ(BexEngineSetOrientation(engine_, c.orientation), ZB_OK);

    GtImage copy{};
    // The reference uses the same copy routine and the same long side of 320, so both detector
    // runs should see equal pixels.
    ASSERT_EQ(WorkingCopyLongSide(heap_.heap(), &image, 320, &copy), ZB_OK);
    ASSERT_EQ(copy.width, c.copyW);
    ASSERT_EQ(copy.height, c.copyH);
    const std::vector<DqFace> direct = DirectFaces(copy, c.orientation);
    GtImageFree(heap_.heap(), &copy);
    // More faces than targets are allowed here. The engine only has to agree with the direct run,
    // which the count check below demands exactly.
    ASSERT_GE(direct.size(), c.targets.size());

    BexFaceRecord* records = nullptr;
    int32_t count = 0;
    ASSERT_EQ(BexEngineDetectFaces(engine_, &image, &records, &count), ZB_OK);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(count, static_cast<int32_t>(direct.size()));

    // The detector's faces scaled back, stably ordered by decreasing area.
    std::vector<BexFaceRecord> want;
    for (size_t k = 0; k < direct.size(); ++k) {
      want.push_back(Expected(direct[k], static_cast<int32_t>(k), c.s));
    }
    // The sort must be stable, because faces of equal area are expected to stay in detection
    // order.
    std::stable_sort(want.begin(), want.end(),
                     [](const BexFaceRecord& a, const BexFaceRecord& b) { return Area(a) > Area(b); });
    for (int32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "record " << i);
      ExpectSameRecord(records[i], want[i]);
    }
    // Every drawn target is found at its place and size in image pixels, with
    // both eyes and a mouth below them.
    for (const Target& t : c.targets) {
      const BexFaceRecord* hit = nullptr;
      for (int32_t i = 0; i < count; ++i) {
        const double cx = records[i].face.x + records[i].face.width / 2.0;
        const double cy = records[i].face.y + records[i].face.height / 2.0;
        // The centre may be off by a fifth of the face size in each direction, for example less
        // than 28 pixels for a target of size 140.
        if (fabs(cx - t.cx) < 0.2 * t.size && fabs(cy - t.cy) < 0.2 * t.size) hit = &records[i];
      }
      ASSERT_NE(hit, nullptr) << "target at " << t.cx << "," << t.cy;
      EXPECT_NEAR(hit->face.width, t.size, 0.3 * t.size);
      EXPECT_NEAR(hit->roll, t.roll, 8);
      EXPECT_GT(hit->rightEye.x, 0);
      EXPECT_GT(hit->leftEye.x, 0);
      EXPECT_NE(hit->mouth.x, 0);
      // Only an upright face has both eyes on one level with the mouth below, so a rolled target
      // is not checked by rows.
      if (t.roll == 0) {
        EXPECT_GT(hit->mouth.y, hit->leftEye.y);
      }
    }
    BexEngineReleaseFaces(engine_, records, count);
    // With the records released, the engine has to be back at its idle block count, so the working
    // copy must be gone too.
    EXPECT_EQ(heap_.liveBlocks(), base_);
  }
}

TEST(EngineDetectScale, ReferenceRounding) {
  // 640 x 480 on a 320 x 240 copy: s = 2048, copy 100 -> 200, 101 -> 202.
  // 1000 x 750 on 320 x 240: s = 3200, v x 3.125 rounded, halves away from 0.
  EXPECT_EQ(Q(100, 2048), 200);
  EXPECT_EQ(Q(101, 2048), 202);
  EXPECT_EQ(Q(1, 3200), 3);
  EXPECT_EQ(Q(2, 3200), 6);
  // 4 x 3.125 is exactly 12.5, the tie that tells rounding away from zero (13) from rounding to
  // even (12).
  EXPECT_EQ(Q(4, 3200), 13);
  EXPECT_EQ(Q(-4, 3200), -13);
}

TEST_F(EngineDetect, RecordsOrderedByDecreasingArea) {
  struct Case {
    Target a, b;
    // Ids number the faces as the detector reports them, not as they are drawn, so {2, 1} means
    // that the face reported second leads the array.
    std::vector<int32_t> ids;  // ids in array order
  } cases[] = {
      // The second face reported is the larger: it comes first with id 2.
      {{180, 160, 130, 0}, {460, 320, 116, 0}, {2, 1}},
      // Equal areas keep the detection order.
      {{180, 160, 120, 0}, {460, 320, 116, 0}, {1, 2}},
      {{180, 160, 110, 0}, {460, 320, 110, 0}, {1, 2}},
      // The larger face reported first stays first.
      {{180, 160, 110, 0}, {460, 320, 124, 0}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sizes " << c.a.size << " and " << c.b.size);
    Frame frame(640, 480, GT_FORMAT_YUYV);
    frame.Draw(c.a);
    frame.Draw(c.b);
    const GtImage image = frame.Image();
    BexFaceRecord* records = nullptr;
    int32_t count = 0;
    ASSERT_EQ(BexEngineDetectFaces(engine_, &image, &records, &count), ZB_OK);
    ASSERT_EQ(count, static_cast<int32_t>(c.ids.size()));
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(records[i].id, c.ids[i]) << "position " << i;
      // Comparing neighbours is enough to prove the whole order, and equal areas are allowed.
      if (i > 0) {
        EXPECT_GE(Area(records[i - 1]), Area(records[i]));
      }
    }
    BexEngineReleaseFaces(engine_, records, count);
  }
}

TEST_F(EngineDetect, RefusalsLeaveTheOutputs) {
  Frame frame(640, 480, GT_FORMAT_YUYV);
  frame.Draw(Target{300, 230, 140, 0});
  const GtImage good = frame.Image();
  // Copies the good image and changes only its description. The pixels stay shared with frame,
  // which outlives the cases.
  auto with = [&](auto change) {
    GtImage im = good;
    change(&im);
    return im;
  };
  struct Case {
    const char* what;
    GtImage image;
    int32_t result;
  } cases[] = {
      {"width 0", with([](GtImage* im) { im->width = 0; }), ZB_INVALID_ARGUMENT},
      {"height 0", with([](GtImage* im) { im->height = 0; }), ZB_INVALID_ARGUMENT},
      {"format 0", with([](GtImage* im) { im->format = 0; }), ZB_INVALID_ARGUMENT},
      {"no data", with([](GtImage* im) { im->planes[0].data = nullptr; }), ZB_INVALID_ARGUMENT},
      {"no stride", with([](GtImage* im) { im->planes[0].stride = 0; }), ZB_INVALID_ARGUMENT},
      {"63 wide", with([](GtImage* im) { im->width = 63; }), ZB_INVALID_ARGUMENT},
      {"63 high", with([](GtImage* im) { im->height = 63; }), ZB_INVALID_ARGUMENT},
      // No resampling rule for this format.
      {"YVYU large", with([](GtImage* im) { im->format = GT_FORMAT_YVYU; }), ZB_UNSUPPORTED},
      // Copied as it is, then refused by the detector.
      {"YVYU small", with([](GtImage* im) {
         im->format = GT_FORMAT_YVYU;
         // The stride remains that of the 640 wide frame, so the smaller size describes its top
         // left corner and stays inside the buffer.
         im->width = 200;
         im->height = 200;
       }),
       ZB_INVALID_ARGUMENT},
  };
  BexFaceRecord sentinel{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs are reset for each case to values that a call would not produce, so even
    // writing null or 0 on refusal is noticed.
    BexFaceRecord* records = &sentinel;
    int32_t count = -7;
    EXPECT_EQ(BexEngineDetectFaces(engine_, &c.image, &records, &count), c.result);
    EXPECT_EQ(records, &sentinel);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(heap_.liveBlocks(), base_);
  }
  BexFaceRecord* records = &sentinel;
  int32_t count = -7;
  // One argument is null at a time and the others are valid, so each refusal can only come from
  // that argument.
  EXPECT_EQ(BexEngineDetectFaces(nullptr, &good, &records, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineDetectFaces(engine_, nullptr, &records, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineDetectFaces(engine_, &good, nullptr, &count), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(BexEngineDetectFaces(engine_, &good, &records, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(records, &sentinel);
  EXPECT_EQ(count, -7);
}

TEST_F(EngineDetect, NoFaceIsNotApplicable) {
  // A uniform image of the smallest accepted size.
  std::vector<uint8_t> grey(64 * 64 * 2, 128);
  GtImage image{};
  image.format = GT_FORMAT_YUYV;
  image.width = 64;
  image.height = 64;
  image.planes[0] = GtPlane{128, grey.data()};
  BexFaceRecord sentinel{};
  BexFaceRecord* records = &sentinel;
  int32_t count = -7;
  // Finding no face has its own result instead of ZB_OK with a count of 0. The outputs are not
  // written, so a caller must look at the result first.
  EXPECT_EQ(BexEngineDetectFaces(engine_, &image, &records, &count), ZB_NOT_APPLICABLE);
  EXPECT_EQ(records, &sentinel);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(heap_.liveBlocks(), base_);
}

TEST(EngineDetectMemory, EveryAllocationFailureLeavesNothing) {
  // Installed by hand because the fixture is not used: each run gets its heap from the helper and
  // creates its own engine.
  DqSetModelSetForTesting(SyntheticModelSet());
  // Within the copy's limit, so the detection runs on a same-size copy.
  Frame frame(200, 150, GT_FORMAT_YUYV);
  frame.Draw(Target{100, 75, 80, 0});
  const GtImage image = frame.Image();
  int32_t faces = 0;
  const int64_t allocs = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        BexEngine* engine = nullptr;
        int32_t r = BexEngineCreate2(heap.heap(), &engine);
        // Nothing is destroyed on this path, so a failed creation has to release whatever it had
        // allocated.
        if (r != ZB_OK) return r;
        BexFaceRecord* records = nullptr;
        int32_t count = 0;
        r = BexEngineDetectFaces(engine, &image, &records, &count);
        if (r == ZB_OK) {
          EXPECT_GT(count, 0);
          EXPECT_NE(records, nullptr);
          faces = count;
          BexEngineReleaseFaces(engine, records, count);
        } else {
          EXPECT_EQ(records, nullptr);
          EXPECT_EQ(count, 0);
        }
        // Runs after a failed detection as well, so the engine must still be fit to destroy then.
        BexEngineDestroy(engine);
        return r;
      },
      [](int64_t k, int32_t r) {
        // A failed allocation need not end in ZB_NO_MEMORY. The run may still succeed or finish
        // without finding a face.
        EXPECT_TRUE(r == ZB_OK || r == ZB_NO_MEMORY || r == ZB_NOT_APPLICABLE) << k << ": " << r;
      });
  // A lower bound, so that the test cannot pass after trying hardly any failure points.
  EXPECT_GT(allocs, 4);
  EXPECT_EQ(faces, 1);  // the clean run
  DqSetModelSetForTesting(nullptr);
}

}  // namespace
