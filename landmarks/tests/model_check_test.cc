// The compiled-in model against the format checker, and the checker against
// models broken in one place each.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model_check.h"
#include "model_fixture.h"

namespace {

TEST(LmxModelFormat, CompiledInModelPassesEveryCheck) {
  std::string error;
  EXPECT_TRUE(LmxCheckModel(&kLmxBuiltinModel, &error)) << error;
}

TEST(LmxModelFormat, CompiledInModelIsTrained) {
  // Not a placeholder: the regressors, modes and stumps hold values.
  const LmxModel& m = kLmxBuiltinModel;
  // Counts the entries among the first n that are not zero, so each expectation below sets how
  // full a table has to be.
  auto nonZero = [](const int32_t* p, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i) c += p[i] != 0;
    return c;
  };
  // Six regressors of kLmxFeatureLength entries each: a single filled one can't exceed the bound,
  // so at least two must hold values.
  EXPECT_GT(nonZero(m.level1.featureRegressors, 6 * kLmxFeatureLength), kLmxFeatureLength);
  // 28 * 72 is half of the 28 * 144 entries, so more than half must be non-zero; the same ratio
  // holds for the three level tables below.
  EXPECT_GT(nonZero(m.level1.pointRegressors, 28 * 144), 28 * 72);
  EXPECT_GT(nonZero(m.level2.regressionWeights, 50 * 144), 50 * 72);
  EXPECT_GT(nonZero(m.level3.regressionWeights, 50 * 144), 50 * 72);
  EXPECT_GT(nonZero(m.level4.regressionWeights, 24 * 144), 24 * 72);
  EXPECT_NE(m.level2.stumps->eyeStumps[0][0].type, 0);
}

// Each case breaks one thing of a copy of the compiled-in model.
struct Broken {
  const char* what;
  // Gets the model copy plus storage for one changed table or stump set; the model keeps pointers
  // into that storage, so it must outlive the check.
  std::function<void(LmxModel&, std::vector<int32_t>&, LmxStumpSet&)> apply;
};

TEST(LmxModelFormat, CheckerRefusesBrokenModels) {
  const LmxModel& b = kLmxBuiltinModel;
  const std::vector<Broken> cases = {
      {"a shape mode of the wrong length",
       [&](LmxModel& m, std::vector<int32_t>& t, LmxStumpSet&) {
         t.assign(b.level1.shapeModel, b.level1.shapeModel + 13 * 74);
         // Row 0 is the mean, so entries 222 to 295 are the third mode; halving them halves its
         // length.
         for (int i = 0; i < 74; ++i) t[74 * 3 + i] = t[74 * 3 + i] / 2;
         m.level1.shapeModel = t.data();
       }},
      {"a moved patch mean shape",
       [&](LmxModel& m, std::vector<int32_t>& t, LmxStumpSet&) {
         t.assign(b.level2.patchMeanShape, b.level2.patchMeanShape + 124);
         for (int i = 0; i < 62; ++i) t[2 * i] += 1 << 16;
         m.level2.patchMeanShape = t.data();
       }},
      {"a patch centre other than the constant",
       [&](LmxModel& m, std::vector<int32_t>&, LmxStumpSet&) { m.level3.patchCentreX += 64; }},
      {"a stump rectangle past the 8 x 8 area",
       [&](LmxModel& m, std::vector<int32_t>&, LmxStumpSet& s) {
         s = *b.level4.stumps;
         // 5 + 4 = 9, one past the 8 columns.
         s.eyeStumps[3][7].dx = 5;
         s.eyeStumps[3][7].w = 4;
         m.level4.stumps = &s;
       }},
      {"a stump of an unknown type",
       [&](LmxModel& m, std::vector<int32_t>&, LmxStumpSet& s) {
         s = *b.level2.stumps;
         s.lipStumps[0][0].type = 5;
         m.level2.stumps = &s;
       }},
      {"a fixed coefficient limit changed",
       [&](LmxModel& m, std::vector<int32_t>& t, LmxStumpSet&) {
         t.assign(b.level1.coefficientLimits, b.level1.coefficientLimits + 12);
         // Index 4 is off by the smallest possible step, so a check with any tolerance would miss
         // it.
         t[4] += 1;
         m.level1.coefficientLimits = t.data();
       }},
  };
  for (const Broken& c : cases) {
    // The copy is shallow and its pointers still lead to the built-in tables, so a case copies a
    // table before changing it.
    LmxModel m = b;
    std::vector<int32_t> table;
    LmxStumpSet stumps;
    std::memset(&stumps, 0, sizeof(stumps));
    c.apply(m, table, stumps);
    std::string error;
    // Any refusal with a message passes; the wording isn't compared.
    EXPECT_FALSE(LmxCheckModel(&m, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
