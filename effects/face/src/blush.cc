// Blush (effect 8): a cheek mask at about 640 pixels on the long side, drawn
// from the face analysis's cheek rectangles, softened, restricted to the skin
// weights of the largest face, softened again, and blended into the bound
// image through three colour tables, one region per face (regions that
// overlap or touch merged).
#include "fx/blush.h"

#include <string.h>

#include "fx/colour_blend.h"
#include "fx/skin.h"
#include "gt/crop.h"
#include "gt/facerecords.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "zbkit/boxfilter.h"
#include "zbkit/facerecords.h"

namespace {

// True where two neighbouring columns share one chroma pair. Such layouts need an even x and width
// in every size and rectangle here, because the planar blend refuses odd ones.
bool Subsampled(GtFormat f) {
  const uint32_t family = GtFormatFamilyOf(f);
  return family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420;
}
// Of the subsampled layouts, 4:2:0 alone also shares chroma between two rows, so y and heights
// have to be even as well.
bool Vertical(GtFormat f) { return GtFormatFamilyOf(f) == GT_FAMILY_YUV420; }

bool HasBox(const GtRect& r) { return r.width != 0 && r.height != 0; }

// The one test for taking part. The face count, the cheek drawing, the cheek size and the regions
// all use it, so the region buffer sized by the count holds a region for each face that yields
// one. Rectangles are checked in detection pixels, before any scaling.
bool Qualifies(const ZbBeautifier* b, const FaceWork& w) {
  return w.isFace != 0 && HasBox(w.input.leftEye) && HasBox(w.input.rightEye) &&
         ValidateRects(&w.input.face, &w.input.leftEye, &w.input.rightEye, b->detectionWidth,
                       b->detectionHeight) != 0;
}

// Analysis records are matched by face id and not by index; the first match wins, and null means
// the face has no record.
const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

// Ratio of processed to detection size in Q10: 1920 over 640 gives 3072, which is 3.0. The shift
// is done in 64 bits because it would overflow 32 bits from 4194304 on. detection must not be 0.
int32_t ToProcessed(int32_t processed, int32_t detection) {
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(processed)) << 10) /
                              static_cast<uint32_t>(detection));
}

// The two cheek rectangles of a face in cheek-mask pixels: the analysis's
// rectangles scaled by (face width in cheek-mask pixels) / cheek reference
// width.
void CheekRects(const ZbBeautifier* b, const FaceWork& w, const FaceAnalysis& a, int32_t n,
                GtRect out[2]) {
  ZbFaceInput scaled;
  ScaleFaceRecord(&w.input, &scaled, ToProcessed(b->processedWidth, b->detectionWidth),
                  ToProcessed(b->processedHeight, b->detectionHeight));
  // The rectangles travel through the landmark scaler disguised as points: entries 0 and 2 hold
  // the corners, 1 and 3 the width and height as x and y. Corners and sizes thus get the same
  // scale.
  LandmarkRecord src, dst;
  src.flag = static_cast<int32_t>(a.blushDone);
  src.referenceSize = a.blushFaceWidth;
  src.points[0] = {a.leftCheekRect.x, a.leftCheekRect.y};
  src.points[1] = {a.leftCheekRect.width, a.leftCheekRect.height};
  src.points[2] = {a.rightCheekRect.x, a.rightCheekRect.y};
  src.points[3] = {a.rightCheekRect.width, a.rightCheekRect.height};
  memset(&dst, 0, sizeof(dst));
  // The face width is in bound-image scale after the record scaling; dividing by n brings it to
  // cheek-mask pixels, the unit in which both results are returned.
  dst.referenceSize = scaled.face.width / n;
  ScaleLandmarkRecord(&src, &dst);
  out[0] = {dst.points[0].x, dst.points[0].y, dst.points[1].x, dst.points[1].y};
  out[1] = {dst.points[2].x, dst.points[2].y, dst.points[3].x, dst.points[3].y};
}

// The largest width or height of the drawn cheeks, before clipping.
int32_t LargestCheekSide(const ZbBeautifier* b, int32_t n) {
  int32_t M = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (!Qualifies(b, w)) continue;
    const FaceAnalysis* a = FindAnalysis(b, w.input.id);
    if (a == nullptr || a->blushDone == 0) continue;
    GtRect c[2];
    CheekRects(b, w, *a, n, c);
    for (const GtRect& r : c) {
      if (r.width > M) M = r.width;
      if (r.height > M) M = r.height;
    }
  }
  return M;
}

// Limits are applied in 64 bits before narrowing, so a product too large for 32 bits ends at the
// limit instead of wrapping.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

bool Overlap(const GtRect& a, const GtRect& c) {
  const int64_t left = a.x > c.x ? a.x : c.x;
  const int64_t right = int64_t{a.x} + a.width < int64_t{c.x} + c.width ? int64_t{a.x} + a.width
                                                                        : int64_t{c.x} + c.width;
  const int64_t top = a.y > c.y ? a.y : c.y;
  const int64_t bottom = int64_t{a.y} + a.height < int64_t{c.y} + c.height
                             ? int64_t{a.y} + a.height
                             : int64_t{c.y} + c.height;
  // Right and bottom are exclusive edges, so equality means touching: x 0 with width 10 meets a
  // neighbour starting at x 10.
  return left <= right && top <= bottom;
}

// The blend regions (capacity entries at most), merged; their count.
int32_t Regions(const ZbBeautifier* b, const BlushScales& s, int32_t M, GtRect* out,
                int32_t capacity) {
  const GtImage& image = b->boundImage;
  const int64_t W = image.width, H = image.height;
  // Q10 factors from mask pixels to image pixels, taken from the real sizes rather than n, since
  // truncation and evening can make the mask slightly smaller than the image over n. 2560 over 640
  // gives 4096, or 4.0.
  const int64_t qx = (W << 10) / s.cheekWidth, qy = (H << 10) / s.cheekHeight;
  const bool even = Subsampled(image.format), evenRows = Vertical(image.format);
  int32_t count = 0;
  for (int32_t i = 0; i < b->faceWorkCount && count < capacity; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (!Qualifies(b, w)) continue;
    const FaceAnalysis* a = FindAnalysis(b, w.input.id);
    if (a == nullptr) continue;
    GtRect c[2];
    CheekRects(b, w, *a, s.n, c);
    // Bounding box of both cheeks, with right and bottom inclusive; hence the + 1 when the width
    // and height are formed below.
    int64_t left = c[0].x < c[1].x ? c[0].x : c[1].x;
    int64_t top = c[0].y < c[1].y ? c[0].y : c[1].y;
    int64_t right = int64_t{c[0].x} + c[0].width - 1, bottom = int64_t{c[0].y} + c[0].height - 1;
    if (int64_t{c[1].x} + c[1].width - 1 > right) right = int64_t{c[1].x} + c[1].width - 1;
    if (int64_t{c[1].y} + c[1].height - 1 > bottom) bottom = int64_t{c[1].y} + c[1].height - 1;
    GtRect r;
    // The box grows by M / 2 on each side to take in the softened edge. With left 100, right 299,
    // M 60 and a factor of 4.0, x is 70 * 4 = 280 and the width 260 * 4 = 1040.
    r.x = Clamp(RoundShift64((left - M / 2) * qx, 10), 0, W - 1);
    r.width = Clamp(RoundShift64((right - left + 1 + M) * qx, 10), 0, W - r.x);
    r.y = Clamp(RoundShift64((top - M / 2) * qy, 10), 0, H - 1);
    r.height = Clamp(RoundShift64((bottom - top + 1 + M) * qy, 10), 0, H - r.y);
    if (even) {
      r.x &= ~1;
      r.width &= ~1;
    }
    if (evenRows) {
      r.y &= ~1;
      r.height &= ~1;
    }
    out[count++] = r;
  }
  // Merge overlapping or touching regions until none are left; the earlier
  // one takes the common bounding box, the later one goes.
  bool merged = true;
  // The blend works in place, so pixels shared by two regions would be tinted twice. The search
  // restarts after each merge because the grown box may now reach a region already compared; each
  // merge lowers the count, so the loop ends.
  while (merged) {
    merged = false;
    for (int32_t i = 0; i < count && !merged; ++i) {
      for (int32_t j = i + 1; j < count && !merged; ++j) {
        if (!Overlap(out[i], out[j])) continue;
        const int64_t x0 = out[i].x < out[j].x ? out[i].x : out[j].x;
        const int64_t y0 = out[i].y < out[j].y ? out[i].y : out[j].y;
        int64_t x1 = int64_t{out[i].x} + out[i].width, y1 = int64_t{out[i].y} + out[i].height;
        if (int64_t{out[j].x} + out[j].width > x1) x1 = int64_t{out[j].x} + out[j].width;
        if (int64_t{out[j].y} + out[j].height > y1) y1 = int64_t{out[j].y} + out[j].height;
        out[i] = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                  static_cast<int32_t>(y1 - y0)};
        // Closes the gap while keeping the order of the remaining regions.
        for (int32_t k = j; k + 1 < count; ++k) out[k] = out[k + 1];
        --count;
        merged = true;
      }
    }
  }
  return count;
}

// Spreads the mask's values linearly over 0..255, so blurring doesn't weaken the strongest spot:
// with minimum 10 and maximum 110, a value of 60 becomes 50 * 255 / 100 = 127. The plane is walked
// as one block, so its rows must have no padding.
void Stretch(GtImage* mask) {
  const size_t n = static_cast<size_t>(mask->width) * static_cast<size_t>(mask->height);
  uint8_t* p = mask->planes[0].data;
  if (n == 0) return;
  uint8_t mn = 255, mx = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < mn) mn = p[i];
    if (p[i] > mx) mx = p[i];
  }
  // A flat mask has no range to spread and would divide by zero; it stays as it is, so an empty
  // cheek mask remains empty.
  if (mx == mn) return;
  const uint32_t d = mx - mn;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(((p[i] - mn) * 255u) / d);
}

void FreeIfHeld(Heap* heap, GtImage* image) {
  if (image->planes[0].data != nullptr) {
    GtImageFree(heap, image);
  } else {
    memset(image, 0, sizeof(*image));
  }
}

// Buffers taken during one run. They live in the caller, so Blush can return from any step and
// leave their release to ApplyBlush.
struct Work {
  GtImage cheek;
  GtRect* regions = nullptr;
  uint8_t* lut[3] = {nullptr, nullptr, nullptr};
};

int32_t Blush(ZbBeautifier* b, Work* work) {
  Heap* heap = b->heap;
  const GtImage& image = b->boundImage;
  const BlushScales s = BlushScalesFor(image.width, image.height, image.format);
  // These sizes become divisors later. A 2560 x 6 image has n = 4 and a skin height of 6 / 8 = 0,
  // so it is refused here.
  if (s.skinWidth < 1 || s.skinHeight < 1 || s.cheekWidth < 1 || s.cheekHeight < 1) {
    return ZB_INVALID_ARGUMENT;
  }

  // 2. Working copy at 1 / 2n and the skin weights at its size.
  if (b->ownsWorkingImage) FreeIfHeld(heap, &b->workingImage);
  int32_t r = WorkingCopyWidth(heap, &image, s.skinWidth, s.skinHeight, &b->workingImage);
  b->ownsWorkingImage = 1;
  if (r != ZB_OK) return r;
  // The beautifier's working size describes the reduced copy while the skin weights are made. The
  // old values are put back before r is checked, so a failure can't leave the reduced size behind.
  const int32_t keepW = b->workingWidth, keepH = b->workingHeight;
  b->workingWidth = b->workingImage.width;
  b->workingHeight = b->workingImage.height;
  FreeIfHeld(heap, &b->maskImage);
  r = CreateGrayImage(heap, &b->maskImage, b->workingImage.width, b->workingImage.height);
  if (r == ZB_OK) {
    // 3. Skin weights of the largest face.
    GtImage& mask = b->maskImage;
    // Starts with no skin anywhere; if no face has a positive area the weights stay 0 and the skin
    // step erases the cheeks.
    memset(mask.planes[0].data, 0, static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height));
    const FaceWork* largest = nullptr;
    int64_t area = 0;
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const FaceWork& w = b->faceWork[i];
      if (w.isFace == 0 || w.input.face.width <= 0 || w.input.face.height <= 0) continue;
      const int64_t a = int64_t{w.input.face.width} * w.input.face.height;
      // Strict comparison: of equally large faces the first is kept. The area is a 64-bit product.
      if (a > area) {
        area = a;
        largest = &w;
      }
    }
    if (largest != nullptr) {
      int64_t meanLuma = 0, saturation = 0;
      r = EstimateSkinColourModel(b, &largest->input, &meanLuma, &saturation);
    }
  }
  // The reduced copy is done with on success and failure alike; maskImage stays, as the cheeks are
  // multiplied by it further down.
  FreeIfHeld(heap, &b->workingImage);
  b->workingWidth = keepW;
  b->workingHeight = keepH;
  if (r != ZB_OK) return r;

  // 4. Faces taking part.
  int32_t faces = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) faces += Qualifies(b, b->faceWork[i]) ? 1 : 0;
  if (faces == 0) return ZB_NOT_APPLICABLE;

  // 5, 6. The cheek mask with the located cheeks filled.
  r = CreateGrayImage(heap, &work->cheek, s.cheekWidth, s.cheekHeight);
  if (r != ZB_OK) return r;
  GtImage& cheek = work->cheek;
  const int64_t cw = cheek.width, ch = cheek.height;
  uint8_t* cp = cheek.planes[0].data;
  memset(cp, 0, static_cast<size_t>(cw) * static_cast<size_t>(ch));
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (!Qualifies(b, w)) continue;
    const FaceAnalysis* a = FindAnalysis(b, w.input.id);
    if (a == nullptr || a->blushDone == 0) continue;
    GtRect c[2];
    CheekRects(b, w, *a, s.n, c);
    for (GtRect& rect : c) {
      // Clipping must come before the fill, since scaled cheeks can reach past the mask and the
      // rows are written without further checks.
      ClipRect(&rect, cheek.width, cheek.height);
      for (int64_t y = rect.y; y < int64_t{rect.y} + rect.height; ++y) {
        if (rect.width > 0) memset(cp + y * cw + rect.x, 255, static_cast<size_t>(rect.width));
      }
    }
  }
  const int32_t M = LargestCheekSide(b, s.n);

  // 7, 8, 9. Softened and stretched (a failing pass only shortens it).
  const uint32_t k1 = static_cast<uint32_t>(10 * M / 22 > 5 ? 10 * M / 22 : 5);
  const uint32_t k2 = static_cast<uint32_t>(M / 9 > 3 ? M / 9 : 3);
  for (int32_t pass = 0; pass < 4; ++pass) {
    if (BoxFilterPlane(b, &cheek, nullptr, k1) != ZB_OK) break;
  }
  Stretch(&cheek);

  // 10. Restricted to skin.
  const GtImage& skin = b->maskImage;
  // Whole-number block size of one skin sample in cheek pixels. Widths of 501 and 250 give 2, so
  // 500 columns are weighted and the last keeps its value. A skin mask larger than the cheek mask
  // gives 0 and skips the step.
  const int64_t sx = cw / skin.width, sy = ch / skin.height;
  if (sx > 0 && sy > 0) {
    const int64_t rows = skin.height * sy < ch ? skin.height * sy : ch;
    const int64_t cols = skin.width * sx < cw ? skin.width * sx : cw;
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* srow = skin.planes[0].data + (y / sy) * skin.planes[0].stride;
      uint8_t* row = cp + y * cw;
      // Dividing by 256 turns 255 * 255 into 254; the second stretch makes up for that small loss.
      for (int64_t x = 0; x < cols; ++x) row[x] = static_cast<uint8_t>((row[x] * srow[x / sx]) >> 8);
    }
  }

  // 11. Softened and stretched again.
  for (int32_t pass = 0; pass < 4; ++pass) {
    // The narrower window smooths the edges cut by the skin weights without spreading the blush as
    // far as the first softening.
    if (BoxFilterPlane(b, &cheek, nullptr, k2) != ZB_OK) break;
  }
  Stretch(&cheek);

  // 12, 13. Regions.
  const uint64_t regionBytes = static_cast<uint64_t>(faces) * sizeof(GtRect);
  // The heap takes a 32-bit size, so a larger request is refused rather than truncated.
  if (regionBytes > UINT32_MAX) return ZB_NO_MEMORY;
  work->regions = static_cast<GtRect*>(HeapAlloc(heap, static_cast<uint32_t>(regionBytes)));
  if (work->regions == nullptr) return ZB_NO_MEMORY;
  const int32_t count = Regions(b, s, M, work->regions, faces);
  // Each qualifying face with an analysis record yields a region, so none means that no such
  // record was found.
  if (count == 0) return ZB_NOT_APPLICABLE;

  // 14. Tables: chroma toward the colour, luma at half the weight toward
  // the colour's luma (at least 50).
  for (uint8_t*& t : work->lut) {
    t = static_cast<uint8_t*>(HeapAlloc(heap, 256));
    if (t == nullptr) return ZB_NO_MEMORY;
  }
  const int32_t L = static_cast<int32_t>(b->blushLevel);
  // Q12 weight, reaching full 4096 at level 380. Level 255 gives 2748, about 0.67, so a Cb of 128
  // with target 160 has the table value 149. Luma uses 1374.
  const int32_t a = static_cast<int32_t>((int64_t{L} * 4096) / 380);
  const uint8_t* colour = b->blushColour;
  BuildColourTable(a / 2, colour[0] > 50 ? colour[0] : 50, work->lut[0]);
  BuildColourTable(a, colour[1], work->lut[1]);
  BuildColourTable(a, colour[2], work->lut[2]);

  // 15. Blend.
  for (int32_t i = 0; i < count; ++i) {
    // A copy is passed because the blend may even the rectangle it is given.
    GtRect rect = work->regions[i];
    r = BlendColourMasked(&b->boundImage, &rect, work->lut[0], work->lut[1], work->lut[2], cp,
                          static_cast<uint32_t>(cw));
    // A region that doesn't apply is passed over; another failure ends the loop, and regions
    // blended before it stay changed.
    if (r != ZB_OK && r != ZB_NOT_APPLICABLE) return r;
  }
  return ZB_OK;
}

}  // namespace

// Picks n so that the longer side of the cheek mask is near 640, with the skin mask at half that:
// 2560 x 1440 gives n = 4, a cheek mask of 640 x 360 and a skin mask of 320 x 180.
BlushScales BlushScalesFor(int32_t W, int32_t H, GtFormat format) {
  int64_t longer = W > H ? W : H;
  // Shorter images count as 640, which gives n = 1; a side of 300 would otherwise round to 0.
  if (longer < 640) longer = 640;
  const int64_t rounded = (longer + 320) / 640;
  BlushScales s;
  s.n = static_cast<int32_t>(NearestPowerOfTwo(static_cast<int32_t>(rounded)));
  const bool even = Subsampled(format), evenRows = Vertical(format);
  s.cheekWidth = W / s.n;
  s.cheekHeight = H / s.n;
  s.skinWidth = W / (2 * s.n);
  s.skinHeight = H / (2 * s.n);
  if (even) {
    s.cheekWidth &= ~1;
    s.skinWidth &= ~1;
  }
  if (evenRows) {
    s.cheekHeight &= ~1;
    s.skinHeight &= ~1;
  }
  return s;
}

// The regions ApplyBlush would blend, computed without drawing. At most max faces are collected
// before merging, so a small max drops later faces. Missing arguments or an empty cheek mask give
// 0.
int32_t BlushBlendRegions(const ZbBeautifier* b, GtRect* out, int32_t max) {
  if (b == nullptr || out == nullptr || max <= 0 || b->faceWork == nullptr) return 0;
  const GtImage& image = b->boundImage;
  const BlushScales s = BlushScalesFor(image.width, image.height, image.format);
  if (s.cheekWidth < 1 || s.cheekHeight < 1) return 0;
  return Regions(b, s, LargestCheekSide(b, s.n), out, max);
}

int32_t ApplyBlush(ZbBeautifier* b) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  if (b->blushLevel == 0 || b->faceWork == nullptr || b->faceWorkCount <= 0) {
    return ZB_NOT_APPLICABLE;
  }
  Work work;
  // The cheek image has no initial value of its own; clearing it lets the cleanup tell a held
  // plane from none when Blush returns early.
  memset(&work.cheek, 0, sizeof(work.cheek));
  const int32_t r = Blush(b, &work);
  Heap* heap = b->heap;
  // Tables are allocated one by one, so after a failed allocation some entries are still null.
  for (uint8_t* t : work.lut) {
    if (t != nullptr) HeapFree(heap, t);
  }
  if (work.regions != nullptr) HeapFree(heap, work.regions);
  FreeIfHeld(heap, &work.cheek);
  FreeIfHeld(heap, &b->maskImage);
  FreeIfHeld(heap, &b->workingImage);
  return r;
}
