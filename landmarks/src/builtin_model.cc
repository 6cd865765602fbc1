// The built-in landmark model: a PLACEHOLDER until the trained model exists.
//
// What is here: the fixed tables of the fitter's design (point kinds,
// histogram variants, update modes, active flags, search ranges and windows,
// group point and feature lists, update limits, the first coefficient limits,
// the base shape's eye and eye-to-mouth distances), and one hand-made mean
// face layout (37 points in model units, NOT learned from data) from which
// every mean shape, patch mean shape, shape-space mean and component mean is
// derived at compile time. Every regressor, mode, correction shape, search
// weight and stump is zero, so each level returns its mean shape and the
// fitted landmarks are the placed mean shape as each level's alignment
// carries it back (a few pixels off after four levels, the alignment's
// rounding; see LmxAlignShape). Limits the design does not fix
// are left 0; with zero modes they have no effect.
//
// The trained model (generated tables of the same layouts) replaces this
// file.
#include "lmx_internal.h"
#include "shape_rules.h"

namespace {

constexpr int kP = kLmxPointCount;
constexpr int kQ = kLmxShape37Points;

// Hand-made frontal face, model units, x right, y down, origin between eyes
// and mouth: eye centres about 4728 apart, mouth about 5197 below them.
constexpr int32_t kLayout37[2 * kQ] = {
    -1400, -3950, -2400, -4200, -3400, -4000,  // q0-q2 brow, image left
    1400,  -3950, 2400,  -4200, 3400,  -4000,  // q3-q5 brow, image right
    -1664, -2738, -2364, -2488, -3064, -2738, -2364, -2988,  // q6-q9 left eye
    1664,  -2738, 2364,  -2988, 3064,  -2738, 2364,  -2488,  // q10-q13 right eye
    0,     -2738, 0,     -700,  -520,  -420,  520,   -420,   // q14-q17 nose
    -1100, 2420,  -550,  2210,  0,     2160,  550,   2210,   // q18-q21 upper lip
    1100,  2420,  550,   2710,  0,     2760,  -550,  2710,   // q22-q25 lower lip
    -900,  2420,  900,   2420,                               // q26-q27 inner corners
    4000,  -2738, 3950,  -1200, 3600,  400,   2600,  2600,   // q28-q31 contour
    0,     3900,  -2600, 2600,  -3600, 400,   -3950, -1200,  // q32-q35
    -4000, -2738,                                            // q36
};

struct Tables {
  int32_t meanShapes[3 * 2 * kP];
  int32_t l1Patch[2 * kP];
  int32_t l1Shape[13 * 2 * kQ];
  int32_t l1Mouth[5 * 20];
  int32_t l1Contour[7 * 18];
  int32_t l1Features[4][72 * 20];
  int32_t l2Patch[2 * kP];
  int32_t l2Space[25 * 2 * kP];
  int32_t l2Eye[11 * 24];
  int32_t l2Mouth[7 * 24];
  int32_t l3Patch[2 * kP];
  int32_t l3Space[37 * 2 * kP];
  int32_t l3Eye[17 * 24];
  int32_t l3Mouth[17 * 24];
  int32_t l3Nose[7 * 16];
  int32_t l4Patch[2 * kP];
  int32_t l4Eye[17 * 24];
  int32_t l4Mouth[17 * 24];
  int32_t centre[4][2];  // Q16 centroid of each level's patch mean shape
  int32_t modelCentre[2];  // Q10 centroid of the level-1 37-point mean
};

constexpr int32_t kGroup0[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 28, 30, 34, 36};
constexpr int32_t kGroup1[13] = {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35};
constexpr int32_t kGroup2[17] = {6, 7, 8, 9, 10, 11, 12, 13, 18, 22, 23, 24, 25, 28, 30, 34, 36};
constexpr int32_t kGroup3[8] = {19, 20, 21, 29, 31, 32, 33, 35};

constexpr int32_t Nearest(double v) {
  return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

// Centroids of the patch mean shapes that the trained model's constants
// name (Q16 patch pixels). The level-1 model centre is the centroid of the
// 37-point mean and so follows from the layout (the trained model's is
// 48189, 44776 in Q10).
// The placeholder centres its shapes on the patch centre instead (n / 2
// pixels): the crop keeps a shape's centroid in place only when the mean's
// centroid is the patch centre, and the layout is not the trained mean.
// (The trained model's centroids are 3078547, 2846291; 4185634, 3881975;
// 6307919, 5698206; 10553101, 9331327.)
constexpr int32_t kPatchCentres[4][2] = {
    {48 << 16, 48 << 16}, {64 << 16, 64 << 16}, {96 << 16, 96 << 16}, {160 << 16, 160 << 16}};

// The layout scaled so that its bounding square fills the part of the patch
// the crop gives the face (n / (1 + 2 f)), centred on the level's centroid;
// (x, y) pairs, Q16.
constexpr void PatchShape(const int32_t* p62, int level, int32_t* out) {
  constexpr int32_t sides[4] = {96, 128, 192, 320};
  constexpr double margins[4] = {0.5, 0.5, 0.25, 0.125};
  int32_t minX = p62[0], maxX = p62[0], minY = p62[1], maxY = p62[1];
  double cx = 0, cy = 0;
  for (int i = 0; i < kP; ++i) {
    minX = lmx::Min(minX, p62[2 * i]);
    maxX = lmx::Max(maxX, p62[2 * i]);
    minY = lmx::Min(minY, p62[2 * i + 1]);
    maxY = lmx::Max(maxY, p62[2 * i + 1]);
    cx += p62[2 * i];
    cy += p62[2 * i + 1];
  }
  cx /= kP;
  cy /= kP;
  const double box = lmx::Max(maxX - minX, maxY - minY);
  const double scale = sides[level] / (1 + 2 * margins[level]) / box * 65536.0;
  for (int i = 0; i < kP; ++i) {
    out[2 * i] = Nearest((p62[2 * i] - cx) * scale) + kPatchCentres[level][0];
    out[2 * i + 1] = Nearest((p62[2 * i + 1] - cy) * scale) + kPatchCentres[level][1];
  }
}

// Centroid-correct the rounding so the stored centroid is the shape's mean.
constexpr void Recentre(int32_t* pts, int n, int32_t cx, int32_t cy) {
  int64_t sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += pts[2 * i];
    sy += pts[2 * i + 1];
  }
  const int32_t dx = static_cast<int32_t>(cx - sx / n), dy = static_cast<int32_t>(cy - sy / n);
  for (int i = 0; i < n; ++i) {
    pts[2 * i] += dx;
    pts[2 * i + 1] += dy;
  }
}

// Mean row of a table: x of the listed points, then y.
constexpr void MeanRow(const int32_t* pts, int first, int n, int32_t* row) {
  for (int i = 0; i < n; ++i) {
    row[i] = pts[2 * (first + i)];
    row[n + i] = pts[2 * (first + i) + 1];
  }
}

constexpr Tables Build() {
  Tables t{};
  int32_t p62[2 * kP] = {};
  lmx::Shape37To62(kLayout37, p62);
  for (int i = 0; i < 2 * kP; ++i) t.meanShapes[i] = p62[i];
  int32_t* patches[4] = {t.l1Patch, t.l2Patch, t.l3Patch, t.l4Patch};
  for (int level = 0; level < 4; ++level) {
    PatchShape(p62, level, patches[level]);
    Recentre(patches[level], kP, kPatchCentres[level][0], kPatchCentres[level][1]);
    t.centre[level][0] = kPatchCentres[level][0];
    t.centre[level][1] = kPatchCentres[level][1];
  }
  // Level 1: the 37-point mean in the 96 patch; its centroid is the model
  // centre.
  int32_t q[2 * kQ] = {};
  lmx::Shape62To37(t.l1Patch, q);
  int64_t sx = 0, sy = 0;
  for (int j = 0; j < kQ; ++j) {
    sx += q[2 * j];
    sy += q[2 * j + 1];
  }
  t.modelCentre[0] = static_cast<int32_t>(sx / kQ / 64);
  t.modelCentre[1] = static_cast<int32_t>(sy / kQ / 64);
  MeanRow(q, 0, kQ, t.l1Shape);
  MeanRow(q, 18, 10, t.l1Mouth);
  MeanRow(q, 28, 9, t.l1Contour);
  const int32_t* groups[4] = {kGroup0, kGroup1, kGroup2, kGroup3};
  const int sizes[4] = {20, 13, 17, 8};
  for (int g = 0; g < 4; ++g) {
    for (int j = 0; j < sizes[g]; ++j) {
      for (int b = 0; b < 72; ++b) t.l1Features[g][72 * j + b] = 72 * groups[g][j] + b;
    }
  }
  MeanRow(t.l2Patch, 0, kP, t.l2Space);
  MeanRow(t.l2Patch, 12, 12, t.l2Eye);
  MeanRow(t.l2Patch, 32, 12, t.l2Mouth);
  MeanRow(t.l3Patch, 0, kP, t.l3Space);
  MeanRow(t.l3Patch, 12, 12, t.l3Eye);
  MeanRow(t.l3Patch, 32, 12, t.l3Mouth);
  MeanRow(t.l3Patch, 24, 8, t.l3Nose);
  MeanRow(t.l4Patch, 12, 12, t.l4Eye);
  MeanRow(t.l4Patch, 32, 12, t.l4Mouth);
  return t;
}

constexpr Tables kT = Build();

constexpr int32_t kZeros[7 * kLmxFeatureLength] = {};
constexpr int16_t kZeros16[72 * 20 * 2 * 20] = {};

constexpr int32_t kUpdateLimits[6] = {549003, 189994, 148512, 79212, 63612, 41880};
constexpr int32_t kCoefficientLimits1[12] = {32851588, 7212892, 8222689, 438032,  1452574,
                                             297047,   824363,  2968312, 680493, 0, 0, 0};
constexpr int32_t kCoefficientLimits2[24] = {311282812};
constexpr int32_t kCoefficientLimits3[36] = {};

constexpr int32_t kSearchRanges1[18] = {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024,
                                        3072, 1024, 3072, 7168, 1024, 7168, 1024, 7168, 1024};

struct ByteTables {
  uint8_t kinds37[37];
  uint8_t variant62[62];
  uint8_t mode62[62];
  uint8_t allActive[62];
  uint8_t active4[62];
  uint8_t zero62[62];
};

constexpr ByteTables MakeBytes() {
  ByteTables b{};
  for (int i = 0; i < 37; ++i) b.kinds37[i] = i <= 27 ? 1 : 0;
  for (int i = 0; i < 62; ++i) {
    b.variant62[i] = i <= 46 ? 1 : 0;
    b.mode62[i] = ((i >= 47 && i <= 52) || (i >= 56 && i <= 61)) ? 0 : 1;
    b.allActive[i] = 1;
    b.active4[i] = ((i >= 12 && i <= 23) || (i >= 32 && i <= 43)) ? 1 : 0;
  }
  return b;
}
constexpr ByteTables kBytes = MakeBytes();

constexpr int32_t kWindows2[24] = {4096, 1024, 4096, 1024, 5120, 1024, 5120, 1024,
                                   5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024,
                                   5120, 1024, 5120, 1024, 4096, 1024, 4096, 1024};
constexpr int32_t kWindows3[24] = {4096, 1024, 5120, 1024, 5120, 1024, 5120, 1024,
                                   5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024,
                                   5120, 1024, 5120, 1024, 5120, 1024, 4096, 1024};

// Stump sets: search windows shaped like the design's (placeholder values),
// bases 0, every stump disabled (type 0).
constexpr LmxStumpSet MakeStumps(int32_t eyeCols, int32_t eyeRows, int32_t lipCols,
                                 int32_t lipRows, int32_t left, int32_t up) {
  LmxStumpSet s{};
  for (int i = 0; i < 12; ++i) {
    s.lipRows[i] = lipRows;
    s.lipCols[i] = lipCols;
    s.lipUp[i] = up;
    s.lipLeft[i] = left;
  }
  for (int i = 0; i < 16; ++i) {
    s.eyeRows[i] = eyeRows;
    s.eyeCols[i] = eyeCols;
    s.eyeUp[i] = up;
    s.eyeLeft[i] = left;
  }
  return s;
}
constexpr LmxStumpSet kStumps128 = MakeStumps(6, 4, 6, 6, 3, 3);
constexpr LmxStumpSet kStumps192 = MakeStumps(9, 8, 9, 8, 4, 2);
constexpr LmxStumpSet kStumps320 = MakeStumps(9, 8, 9, 8, 4, 2);

}  // namespace

const LmxModel kLmxBuiltinModel = {
    // Level 1.
    {10, 4728, 5197, kCoefficientLimits1, kUpdateLimits, kT.meanShapes, kBytes.kinds37,
     kBytes.kinds37, kZeros, kT.l1Shape, kZeros, kZeros, kZeros, kT.modelCentre[0], kT.modelCentre[1], kT.l1Patch,
     kT.centre[0][0], kT.centre[0][1], kSearchRanges1, kT.l1Mouth, kT.l1Contour,
     {{kGroup0, kT.l1Features[0], kZeros16},
      {kGroup1, kT.l1Features[1], kZeros16},
      {kGroup2, kT.l1Features[2], kZeros16},
      {kGroup3, kT.l1Features[3], kZeros16}}},
    // Level 2.
    {10, kCoefficientLimits2, kT.l2Space, kZeros, kZeros, kT.l2Eye, kT.l2Mouth, kZeros, kZeros,
     kT.centre[1][0], kT.centre[1][1], kT.l2Patch, kBytes.variant62, kBytes.mode62,
     kBytes.allActive, kWindows2, &kStumps128},
    // Level 3.
    {0, kCoefficientLimits3, kT.l3Space, kZeros, kZeros, kT.l3Eye, kT.l3Mouth, kT.l3Nose, kZeros,
     kZeros, kT.centre[2][0], kT.centre[2][1], kT.l3Patch, kBytes.variant62, kBytes.mode62,
     kBytes.allActive, kWindows3, &kStumps192},
    // Level 4.
    {0, kZeros, kZeros, kT.l4Eye, kT.l4Mouth, kZeros, kT.centre[3][0], kT.centre[3][1],
     kT.l4Patch, kBytes.variant62, kBytes.active4, kBytes.zero62, &kStumps320},
};
