/*
 * Walks a landmark model from level 1 to level 4 and compares its tables with fixed values, ranges
 * and norms. The helpers report to one shared Checker, which keeps the text of the first failure
 * and remembers that something failed. A failed check does not end the walk, except for a null
 * model, so the message describes the earliest failure in level order. Table lengths are not
 * stored in the model: the row widths and counts passed here must match the arrays behind the
 * pointers.
 */
#include "model_check.h"

#include <stdio.h>

#include <cmath>

namespace {

// error may be null, in which case only ok records the outcome. When nothing fails, *error is left
// untouched.
struct Checker {
  std::string* error;
  bool ok = true;
  bool Fail(const std::string& what) {
    // ok is still true only at the first failure, so later failures cannot replace the message.
    if (ok && error) *error = what;
    ok = false;
    return false;
  }
  // Returns the condition, so a caller can stop before it reads through a null pointer. The
  // message is built by the caller even when the check passes.
  bool Expect(bool cond, const std::string& what) { return cond || Fail(what); }
};

// Rows 1..modes of a table with rows of `row` values must have unit length in
// Q16 (sum of squares 2^32) within rounding.
void Modes(Checker& c, const char* name, const int32_t* table, int row, int modes) {
  if (!c.Expect(table != nullptr, std::string(name) + ": missing")) return;
  // Row 0 is the mean and has no unit length, so the table holds modes + 1 rows.
  for (int m = 1; m <= modes; ++m) {
    double s = 0;
    // The cast comes before the product because 65536 * 65536 already exceeds int32.
    for (int i = 0; i < row; ++i) s += static_cast<double>(table[m * row + i]) * table[m * row + i];
    const double rel = std::fabs(s / 4294967296.0 - 1);
    char b[128];
    snprintf(b, sizeof(b), "%s: mode %d has squared length %.6f of 2^32", name, m, s / 4294967296.0);
    // The tolerance applies to the squared length. A mode of length 65500 gives 0.9989 and passes;
    // one of 65400 gives 0.9959 and fails.
    c.Expect(rel < 2e-3, b);
  }
}

void Centroid(Checker& c, const char* name, const int32_t* shape, int32_t cx, int32_t cy) {
  if (!c.Expect(shape != nullptr, std::string(name) + ": missing")) return;
  int64_t sx = 0, sy = 0;
  for (int i = 0; i < kLmxPointCount; ++i) sx += shape[2 * i], sy += shape[2 * i + 1];
  char b[160];
  snprintf(b, sizeof(b), "%s: centroid (%lld, %lld), expected (%d, %d)", name,
           static_cast<long long>(sx / kLmxPointCount), static_cast<long long>(sy / kLmxPointCount),
           cx, cy);
  // The division drops the fraction, so a tolerance of one Q16 unit absorbs rounding. For an
  // expected 3078547 the exact sum is 190869914; a sum one lower divides to 3078546 and still
  // passes.
  c.Expect(std::llabs(sx / kLmxPointCount - cx) <= 1 && std::llabs(sy / kLmxPointCount - cy) <= 1, b);
}

// Entries chosen by want must equal on, and the others must hold the opposite flag. The match is
// exact: with on = 1, a byte of 2 fails even though it is non-zero.
void Bytes(Checker& c, const char* name, const uint8_t* t, int n, bool (*want)(int), int on) {
  if (!c.Expect(t != nullptr, std::string(name) + ": missing")) return;
  for (int i = 0; i < n; ++i) {
    const int v = want(i) ? on : (on ? 0 : 1);
    if (t[i] != v) {
      c.Fail(std::string(name) + ": entry " + std::to_string(i));
      return;
    }
  }
}

void Stumps(Checker& c, const char* name, const LmxStumpSet* s) {
  if (!c.Expect(s != nullptr, std::string(name) + ": missing")) return;
  auto windows = [&](const int32_t* rows, const int32_t* cols, const int32_t* up,
                     const int32_t* left, int n) {
    // The index in these messages is the place in the group's search order, not a landmark number:
    // eye entry 1 is landmark 15.
    for (int i = 0; i < n; ++i) {
      c.Expect(rows[i] >= 1 && rows[i] <= 16 && cols[i] >= 1 && cols[i] <= 16,
               std::string(name) + ": window size " + std::to_string(i));
      c.Expect(up[i] >= 0 && up[i] <= 16 && left[i] >= 0 && left[i] <= 16,
               std::string(name) + ": window reach " + std::to_string(i));
    }
  };
  windows(s->lipRows, s->lipCols, s->lipUp, s->lipLeft, kLmxLipGroupPoints);
  windows(s->eyeRows, s->eyeCols, s->eyeUp, s->eyeLeft, kLmxEyeGroupPoints);
  auto stumps = [&](const LmxStump (*g)[kLmxStumpsPerPoint], int n) {
    for (int p = 0; p < n; ++p) {
      for (int k = 0; k < kLmxStumpsPerPoint; ++k) {
        const LmxStump& t = g[p][k];
        const std::string where = std::string(name) + ": stump " + std::to_string(p) + "." + std::to_string(k);
        // The model format lets other type values switch a stump off, but this check rejects them.
        c.Expect(t.type >= 1 && t.type <= 4, where + " type");
        // The rectangle must be non-empty and lie within 8 by 8. dx 5 with w 3 just fits, dx 6
        // with w 3 does not. The uint16 fields are added as int, so a huge offset cannot wrap back
        // into range.
        c.Expect(t.w >= 1 && t.h >= 1 && t.dx + t.w <= 8 && t.dy + t.h <= 8, where + " rectangle");
        c.Expect(t.reserved[0] == 0 && t.reserved[1] == 0 && t.reserved[2] == 0, where + " reserved");
        // Q15, so the bounds are -1.0 and 1.0 inclusive.
        c.Expect(t.threshold >= -32768 && t.threshold <= 32768, where + " threshold");
      }
    }
  };
  stumps(s->lipStumps, kLmxLipGroupPoints);
  stumps(s->eyeStumps, kLmxEyeGroupPoints);
}

// 28 regressed points, matching the 28 rows of pointRegressors; the other nine match the nine rows
// of searchWeights.
bool Regressed(int i) { return i <= 27; }
bool Plain62(int i) { return i <= 46; }
// Leaves out two runs of six points. The 50 that remain match the 50 rows of regressionWeights,
// and the 12 left out match the rows of searchWeights.
bool Regression62(int i) { return !((i >= 47 && i <= 52) || (i >= 56 && i <= 61)); }
bool All(int) { return true; }
// The eye and mouth landmarks, 24 in total, as many as level 4 has regression rows.
bool Active4(int i) { return (i >= 12 && i <= 23) || (i >= 32 && i <= 43); }

}  // namespace

bool LmxCheckModel(const LmxModel* model, std::string* error) {
  Checker c{error};
  if (!model) return c.Fail("no model");
  const LmxLevel1Model& a = model->level1;
  c.Expect(a.tag == 10 && a.eyeDistance == 4728 && a.eyeMouthDistance == 5197,
           "level 1: record constants");
  c.Expect(a.centreX == kLmxModelCentreX && a.centreY == kLmxModelCentreY, "level 1: model centre");
  c.Expect(a.patchCentreX == kLmxPatchCentres[0][0] && a.patchCentreY == kLmxPatchCentres[0][1],
           "level 1: patch centre");
  static const int32_t kLimits[9] = {32851588, 7212892, 8222689, 438032, 1452574,
                                     297047,   824363,  2968312, 680493};
  static const int32_t kUpdate[6] = {549003, 189994, 148512, 79212, 63612, 41880};
  // Nine (rx, ry) pairs in Q10 pixels. The first and last three points search 7 pixels in x and 1
  // in y, the middle three 1 in x and 3 in y.
  static const int32_t kRanges[18] = {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024,
                                      3072, 1024, 3072, 7168, 1024, 7168, 1024, 7168, 1024};
  // The fit uses the first nine limits, so only those are pinned to exact values; the last three
  // need only be positive.
  for (int k = 0; k < 12; ++k)
    c.Expect(a.coefficientLimits[k] > 0 && (k >= 9 || a.coefficientLimits[k] == kLimits[k]),
             "level 1: coefficient limit " + std::to_string(k));
  for (int k = 0; k < 6; ++k) c.Expect(a.updateLimits[k] == kUpdate[k], "level 1: update limits");
  for (int k = 0; k < 18; ++k) c.Expect(a.searchRanges[k] == kRanges[k], "level 1: search ranges");
  Bytes(c, "level 1: histogram kinds", a.histogramKinds, 37, Regressed, 1);
  Bytes(c, "level 1: point kinds", a.pointKinds, 37, Regressed, 1);
  Modes(c, "level 1: shape model", a.shapeModel, 74, 12);
  Modes(c, "level 1: feature model", a.featureModel, kLmxFeatureLength, 6);
  Modes(c, "level 1: mouth model", a.mouthModel, 20, 4);
  Modes(c, "level 1: contour model", a.contourModel, 18, 6);
  Centroid(c, "level 1: patch mean shape", a.patchMeanShape, a.patchCentreX, a.patchCentreY);
  // Each mean histogram of the feature model sums to about 65536 (Q16).
  for (int i = 0; i < kLmxShape37Points; ++i) {
    double s = 0;
    for (int b = 0; b < 72; ++b) {
      // Row 0 of the feature model is the mean, so no row offset is needed. Point 36 reads entries
      // 2592 to 2663, the end of that row.
      const int32_t v = a.featureModel[72 * i + b];
      c.Expect(v >= 0, "level 1: negative feature mean");
      s += v / 65536.0;
    }
    // Dividing by 65536 above removes the Q16 scale, so s is in histogram units. The accepted sums
    // lie between about 52429 and 66191.
    c.Expect(s > 0.8 * 65536 && s < 1.01 * 65536, "level 1: feature mean of point " + std::to_string(i));
  }
  static const int kGroupSizes[4] = {20, 13, 17, 8};
  // Shorter rows are filled with zeros, which would look like point 0; kGroupSizes keeps the loop
  // off that filler.
  static const int32_t kGroups[4][20] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 28, 30, 34, 36},
      {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35},
      {6, 7, 8, 9, 10, 11, 12, 13, 18, 22, 23, 24, 25, 28, 30, 34, 36},
      {19, 20, 21, 29, 31, 32, 33, 35}};
  for (int g = 0; g < 4; ++g) {
    const LmxGroupRegressor& r = a.groups[g];
    // A missing table skips this group only; the remaining groups are still checked.
    if (!c.Expect(r.points && r.features && r.weights, "level 1: group " + std::to_string(g))) continue;
    for (int j = 0; j < kGroupSizes[g]; ++j) {
      c.Expect(r.points[j] == kGroups[g][j], "level 1: group points " + std::to_string(g));
      // Each point owns 72 consecutive features, so point 14 must list 1008 to 1079.
      for (int b = 0; b < 72; ++b)
        c.Expect(r.features[72 * j + b] == 72 * kGroups[g][j] + b,
                 "level 1: group features " + std::to_string(g));
    }
  }
  const LmxLevel2Model& b = model->level2;
  c.Expect(b.tag == 10, "level 2: tag");
  c.Expect(b.patchCentreX == kLmxPatchCentres[1][0] && b.patchCentreY == kLmxPatchCentres[1][1],
           "level 2: patch centre");
  Centroid(c, "level 2: patch mean shape", b.patchMeanShape, b.patchCentreX, b.patchCentreY);
  // A row is 62 x values followed by 62 y values. The component models below are laid out the same
  // way, so 24 values cover 12 landmarks.
  Modes(c, "level 2: shape space", b.shapeSpace, 124, 24);
  Modes(c, "level 2: eye model", b.eyeModel, 24, 10);
  Modes(c, "level 2: mouth model", b.mouthModel, 24, 6);
  for (int k = 0; k < 24; ++k) c.Expect(b.coefficientLimits[k] > 0, "level 2: limit " + std::to_string(k));
  Bytes(c, "level 2: histogram variant", b.histogramVariant, 62, Plain62, 1);
  Bytes(c, "level 2: update mode", b.updateMode, 62, Regression62, 1);
  Bytes(c, "level 2: active", b.active, 62, All, 1);
  // The first two and last two windows reach 4 pixels in x, the others 5; y is 1 pixel throughout.
  for (int k = 0; k < 12; ++k)
    c.Expect(b.searchWindows[2 * k] == ((k < 2 || k >= 10) ? 4096 : 5120) && b.searchWindows[2 * k + 1] == 1024,
             "level 2: search windows");
  Stumps(c, "level 2: stumps", b.stumps);
  const LmxLevel3Model& d = model->level3;
  c.Expect(d.patchCentreX == kLmxPatchCentres[2][0] && d.patchCentreY == kLmxPatchCentres[2][1],
           "level 3: patch centre");
  Centroid(c, "level 3: patch mean shape", d.patchMeanShape, d.patchCentreX, d.patchCentreY);
  Modes(c, "level 3: shape space", d.shapeSpace, 124, 36);
  Modes(c, "level 3: eye model", d.eyeModel, 24, 16);
  Modes(c, "level 3: mouth model", d.mouthModel, 24, 16);
  Modes(c, "level 3: nose model", d.noseModel, 16, 6);
  for (int k = 0; k < 36; ++k) c.Expect(d.coefficientLimits[k] > 0, "level 3: limit " + std::to_string(k));
  Bytes(c, "level 3: histogram variant", d.histogramVariant, 62, Plain62, 1);
  Bytes(c, "level 3: update mode", d.updateMode, 62, Regression62, 1);
  Bytes(c, "level 3: active", d.active, 62, All, 1);
  // Differs from level 2: only the first and last windows are 4 pixels wide in x.
  for (int k = 0; k < 12; ++k)
    c.Expect(d.searchWindows[2 * k] == ((k == 0 || k == 11) ? 4096 : 5120) && d.searchWindows[2 * k + 1] == 1024,
             "level 3: search windows");
  Stumps(c, "level 3: stumps", d.stumps);
  const LmxLevel4Model& e = model->level4;
  c.Expect(e.patchCentreX == kLmxPatchCentres[3][0] && e.patchCentreY == kLmxPatchCentres[3][1],
           "level 4: patch centre");
  Centroid(c, "level 4: patch mean shape", e.patchMeanShape, e.patchCentreX, e.patchCentreY);
  // Level 4 has no whole-face shape space or coefficient limits, so only its eye and mouth models
  // are tested for unit modes.
  Modes(c, "level 4: eye model", e.eyeModel, 24, 16);
  Modes(c, "level 4: mouth model", e.mouthModel, 24, 16);
  Bytes(c, "level 4: histogram variant", e.histogramVariant, 62, Plain62, 1);
  Bytes(c, "level 4: active", e.active, 62, Active4, 1);
  Stumps(c, "level 4: stumps", e.stumps);
  return c.ok;
}
