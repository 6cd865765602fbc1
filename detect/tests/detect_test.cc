// End-to-end still-mode detection with the synthetic test model.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>

#include <vector>

#include "dq_internal.h"
#include "synthetic_model.h"
#include "test_heap.h"

namespace {

// Runs the detector on drawn, flat and random frames and checks the faces, result codes and
// internal state it leaves. The usual path is a GreyFrame with Targets drawn on it, a detector
// created on a TestHeap, Detect called through DqOps, and the faces copied out with Faces. The
// SyntheticDetect fixture installs the test model before each of its tests creates a detector,
// while the Ladder and Frame tests run without it. Detectors are destroyed before the heap is
// checked for live blocks.
struct Target {
  double cx, cy, size, roll;
  SyntheticPattern pattern;
};

struct GreyFrame {
  int32_t W, H;
  std::vector<uint8_t> pixels;
  GreyFrame(int32_t w, int32_t h, uint32_t seed = 1) : W(w), H(h), pixels(static_cast<size_t>(w) * h) {
    FillBackground(pixels.data(), W, H, W, seed);
  }
  void Draw(const Target& t) { DrawPattern(pixels.data(), W, H, W, t.cx, t.cy, t.size, t.roll, t.pattern); }
  // The image only borrows the pixels, so the frame must outlive each Detect call that uses it.
  // Rows are packed, hence a stride equal to the width.
  DqImage Image() const {
    DqImage im{};
    im.size = sizeof(DqImage);
    im.width = static_cast<uint32_t>(W);
    im.height = static_cast<uint32_t>(H);
    im.stride = W;
    im.format = DQ_FORMAT_GREY;
    im.data = pixels.data();
    return im;
  }
};

const int16_t kEngineAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, 8191};

DqParams EngineParams() {
  DqParams p{};
  p.size = sizeof(DqParams);
  p.flags = 0x822;
  p.searchWidth = 100;
  p.searchHeight = 100;
  // Only the pointer is stored, so the angles need static lifetime to outlast this function.
  p.angles = kEngineAngles;
  return p;
}

class SyntheticDetect : public ::testing::Test {
 protected:
  void SetUp() override { DqSetModelSetForTesting(SyntheticModelSet()); }
  // The model set is global state; without this reset the synthetic set would stay in place for
  // the plain tests that follow.
  void TearDown() override { DqSetModelSetForTesting(nullptr); }
};

std::vector<DqFace> Faces(DqDetector* d) {
  std::vector<DqFace> out;
  // A null argument starts the walk and each face leads to the next. The faces are copied so that
  // one run's results can be compared with those of a later Detect.
  for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) out.push_back(*f);
  return out;
}



// Frontal targets at the views' rolls; the small-window levels are left out
// (minFace 22), where the synthetic small model is not selective enough.
DqParams FrontalParams() {
  DqParams p = EngineParams();
  p.flags |= DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE;
  p.minFace = 22;
  return p;
}

struct Expect {
  Target t;
  int32_t roll;  // expected reported roll
};

// Position and width limits grow with the target: at size 70 the centre may be off by 10.5 pixels
// and the width by 17.5. Callers must check that the face exists first.
void ExpectFace(const DqFace& f, const Target& t, int32_t roll, int32_t rollTolerance) {
  const double cx = f.rect.x + f.rect.width / 2.0, cy = f.rect.y + f.rect.height / 2.0;
  EXPECT_NEAR(cx, t.cx, 0.15 * t.size);
  EXPECT_NEAR(cy, t.cy, 0.15 * t.size);
  EXPECT_NEAR(f.rect.width, t.size, 0.25 * t.size);
  EXPECT_EQ(f.rect.width, f.rect.height);
  // The difference is not wrapped at a full turn: for a target at 180, a reported -180 would be
  // 360 away and fail, so the roll must come back positive.
  EXPECT_NEAR(f.roll, roll, rollTolerance);
  EXPECT_EQ(f.outOfPlane, 0);
  EXPECT_EQ(f.headSize, 128);
  EXPECT_EQ(f.mouth.width, 0);
  EXPECT_EQ(f.eyeSearchMarks[0], 0);
}

TEST_F(SyntheticDetect, TargetsAtKnownPlacesSizesAndRolls) {
  const Expect cases[] = {
      {{150, 115, 70, 0, kPatternFace}, 0},     {{100, 90, 60, 30, kPatternFace}, 30},
      {{170, 120, 70, 45, kPatternFace}, 45},   {{160, 110, 70, 90, kPatternFace}, 90},
      {{150, 125, 70, -60, kPatternFace}, -60}, {{150, 115, 70, 180, kPatternFace}, 180},
      {{200, 130, 90, -90, kPatternFace}, -90}, {{120, 100, 50, 0, kPatternFace}, 0},
  };
  TestHeap heap;
  const DqParams p = FrontalParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  for (const Expect& e : cases) {
    SCOPED_TRACE(testing::Message() << "target at roll " << e.t.roll << " size " << e.t.size);
    GreyFrame f(320, 240);
    f.Draw(e.t);
    const DqImage im = f.Image();
    ASSERT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), 0);
    const std::vector<DqFace> faces = Faces(d);
    ASSERT_EQ(faces.size(), 1u);
    ExpectFace(faces[0], e.t, e.roll, 6);
    // One detector serves all the cases, so an id of 1 each time also shows that numbering starts
    // afresh with each frame.
    EXPECT_EQ(faces[0].id, 1);
    // Eyes: both found near the drawn ones, first eye on the face's left.
    double lx, ly, rx, ry;
    FaceEyeCentres(e.t.cx, e.t.cy, e.t.size, e.t.roll, &lx, &ly, &rx, &ry);
    const DqFace& g = faces[0];
    ASSERT_GT(g.firstEye.width, 0);
    ASSERT_GT(g.secondEye.width, 0);
    // Eye centres have 10 fractional bits: 153600 stands for pixel 150.
    const double e1x = g.eyeCentres[0] / 1024.0, e1y = g.eyeCentres[1] / 1024.0;
    const double e2x = g.eyeCentres[2] / 1024.0, e2y = g.eyeCentres[3] / 1024.0;
    const double tol = 0.12 * e.t.size;
    // Both eyes must match in order, so a pair reported with the eyes swapped fails even when both
    // positions are right.
    const bool direct = std::hypot(e1x - lx, e1y - ly) < tol && std::hypot(e2x - rx, e2y - ry) < tol;
    EXPECT_TRUE(direct) << e1x << "," << e1y << " " << e2x << "," << e2y << " want " << lx << "," << ly
                        << " " << rx << "," << ry;
    EXPECT_EQ(DqOps(d)->GetPrimaryFace(d), DqOps(d)->NextFace(d, nullptr));
  }
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_F(SyntheticDetect, EyePairRefinesTheRollBetweenViews) {
  TestHeap heap;
  const DqParams p = FrontalParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  GreyFrame f(320, 240);
  // A roll of 8 lies between the 0 and 30 degree views. The tolerance of 4 accepts 4 to 12, so a
  // face that merely reports its view's roll of 0 fails.
  const Target t{150, 115, 80, 8, kPatternFace};
  f.Draw(t);
  const DqImage im = f.Image();
  ASSERT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), 0);
  const std::vector<DqFace> faces = Faces(d);
  ASSERT_GE(faces.size(), 1u);
  ExpectFace(faces[0], t, 8, 4);
  EXPECT_NE(faces[0].roll, 0);
  DqOps(d)->Destroy(d);
}

TEST_F(SyntheticDetect, SeveralFacesMergeNumberAndChooseThePrimary) {
  TestHeap heap;
  const DqParams p = FrontalParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  GreyFrame f(400, 300);
  const Target a{90, 80, 60, 0, kPatternFace}, b{250, 170, 90, 0, kPatternFace};
  f.Draw(a);
  f.Draw(b);
  const DqImage im = f.Image();
  std::vector<DqFace> first;
  for (int32_t run = 0; run < 2; ++run) {
    ASSERT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), 0);
    const std::vector<DqFace> faces = Faces(d);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].id, 1);
    EXPECT_EQ(faces[1].id, 2);
    // Larger windows are scanned first: the larger face has id 1.
    ExpectFace(faces[0], b, 0, 6);
    ExpectFace(faces[1], a, 0, 6);
    // The primary face: highest confidence x width + R^2 - d^2, here the
    // larger face nearer the centre.
    const DqFace* primary = DqOps(d)->GetPrimaryFace(d);
    ASSERT_NE(primary, nullptr);
    // Measured from the frame centre (200, 150), the larger face has d^2 = 50^2 + 20^2 = 2900 and
    // the smaller one 110^2 + 70^2 = 17000, so width and distance both favour id 1.
    EXPECT_EQ(primary->id, 1);
    if (run == 0) {
      first = faces;
    } else {
      // This compares every byte of both records, so the other fields must repeat too, not just
      // the ids and rectangles.
      ASSERT_EQ(memcmp(first.data(), faces.data(), sizeof(DqFace) * 2), 0) << "ids and rectangles are stable";
    }
  }
  EXPECT_EQ(DqOps(d)->ClearFaces(d), 0);
  EXPECT_EQ(DqOps(d)->NextFace(d, nullptr), nullptr);
  EXPECT_EQ(DqOps(d)->GetPrimaryFace(d), nullptr);
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_F(SyntheticDetect, FaceLimitStopsTheScan) {
  TestHeap heap;
  DqParams p = FrontalParams();
  // Set before creation. The frame holds the same two targets that the previous test finds, so a
  // count of 1 comes from the limit.
  p.maxFaces = 1;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  GreyFrame f(400, 300);
  f.Draw(Target{90, 80, 60, 0, kPatternFace});
  f.Draw(Target{250, 170, 90, 0, kPatternFace});
  const DqImage im = f.Image();
  ASSERT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), 0);
  EXPECT_EQ(Faces(d).size(), 1u);
  DqOps(d)->Destroy(d);
}

struct Recorder {
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The default of -1 matches no call index, so the scan is never stopped.
  int32_t stopAt = -1;  // index of the call that answers 1
  // Static because the detector takes a plain function pointer; the recorder travels through data.
  // The call is stored before the comparison, so the stopping call is recorded too, and stopAt 0
  // leaves one entry.
  static int32_t Cb(void* data, int32_t phase, int32_t value) {
    Recorder* r = static_cast<Recorder*>(data);
    r->calls.emplace_back(phase, value);
    return static_cast<int32_t>(r->calls.size()) - 1 == r->stopAt ? 1 : 0;
  }
};

TEST_F(SyntheticDetect, ProgressCallbackReportsAndStops) {
  TestHeap heap;
  const DqParams p = FrontalParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  GreyFrame f(320, 240);
  f.Draw(Target{150, 115, 70, 0, kPatternFace});
  const DqImage im = f.Image();
  Recorder all;
  ASSERT_EQ(DqOps(d)->Detect(d, &im, Recorder::Cb, &all), 0);
  ASSERT_GE(all.calls.size(), 3u);
  EXPECT_EQ(all.calls.front().first, 0);
  EXPECT_EQ(all.calls.back(), std::make_pair(2, 0));
  // Phase 0 total: views x the summed pair works, plus a quarter.
  int64_t works = 0;
  for (int32_t i = 0; i < d->ladderCount / 2; ++i) works += d->pairWork[i];
  const int64_t N = d->viewCount * works;
  // The extra quarter is reported as done straight away by the next call: for N = 1000 the total
  // is 1250 and the first phase 1 value is 250.
  EXPECT_EQ(all.calls[0].second, N + N * 25 / 100);
  EXPECT_EQ(all.calls[1], std::make_pair(1, static_cast<int32_t>(N * 25 / 100)));
  const uint32_t frames = d->frameCounter;
  // Stopping at phase 0: -2, no faces, phase 2 not called, the frame counts.
  Recorder stop0;
  stop0.stopAt = 0;
  EXPECT_EQ(DqOps(d)->Detect(d, &im, Recorder::Cb, &stop0), -2);
  EXPECT_EQ(stop0.calls.size(), 1u);
  // The faces of the earlier full run must be gone too, not only those of the stopped one.
  EXPECT_EQ(DqOps(d)->NextFace(d, nullptr), nullptr);
  EXPECT_EQ(d->frameCounter, frames + 1);
  // Stopping at the first pair's report ends the scan after that pair; the
  // end of the call is still announced.
  Recorder stop2;
  // Calls 0 and 1 carry the total and the quarter, so index 2 is the first pair's report, and the
  // closing call makes four.
  stop2.stopAt = 2;
  EXPECT_EQ(DqOps(d)->Detect(d, &im, Recorder::Cb, &stop2), -2);
  ASSERT_EQ(stop2.calls.size(), 4u);
  EXPECT_EQ(stop2.calls[3], std::make_pair(2, 0));
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_F(SyntheticDetect, NothingToFind) {
  TestHeap heap;
  const DqParams p = EngineParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  std::vector<uint8_t> grey(320 * 240, 128);
  DqImage im{};
  im.size = sizeof(DqImage);
  im.width = 320;
  im.height = 240;
  im.stride = 320;
  im.format = DQ_FORMAT_GREY;
  im.data = grey.data();
  EXPECT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), -5);
  // DqDetectTimed: a null budget behaves as DqDetect; a budget mode is refused and
  // leaves the faces in place.
  EXPECT_EQ(DqOps(d)->DetectTimed(d, &im, nullptr, nullptr, nullptr), -5);
  DqTimeBudget bad{0, 10, 20, 0, 1};
  EXPECT_EQ(DqOps(d)->DetectTimed(d, &im, nullptr, nullptr, &bad), -6);
  DqOps(d)->Destroy(d);
}

TEST_F(SyntheticDetect, ShippedModelSetFindsNothing) {
  // Undoes the fixture's SetUp, and has to come before the detector is created and run.
  DqSetModelSetForTesting(nullptr);
  TestHeap heap;
  const DqParams p = EngineParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  GreyFrame f(320, 240);
  // The shipped (trained) set may take the drawn face pattern for a face;
  // an empty set must not, and neither may find one on the bare background.
  bool empty = true;
  for (const auto& table : kDqModelSet.cascades) {
    // A single non-null cascade turns the flag false for good.
    for (const DqCascade* c : table) empty &= c == nullptr;
  }
  if (empty) f.Draw(Target{150, 115, 70, 0, kPatternFace});
  const DqImage im = f.Image();
  EXPECT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), -5);
  DqOps(d)->Destroy(d);
}

TEST_F(SyntheticDetect, TimeBudgetSmoothing) {
  TestHeap heap;
  DqParams p = EngineParams();
  p.smoothing = 40;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  std::vector<uint8_t> grey(64 * 64, 128);
  DqImage im{};
  im.size = sizeof(DqImage);
  im.width = im.height = 64;
  im.stride = 64;
  im.format = DQ_FORMAT_GREY;
  im.data = grey.data();
  // Still mode publishes the staged values at every frame, so only the frame's
  // own budget decides.
  const uint32_t allowed[][2] = {{120, 0}, {105, 40}, {110, 0}, {90, 40}};
  // Each row is the budget's third field and the smoothing expected from it. With the second field
  // at 50, 105 keeps the configured 40 and 110 drops it to 0. The rows alternate, so a value
  // carried over from the previous frame would show up.
  for (const auto& a : allowed) {
    DqTimeBudget b{0, 50, a[0], 0, 0};
    DqOps(d)->DetectTimed(d, &im, nullptr, nullptr, &b);
    EXPECT_EQ(d->pub.smoothing, a[1]) << a[0];
  }
  EXPECT_EQ(d->budgetActive, 1);
  DqOps(d)->Detect(d, &im, nullptr, nullptr);
  EXPECT_EQ(d->budgetReset, 1);
  DqOps(d)->Destroy(d);
}

TEST(Ladder, SizesTable) {
  TestHeap heap;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), nullptr, &d), 0);
  // The ladder lists factors for 22-unit windows first, then for 14-unit ones, with 1024 meaning
  // one pixel per unit. Adding 512 rounds to the nearest pixel, whereas DqEvaluateWindow drops the
  // fraction.
  auto covered = [&](int32_t i) {
    const uint32_t side = i < d->ladder22Count ? 22 : 14;
    return static_cast<int32_t>((d->ladder[i] * side + 512) >> 10);
  };
  std::vector<uint8_t> px(320 * 240, 128);
  DqImage im{};
  im.size = sizeof(DqImage);
  im.format = DQ_FORMAT_GREY;
  im.data = px.data();
  im.width = 320;
  im.height = 240;
  im.stride = 320;
  ASSERT_EQ(DqImportFrame(d, &im, nullptr, nullptr), 0);
  const int32_t want[] = {211, 192, 175, 159, 145, 132, 120, 109, 99, 90, 82, 75, 68, 62, 56,
                          51,  46,  42,  38,  35,  32,  29,  26,  24, 22, 20, 18, 16, 14, 13};
  ASSERT_EQ(d->ladderCount, 30);
  EXPECT_EQ(d->ladder22Count, 26);
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(covered(i), want[i]) << i;
  EXPECT_EQ(d->sqShift, 1u);
  im.width = im.height = 30;
  im.stride = 30;
  ASSERT_EQ(DqImportFrame(d, &im, nullptr, nullptr), 0);
  // Importing a smaller frame rebuilds the ladder on the same detector. What remains is the tail
  // of the table above, since only the large sizes no longer fit.
  const int32_t want30[] = {26, 24, 22, 20, 18, 16, 14, 13};
  ASSERT_EQ(d->ladderCount, 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(covered(i), want30[i]) << i;
  DqOps(d)->Destroy(d);
  DqParams p{};
  p.size = sizeof(DqParams);
  // The smallest allowed face is larger than the 20-pixel frame, which leaves an empty ladder; the
  // import itself still succeeds.
  p.minFace = 30;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  im.width = im.height = 20;
  im.stride = 20;
  ASSERT_EQ(DqImportFrame(d, &im, nullptr, nullptr), 0);
  EXPECT_EQ(d->ladderCount, 0);
  DqOps(d)->Destroy(d);
  // 66051 is the largest pixel count whose squares, at 255 each, still add up within 32 bits:
  // 66051 x 65025 = 4294966275. One more pixel needs a shift of 1.
  EXPECT_EQ(DqSquaredShiftFor(66051), 0u);
  EXPECT_EQ(DqSquaredShiftFor(66052), 1u);
  EXPECT_EQ(DqSquaredShiftFor(4000 * 3000), 8u);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Frame, RollHintExtraAndSearchRegion) {
  TestHeap heap;
  DqParams p{};
  p.size = sizeof(DqParams);
  p.flags = DQ_FLAG_ROLL_HINT;
  p.searchWidth = 50;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  std::vector<uint8_t> px(320 * 240, 128);
  DqImage im{};
  im.size = sizeof(DqImage);
  im.format = DQ_FORMAT_GREY;
  im.data = px.data();
  im.width = 320;
  im.height = 240;
  im.stride = 320;
  // Hints are brought into the range above -180 up to 180 by a full turn: 200 - 360 = -160, while
  // 540 - 360 = 180 keeps its sign.
  const int32_t hints[][2] = {{200, -160}, {-200, 160}, {540, 180}};
  for (const auto& h : hints) {
    im.rollHint = h[0];
    DqOps(d)->Detect(d, &im, nullptr, nullptr);
    EXPECT_EQ(d->rollHint, h[1]);
  }
  // A searchWidth of 50 is a percentage: half of 320 is 160, centred at (320 - 160) / 2 = 80.
  EXPECT_EQ(d->searchRegion.x, 80);
  EXPECT_EQ(d->searchRegion.width, 160);
  DqImageExtra extra{40, {}};
  im.extra = &extra;
  EXPECT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), -4);
  // The image points at this same struct, so changing the size here is enough. With 56 the struct
  // is accepted and the run ends in the ordinary -5 for no face.
  extra.size = 56;
  EXPECT_EQ(DqOps(d)->Detect(d, &im, nullptr, nullptr), -5);
  // 75 and 15 lie halfway between two multiples of 30, and both go to the multiple of 90.
  EXPECT_EQ(DqSnapRoll(75), 90);
  EXPECT_EQ(DqSnapRoll(15), 0);
  EXPECT_EQ(DqSnapRoll(20), 30);
  EXPECT_EQ(DqSnapRoll(10), 0);
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Random images of every format and of sizes down to 1 x 1: the detector
// reads nothing outside them (checked by the sanitizer build).
TEST_F(SyntheticDetect, RandomImagesOfEveryFormatAndSize) {
  std::mt19937 rng(21);
  TestHeap heap;
  const DqParams p = EngineParams();
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  const uint32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {17, 13}, {64, 48}, {121, 77}};
  for (uint32_t f = 1; f <= 17; ++f) {
    for (const auto& sz : sizes) {
      const uint32_t W = sz[0], H = sz[1];
      // Row bits are rounded up to whole bytes, then 3 spare bytes are added so that the stride
      // differs from the row length: 17 pixels of 12 bits take 26 bytes and give 29.
      const uint32_t stride = (W * DqFormatBitsPerPixel(f) + 7) / 8 + 3;
      // Generous buffers for every plane layout.
      std::vector<uint8_t> a(static_cast<size_t>(stride) * H * 2 + 64), b(a.size()), c(a.size());
      for (auto* v : {&a, &b, &c}) for (auto& x : *v) x = static_cast<uint8_t>(rng());
      const uint8_t* planes[3] = {a.data(), b.data(), c.data()};
      DqImage im{};
      im.size = sizeof(DqImage);
      im.width = W;
      im.height = H;
      im.stride = static_cast<int32_t>(stride);
      im.format = f;
      // For these formats data points to an array of plane pointers rather than to pixels, so
      // planes must stay alive through Detect.
      const bool planar = f == 7 || f == 8 || f == 9 || f == 15 || f == 17;
      im.data = planar ? static_cast<const void*>(planes) : a.data();
      const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
      // Noise may happen to pass as a face, so 0 is as good as -5; any other code means that the
      // format or size was refused or the run failed.
      EXPECT_TRUE(r == 0 || r == -5) << "format " << f << " " << W << "x" << H << ": " << r;
    }
  }
  DqOps(d)->Destroy(d);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST_F(SyntheticDetect, AllocationFailuresDuringDetection) {
  GreyFrame f(160, 120);
  f.Draw(Target{80, 60, 50, 30, kPatternFace});
  const DqImage im = f.Image();
  const DqParams p = FrontalParams();
  ForEachAllocationFailure(
      [&](TestHeap& h) {
        DqDetector* d = nullptr;
        int32_t r = DqDetectorCreate(h.heap(), &p, &d);
        // A failed creation returns with no detector to destroy. Once creation succeeds, Destroy
        // must run even when Detect fails, and Detect's own code is what the check below sees.
        if (r != 0) return r;
        r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
        DqOps(d)->Destroy(d);
        return r;
      },
      [](int64_t k, int32_t r) { EXPECT_TRUE(r == 0 || r == -3 || r == -5) << k << ": " << r; });
}

}  // namespace
