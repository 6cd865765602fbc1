// Skin smoothing, effect 0: the skin map of the working copy cleaned into
// connected skin regions, each tied to the face that holds most of it and
// appended to the call's face records, the smoothing resolution chosen from
// the largest face, and every taken region blended into the bound image.
#include <string.h>

#include "fx/skin.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/regions.h"
#include "skin_internal.h"
#include "skin_smoothing.h"

namespace {

using fxskin::RoundQ10;

// Also the least capacity of an array that is already present in b->faceWork: the append loop
// checks only this limit, not the real size.
constexpr int32_t kMaxFaceWorkRecords = 100;

bool FaceOnItsSide(int32_t roll) {
  // Both bounds are inclusive: a roll of 45 or 135 still counts as upright, 46 and 134 as lying on
  // its side. Upside-down faces count as upright, since only the axis matters.
  return (roll >= 46 && roll <= 134) || (roll >= -134 && roll <= -46);
}

// Widens a face record's working rectangle around the face, more along the
// face's vertical axis, limited so that it stays short of the mask's last
// column and row.
void EnlargeWorkRect(FaceWork* r, int32_t maskW, int32_t maskH) {
  GtRect& wr = r->workingRect;
  // Copied first because wr refers to the record itself. An upright 40 x 60 rectangle at (100, 80)
  // becomes 60 x 120 at (90, 50), half as wide again and twice as high about the same centre; a
  // face on its side swaps the two factors.
  const int32_t x = wr.x, y = wr.y, w = wr.width, h = wr.height;
  int32_t nx, ny, nw, nh;
  if (FaceOnItsSide(r->input.roll)) {
    nx = x - (w >> 1);
    ny = y - (h >> 2);
    nw = 2 * w;
    nh = h + (h >> 1);
  } else {
    nx = x - (w >> 2);
    ny = y - (h >> 1);
    nw = w + (w >> 1);
    nh = 2 * h;
  }
  if (nx < 0) nx = 0;
  if (ny < 0) ny = 0;
  // With a mask 160 wide and nx = 90 the width is at most 69, so the last column covered is 158.
  if (nw > maskW - 1 - nx) nw = maskW - 1 - nx;
  if (nh > maskH - 1 - ny) nh = maskH - 1 - ny;
  wr = GtRect{nx, ny, nw, nh};
}

int64_t FaceArea(const FaceWork& r) {
  // Multiplied in 64 bits, as large boxes could overflow 32; an empty box counts as 0, which
  // callers treat as no face.
  const int64_t a = static_cast<int64_t>(r.input.face.width) * r.input.face.height;
  return a > 0 ? a : 0;
}

bool BoxesOverlap(const MaskRegion* a, const MaskRegion* b) {
  const int32_t left = a->x0 > b->x0 ? a->x0 : b->x0;
  const int32_t right = a->x1 < b->x1 ? a->x1 : b->x1;
  const int32_t top = a->y0 > b->y0 ? a->y0 : b->y0;
  const int32_t bottom = a->y1 < b->y1 ? a->y1 : b->y1;
  // Region boxes include their last column and row, so sharing a single column is an overlap: 0..4
  // and 4..9 overlap, 0..4 and 5..9 do not.
  return left <= right && top <= bottom;
}

// Steps 5 to 13: the skin regions of the map, appended as region records.
// Returns the status of the region stage.
int32_t BuildSkinRegions(ZbBeautifier* b, bool withFaces) {
  Heap* heap = b->heap;
  GtImage* mask = &b->maskImage;
  const int32_t W = mask->width, H = mask->height;
  // The map is walked below as W * H contiguous bytes, which requires its stride to equal its
  // width.
  const size_t bytes = static_cast<size_t>(W) * H;
  uint8_t* m = mask->planes[0].data;

  // 5. Scratch copy of the entry map; weak marks cleared in the map.
  GtImage scratch;
  memset(&scratch, 0, sizeof(scratch));
  int32_t status = CreateGrayImage(heap, &scratch, W, H);
  // Returns directly instead of going to done, because the region list is not initialised yet and
  // must not be freed.
  if (status != ZB_OK) return status;
  // Taken before the weak marks are cleared, so that step 11 can still find them.
  memcpy(scratch.planes[0].data, m, bytes);
  int64_t K = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (m[i] == kSkinMapWeak) m[i] = kSkinMapNone;
    if (m[i] != 0) ++K;
  }
  RegionLink list;
  // Has to come before the first jump to done, where the list is freed whatever it holds.
  RegionListInit(&list);
  if (K < 5) {
    status = ZB_NOT_APPLICABLE;
    goto done;
  }

  {
    // 6. Working rectangles around every record.
    for (int32_t i = 0; i < b->faceWorkCount; ++i) EnlargeWorkRect(&b->faceWork[i], W, H);

    // 7. The largest face.
    int32_t largest = -1;
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const FaceWork& r = b->faceWork[i];
      // Skips records that are not faces or have an empty box; the strict comparison below keeps
      // the earlier of two equal faces.
      if (r.isFace == 0 || FaceArea(r) <= 0) continue;
      if (largest < 0 || FaceArea(r) > FaceArea(b->faceWork[largest])) largest = i;
    }
    // After this test, largest is a valid index whenever withFaces is set, which the morphology
    // step relies on.
    if (withFaces && largest < 0) {
      status = ZB_NOT_APPLICABLE;
      goto done;
    }

    // 8. Morphology: erosion sets a pixel with a non-skin neighbour to 0,
    // dilation a pixel with a skin neighbour to skin.
    enum { kNone, kErode, kDilate, kOpen } op = kErode;
    // Type 3 opens the map whatever the faces are; without faces the other types erode.
    if (b->smoothingType == 3) {
      op = kOpen;
    } else if (withFaces) {
      const GtRect& lw = b->faceWork[largest].workingRect;
      // The factor is in Q10, so skin is called sparse below twice the largest face's rectangle in
      // lighting class 0 and below about a fifth of it otherwise. For a 100 x 100 rectangle the
      // limits are 20000 and about 2000 pixels.
      const int64_t f = b->lightingClass == 0 ? 2048 : 205;
      const int64_t area = static_cast<int64_t>(lw.width) * lw.height;
      if (K < RoundQ10(f * area)) {
        op = kDilate;
      } else if (b->largestFaceArea <=
                 ((static_cast<int64_t>(b->detectionWidth) * b->detectionHeight) >> 3)) {
        // Enough skin and a face of at most an eighth of the detection area: the map stays as it
        // is. A larger face keeps the erosion.
        op = kNone;
      }
    }
    // Opening runs both calls, erosion first, which removes specks before the remaining areas grow
    // back; the reverse order would keep them. Erosion is done by spreading the non-skin value.
    if (op == kErode || op == kOpen) {
      status = DilateMask3x3(heap, m, W, H, m, kSkinMapNone, kSkinMapSkin);
    }
    if (status == ZB_OK && (op == kDilate || op == kOpen)) {
      status = DilateMask3x3(heap, m, W, H, m, kSkinMapSkin, kSkinMapNone);
    }
    if (status != ZB_OK) goto done;

    // 9. Connected skin regions larger than minRegionArea.
    status = FindRegions(&heap, mask, &list, nullptr, kSkinMapSkin);
    if (status == ZB_OK) status = FilterRegionsByArea(&list, static_cast<uint32_t>(b->minRegionArea));
    if (status != ZB_OK) goto done;

    // 10. Each region's face: the record holding most of its pixels.
    if (withFaces) {
      bool anyLeft = false;
      // The list is circular with list as its head, so a walk ends on coming back to &list.
      // Dropped regions stay linked and are recognised by their valid flag.
      for (RegionLink* l = list.next; l != &list; l = l->next) {
        MaskRegion* g = RegionOfLink(l);
        if (!g->valid) continue;
        // A region without a pixel in any rectangle keeps count 0 and index -1. Rectangles may
        // overlap, in which case a pixel counts for each record that contains it; equal counts go
        // to the earlier record.
        int32_t best = 0, bestIndex = -1;
        for (int32_t i = 0; i < b->faceWorkCount; ++i) {
          const GtRect& wr = b->faceWork[i].workingRect;
          int32_t count = 0;
          for (uint32_t p = 0; p < g->area; ++p) {
            const GtPoint& pt = g->points[p];
            if (wr.x <= pt.x && pt.x < wr.x + wr.width && wr.y <= pt.y &&
                pt.y < wr.y + wr.height) {
              ++count;
            }
          }
          if (count > best) {
            best = count;
            bestIndex = i;
          }
        }
        g->callerCount = best;
        g->callerIndex = bestIndex;
        // Mode 1 smooths faces only, so a region that touches none is dropped here.
        if (b->smoothingMode == 1 && best == 0) g->valid = 0;
        if (g->valid) anyLeft = true;
      }
      if (!anyLeft) {
        status = ZB_NOT_APPLICABLE;
        goto done;
      }
    } else {
      for (RegionLink* l = list.next; l != &list; l = l->next) {
        // No face to refer to; step 12 checks for a negative index before it reads a face record.
        RegionOfLink(l)->callerIndex = -1;
      }
    }

    // 11. Region map: the chosen regions, merged where their boxes overlap,
    // eroded by 5 x 5; pixels the entry map marked elsewhere become weak.
    memset(m, 0, bytes);
    PaintRegions(mask, &list, 2);
    // The surviving region's box grows to the union, and the absorbed one is marked invalid so
    // that it is neither compared again nor turned into a record.
    for (RegionLink* la = list.next; la != &list; la = la->next) {
      MaskRegion* a = RegionOfLink(la);
      if (!a->valid) continue;
      for (RegionLink* lb = list.next; lb != &list; lb = lb->next) {
        MaskRegion* g = RegionOfLink(lb);
        if (g == a || !g->valid || !BoxesOverlap(a, g)) continue;
        if (g->x0 < a->x0) a->x0 = g->x0;
        if (g->y0 < a->y0) a->y0 = g->y0;
        if (g->x1 > a->x1) a->x1 = g->x1;
        if (g->y1 > a->y1) a->y1 = g->y1;
        // Counts for the same face add up; for different faces the larger count takes over
        // together with its index. A region with 300 pixels of face 0 that absorbs one with 500 of
        // face 1 ends up with 500 and face 1.
        if (g->callerCount != 0) {
          if (g->callerIndex == a->callerIndex) {
            a->callerCount += g->callerCount;
          } else if (g->callerCount > a->callerCount) {
            a->callerCount = g->callerCount;
            a->callerIndex = g->callerIndex;
          }
        }
        g->valid = 0;
      }
    }
    status = DilateMaskRadius(heap, m, W, H, m, 2, 0, kSkinMapSkin);
    if (status != ZB_OK) goto done;
    const uint8_t* entry = scratch.planes[0].data;
    // Catches cleared weak marks, dropped regions and the rim lost to erosion. Being non-zero,
    // these pixels are still smoothed by SmoothSkinCore instead of being skipped.
    for (size_t i = 0; i < bytes; ++i) {
      if (m[i] == 0 && entry[i] != 0) m[i] = kSkinMapWeak;
    }

    // 12. Region records behind the faces.
    if (withFaces || (b->configFlags & ZB_CONFIG_WHOLE_IMAGE) != 0) {
      // Read before the loop, which raises faceWorkCount with each record it appends.
      const bool noFaceRecords = b->faceWorkCount == 0;
      // Without faces there may be no array yet. The new one stays with the beautifier, as the
      // records are needed after this function returns.
      if (b->faceWork == nullptr) {
        const uint32_t arrayBytes = static_cast<uint32_t>(kMaxFaceWorkRecords * sizeof(FaceWork));
        b->faceWork = static_cast<FaceWork*>(HeapAlloc(heap, arrayBytes));
        if (b->faceWork == nullptr) {
          status = ZB_NO_MEMORY;
          goto done;
        }
        memset(b->faceWork, 0, arrayBytes);
      }
      const GtImage& work = b->workingImage;
      const int64_t qx = fxskin::RatioQ10(b->detectionWidth, work.width);
      const int64_t qy = fxskin::RatioQ10(b->detectionHeight, work.height);
      for (RegionLink* l = list.next; l != &list && b->faceWorkCount < kMaxFaceWorkRecords;
           l = l->next) {
        const MaskRegion* g = RegionOfLink(l);
        if (!g->valid) continue;
        FaceWork* r = &b->faceWork[b->faceWorkCount];
        memset(r, 0, sizeof(*r));
        // Region boxes include their end, hence the + 1: columns 10 to 19 are 10 wide.
        r->workingRect = GtRect{g->x0, g->y0, g->x1 - g->x0 + 1, g->y1 - g->y0 + 1};
        GtRect& f = r->input.face;
        f.x = static_cast<int32_t>(RoundQ10(g->x0 * qx));
        f.y = static_cast<int32_t>(RoundQ10(g->y0 * qy));
        // Adding one more qx scales the inclusive width: columns 10 to 19 at a ratio of 4096 give
        // x = 40 and a width of 40 detection pixels.
        f.width = static_cast<int32_t>(RoundQ10(static_cast<int64_t>(g->x1 - g->x0) * qx + qx));
        f.height = static_cast<int32_t>(RoundQ10(static_cast<int64_t>(g->y1 - g->y0) * qy + qy));
        r->isFace = 0;
        // More than a sixteenth of the region has to lie in the face's rectangle: with an area of
        // 1600, at least 101 pixels.
        const bool inFace = static_cast<int64_t>(g->area >> 4) < g->callerCount;
        r->regionInFace = (inFace || (b->smoothingMode == 1 &&
                                      (b->configFlags & ZB_CONFIG_WHOLE_IMAGE) != 0 &&
                                      noFaceRecords))
                              ? 1
                              : 0;
        // Hands the face's eye and mouth boxes to the region so that SmoothSkinCore can protect
        // them. Other regions keep the zeroes from memset, which mean no protection.
        if (r->regionInFace == 1 && g->callerIndex >= 0) {
          const FaceWork& face = b->faceWork[g->callerIndex];
          r->input.leftEye = face.input.leftEye;
          r->input.rightEye = face.input.rightEye;
          r->input.mouth = face.input.mouth;
        }
        ++b->faceWorkCount;
      }
    }
  }

done:
  // 13.
  GtImageFree(heap, &scratch);
  FreeRegionList(heap, &list);
  return status;
}

// Step 14: the smoothing resolution. False when it comes out too small to
// divide by.
bool ChooseSmoothingSize(ZbBeautifier* b) {
  // The longest side of any real face, in detection pixels. Region records are left out, so
  // without faces it stays 0 and the size comes from the image alone.
  int64_t M = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& r = b->faceWork[i];
    if (r.isFace == 0) continue;
    if (r.input.face.width > M) M = r.input.face.width;
    if (r.input.face.height > M) M = r.input.face.height;
  }
  const int64_t pw = b->processedWidth, ph = b->processedHeight;
  if (b->detectionWidth <= 0 || pw <= 0 || ph <= 0) return false;
  const int64_t S = pw * M / b->detectionWidth;
  int64_t sw, sh;
  // No face to go by: the longer side of the bound image is limited to 1024 and the other follows,
  // so 4000 x 3000 gives 1024 x 768.
  if (S == 0) {
    const int64_t W = b->boundImage.width, H = b->boundImage.height;
    if (W <= 0 || H <= 0) return false;
    if (W > H) {
      sw = W < 1024 ? W : 1024;
      sh = H * sw / W;
    } else {
      sh = H < 1024 ? H : 1024;
      sw = W * sh / H;
    }
  } else {
    // A Q12 scale that brings the face side to about 222 pixels: S = 444 gives 2048, one half, and
    // an image 4000 wide becomes 2000. The floor of 819 keeps at least about a fifth of the size
    // for very large faces.
    int64_t q = 909312 / S;
    if (q < 819) q = 819;
    if (pw > ph) {
      sw = fxskin::RoundQ12(pw * q);
      // The detection size is applied last and so wins if the two limits conflict. The shorter
      // side is derived after clamping to keep the aspect ratio.
      if (sw < b->workingWidth) sw = b->workingWidth;
      if (sw > b->detectionWidth) sw = b->detectionWidth;
      sh = ph * sw / pw;
    } else {
      sh = fxskin::RoundQ12(ph * q);
      if (sh < b->workingHeight) sh = b->workingHeight;
      if (sh > b->detectionHeight) sh = b->detectionHeight;
      sw = pw * sh / ph;
    }
  }
  sw &= ~int64_t{1};
  sh &= ~int64_t{1};
  b->smoothingWidth = static_cast<int32_t>(sw);
  b->smoothingHeight = static_cast<int32_t>(sh);
  // The ratios are zeroed and not computed, since the divisions below would otherwise meet a size
  // of 0.
  if (sw < 2 || sh < 2) {
    b->ratioSmoothToProcessedXQ10 = 0;
    b->ratioSmoothToProcessedYQ10 = 0;
    return false;
  }
  // Processed pixels per smoothing pixel in Q10, as SmoothSkinCore uses them to find its samples:
  // 4000 over 2000 gives 2048.
  b->ratioSmoothToProcessedXQ10 = static_cast<int32_t>((pw << 10) / sw);
  b->ratioSmoothToProcessedYQ10 = static_cast<int32_t>((ph << 10) / sh);
  return true;
}

}  // namespace

int32_t ApplySkinSmoothing(ZbBeautifier* b) {
  Heap* heap = b->heap;
  int32_t status = ZB_OK;
  bool anyBlended = false;

  // 1. Working copy; one the beautifier still owns is given back first.
  if (b->ownsWorkingImage) fxskin::FreeImageIfHeld(heap, &b->workingImage);
  int32_t r = WorkingCopyWidth(heap, &b->boundImage, b->workingWidth, b->workingHeight,
                               &b->workingImage);
  b->ownsWorkingImage = 1;
  if (r != ZB_OK) {
    status = r;
  } else {
    // An image no wider than the working copy sets the working size itself, which
    // ChooseSmoothingSize later uses as its lower limit.
    if (b->boundImage.width <= b->workingWidth) {
      b->workingWidth = b->boundImage.width;
      b->workingHeight = b->boundImage.height;
    }
    // 2-3. Skin map, then the first progress report.
    status = b->callerFaceCount != 0 ? BuildSkinModel(b) : BuildSkinModelNoFace(b);
    if (status == ZB_OK && fxskin::ReportProgress(b, 10) != 0) status = ZB_CANCELLED;
    // 4.
    int64_t largest = 0;
    // Must precede step 5-13, which appends region boxes to the same array; they would otherwise
    // count as faces here.
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const int64_t a = FaceArea(b->faceWork[i]);
      if (a > largest) largest = a;
    }
    b->largestFaceArea = static_cast<int32_t>(largest > INT32_MAX ? INT32_MAX : largest);
    // 5-13.
    if (status == ZB_OK) {
      // Decided before regions are appended, for the same reason: afterwards the count no longer
      // says whether there are faces.
      const bool withFaces = b->faceWork != nullptr && b->faceWorkCount > 0;
      status = BuildSkinRegions(b, withFaces);
    }
    // 14-15.
    if (b->faceWork == nullptr || b->faceWorkCount == 0) {
      status = ZB_NOT_APPLICABLE;
    } else {
      const bool sizeUsable = ChooseSmoothingSize(b);
      // A status of the earlier steps leaves no region record to take.
      if (status == ZB_OK && !sizeUsable) {
        status = ZB_NOT_APPLICABLE;
      } else if (status == ZB_OK) {
        for (int32_t i = 0; i < b->faceWorkCount; ++i) {
          const FaceWork& rec = b->faceWork[i];
          // Mode 2 takes each region record, mode 1 those marked as belonging to a face; any other
          // mode takes none and the call ends as not applicable.
          const bool take = b->smoothingMode == 2 ? rec.isFace == 0
                            : b->smoothingMode == 1 ? rec.regionInFace != 0
                                                    : false;
          if (!take) continue;
          bool blended = false;
          status = SmoothSkinRegion(b, &rec, &blended);
          if (blended) anyBlended = true;
          // The first failure or cancellation stops the loop. Regions blended before it stay in
          // the bound image, and the caller gets the failing status.
          if (status != ZB_OK) break;
        }
      }
    }
  }

  // End: the skin map and the working copy go back on every path.
  fxskin::FreeImageIfHeld(heap, &b->maskImage);
  fxskin::FreeImageIfHeld(heap, &b->workingImage);
  if (status != ZB_OK) return status;
  // Success means that at least one region was blended; a run that changed nothing is reported as
  // not applicable.
  return anyBlended ? ZB_OK : ZB_NOT_APPLICABLE;
}
