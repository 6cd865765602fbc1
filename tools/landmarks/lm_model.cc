#include "lm_model.h"

#include <stdio.h>
#include <string.h>

namespace lmt {

ModelData::ModelData() {
  constexpr int F = kLmxFeatureLength;
  meanShapes.assign(3 * 124, 0);
  l1Patch.assign(124, 0);
  shapeModel.assign(13 * 74, 0);
  featureModel.assign(7 * F, 0);
  featureRegressors.assign(6 * F, 0);
  pointRegressors.assign(28 * 144, 0);
  searchWeights.assign(9 * 72, 0);
  mouthModel.assign(5 * 20, 0);
  contourModel.assign(7 * 18, 0);
  coefLimits1 = {32851588, 7212892, 8222689, 438032, 1452574, 297047, 824363, 2968312, 680493,
                 0, 0, 0};
  updateLimits = {549003, 189994, 148512, 79212, 63612, 41880};
  searchRanges = {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024,
                  3072, 1024, 3072, 7168, 1024, 7168, 1024, 7168, 1024};
  kinds37.assign(37, 0);
  for (int i = 0; i <= 27; ++i) kinds37[i] = 1;
  groupPoints[0] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 28, 30, 34, 36};
  groupPoints[1] = {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35};
  groupPoints[2] = {6, 7, 8, 9, 10, 11, 12, 13, 18, 22, 23, 24, 25, 28, 30, 34, 36};
  groupPoints[3] = {19, 20, 21, 29, 31, 32, 33, 35};
  for (int g = 0; g < 4; ++g) {
    const int n = static_cast<int>(groupPoints[g].size());
    groupFeatures[g].clear();
    for (int j = 0; j < n; ++j)
      for (int b = 0; b < 72; ++b) groupFeatures[g].push_back(72 * groupPoints[g][j] + b);
    groupWeights[g].assign(static_cast<size_t>(72) * n * 2 * n, 0);
  }
  l2Limits.assign(24, 0);
  l2Space.assign(25 * 124, 0);
  l2SixA.assign(5 * 12, 0);
  l2SixB.assign(5 * 12, 0);
  l2Eye.assign(11 * 24, 0);
  l2Mouth.assign(7 * 24, 0);
  l2Reg.assign(50 * 144, 0);
  l2Search.assign(12 * 72, 0);
  l2Patch.assign(124, 0);
  l2Windows = {4096, 1024, 4096, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024,
               5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 4096, 1024, 4096, 1024};
  l3Limits.assign(36, 0);
  l3Space.assign(37 * 124, 0);
  l3SixA.assign(5 * 12, 0);
  l3SixB.assign(5 * 12, 0);
  l3Eye.assign(17 * 24, 0);
  l3Mouth.assign(17 * 24, 0);
  l3Nose.assign(7 * 16, 0);
  l3Reg.assign(50 * 144, 0);
  l3Search.assign(12 * 72, 0);
  l3Patch.assign(124, 0);
  l3Windows = {4096, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024,
               5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 5120, 1024, 4096, 1024};
  l4SixA.assign(5 * 12, 0);
  l4SixB.assign(5 * 12, 0);
  l4Eye.assign(17 * 24, 0);
  l4Mouth.assign(17 * 24, 0);
  l4Reg.assign(24 * 144, 0);
  l4Patch.assign(124, 0);
  variant62.assign(62, 0);
  mode62.assign(62, 0);
  active62.assign(62, 1);
  active4.assign(62, 0);
  further62.assign(62, 0);
  for (int i = 0; i < 62; ++i) {
    variant62[i] = i <= 46 ? 1 : 0;
    mode62[i] = ((i >= 47 && i <= 52) || (i >= 56 && i <= 61)) ? 0 : 1;
    active4[i] = ((i >= 12 && i <= 23) || (i >= 32 && i <= 43)) ? 1 : 0;
  }
  memset(&stumps128, 0, sizeof(stumps128));
  memset(&stumps192, 0, sizeof(stumps192));
  memset(&stumps320, 0, sizeof(stumps320));
  Bind();
}

void ModelData::Bind() {
  LmxLevel1Model& a = bundle.level1;
  a.tag = 10;
  a.eyeDistance = 4728;
  a.eyeMouthDistance = 5197;
  a.coefficientLimits = coefLimits1.data();
  a.updateLimits = updateLimits.data();
  a.meanShapes = meanShapes.data();
  a.histogramKinds = kinds37.data();
  a.pointKinds = kinds37.data();
  a.featureRegressors = featureRegressors.data();
  a.shapeModel = shapeModel.data();
  a.featureModel = featureModel.data();
  a.pointRegressors = pointRegressors.data();
  a.searchWeights = searchWeights.data();
  a.centreX = kLmxModelCentreX;
  a.centreY = kLmxModelCentreY;
  a.patchMeanShape = l1Patch.data();
  a.patchCentreX = kLmxPatchCentres[0][0];
  a.patchCentreY = kLmxPatchCentres[0][1];
  a.searchRanges = searchRanges.data();
  a.mouthModel = mouthModel.data();
  a.contourModel = contourModel.data();
  for (int g = 0; g < 4; ++g) {
    a.groups[g] = {groupPoints[g].data(), groupFeatures[g].data(), groupWeights[g].data()};
  }
  LmxLevel2Model& b = bundle.level2;
  b = {10, l2Limits.data(), l2Space.data(), {l2SixA.data(), l2SixB.data()}, l2Eye.data(),
       l2Mouth.data(), l2Reg.data(), l2Search.data(), kLmxPatchCentres[1][0],
       kLmxPatchCentres[1][1], l2Patch.data(), variant62.data(), mode62.data(), active62.data(),
       l2Windows.data(), &stumps128};
  LmxLevel3Model& c = bundle.level3;
  c = {0, l3Limits.data(), l3Space.data(), {l3SixA.data(), l3SixB.data()}, l3Eye.data(),
       l3Mouth.data(), l3Nose.data(), l3Reg.data(), l3Search.data(), kLmxPatchCentres[2][0],
       kLmxPatchCentres[2][1], l3Patch.data(), variant62.data(), mode62.data(), active62.data(),
       l3Windows.data(), &stumps192};
  LmxLevel4Model& d = bundle.level4;
  d = {0, {l4SixA.data(), l4SixB.data()}, l4Eye.data(), l4Mouth.data(), l4Reg.data(),
       kLmxPatchCentres[3][0], kLmxPatchCentres[3][1], l4Patch.data(), variant62.data(),
       active4.data(), further62.data(), &stumps320};
  memset(levels, 0, sizeof(levels));
  levels[0].l1 = bundle.level1;
  levels[1].l2 = bundle.level2;
  levels[2].l3 = bundle.level3;
  levels[3].l4 = bundle.level4;
  for (int i = 0; i < 4; ++i) models[i] = &levels[i];
}

namespace {

template <typename T>
void Array(FILE* f, const char* type, const char* name, const std::vector<T>& v) {
  fprintf(f, "const %s %s[%zu] = {", type, name, v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 12 == 0) fprintf(f, "\n   ");
    fprintf(f, " %d,", static_cast<int>(v[i]));
  }
  fprintf(f, "\n};\n\n");
}

void Stumps(FILE* f, const char* name, const LmxStumpSet& s) {
  fprintf(f, "const LmxStumpSet %s = {\n", name);
  auto ints = [f](const int32_t* p, int n) {
    fprintf(f, "    {");
    for (int i = 0; i < n; ++i) fprintf(f, "%d%s", p[i], i + 1 < n ? ", " : "");
    fprintf(f, "},\n");
  };
  ints(s.lipRows, 12);
  ints(s.lipCols, 12);
  ints(s.lipUp, 12);
  ints(s.lipLeft, 12);
  ints(s.eyeRows, 16);
  ints(s.eyeCols, 16);
  ints(s.eyeUp, 16);
  ints(s.eyeLeft, 16);
  ints(s.lipBases, 12);
  ints(s.eyeBases, 16);
  auto group = [f](const LmxStump (*g)[kLmxStumpsPerPoint], int n) {
    fprintf(f, "    {\n");
    for (int p = 0; p < n; ++p) {
      fprintf(f, "        {");
      for (int k = 0; k < kLmxStumpsPerPoint; ++k) {
        const LmxStump& t = g[p][k];
        if (k % 3 == 0) fprintf(f, "\n            ");
        fprintf(f, "{%u, %u, %u, %u, %u, {0, 0, 0}, %d, %d}, ", t.dx, t.dy, t.w, t.h, t.type,
                t.threshold, t.value);
      }
      fprintf(f, "\n        },\n");
    }
    fprintf(f, "    },\n");
  };
  group(s.lipStumps, 12);
  group(s.eyeStumps, 16);
  fprintf(f, "};\n\n");
}

}  // namespace

bool WriteModelSource(const ModelData& m, const std::string& path, const std::string& header) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fprintf(f, "// Generated by lm_train (tools/landmarks) from the data packs; do not edit.\n");
  fprintf(f, "%s", header.c_str());
  fprintf(f, "#include \"lmx/lmx_model.h\"\n\nnamespace {\n\n");
  Array(f, "int32_t", "kMeanShapes", m.meanShapes);
  Array(f, "int32_t", "kL1Patch", m.l1Patch);
  Array(f, "int32_t", "kShapeModel", m.shapeModel);
  Array(f, "int32_t", "kFeatureModel", m.featureModel);
  Array(f, "int32_t", "kFeatureRegressors", m.featureRegressors);
  Array(f, "int32_t", "kPointRegressors", m.pointRegressors);
  Array(f, "int32_t", "kSearchWeights", m.searchWeights);
  Array(f, "int32_t", "kMouthModel", m.mouthModel);
  Array(f, "int32_t", "kContourModel", m.contourModel);
  Array(f, "int32_t", "kCoefficientLimits1", m.coefLimits1);
  Array(f, "int32_t", "kUpdateLimits", m.updateLimits);
  Array(f, "int32_t", "kSearchRanges", m.searchRanges);
  Array(f, "uint8_t", "kKinds37", m.kinds37);
  for (int g = 0; g < 4; ++g) {
    char n[64];
    snprintf(n, sizeof(n), "kGroupPoints%d", g);
    Array(f, "int32_t", n, m.groupPoints[g]);
    snprintf(n, sizeof(n), "kGroupFeatures%d", g);
    Array(f, "int32_t", n, m.groupFeatures[g]);
    snprintf(n, sizeof(n), "kGroupWeights%d", g);
    Array(f, "int16_t", n, m.groupWeights[g]);
  }
  Array(f, "int32_t", "kL2Limits", m.l2Limits);
  Array(f, "int32_t", "kL2Space", m.l2Space);
  Array(f, "int32_t", "kL2BrowA", m.l2SixA);
  Array(f, "int32_t", "kL2BrowB", m.l2SixB);
  Array(f, "int32_t", "kL2Eye", m.l2Eye);
  Array(f, "int32_t", "kL2Mouth", m.l2Mouth);
  Array(f, "int32_t", "kL2Regression", m.l2Reg);
  Array(f, "int32_t", "kL2Search", m.l2Search);
  Array(f, "int32_t", "kL2Patch", m.l2Patch);
  Array(f, "int32_t", "kL2Windows", m.l2Windows);
  Array(f, "int32_t", "kL3Limits", m.l3Limits);
  Array(f, "int32_t", "kL3Space", m.l3Space);
  Array(f, "int32_t", "kL3BrowA", m.l3SixA);
  Array(f, "int32_t", "kL3BrowB", m.l3SixB);
  Array(f, "int32_t", "kL3Eye", m.l3Eye);
  Array(f, "int32_t", "kL3Mouth", m.l3Mouth);
  Array(f, "int32_t", "kL3Nose", m.l3Nose);
  Array(f, "int32_t", "kL3Regression", m.l3Reg);
  Array(f, "int32_t", "kL3Search", m.l3Search);
  Array(f, "int32_t", "kL3Patch", m.l3Patch);
  Array(f, "int32_t", "kL3Windows", m.l3Windows);
  Array(f, "int32_t", "kL4BrowA", m.l4SixA);
  Array(f, "int32_t", "kL4BrowB", m.l4SixB);
  Array(f, "int32_t", "kL4Eye", m.l4Eye);
  Array(f, "int32_t", "kL4Mouth", m.l4Mouth);
  Array(f, "int32_t", "kL4Regression", m.l4Reg);
  Array(f, "int32_t", "kL4Patch", m.l4Patch);
  Array(f, "uint8_t", "kVariant62", m.variant62);
  Array(f, "uint8_t", "kMode62", m.mode62);
  Array(f, "uint8_t", "kActive62", m.active62);
  Array(f, "uint8_t", "kActive4", m.active4);
  Array(f, "uint8_t", "kFurther62", m.further62);
  Stumps(f, "kStumps128", m.stumps128);
  Stumps(f, "kStumps192", m.stumps192);
  Stumps(f, "kStumps320", m.stumps320);
  fprintf(f, "}  // namespace\n\n");
  fprintf(f,
          "const LmxModel kLmxBuiltinModel = {\n"
          "    {10, 4728, 5197, kCoefficientLimits1, kUpdateLimits, kMeanShapes, kKinds37, kKinds37,\n"
          "     kFeatureRegressors, kShapeModel, kFeatureModel, kPointRegressors, kSearchWeights,\n"
          "     kLmxModelCentreX, kLmxModelCentreY, kL1Patch, kLmxPatchCentres[0][0],\n"
          "     kLmxPatchCentres[0][1], kSearchRanges, kMouthModel, kContourModel,\n"
          "     {{kGroupPoints0, kGroupFeatures0, kGroupWeights0},\n"
          "      {kGroupPoints1, kGroupFeatures1, kGroupWeights1},\n"
          "      {kGroupPoints2, kGroupFeatures2, kGroupWeights2},\n"
          "      {kGroupPoints3, kGroupFeatures3, kGroupWeights3}}},\n"
          "    {10, kL2Limits, kL2Space, {kL2BrowA, kL2BrowB}, kL2Eye, kL2Mouth, kL2Regression,\n"
          "     kL2Search, kLmxPatchCentres[1][0], kLmxPatchCentres[1][1], kL2Patch, kVariant62,\n"
          "     kMode62, kActive62, kL2Windows, &kStumps128},\n"
          "    {0, kL3Limits, kL3Space, {kL3BrowA, kL3BrowB}, kL3Eye, kL3Mouth, kL3Nose,\n"
          "     kL3Regression, kL3Search, kLmxPatchCentres[2][0], kLmxPatchCentres[2][1], kL3Patch,\n"
          "     kVariant62, kMode62, kActive62, kL3Windows, &kStumps192},\n"
          "    {0, {kL4BrowA, kL4BrowB}, kL4Eye, kL4Mouth, kL4Regression, kLmxPatchCentres[3][0],\n"
          "     kLmxPatchCentres[3][1], kL4Patch, kVariant62, kActive4, kFurther62, &kStumps320},\n"
          "};\n");
  fclose(f);
  return true;
}

}  // namespace lmt
