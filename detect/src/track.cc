// Face tracks: creation with the face-centre statistics and the short local
// search on a de-rotated patch, and the rotated patch sampler.
#include <string.h>

#include "dq_internal.h"

// Turns an accepted square into a tracked face and, for less certain views, tests it again on a
// small upright copy of the image. A new track takes its view from the detector's current state,
// joins the face list, and has its brightness and colour measured before any search. The search
// borrows the detector's buffers and window settings and puts them back before returning, so the
// caller's scan can go on. The sampler that makes the upright copy walks the output and looks up
// each source position, so the output has no holes.
void DqRotatePatch(const DqBuffer* src, DqBuffer* dst, int32_t angle, int32_t x0, int32_t y0,
                   int32_t cx, int32_t cy, int32_t step) {
  int32_t sine, cosine;
  DqSinCosQ16(angle, &sine, &cosine);
  // From 1/65536 to 1/1024 units, the same unit as step and the positions below.
  sine >>= 6;
  cosine >>= 6;
  int32_t a = angle % 360;
  if (a < 0) a += 360;
  // At full scale and a right angle each output pixel falls exactly on a source pixel, so it can
  // be copied without blending.
  const bool interpolate = !(step == 1024 && (a == 0 || a == 90 || a == 180 || a == 270));
  const uint8_t* s = static_cast<const uint8_t*>(src->pixels);
  uint8_t* out = static_cast<uint8_t*>(dst->pixels);
  const int64_t sw = src->width, sh = src->height;
  for (uint32_t j = 0; j < dst->height; ++j) {
    for (uint32_t i = 0; i < dst->width; ++i) {
      const int64_t u = static_cast<int64_t>(i) * step + static_cast<int64_t>(x0 - cx) * 1024;
      const int64_t v = static_cast<int64_t>(j) * step + static_cast<int64_t>(y0 - cy) * 1024;
      // Rotates the offset from (cx, cy) back into the source. At 90 degrees and step 1024 this is
      // sx = cx * 1024 - v and sy = cy * 1024 + u, so moving right in the patch moves down in the
      // source.
      const int64_t sx = static_cast<int64_t>(cx) * 1024 + ((u * cosine) >> 10) - ((v * sine) >> 10);
      const int64_t sy = static_cast<int64_t>(cy) * 1024 + ((v * cosine) >> 10) + ((u * sine) >> 10);
      const int64_t ix = sx >> 10, iy = sy >> 10;
      // Positions off the source stay mid-grey; blending also leaves out the outermost source
      // pixels, as it needs a right and a lower neighbour.
      uint8_t value = 128;
      if (interpolate) {
        if (ix >= 1 && iy >= 1 && ix + 1 < sw && iy + 1 < sh) {
          const int64_t fx = sx - 1024 * ix, fy = sy - 1024 * iy, f = (fx * fy) >> 10;
          const uint8_t* p = s + iy * sw + ix;
          // The four weights add up to 1024. Halfway both ways, fx = fy = 512 gives f = 256 and a
          // weight of 256 for each neighbour.
          value = static_cast<uint8_t>((p[0] * (1024 - fx - fy + f) + p[1] * (fx - f) +
                                        p[sw] * (fy - f) + p[sw + 1] * f) >> 10);
        }
      } else if (ix >= 0 && iy >= 0 && ix < sw && iy < sh) {
        value = s[iy * sw + ix];
      }
      out[static_cast<size_t>(j) * dst->width + i] = value;
    }
  }
}

namespace {

// Samples the middle of the face twice: the first pass finds the luma limits that the second needs
// to choose pixels for the colour range. Relies on a zeroed track, because skinCounts is added to
// and fields that are not reached keep 0.
void CentreStatistics(DqDetector* d, DqFaceTrack* t) {
  const GtRect& r = t->rect;
  const DqFrameStats* st = d->stats;
  // About 40% of each side, at least 10 but not beyond the square: 100 gives 40, 20 gives 10, and
  // 8 gives 8.
  int32_t cw = (410 * r.width + 512) >> 10, ch = (410 * r.height + 512) >> 10;
  cw = cw < 10 ? 10 : cw;
  ch = ch < 10 ? 10 : ch;
  if (cw > r.width) cw = r.width;
  if (ch > r.height) ch = r.height;
  const int32_t cx = r.x + (r.width - cw) / 2, cy = r.y + (r.height - ch) / 2;
  t->skinFace = ((d->flags & DQ_FLAG_SKIN_THRESHOLDS) && st->lumaMedian > 39) ? 1 : 0;
  const DqBuffer* frame = d->cur.frame;
  const uint32_t W = frame->width;
  const uint8_t* luma = static_cast<const uint8_t*>(frame->pixels);
  const uint8_t* chroma = luma + static_cast<size_t>(W) * frame->height;
  const uint8_t* map = static_cast<const uint8_t*>(d->cur.skinMap->pixels);
  const uint32_t mapW = d->cur.skinMap->width;
  // A small centre is read pixel by pixel; a larger one on a 10 x 10 grid. For a side of 40 the
  // step is 4, giving offsets 0, 4, up to 36.
  const bool whole = (cw < ch ? cw : ch) < 20;
  const int32_t ni = whole ? cw : 10, nj = whole ? ch : 10;
  const int32_t sxs = (cw << 16) / 10, sys = (ch << 16) / 10;
  auto sample = [&](int32_t i, int32_t j, int32_t* col, int32_t* row) {
    *col = whole ? cx + i : cx + ((i * sxs) >> 16);
    *row = whole ? cy + j : cy + ((j * sys) >> 16);
  };
  uint32_t hist[256];
  memset(hist, 0, sizeof(hist));
  uint64_t sum = 0, sumSq = 0;
  uint32_t n = 0, c = 0;
  for (int32_t j = 0; j < nj; ++j) {
    for (int32_t i = 0; i < ni; ++i) {
      int32_t col, row;
      sample(i, j, &col, &row);
      const uint8_t y = luma[static_cast<size_t>(row) * W + col];
      sum += y;
      sumSq += static_cast<uint64_t>(y) * y;
      ++n;
      if (st->skinMapOn) {
        const uint8_t label = map[static_cast<size_t>(row / 2) * mapW + col / 2];
        if (label < 3) t->skinCounts[label]++;
        // Only the histogram is limited to pixels at or above the skin level; the mean and
        // deviation use every sample.
        if (label >= st->level) {
          hist[y]++;
          ++c;
        }
      } else {
        hist[y]++;
        ++c;
      }
    }
  }
  if (c > 0) {
    // Roughly the 15% and 98% points: 100 counted pixels give targets 15 and 98.
    t->lumaLow = DqHistogramPercentile(hist, (154 * c) >> 10, 0);
    t->lumaHigh = DqHistogramPercentile(hist, (1004 * c) >> 10, 0);
  }
  if (n > 1) {
    t->lumaMean = static_cast<int32_t>(sum / n);
    // Sample variance kept in integers until one division. Values 10 and 14 give (296 * 2 - 24 *
    // 24) / 2 = 8, so a deviation of 2. A single sample would divide by zero.
    const uint64_t var = (sumSq * n - sum * sum) / (static_cast<uint64_t>(n) * (n - 1));
    t->lumaDeviation = static_cast<int32_t>(DqIsqrt(var > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(var)));
  }
  if (t->lumaMean < 20) {
    t->skinFace = 0;
    return;
  }
  if (!t->skinFace) return;
  // If no pixel passes the tests below, these starting values are stored, with each minimum above
  // its maximum.
  int32_t cbMin = 255, cbMax = 0, crMin = 255, crMax = 0;
  const int32_t hi = t->lumaHigh < 240 ? t->lumaHigh : 240;
  for (int32_t j = 0; j < nj; ++j) {
    for (int32_t i = 0; i < ni; ++i) {
      int32_t col, row;
      sample(i, j, &col, &row);
      const uint8_t y = luma[static_cast<size_t>(row) * W + col];
      if (y < t->lumaLow || y > hi) continue;
      if (st->skinMapOn && st->level != 0 &&
          map[static_cast<size_t>(row / 2) * mapW + col / 2] < st->level) {
        continue;
      }
      // Clearing the low bit of the column lands on cb, the first byte of the pair.
      const uint8_t* pair = chroma + static_cast<size_t>(row / 2) * W + (col & ~1);
      cbMin = pair[0] < cbMin ? pair[0] : cbMin;
      cbMax = pair[0] > cbMax ? pair[0] : cbMax;
      crMin = pair[1] < crMin ? pair[1] : crMin;
      crMax = pair[1] > crMax ? pair[1] : crMax;
    }
  }
  t->cbMin = cbMin;
  t->cbMax = cbMax;
  t->crMin = crMin;
  t->crMax = crMax;
}

// The short local search on a 26 x 26 patch turned upright: 1 keeps the face
// (possibly moved by one pixel), 0 rejects it.
int32_t LocalSearch(DqDetector* d, DqFaceTrack* t, int32_t oop) {
  // Save what the search changes.
  DqBuffer* luma = d->luma;
  DqBuffer* integral = d->integral;
  DqBuffer* squared = d->squared;
  const GtRect region = d->searchRegion;
  const int32_t viewRoll = d->viewRoll, viewOop = d->viewOutOfPlane;
  const uint32_t scale = d->scale, areaNorm = d->areaNorm;
  const int32_t side = d->windowSide, threshold = d->faceThreshold;
  // DqEvaluateWindow works on this same detector, so effort, contrastNorm and rollIndex are kept
  // too, though nothing here writes them directly.
  const int32_t skinOn = d->stats->skinMapOn, effort = d->effort;
  const int32_t shiftA = d->shiftA, shiftB = d->shiftB, contrast = d->contrastNorm;
  const int32_t rollIndex = d->rollIndex;

  int32_t keep = 0;
  DqBuffer* patch = DqAllocBuffer(d->heap, 26, 26, 1);
  DqBuffer* pi = DqAllocBuffer(d->heap, 26, 26, 4);
  DqBuffer* pq = DqAllocBuffer(d->heap, 26, 26, 4);
  // A failed allocation skips the search and leaves keep at 0, so the face is rejected.
  if (patch && pi && pq) {
    const GtRect r = t->rect;
    const int32_t fw = d->cur.frame->width, fh = d->cur.frame->height;
    // A margin of about 2.4% on each side: a width of 200 gives 5.
    int32_t m = ((49 * r.width + 512) >> 10) / 2;
    if (m < 1) m = 1;
    const int32_t rx = r.x - m > 0 ? r.x - m : 0, ry = r.y - m > 0 ? r.y - m : 0;
    int32_t rw = r.width + 2 * m, rh = r.height + 2 * m;
    if (rw > fw - 1 - rx) rw = fw - 1 - rx;
    if (rh > fh - 1 - ry) rh = fh - 1 - ry;
    // The patch's 26 samples span 25 steps. A width of 210 gives step 8601, about 8.4 source
    // pixels, used for rows and columns alike.
    DqRotatePatch(d->cur.frame, patch, t->viewRoll, rx, ry, rx + rw / 2, ry + rh / 2,
                  (rw << 10) / 25);
    // The patch is already upright and at model size, hence roll 0 and scale 1024. The skin map is
    // switched off because it is laid out in frame positions, which do not match the patch.
    d->windowSide = 22;
    d->viewOutOfPlane = oop;
    d->viewRoll = 0;
    d->faceThreshold = 350;
    d->searchRegion = GtRect{0, 0, 26, 26};
    d->luma = patch;
    d->integral = pi;
    d->squared = pq;
    d->scale = 1024;
    d->areaNorm = 1024;
    d->stats->skinMapOn = 0;
    DqShiftPair(d, 22, &d->shiftA, &d->shiftB);
    const GtRect all = {0, 0, 26, 26};
    DqBuildPatchIntegrals(26, static_cast<const uint8_t*>(patch->pixels), 26,
                          static_cast<uint32_t*>(pi->pixels), static_cast<uint32_t*>(pq->pixels),
                          d->sqShift, DqCurveForClass(d->stats->brightnessClass), &all, 0);
    const int32_t tol = d->workingTolerance;
    // A negative tolerance raises the score needed: -20 gives 180 in place of 150.
    const int32_t T = tol >= 0 ? 150 : (150 * (1024 - (1024 * tol) / 100) + 512) >> 10;
    int32_t S = 0, hits = 0;
    int32_t B = 0, bc = 2, br = 2, dx = 0, dy = 0;
    // Sets the view again before each evaluation so that every window starts from the same one. S
    // adds up all accepted scores, not just the best.
    auto eval = [&](int32_t col, int32_t row) {
      d->viewRoll = 0;
      d->viewOutOfPlane = oop;
      const int32_t v = DqEvaluateWindow(d, col, row, 27);
      if (v >= 1) {
        S += v;
        ++hits;
      }
      return v;
    };
    // A 22-pixel window in a 26-pixel patch can start at 0..4, so 2 is the centre.
    const int32_t centre = eval(2, 2);
    B = centre >= 1 ? centre : 0;
    // Each entry holds the window's column and row, then the one-pixel move it stands for.
    const int32_t ring[4][4] = {{1, 3, -1, 1}, {1, 1, -1, -1}, {3, 3, 1, 1}, {3, 1, 1, -1}};
    for (const auto& p : ring) {
      const int32_t v = eval(p[0], p[1]);
      if (v > B) {
        B = v;
        bc = p[0];
        br = p[1];
        dx = p[2];
        dy = p[3];
      }
    }
    // Tries dropping the sideways or the vertical part of the best diagonal move. If the centre is
    // still best, both calls land on (2, 2) again and their scores also count towards S.
    if (S > 1) {
      int32_t v = eval(2, br);
      if (v > B) {
        B = v;
        bc = 2;
        dx = 0;
      }
      v = eval(bc, 2);
      if (v > B) {
        B = v;
        dy = 0;
      }
    }
    if (S >= T) {
      keep = 1;
      if (dx != 0 || dy != 0) {
        int32_t sine, cosine;
        DqSinCosQ16(t->viewRoll, &sine, &cosine);
        const int32_t qx = dx * 1024, qy = dy * 1024;
        // Turns the move from the face's upright axes into frame axes, rounded to whole pixels. At
        // roll 90, dx = 1 and dy = -1 move the square by (1, 1).
        auto term = [](int32_t a, int32_t b) { return ((static_cast<int64_t>(a) * b >> 10) + 32) >> 6; };
        int64_t nx = t->rect.x + ((term(qx, cosine) - term(qy, sine) + 512) >> 10);
        int64_t ny = t->rect.y + ((term(qx, sine) + term(qy, cosine) + 512) >> 10);
        // Keeps the corner inside the frame first; the size is then cut to what fits.
        nx = nx < 0 ? 0 : nx > fw - 1 ? fw - 1 : nx;
        ny = ny < 0 ? 0 : ny > fh - 1 ? fh - 1 : ny;
        t->rect.x = static_cast<int32_t>(nx);
        t->rect.y = static_cast<int32_t>(ny);
        if (t->rect.x + t->rect.width > fw) t->rect.width = fw - t->rect.x;
        if (t->rect.y + t->rect.height > fh) t->rect.height = fh - t->rect.y;
      }
      t->score = S;
      t->face.confidence = S < 100 ? S : 100;
      t->hitCount = hits;
    }
  }
  // Must come before the patches are freed, or the detector would be left pointing at released
  // memory.
  d->luma = luma;
  d->integral = integral;
  d->squared = squared;
  d->searchRegion = region;
  d->viewRoll = viewRoll;
  d->viewOutOfPlane = viewOop;
  d->scale = scale;
  d->areaNorm = areaNorm;
  d->windowSide = side;
  d->faceThreshold = threshold;
  d->stats->skinMapOn = skinOn;
  d->effort = effort;
  d->shiftA = shiftA;
  d->shiftB = shiftB;
  d->contrastNorm = contrast;
  d->rollIndex = rollIndex;
  DqFreeBuffer(d->heap, &patch);
  DqFreeBuffer(d->heap, &pi);
  DqFreeBuffer(d->heap, &pq);
  return keep;
}

}  // namespace

// Returns DQ_OK only when the track stays in d->faces. The caller must set the detector's roll and
// out-of-plane view first, as DqVerifyCandidate does through SetSize.
int32_t DqCreateFaceTrack(DqDetector* d, const GtRect* rect, uint32_t score, int32_t scoreShare,
                          int32_t verified, int32_t hitCount) {
  // 64-bit sums, so a large position plus a size cannot overflow before the bounds test.
  const int64_t x = rect->x, y = rect->y, w = rect->width, h = rect->height;
  if (y < 0 || y + h > d->frameHeight || x < 0 || x + w > d->frameWidth || w == 0 || h == 0 ||
      x + w > d->cur.frame->width || y + h > d->cur.frame->height) {
    return DQ_INVALID_ARGUMENT;
  }
  DqFaceTrack* t = static_cast<DqFaceTrack*>(HeapAlloc(d->heap, sizeof(DqFaceTrack)));
  if (!t) return DQ_NO_MEMORY;
  // Zeroed before the buffers are requested, so that after a failed allocation DqFreeFaceTrack
  // finds null rather than garbage.
  memset(t, 0, sizeof(*t));
  t->face.headSize = kDqFaceHeadSize;
  t->history = static_cast<GtRect*>(HeapAlloc(d->heap, 10 * sizeof(GtRect)));
  t->rollHistory = static_cast<int32_t*>(HeapAlloc(d->heap, 10 * sizeof(int32_t)));
  t->eyeHistory[0] = static_cast<GtRect*>(HeapAlloc(d->heap, 5 * sizeof(GtRect)));
  t->eyeHistory[1] = static_cast<GtRect*>(HeapAlloc(d->heap, 5 * sizeof(GtRect)));
  if (!t->history || !t->rollHistory || !t->eyeHistory[0] || !t->eyeHistory[1]) {
    DqFreeFaceTrack(d, t);
    return DQ_NO_MEMORY;
  }
  memset(t->history, 0, 10 * sizeof(GtRect));
  memset(t->rollHistory, 0, 10 * sizeof(int32_t));
  memset(t->eyeHistory[0], 0, 5 * sizeof(GtRect));
  memset(t->eyeHistory[1], 0, 5 * sizeof(GtRect));
  t->rect = t->outRect = t->prevRect = t->startRect = *rect;
  t->startArea = rect->width * rect->height;
  t->viewRoll = t->face.roll = d->viewRoll;
  t->viewOutOfPlane = t->face.outOfPlane = d->viewOutOfPlane;
  t->score = static_cast<int32_t>(score);
  t->face.confidence = score < 100 ? static_cast<int32_t>(score) : 100;
  t->confirmations = (d->flags & DQ_FLAG_CONFIRMED_AT_ONCE) ? 2 : 1;
  t->hitCount = hitCount;
  t->scoreShare = scoreShare;
  t->verified = verified;
  DqListAppend(&d->faces, &t->link);
  CentreStatistics(d, t);
  const bool video = (d->flags & DQ_FLAG_VIDEO) != 0;
  // A verified face in video has already passed the ring search, so the local search is skipped.
  if (video && verified) {
    d->faceAdded = 1;
    return DQ_OK;
  }
  d->precheck = video ? (d->stats->brightnessClass == 0) : 1;
  bool search = false;
  int32_t oop = 0;
  // A face turned out of plane is searched again only if wider than 1000 or under a negative
  // tolerance. A frontal one is searched at tilted rolls too: 30 is, -90 is not.
  if (t->viewOutOfPlane != 0) {
    search = t->rect.width > 1000 || d->workingTolerance < 0;
    oop = t->viewOutOfPlane;
  } else {
    const int32_t r = t->viewRoll;
    search = d->workingTolerance < 0 || !(r == 0 || r == 90 || r == 180 || r == -90);
  }
  // The track is already in the list here, so a rejected one is released and faceAdded is left as
  // it was.
  if (search && !LocalSearch(d, t, oop)) {
    DqFreeFaceTrack(d, t);
    return DQ_NO_FACE;
  }
  d->faceAdded = 1;
  return DQ_OK;
}
