// Video mode: the routines of the frame driver one by one, and the driver on
// hand-made tracks over drawn frames with no face model installed (so that
// nothing is detected and every track lives by following alone).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "dq_internal.h"
#include "synthetic_model.h"
#include "test_heap.h"

namespace {

// A colour frame (R, G, B bytes) with painted rectangles.
struct RgbFrame {
  int32_t W, H;
  std::vector<uint8_t> px;
  RgbFrame(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) : W(w), H(h), px(size_t(w) * h * 3) {
    Paint(GtRect{0, 0, w, h}, r, g, b, 0);
  }
  // Fills a rectangle with a colour whose luma varies by +-texture.
  void Paint(const GtRect& rc, uint8_t r, uint8_t g, uint8_t b, int32_t texture) {
    for (int32_t y = rc.y; y < rc.y + rc.height; ++y) {
      for (int32_t x = rc.x; x < rc.x + rc.width; ++x) {
        const int32_t t = texture ? static_cast<int32_t>(texture * sin(x * 0.9) * cos(y * 0.7)) : 0;
        uint8_t* p = &px[(size_t(y) * W + x) * 3];
        const int32_t c[3] = {r + t, g + t, b + t};
        for (int32_t k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
      }
    }
  }
  DqImage Image() const {
    DqImage im{};
    im.size = sizeof(im);
    im.width = static_cast<uint32_t>(W);
    im.height = static_cast<uint32_t>(H);
    im.stride = 3 * W;
    im.format = DQ_FORMAT_RGB24;
    im.data = px.data();
    return im;
  }
};

// Skin and a blue-grey cloth, and the chroma bounds of the skin (full-range
// BT.601 of 210, 160, 130 is Cb 105, Cr 155; of the cloth Cb 171, Cr 111).
constexpr uint8_t kSkin[3] = {210, 160, 130};
constexpr uint8_t kCloth[3] = {60, 80, 160};

const DqModelSet kNoModels{};

DqParams VideoParams(uint32_t flags = DQ_FLAG_VIDEO) {
  DqParams p{};
  p.size = sizeof(p);
  p.flags = flags;
  p.scanFrames = 1;  // one frame set: the frame buffer holds the last frame
  return p;
}

class VideoDriver : public ::testing::Test {
 protected:
  void SetUp() override { DqSetModelSetForTesting(&kNoModels); }
  void TearDown() override {
    if (d_) DqOps(d_)->Destroy(d_);
    DqSetModelSetForTesting(nullptr);
    EXPECT_EQ(heap_.liveBlocks(), 0);
  }
  void Create(const DqParams& p) { ASSERT_EQ(DqDetectorCreate(heap_.heap(), &p, &d_), 0); }
  int32_t Feed(const RgbFrame& f) {
    const DqImage im = f.Image();
    return DqOps(d_)->Detect(d_, &im, nullptr, nullptr);
  }
  // A track over a skin patch of the current frame, with the colour
  // statistics of that patch.
  DqFaceTrack* AddTrack(const GtRect& r, int32_t age, int32_t missed, int32_t roll = 0) {
    d_->viewRoll = roll;
    d_->viewOutOfPlane = 0;
    EXPECT_EQ(DqCreateFaceTrack(d_, &r, 500, 0, 1, 3), 0);
    DqFaceTrack* t = DqTrackOf(d_->faces.prev);
    t->skinFace = 1;
    t->lumaLow = 100;
    t->lumaMean = 170;
    t->lumaHigh = 235;
    t->lumaDeviation = 14;
    t->cbMin = 100;
    t->cbMax = 110;
    t->crMin = 150;
    t->crMax = 160;
    t->age = age;
    t->missedFrames = missed;
    t->confirmations = 2;
    return t;
  }
  int32_t Tracks() const {
    int32_t n = 0;
    for (DqListNode* q = d_->faces.next; q != &d_->faces; q = q->next) ++n;
    return n;
  }
  TestHeap heap_;
  DqDetector* d_ = nullptr;
};

// ---------------------------------------------------------------------------
// Centred squares.

TEST(VideoRoutines, SquareRoiInAFrame) {
  struct Case {
    GtRect in, out;
  } cases[] = {
      {{10, 10, 20, 30}, {8, 13, 25, 25}},  // odd mean side
      {{10, 10, 20, 28}, {8, 12, 24, 24}},  // even mean side
      {{-7, 10, 20, 30}, {0, 22, 7, 7}},    // centre at x = 3 limits the square
      {{90, 90, 20, 20}, {97, 97, 2, 2}},   // last column and row stay two short
      {{-20, -20, 10, 10}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    GtRect out;
    DqSquareRoi(100, 100, &c.in, &out);
    EXPECT_EQ(out.x, c.out.x);
    EXPECT_EQ(out.y, c.out.y);
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
  }
}

// ---------------------------------------------------------------------------
// Colour verification and plausibility.

TEST_F(VideoDriver, ColourTestCountsTheLimitExactly) {
  Create(VideoParams());
  RgbFrame f(320, 240, kCloth[0], kCloth[1], kCloth[2]);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{100, 100, 40, 30}, 1, 0);
  // Without skinFace the test counts pixels within the face's luma range.
  t->skinFace = 0;
  t->lumaLow = 160;
  t->lumaHigh = 180;
  // (358 x 1200) >> 10 = 419 of the 40 x 30 pixels must match.
  uint8_t* luma = static_cast<uint8_t*>(d_->cur.frame->pixels);
  for (const int32_t matching : {419, 418}) {
    for (int32_t i = 0; i < 1200; ++i) luma[(100 + i / 40) * 320 + 100 + i % 40] = i < matching ? 170 : 50;
    EXPECT_EQ(DqVerifyFaceColour(d_, t, 100, 100, 40, 30, 358), matching == 419 ? 1u : 0u) << matching;
  }
  // A rectangle of no pixels passes.
  EXPECT_EQ(DqVerifyFaceColour(d_, t, 100, 100, 0, 30, 358), 1u);
}

TEST_F(VideoDriver, SkinLabelLevelFollowsTheTrackSkinCounts) {
  Create(VideoParams());
  RgbFrame f(64, 64, kSkin[0], kSkin[1], kSkin[2]);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{8, 8, 20, 20}, 1, 0);
  t->skinFace = 0;  // count skin labels alone
  d_->stats->skinMapOn = 1;
  // The skin map labels every block 1.
  memset(d_->cur.skinMap->pixels, 1, size_t(d_->cur.skinMap->width) * d_->cur.skinMap->height);
  struct Case {
    int32_t counts[3];
    uint32_t expected;  // label 1 counts at level 1, not at level 2; level 0 uses luma
  } cases[] = {
      {{0, 50, 50}, 1},   // level 1
      {{0, 0, 100}, 0},   // level 2: label-1 blocks do not count
      {{50, 25, 25}, 1},  // level 0: the map is not used, luma counts
  };
  for (const Case& c : cases) {
    memcpy(t->skinCounts, c.counts, sizeof(c.counts));
    t->lumaLow = 0;
    t->lumaHigh = 255;
    EXPECT_EQ(DqVerifyFaceColour(d_, t, 8, 8, 20, 20, 512), c.expected)
        << c.counts[0] << " " << c.counts[1] << " " << c.counts[2];
  }
}

TEST_F(VideoDriver, PlausibilityOfSizeAspectAndArea) {
  Create(VideoParams());
  RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{10, 10, 60, 60}, 3, 1);
  struct Case {
    GtRect rect;
    int32_t startArea, skinFace;
    bool plausible;
  } cases[] = {
      {{10, 10, 100, 30}, 3000, 1, false},  // aspect 3.33
      {{10, 10, 70, 30}, 2100, 1, true},    // aspect 2.33
      {{10, 10, 40, 40}, 800, 0, true},     // twice the start area
      {{10, 10, 40, 40}, 799, 0, false},    // twice the start area plus 2
      {{10, 10, 40, 40}, 400, 1, true},     // four times, with skinFace
      {{10, 10, 40, 40}, 399, 1, false},
  };
  for (const Case& c : cases) {
    t->rect = t->prevRect = c.rect;
    t->startArea = c.startArea;
    t->skinFace = c.skinFace;
    t->lumaLow = 0;
    t->lumaHigh = 255;
    EXPECT_EQ(DqCheckFacePlausible(d_, t), c.plausible)
        << c.rect.width << "x" << c.rect.height << " from " << c.startArea;
  }
  // A face as wide as the frame minus one: plausible only while its mean luma
  // is at least 20 and it was detected within the last three frames.
  struct Wide {
    int32_t lumaMean, missed;
    bool plausible;
  } wide[] = {{170, 3, true}, {170, 4, false}, {19, 0, false}};
  for (const Wide& w : wide) {
    t->rect = t->prevRect = GtRect{0, 0, 319, 200};
    t->startArea = 319 * 200;
    t->skinFace = 1;
    t->lumaMean = w.lumaMean;
    t->missedFrames = w.missed;
    EXPECT_EQ(DqCheckFacePlausible(d_, t), w.plausible) << w.lumaMean << " " << w.missed;
  }
}

// ---------------------------------------------------------------------------
// Patch tracking.

TEST(VideoRoutines, ProfileMatching) {
  auto grid = [](int32_t bins, int32_t alongX, std::vector<int32_t>* store, int32_t shift) {
    store->assign(3 * bins, 0);
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t i = 0; i < bins; ++i) {
        const int32_t j = i - shift;
        (*store)[c * bins + i] = 1000 + 400 * static_cast<int32_t>(sin(j * 0.5) * 10) + c;
      }
    }
    DqTrackGrid g{};
    g.sums = store->data();
    g.bins = bins;
    g.hasData = 1;
    g.alongX = alongX;
    g.step = 4 << 16;
    g.x = 100 << 16;
    g.y = 50 << 16;
    g.width = g.height = int64_t(bins) * 4 << 16;
    return g;
  };
  std::vector<int32_t> ps, qs;
  const DqTrackGrid P = grid(22, 1, &ps, 0);
  int64_t out[4];
  // A search grid of the same profile shifted by k bins gives back the shift.
  for (const int32_t k : {0, 5, 11, 22}) {
    const DqTrackGrid Q = grid(44, 1, &qs, k);
    EXPECT_EQ(DqMatchProfiles(&P, &Q, out), 0u) << k;
    EXPECT_EQ(out[0], Q.x + int64_t(k) * P.step) << k;
    EXPECT_EQ(out[1], Q.y);
    EXPECT_EQ(out[2], Q.height);
  }
  // Too few bins, or another orientation: nothing to compare.
  const DqTrackGrid small = grid(10, 1, &qs, 0);
  EXPECT_EQ(DqMatchProfiles(&P, &small, out), 0xFFFFFFFFu);
  const DqTrackGrid rows = grid(44, 0, &qs, 0);
  EXPECT_EQ(DqMatchProfiles(&P, &rows, out), 0xFFFFFFFFu);
}

TEST_F(VideoDriver, AnUnmovedFaceKeepsItsTrackingOffsets) {
  Create(VideoParams());
  RgbFrame f(320, 240, kCloth[0], kCloth[1], kCloth[2]);
  f.Paint(GtRect{120, 80, 60, 70}, kSkin[0], kSkin[1], kSkin[2], 40);
  f.Paint(GtRect{135, 100, 10, 6}, 40, 30, 30, 0);
  f.Paint(GtRect{158, 100, 10, 6}, 40, 30, 30, 0);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{120, 80, 60, 60}, 3, 0);
  const GtRect rects[] = {{120, 80, 60, 60}, {110, 70, 64, 64}, {100, 100, 50, 50}};
  for (const GtRect& r : rects) {
    GtRect out;
    // Detected in this frame: the grids are made at the rectangle, which stays.
    t->missedFrames = 0;
    ASSERT_EQ(DqTrackFacePatch(d_, t, &r, &out), 1);
    EXPECT_EQ(out.x, r.x);
    EXPECT_EQ(out.y, r.y);
    EXPECT_EQ(out.width, r.width);
    // Followed over the same frame: every pass finds the shift of 11 bins
    // (44 quarter bins), which is the place it had.
    t->missedFrames = 1;
    ASSERT_EQ(DqTrackFacePatch(d_, t, &r, &out), 1);
    EXPECT_EQ(out.x, r.x) << r.x;
    EXPECT_EQ(out.y, r.y) << r.y;
    EXPECT_EQ(out.width, r.width);
  }
  // The face moved 6 pixels right and 4 down: the tracker follows it.
  t->missedFrames = 0;
  GtRect out;
  const GtRect r = {120, 80, 60, 60};
  ASSERT_EQ(DqTrackFacePatch(d_, t, &r, &out), 1);
  RgbFrame g(320, 240, kCloth[0], kCloth[1], kCloth[2]);
  g.Paint(GtRect{126, 84, 60, 70}, kSkin[0], kSkin[1], kSkin[2], 0);
  for (int32_t y = 0; y < 240; ++y) {
    for (int32_t x = 0; x < 320; ++x) {
      if (x - 6 >= 0 && y - 4 >= 0) memcpy(&g.px[(size_t(y) * 320 + x) * 3], &f.px[(size_t(y - 4) * 320 + x - 6) * 3], 3);
    }
  }
  Feed(g);
  t->missedFrames = 1;
  ASSERT_EQ(DqTrackFacePatch(d_, t, &r, &out), 1);
  EXPECT_NEAR(out.x, 126, 1);
  EXPECT_NEAR(out.y, 84, 1);
}

// The profiles sample the frame bilinearly; a track reaching the last column
// and row reads its neighbours clamped to the planes (the sanitizer build
// sees any read past the frame buffer, which is allocated to its size).
TEST_F(VideoDriver, TrackAtTheBottomRightCornerStaysInsideTheFrame) {
  Create(VideoParams());
  RgbFrame f(100, 80, kSkin[0], kSkin[1], kSkin[2]);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{60, 40, 40, 40}, 3, 0);
  const GtRect corner = {60, 40, 40, 40};
  GtRect out;
  ASSERT_EQ(DqTrackFacePatch(d_, t, &corner, &out), 1);
  EXPECT_LE(out.x + out.width, 99);
  EXPECT_LE(out.y + out.height, 79);
  // A uniform frame: every sample is the plane's value, also at the edge.
  const int32_t bins = t->columnProfile.bins;
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t expected = 22 * (c == 0 ? 172 : c == 1 ? 105 : 155);
    EXPECT_NEAR(t->columnProfile.sums[c * bins + bins - 1], expected, 22) << c;
    EXPECT_NEAR(t->rowProfile.sums[c * bins + bins - 1], expected, 22) << c;
  }
  // Sampling straight at the last column and row in 16.16.
  ASSERT_EQ(DqPrepareTrackingGrid(d_, &t->columnProfile, &t->rowProfile, 2, 2, int64_t(98) << 16,
                                  int64_t(78) << 16, int64_t(2) << 16, int64_t(2) << 16),
            1);
  t->missedFrames = 1;
  ASSERT_EQ(DqTrackFacePatch(d_, t, &corner, &out), 1);
}

// ---------------------------------------------------------------------------
// Face-list maintenance of video mode.

TEST_F(VideoDriver, MergeAndDuplicates) {
  Create(VideoParams());
  RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
  Feed(f);
  // Two records overlapping by exactly 15 % of both: strict merging leaves
  // them; without strictness the overlap leads on (here: the weak-overlap
  // rule removes the giver).
  for (const int32_t strict : {1, 0}) {
    DqFreeAllFaces(d_);
    DqFaceTrack* a = AddTrack(GtRect{0, 0, 20, 20}, 1, 0);
    DqFaceTrack* b = AddTrack(GtRect{17, 0, 20, 20}, 1, 0);  // 3 x 20 = 60 = 15 % of 400
    DqListUnlink(&a->link);
    DqFaceTrack* survivor = nullptr;
    DqMergeOverlapping(d_, a, &survivor, 0, strict);
    if (strict) {
      EXPECT_EQ(survivor, nullptr);
      DqListAppend(&d_->faces, &a->link);
      EXPECT_EQ(Tracks(), 2);
    } else {
      EXPECT_EQ(survivor, b);
      EXPECT_EQ(Tracks(), 1);
    }
  }
  // A record with five confirmations whose size stayed nearer its start than
  // the other's survives a weak overlap with two confirmations fewer.
  DqFreeAllFaces(d_);
  DqFaceTrack* a = AddTrack(GtRect{0, 0, 20, 20}, 1, 0);
  AddTrack(GtRect{10, 0, 40, 40}, 1, 0);
  a->confirmations = 5;
  DqListUnlink(&a->link);
  DqFaceTrack* survivor = nullptr;
  DqMergeOverlapping(d_, a, &survivor, 0, 0);
  EXPECT_EQ(survivor, a);
  EXPECT_EQ(a->confirmations, 3);
  EXPECT_EQ(Tracks(), 0);
  DqListAppend(&d_->faces, &a->link);
  // A strong overlap hands the identity, the history and the age to the
  // record found again; the confirmations add up.
  DqFaceTrack* old = AddTrack(GtRect{100, 100, 40, 40}, 9, 2);
  old->face.id = 7;
  GtRect* oldHistory = old->history;
  DqListUnlink(&old->link);
  DqFaceTrack* fresh = AddTrack(GtRect{102, 101, 40, 40}, 0, 0);
  DqMergeOverlapping(d_, old, &survivor, 0, 0);
  EXPECT_EQ(survivor, fresh);
  EXPECT_EQ(fresh->face.id, 7);
  EXPECT_EQ(fresh->age, 9);
  EXPECT_EQ(fresh->confirmations, 4);
  EXPECT_EQ(fresh->history, oldHistory);
  EXPECT_EQ(fresh->rect.x, 102);

  // Duplicates: of two overlapping records the younger goes when their
  // missed counts are equal; otherwise the smaller score x area, the second
  // on a tie.
  struct Dup {
    int32_t ageA, ageB, missedA, missedB, scoreA, scoreB;
    bool aStays;
  } dups[] = {
      {5, 2, 1, 1, 100, 900, true},
      {2, 5, 1, 1, 900, 100, false},
      {5, 5, 1, 1, 100, 100, true},
      {5, 2, 1, 2, 100, 900, false},
  };
  for (const Dup& c : dups) {
    DqFreeAllFaces(d_);
    DqFaceTrack* A = AddTrack(GtRect{50, 50, 40, 40}, c.ageA, c.missedA);
    DqFaceTrack* B = AddTrack(GtRect{60, 55, 40, 40}, c.ageB, c.missedB);
    A->score = c.scoreA;
    B->score = c.scoreB;
    DqRemoveDuplicates(d_);
    ASSERT_EQ(Tracks(), 1);
    EXPECT_EQ(DqTrackOf(d_->faces.next) == A, c.aStays);
  }
}

TEST_F(VideoDriver, PublishedPositionsSmoothAndPredict) {
  DqParams p = VideoParams();
  for (const uint32_t smoothing : {0u, 10u}) {
    p.smoothing = smoothing;
    if (d_) DqOps(d_)->Destroy(d_);
    Create(p);
    RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
    Feed(f);
    DqFaceTrack* t = AddTrack(GtRect{40, 40, 50, 50}, 3, 1);
    t->outRect = GtRect{40, 40, 50, 50};
    // Far from its published place: smoothing 0 publishes it at once,
    // smoothing 10 goes 717/1024 of the way.
    t->rect = GtRect{140, 40, 50, 50};
    DqUpdateFacePositions(d_, 320, 240);
    EXPECT_EQ(t->outRect.x, smoothing == 0 ? 140 : 40 + ((717 * 100) >> 10)) << smoothing;
    EXPECT_EQ(t->historyCount, 0);
  }
  // Near measurements: from the third on the published rectangle is the
  // mean of the recent ones (or moves halfway to it).
  DqFaceTrack* t = DqTrackOf(d_->faces.next);
  t->outRect = t->rect = GtRect{100, 100, 40, 40};
  t->historyCount = 0;
  const int32_t xs[] = {100, 102, 101, 101};
  for (int32_t i = 0; i < 4; ++i) {
    t->rect.x = xs[i];
    DqUpdateFacePositions(d_, 320, 240);
    if (i < 2) {
      EXPECT_EQ(t->outRect.x, 100) << i;
    }
  }
  EXPECT_EQ(t->outRect.x, 101);
  // A 160 x 120 frame allows 153/1024 of the width between measurements.
  RgbFrame small(160, 120, kSkin[0], kSkin[1], kSkin[2]);
  DqFreeAllFaces(d_);
  Feed(small);
  t = AddTrack(GtRect{40, 40, 40, 40}, 3, 1);
  t->outRect = GtRect{40, 40, 40, 40};
  t->rect.x = 40 + 5;  // (153 x 40) >> 10 = 5: not near
  DqUpdateFacePositions(d_, 160, 120);
  EXPECT_EQ(t->historyCount, 0);
  t->outRect = GtRect{40, 40, 40, 40};
  t->rect.x = 40 + 4;
  DqUpdateFacePositions(d_, 160, 120);
  EXPECT_EQ(t->historyCount, 1);
}

// ---------------------------------------------------------------------------
// The share of a scan cycle.

TEST(VideoRoutines, FrameSharesCoverTheCycleOnce) {
  struct Case {
    uint32_t length, percent;
  } cases[] = {{1, 1}, {2, 100}, {5, 100}, {7, 100}, {3, 1}, {10, 1}};
  for (const Case& c : cases) {
    for (const uint64_t total : {0ull, 1ull, 7ull, 1000ull, 553043ull}) {
      std::vector<int32_t> seen(total, 0);
      for (uint32_t f = 0; f < c.length; ++f) {
        const DqCycleShare s = DqFrameShare(total, c.length, c.percent, f);
        if (!s.scan) continue;
        for (int64_t w = s.first; w < s.first + s.budget && w < int64_t(total); ++w) ++seen[w];
      }
      for (uint64_t w = 0; w < total; ++w) {
        ASSERT_EQ(seen[w], 1) << "length " << c.length << " percent " << c.percent << " total "
                              << total << " window " << w;
      }
    }
  }
  // With a cycle percent of 100 the first frame of a cycle scans nothing (it
  // builds the cycle's integrals); with 1 it starts the scan.
  EXPECT_FALSE(DqFrameShare(1000, 5, 100, 0).scan);
  EXPECT_TRUE(DqFrameShare(1000, 5, 1, 0).scan);
  EXPECT_EQ(DqFrameShare(1000, 1, 1, 0).budget, 1000);
}

// The size window: with it, a scan looks only at the ladder pairs whose
// window side lies inside it.
TEST(VideoRoutines, SizeWindowLimitsTheScannedPairs) {
  DqSetModelSetForTesting(SyntheticModelSet());
  TestHeap heap;
  DqParams p = VideoParams(DQ_FLAG_VIDEO | DQ_FLAG_SIZE_WINDOW | DQ_FLAG_NO_HALF_PROFILE |
                           DQ_FLAG_NO_PROFILE);
  p.minFace = 22;
  DqDetector* d = nullptr;
  ASSERT_EQ(DqDetectorCreate(heap.heap(), &p, &d), 0);
  const int32_t W = 320, H = 240;
  std::vector<uint8_t> grey(size_t(W) * H);
  FillBackground(grey.data(), W, H, W, 3);
  DrawPattern(grey.data(), W, H, W, 160, 120, 70, 0, kPatternFace);
  DqImage im{};
  im.size = sizeof(im);
  im.width = W;
  im.height = H;
  im.stride = W;
  im.format = DQ_FORMAT_GREY;
  im.data = grey.data();
  DqOps(d)->Detect(d, &im, nullptr, nullptr);
  struct Case {
    int32_t low, high;
    bool found;
  } cases[] = {{40, 90, true}, {2147483647, 0, true}, {100, 200, false}, {20, 50, false}};
  for (const Case& c : cases) {
    DqFreeAllFaces(d);
    d->faceSizeLow = c.low;
    d->faceSizeHigh = c.high;
    EXPECT_EQ(DqScanRegionLevels(d, 0, 0), 0);
    bool found = false;
    for (DqListNode* q = d->faces.next; q != &d->faces; q = q->next) {
      const GtRect& r = DqTrackOf(q)->rect;
      found |= fabs(r.x + r.width / 2.0 - 160) < 15 && fabs(r.y + r.height / 2.0 - 120) < 15;
    }
    EXPECT_EQ(found, c.found) << c.low << ".." << c.high;
  }
  DqOps(d)->Destroy(d);
  DqSetModelSetForTesting(nullptr);
}

// ---------------------------------------------------------------------------
// The body region below a face, on a large frame where the edge test's
// products pass 31 bits.

TEST(VideoRoutines, BodyRegionOnALargeFace) {
  DqFaceTrack a{};
  a.outRect = GtRect{10000, 2000, 3000, 3000};
  a.viewRoll = 0;
  struct Case {
    int64_t px, py;
    bool inside;
  } cases[] = {
      {11500, 9000, true},    // below the face, inside its body
      {10000 - 1500, 10900, true},  // the widened lower part
      {6000, 9000, false},    // far to the left
      {11500, 12000, false},  // below the region
      {11500, 1000, false},   // above the face
  };
  for (const Case& c : cases) EXPECT_EQ(DqInBodyRegion(&a, c.px, c.py), c.inside) << c.px << "," << c.py;
  // Turned with the face: at roll 90 the region lies to the left.
  a.viewRoll = 90;
  EXPECT_TRUE(DqInBodyRegion(&a, 11500 - 6000, 3500));
  EXPECT_FALSE(DqInBodyRegion(&a, 11500, 9000));
}

// ---------------------------------------------------------------------------
// Edges of a followed face.

TEST_F(VideoDriver, EdgeAdjustmentGrowsAndShrinks) {
  Create(VideoParams());
  struct Case {
    GtRect skin, start, expected;
  } cases[] = {
      // Nothing around the start can grow: nothing moves at all, not even
      // the right edge that passes the skin (no edge reaches its shrinking).
      {{100, 100, 40, 40}, {100, 100, 40, 40}, {100, 100, 40, 40}},
      {{100, 100, 40, 40}, {100, 100, 45, 40}, {100, 100, 45, 40}},
      // Skin reaches 4 pixels further left: the left edge grows; the others
      // cannot grow and then find skin inside, so they stay.
      {{96, 100, 44, 40}, {100, 100, 40, 40}, {96, 100, 44, 40}},
      // The left edge grows and so there is a second pass: the right edge,
      // 5 pixels past the skin, shrinks back to the block its chroma shares
      // with the skin (chroma is one pair per 2 x 2 block).
      {{96, 100, 44, 40}, {100, 100, 45, 40}, {96, 100, 45, 40}},
  };
  for (const Case& c : cases) {
    RgbFrame f(320, 240, kCloth[0], kCloth[1], kCloth[2]);
    f.Paint(c.skin, kSkin[0], kSkin[1], kSkin[2], 0);
    Feed(f);
    DqFreeAllFaces(d_);
    DqFaceTrack* t = AddTrack(c.start, 3, 1);
    const GtRect r = DqAdjustFollowedEdges(d_, t, c.start);
    EXPECT_EQ(r.x, c.expected.x) << c.skin.x << " " << c.start.width;
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width) << c.skin.x << " " << c.start.width;
    EXPECT_EQ(r.height, c.expected.height);
  }
}

// ---------------------------------------------------------------------------
// The driver on hand-made tracks.

// A followed face that keeps failing the plausibility test stays while its
// missed frames are within the hold (twice the hold in very dark frames),
// and a face never found again goes at its first failed test.
TEST_F(VideoDriver, HoldCountsOfFollowedFaces) {
  struct Case {
    int32_t hold;
    bool dark, foundAgain;
    int32_t framesKept;
  } cases[] = {
      {7, false, true, 7},
      {7, true, true, 14},
      {3, false, true, 3},
      {0, false, true, 0},
      {7, false, false, 0},
  };
  for (const Case& c : cases) {
    DqParams p = VideoParams();
    p.missedFrameHold = c.hold == 0 ? -1 : c.hold;
    if (d_) DqOps(d_)->Destroy(d_);
    Create(p);
    const uint8_t lum = c.dark ? 8 : 90;
    RgbFrame f(320, 240, lum, lum, lum);
    f.Paint(GtRect{100, 80, 60, 60}, kSkin[0], kSkin[1], kSkin[2], 30);
    Feed(f);
    DqFaceTrack* t = AddTrack(GtRect{100, 80, 60, 60}, c.foundAgain ? 5 : 1, 1);
    // From now on a textured cloth (as varied as the face) covers the face.
    RgbFrame g(320, 240, lum, lum, lum);
    g.Paint(GtRect{100, 80, 60, 60}, c.dark ? 25 : kCloth[0], c.dark ? 28 : kCloth[1],
            c.dark ? 45 : kCloth[2], c.dark ? 20 : 30);
    int32_t kept = 0;
    for (int32_t frame = 0; frame < 40 && Tracks() > 0; ++frame) {
      Feed(g);
      if (Tracks() > 0) ++kept;
    }
    (void)t;
    EXPECT_EQ(kept, c.framesKept) << "hold " << c.hold << (c.dark ? " dark" : "")
                                  << (c.foundAgain ? "" : " never found again");
  }
}

// A followed face over a flat area (its measured luma deviation below half
// of the face's) is dropped at once.
TEST_F(VideoDriver, FlatAreaDropsAFollowedFace) {
  for (const int32_t texture : {30, 0}) {
    if (d_) DqOps(d_)->Destroy(d_);
    Create(VideoParams());
    RgbFrame f(320, 240, 90, 90, 90);
    f.Paint(GtRect{100, 80, 60, 60}, kSkin[0], kSkin[1], kSkin[2], 30);
    Feed(f);
    AddTrack(GtRect{100, 80, 60, 60}, 5, 1);
    RgbFrame g(320, 240, 90, 90, 90);
    g.Paint(GtRect{100, 80, 60, 60}, kCloth[0], kCloth[1], kCloth[2], texture);
    Feed(g);
    EXPECT_EQ(Tracks(), texture ? 1 : 0) << texture;
  }
}

// Cycle lengths with the adaptive cycle: without faces the tracking frames;
// with a face in every frame the k-th cycle start sets
// min(max(k - 2, tracking frames), scan frames) from k = 2 on.
TEST_F(VideoDriver, AdaptiveCycleLengths) {
  DqParams p = VideoParams(DQ_FLAG_VIDEO | DQ_FLAG_ADAPTIVE_CYCLE);
  p.scanFrames = 5;
  p.trackingFrames = 3;
  Create(p);
  RgbFrame empty(320, 240, 90, 90, 90);
  for (int32_t i = 0; i < 4; ++i) Feed(empty);
  EXPECT_EQ(d_->pub.scanFrames, 3u);
  EXPECT_EQ(d_->growthCounter, 0);
  DqOps(d_)->Destroy(d_);
  d_ = nullptr;

  p.trackingFrames = 1;
  Create(p);
  // A face that stays plausible in every frame (it is followed, never
  // detected: no model is installed).
  RgbFrame f(320, 240, kCloth[0], kCloth[1], kCloth[2]);
  f.Paint(GtRect{120, 80, 60, 60}, kSkin[0], kSkin[1], kSkin[2], 30);
  Feed(f);
  // The first frame swapped the frame sets: the face's statistics are set by
  // hand (AddTrack) and its place is written into both frame buffers.
  for (DqBuffer* b : {d_->cur.frame, d_->prev.frame}) {
    const DqImage im = f.Image();
    const uint32_t region[4] = {0, 0, 320, 240};
    DqImporters[DQ_FORMAT_RGB24](&im, region, b, 0);
  }
  AddTrack(GtRect{120, 80, 60, 60}, 5, 1);
  std::vector<uint32_t> lengths;
  for (int32_t i = 0; i < 40 && lengths.size() < 8; ++i) {
    ASSERT_EQ(Tracks(), 1) << "frame " << i;
    Feed(f);
    if (d_->scanCycleIndex == 1) lengths.push_back(d_->pub.scanFrames);
  }
  const std::vector<uint32_t> expected = {1, 1, 1, 2, 3, 4, 5, 5};
  EXPECT_EQ(lengths, expected);
}

// In the middle of a scan cycle an NV12 buffer is read in place. When the
// faces vanish on such a frame, the cycle ends and that frame is kept as the
// next cycle's frame: it is copied into the detector's own block first, as
// the caller's buffer is gone after the call.
TEST_F(VideoDriver, InPlaceFrameKeptPastItsCallIsCopied) {
  DqParams p = VideoParams(DQ_FLAG_VIDEO | DQ_FLAG_ADAPTIVE_CYCLE);
  p.scanFrames = 5;
  p.trackingFrames = 1;
  Create(p);
  const int32_t W = 320, H = 240;
  auto frame = [&](uint8_t seed) {
    std::vector<uint8_t> f(size_t(W) * H * 3 / 2);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const bool skin = x >= 120 && x < 180 && y >= 80 && y < 140;
        f[size_t(y) * W + x] =
            static_cast<uint8_t>((skin ? 172 : 83) + 30 * sin(x * 0.9) * cos(y * 0.7) + seed % 3);
        if ((x & 1) == 0 && (y & 1) == 0) {
          uint8_t* c = &f[size_t(W) * H + size_t(y / 2) * W + x];
          c[0] = skin ? 105 : 171;
          c[1] = skin ? 155 : 111;
        }
      }
    }
    return f;
  };
  auto feed = [&](const std::vector<uint8_t>& f) {
    DqImage im{};
    im.size = sizeof(im);
    im.width = W;
    im.height = H;
    im.stride = W;
    im.format = DQ_FORMAT_NV12_BUFFER;
    im.data = f.data();
    return DqOps(d_)->Detect(d_, &im, nullptr, nullptr);
  };
  feed(frame(0));
  AddTrack(GtRect{120, 80, 60, 60}, 5, 1);
  // With the face followed the cycle grows; go on until the next frame is
  // in the middle of a cycle of two frames or more.
  int32_t i = 1;
  for (; i < 40 && !(d_->pub.scanFrames >= 2 && d_->scanCycleIndex < d_->pub.scanFrames); ++i) {
    ASSERT_EQ(Tracks(), 1);
    feed(frame(static_cast<uint8_t>(i)));
  }
  ASSERT_LT(i, 40);
  DqFreeAllFaces(d_);
  std::vector<uint8_t> last = frame(99);
  feed(last);
  EXPECT_EQ(d_->scanCycleIndex, 1u);  // the cycle restarted on this frame
  for (DqBuffer* b : {d_->cur.frame, d_->prev.frame}) {
    EXPECT_EQ(b->pixels, b->block);
  }
  EXPECT_EQ(memcmp(d_->prev.frame->block, last.data(), last.size()), 0);
}

// The time budget in video mode: frames well within the budget first
// shorten the scan cycle to one frame, then add extra rolls to each frame's
// scan up to the schedule's distinct rolls, then denser neighbours; frames
// over the budget undo it step by step; a frame without a budget restores
// the parameters.
TEST_F(VideoDriver, TimeBudgetAdaptsTheScan) {
  DqParams p = VideoParams();
  p.scanFrames = 4;
  Create(p);
  ASSERT_EQ(d_->distinctRolls, 5);  // 0, 90, -90, 45, -45
  RgbFrame f(160, 120, 90, 90, 90);
  const DqImage im = f.Image();
  auto timed = [&](uint32_t took, uint32_t allowed) {
    const DqTimeBudget b{0, took, allowed, 0, 0};
    return DqOps(d_)->DetectTimed(d_, &im, nullptr, nullptr, &b);
  };
  struct Step {
    uint32_t took;
    uint32_t scanFrames;
    int32_t extraRolls;
    bool denser;
  } steps[] = {
      {10, 3, 0, false}, {10, 2, 0, false}, {10, 1, 0, false}, {10, 1, 1, false},
      {10, 1, 2, false}, {10, 1, 3, false}, {10, 1, 4, false}, {10, 1, 5, false},
      {10, 1, 5, true},  {10, 1, 5, true},  {90, 1, 5, true},  {200, 1, 5, false},
      {200, 1, 4, false}, {200, 1, 3, false},
  };
  int32_t n = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(timed(s.took, 100), DQ_NO_FACE);
    SCOPED_TRACE(testing::Message() << "step " << n++);
    EXPECT_EQ(d_->pub.scanFrames, s.scanFrames);
    EXPECT_EQ(d_->extraRollViews, s.extraRolls);
    EXPECT_EQ((d_->effort & 2) != 0, s.denser);
  }
  EXPECT_EQ(DqOps(d_)->Detect(d_, &im, nullptr, nullptr), DQ_NO_FACE);
  EXPECT_EQ(d_->pub.scanFrames, 4u);
  EXPECT_EQ(d_->extraRollViews, 0);
  EXPECT_EQ(d_->budgetActive, 0);
}

TEST_F(VideoDriver, BaseRollFollowsTheMainFace) {
  struct Case {
    int32_t roll, age;
    int32_t base;
  } cases[] = {{60, 10, 90}, {45, 10, 0}, {-60, 10, -90}, {150, 10, 180}, {60, 9, 0}, {-30, 12, 0}};
  for (const Case& c : cases) {
    if (d_) DqOps(d_)->Destroy(d_);
    Create(VideoParams());
    RgbFrame f(320, 240, 90, 90, 90);
    Feed(f);
    AddTrack(GtRect{100, 80, 60, 60}, c.age, 1, c.roll);
    Feed(f);
    EXPECT_EQ(d_->baseRoll, c.base) << c.roll << " age " << c.age;
  }
}

TEST_F(VideoDriver, ConfidenceOfAFaceFoundInTheFrame) {
  struct Case {
    int32_t score, hits, eyes;
    int32_t confidence;
  } cases[] = {
      {1000, 2, 2, 440},  // 100 + 40 + 100 + 200
      {100, 0, 1, 260},   // (102 x 100 + 512) >> 10 = 10, + 50 + 200
      {5000, 3, 0, 360},
  };
  for (const Case& c : cases) {
    if (d_) DqOps(d_)->Destroy(d_);
    Create(VideoParams());
    RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
    Feed(f);
    DqFaceTrack* t = AddTrack(GtRect{100, 80, 60, 60}, 3, 0);
    t->score = c.score;
    t->hitCount = c.hits;
    if (c.eyes >= 1) t->face.firstEye = GtRect{110, 95, 10, 10};
    if (c.eyes >= 2) t->face.secondEye = GtRect{140, 95, 10, 10};
    EXPECT_EQ(Feed(f), 0);
    const DqFace* face = DqOps(d_)->NextFace(d_, nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->confidence, c.confidence);
    EXPECT_EQ(face->id, 1);
  }
}

TEST_F(VideoDriver, FaceLimitKeepsTheFacesNearestTheCentre) {
  struct Case {
    int32_t limit;
    std::vector<GtRect> faces;
    std::vector<int32_t> kept;  // indexes into faces, in the kept order
  } cases[] = {
      {1, {{10, 10, 40, 40}, {140, 100, 40, 40}}, {1}},
      {1, {{140, 100, 40, 40}, {10, 10, 40, 40}}, {0}},
      {2, {{10, 10, 40, 40}, {250, 180, 40, 40}, {130, 90, 40, 40}}, {2, 1}},
      {0, {{10, 10, 40, 40}, {250, 180, 40, 40}}, {0, 1}},
  };
  for (const Case& c : cases) {
    DqParams p = VideoParams();
    p.maxTracked = c.limit;
    if (d_) DqOps(d_)->Destroy(d_);
    Create(p);
    RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
    Feed(f);
    std::vector<DqFaceTrack*> tracks;
    for (const GtRect& r : c.faces) tracks.push_back(AddTrack(r, 3, 0));
    Feed(f);
    std::vector<int32_t> kept;
    for (DqListNode* q = d_->faces.next; q != &d_->faces; q = q->next) {
      for (size_t i = 0; i < tracks.size(); ++i) {
        if (DqTrackOf(q) == tracks[i]) kept.push_back(static_cast<int32_t>(i));
      }
    }
    EXPECT_EQ(kept, c.kept) << "limit " << c.limit;
  }
}

TEST_F(VideoDriver, ResultsAndCallbacks) {
  Create(VideoParams());
  RgbFrame f(320, 240, 90, 90, 90);
  // Nothing found: -5, also without a callback.
  EXPECT_EQ(Feed(f), DQ_NO_FACE);
  // A callback that stops at the announcement: -2; phases 1 and 2 follow
  // (the frame still ends properly).
  struct Log {
    int32_t phase0 = 0, phase2 = 0;
  } log;
  auto stop = [](void* data, int32_t phase, int32_t) -> int32_t {
    Log* l = static_cast<Log*>(data);
    if (phase == 0) ++l->phase0;
    if (phase == 2) ++l->phase2;
    return phase == 0 ? 1 : 0;
  };
  const DqImage im = f.Image();
  EXPECT_EQ(DqOps(d_)->Detect(d_, &im, stop, &log), DQ_ABORTED);
  EXPECT_EQ(log.phase0, 1);
  EXPECT_EQ(log.phase2, 1);
  // An unconfirmed record is not reported; the frame answers -5.
  DqFaceTrack* t = AddTrack(GtRect{100, 80, 60, 60}, 0, 0);
  t->confirmations = 1;
  EXPECT_EQ(DqOps(d_)->NextFace(d_, nullptr), nullptr);
}

// A frame of a new size rescales the tracks; frames of one size keep the
// buffers.
TEST_F(VideoDriver, SizeChangeRescalesTracks) {
  Create(VideoParams());
  RgbFrame f(320, 240, kSkin[0], kSkin[1], kSkin[2]);
  Feed(f);
  DqFaceTrack* t = AddTrack(GtRect{100, 80, 60, 60}, 3, 0);
  const void* block = d_->cur.frame->block;
  Feed(f);
  EXPECT_EQ(d_->cur.frame->block, block);
  t->outRect = t->rect = GtRect{100, 80, 60, 60};
  t->startArea = 3600;
  t->historyCount = 4;
  RgbFrame big(640, 480, kSkin[0], kSkin[1], kSkin[2]);
  const DqImage im = big.Image();
  ASSERT_EQ(DqImportFrame(d_, &im, nullptr, nullptr), 0);
  EXPECT_EQ(t->rect.x, 200);
  EXPECT_EQ(t->rect.y, 160);
  EXPECT_EQ(t->rect.width, 120);
  EXPECT_EQ(t->outRect.height, 120);
  EXPECT_EQ(t->startArea, 14400);
  EXPECT_EQ(t->historyCount, 0);
}

// Video frames run through every allocation failure without leaking or
// failing other than by running out of memory.
TEST(VideoAllocation, FailuresDuringVideoFrames) {
  DqSetModelSetForTesting(&kNoModels);
  RgbFrame f(160, 120, kCloth[0], kCloth[1], kCloth[2]);
  f.Paint(GtRect{50, 30, 40, 40}, kSkin[0], kSkin[1], kSkin[2], 30);
  const DqImage im = f.Image();
  for (const uint32_t scanFrames : {1u, 3u}) {
    DqParams p = VideoParams(DQ_FLAG_VIDEO | DQ_FLAG_ROLL_FOCUS | DQ_FLAG_SIZE_WINDOW);
    p.scanFrames = scanFrames;
    ForEachAllocationFailure(
        [&](TestHeap& h) {
          DqDetector* d = nullptr;
          int32_t r = DqDetectorCreate(h.heap(), &p, &d);
          if (r != 0) return r;
          for (int32_t i = 0; i < 4 && (r == 0 || r == DQ_NO_FACE); ++i) {
            if (i == 1) {
              d->viewRoll = d->viewOutOfPlane = 0;
              const GtRect rect = {50, 30, 40, 40};
              if (d->cur.frame) DqCreateFaceTrack(d, &rect, 500, 0, 1, 2);
            }
            r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
          }
          DqOps(d)->Destroy(d);
          return r;
        },
        [](int64_t k, int32_t r) { EXPECT_TRUE(r == 0 || r == -3 || r == -5) << k << ": " << r; });
  }
  DqSetModelSetForTesting(nullptr);
}

}  // namespace
