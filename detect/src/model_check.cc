// Checks the invariants of the model format on a model set.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dq_internal.h"

namespace {

// Walks the slots of a model set and records each broken rule in a report that counts all failures
// but keeps only the first one's text. DqCheckModelSet clears the report and derives from table,
// roll and window side which model a slot pair may hold. Cascades that are present go through
// CheckCascade, and a pair is compared only if both have a readable layout. Empty pairs are
// accepted, so a set without any models passes.
struct Checker {
  DqModelCheckReport* report;
  // The format is argument 2 because the implicit this counts as argument 1.
  void Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // The post-increment lets only the first failure write its text; later ones just raise the
    // count. Text that is too long is cut to the buffer.
    if (report->failures++ == 0) {
      va_list ap;
      va_start(ap, fmt);
      vsnprintf(report->firstFailure, sizeof(report->firstFailure), fmt, ap);
      va_end(ap);
    }
  }
};

// Rolls (degrees) that have a frontal model, and which model serves them at
// the 22-unit window.
int32_t FrontalModel22(int32_t roll) {
  // Other multiples of 15, such as 15 or 75, yield 0, and DqCheckModelSet then demands empty slots
  // for both window sizes. Rolls are 0 to 345 here, not signed.
  switch (roll) {
    case 0: case 90: case 180: case 270: return DQ_MODEL_FRONTAL;
    case 30: case 60: case 120: case 150: case 210: case 240: case 300: case 330:
      return DQ_MODEL_FRONTAL_ROLL30;
    case 45: case 135: case 225: case 315: return DQ_MODEL_FRONTAL_ROLL45;
    default: return 0;
  }
}

// The stage checks narrow this further, since rectangle records need kinds 9 to 16 and block
// records 0 to 8. A face cascade can thus use rectangle kinds 9 to 13, and the eye model 10, 12,
// 14 and 16.
bool KindAllowed(uint32_t model, uint8_t kind) {
  if (model == DQ_MODEL_EYE) {
    return kind == 10 || kind == 12 || kind == 14 || kind == 16 || (kind <= 8 && kind != 4);
  }
  return kind <= 13;
}

// Checks one cascade; returns false when its layout is too broken to compare.
bool CheckCascade(Checker& ck, const DqCascade* c, uint32_t model, int32_t side, bool eye,
                  int32_t trainedCounts, const char* where) {
  // The early returns here and below protect the later code, which reads both stages and walks
  // their records as typed arrays. Faults that leave the records readable are only reported, so
  // the check goes on.
  if (c->stageCount != 2 || !c->stages) {
    ck.Fail("%s: %u stages", where, c->stageCount);
    return false;
  }
  if (c->modelTag != (eye ? kDqEyeModelTag : kDqFaceModelTag)) ck.Fail("%s: model tag", where);
  if (DqLutInfoModel(c->lutInfo) != model) ck.Fail("%s: model id %u", where, DqLutInfoModel(c->lutInfo));
  const DqStage& rs = c->stages[0];
  const DqStage& bs = c->stages[1];
  if (rs.count < 1 || bs.count < 1 || !rs.records || !bs.records) {
    ck.Fail("%s: empty stage", where);
    return false;
  }
  if (rs.stride != kDqRectStride || bs.stride != kDqBlockStride) {
    ck.Fail("%s: stride", where);
    return false;
  }
  if (c->weakCount != rs.count + bs.count) ck.Fail("%s: weak count", where);
  // With trainedCounts zero, cascades of other sizes can be checked against the remaining rules.
  if (trainedCounts) {
    const uint32_t nr = eye ? 10 : 100, nb = eye ? 30 : 60;
    if (rs.count != nr || bs.count != nb) ck.Fail("%s: %u + %u records", where, rs.count, bs.count);
  }
  // Each response entry is an int16_t, hence two bytes. The block's end is derived from the record
  // counts and not from the size stored in lutInfo, so a wrong stored size does not move the limit
  // used by checkLut.
  const uint32_t bytes = rs.count * kDqRectLutEntries * 2 + bs.count * kDqBlockLutEntries * 2;
  if (DqLutInfoBytes(c->lutInfo) != bytes) ck.Fail("%s: response block size", where);
  if (!c->lutBlock) ck.Fail("%s: no response block", where);
  // Starts at the lowest 32-bit value so that the first threshold always passes. It is not reset
  // between the stages: thresholds may not fall from the last rectangle record to the first block
  // record either.
  int32_t prev = -2147483647 - 1;
  const int16_t* blockEnd = c->lutBlock ? c->lutBlock + bytes / 2 : nullptr;
  // Stops at a table's first fault, so one bad table adds one failure. The null and range tests
  // must precede the loop that reads the entries.
  auto checkLut = [&](const int16_t* lut, uint32_t entries) {
    if (!lut) {
      ck.Fail("%s: null response table", where);
      return;
    }
    if (c->lutBlock && (lut < c->lutBlock || lut + entries > blockEnd)) {
      ck.Fail("%s: response table outside the block", where);
      return;
    }
    for (uint32_t i = 0; i < entries; ++i) {
      if (lut[i] < 0) {
        ck.Fail("%s: negative response", where);
        return;
      }
    }
  };
  const DqRectClassifier* rr = static_cast<const DqRectClassifier*>(rs.records);
  for (uint32_t i = 0; i < rs.count; ++i) {
    const DqRectClassifier& r = rr[i];
    if (r.kind < 9 || r.kind > 16 || !KindAllowed(model, r.kind)) ck.Fail("%s: rect kind %u", where, r.kind);
    if (r.threshold < prev) ck.Fail("%s: thresholds decrease", where);
    prev = r.threshold;
    // Column and row extents in multiples of w and h around (x, y).
    int32_t a0 = -1, a1 = 1, b0 = -1, b1 = 0;
    switch (r.kind) {
      case 9: break;
      case 10: a1 = 0; b1 = 1; break;
      case 11: a1 = 2; break;
      case 12: a1 = 0; b1 = 2; break;
      case 13: b1 = 1; break;
      case 14: a1 = 2; b1 = 2; break;
      case 15: a1 = 3; break;
      default: a1 = 0; b1 = 3; break;
    }
    const int32_t left = r.x + a0 * r.w, right = r.x + a1 * r.w;
    const int32_t top = r.y + b0 * r.h, bottom = r.y + b1 * r.h;
    // Zero width or height needs its own test, since such a rectangle could lie within the window
    // and still cover nothing.
    if (left < 0 || top < 0 || right > side || bottom > side || r.w == 0 || r.h == 0) {
      ck.Fail("%s: rect record %u leaves the window", where, i);
    }
    checkLut(r.lut, kDqRectLutEntries);
  }
  const DqBlockClassifier* br = static_cast<const DqBlockClassifier*>(bs.records);
  for (uint32_t i = 0; i < bs.count; ++i) {
    const DqBlockClassifier& b = br[i];
    if (b.kind > 8 || !KindAllowed(model, b.kind)) ck.Fail("%s: block kind %u", where, b.kind);
    if (b.threshold < prev) ck.Fail("%s: thresholds decrease", where);
    prev = b.threshold;
    if (b.x < 1 || b.y < 1 || b.x > side - 2 || b.y > side - 2) {
      ck.Fail("%s: block anchor %u outside 1..W-2", where, i);
    }
    checkLut(b.lut, kDqBlockLutEntries);
  }
  // After both loops prev holds the final block record's threshold, which must be repeated in the
  // cascade's offset.
  if (prev != c->offset) ck.Fail("%s: offset is not the last threshold", where);
  return true;
}

// Threshold is left out because it must not decrease along a cascade and so goes with the
// position, which may differ between the two orders. Response tables are compared by address, so
// equal copies do not match.
bool SameRect(const DqRectClassifier& a, const DqRectClassifier& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h &&
         a.shift == b.shift && a.lut == b.lut;
}
bool SameBlock(const DqBlockClassifier& a, const DqBlockClassifier& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.lut == b.lut;
}

// The first cascade uses the response tables in order; the second holds the
// same classifiers in its own order.
void ComparePair(Checker& ck, const DqCascade* first, const DqCascade* second, const char* where) {
  const DqStage* fs = first->stages;
  const DqStage* ss = second->stages;
  // The loops below index both cascades with the first one's counts, so unequal sizes have to stop
  // here.
  if (fs[0].count != ss[0].count || fs[1].count != ss[1].count) {
    ck.Fail("%s: the two cascades differ in size", where);
    return;
  }
  const DqRectClassifier* fr = static_cast<const DqRectClassifier*>(fs[0].records);
  const DqRectClassifier* sr = static_cast<const DqRectClassifier*>(ss[0].records);
  for (uint32_t i = 0; i < fs[0].count; ++i) {
    if (first->lutBlock && fr[i].lut != first->lutBlock + i * kDqRectLutEntries) {
      ck.Fail("%s: first cascade rect table %u out of order", where, i);
    }
    // Comparing counts handles duplicates: a record held twice by the first cascade and once by
    // the second gives 1 against 2 and fails. Since the sizes are equal, matching counts for every
    // record also rule out extras in the second cascade.
    uint32_t matches = 0, uses = 0;
    for (uint32_t j = 0; j < fs[0].count; ++j) {
      matches += SameRect(fr[i], sr[j]);
      uses += SameRect(fr[i], fr[j]);
    }
    if (matches != uses) ck.Fail("%s: rect record %u not in the second cascade", where, i);
  }
  const DqBlockClassifier* fb = static_cast<const DqBlockClassifier*>(fs[1].records);
  const DqBlockClassifier* sb = static_cast<const DqBlockClassifier*>(ss[1].records);
  // Block tables follow directly after all rectangle tables in the shared response block.
  const uint32_t base = fs[0].count * kDqRectLutEntries;
  for (uint32_t i = 0; i < fs[1].count; ++i) {
    if (first->lutBlock && fb[i].lut != first->lutBlock + base + i * kDqBlockLutEntries) {
      ck.Fail("%s: first cascade block table %u out of order", where, i);
    }
    uint32_t matches = 0, uses = 0;
    for (uint32_t j = 0; j < fs[1].count; ++j) {
      matches += SameBlock(fb[i], sb[j]);
      uses += SameBlock(fb[i], fb[j]);
    }
    if (matches != uses) ck.Fail("%s: block record %u not in the second cascade", where, i);
  }
  if (first->lutBlock != second->lutBlock) ck.Fail("%s: the cascades use different blocks", where);
}

}  // namespace

int32_t DqCheckModelSet(const DqModelSet* set, int32_t trainedCounts, DqModelCheckReport* report) {
  memset(report, 0, sizeof(*report));
  Checker ck{report};
  char where[64];
  for (int32_t table = 0; table < kDqCascadeTableCount; ++table) {
    for (int32_t k = 0; k < 24; ++k) {
      const int32_t roll = 15 * k;
      for (int32_t big = 0; big < 2; ++big) {
        const int32_t side = big ? 22 : 14;
        const DqCascade* pair[2];
        for (int32_t second = 0; second < 2; ++second) {
          // Each roll takes four consecutive slots: two for the 14-unit window, then two for the
          // 22-unit one. Roll 90 has k = 6, so its second 22-unit cascade is slot 24 + 2 + 1 = 27.
          pair[second] = set->cascades[table][4 * k + 2 * big + second];
        }
        uint32_t model = 0;
        // Table 0 holds frontal models, with a small one at each roll that has a 22-unit model.
        // The other tables may be filled only for the 22-unit window at right angles.
        if (table == 0) {
          model = big ? static_cast<uint32_t>(FrontalModel22(roll))
                      : (FrontalModel22(roll) ? static_cast<uint32_t>(DQ_MODEL_FRONTAL_SMALL) : 0u);
        } else if (big && roll % 90 == 0) {
          model = table <= 2 ? DQ_MODEL_HALF_PROFILE : DQ_MODEL_PROFILE;
        }
        snprintf(where, sizeof(where), "table %d roll %d side %d", table, roll, side);
        if (model == 0) {
          if (pair[0] || pair[1]) ck.Fail("%s: a model where none may be", where);
          continue;
        }
        // Negation turns the pointers into truth values, so this is true when exactly one is
        // missing.
        if (!pair[0] != !pair[1]) {
          ck.Fail("%s: only one of the two cascades", where);
          continue;
        }
        if (!pair[0]) continue;
        bool ok = true;
        for (int32_t second = 0; second < 2; ++second) {
          // The call stands to the right of &=, so the second cascade is checked even if the first
          // failed.
          ok &= CheckCascade(ck, pair[second], model, side, false, trainedCounts, where);
          ++report->cascadesChecked;
        }
        if (ok) ComparePair(ck, pair[0], pair[1], where);
      }
    }
  }
  // The eye model is optional and has no second cascade, so there is nothing to compare it with.
  if (set->eye) {
    CheckCascade(ck, set->eye, DQ_MODEL_EYE, 14, true, trainedCounts, "eye model");
    ++report->cascadesChecked;
  }
  return report->failures == 0 ? 0 : -1;
}
