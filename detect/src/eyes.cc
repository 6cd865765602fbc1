// Eye search and roll refinement: an upright, size-normalised patch of the
// eye band of each face is scanned with the eye cascade, accepted windows vote
// into a small map, the two strongest separated peaks become the eyes, and
// the eye pair gives the face roll.
#include <string.h>

#include "dq_internal.h"

namespace {

// Rounds a product scaled by 1024 to the nearest integer by adding half a unit before the shift,
// so 717 * 100 = 71700 becomes 70.
int32_t R10(int64_t v) { return static_cast<int32_t>((v + 512) >> 10); }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

bool Empty(const GtRect& r) { return r.width == 0 || r.height == 0; }

// The link sits inside the candidate, so each node is unlinked before its block is released, and
// the start of the block is found by stepping back over the link's offset.
void FreeCandidates(DqDetector* d) {
  while (!DqListEmpty(&d->eyeCandidates)) {
    DqListNode* n = d->eyeCandidates.next;
    DqListUnlink(n);
    HeapFree(d->heap, reinterpret_cast<char*>(n) - offsetof(DqEyeCandidate, link));
  }
}

// Valid only for nodes that belong to a candidate. The bare list head has none around it, which is
// why the walks stop when they reach it.
DqEyeCandidate* CandidateOf(DqListNode* n) {
  return reinterpret_cast<DqEyeCandidate*>(reinterpret_cast<char*>(n) -
                                           offsetof(DqEyeCandidate, link));
}

// Eye rectangle of a vote peak from the candidates that contain it.
GtRect RectAtPeak(DqDetector* d, int32_t px, int32_t py) {
  // Centres are summed at twice their value so that odd widths lose no half pixel before the
  // division.
  int64_t sx = 0, sy = 0;
  int32_t count = 0, bestScore = 0, S = 0;
  bool any = false;
  for (DqListNode* n = d->eyeCandidates.next; n != &d->eyeCandidates; n = n->next) {
    const DqEyeCandidate* c = CandidateOf(n);
    // Both edges are inclusive, so a peak lying exactly on a border still counts the candidate. A
    // peak inside no candidate yields the empty rectangle below.
    if (!(c->x <= px && px <= c->x + c->width && c->y <= py && py <= c->y + c->height)) continue;
    sx += 2 * c->x + c->width;
    sy += 2 * c->y + c->height;
    ++count;
    // The position is the mean of the candidates, but the size comes from the highest-scoring one
    // alone. On equal scores the earlier candidate in the list keeps its size.
    if (!any || c->score > bestScore) {
      bestScore = c->score;
      S = c->width;
      any = true;
    }
  }
  if (!any) return GtRect{0, 0, 0, 0};
  const int32_t mx = static_cast<int32_t>(sx / count), my = static_cast<int32_t>(sy / count);
  // mx and my are doubled centres, so halving after subtracting the side gives the corner: a lone
  // candidate at x 10 with width 14 has mx 34, and (34 - 14) / 2 returns 10.
  return GtRect{Max((mx - S) / 2, 0), Max((my - S) / 2, 0), S, S};
}

// Detector fields that SearchPatch overwrites so that the shared integral, scaling and window code
// works on the small patch instead of the frame. The pointers are only borrowed here. A field
// newly changed by the patch search must be added here, in Save and in Restore.
struct Saved {
  DqBuffer* luma;
  DqBuffer* integral;
  DqBuffer* squared;
  GtRect region;
  int32_t viewRoll, viewOop, side, threshold, shiftA, shiftB, contrast, rollIndex;
  uint32_t scale, areaNorm;
};

Saved Save(const DqDetector* d) {
  return Saved{d->luma,     d->integral,    d->squared,       d->searchRegion, d->viewRoll,
               d->viewOutOfPlane, d->windowSide, d->faceThreshold, d->shiftA, d->shiftB,
               d->contrastNorm, d->rollIndex, d->scale, d->areaNorm};
}

void Restore(DqDetector* d, const Saved& s) {
  d->luma = s.luma;
  d->integral = s.integral;
  d->squared = s.squared;
  d->searchRegion = s.region;
  d->viewRoll = s.viewRoll;
  d->viewOutOfPlane = s.viewOop;
  d->windowSide = s.side;
  d->faceThreshold = s.threshold;
  d->shiftA = s.shiftA;
  d->shiftB = s.shiftB;
  d->contrastNorm = s.contrast;
  d->rollIndex = s.rollIndex;
  d->scale = s.scale;
  d->areaNorm = s.areaNorm;
}

// Runs the patch search of one face; fills first and second eye in frame
// pixels (empty when not found).
void SearchPatch(DqDetector* d, DqFaceTrack* t, const GtRect& F, int32_t a, GtRect* first,
                 GtRect* second) {
  *first = *second = GtRect{0, 0, 0, 0};
  const bool still = !(d->flags & DQ_FLAG_VIDEO);
  const int32_t w = F.width, h = F.height;
  const int32_t cls = d->stats->brightnessClass;
  int32_t s = 1024, r = 1024;
  // s is the frame-to-patch scale and r the inverse, both with 1024 as one. Either case brings the
  // patch to about 51 pixels wide: w = 102 gives s = 512 and r = 2048, while w = 25 gives s =
  // 2088, an enlargement. Otherwise the patch keeps the frame's resolution. The division needs w
  // above zero, which DqFindEyes checks before calling.
  if ((static_cast<int64_t>(w) * h > 5202 && cls != 1 && cls != 2) || w <= 50) {
    s = 52224 / w;
    r = (w << 10) / 51;
  }
  // Wu and Hu are the usable patch size, the height being about 0.7 of the face height. A 102 by
  // 102 face gives 51 by 36.
  const int32_t Wu = R10(static_cast<int64_t>(w) * s);
  const int32_t Hu = R10(static_cast<int64_t>(R10(717LL * h)) * s);
  if (Wu < 2 || Hu < 2) return;
  // The buffers use even dimensions, but the scan and the vote map keep to Wu and Hu.
  const int32_t We = (Wu + 1) & ~1, He = (Hu + 1) & ~1;
  DqBuffer* patch = DqAllocBuffer(d->heap, static_cast<uint32_t>(We), static_cast<uint32_t>(He), 1);
  DqBuffer* pi = DqAllocBuffer(d->heap, static_cast<uint32_t>(We), static_cast<uint32_t>(He), 4);
  DqBuffer* pq = DqAllocBuffer(d->heap, static_cast<uint32_t>(We), static_cast<uint32_t>(He), 4);
  int32_t* votes = nullptr;
  // Taken before the first jump to cleanup, because Restore runs on that path as well.
  const Saved saved = Save(d);
  // Top of the band relative to the face's top, in unscaled pixels. It is negative, so the band
  // starts above the face: h = 100 gives 27 - 35 = -8, and the band of 70 rows then reaches row
  // 62.
  const int32_t bandTop = R10(280LL * h) - ((717 * h + 512) >> 11);
  // The block that follows keeps later initialised locals in an inner scope, since C++ forbids a
  // goto that jumps past initialisations into their scope.
  if (!patch || !pi || !pq) goto cleanup;
  {
    // The face centre is passed along with the angle. The mapping back to frame pixels further
    // down turns about the same centre, so the two must change together.
    DqRotatePatch(d->cur.frame, patch, a, F.x, F.y + bandTop, F.x + w / 2, F.y + h / 2, r);
    d->searchRegion = GtRect{0, 0, We, He};
    d->luma = patch;
    d->integral = pi;
    d->squared = pq;
    // The patch is already upright, so the windows are evaluated with the roll 0 feature table
    // whatever the roll of the face.
    d->viewRoll = 0;
    d->viewOutOfPlane = 0;
    d->windowSide = 14;
    d->faceThreshold = 100;
    const GtRect all = {0, 0, We, He};
    DqBuildPatchIntegrals(static_cast<uint32_t>(We), static_cast<const uint8_t*>(patch->pixels),
                          static_cast<uint32_t>(We), static_cast<uint32_t*>(pi->pixels),
                          static_cast<uint32_t*>(pq->pixels), d->sqShift, DqCurveForClass(cls),
                          &all, 0);
    uint32_t scales[4];
    int32_t levels = 0;
    // A resized patch has a known width, so its scales are fixed: 1390, 1243, 1097 and 1024 give
    // windows of 19, 17, 15 and 14 pixels. The smallest is tried only for still images.
    if (s != 1024) {
      scales[levels++] = 1390;
      scales[levels++] = 1243;
      scales[levels++] = 1097;
      if (still) scales[levels++] = 1024;
    } else {
      // At native resolution the largest windows are about a third of the face width, shrinking by
      // about 9 percent a level. q turns a side into a scale relative to the 14 pixel base window:
      // w = 60 gives e = 20, q(20) = 1463, and a window side of 20 again.
      const int32_t e = (341 * w + 512) >> 10;
      const int32_t e2 = R10(931LL * e);
      auto q = [](int64_t v) { return static_cast<uint32_t>(R10(74898 * v)); };
      scales[levels++] = q(R10(1126LL * e));
      scales[levels++] = q(e);
      scales[levels++] = q(e2);
      if (still) scales[levels++] = q(R10(931LL * e2));
    }
    // Score budget for one half of the patch at one level. It ends the scan early only for a
    // verified face.
    const uint32_t limit = (d->effort & 64) ? (still ? 1600 : 800) : (still ? 800 : 400);
    for (int32_t level = 0; level < levels; ++level) {
      const uint32_t scale = scales[level];
      const int32_t size = static_cast<int32_t>((14ull * scale + 512) >> 10);
      // Scales below the base window are skipped, for example side 13, which q turns into scale
      // 951.
      if (size < 14) continue;
      d->scale = scale;
      // areaNorm and the shift pair depend on the window size, so they are refreshed at each level
      // before DqEvaluateEyeWindow reads them.
      d->areaNorm = DqAreaNorm(scale);
      DqShiftPair(d, static_cast<uint32_t>(size), &d->shiftA, &d->shiftB);
      // The step is about 12 percent of the window, or 6 percent for still images with the effort
      // bit set: a 19 pixel window moves by 2 or by 1. Neighbours are probed half a step away, and
      // both distances are kept at 1 or more so the scan advances.
      int32_t step = Max((123 * size + 512) >> 10, 1);
      if (still && (d->effort & 64)) step = Max((61 * size + 512) >> 10, 1);
      const int32_t g = Max(step >> 1, 1);
      // The longer side is split in two and each half has its own score total, so a strong
      // response in one half cannot use up the budget of the other.
      for (int32_t half = 0; half < 2; ++half) {
        int32_t c0, c1, r0, r1;
        if (Wu - 2 > Hu - 2) {
          c0 = half == 0 ? 1 : Wu / 2;
          c1 = half == 0 ? Wu / 2 : Wu - 1;
          r0 = 1;
          r1 = Hu - 1;
        } else {
          r0 = half == 0 ? 1 : Hu / 2;
          r1 = half == 0 ? Hu / 2 : Hu - 1;
          c0 = 1;
          c1 = Wu - 1;
        }
        const int32_t cx = (c0 + c1) / 2, cy = (r0 + r1) / 2;
        uint32_t total = 0;
        // Windows centred inside this disc on the patch's middle column are skipped. For Wu = 51
        // it lies at row 31 with radius 9.
        const int32_t noseY = R10(614LL * Wu);
        const int64_t noseR = R10(189LL * Wu);
        bool endHalf = false;
        // The half is searched outwards from its centre in square rings, so the early exit favours
        // windows near the centre. The search ends once a ring lies beyond the half on all four
        // sides.
        for (int32_t ring = 0; ring <= 98 && !endHalf; ++ring) {
          const int32_t left = cx - ring * step, right = cx + ring * step;
          const int32_t top = cy - ring * step, bottom = cy + ring * step;
          if (left < c0 && top < r0 && right > c1 && bottom > r1) break;
          for (int32_t y = top; y <= bottom && !endHalf; y += step) {
            const bool edgeRow = y == top || y == bottom;
            // The top and bottom rows of a ring are walked step by step, while the rows between
            // visit only the left and right columns, so no window of an earlier ring is evaluated
            // again.
            for (int32_t x = left; x <= right; x += (edgeRow || ring == 0) ? step : right - left) {
              // x and y start at 1 because the evaluator reads the integrals one column and one
              // row before the window.
              if (x >= 1 && y >= 1 && x <= Wu - 1 && y <= Hu - 1 && x + size / 2 <= c1 &&
                  y + size / 2 <= r1) {
                const int64_t ex = x + size / 2 - Wu / 2, ey = y + size / 2 - noseY;
                if (ex * ex + ey * ey >= noseR * noseR) {
                  const int32_t s1 = DqEvaluateEyeWindow(d, x, y);
                  if (s1 >= 1) {
                    int32_t sum = s1, best = s1, bx = x, by = y;
                    total += static_cast<uint32_t>(s1);
                    // The four diagonal neighbours need no range test here, since the evaluator
                    // returns a negative code for a window that leaves the patch. Their scores add
                    // to the support, and the best of the five positions becomes the candidate's
                    // corner.
                    const int32_t nb[4][2] = {{x - g, y - g}, {x + g, y - g}, {x - g, y + g}, {x + g, y + g}};
                    for (const auto& p : nb) {
                      const int32_t v = DqEvaluateEyeWindow(d, p[0], p[1]);
                      if (v < 1) continue;
                      sum += v;
                      total += static_cast<uint32_t>(v);
                      if (v > best) {
                        best = v;
                        bx = p[0];
                        by = p[1];
                      }
                    }
                    // A candidate needs a combined score of 100 from the five windows, although
                    // weaker sums still count towards the budget. If the allocation fails the
                    // candidate is dropped and the scan goes on.
                    if (sum >= 100) {
                      DqEyeCandidate* c = static_cast<DqEyeCandidate*>(
                          HeapAlloc(d->heap, sizeof(DqEyeCandidate)));
                      if (c) {
                        *c = DqEyeCandidate{{nullptr, nullptr}, bx, by, size, size, sum, sum};
                        DqListAppend(&d->eyeCandidates, &c->link);
                      }
                    }
                    if (t->verified && total > limit) {
                      endHalf = true;
                      break;
                    }
                  }
                }
              }
              // Ring 0 is a single window with left equal to right, so the row ends after one
              // pass.
              if (right == left) break;
            }
          }
        }
      }
    }
    // Votes and peaks.
    const int32_t n = Max(Wu, Hu), m = Min(n, 42);
    // The longer side of the vote map is at most 42 cells. A 51 by 36 patch gives q = 843, a map
    // of 42 by 30, and a voting block of b = 5 cells.
    const int32_t q = (m << 10) / n;
    const int32_t mw = (Wu * q + 512) >> 10, mh = (Hu * q + 512) >> 10;
    const int32_t b = Max((Max(mw, mh) + 4) >> 3, 3);
    // One block holds the votes followed by their integral image. The extra 4 bytes keep the
    // request above zero for an empty map.
    votes = static_cast<int32_t*>(HeapAlloc(d->heap, static_cast<uint32_t>(2 * mw * mh * 4 + 4)));
    if (!votes || mw <= 0 || mh <= 0) goto cleanup;
    int32_t* integ = votes + mw * mh;
    memset(votes, 0, static_cast<size_t>(2 * mw * mh) * 4);
    for (DqListNode* nd = d->eyeCandidates.next; nd != &d->eyeCandidates; nd = nd->next) {
      const DqEyeCandidate* c = CandidateOf(nd);
      // A candidate votes with its score in a small block at the middle of its scaled window, not
      // over the whole window, which keeps close peaks apart. Width 19 scales to 16 cells, so a
      // block of 5 starts 5 cells in. Parts outside the map are clipped.
      const int32_t k = Min(b, c->width);
      const int32_t off = (((c->width * q + 512) >> 10) - k) / 2;
      const int32_t vx = ((c->x * q + 512) >> 10) + off, vy = ((c->y * q + 512) >> 10) + off;
      for (int32_t yy = Max(vy, 0); yy < Min(vy + k, mh); ++yy) {
        for (int32_t xx = Max(vx, 0); xx < Min(vx + k, mw); ++xx) votes[yy * mw + xx] += c->score;
      }
    }
    for (int32_t yy = 0; yy < mh; ++yy) {
      int32_t run = 0;
      for (int32_t xx = 0; xx < mw; ++xx) {
        run += votes[yy * mw + xx];
        integ[yy * mw + xx] = run + (yy > 0 ? integ[(yy - 1) * mw + xx] : 0);
      }
    }
    auto box = [&](int32_t bc, int32_t br) {
      // Cells bc + 1 .. bc + b, br + 1 .. br + b.
      return integ[(br + b) * mw + bc + b] - integ[br * mw + bc + b] - integ[(br + b) * mw + bc] +
             integ[br * mw + bc];
    };
    int32_t p1x = -1, p1y = -1, p1 = 0;
    // The bound keeps the far corner of the box at the last row or column. A map too small for one
    // box leaves p1 at 0, and no eye is reported.
    for (int32_t r0b = 0; r0b <= mh - b - 1; ++r0b) {
      for (int32_t c0b = 0; c0b <= mw - b - 1; ++c0b) {
        const int32_t v = box(c0b, r0b);
        if (v > p1) {
          p1 = v;
          // Centre cell of the summed box, c0b + 3 for b = 5. The strict comparison keeps the
          // first of equal peaks in row order.
          p1x = c0b + (b + 1) / 2;
          p1y = r0b + (b + 1) / 2;
        }
      }
    }
    int32_t p2x = -1, p2y = -1, p2 = 0;
    if (p1 > 0) {
      // The second peak must lie more than about 0.4 of the map's longer side from the first, 17
      // cells for m = 42. Otherwise the flank of the strongest peak would be taken for the other
      // eye.
      const int64_t sep = R10(410LL * m);
      for (int32_t r0b = 0; r0b <= mh - b - 1; ++r0b) {
        for (int32_t c0b = 0; c0b <= mw - b - 1; ++c0b) {
          const int32_t ccx = c0b + (b + 1) / 2, ccy = r0b + (b + 1) / 2;
          const int64_t ddx = ccx - p1x, ddy = ccy - p1y;
          if (ddx * ddx + ddy * ddy <= sep * sep) continue;
          const int32_t v = box(c0b, r0b);
          if (v > p2) {
            p2 = v;
            p2x = ccx;
            p2y = ccy;
          }
        }
      }
    }
    const int32_t back = (n << 10) / m;
    auto up = [back](int32_t v) { return (v * back + 512) >> 10; };
    // The stronger peak goes to second only provisionally; the order is settled by position below.
    if (p1 > 0) *second = RectAtPeak(d, up(p1x), up(p1y));
    if (p2 > 0) *first = RectAtPeak(d, up(p2x), up(p2y));
    const int32_t cc1 = Empty(*first) ? 0 : first->x + first->width / 2;
    const int32_t cc2 = Empty(*second) ? 0 : second->x + second->width / 2;
    bool keep;
    // A lone eye is assigned by the half of the patch it lies in. With two eyes, first is the one
    // further left in the upright patch.
    if (Empty(*first) && !Empty(*second)) keep = cc2 >= Wu / 2;
    else if (Empty(*second) && !Empty(*first)) keep = cc1 <= Wu / 2;
    else keep = cc1 <= cc2;
    if (!keep) {
      const GtRect tmp = *first;
      *first = *second;
      *second = tmp;
    }
    int32_t sine, cosine;
    DqSinCosQ16(a, &sine, &cosine);
    GtRect* eyes[2] = {first, second};
    for (GtRect* e : eyes) {
      if (Empty(*e)) continue;
      // Sizes and positions return to unscaled pixels first, because bandTop and the face
      // dimensions used next are unscaled.
      if (s != 1024) {
        e->x = static_cast<int32_t>((static_cast<int64_t>(e->x) << 10) / s);
        e->y = static_cast<int32_t>((static_cast<int64_t>(e->y) << 10) / s);
        e->width = static_cast<int32_t>((static_cast<uint32_t>(e->width) << 10) / static_cast<uint32_t>(s));
        e->height = static_cast<int32_t>((static_cast<uint32_t>(e->height) << 10) / static_cast<uint32_t>(s));
      }
      const int64_t dx = e->x + e->width / 2 - w / 2;
      const int64_t dy = bandTop + e->y + e->height / 2 - h / 2;
      // The eye centre is turned about the face centre by the roll, then half the eye size is
      // taken off to get the corner. With no rotation this reduces to F.x + e->x. The square
      // itself is not rotated.
      const int64_t X = F.x - e->width / 2 + w / 2 + ((cosine * dx - sine * dy + 32768) >> 16);
      const int64_t Y = F.y - e->height / 2 + h / 2 + ((sine * dx + cosine * dy + 32768) >> 16);
      // An eye that would cross the frame border is discarded whole, not clipped.
      if (Y < 0 || Y + e->height > d->frameHeight || X < 0 || X + e->width > d->frameWidth ||
          e->width == 0 || e->height == 0) {
        *e = GtRect{0, 0, 0, 0};
        continue;
      }
      e->x = static_cast<int32_t>(X);
      e->y = static_cast<int32_t>(Y);
    }
  }
cleanup:
  // Restoring comes before the buffers are freed, as the detector's luma and integral pointers
  // still refer to the patch. Emptying the candidate list lets the next face start without votes
  // from this one.
  Restore(d, saved);
  FreeCandidates(d);
  if (votes) HeapFree(d->heap, votes);
  DqFreeBuffer(d->heap, &patch);
  DqFreeBuffer(d->heap, &pi);
  DqFreeBuffer(d->heap, &pq);
}

bool Overlap(const GtRect& a, const GtRect& b) { return DqIntersection(&a, &b) > 0; }

}  // namespace

// Nearest-entry search over the sine table for whole degrees from 0 to 90, with s scaled by 65536.
// On a tie the larger angle wins. The sign is not handled here, so DqAngleBetweenRects passes
// magnitudes and adds the quadrant itself.
int32_t DqArcSinDegrees(int32_t s) {
  int32_t best = 0;
  int64_t bestDist = -1;
  for (int32_t deg = 0; deg <= 90; ++deg) {
    int64_t dist = static_cast<int64_t>(kDqSinQ16[deg]) - s;
    if (dist < 0) dist = -dist;
    if (bestDist < 0 || dist <= bestDist) {
      bestDist = dist;
      best = deg;
    }
  }
  return best;
}

void DqAngleBetweenRects(const GtRect* A, const GtRect* B, int32_t fw, int32_t dflt, int32_t* roll,
                         int32_t* distance) {
  *roll = dflt;
  *distance = 0;
  // The defaults, dflt and distance 0, stand on each early return, so a distance of 0 tells the
  // caller that no angle was measured.
  if (A->width == 0 || B->width == 0) return;
  const int64_t dx = (A->x + A->width / 2) - (B->x + B->width / 2);
  const int64_t dy = (A->y + A->height / 2) - (B->y + B->height / 2);
  const int64_t q = dx * dx + dy * dy;
  if (q == 0) return;
  const int32_t dist = static_cast<int32_t>(Isqrt64(q));
  // Squares make the ratio sign-free, and the root of a value scaled by 65536 is scaled by 256,
  // hence the final shift by 8. For dx = -40 and dy = -10, 6553600 / 1700 = 3855, root 62, result
  // 15872, which is nearest to 14 degrees.
  auto sine = [q](int64_t t) {
    return static_cast<int32_t>(DqIsqrt(static_cast<uint32_t>(((t * t) << 16) / q)) << 8);
  };
  int32_t r;
  // The four cases cover the circle for the direction from A to B with y pointing down: B right
  // and below gives 0 to 90, left and below 90 to 180, left and above -180 to -90, right and above
  // -90 to 0.
  if (dx <= 0 && dy <= 0) r = DqArcSinDegrees(sine(dy));
  else if (dx > 0 && dy <= 0) r = DqArcSinDegrees(sine(dx)) + 90;
  else if (dx >= 0 && dy > 0) r = DqArcSinDegrees(sine(dy)) - 180;
  else r = DqArcSinDegrees(sine(dx)) - 90;
  const int32_t diff = r - dflt;
  // A pair is trusted only within 20 degrees of the expected roll and when the eyes are more than
  // a quarter of the face width apart, over 26 pixels for fw = 102.
  if (diff > 20 || diff < -20 || dist <= (fw + 2) >> 2) return;
  *roll = r;
  *distance = dist;
}

int32_t DqEvaluateEyeWindow(DqDetector* d, int32_t x, int32_t y) {
  // Expects scale, areaNorm and the shift pair to be set for the same level. Results below 1 mean
  // rejection: -101 for a window out of range or a missing model, -103 for unsuitable contrast.
  const int32_t z = static_cast<int32_t>((14ull * d->scale) >> 10);
  const GtRect& reg = d->searchRegion;
  // The window's integral corners sit at x - 1 and x - 1 + z, so both must fall inside the region
  // before anything is read.
  if (x - 1 < reg.x || y - 1 < reg.y || x - 1 >= reg.x + reg.width - z ||
      y - 1 >= reg.y + reg.height - z) {
    return -101;
  }
  const int64_t stride = d->integral->width;
  const uint32_t* I = static_cast<const uint32_t*>(d->integral->pixels) + (y - 1) * stride + (x - 1);
  const uint32_t* Q = static_cast<const uint32_t*>(d->squared->pixels) + (y - 1) * stride + (x - 1);
  auto box = [&](const uint32_t* p) {
    // Unsigned wrap-around cancels in these differences, so the box sum is right even when the
    // running totals have overflowed, as long as the sum itself fits 32 bits.
    return p[z * stride + z] - p[z] - p[z * stride] + p[0];
  };
  const uint32_t S1 = box(I), S2 = box(Q);
  const uint32_t zz = static_cast<uint32_t>(z) * static_cast<uint32_t>(z);
  const uint32_t v = (((zz >> 2) * (S2 >> d->shiftA)) >> d->shiftB) - (S1 >> 10) * (S1 >> 10);
  // Near-uniform windows stop here. It also guarantees that v is at least 1, so the root in the
  // next division is not zero.
  if (v <= ((zz * zz) >> d->stats->varianceShift)) return -103;
  const uint32_t c = zz / DqIsqrt(v);
  // c falls as contrast rises, so this turns away windows with too much variation: with z = 19, zz
  // = 361 and a root of 26 gives 13.
  if (c < 14) return -103;
  const DqCascade* eye = d->models->eye;
  const DqFeatureTable* table = DqFeatureTableFor(DqRollIndex(d->viewRoll), 0);
  if (!eye || !table) return -101;
  DqWindowContext ctx;
  ctx.integral = I;
  ctx.stride = static_cast<uint32_t>(stride);
  ctx.scale = d->scale;
  ctx.roll = d->viewRoll;
  ctx.cellStep = static_cast<int32_t>(d->scale >> 10);
  ctx.cellRowStep = static_cast<int32_t>(stride) * ctx.cellStep;
  ctx.windowSide = 14;
  ctx.contrastNorm = static_cast<int32_t>(c);
  ctx.areaNorm = d->areaNorm;
  ctx.tolerance = 0;
  ctx.features = table;
  return DqEvaluateCascade(&ctx, eye);
}

// Runs only with DQ_FLAG_EYE_SEARCH: the other mode bit that could ask for it
// is among the refused flags.
int32_t DqFindEyes(DqDetector* d) {
  if (!(d->flags & DQ_FLAG_EYE_SEARCH)) return DQ_UNSUPPORTED;
  const bool video = (d->flags & DQ_FLAG_VIDEO) != 0;
  for (DqListNode* node = d->faces.next; node != &d->faces; node = node->next) {
    DqFaceTrack* t = DqTrackOf(node);
    const GtRect rect = t->rect;
    // Faces skipped by any of these tests keep the eye data they already had, since it is cleared
    // only further down.
    if (t->viewOutOfPlane == 90 || t->viewOutOfPlane == -90) continue;
    if (rect.width < static_cast<int64_t>(d->eyeMinWidth)) continue;
    // A maximum of 0 means no upper limit.
    if (d->eyeMaxWidth != 0 && rect.width > static_cast<int64_t>(d->eyeMaxWidth)) continue;
    if (t->missedFrames > 2) continue;
    // A face carried over for one or two frames is searched only while its area stays within 20
    // percent of startArea: 10000 against 110 * 110 gives 21 and is skipped.
    if ((t->missedFrames == 1 || t->missedFrames == 2) && t->startArea != 0) {
      int64_t change = static_cast<int64_t>(t->startArea) - static_cast<int64_t>(rect.width) * rect.height;
      if (change < 0) change = -change;
      if (100 * change / t->startArea > 20) continue;
    }
    // The ratio has 1024 as one face width, so horizontal motion above about a fifth of the width
    // rules the face out.
    if (t->motionRatio[0] > 205) continue;
    if (d->swappedFrames) DqSwapFrames(d);
    GtRect F = rect;
    // The smoothed rectangle is steadier, but it is used only when each edge is within about 15
    // percent of the measured one, under 15 pixels for a width of 100.
    if (video) {
      const GtRect& o = t->outRect;
      const int64_t ex = (154LL * rect.width) >> 10, ey = (154LL * rect.height) >> 10;
      auto near = [](int64_t a, int64_t b, int64_t lim) { return (a > b ? a - b : b - a) < lim; };
      if (near(o.x, rect.x, ex) && near(o.x + o.width, rect.x + rect.width, ex) &&
          near(o.y, rect.y, ey) && near(o.y + o.height, rect.y + rect.height, ey)) {
        F = o;
      }
    }
    const int32_t gap = t->viewRoll - t->face.roll;
    const int32_t absGap = gap < 0 ? -gap : gap;
    // The roll from earlier eye positions replaces the view roll only when they differ by 16 to 19
    // degrees.
    const int32_t a = (absGap >= 16 && absGap <= 19) ? t->face.roll : t->viewRoll;
    t->face.firstEye = t->face.secondEye = GtRect{0, 0, 0, 0};
    GtRect first{0, 0, 0, 0}, second{0, 0, 0, 0};
    const int32_t w = F.width;
    // Both eyes stay empty for a face this small, and the code below then falls back to the view
    // roll and a distance of 0.
    if ((((341 * w + 512) >> 10) < 14 || w <= 50) && static_cast<uint32_t>(w) < d->pub.minFace) {
      t->face.eyeSearchMarks[0] = t->face.eyeSearchMarks[1] = t->face.eyeSearchMarks[2] = -100;
    } else if (F.width > 0 && F.height > 0) {
      SearchPatch(d, t, F, a, &first, &second);
    }
    if (d->swappedFrames) DqSwapFrames(d);
    // Roll and size.
    int32_t roll, dist;
    DqAngleBetweenRects(&first, &second, rect.width, t->viewRoll, &roll, &dist);
    t->face.roll = roll;
    t->eyeDistance = dist;
    // Eye side scaled by 1024: half the eye distance, or about 0.23 of the face width when no
    // distance was measured. A distance of 40 gives side 20.
    const int64_t Z = dist != 0 ? static_cast<int64_t>(dist) * 512 : 232LL * rect.width;
    const int32_t side = static_cast<int32_t>((Z + 512) >> 10);
    GtRect* eyes[2] = {&first, &second};
    for (GtRect* e : eyes) {
      if (Empty(*e)) continue;
      // Resizes around the same centre: x = 100 with width 14 and side 20 moves to 97. The new
      // size is then limited by the frame.
      const int32_t nx = Max(static_cast<int32_t>((e->width * 512LL + e->x * 1024LL - Z / 2 + 512) >> 10), 0);
      const int32_t ny = Max(static_cast<int32_t>((e->height * 512LL + e->y * 1024LL - Z / 2 + 512) >> 10), 0);
      e->x = nx;
      e->y = ny;
      e->width = Min(d->frameWidth - 1 - nx, side);
      e->height = Min(d->frameHeight - 1 - ny, side);
    }
    // Unsmoothed rectangles, kept so that smoothing can be undone below.
    const GtRect copies[2] = {first, second};
    if (Empty(first)) {
      t->eyeHistoryCount[0] = t->eyeHistoryCount[1] = 0;
    } else {
      for (int32_t k = 0; k < 2; ++k) {
        GtRect& e = *eyes[k];
        int32_t& count = t->eyeHistoryCount[k];
        GtRect* hist = t->eyeHistory[k];
        // Averaging continues only while the eye overlaps its previous position. An empty second
        // eye overlaps nothing, so its history restarts as well.
        if (count != 0 && !Overlap(e, hist[(count - 1) % 5])) count = 0;
        hist[count % 5] = e;
        ++count;
        if (count >= 2) {
          const int32_t kk = Min(count, 5);
          int64_t sum[4] = {0, 0, 0, 0};
          for (int32_t i = 0; i < kk; ++i) {
            sum[0] += hist[i].x;
            sum[1] += hist[i].y;
            sum[2] += hist[i].width;
            sum[3] += hist[i].height;
          }
          auto avg = [&](int64_t v) { return static_cast<int32_t>((v * (1024 / kk) + 512) >> 10); };
          const GtRect M = {avg(sum[0]), avg(sum[1]), avg(sum[2]), avg(sum[3])};
          const int64_t need = (static_cast<int64_t>(M.width) * M.height * 614 + 512) >> 10;
          // The mean is published when it shares at least 60 percent of its area with the new
          // position. Otherwise a blend of three parts mean to one part new position follows real
          // movement faster.
          if (DqIntersection(&M, &e) >= need) {
            e = M;
          } else {
            e = GtRect{(3 * M.x + e.x) >> 2, (3 * M.y + e.y) >> 2, (3 * M.width + e.width) >> 2,
                       (3 * M.height + e.height) >> 2};
          }
        }
      }
    }
    // Smoothing must not push the eyes into each other, nor any part of one outside the published
    // face. The first case reverts both eyes, the second only the eye concerned.
    if (!Empty(first) && !Empty(second) && Overlap(first, second)) {
      first = copies[0];
      second = copies[1];
    } else {
      for (int32_t k = 0; k < 2; ++k) {
        GtRect& e = *eyes[k];
        if (Empty(e)) continue;
        const uint64_t area = static_cast<uint64_t>(e.width) * static_cast<uint64_t>(e.height);
        if (area > DqIntersection(&e, &t->outRect)) e = copies[k];
      }
    }
    t->face.firstEye = first;
    t->face.secondEye = second;
    // Centres are stored scaled by 1024: x = 100 and width 20 give 220 * 512 = 112640, which is
    // 110 * 1024.
    t->face.eyeCentres[0] = Empty(first) ? 0 : (2 * first.x + first.width) * 512;
    t->face.eyeCentres[1] = Empty(first) ? 0 : (2 * first.y + first.height) * 512;
    t->face.eyeCentres[2] = Empty(second) ? 0 : (2 * second.x + second.width) * 512;
    t->face.eyeCentres[3] = Empty(second) ? 0 : (2 * second.y + second.height) * 512;
    // Measured again because smoothing or reverting may have moved the eyes since the first
    // measurement.
    DqAngleBetweenRects(&first, &second, rect.width, t->viewRoll, &roll, &dist);
    t->face.roll = roll;
    t->eyeDistance = dist;
    if (d->flags & DQ_FLAG_EYE_SEARCH) {
      // Without both eyes the roll is only the view roll, so the average starts over. It takes
      // effect from the fourth entry and spans at most ten.
      if (first.width == 0 || second.width == 0) t->rollCount = 0;
      t->rollHistory[t->rollCount % 10] = t->face.roll;
      ++t->rollCount;
      if (t->rollCount > 3) {
        const int32_t k = Min(t->rollCount, 10);
        int64_t sum = 0;
        for (int32_t i = 0; i < k; ++i) sum += t->rollHistory[i];
        t->face.roll = static_cast<int32_t>((((sum << 10) / k) + 512) >> 10);
      }
    }
    // Asked once for each face that was processed, after its results are stored, so an abort
    // leaves finished faces complete.
    if (d->progress(d->progressData, 1, 1) != 0) return DQ_ABORTED;
  }
  return DQ_OK;
}
