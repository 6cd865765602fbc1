// The model-format checker on the compiled-in set and on the synthetic set,
// and the faults it reports.
#include <gtest/gtest.h>

#include <string.h>

#include "dq_internal.h"
#include "synthetic_model.h"

namespace {

TEST(ModelFormat, CompiledInSetPassesEveryInvariant) {
  DqModelCheckReport report;
  EXPECT_EQ(DqCheckModelSet(&kDqModelSet, 1, &report), 0) << report.firstFailure;
}

TEST(ModelFormat, SyntheticSetPasses) {
  DqModelCheckReport report;
  EXPECT_EQ(DqCheckModelSet(SyntheticModelSet(), 0, &report), 0) << report.firstFailure;
  EXPECT_EQ(report.cascadesChecked, 2 * (16 + 16 + 16) + 1);
}

TEST(ModelFormat, CheckerFindsFaults) {
  const DqModelSet* good = SyntheticModelSet();
  // A model at a roll that has none (15 degrees).
  {
    DqModelSet s = *good;
    s.cascades[0][DqCascadeSlot(1, 22, 0)] = s.cascades[0][DqCascadeSlot(0, 22, 0)];
    s.cascades[0][DqCascadeSlot(1, 22, 1)] = s.cascades[0][DqCascadeSlot(0, 22, 1)];
    DqModelCheckReport r;
    EXPECT_NE(DqCheckModelSet(&s, 0, &r), 0);
  }
  // A profile model at the small window.
  {
    DqModelSet s = *good;
    s.cascades[3][DqCascadeSlot(0, 14, 0)] = s.cascades[0][DqCascadeSlot(0, 14, 0)];
    DqModelCheckReport r;
    EXPECT_NE(DqCheckModelSet(&s, 0, &r), 0);
  }
  // Offset not equal to the last threshold; model id of the wrong slot.
  {
    DqModelSet s = *good;
    DqCascade c = *s.cascades[0][DqCascadeSlot(0, 22, 0)];
    c.offset += 1;
    s.cascades[0][DqCascadeSlot(0, 22, 0)] = &c;
    DqModelCheckReport r;
    EXPECT_NE(DqCheckModelSet(&s, 0, &r), 0);
    EXPECT_NE(strstr(r.firstFailure, "offset"), nullptr) << r.firstFailure;
    DqCascade e = *s.cascades[0][DqCascadeSlot(2, 22, 0)];  // a 30-degree model at roll 0
    s.cascades[0][DqCascadeSlot(0, 22, 0)] = &e;
    EXPECT_NE(DqCheckModelSet(&s, 0, &r), 0);
  }
  // A record whose cells leave the window.
  {
    DqModelSet s = *good;
    const DqCascade* orig = s.cascades[0][DqCascadeSlot(0, 22, 0)];
    DqRectClassifier recs[64];
    memcpy(recs, orig->stages[0].records, orig->stages[0].count * sizeof(DqRectClassifier));
    recs[0].x = 22;
    recs[0].w = 5;
    recs[0].kind = 9;
    DqStage st[2] = {{recs, orig->stages[0].count, kDqRectStride}, orig->stages[1]};
    DqCascade c = *orig;
    c.stages = st;
    s.cascades[0][DqCascadeSlot(0, 22, 0)] = &c;
    DqModelCheckReport r;
    EXPECT_NE(DqCheckModelSet(&s, 0, &r), 0);
  }
  // Trained counts are not met by the synthetic set.
  DqModelCheckReport r;
  EXPECT_NE(DqCheckModelSet(good, 1, &r), 0);
}

}  // namespace
