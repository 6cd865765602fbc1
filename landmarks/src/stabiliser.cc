// Tracking stabiliser: restores points of a tracked face from the previous
// frame's shape when they moved too little, or too inconsistently, to count
// as real motion.
#include <string.h>

#include "lmx_internal.h"

namespace {

// Compares a tracked shape with the previous one, group by group, and puts back the old
// coordinates where the movement looks like jitter. Each group is a run of consecutive points,
// measured by mean distance and by whether its points agree on a direction. LmxStabilise treats
// the eyes first, since they are also compared with each other, then brows and nose, and last the
// mouth and contour.
struct Group {
  int32_t first, count;
};

// m is the mean point distance in 1/1024 pixel, scaled by image width / 640. fx and fy are 1 if
// all points moved positively, -1 if none did, and 0 if mixed; an unmoved group therefore gets -1.
struct Measure {
  int64_t m;
  int32_t fx, fy;
};

// m = W * sum of point distances / (640 N), with the direction flags.
Measure MeasureGroup(const int32_t* shape, const int32_t* start, Group g, int64_t W) {
  int64_t sum = 0;
  bool allPosX = true, allNonPosX = true, allPosY = true, allNonPosY = true;
  for (int32_t i = g.first; i < g.first + g.count; ++i) {
    const int64_t dx = static_cast<int64_t>(shape[2 * i]) - start[2 * i];
    const int64_t dy = static_cast<int64_t>(shape[2 * i + 1]) - start[2 * i + 1];
    const int64_t d2 = dx * dx + dy * dy;
    // Clamped because LmxIsqrt takes 32 bits; a larger square would wrap to a small distance.
    sum += LmxIsqrt(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2));
    if (dx > 0) allNonPosX = false;
    else allPosX = false;
    if (dy > 0) allNonPosY = false;
    else allPosY = false;
  }
  Measure r;
  r.m = (W * sum) / (640 * g.count);
  r.fx = allPosX ? 1 : (allNonPosX ? -1 : 0);
  r.fy = allPosY ? 1 : (allNonPosY ? -1 : 0);
  return r;
}

int64_t GroupSum(const int32_t* shape, const int32_t* start, Group g) {
  int64_t sum = 0;
  for (int32_t i = g.first; i < g.first + g.count; ++i) {
    const int64_t dx = static_cast<int64_t>(shape[2 * i]) - start[2 * i];
    const int64_t dy = static_cast<int64_t>(shape[2 * i + 1]) - start[2 * i + 1];
    const int64_t d2 = dx * dx + dy * dy;
    sum += LmxIsqrt(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2));
  }
  return sum;
}

// Restores coordinate c (0 x, 1 y, 2 both) of a group.
void Restore(int32_t* shape, const int32_t* start, Group g, int c) {
  for (int32_t i = g.first; i < g.first + g.count; ++i) {
    if (c != 1) shape[2 * i] = start[2 * i];
    if (c != 0) shape[2 * i + 1] = start[2 * i + 1];
  }
}

constexpr Group kBrowL = {0, 6}, kBrowR = {6, 6}, kEyeL = {12, 6}, kEyeR = {18, 6};
constexpr Group kNose = {24, 8}, kMouth = {32, 15}, kContour = {47, 15};

}  // namespace

void LmxStabilise(LmxFaceState* st, const int32_t* start, int32_t imageWidth) {
  int32_t* shape = st->shape;
  if (st->residualScore == 0 || st->residualScore > 1300) {
    memcpy(shape, start, sizeof(st->shape));
    return;
  }
  const int64_t W = imageWidth;
  int32_t lx, ly, rx, ry;
  LmxEyeCentres(shape, &lx, &ly, &rx, &ry);
  const int32_t r = (lx == rx && ly == ry) ? 0 : LmxAtan2(ry - ly, rx - lx);
  int32_t delta = r - st->roll;
  if (delta < 0) delta = -delta;
  // Eyes are steadied only while the roll is nearly unchanged, or poseA exceeds 14. One degree is
  // 128 units and 45952 is 359 degrees, so angles of 46070 and 10 also count as close.
  if (delta <= 127 || delta > 45952 || st->poseA > 14) {
    const int64_t T7 = (7 * W) / 640;
    Measure e[2];
    const Group eyes[2] = {kEyeL, kEyeR};
    for (int k = 0; k < 2; ++k) {
      e[k] = MeasureGroup(shape, start, eyes[k], W);
      const Measure mk = e[k];
      if (mk.m < 2048) {
        Restore(shape, start, eyes[k], 2);
        // A still eye enters the opposition tests below with direction 1 on both axes.
        e[k].fx = e[k].fy = 1;
      } else if (mk.m <= T7 * 1024) {
        // Restores just the axis on which the points disagree. If both axes are consistent, the
        // eye goes back only at a quarter of the limit or less.
        if (mk.fx == 0) Restore(shape, start, eyes[k], mk.fy == 0 ? 2 : 0);
        else if (mk.fy == 0) Restore(shape, start, eyes[k], 1);
        else if (mk.m <= (T7 * 1024) >> 2) Restore(shape, start, eyes[k], 2);
      }
    }
    const int64_t mL = e[0].m, mR = e[1].m;
    // When the eyes move in opposite directions, the one that moved more is put back. A tie
    // restores the left eye here, but neither eye in the y test.
    if (e[0].fx * e[1].fx == -1) Restore(shape, start, mL < mR ? kEyeR : kEyeL, 2);
    if (e[0].fy * e[1].fy == -1) {
      if (mL < mR) Restore(shape, start, kEyeR, 2);
      else if (mL > mR) Restore(shape, start, kEyeL, 2);
    }
    // Measured again because the steps above may have restored an eye. Such an eye now measures 0,
    // and the >= 1 test keeps it from pulling the other back.
    const int64_t mL2 = MeasureGroup(shape, start, kEyeL, W).m;
    const int64_t mR2 = MeasureGroup(shape, start, kEyeR, W).m;
    if (2 * mR2 < mL2 && mL2 > 2048 && mR2 >= 1 && mR2 <= 4095) Restore(shape, start, kEyeL, 2);
    if (2 * mL2 < mR2 && mR2 > 2048 && mL2 >= 1 && mL2 <= 4095) Restore(shape, start, kEyeR, 2);
  }
  const int64_t T8 = (8 * W) / 640, T4 = (4 * W) / 640;
  const Group parts[3] = {kBrowL, kBrowR, kNose};
  const int64_t limits[3] = {T8, T8, T4};
  for (int k = 0; k < 3; ++k) {
    const Measure mk = MeasureGroup(shape, start, parts[k], W);
    if (mk.m < 2048) {
      Restore(shape, start, parts[k], 2);
    } else if (mk.m <= limits[k] * 1024) {
      if (mk.fx == 0) Restore(shape, start, parts[k], 0);
      if (mk.fy == 0) Restore(shape, start, parts[k], 1);
    }
  }
  shape[50] = (shape[48] + shape[52]) >> 1;
  shape[51] = (shape[49] + shape[53]) >> 1;
  // 9600 is 640 * 15 points, so this is the m < 2048 test without a division. The contour's 14400
  // makes its threshold 1.5 times as large.
  if (W * GroupSum(shape, start, kMouth) < 2048 * 9600) Restore(shape, start, kMouth, 2);
  if (W * GroupSum(shape, start, kContour) < 2048 * 14400) Restore(shape, start, kContour, 2);
}
