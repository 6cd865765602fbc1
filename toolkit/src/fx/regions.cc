// Connected regions (contracts in gt/regions.h).
//
// FindRegions labels the box row by row with two rows of region pointers.
// A pixel joins the region above it, else the region of its left or upper-left
// neighbour, else that of its upper-right neighbour; when the last two differ
// the upper-right one is merged into the other (its record stays on the
// working list with valid 0 and mergedInto set, and labels that still name it
// are resolved lazily). A region is complete once a row passes without it
// growing; FinishRegions then builds its member mask and points by a fill from
// its seed over its own box.
#include "gt/regions.h"

#include <cstring>

namespace {

// The link ends up pointing to itself, so unlinking it again changes nothing.
void Unlink(RegionLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = l;
}

// The list is circular with head as a sentinel, so an empty list needs no special case and
// insertion order is kept.
void AppendTail(RegionLink* head, RegionLink* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

// Follows merges to the live region and stores it back in the slot, so later lookups of that label
// are direct.
MaskRegion* Root(MaskRegion** slot) {
  MaskRegion* r = *slot;
  if (!r) return nullptr;
  while (r->valid == 0 && r->mergedInto) r = r->mergedInto;
  *slot = r;
  return r;
}

// The seed moves to the newest pixel, and seedY doubles as the last row in which the region grew,
// which FinishRegions tests. y0 needs no update because rows arrive in ascending order.
void Join(MaskRegion* r, int32_t c, int32_t row) {
  ++r->area;
  if (c < r->x0) r->x0 = c;
  if (c > r->x1) r->x1 = c;
  r->y1 = row;
  r->seedX = c;
  r->seedY = row;
}

// The member mask and points of a completed live region (box-relative to its
// own box while filling).
int32_t BuildMembers(const RegionLabelState* s, MaskRegion* g) {
  const int64_t bw = int64_t{g->x1} - g->x0 + 1;
  const int64_t bh = int64_t{g->y1} - g->y0 + 1;
  const int64_t cells = bw * bh;
  const int64_t pointBytes = int64_t{g->area} * static_cast<int64_t>(sizeof(GtPoint));
  // Sizes must fit the 32-bit heap request, and a region has between 1 and cells pixels. A
  // violation is reported as ZB_NO_MEMORY, like a failed allocation.
  if (cells > UINT32_MAX || pointBytes > UINT32_MAX || g->area == 0 || g->area > cells) {
    return ZB_NO_MEMORY;
  }
  g->points = static_cast<GtPoint*>(HeapAlloc(s->heap, static_cast<uint32_t>(pointBytes)));
  g->memberMask = static_cast<uint8_t*>(HeapAlloc(s->heap, static_cast<uint32_t>(cells)));
  // Whatever was allocated stays attached to the region, and the caller's FreeRegion releases it.
  if (!g->points || !g->memberMask) return ZB_NO_MEMORY;

  const GtPlane& p = s->image->planes[0];
  for (int64_t r = 0; r < bh; ++r) {
    const uint8_t* src = p.data + (g->y0 + r) * int64_t{p.stride} + g->x0;
    uint8_t* m = g->memberMask + r * bw;
    // Pixels of the searched value start as foreign. The fill turns those it reaches into members,
    // so what remains foreign belongs to other regions that overlap this box.
    for (int64_t c = 0; c < bw; ++c) m[c] = src[c] == s->value ? kRegionForeign : kRegionOther;
  }
  static const int8_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                           {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
  const uint32_t cap = g->area;
  // The point array is also the fill's queue: i reads while count appends, until every found point
  // has been expanded.
  uint32_t count = 1;
  g->points[0] = {g->seedX - g->x0, g->seedY - g->y0};
  g->memberMask[g->points[0].y * bw + g->points[0].x] = kRegionMember;
  for (uint32_t i = 0; i < count; ++i) {
    const GtPoint q = g->points[i];
    for (const auto& d : kNeighbours) {
      const int64_t nx = q.x + d[0], ny = q.y + d[1];
      // Neighbours outside the region's box are skipped, so border marks exist only within it.
      if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
      uint8_t& b = g->memberMask[ny * bw + nx];
      if (b == kRegionOther) {
        b = kRegionBorder;
      } else if (b == kRegionForeign && count < cap) {
        b = kRegionMember;
        g->points[count++] = {static_cast<int32_t>(nx), static_cast<int32_t>(ny)};
      }
    }
  }
  // Points become image coordinates only now, since the fill used them as offsets into the box.
  for (uint32_t i = 0; i < count; ++i) {
    g->points[i].x += g->x0;
    g->points[i].y += g->y0;
  }
  g->area = count;
  return ZB_OK;
}

}  // namespace

void FreeRegion(Heap* heap, MaskRegion* region) {
  if (!region) return;
  // A region that was zeroed but never put on a list has a null link and must not be unlinked.
  if (region->link.next) Unlink(&region->link);
  HeapFree(heap, region->points);
  HeapFree(heap, region->memberMask);
  HeapFree(heap, region);
}

void FreeRegionList(Heap* heap, RegionLink* head) {
  if (!head || !head->next) return;
  while (head->next != head) FreeRegion(heap, RegionOfLink(head->next));
}

// Takes finished regions off working: merged ones are freed, live ones get their members and move
// to out. Returns ZB_OK only if at least one moved. If memory runs out, regions already moved stay
// on out.
int32_t FinishRegions(const RegionLabelState* state, int32_t row, RegionLink* working,
                      RegionLink* out) {
  int32_t moved = 0;
  RegionLink* l = working->next;
  while (l != working) {
    // Fetched first because the body may free the region or move its link to another list.
    RegionLink* next = l->next;
    MaskRegion* g = RegionOfLink(l);
    // Growth in this row means the next row may still touch the region. The final call passes -1,
    // which no seedY equals, so all are finished.
    if (g->seedY != row) {
      // Shifts from box to image coordinates. It happens once per region, as each path below takes
      // it off the working list, and BuildMembers relies on it.
      g->x0 += state->box.x0;
      g->x1 += state->box.x0;
      g->y0 += state->box.y0;
      g->y1 += state->box.y0;
      g->seedX += state->box.x0;
      g->seedY += state->box.y0;
      if (g->valid == 0) {
        FreeRegion(state->heap, g);
      } else if (BuildMembers(state, g) != ZB_OK) {
        FreeRegion(state->heap, g);
        return ZB_NO_MEMORY;
      } else {
        Unlink(l);
        AppendTail(out, l);
        ++moved;
      }
    }
    l = next;
  }
  return moved ? ZB_OK : ZB_NOT_APPLICABLE;
}

// Appends the regions it finds to head, which must be an initialised list, and the caller owns
// them. On ZB_NO_MEMORY, regions completed earlier remain there.
int32_t FindRegions(Heap** heapHolder, const GtImage* image, RegionLink* head,
                    const RegionBox* box, uint8_t value) {
  if (!heapHolder || !*heapHolder || !image || !image->planes[0].data || !head || !head->next) {
    return ZB_INVALID_ARGUMENT;
  }
  const RegionBox b = box ? *box : RegionBox{0, 0, image->width - 1, image->height - 1};
  // Box limits are inclusive. An empty row range is answered as nothing found, while an empty
  // column range is an argument error.
  if (b.x1 < b.x0) return ZB_INVALID_ARGUMENT;
  if (b.y1 < b.y0) return ZB_NOT_APPLICABLE;
  if (b.x0 < 0 || b.y0 < 0 || b.x1 >= image->width || b.y1 >= image->height ||
      image->planes[0].stride < image->width) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = *heapHolder;
  const int64_t w = int64_t{b.x1} - b.x0 + 1;
  const int64_t labelBytes = w * static_cast<int64_t>(sizeof(MaskRegion*));
  if (labelBytes > UINT32_MAX) return ZB_NO_MEMORY;
  const RegionLabelState state{heap, image, b, value};
  RegionLink working;
  RegionListInit(&working);
  bool any = false;
  int32_t result = ZB_OK;
  auto** prev = static_cast<MaskRegion**>(HeapAlloc(heap, static_cast<uint32_t>(labelBytes)));
  auto** cur = static_cast<MaskRegion**>(HeapAlloc(heap, static_cast<uint32_t>(labelBytes)));
  uint8_t* flags = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(w)));
  if (!prev || !cur || !flags) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  // The first row must see no labels above it. cur needs no clearing, since each entry is written
  // before it is read.
  std::memset(prev, 0, static_cast<size_t>(labelBytes));

  for (int32_t r = 0; r <= b.y1 - b.y0; ++r) {
    const uint8_t* src = image->planes[0].data + (int64_t{b.y0} + r) * image->planes[0].stride + b.x0;
    for (int64_t c = 0; c < w; ++c) flags[c] = src[c] == value;
    for (int32_t c = 0; c < w; ++c) {
      if (!flags[c]) {
        cur[c] = nullptr;
        continue;
      }
      // If the pixel above is set, its neighbours on the left, upper left and upper right already
      // share its region, so no merge is needed.
      MaskRegion* up = Root(&prev[c]);
      if (up) {
        Join(up, c, r);
        cur[c] = up;
        continue;
      }
      MaskRegion* A = c > 0 ? Root(&cur[c - 1]) : nullptr;
      // Needed only without a left neighbour; a left neighbour touches the upper-left pixel and
      // has already joined its region.
      if (!A && c > 0) A = Root(&prev[c - 1]);
      MaskRegion* B = c + 1 < w ? Root(&prev[c + 1]) : nullptr;
      if (A && B && A != B) {
        if (B->x0 < A->x0) A->x0 = B->x0;
        if (B->y0 < A->y0) A->y0 = B->y0;
        if (B->x1 > A->x1) A->x1 = B->x1;
        if (B->y1 > A->y1) A->y1 = B->y1;
        // Areas of 12 and 5 become 17 here and 18 after the join.
        A->area = A->area + B->area;  // Join below counts the pixel
        B->valid = 0;
        // Labels in both row buffers may still name B, so its record is kept and Root redirects
        // them to A.
        B->mergedInto = A;
        Join(A, c, r);
        cur[c] = A;
      } else if (A || B) {
        MaskRegion* g = A ? A : B;
        Join(g, c, r);
        cur[c] = g;
      } else {
        auto* g = static_cast<MaskRegion*>(HeapAlloc(heap, sizeof(MaskRegion)));
        if (!g) {
          result = ZB_NO_MEMORY;
          goto done;
        }
        // Zeroing leaves the link, points, mask and mergedInto null, which FreeRegion and Root
        // depend on.
        std::memset(g, 0, sizeof(*g));
        g->area = 1;
        g->x0 = g->x1 = g->seedX = c;
        g->y0 = g->y1 = g->seedY = r;
        g->valid = 1;
        AppendTail(&working, &g->link);
        cur[c] = g;
      }
    }
    // Run before the buffers are swapped. Labels written in this row name regions whose seedY is
    // r, so no region the next row can reach is freed.
    result = FinishRegions(&state, r, &working, head);
    if (result == ZB_OK) any = true;
    if (result == ZB_NO_MEMORY) goto done;
    MaskRegion** t = prev;
    prev = cur;
    cur = t;
  }
  result = FinishRegions(&state, -1, &working, head);
  if (result == ZB_OK) any = true;
  if (result != ZB_NO_MEMORY) result = any ? ZB_OK : ZB_NOT_APPLICABLE;

done:
  // On failure this releases the regions still being built; after a completed run the list is
  // already empty.
  FreeRegionList(heap, &working);
  HeapFree(heap, prev);
  HeapFree(heap, cur);
  HeapFree(heap, flags);
  return result;
}

// Marks regions without freeing them: those above minArea get kept, the others lose valid. With
// minArea 50, areas 120, 50 and 30 leave only the first.
int32_t FilterRegionsByArea(RegionLink* head, uint32_t minArea) {
  if (!head || !head->next || head->next == head) return ZB_OK;
  auto largest = [&]() -> MaskRegion* {
    MaskRegion* best = nullptr;
    for (RegionLink* l = head->next; l != head; l = l->next) {
      MaskRegion* g = RegionOfLink(l);
      if (g->valid && !g->kept && (!best || g->area > best->area)) best = g;
    }
    return best;
  };
  MaskRegion* g = largest();
  if (!g) return ZB_OK;
  // If even the largest is too small, nothing is marked and the regions stay valid.
  if (g->area <= minArea) return ZB_NOT_APPLICABLE;
  do {
    if (g->area > minArea) {
      g->kept = 1;
    } else {
      g->valid = 0;
    }
    // Each pass sets kept or clears valid on one region, and the search skips both, so the loop
    // ends.
    g = largest();
  } while (g);
  return ZB_OK;
}

int32_t PaintRegions(GtImage* image, RegionLink* head, uint8_t value) {
  if (!image || !image->planes[0].data || !head || !head->next) return 0;
  int32_t painted = 0;
  const GtPlane& p = image->planes[0];
  for (RegionLink* l = head->next; l != head; l = l->next) {
    const MaskRegion* g = RegionOfLink(l);
    if (!g->valid) continue;
    // Counts every valid region, including one without a member mask or lying outside the image,
    // so the result can exceed the number actually drawn.
    ++painted;
    if (!g->memberMask) continue;
    const int64_t bw = int64_t{g->x1} - g->x0 + 1;
    for (int64_t y = g->y0; y <= g->y1; ++y) {
      if (y < 0 || y >= image->height) continue;
      const uint8_t* m = g->memberMask + (y - g->y0) * bw;
      uint8_t* row = p.data + y * p.stride;
      for (int64_t x = g->x0; x <= g->x1; ++x) {
        // Only member pixels are painted, so foreign and border pixels in the same box keep their
        // values; the column is checked against the image before the write.
        if (m[x - g->x0] == kRegionMember && x >= 0 && x < image->width) row[x] = value;
      }
    }
  }
  return painted;
}
