// Soft-cascade evaluation: strict and tolerant modes, with a scripted feature
// table whose kind k returns the response stored in the record's x byte.
#include <gtest/gtest.h>

#include <vector>

#include "dq_internal.h"

namespace {

int32_t Scripted(const DqWindowContext*, const DqWeakClassifier* r) {
  const DqBlockClassifier* b = reinterpret_cast<const DqBlockClassifier*>(r);
  return b->x * 10 + b->y * 1000;
}
DqFeatureTable MakeTable() {
  DqFeatureTable t{};
  for (auto& e : t.eval) e = Scripted;
  return t;
}
const DqFeatureTable kScripted = MakeTable();

struct Built {
  std::vector<DqBlockClassifier> recs;
  DqStage stage[2];
  DqCascade c{};
};

// responses in units of 10 (0..255 each, larger via y thousands), thresholds as given.
void Build(Built* b, const std::vector<int32_t>& responses, const std::vector<int32_t>& thresholds,
           uint32_t split) {
  b->recs.clear();
  for (size_t i = 0; i < responses.size(); ++i) {
    DqBlockClassifier r{};
    r.threshold = thresholds[i];
    r.kind = 0;
    r.x = static_cast<uint8_t>((responses[i] % 1000) / 10);
    r.y = static_cast<uint8_t>(responses[i] / 1000);
    b->recs.push_back(r);
  }
  const uint32_t n = static_cast<uint32_t>(responses.size());
  b->stage[0] = DqStage{b->recs.data(), split, kDqBlockStride};
  b->stage[1] = DqStage{b->recs.data() + split, n - split, kDqBlockStride};
  b->c.stages = b->stage;
  b->c.stageCount = 2;
  b->c.offset = thresholds.back();
  b->c.scale = 65536;
  b->c.weakCount = n;
}

DqWindowContext Ctx(int32_t tolerance, int32_t roll, int32_t side) {
  DqWindowContext c{};
  c.tolerance = tolerance;
  c.roll = roll;
  c.windowSide = side;
  c.features = &kScripted;
  return c;
}

int32_t Eval(const DqWindowContext& c, const DqCascade* cascade) { return DqEvaluateCascade(&c, cascade); }

TEST(Cascade, StrictModeRejectsAtTheFirstMissAndScoresTheRest) {
  Built b;
  Build(&b, {100, 100, 100, 100}, {100, 200, 300, 390}, 2);
  EXPECT_EQ(Eval(Ctx(0, 0, 22), &b.c), 10);  // (400 - 390)
  Build(&b, {100, 100, 100, 100}, {100, 200, 301, 390}, 2);
  EXPECT_EQ(Eval(Ctx(0, 0, 22), &b.c), -1);
  EXPECT_EQ(Eval(Ctx(-50, 0, 22), &b.c), -1);  // negative = strict
  // A sum equal to the threshold passes and a final sum equal to the offset scores 0.
  Build(&b, {100, 100}, {100, 200}, 1);
  EXPECT_EQ(Eval(Ctx(0, 0, 22), &b.c), 0);
}

TEST(Cascade, TolerantModeForgivesLateMissesOnly) {
  // 16 classifiers: g = 2; t = 64: m = (64 x 2) >> 7 = 1.
  std::vector<int32_t> resp(16, 100), thr;
  for (int32_t i = 0; i < 16; ++i) thr.push_back(100 * (i + 1));
  Built b;
  resp[5] = 0;  // one late miss
  Build(&b, resp, thr, 8);
  EXPECT_EQ(Eval(Ctx(0, 0, 22), &b.c), -1);
  EXPECT_EQ(Eval(Ctx(64, 0, 22), &b.c), 0);  // sum restored to the threshold path
  resp[9] = 0;  // a second miss exceeds m = 1
  Build(&b, resp, thr, 8);
  EXPECT_EQ(Eval(Ctx(64, 0, 22), &b.c), -1);
  // A miss among the first g classifiers always rejects.
  resp.assign(16, 100);
  resp[1] = 0;
  Build(&b, resp, thr, 8);
  EXPECT_EQ(Eval(Ctx(100, 0, 22), &b.c), -1);
}

TEST(Cascade, WorkedMissExampleAndHalving) {
  // prev 1000, sum 1100, next threshold 1500 with response 200: forgiven to 1600.
  std::vector<int32_t> resp = {1100, 200, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int32_t> thr = {1000, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1600};
  Built b;
  // n = 9: g = 1; t = 128: m = 1, not halved at roll 0 and side 22.
  Build(&b, resp, thr, 4);
  EXPECT_EQ(Eval(Ctx(128, 0, 22), &b.c), 0);  // 1600 - 1600
  // Halving: m = 1 stays 1 (roll 45 or side 14); m = 2 becomes 1.
  EXPECT_EQ(Eval(Ctx(128, 45, 22), &b.c), 0);
  EXPECT_EQ(Eval(Ctx(128, 0, 14), &b.c), 0);
}

TEST(Cascade, HalvingOfTheAllowance) {
  // 32 classifiers: g = 4; with t = 64, m = 2; halved: 1. Two late misses.
  std::vector<int32_t> resp(32, 100), thr;
  for (int32_t i = 0; i < 32; ++i) thr.push_back(100 * (i + 1));
  resp[10] = 0;
  resp[20] = 0;
  Built b;
  Build(&b, resp, thr, 16);
  EXPECT_GE(Eval(Ctx(64, 90, 22), &b.c), 0);   // m = 2
  EXPECT_EQ(Eval(Ctx(64, 30, 22), &b.c), -1);  // m = 1
  EXPECT_EQ(Eval(Ctx(64, -120, 22), &b.c), -1);
  EXPECT_EQ(Eval(Ctx(64, 180, 14), &b.c), -1);
}

}  // namespace
