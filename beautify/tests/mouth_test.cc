// Mouth and teeth analysis on drawn mouths: every roll class and format,
// the patch scale and angle rules, refusals, a mouth without lips, and the
// allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "../src/analysis.h"
#include "face_scene.h"
#include "gt/faceregions.h"
#include "test_heap.h"

namespace {

// A synthetic face is drawn into an image, AnalyzeMouth is run on it, and the record it fills is
// compared with the geometry the face was drawn from. Beautifier supplies the object and its
// counting heap, WorkOf wraps the drawn face as the work item, and Record owns the paths that the
// analysis allocates. Two smaller tests call the patch scale and patch angle rules directly. The
// paths come from the beautifier's heap, so a Record has to be declared after its Beautifier and
// is then destroyed before it.
constexpr GtFormat kFormats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_NV12,
                                 GT_FORMAT_I420, GT_FORMAT_YUYV, GT_FORMAT_UYVY};

struct Beautifier {
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  Beautifier() {
    ZbConfig c = EmptyConfig();
    EXPECT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  }
  ~Beautifier() { b->methods->Destroy(b); }
};

// Everything but the input and the face flag is zero, so the analysis cannot lean on results of an
// earlier step.
FaceWork WorkOf(const ZbFaceInput& f) {
  FaceWork w;
  memset(&w, 0, sizeof(w));
  w.input = f;
  w.isFace = 1;
  return w;
}

// The record's mouth fields, freed with the record.
struct Record {
  // Has to be the heap the analysis allocates from, since the destructor hands the paths back to
  // it.
  Heap* heap;
  FaceAnalysis a;
  // Zeroing makes the three path pointers null, so the destructor also works on a record that no
  // analysis has filled.
  explicit Record(Heap* h) : heap(h) { memset(&a, 0, sizeof(a)); }
  ~Record() {
    HeapFree(heap, a.mouthUpperPath);
    HeapFree(heap, a.mouthLowerPath);
    HeapFree(heap, a.mouthCentrePath);
  }
};

// The step from 1 to 2 lies between 1535 x 1000 and 1536 x 1024. The 1000 x 8192 row gets its 8
// from the height, as 1500 x 1000 shows that such a width alone gives 1.
TEST(MouthPatch, ScaleRule) {
  struct Case {
    int32_t W, H, scale;
  } cases[] = {{4000, 3000, 4}, {3000, 2000, 2}, {1500, 1000, 1}, {1536, 1024, 2},
               {1535, 1000, 1}, {640, 480, 1},   {6000, 4000, 4}, {1000, 8192, 8}};
  for (const Case& c : cases) EXPECT_EQ(MouthPatchScale(c.W, c.H), c.scale) << c.W << "x" << c.H;
}

TEST(MouthPatch, AngleOfSevenDegreesIsUpright) {
  // Boxes whose centres lie 100 apart in x and dy apart in y, for eye lines
  // from 0 to about 17 degrees.
  bool seen7 = false, seen8 = false;
  for (int32_t dy = 0; dy <= 30; ++dy) {
    // Equal box sizes make the centres differ by exactly (100, dy): dy = 12 is a slope of 6.8
    // degrees, dy = 14 one of 8.0.
    const GtRect a = {100, 100, 20, 20}, b = {200, 100 + dy, 20, 20};
    int32_t angle = 0;
    RectPairAngle(&a, &b, 0, &angle, nullptr);
    seen7 = seen7 || angle == 7;
    seen8 = seen8 || angle == 8;
    EXPECT_EQ(MouthPatchAngle(a, b, 0), angle <= 7 ? 0 : angle) << dy;
  }
  // Both sides of the limit must have come up in the loop, otherwise it would pass without testing
  // the step from 7 to 8.
  EXPECT_TRUE(seen7 && seen8);
  // Without boxes the roll decides.
  const GtRect none = {0, 0, 0, 0};
  // Empty boxes give no eye line. The upright range is symmetric and includes its ends, so 7 and
  // -7 become 0 while 8 and -8 stay.
  EXPECT_EQ(MouthPatchAngle(none, none, 7), 0);
  EXPECT_EQ(MouthPatchAngle(none, none, -7), 0);
  EXPECT_EQ(MouthPatchAngle(none, none, 8), 8);
  EXPECT_EQ(MouthPatchAngle(none, none, -8), -8);
}

// A face of eye distance 140 on a 440 x 520 canvas.
scene::Face TestFace() { return scene::Face::Frontal(440, 520, 220, 170, 140); }

TEST(AnalyzeMouth, DrawnMouthInEveryRollClassAndFormat) {
  const scene::Face face = TestFace();
  const scene::Mouth& m = face.mouth;
  for (int32_t turn : {0, 90, 180, -90}) {
    const scene::Placement pl = {turn, face.width, face.height};
    const scene::Input in = scene::MakeInput(face, pl, 3, false);
    for (GtFormat f : kFormats) {
      TestImage img = scene::Render(face, pl, f);
      // A new object and record for each turn and format, so no result carries over from the
      // previous combination.
      Beautifier bt;
      Record rec(bt.heap.heap());
      const FaceWork w = WorkOf(in.face);
      ASSERT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), ZB_OK) << turn << " " << std::hex << f;
      const FaceAnalysis& a = rec.a;
      EXPECT_EQ(a.teethFound, 1u);
      EXPECT_EQ(a.mouthFaceWidth, in.face.face.width);
      // The patch is centred where the eye boxes put the mouth, 110 % x 70 %
      // of the eye distance (scale 1): column c and row r lie at
      // (x0 + c, y0 + r) of the upright frame.
      GtPoint centre = {0, 0}, size = {0, 0};
      // The estimate is in image coordinates. ToUpright below brings it into the frame in which
      // the mouth was drawn, so one set of formulas serves all four turns.
      EstimateMouthFromEyes(&in.face.face, &in.face.leftEye, &in.face.rightEye,
                            MouthPatchAngle(in.face.leftEye, in.face.rightEye, turn), &centre, &size);
      double cx, cy;
      pl.ToUpright(centre.x, centre.y, &cx, &cy);
      EXPECT_EQ(a.mouthPatchWidth, size.x);
      const double x0 = cx - size.x / 2, y0 = cy - size.y / 2;
      // First and last whole columns inside the teeth: edges at 12.3 and 90.7 would give columns
      // 13 and 90.
      const double left = ceil(m.cx - m.teethHalfWidth - x0);
      const double right = floor(m.cx + m.teethHalfWidth - x0);
      EXPECT_NEAR(a.teethLeft, left, 2.0) << turn << " " << f;
      EXPECT_NEAR(a.teethRight, right, 2.0) << turn << " " << f;
      // Over the teeth the upper path runs in the upper lip, the centre path
      // in the opening, the lower path in the lower lip.
      for (int32_t c = a.teethLeft + 2; c <= a.teethRight - 2; ++c) {
        // Positions across the lips and the opening, scaled so that each ellipse ends at -1 and 1.
        // At u = 0.6 the lip edge stands at 0.8 of its full half height.
        const double u = (x0 + c - m.cx) / m.halfWidth, o = (x0 + c - m.cx) / m.openHalfWidth;
        const double lipTop = m.cy - m.lipHalfHeight * sqrt(1 - u * u) - y0;
        // Past the end of the opening 1 - o * o is negative; the clamp avoids the root of a
        // negative number and puts the edge on the centre line.
        const double openTop = m.cy - m.openHalfHeight * sqrt(std::max(0.0, 1 - o * o)) - y0;
        // Both ellipses are symmetric about the mouth's centre row, so a bottom edge is the top
        // edge mirrored: centre 40 and top 35 give bottom 45.
        const double openBottom = 2 * (m.cy - y0) - openTop, lipBottom = 2 * (m.cy - y0) - lipTop;
        EXPECT_GE(a.mouthUpperPath[c], lipTop - 1) << c;
        EXPECT_LE(a.mouthUpperPath[c], openTop + 1) << c;
        EXPECT_GE(a.mouthCentrePath[c], openTop - 1) << c;
        EXPECT_LE(a.mouthCentrePath[c], openBottom + 1) << c;
        EXPECT_GE(a.mouthLowerPath[c], openBottom - 1) << c;
        EXPECT_LE(a.mouthLowerPath[c], lipBottom + 1) << c;
      }
    }
  }
}

TEST(AnalyzeMouth, PatchAtTheImageScale) {
  // A 2100 x 1500 image analyses at scale 2: half-size patch columns and the
  // face width halved.
  scene::Face face = scene::Face::Frontal(2100, 1500, 1000, 600, 280);
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 3, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  Beautifier bt;
  Record rec(bt.heap.heap());
  const FaceWork w = WorkOf(in.face);
  ASSERT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), ZB_OK);
  // 110 % of the eye distance at half size: 1.1 * 280 / 2 = 154 columns.
  EXPECT_NEAR(rec.a.mouthPatchWidth, 1.1 * 280 / 2, 2);
  // The halved width rounds up, so 281 would become 141.
  EXPECT_EQ(rec.a.mouthFaceWidth, (in.face.face.width + 1) / 2);
  // The patch is centred on the mouth, so half its width is the mouth's centre column; the drawn
  // half width is halved to patch columns.
  EXPECT_NEAR(rec.a.teethLeft, rec.a.mouthPatchWidth / 2 - face.mouth.teethHalfWidth / 2, 2.0);
  EXPECT_NEAR(rec.a.teethRight, rec.a.mouthPatchWidth / 2 + face.mouth.teethHalfWidth / 2, 2.0);
}

TEST(AnalyzeMouth, NoLipsGivesNotApplicable) {
  scene::Face face = TestFace();
  face.mouth.halfWidth = 0.01;  // no mouth drawn: skin only
  face.mouth.lipHalfHeight = 0.01;
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 3, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_I420);
  Beautifier bt;
  Record rec(bt.heap.heap());
  const FaceWork w = WorkOf(in.face);
  EXPECT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), ZB_NOT_APPLICABLE);
  EXPECT_EQ(rec.a.teethFound, 0u);
}

// Each case spoils one property of a good work item. Boxes in impossible places are invalid
// arguments, while a missing eye or a non-face is merely not applicable.
TEST(AnalyzeMouth, RefusalsLeaveTheRecord) {
  const scene::Face face = TestFace();
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 3, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  struct Case {
    const char* name;
    void (*edit)(FaceWork*);
    int32_t result;
  } cases[] = {
      {"face past the right edge", [](FaceWork* w) { w->input.face.width += 1000; }, ZB_INVALID_ARGUMENT},
      {"face left of the image", [](FaceWork* w) { w->input.face.x = -1; }, ZB_INVALID_ARGUMENT},
      {"eye outside", [](FaceWork* w) { w->input.leftEye.x = -3; }, ZB_INVALID_ARGUMENT},
      {"eye away from the face", [](FaceWork* w) { w->input.face = {0, 0, 10, 10}; }, ZB_INVALID_ARGUMENT},
      {"not a face", [](FaceWork* w) { w->isFace = 0; }, ZB_NOT_APPLICABLE},
      {"no left eye", [](FaceWork* w) { w->input.leftEye.width = 0; }, ZB_NOT_APPLICABLE},
      {"no right eye", [](FaceWork* w) { w->input.rightEye.height = 0; }, ZB_NOT_APPLICABLE},
  };
  for (const Case& c : cases) {
    Beautifier bt;
    Record rec(bt.heap.heap());
    // A non-zero pattern shows a stray write even when the value written is zero.
    memset(&rec.a, 0x33, sizeof(rec.a));
    // The destructor frees these pointers, so the pattern must not remain in them.
    rec.a.mouthUpperPath = rec.a.mouthLowerPath = rec.a.mouthCentrePath = nullptr;
    const FaceAnalysis before = rec.a;
    FaceWork w = WorkOf(in.face);
    c.edit(&w);
    EXPECT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), c.result) << c.name;
    EXPECT_EQ(memcmp(&rec.a, &before, sizeof(before)), 0) << c.name;
    EXPECT_EQ(bt.heap.liveBlocks(), 2) << c.name;  // object and table
  }
}

TEST(AnalyzeMouth, SecondRunReplacesThePaths) {
  const scene::Face face = TestFace();
  const scene::Placement pl = {0, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 3, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_NV12);
  Beautifier bt;
  Record rec(bt.heap.heap());
  const FaceWork w = WorkOf(in.face);
  ASSERT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), ZB_OK);
  // Taken after the first run, so it already includes the paths the record holds. An unchanged
  // count after the second run means nothing piled up.
  const int64_t live = bt.heap.liveBlocks();
  ASSERT_EQ(AnalyzeMouth(bt.b, &img.image, &w, &rec.a), ZB_OK);
  EXPECT_EQ(bt.heap.liveBlocks(), live);  // the old paths were freed
}

TEST(AnalyzeMouth, AllocationFailuresLeaveTheRecord) {
  const scene::Face face = TestFace();
  const scene::Placement pl = {90, face.width, face.height};
  const scene::Input in = scene::MakeInput(face, pl, 3, false);
  TestImage img = scene::Render(face, pl, GT_FORMAT_YUYV);
  ZbConfig c = EmptyConfig();
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        // The object is built inside the callback because each attempt brings its own heap, and
        // creation is part of what may fail.
        ZbBeautifier* b = nullptr;
        int32_t r = ZbBeautifierCreate(heap.heap(), &c, &b);
        if (r != ZB_OK) return r;
        FaceAnalysis a;
        memset(&a, 0, sizeof(a));
        const FaceWork w = WorkOf(in.face);
        r = AnalyzeMouth(b, &img.image, &w, &a);
        // Running out of memory must leave the zeroed record as it was, with no path half handed
        // over.
        if (r == ZB_NO_MEMORY) {
          EXPECT_EQ(a.mouthUpperPath, nullptr);
          EXPECT_EQ(a.teethFound, 0u);
        }
        // The paths go back before Destroy, while the object and its heap are both still there.
        HeapFree(heap.heap(), a.mouthUpperPath);
        HeapFree(heap.heap(), a.mouthLowerPath);
        HeapFree(heap.heap(), a.mouthCentrePath);
        b->methods->Destroy(b);
        return r;
      },
      [](int64_t k, int32_t r) { EXPECT_EQ(r, ZB_NO_MEMORY) << k; });
  // A floor on the count, so the sweep cannot pass by having tried next to nothing.
  EXPECT_GT(n, 6);
}

}  // namespace
