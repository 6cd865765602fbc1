// Face-list maintenance: grouping the records of one face, merging each group
// into its best record, suppressing the weaker of overlapping survivors and
// numbering the faces; and for video mode handing a face's identity to the
// record that found it again, dropping duplicates, and smoothing the
// published rectangles with a prediction of the next position.
#include "dq_internal.h"

// The overlap on each axis is the smaller far edge minus the larger near edge. The edges are
// summed in 64 bits so that x + width cannot overflow, and rectangles that only touch return 0.
uint32_t DqIntersection(const GtRect* a, const GtRect* b) {
  const int64_t ox = (a->x + static_cast<int64_t>(a->width) < b->x + static_cast<int64_t>(b->width)
                          ? a->x + static_cast<int64_t>(a->width)
                          : b->x + static_cast<int64_t>(b->width)) -
                     (a->x > b->x ? a->x : b->x);
  const int64_t oy = (a->y + static_cast<int64_t>(a->height) < b->y + static_cast<int64_t>(b->height)
                          ? a->y + static_cast<int64_t>(a->height)
                          : b->y + static_cast<int64_t>(b->height)) -
                     (a->y > b->y ? a->y : b->y);
  if (ox <= 0 || oy <= 0) return 0;
  return static_cast<uint32_t>(ox * oy);
}

namespace {

uint64_t Area(const GtRect& r) {
  return static_cast<uint64_t>(static_cast<uint32_t>(r.width)) * static_cast<uint32_t>(r.height);
}

// 100 x intersection > p x area, in 64 bits so that large faces compare
// right (the 32-bit products pass 2^32 for faces above 42 million pixels).
bool Over(uint64_t inter, uint64_t area, uint64_t p) { return 100 * inter > p * area; }

}  // namespace

// Works in three passes: label groups, fold each group into one representative, then let
// overlapping representatives compete. Suppressed faces take their label with them, so the
// remaining ids can have gaps.
void DqAssignFaceIds(DqDetector* d) {
  DqListNode* head = &d->faces;
  for (DqListNode* n = head->next; n != head; n = n->next) DqTrackOf(n)->face.id = 0;
  int32_t label = 1;
  for (DqListNode* n = head->next; n != head; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    if (t->face.id != 0) continue;
    t->face.id = label;
    // Members are compared only with the record that opened the group, not with each other, so the
    // grouping depends on list order.
    for (DqListNode* m = head->next; m != head; m = m->next) {
      DqFaceTrack* u = DqTrackOf(m);
      if (u->face.id != 0 || u->viewRoll != t->viewRoll) continue;
      const uint64_t inter = DqIntersection(&t->rect, &u->rect);
      // Both rectangles must be covered by more than 40 percent. Two 100 by 100 squares shifted
      // sideways by 30 share 7000 pixels and join; shifted by 60 they share exactly 40 percent and
      // stay apart.
      if (Over(inter, Area(t->rect), 40) && Over(inter, Area(u->rect), 40)) u->face.id = label;
    }
    ++label;
  }
  // Representatives wait on this side list, so whatever is left on the main list afterwards is a
  // merged duplicate that can be freed.
  DqListNode side;
  DqListInit(&side);
  for (int32_t l = 1; !DqListEmpty(head); ++l) {
    DqFaceTrack* rep = nullptr;
    bool repFrontal = false;
    for (DqListNode* n = head->next; n != head; n = n->next) {
      DqFaceTrack* t = DqTrackOf(n);
      if (t->face.id != l) continue;
      const bool frontal = t->viewOutOfPlane == 0;
      // A frontal record beats a turned one whatever the scores; the score decides only between
      // records of the same kind.
      if (!rep || (frontal && !repFrontal) || (frontal == repFrontal && t->score > rep->score)) {
        rep = t;
        repFrontal = frontal;
      }
    }
    // Labels are consecutive and each has at least one member, so the first label without a record
    // means that every group has been handled.
    if (!rep) {
      while (!DqListEmpty(head)) DqFreeFaceTrack(d, DqTrackOf(head->next));
      break;
    }
    const int64_t s = rep->score;
    for (DqListNode* n = head->next; n != head; n = n->next) {
      DqFaceTrack* m = DqTrackOf(n);
      if (m->face.id != l) continue;
      const int64_t rw = rep->rect.width, mw = m->rect.width;
      // Only members whose size is close to the representative's contribute: its width must be
      // between 0.8 and 1.2 times theirs.
      if (!(100 * rw > 80 * mw && 100 * rw < 120 * mw)) continue;
      const int64_t denom = static_cast<int64_t>(m->score) + s;
      if (denom == 0) continue;
      auto mix = [&](int32_t v, int32_t mv) {
        // Score-weighted mean: x = 100 with score 300 and x = 108 with score 100 give 102. The
        // rectangle is updated member by member while s stays fixed, so the result depends on list
        // order. Meeting the representative itself changes nothing.
        return static_cast<int32_t>((static_cast<int64_t>(v) * s + static_cast<int64_t>(mv) * m->score) / denom);
      };
      const GtRect cur = rep->rect;
      rep->rect = GtRect{mix(cur.x, m->rect.x), mix(cur.y, m->rect.y), mix(cur.width, m->rect.width),
                         mix(cur.height, m->rect.height)};
      // The published and previous rectangles follow the merged one, so later smoothing and motion
      // start from the same place.
      rep->outRect = rep->rect;
      rep->prevRect = rep->rect;
    }
    DqListUnlink(&rep->link);
    DqListAppend(&side, &rep->link);
  }
  while (!DqListEmpty(head)) DqFreeFaceTrack(d, DqTrackOf(head->next));
  while (!DqListEmpty(&side)) {
    DqListNode* n = side.next;
    DqListUnlink(n);
    DqListAppend(head, n);
  }
  for (DqListNode* a = head->next; a != head; a = a->next) {
    DqFaceTrack* A = DqTrackOf(a);
    for (DqListNode* b = head->next; b != head; b = b->next) {
      if (a == b) continue;
      DqFaceTrack* Bt = DqTrackOf(b);
      const uint64_t inter = DqIntersection(&A->rect, &Bt->rect);
      // Covering either rectangle by 40 percent is enough here, unlike in the grouping, so a small
      // face inside a large one is caught. Roll is not compared either.
      if (!(Over(inter, Area(A->rect), 40) || Over(inter, Area(Bt->rect), 40))) continue;
      const bool af = A->viewOutOfPlane == 0, bf = Bt->viewOutOfPlane == 0;
      DqFaceTrack* loser;
      if (af == bf) {
        const uint64_t sa = static_cast<uint32_t>(A->score) * Area(A->rect);
        const uint64_t sb = static_cast<uint32_t>(Bt->score) * Area(Bt->rect);
        loser = sa <= sb ? A : Bt;
      } else {
        loser = af ? Bt : A;
      }
      // The loser is only marked, as both loops are still walking the list. It goes on competing
      // with score 0, and the sweep below removes it.
      loser->score = 0;
    }
  }
  for (DqListNode* n = head->next; n != head;) {
    // The successor is read first because the node may be freed.
    DqListNode* next = n->next;
    if (DqTrackOf(n)->score == 0) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}

namespace {

// A rectangle width of 0 is the deletion mark set by DqMergeOverlapping and DqRemoveDuplicates.
// The marked records are released here, when no other walk over the list is running.
void RemoveZeroWidth(DqDetector* d) {
  for (DqListNode* n = d->faces.next; n != &d->faces;) {
    DqListNode* next = n->next;
    if (DqTrackOf(n)->rect.width == 0) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}

template <typename T>
void Exchange(T& a, T& b) {
  const T t = a;
  a = b;
  b = t;
}

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Every edge of `a` lies strictly within (allowance x width) >> 10 (x edges)
// and (allowance x height) >> 10 (y edges) of `ref`'s, sizes taken from `size`.
bool Near(const GtRect& a, const GtRect& ref, const GtRect& size, int64_t allowance) {
  // The limits are truncated and the comparisons strict, so a size of 100 with allowance 307 gives
  // 29 and lets an edge differ by up to 28 pixels. A limit that truncates to 0 rejects even
  // identical rectangles.
  const int64_t ex = (allowance * size.width) >> 10, ey = (allowance * size.height) >> 10;
  return Abs64(static_cast<int64_t>(ref.x) - a.x) < ex &&
         Abs64(static_cast<int64_t>(ref.x) + ref.width - a.x - a.width) < ex &&
         Abs64(static_cast<int64_t>(ref.y) - a.y) < ey &&
         Abs64(static_cast<int64_t>(ref.y) + ref.height - a.y - a.height) < ey;
}

}  // namespace

// Settles T against the record that overlaps it most. Without markOnly either record, T included,
// may be freed, so the caller has to continue with *survivor. That is written only when a merge
// took place and keeps its old value on the early returns.
void DqMergeOverlapping(DqDetector* d, DqFaceTrack* T, DqFaceTrack** survivor, int32_t markOnly,
                        int32_t strict) {
  DqFaceTrack* B = nullptr;
  uint64_t I = 0;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* u = DqTrackOf(n);
    if (u == T || u->rect.width == 0) continue;
    const uint64_t inter = DqIntersection(&T->rect, &u->rect);
    // The first live record is taken even without overlap, so B stays null only when T has no
    // other record to meet. The test below then deals with an overlap of 0.
    if (!B || inter > I) {
      B = u;
      I = inter;
    }
  }
  if (!B) return;
  const uint64_t aT = Area(T->rect), aB = Area(B->rect);
  // With strict at 0 any shared pixel is enough; otherwise more than 15 percent of either area
  // must be shared.
  if (strict == 0 ? I == 0 : !(Over(I, aT, 15) || Over(I, aB, 15))) return;
  DqFaceTrack* keeper;
  // Strong mutual overlap means one face found twice. The keeper holds on to its own rect and
  // score and takes over the identity, smoothing state and counters of the other, which leaves the
  // published face continuous.
  if (Over(I, aT, 40) && Over(I, aB, 40)) {
    DqFaceTrack* giver = T;
    keeper = B;
    // A turned B does not replace T when records are only marked; the roles swap, and T takes over
    // B's state.
    if (markOnly && B->viewOutOfPlane != 0) {
      keeper = T;
      giver = B;
    }
    keeper->prevRect = giver->prevRect;
    keeper->outRect = giver->outRect;
    keeper->meanRect = giver->meanRect;
    keeper->age = giver->age;
    keeper->face.id = giver->face.id;
    keeper->face.roll = giver->face.roll;
    keeper->eyeDistance = giver->eyeDistance;
    keeper->motionRatio[0] = giver->motionRatio[0];
    keeper->motionRatio[1] = giver->motionRatio[1];
    keeper->motion[0] = giver->motion[0];
    keeper->motion[1] = giver->motion[1];
    keeper->predictedRect = giver->predictedRect;
    keeper->historyCount = giver->historyCount;
    keeper->rollCount = giver->rollCount;
    keeper->eyeHistoryCount[0] = giver->eyeHistoryCount[0];
    keeper->eyeHistoryCount[1] = giver->eyeHistoryCount[1];
    // Unlike the copied fields the confirmations are added, so the keeper carries the support of
    // both.
    keeper->confirmations += giver->confirmations;
    // The histories move with the identity; each block keeps one owner.
    Exchange(keeper->history, giver->history);
    Exchange(keeper->rollHistory, giver->rollHistory);
    Exchange(keeper->eyeHistory[0], giver->eyeHistory[0]);
    Exchange(keeper->eyeHistory[1], giver->eyeHistory[1]);
    // Marking leaves the node in the list, so a walk in progress stays valid until the zero-width
    // records are swept.
    if (markOnly) giver->rect.width = 0;
    else DqFreeFaceTrack(d, giver);
  } else {
    // With weaker overlap no identity moves. T survives only with more than 4 confirmations and a
    // size nearer to its starting width than B's: from 100, T at 104 by 104 drifts 4 and beats B
    // at 90 by 90.
    const int64_t start = T->startRect.width;
    const int64_t driftT = Abs64((static_cast<int64_t>(T->rect.width) + T->rect.height) / 2 - start);
    const int64_t driftB = Abs64((static_cast<int64_t>(B->rect.width) + B->rect.height) / 2 - start);
    DqFaceTrack* loser;
    if (T->confirmations > 4 && driftT < driftB) {
      // Each win costs two confirmations, so T cannot go on displacing competitors without gaining
      // new support.
      T->confirmations -= 2;
      keeper = T;
      loser = B;
    } else {
      keeper = B;
      loser = T;
    }
    if (markOnly) loser->rect.width = 0;
    else DqFreeFaceTrack(d, loser);
  }
  if (survivor) *survivor = keeper;
}

void DqRemoveDuplicates(DqDetector* d) {
  for (DqListNode* a = d->faces.next; a != &d->faces; a = a->next) {
    DqFaceTrack* A = DqTrackOf(a);
    // The walk for A stops as soon as A itself is marked, so a removed record cannot eliminate
    // others.
    for (DqListNode* b = d->faces.next; b != &d->faces && A->rect.width != 0; b = b->next) {
      DqFaceTrack* B = DqTrackOf(b);
      if (a == b || B->rect.width == 0) continue;
      const uint64_t inter = DqIntersection(&A->outRect, &B->outRect);
      const uint64_t aA = Area(A->outRect), aB = Area(B->outRect);
      // Duplicates are judged by the published rectangles: more than 25 percent of either one
      // covered is enough.
      if (!(Over(inter, aA, 25) || Over(inter, aB, 25))) continue;
      DqFaceTrack* loser;
      // Among records equally up to date the older one stays, which keeps the longer-running
      // identity. Otherwise score times area decides, and B is dropped on a tie.
      if (A->age != B->age && A->missedFrames == B->missedFrames) {
        loser = A->age < B->age ? A : B;
      } else {
        const uint64_t sA = static_cast<uint64_t>(static_cast<uint32_t>(A->score)) * aA;
        const uint64_t sB = static_cast<uint64_t>(static_cast<uint32_t>(B->score)) * aB;
        loser = sA < sB ? A : B;
      }
      loser->rect.width = 0;
    }
  }
  RemoveZeroWidth(d);
}

int32_t DqUpdateFacePositions(DqDetector* d, int32_t W, int32_t H) {
  const int64_t lumaMax = d->cur.frame->width > d->cur.frame->height ? d->cur.frame->width
                                                                      : d->cur.frame->height;
  // Edge tolerance with 1024 as the full face size: about 30 percent, reduced in proportion when
  // the longer frame side is below 320. A side of 160 gives 153.
  const int64_t A = 307 * (lumaMax < 320 ? lumaMax : 320) / 320;
  int32_t fast = 0;
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    t->face.trackedOnly = t->missedFrames != 0 ? 1 : 0;
    // Kept before prevRect is overwritten, because the motion estimate further down needs the
    // position from the previous call.
    const GtRect oldPrev = t->prevRect;
    t->prevRect = t->rect;
    const GtRect r = t->rect;
    GtRect mean{0, 0, 0, 0};
    bool haveMean = false;
    // A measurement close to the published rectangle is treated as jitter and averaged, while
    // anything further away is handled as real movement in the other branch.
    if (Near(r, t->outRect, r, A)) {
      t->history[t->historyCount % 10] = r;
      ++t->historyCount;
      const int32_t k = t->historyCount < 10 ? t->historyCount : 10;
      // Until three positions are stored the published rectangle does not move at all.
      if (k >= 3) {
        int64_t sum[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < k; ++i) {
          sum[0] += t->history[i].x;
          sum[1] += t->history[i].y;
          sum[2] += t->history[i].width;
          sum[3] += t->history[i].height;
        }
        auto avg = [k](int64_t v) { return static_cast<int32_t>((v * (1024 / k) + 512) >> 10); };
        mean = GtRect{avg(sum[0]), avg(sum[1]), avg(sum[2]), avg(sum[3])};
        haveMean = true;
        t->meanRect = mean;
        GtRect& o = t->outRect;
        // Within a tenth of the tolerance the output snaps to the mean, under 2 pixels for a size
        // of 100. Otherwise it goes half of the way per call, so a correction does not show as a
        // jump.
        if (Near(o, mean, mean, A / 10)) {
          o = mean;
          t->meanRect = GtRect{0, 0, 0, 0};
        } else {
          o.width = static_cast<int32_t>((static_cast<int64_t>(o.width) + 1 + mean.width) >> 1);
          o.height = static_cast<int32_t>((static_cast<int64_t>(o.height) + 1 + mean.height) >> 1);
          o.x = static_cast<int32_t>((static_cast<int64_t>(mean.x) + o.x + 1) >> 1);
          o.y = static_cast<int32_t>((static_cast<int64_t>(mean.y) + o.y + 1) >> 1);
        }
      }
    } else {
      const GtRect old = t->outRect;
      GtRect v = r;
      // The stored positions belong to the old place and would pull the next mean back.
      t->historyCount = 0;
      const int64_t sx = static_cast<int64_t>(r.x) + t->motion[0];
      const int64_t sy = static_cast<int64_t>(r.y) + t->motion[1];
      // The measurement is moved ahead by the motion from earlier calls, which is updated only
      // further down. If that would leave the frame, the plain measurement is used.
      if (sx >= 0 && sx + r.width < W && sy >= 0 && sy + r.height < H) {
        v.x = static_cast<int32_t>(sx);
        v.y = static_cast<int32_t>(sy);
      }
      const uint32_t s = d->pub.smoothing;
      if (s != 0) {
        // Fraction of the distance covered in this call, from 80 down to 50 percent as the
        // smoothing setting grows; 0 jumps straight to the target. With a setting of 5, moving
        // from x = 100 to 150 gives 100 + 39 = 139.
        const int64_t f = s < 10 ? 819 : s < 20 ? 717 : s < 30 ? 614 : 512;
        const int64_t x = old.x + ((f * (static_cast<int64_t>(v.x) - old.x)) >> 10);
        const int64_t y = old.y + ((f * (static_cast<int64_t>(v.y) - old.y)) >> 10);
        const int64_t oRight = static_cast<int64_t>(old.x) + old.width;
        const int64_t oBottom = static_cast<int64_t>(old.y) + old.height;
        // The right and bottom edges are blended on their own and the size is derived from them,
        // so all four edges move at the same rate.
        const int64_t right = oRight + ((f * (static_cast<int64_t>(v.x) + v.width - oRight)) >> 10);
        const int64_t bottom =
            oBottom + ((f * (static_cast<int64_t>(v.y) + v.height - oBottom)) >> 10);
        v = GtRect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                   static_cast<int32_t>(right - x > 0 ? right - x : 0),
                   static_cast<int32_t>(bottom - y > 0 ? bottom - y : 0)};
      }
      t->outRect = v;
    }
    GtRect& o = t->outRect;
    if (o.x < 0) o.x = 0;
    if (o.y < 0) o.y = 0;
    // A rectangle ending exactly at W is left alone, while one that passes it is cut to end at W -
    // 1.
    if (static_cast<int64_t>(o.x) + o.width > W) o.width = W - 1 - o.x > 0 ? W - 1 - o.x : 0;
    if (static_cast<int64_t>(o.y) + o.height > H) o.height = H - 1 - o.y > 0 ? H - 1 - o.y : 0;

    // A new face, or one missed for two or more frames, has no two recent measurements to compare,
    // so its motion is reset and nothing is predicted.
    if (t->age < 2 || t->missedFrames >= 2) {
      t->motion[0] = t->motion[1] = 0;
      t->predictedRect = GtRect{0, 0, 0, 0};
    } else {
      const int32_t dx = r.x + r.width / 2 - oldPrev.x - oldPrev.width / 2;
      const int32_t dy = r.y + r.height / 2 - oldPrev.y - oldPrev.height / 2;
      // Motion is averaged with its previous value to damp jitter: 10 followed by 20 gives 15. A
      // stored 0 counts as no earlier motion, and the new shift is taken whole.
      t->motion[0] = t->motion[0] == 0 ? dx : (t->motion[0] + dx) / 2;
      t->motion[1] = t->motion[1] == 0 ? dy : (t->motion[1] + dy) / 2;
      const int64_t mx = t->motion[0], my = t->motion[1];
      t->motionRatio[0] = r.width > 0 ? static_cast<int32_t>(Abs64(mx) * 1024 / r.width) : 0;
      t->motionRatio[1] = r.height > 0 ? static_cast<int32_t>(Abs64(my) * 1024 / r.height) : 0;
      // Below about 5 percent of the face size on both axes the face counts as still and gets no
      // prediction. A shift of 4 at width 100 gives 40, and a shift of 5 gives 51, which is
      // enough.
      if (t->motionRatio[0] < 51 && t->motionRatio[1] < 51) {
        t->predictedRect = GtRect{0, 0, 0, 0};
      } else {
        int64_t px, py;
        // When the measurement still agrees with the mean only half the motion is applied. The
        // full motion is used otherwise, and only there can a shift of about 10 percent raise the
        // fast result for the whole call.
        if (haveMean && Near(r, mean, mean, A / 2)) {
          px = r.x + mx / 2;
          py = r.y + my / 2;
        } else {
          px = r.x + mx;
          py = r.y + my;
          if (t->motionRatio[0] >= 103 || t->motionRatio[1] >= 103) fast = 1;
        }
        px = px < 0 ? 0 : px;
        py = py < 0 ? 0 : py;
        int64_t pw = r.width, ph = r.height;
        if (px + pw > W) pw = W - 1 - px > 0 ? W - 1 - px : 0;
        if (py + ph > H) ph = H - 1 - py > 0 ? H - 1 - py : 0;
        // A prediction clipped to nothing is stored as the empty rectangle, the same value that
        // stands for no prediction.
        t->predictedRect = pw == 0 || ph == 0
                               ? GtRect{0, 0, 0, 0}
                               : GtRect{static_cast<int32_t>(px), static_cast<int32_t>(py),
                                        static_cast<int32_t>(pw), static_cast<int32_t>(ph)};
      }
    }
    // Comes after the clipping, which may have shortened one side only. The shorter side is used
    // so that the square stays inside the frame, with the top-left corner unchanged.
    if (t->face.trackedOnly == 0 && o.width != o.height) {
      o.width = o.height = o.width < o.height ? o.width : o.height;
    }
  }
  return fast;
}
