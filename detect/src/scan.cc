// The level scan: slides the face window over the frame at one size, tries
// the views of the schedule, confirms promising windows with the second
// cascade, neighbours and the next smaller size, and makes a face track when
// the evidence reaches the face threshold. The ladder scan drives it over
// every pair of levels.
#include <string.h>

#include "dq_internal.h"

namespace {

constexpr int32_t kSnapList[16] = {0,   90,  180,  -90,  45,   -45,  135, -135,
                                   30,  60,  120,  150,  -150, -120, -60, -30};

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

bool Upright(int32_t roll) { return roll == 0 || roll == 90 || roll == 180 || roll == -90; }

// Face threshold of a window of n pixels at a view roll.
int32_t FaceThreshold(int32_t n, int32_t roll, bool video) {
  int32_t T = 350;
  if (n < 22) {
    const int32_t m = Max(n, 12);
    const int32_t q = ((66 - m) * 1024) / 54;
    const int32_t t = video ? (q + 1) >> 1 : (205 * q + 512) >> 10;
    T = ((1024 - t) * 350 + 512) >> 10;
  }
  if (!video && roll != 0 && roll != 30 && roll != -30 && roll != 45 && roll != -45) {
    if (roll == 120 || roll == -120) T = (T * (n < 42 ? 1536 : 1434)) >> 10;
    int32_t f = 1536;
    if (n >= 42) {
      f = (roll == 135 || roll == -135) ? 1434 : (roll == 60 || roll == -60) ? 1331 : 1229;
    }
    T = (T * f) >> 10;
  }
  return T;
}

struct Scan {
  DqDetector* d;
  uint32_t A, B, normA, normB;
  int32_t side, n, nB, u, stepMin, step, stepX, stepY;
  int32_t a, b, a2, b2;
  int32_t dd, d2;
  int64_t L;
  int32_t xEnd;
  uint32_t M;
  bool video;
  // Skin mask.
  uint8_t* mask;
  int32_t g, maskBits, maskRows, rowBytes;
  int32_t xs, ys;
  // The view a video-mode scan looks at (the detector's view on entry).
  int32_t videoRoll, videoOop;
  // View recorded by a local search.
  int32_t localRoll, localOop;
};

enum Outcome { kDone, kStartLocal, kLocalFailed, kCreated, kLimit, kError };

void RestoreA(Scan& s) {
  s.d->scale = s.A;
  s.d->areaNorm = s.normA;
  s.d->shiftA = s.a;
  s.d->shiftB = s.b;
}

bool MaskBit(const Scan& s, int32_t x, int32_t y) {
  int32_t col = static_cast<int32_t>((static_cast<int64_t>(s.g) * (x - s.xs) + 512) >> 10);
  int32_t row = static_cast<int32_t>((static_cast<int64_t>(s.g) * (y - s.ys) + 512) >> 10);
  if (col >= s.maskBits || row >= s.maskRows || col < 0 || row < 0) return false;
  return (s.mask[static_cast<int64_t>(row) * s.rowBytes + (col >> 3)] >> (col & 7)) & 1;
}

// When (x, y) lies on a face already found, the column to go on from.
bool OnKnownFace(const Scan& s, int32_t x, int32_t y, int32_t* skipTo) {
  DqDetector* d = s.d;
  for (DqListNode* node = d->faces.next; node != &d->faces; node = node->next) {
    const DqFaceTrack* t = DqTrackOf(node);
    if (!t->scanMark) continue;
    const GtRect& r = t->rect;
    const int32_t ox = Min(r.x + r.width - 1, x + s.n) - Max(r.x, x);
    const int32_t oy = Min(r.y + r.height, y + s.n) - Max(r.y, y);
    if (ox < 1 || oy < 1) continue;
    const int64_t cover = static_cast<int64_t>(oy) * (ox + (r.x + r.width - 1 < x + s.n ? 1 : 0));
    if (cover <= s.L) continue;
    int32_t nx = x;
    while (nx < r.x + r.width - 1 - s.stepX) nx += s.stepX;
    if (nx > s.xEnd - 1) nx = s.xEnd - 1;
    *skipTo = nx;
    return true;
  }
  return false;
}

void MarkTracks(Scan& s, int32_t y) {
  DqDetector* d = s.d;
  for (DqListNode* node = d->faces.next; node != &d->faces; node = node->next) {
    DqFaceTrack* t = DqTrackOf(node);
    const GtRect& r = t->rect;
    t->scanMark = t->missedFrames <= 1 && Max(y, r.y) < Min(r.y + r.height - 1, y + s.n) &&
                  !(t->viewOutOfPlane != 0 && s.n > (614 * r.width + 512) >> 10);
  }
}

struct Best {
  int32_t x, y, size, score;
};

void Accumulate(Scan& s, int32_t x, int32_t y, uint32_t mode, int32_t size, int32_t* sum,
                int32_t* hits, Best* best) {
  const int32_t r = DqEvaluateWindow(s.d, x, y, mode);
  if (r < 1) return;
  *sum += r;
  ++*hits;
  if (r > best->score) *best = Best{x, y, size, r};
}

// Tries the views at (x, y). Outside a local search x may move past a face
// that was made; inside one only the recorded view is tried.
Outcome TryViews(Scan& s, int32_t* xp, int32_t y, bool local, int32_t* error) {
  DqDetector* d = s.d;
  int32_t hits = 0;
  const int32_t views = local ? 1 : (s.video ? 1 : d->viewCount);
  const int32_t m = Max(d->frameWidth, d->frameHeight);
  for (int32_t v = 0; v < views; ++v) {
    const int32_t x = *xp;
    int32_t roll, oop;
    if (local) {
      roll = s.localRoll;
      oop = s.localOop;
    } else if (s.video) {
      // The pre-checks of the last window may have turned the detector's
      // view; every position starts from the view of the scan.
      roll = s.videoRoll;
      oop = s.videoOop;
    } else {
      roll = d->viewRolls[v];
      oop = d->viewOutOfPlanes[v];
      if (d->flags & DQ_FLAG_ROLL_HINT) roll = DqSnapRoll(roll + d->rollHint);
    }
    if (s.side == 14 && (!Upright(roll) || oop != 0)) continue;
    d->viewRoll = roll;
    d->viewOutOfPlane = oop;
    RestoreA(s);
    const int32_t T = FaceThreshold(s.n, roll, s.video);
    d->faceThreshold = T;
    const int32_t r1 = DqEvaluateWindow(d, x, y, DQ_EVAL_MEASURE_CONTRAST | 8);
    if (r1 < 1) {
      if (local) return kLocalFailed;
      if (r1 == -103) break;
      continue;
    }
    const int32_t r2 = DqEvaluateWindow(d, x, y, s.M);
    if (r2 < 1) {
      if (local) return kLocalFailed;
      continue;
    }
    int32_t sum = r2;
    ++hits;
    Best best{x, y, s.n, r2};
    const int32_t dd = s.dd;
    const int32_t na[4][2] = {{x - dd, y - dd}, {x + dd, y - dd}, {x - dd, y + dd}, {x + dd, y + dd}};
    for (const auto& p : na) Accumulate(s, p[0], p[1], s.M, s.n, &sum, &hits, &best);
    if (d->effort & 2) {
      const int32_t nb[4][2] = {{x, y - dd}, {x - dd, y}, {x, y + dd}, {x + dd, y}};
      for (const auto& p : nb) Accumulate(s, p[0], p[1], s.M, s.n, &sum, &hits, &best);
    }
    d->scale = s.B;
    d->areaNorm = s.normB;
    d->shiftA = s.a2;
    d->shiftB = s.b2;
    const int32_t bx = best.x, by = best.y, d2 = s.d2;
    Accumulate(s, bx, by, DQ_EVAL_SECOND_CASCADE | DQ_EVAL_MEASURE_CONTRAST | 8, s.nB, &sum,
               &hits, &best);
    const int32_t nc[4][2] = {{bx, by - d2}, {bx - d2, by}, {bx + d2, by}, {bx, by + d2}};
    for (const auto& p : nc) Accumulate(s, p[0], p[1], s.M, s.nB, &sum, &hits, &best);
    if (d->effort & 2) {
      const int32_t ne[4][2] = {
          {bx - d2, by - d2}, {bx - d2, by + d2}, {bx + d2, by - d2}, {bx + d2, by + d2}};
      for (const auto& p : ne) Accumulate(s, p[0], p[1], s.M, s.nB, &sum, &hits, &best);
    }
    if (m < 120) sum = static_cast<int32_t>((static_cast<int64_t>(sum) * (1024 + (m * 1024) / 120) + 512) >> 10);
    if (sum >= T) {
      const GtRect rect = {best.x, best.y, best.size, best.size};
      const int32_t r = DqCreateFaceTrack(d, &rect, static_cast<uint32_t>(sum), 0, 0, hits);
      if (r == DQ_OK) {
        ++d->faceCount;
        if (static_cast<uint32_t>(d->faceCount) >= d->maxFaces) return kLimit;
      } else if (r != DQ_NO_FACE) {
        *error = r;
        return kError;
      }
      int32_t nx = x;
      const int32_t e = best.x + best.size - 1 - s.step;
      while (nx < e) nx += s.step;
      if (nx > s.xEnd - 1) nx = s.xEnd - 1;
      *xp = nx;
      RestoreA(s);
      if (local) return kCreated;
      continue;
    }
    if (!local) {
      s.localRoll = d->viewRoll;
      s.localOop = d->viewOutOfPlane;
      return kStartLocal;
    }
  }
  return kDone;
}

}  // namespace

int32_t DqSnapRoll(int32_t roll) {
  int64_t r = static_cast<int64_t>(roll) % 360;
  if (r > 180) r -= 360;
  if (r <= -180) r += 360;
  int32_t best = 0;
  int64_t bestDist = 1000;
  for (int32_t c : kSnapList) {
    int64_t dist = r - c;
    if (dist < 0) dist = -dist;
    if (dist > 180) dist = 360 - dist;
    if (dist < bestDist) {
      bestDist = dist;
      best = c;
    }
  }
  return best;
}

int32_t DqScanLevel(DqDetector* d, uint32_t A, uint32_t B, int32_t rx, int32_t ry, int32_t rw,
                    int32_t rh, int32_t budget, int32_t start) {
  if (rw == 0 || rh == 0) return 0;
  Scan s{};
  s.d = d;
  s.video = (d->flags & DQ_FLAG_VIDEO) != 0;
  s.M = s.video ? 11 : 9;
  s.A = A;
  s.B = B;
  s.normA = DqAreaNorm(A);
  s.normB = DqAreaNorm(B);
  d->precheck = s.video ? (d->stats->brightnessClass == 0) : 1;
  d->scale = A;
  d->areaNorm = s.normA;
  s.side = d->windowSide;
  s.n = static_cast<int32_t>((static_cast<uint64_t>(A) * s.side) >> 10);
  s.nB = static_cast<int32_t>((static_cast<uint64_t>(s.side) * B) >> 10);
  s.u = static_cast<int32_t>((A + 512) >> 10);
  s.stepMin = Max(2, (s.n * 49 + 512) >> 10);
  d->faceThreshold = FaceThreshold(s.n, d->viewRoll, s.video);

  int32_t coarse = d->currentStep, fine = d->fineStep;
  const int32_t base = d->coarseStep;
  const int32_t big = (base * 1536 + 512) >> 10;
  const int32_t dens = d->scanDensity;
  const DqFrameStats* st = d->stats;
  const bool skinMask = st->skinMapOn && st->level != 0;
  if (dens < 0) {
    if (!skinMask) {
      coarse = dens < -79 ? big : base - ((big - base) * dens) / 80;
    } else if (dens < -79) {
      fine = coarse = big;
    } else if (dens < -40) {
      fine = coarse = base - ((dens + 40) * (big - base)) / 40;
    } else if (dens == -40) {
      fine = base;
    } else {
      fine = fine - ((base - fine) * dens) / 40;
    }
  }
  s.step = Max(coarse, s.stepMin);
  const int32_t x0 = rx + 1 + s.stepMin, y0 = ry + 1 + s.stepMin;
  s.xEnd = rx + rw - 1 - s.n - s.stepMin;
  const int32_t yEnd = ry + rh - 1 - s.n - s.stepMin;
  if (s.xEnd - x0 < 2 || yEnd - y0 < 2) return 0;
  const int32_t cols = (s.xEnd - x0 - 1) / s.step, rows = (yEnd - y0 - 1) / s.step;
  if (cols == 0 || rows == 0) return 0;
  s.xs = x0 + s.step * (start % cols);
  s.ys = y0 + s.step * (start / cols);
  if (s.xs > s.xEnd || s.ys > yEnd) return 0;
  int64_t xe, ye;
  const int64_t end = static_cast<int64_t>(start) + budget;
  if (end < static_cast<int64_t>(cols) * rows) {
    xe = s.xs + static_cast<int64_t>(s.step) * (end % cols);
    ye = s.ys + static_cast<int64_t>(s.step) * (end / cols);
  } else {
    xe = static_cast<int64_t>(s.xs) + rw - 1;
    ye = static_cast<int64_t>(s.ys) + rh - 1;
  }
  s.stepX = s.stepY = s.step;
  const int32_t entryRoll = d->viewRoll, entryOop = d->viewOutOfPlane;
  s.videoRoll = entryRoll;
  s.videoOop = entryOop;
  if (skinMask) {
    const int32_t cf = s.video ? st->coverageFactor : st->coverageFactor / st->level;
    const int32_t fp = Max(fine, s.u);
    s.stepX = Max(s.u + (((s.step - s.u) * cf + 512) >> 10), fp);
    s.stepY = Max(s.u + (((s.step - s.u) * ((cf * 768 + 512) >> 10) + 512) >> 10), fp);
    s.g = 1024 / s.step;
    s.maskBits = static_cast<int32_t>(((static_cast<int64_t>(s.g) * (s.xEnd - s.xs) + 512) >> 10) + 1);
    s.maskRows = static_cast<int32_t>(((static_cast<int64_t>(s.g) * (yEnd - s.ys) + 512) >> 10) + 1);
    s.rowBytes = (s.maskBits + 7) / 8;
    const uint64_t bytes = static_cast<uint64_t>(s.rowBytes) * s.maskRows;
    s.mask = bytes <= 0xFFFFFFF0u ? static_cast<uint8_t*>(HeapAlloc(d->heap, static_cast<uint32_t>(bytes)))
                                  : nullptr;
    if (!s.mask) {
      d->viewRoll = entryRoll;
      d->viewOutOfPlane = entryOop;
      return DQ_NO_MEMORY;
    }
    memset(s.mask, 0, static_cast<size_t>(bytes));
    const DqBuffer* si = d->cur.skinIntegral;
    const uint32_t* S = static_cast<const uint32_t*>(si->pixels);
    const int32_t mapW = static_cast<int32_t>(si->width), mapH = static_cast<int32_t>(si->height);
    const int32_t h = static_cast<int32_t>((static_cast<uint64_t>(s.side) * A) >> 11);
    const uint32_t need = static_cast<uint32_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(st->activeSkinThreshold)) * h * h) >> 16);
    auto at = [&](int32_t c, int32_t r) { return S[static_cast<int64_t>(r) * mapW + c]; };
    for (int32_t y = s.ys; y <= yEnd; y += s.step) {
      for (int32_t x = s.xs; x <= s.xEnd; x += s.step) {
        const int32_t col = (x - 1) >> 1, row = (y - 1) >> 1;
        if (!(row < mapH - s.step && col < mapW - h)) continue;
        if (row + h >= mapH || col + h >= mapW) continue;
        const uint32_t sum = at(col + h, row + h) - at(col + h, row) - at(col, row + h) + at(col, row);
        if (sum < need) continue;
        const int32_t bc = static_cast<int32_t>((static_cast<int64_t>(s.g) * (x - s.xs) + 512) >> 10);
        const int32_t br = static_cast<int32_t>((static_cast<int64_t>(s.g) * (y - s.ys) + 512) >> 10);
        if (bc < s.maskBits && br < s.maskRows) {
          s.mask[static_cast<int64_t>(br) * s.rowBytes + (bc >> 3)] |= static_cast<uint8_t>(1u << (bc & 7));
        }
      }
    }
  }
  DqShiftPair(d, static_cast<uint32_t>(s.n), &s.a, &s.b);
  DqShiftPair(d, static_cast<uint32_t>(s.nB), &s.a2, &s.b2);
  d->shiftA = s.a;
  d->shiftB = s.b;
  s.dd = Max(1, s.stepMin >> 1);
  s.d2 = Max(1, (s.nB * 49 + 512) >> 11);
  s.L = (205LL * s.n * s.n + 512) >> 10;

  int32_t result = 0;
  for (int32_t y = s.ys; y < yEnd; y += s.stepY) {
    MarkTracks(s, y);
    int32_t x = s.xs;
    while (x < s.xEnd) {
      if (x > xe && y > ye) goto done;
      if (s.mask && !MaskBit(s, x, y)) {
        x += s.stepX;
        continue;
      }
      int32_t skipTo;
      if (OnKnownFace(s, x, y, &skipTo)) {
        x = skipTo + s.stepX;
        continue;
      }
      int32_t error = 0;
      const Outcome o = TryViews(s, &x, y, false, &error);
      if (o == kLimit) goto done;
      if (o == kError) {
        result = error;
        goto done;
      }
      if (o != kStartLocal) {
        x += s.stepX;
        continue;
      }
      // Local search over the cell [x, x + step) x [y, y + step).
      const int32_t sx = x;
      int32_t resume = sx;
      bool ended = false;
      for (int32_t ly = y; ly < y + s.step && !ended; ly += s.u) {
        for (int32_t lx = ly == y ? sx + s.u : sx; lx < sx + s.step; lx += s.u) {
          if (OnKnownFace(s, lx, ly, &skipTo)) {
            resume = skipTo;
            ended = true;
            break;
          }
          int32_t cx = lx;
          const Outcome lo = TryViews(s, &cx, ly, true, &error);
          if (lo == kLimit) goto done;
          if (lo == kError) {
            result = error;
            goto done;
          }
          if (lo == kCreated) {
            resume = cx;
            ended = true;
            break;
          }
          if (lo == kLocalFailed) {
            ended = true;
            break;
          }
        }
      }
      x = resume;
      while (x < sx + s.step) x += s.stepX;
    }
  }
done:
  if (s.mask) HeapFree(d->heap, s.mask);
  d->viewRoll = entryRoll;
  d->viewOutOfPlane = entryOop;
  return result;
}

int32_t DqScanAllLevels(DqDetector* d) {
  if (d->ladderCount < 2) return 0;
  const DqFrameStats* st = d->stats;
  for (int32_t i = 0; i < d->ladderCount / 2; ++i) {
    d->viewRoll = 0;
    d->viewOutOfPlane = 0;
    d->faceThreshold = 350;
    d->windowSide = i < d->ladder22Count / 2 ? 22 : 14;
    GtRect rect = d->searchRegion;
    const int32_t nr = static_cast<int32_t>((static_cast<uint64_t>(d->ladder[2 * i]) * d->windowSide + 512) >> 10);
    const int32_t limit = st->lumaMedian <= 9 ? 30 : 10;
    if ((st->brightnessClass == 1 || st->brightnessClass == 2) && nr <= limit) {
      rect = GtRect{0, 0, 0, 0};
    }
    const int32_t r = DqScanLevel(d, d->ladder[2 * i], d->ladder[2 * i + 1], rect.x, rect.y,
                                  rect.width, rect.height, 2147483647, 0);
    if (r != 0) return r;
    if (d->progress(d->progressData, 1, d->pairWork[i]) != 0) return DQ_ABORTED;
    if (static_cast<uint32_t>(d->faceCount) >= d->maxFaces) return 0;
  }
  return 0;
}

namespace {

int32_t RoundedSide(uint32_t scale, int32_t side) {
  return static_cast<int32_t>((static_cast<uint64_t>(scale) * side + 512) >> 10);
}

// The rectangle a video-mode pair scans (empty when the size window or the
// dark-frame rule leaves the pair out), with the grid shifted by the phase
// counter so that the coarse grids of successive cycles cover different
// positions.
GtRect RegionPairRect(const DqDetector* d, int32_t pair, int32_t side, int32_t* stepMin) {
  const int32_t nr = RoundedSide(d->ladder[2 * pair], side);
  *stepMin = Max(2, (nr * 49 + 512) >> 10);
  const DqFrameStats* st = d->stats;
  if ((d->flags & DQ_FLAG_SIZE_WINDOW) && d->faceSizeLow <= d->faceSizeHigh &&
      (nr < d->faceSizeLow || nr > d->faceSizeHigh)) {
    return GtRect{0, 0, 0, 0};
  }
  const int32_t limit = st->lumaMedian <= 9 ? 30 : 10;
  if ((st->brightnessClass == 1 || st->brightnessClass == 2) && nr <= limit) {
    return GtRect{0, 0, 0, 0};
  }
  GtRect r = d->searchRegion;
  const int32_t current = d->currentStep;
  if (*stepMin < current) {
    const int64_t q = (static_cast<int64_t>(d->coarseStep) * 1024) / *stepMin;
    if (q >= 1024) {
      const int64_t cells = (q + 1023) / 1024;
      const int64_t p = d->gridPhase;
      const int32_t dx = static_cast<int32_t>((current * (p % cells)) / cells);
      const int32_t dy = static_cast<int32_t>((current * (p / cells)) / cells);
      r = GtRect{r.x + dx, r.y + dy, r.width - dx, r.height - dy};
    }
  }
  return r;
}

int32_t PairPositions(const GtRect& r, int32_t nr, int32_t stepMin, int32_t current) {
  const int64_t step = Max(current, stepMin);
  const int64_t a = static_cast<int64_t>(r.width) - nr - 2 * stepMin - 3;
  const int64_t b = static_cast<int64_t>(r.height) - nr - 2 * stepMin - 3;
  if (a < 1 || b < 1) return 0;
  const int64_t count = (a / step) * (b / step);
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(count);
}

}  // namespace

DqCycleShare DqFrameShare(uint64_t total, uint32_t cycleLength, uint32_t cyclePercent,
                          uint32_t frameIndex) {
  const uint64_t F = cycleLength, P = cyclePercent, f = frameIndex;
  DqCycleShare share{0, 0, false};
  if (F <= 1) {
    share.budget = static_cast<int64_t>(total);
    share.scan = total >= 1;
    return share;
  }
  // The cycle's windows in equal shares per frame; the frame at P / 100 also
  // takes what the division leaves.
  const uint64_t span = 100 * F > P ? 100 * F - P : 0;
  const uint64_t W = span / 100;
  const uint64_t per = W > 0 ? ((total * 100 * W) / span) / W : 0;
  const uint64_t whole = W * per;
  if (f < P / 100) return share;
  if (f == P / 100) {
    share.budget = static_cast<int64_t>(total - whole + (P == 100 * f ? per : 0));
    share.scan = share.budget >= 1;
    return share;
  }
  if (per < 1) return share;
  share.budget = static_cast<int64_t>(per);
  share.first = static_cast<int64_t>((f - 1 - P / 100) * per + (total - whole) +
                                     (P % 100 == 0 ? per : 0));
  share.scan = true;
  return share;
}

int32_t DqScanRegionLevels(DqDetector* d, int32_t roll, int32_t outOfPlane) {
  const int32_t pairs = d->ladderCount / 2;
  int32_t* counts = static_cast<int32_t*>(
      HeapAlloc(d->heap, static_cast<uint32_t>(pairs > 0 ? pairs : 1) * sizeof(int32_t)));
  if (!counts) return d->progress(d->progressData, 1, 1) != 0 ? DQ_ABORTED : DQ_NO_MEMORY;
  auto sideOf = [d](int32_t i) { return i < d->ladder22Count / 2 ? 22 : 14; };
  auto stepOf = [d]() { return DqListEmpty(&d->faces) ? 2 : d->coarseStep; };
  int64_t total = 0;
  for (int32_t i = 0; i < pairs; ++i) {
    d->currentStep = stepOf();
    int32_t stepMin;
    const GtRect r = RegionPairRect(d, i, sideOf(i), &stepMin);
    counts[i] = PairPositions(r, RoundedSide(d->ladder[2 * i], sideOf(i)), stepMin, d->currentStep);
    total += counts[i];
  }
  const DqCycleShare share = DqFrameShare(static_cast<uint64_t>(total), d->pub.scanFrames,
                                         d->pub.cyclePercent, d->scanCycleIndex);
  int64_t budget = share.budget, start = 0;
  int32_t first = 0;
  const bool scan = share.scan;
  if (share.first >= 1) {
    // The pair holding the share's first window, and the window's place in it.
    int64_t before = 0;
    first = pairs;
    for (int32_t i = 0; i < pairs; ++i) {
      if (before + counts[i] > share.first) {
        first = i;
        break;
      }
      before += counts[i];
    }
    start = share.first - before;
  }
  int32_t result = 0;
  for (int32_t i = first; scan && i < pairs && static_cast<uint32_t>(d->faceCount) < d->maxFaces;
       ++i) {
    d->windowSide = sideOf(i);
    d->viewRoll = d->windowSide == 14 && !Upright(roll) ? 0 : roll;
    d->viewOutOfPlane = outOfPlane;
    d->faceThreshold = 350;
    d->currentStep = stepOf();
    int32_t stepMin;
    const GtRect r = RegionPairRect(d, i, d->windowSide, &stepMin);
    const int32_t clampedBudget = static_cast<int32_t>(budget > 0x7FFFFFFF ? 0x7FFFFFFF : budget);
    result = DqScanLevel(d, d->ladder[2 * i], d->ladder[2 * i + 1], r.x, r.y, r.width, r.height,
                         clampedBudget, static_cast<int32_t>(start));
    if (result != 0) break;
    budget = budget + start - counts[i];
    start = 0;
    if (budget < 1) break;
  }
  HeapFree(d->heap, counts);
  if (d->progress(d->progressData, 1, 1) != 0) return DQ_ABORTED;
  return result;
}
