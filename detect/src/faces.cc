// Face-list maintenance: grouping the records of one face, merging each group
// into its best record, suppressing the weaker of overlapping survivors and
// numbering the faces. (The merges and smoothing of video mode live beside
// the video driver.)
#include "dq_internal.h"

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

uint32_t Area(const GtRect& r) {
  return static_cast<uint32_t>(r.width) * static_cast<uint32_t>(r.height);
}

// 100 x intersection > p x area, unsigned 32-bit.
bool Over(uint32_t inter, uint32_t area, uint32_t p) { return 100u * inter > p * area; }

}  // namespace

void DqAssignFaceIds(DqDetector* d) {
  DqListNode* head = &d->faces;
  for (DqListNode* n = head->next; n != head; n = n->next) DqTrackOf(n)->face.id = 0;
  int32_t label = 1;
  for (DqListNode* n = head->next; n != head; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    if (t->face.id != 0) continue;
    t->face.id = label;
    for (DqListNode* m = head->next; m != head; m = m->next) {
      DqFaceTrack* u = DqTrackOf(m);
      if (u->face.id != 0 || u->viewRoll != t->viewRoll) continue;
      const uint32_t inter = DqIntersection(&t->rect, &u->rect);
      if (Over(inter, Area(t->rect), 40) && Over(inter, Area(u->rect), 40)) u->face.id = label;
    }
    ++label;
  }
  DqListNode side;
  DqListInit(&side);
  for (int32_t l = 1; !DqListEmpty(head); ++l) {
    DqFaceTrack* rep = nullptr;
    bool repFrontal = false;
    for (DqListNode* n = head->next; n != head; n = n->next) {
      DqFaceTrack* t = DqTrackOf(n);
      if (t->face.id != l) continue;
      const bool frontal = t->viewOutOfPlane == 0;
      if (!rep || (frontal && !repFrontal) || (frontal == repFrontal && t->score > rep->score)) {
        rep = t;
        repFrontal = frontal;
      }
    }
    if (!rep) {
      while (!DqListEmpty(head)) DqFreeFaceTrack(d, DqTrackOf(head->next));
      break;
    }
    const int64_t s = rep->score;
    for (DqListNode* n = head->next; n != head; n = n->next) {
      DqFaceTrack* m = DqTrackOf(n);
      if (m->face.id != l) continue;
      const int64_t rw = rep->rect.width, mw = m->rect.width;
      if (!(100 * rw > 80 * mw && 100 * rw < 120 * mw)) continue;
      const int64_t denom = static_cast<int64_t>(m->score) + s;
      if (denom == 0) continue;
      auto mix = [&](int32_t v, int32_t mv) {
        return static_cast<int32_t>((static_cast<int64_t>(v) * s + static_cast<int64_t>(mv) * m->score) / denom);
      };
      const GtRect cur = rep->rect;
      rep->rect = GtRect{mix(cur.x, m->rect.x), mix(cur.y, m->rect.y), mix(cur.width, m->rect.width),
                         mix(cur.height, m->rect.height)};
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
      const uint32_t inter = DqIntersection(&A->rect, &Bt->rect);
      if (!(Over(inter, Area(A->rect), 40) || Over(inter, Area(Bt->rect), 40))) continue;
      const bool af = A->viewOutOfPlane == 0, bf = Bt->viewOutOfPlane == 0;
      DqFaceTrack* loser;
      if (af == bf) {
        const uint64_t sa = static_cast<uint64_t>(static_cast<uint32_t>(A->score)) * Area(A->rect);
        const uint64_t sb = static_cast<uint64_t>(static_cast<uint32_t>(Bt->score)) * Area(Bt->rect);
        loser = sa <= sb ? A : Bt;
      } else {
        loser = af ? Bt : A;
      }
      loser->score = 0;
    }
  }
  for (DqListNode* n = head->next; n != head;) {
    DqListNode* next = n->next;
    if (DqTrackOf(n)->score == 0) DqFreeFaceTrack(d, DqTrackOf(n));
    n = next;
  }
}
