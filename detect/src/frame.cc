// Frame import: per-image options, window steps, the scale ladder, the frame
// buffers, and the conversion of the caller's pixels.
#include <string.h>

#include "dq_internal.h"

namespace {

// Brings an image into the detector and sizes what the scan depends on. DqImportFrame drives it:
// it resets still-image state, derives the window steps and, on a new frame size, frees the
// buffers, rebuilds the ladder and allocates again. It then converts the pixels through the
// importer table or points at the caller's memory. DqSwapFrames exchanges the sets cur and prev,
// which are both needed only for video scanned over several frames. Ratios and ladder levels are
// Q10, so 1024 stands for one.
int32_t RoundQ10(int64_t v) { return static_cast<int32_t>((v + 512) >> 10); }

// Appends levels: count sizes from v (factor per step), smallest level uses
// the first factor, the others the second, largest first.
void AddLevels(DqDetector* d, uint32_t v, uint32_t max, uint32_t growth, uint32_t smallest,
               uint32_t other) {
  // Starting at 1 makes n one more than the number of sizes up to max. With v = 22, max = 30 and
  // growth = 1126 the sizes run 22, 24, 26, 29, and 32 ends the loop with n = 5. The bound of 200
  // also stops sizes so small that rounding holds them in place.
  int32_t n = 1;
  uint32_t s = v;
  do {
    ++n;
    s = static_cast<uint32_t>((static_cast<uint64_t>(s) * growth + 512) >> 10);
  } while (s <= max && n < 200);
  // An odd count gives up its largest level: 5 becomes 4 in the example, and size 29 goes unused.
  n &= ~1;
  // Levels already in the ladder reduce the room, which is 100 in total; the remainder is rounded
  // down to even as well.
  if (n > 100 - d->ladderCount) n = (100 - d->ladderCount) & ~1;
  if (n == 0) return;
  // Sizes s_0 .. s_(n-2) give the levels above the smallest.
  uint32_t sizes[100];
  sizes[0] = v;
  for (int32_t j = 1; j < n; ++j) {
    sizes[j] = static_cast<uint32_t>((static_cast<uint64_t>(sizes[j - 1]) * growth + 512) >> 10);
  }
  const int32_t base = d->ladderCount;
  // Largest first: level base + k has size index n - 2 - k; the last level is
  // the smallest.
  for (int32_t k = 0; k < n - 1; ++k) {
    // With other = 47663 the sizes 26, 24, 22 become levels 1210, 1117, 1024.
    d->ladder[base + k] =
        static_cast<uint32_t>(RoundQ10(static_cast<int64_t>(other) * sizes[n - 2 - k]));
  }
  // The starting size is used a second time with its own factor: 22 with 43330 gives 931, below
  // the 1024 before it.
  d->ladder[base + n - 1] = static_cast<uint32_t>(RoundQ10(static_cast<int64_t>(smallest) * v));
  d->ladderCount += n;
}

// A video sequence changed its frame size: every rectangle of every track is
// scaled to the new size, the histories restart.
void RescaleTracks(DqDetector* d, uint32_t newW, uint32_t newH) {
  // The old size is the divisor, so this must run while frameWidth and frameHeight still hold the
  // previous, nonzero values. Going from 640 to 1280 wide gives fx = 2048, and x = 100 becomes
  // 200.
  const int64_t fx = (static_cast<int64_t>(newW) * 1024) / d->frameWidth;
  const int64_t fy = (static_cast<int64_t>(newH) * 1024) / d->frameHeight;
  auto scale = [fx, fy](GtRect* r) {
    r->x = static_cast<int32_t>((r->x * fx + 512) >> 10);
    r->y = static_cast<int32_t>((r->y * fy + 512) >> 10);
    r->width = static_cast<int32_t>((static_cast<uint32_t>(r->width) * fx + 512) >> 10);
    r->height = static_cast<int32_t>((static_cast<uint32_t>(r->height) * fy + 512) >> 10);
  };
  const int64_t oldArea = static_cast<int64_t>(d->frameWidth) * d->frameHeight;
  const int64_t newArea = static_cast<int64_t>(newW) * newH;
  // The list is circular around d->faces, which is only the head and carries no track.
  for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
    DqFaceTrack* t = DqTrackOf(n);
    GtRect* rects[8] = {&t->outRect, &t->rect, &t->prevRect, &t->meanRect, &t->predictedRect,
                        &t->face.firstEye, &t->face.secondEye, &t->face.mouth};
    for (GtRect* r : rects) scale(r);
    // Uses the exact area ratio rather than fx and fy, in 64 bits, and caps the result at the
    // largest int32_t.
    const int64_t area = static_cast<int64_t>(t->startArea) * newArea / oldArea;
    t->startArea = static_cast<int32_t>(area > 0x7FFFFFFF ? 0x7FFFFFFF : area);
    t->historyCount = 0;
    t->eyeHistoryCount[0] = t->eyeHistoryCount[1] = 0;
  }
}

}  // namespace

// Finds the smallest right shift that brings the pixel count to 66051 or less. For 640 x 480,
// 307200 goes to 153600, 76800, 38400, so the result is 3. Counts still too large after a shift of
// 10 get 11 without another test.
uint32_t DqSquaredShiftFor(uint64_t pixels) {
  if (pixels <= 66051) return 0;
  for (uint32_t k = 1; k <= 10; ++k) {
    if ((pixels >> k) <= 66051) return k;
  }
  return 11;
}

// Builds the ladder from the face size limits, in one or two parts. ladder22Count is the number of
// leading levels made by the part that starts at 22 or above; it stays 0 when maxFace is below 22.
// A minimum above the maximum leaves the ladder empty.
void DqBuildLadder(DqDetector* d) {
  d->ladderCount = 0;
  d->ladder22Count = 0;
  const uint32_t mn = d->pub.minFace, mx = d->pub.maxFace;
  if (mx < 22) {
    if (mn > mx) return;
    AddLevels(d, mn, mx, 1134, 67659, 74898);
    return;
  }
  const uint32_t v = mn > 22 ? mn : 22;
  if (v <= mx) {
    AddLevels(d, v, mx, 1126, 43330, 47663);
    d->ladder22Count = d->ladderCount;
  }
  // Sizes below 22 are stepped down from 18 by 925/1024 until they pass u. For minFace = 14, u is
  // 13 and the sizes 18, 16, 14, 13 become levels 1317, 1170, 1024, 951. From minFace = 21 on, u
  // exceeds 18 and nothing is added.
  const int32_t u = RoundQ10(925LL * mn);
  if (u > 18) return;
  int32_t count = 0;
  int32_t t = 18;
  int32_t sizes[32];
  // The count bound is also needed because rounding holds t at 5 once it gets there.
  while (t >= u && count < 32) {
    sizes[count++] = t;
    t = RoundQ10(static_cast<int64_t>(t) * 925);
  }
  // An odd count loses its smallest size, so this part is even like the first.
  count &= ~1;
  for (int32_t k = 0; k < count && d->ladderCount < 100; ++k) {
    d->ladder[d->ladderCount++] = static_cast<uint32_t>(RoundQ10(74898LL * sizes[k]));
  }
}

// Returns a zeroed block with its descriptor, or null with nothing left allocated. Sizes too large
// for the 32-bit request are refused instead of being truncated. block is the owned memory; pixels
// starts out equal to it, but DqImportFrame may point it at the caller's image.
DqBuffer* DqAllocBuffer(Heap* heap, uint32_t width, uint32_t height, uint32_t elementSize) {
  const uint64_t bytes = static_cast<uint64_t>(width) * height * elementSize;
  if (bytes > 0xFFFFFFF0u) return nullptr;
  DqBuffer* b = static_cast<DqBuffer*>(HeapAlloc(heap, sizeof(DqBuffer)));
  if (!b) return nullptr;
  memset(b, 0, sizeof(*b));
  // A frame of one row or column still gets a (tiny) block.
  const uint32_t blockBytes = bytes == 0 ? 4 : static_cast<uint32_t>(bytes);
  b->block = HeapAlloc(heap, blockBytes);
  if (!b->block) {
    HeapFree(heap, b);
    return nullptr;
  }
  memset(b->block, 0, blockBytes);
  b->width = width;
  b->height = height;
  b->elementStep = b->pixelStep = 1;
  b->pixels = b->block;
  return b;
}

namespace {

// Tries all five allocations even after one fails, so on DQ_NO_MEMORY some buffers may exist and
// the caller has to release them. Odd frame sides are rounded down to even. A 640 x 480 frame
// block takes 307200 luma and 153600 chroma bytes.
int32_t AllocFrameSet(DqDetector* d, DqFrameSet* s) {
  const uint32_t W = static_cast<uint32_t>(d->frameWidth) & ~1u;
  const uint32_t H = static_cast<uint32_t>(d->frameHeight) & ~1u;
  const uint32_t mapW = static_cast<uint32_t>(d->frameWidth) / 2;
  const uint32_t mapH = static_cast<uint32_t>(d->frameHeight) / 2;
  // The frame block holds the luma plane and H / 2 chroma rows of W bytes;
  // its descriptor says W x H, the chroma follows the luma.
  s->frame = DqAllocBuffer(d->heap, 1, static_cast<uint32_t>(
      static_cast<uint64_t>(W) * H + 2ull * (W / 2) * (H / 2)), 1);
  // The block was requested as a single column of bytes. Importers locate the chroma at width *
  // height, so the descriptor must state the luma size instead.
  if (s->frame) {
    s->frame->width = W;
    s->frame->height = H;
  }
  s->integral = DqAllocBuffer(d->heap, W, H, 4);
  s->squared = DqAllocBuffer(d->heap, W, H, 4);
  s->skinMap = DqAllocBuffer(d->heap, mapW, mapH, 1);
  s->skinIntegral = DqAllocBuffer(d->heap, mapW, mapH, 4);
  return s->frame && s->integral && s->squared && s->skinMap && s->skinIntegral ? DQ_OK
                                                                                : DQ_NO_MEMORY;
}

}  // namespace

// Exchanges the two sets by pointer, without copying pixels. At cycle index 0 the frame, skin map,
// skin region and statistics stay where they are, while the integrals and search region still
// change places. luma, integral and squared are aliases into the current set, so they must be
// refreshed after the exchange.
void DqSwapFrames(DqDetector* d) {
  if (d->staged.scanFrames <= 1) return;
  if (d->scanCycleIndex != 0) {
    DqBuffer* t = d->cur.frame;
    d->cur.frame = d->prev.frame;
    d->prev.frame = t;
    t = d->cur.skinMap;
    d->cur.skinMap = d->prev.skinMap;
    d->prev.skinMap = t;
    const GtRect r = d->cur.skinRegion;
    d->cur.skinRegion = d->prev.skinRegion;
    d->prev.skinRegion = r;
    DqFrameStats* st = d->stats;
    d->stats = d->prevStats;
    d->prevStats = st;
  }
  DqBuffer* t = d->cur.integral;
  d->cur.integral = d->prev.integral;
  d->prev.integral = t;
  t = d->cur.squared;
  d->cur.squared = d->prev.squared;
  d->prev.squared = t;
  t = d->cur.skinIntegral;
  d->cur.skinIntegral = d->prev.skinIntegral;
  d->prev.skinIntegral = t;
  const GtRect r = d->cur.searchRegion;
  d->cur.searchRegion = d->prev.searchRegion;
  d->prev.searchRegion = r;
  // The window evaluation reads the current set.
  d->luma = d->cur.frame;
  d->integral = d->cur.integral;
  d->squared = d->cur.squared;
  d->searchRegion = d->cur.searchRegion;
}

// Expects an image that satisfies DqValidateImage, since the format indexes the importer table
// without a range check here.
int32_t DqImportFrame(DqDetector* d, const DqImage* image, DqProgressCallback progress,
                      void* data) {
  const bool video = (d->flags & DQ_FLAG_VIDEO) != 0;
  bool fresh = false;
  // A still image inherits nothing from the one before. pub returns to the staged options because
  // the size block below narrows minFace and maxFace to the image, and fresh makes that block run
  // again even when the size is unchanged.
  if (!video && d->frameCounter > 0) {
    DqFreeAllFaces(d);
    memset(&d->statsRecords[0], 0, sizeof(d->statsRecords));
    d->pub = d->staged;
    d->workingTolerance = d->pub.tolerance;
    DqSetSkinThresholdLevel(d->flags, &d->stats, (d->flags & DQ_FLAG_SKIN_THRESHOLDS) ? 1 : 0);
    d->stats->brightnessClass = 0;
    fresh = true;
  }
  d->stats->skinMapOn = 0;
  d->effort = 64;
  if (image->size > offsetof(DqImage, rollHint) && (d->flags & DQ_FLAG_ROLL_HINT)) {
    // Folds the angle by at most one turn into -179..180: 350 becomes -10 and -180 becomes 180.
    int32_t r = image->rollHint;
    if (r >= 181) r -= 360;
    if (r < -179) r += 360;
    d->rollHint = r;
  }
  if (image->size > offsetof(DqImage, extra)) {
    // A null extra is accepted and clears the stored one. Only the pointer is kept, so the
    // caller's structure must stay alive while the detector uses it.
    if (image->extra && image->extra->size != 56) return DQ_INVALID_ARGUMENT;
    d->extra = image->extra;
  }
  int32_t coarse = video ? 7 : 5, fine = video ? 4 : 1;
  const uint32_t larger = image->width > image->height ? image->width : image->height;
  // Small images get proportionally smaller steps, but not below 2. For a larger side of 60, f is
  // 512 and the video steps 7 and 4 become 4 and 2.
  if (larger < 120) {
    const int32_t f = static_cast<int32_t>((larger * 1024) / 120);
    coarse = (f * coarse + 512) >> 10;
    fine = (f * fine + 512) >> 10;
    if (coarse < 2) coarse = 2;
    if (fine < 2) fine = 2;
  }
  const int32_t dens = d->scanDensity;
  int32_t current = coarse, videoFine = 2;
  // Densities below 40 pull the fine step toward 1, those up to 79 pull the coarse step, and 80 or
  // more sets every step to 1. From the video steps 7 and 4, density 20 gives fine = 4 - 1 = 3, as
  // -60 / 40 truncates to -1, and density 60 gives coarse = 7 - 3 = 4.
  if (dens <= 0) {
    current = coarse;
    videoFine = 2;
  } else if (dens < 40) {
    fine = fine + ((1 - fine) * dens) / 40;
    current = coarse;
    videoFine = coarse < 2 ? coarse : 2;
  } else if (dens < 80) {
    fine = 1;
    if (dens > 40) coarse = coarse + ((dens - 40) * (1 - coarse)) / 40;
    current = coarse;
    videoFine = coarse < 2 ? coarse : 2;
  } else {
    fine = coarse = current = videoFine = 1;
    if (dens >= 91) d->flags |= DQ_FLAG_SECOND_PASS;
  }
  d->coarseStep = coarse;
  d->fineStep = fine;
  d->currentStep = current;
  d->videoFineStep = videoFine;

  if (static_cast<int32_t>(image->width) != d->frameWidth ||
      static_cast<int32_t>(image->height) != d->frameHeight || fresh || d->frameCounter == 0) {
    // Must precede the assignments below, which overwrite the old size the ratios are taken from.
    if (video && d->frameWidth > 0 && d->frameHeight > 0) RescaleTracks(d, image->width, image->height);
    d->frameWidth = static_cast<int32_t>(image->width);
    d->frameHeight = static_cast<int32_t>(image->height);
    d->cur.searchRegion = d->prev.searchRegion = GtRect{0, 0, d->frameWidth, d->frameHeight};
    d->partialRegion = GtRect{0, 0, 0, 0};
    d->sqShift = DqSquaredShiftFor(static_cast<uint64_t>(image->width) * image->height);
    DqFreeFrameBuffers(d);
    // Placing the index at the end of the cycle rules out both the in-place and the partial path
    // below, so a new size gets a full import.
    d->scanCycleIndex = d->pub.scanFrames;
    if (d->pub.minFace < 14) d->pub.minFace = 14;
    const uint32_t shorter = image->width < image->height ? image->width : image->height;
    // Limits faces to about nine tenths of the shorter side: 480 gives 432. A maxFace of 0 means
    // this limit.
    const uint32_t L = static_cast<uint32_t>((922ull * shorter + 512) >> 10);
    if (d->pub.maxFace == 0 || d->pub.maxFace > L) d->pub.maxFace = L;
    DqBuildLadder(d);
  }
  if (!d->cur.frame) {
    int32_t r = AllocFrameSet(d, &d->cur);
    if (r == DQ_OK && video && d->staged.scanFrames > 1) {
      r = AllocFrameSet(d, &d->prev);
      if (r == DQ_OK) DqSwapFrames(d);
    }
    // Either set may be partly allocated here, so both are released together.
    if (r != DQ_OK) {
      DqFreeFrameBuffers(d);
      return DQ_NO_MEMORY;
    }
  }
  d->progress = progress ? progress : DqDefaultProgress;
  d->progressData = data;
  // In the middle of a video scan cycle an NV12 buffer is used in place: its
  // layout is the frame buffer's when both sides are even.
  if (video && d->scanCycleIndex < d->pub.scanFrames && image->format == DQ_FORMAT_NV12_BUFFER &&
      image->data && (image->width & 1) == 0 && (image->height & 1) == 0) {
    // Only pixels is redirected; block keeps the owned memory. The caller's data must stay valid
    // as long as this frame is read.
    d->cur.frame->pixels = const_cast<void*>(image->data);
    d->partialImport = 0;
    return DQ_OK;
  }
  // Undoes an earlier in-place import, so that the importer writes to owned memory and not into
  // the caller's image.
  d->cur.frame->pixels = d->cur.frame->block;
  if (d->prev.frame) d->prev.frame->pixels = d->prev.frame->block;
  const DqImporter importer = DqImporters[image->format];
  if (!importer) {
    DqFreeFrameBuffers(d);
    return DQ_INVALID_ARGUMENT;
  }
  const uint32_t W = d->cur.frame->width, H = d->cur.frame->height;
  if (W == 0 || H == 0) {
    // A frame of one row or column has no 2 x 2 block to import.
    d->partialImport = 0;
    return DQ_OK;
  }
  const GtRect& pr = d->partialRegion;
  if (!video || pr.width <= 0 || pr.height <= 0 || d->scanCycleIndex >= d->pub.scanFrames) {
    const uint32_t region[4] = {0, 0, W < image->width ? W : image->width,
                                H < image->height ? H : image->height};
    importer(image, region, d->cur.frame, 0);
    d->partialImport = 0;
    return DQ_OK;
  }
  // Only the region around the tracked faces, in its place in the buffer.
  const int64_t limW = W < image->width ? W : image->width;
  const int64_t limH = H < image->height ? H : image->height;
  // The region is clipped to the even frame, with its ends computed in 64 bits so the sums cannot
  // overflow. x = -20 with width 100 gives columns 0 to 80; a region entirely outside ends up with
  // size 0.
  const int64_t x0 = pr.x < 0 ? 0 : pr.x > limW ? limW : pr.x;
  const int64_t y0 = pr.y < 0 ? 0 : pr.y > limH ? limH : pr.y;
  const int64_t x1 = static_cast<int64_t>(pr.x) + pr.width > limW ? limW : static_cast<int64_t>(pr.x) + pr.width;
  const int64_t y1 = static_cast<int64_t>(pr.y) + pr.height > limH ? limH : static_cast<int64_t>(pr.y) + pr.height;
  const uint32_t region[4] = {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                              static_cast<uint32_t>(x1 > x0 ? x1 - x0 : 0),
                              static_cast<uint32_t>(y1 > y0 ? y1 - y0 : 0)};
  // Placement 1 writes the region at its own coordinates, leaving the rest of the buffer as it
  // was.
  importer(image, region, d->cur.frame, 1);
  d->partialImport = 1;
  return DQ_OK;
}
