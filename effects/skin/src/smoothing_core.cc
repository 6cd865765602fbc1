// Skin smoothing core: local mean and deviation of the bound image's luma at
// smoothing resolution turned into a blend weight and a smoothed luma value
// per pixel of a region, and the 4 x 4 box mean run over those planes.
//
// Window and block sums come from two rings of 64 integral rows (sums of the
// sampled luma and of its squares, modulo 2^32): every sum is a four-corner
// difference, exact because every window's true sum fits 32 bits.
#include <string.h>

#include "fx/skin.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "skin_internal.h"
#include "skin_smoothing.h"
#include "skin_tables.h"

namespace {

using fxskin::PlaneRow;
using fxskin::PlaneRowMut;

// A power of two, because the slot index is r & 63; a new value needs that mask changed wherever
// it is written out.
constexpr int32_t kRingRows = 64;
// Rows are built this far ahead of the row being worked on. While row y is handled the ring holds
// rows y - 31 to y + 32, which covers the deepest reach back, row y - 8, with room to spare.
constexpr int32_t kLookAhead = 32;
// Nine is the larger half window plus one. With h = 8, row 9 sums rows 2 to 17 and needs integral
// row 1 above them, and row n - 9 reaches exactly row n - 1. Columns work the same way.
constexpr int32_t kBorder = 9;  // interior: rows and columns 9 .. size - 9

// Two rings of integral rows over a region of width w: entry (r, c) is the
// sum over rows 0..r and columns 0..c, row r in slot r mod 64.
struct IntegralRings {
  // The struct does not own the rings; SmoothSkinCore allocates and frees them, and sets width
  // before the first Build.
  uint32_t* sum = nullptr;
  uint32_t* square = nullptr;
  int32_t width = 0;

  const uint32_t* SumRow(int32_t r) const { return sum + static_cast<ptrdiff_t>(r & 63) * width; }
  const uint32_t* SquareRow(int32_t r) const {
    return square + static_cast<ptrdiff_t>(r & 63) * width;
  }
  // Folds row r (its samples in `row`) onto row r - 1.
  void Build(int32_t r, const uint8_t* row) {
    // Rows must be folded in ascending order, since row r adds its running sums to row r - 1 while
    // that is still in its slot. Samples 3, 5 in row 0 give sums 3, 8 and square sums 9, 34. Row 0
    // has no predecessor and must not read the slot before it, which is uninitialised memory.
    uint32_t* s = sum + static_cast<ptrdiff_t>(r & 63) * width;
    uint32_t* q = square + static_cast<ptrdiff_t>(r & 63) * width;
    const uint32_t* ps = r > 0 ? SumRow(r - 1) : nullptr;
    const uint32_t* pq = r > 0 ? SquareRow(r - 1) : nullptr;
    uint32_t rs = 0, rq = 0;
    for (int32_t c = 0; c < width; ++c) {
      const uint32_t v = row[c];
      rs += v;
      rq += v * v;
      s[c] = ps ? ps[c] + rs : rs;
      q[c] = pq ? pq[c] + rq : rq;
    }
  }
  // Sum and square sum of rows r0..r1, columns c0..c1 (inclusive; r0, c0 >= 1).
  void Block(int32_t r0, int32_t r1, int32_t c0, int32_t c1, uint32_t* S, uint32_t* Q) const {
    // Rows r0 - 1 and r1 must both still be in the ring. The integrals may have wrapped, but
    // unsigned subtraction cancels that: the largest window, 16 x 16, has a square sum of at most
    // 256 * 65025 = 16646400.
    const uint32_t* a = SumRow(r0 - 1);
    const uint32_t* bb = SumRow(r1);
    *S = bb[c1] - a[c1] - bb[c0 - 1] + a[c0 - 1];
    const uint32_t* qa = SquareRow(r0 - 1);
    const uint32_t* qb = SquareRow(r1);
    *Q = qb[c1] - qa[c1] - qb[c0 - 1] + qa[c0 - 1];
  }
};

// Mean and variance of a block of 2^l x 2^l samples.
struct BlockStat {
  int32_t mean;
  int32_t variance;
};
// Splits S into s * 2^l + f so that S * S / 2^(2l) is found without squaring S; the dropped term f
// * f / 2^(2l) is below 1. For l = 2 with eight samples of 100 and eight of 104, S = 1632 and Q =
// 166528, so s = 408, f = 0 and the variance is (166528 - 166464) >> 4 = 4. l must be at least 1
// for the shift by l - 1.
inline BlockStat Stat(uint32_t S, uint32_t Q, int32_t l) {
  const int64_t s = S >> l;
  const int64_t f = S & ((1u << l) - 1);
  const int64_t v = (static_cast<int64_t>(Q) - s * s - ((s * f) >> (l - 1))) >> (2 * l);
  return BlockStat{static_cast<int32_t>(S >> (2 * l)), static_cast<int32_t>(v)};
}

// Protected boxes of the region record in smoothing coordinates.
struct ProtectBox {
  // Left and top are inside the box, right and bottom are the first column and row past it, as the
  // tests in SmoothSkinCore read them.
  int32_t left, top, right, bottom;
};

}  // namespace

// Approximates the square root without a loop: a table with rounding for small variances, then
// straight lines. A variance of 1000 gives (5000 >> 8) + 12 = 31, and 4000 gives (20000 >> 9) + 25
// = 64.
int32_t SmoothDeviation(int32_t v) {
  if (v < 0) v = 0;
  if (v < 256) return (kIsqrtSeed[v] + 8) >> 4;
  if (v < 1024) return ((5 * v) >> 8) + 12;
  if (v < 6000) return ((5 * v) >> 9) + 25;
  return static_cast<int32_t>(((5 * static_cast<int64_t>(v)) >> 10) + 49);
}

// Writes the blend weights into the caller's plane and the smoothed luma into b->workImage, which
// stays with the beautifier after the call. Inputs are validated before the tables and rings are
// allocated; after that each exit frees them. A null record means no eye or mouth protection.
int32_t SmoothSkinCore(ZbBeautifier* b, GtImage* weights, const GtRect* rect,
                       const FaceWork* record) {
  Heap* heap = b->heap;
  // 1. Wedge bounds of the current threshold.
  const int32_t threshold = b->skinModel.skinThreshold;
  b->skinBoundA = SkinBoundA(threshold);
  b->skinBoundB = SkinBoundB(threshold);

  // 2. Window size from the largest face at smoothing resolution; strength.
  int64_t A = b->largestFaceArea;
  // ApplySkinSmoothing measures the largest face before region records are appended, so an image
  // without faces arrives here with 0. The scan then takes the largest box among all records,
  // regions included.
  if (A == 0 && b->faceWork != nullptr) {
    for (int32_t i = 0; i < b->faceWorkCount; ++i) {
      const GtRect& f = b->faceWork[i].input.face;
      const int64_t a = static_cast<int64_t>(f.width) * f.height;
      if (a > A) A = a;
    }
  }
  const int64_t det = static_cast<int64_t>(b->detectionWidth) * b->detectionHeight;
  const int64_t smooth = static_cast<int64_t>(b->smoothingWidth) * b->smoothingHeight;
  // Scales the face area from detection to smoothing pixels and compares it with a sixteenth of
  // the detection area. For 1280 x 960 detection and 640 x 480 smoothing the ratio is 256, so a
  // face of 400000 becomes 100000, above 76800, and the large window is used. The det test also
  // guards the division.
  const bool largeWindow = det > 0 && (((smooth * 1024 / det) * A) >> 10) > (det >> 4);
  // Half the window side: the window is 16 x 16 or 8 x 8.
  const int32_t h = largeWindow ? 8 : 4;
  const int32_t K = SmoothStrengthOfLevel(b->smoothingLevel);
  const uint32_t typeFactor = b->smoothingType == 3 ? 3 : 9;
  const int32_t strength =
      static_cast<int32_t>(Isqrt32(static_cast<uint32_t>(K) * typeFactor * 128u));
  // This is strength / 128, rounded, so the cap at 128 meets the quotient strength / d smoothly. A
  // strength of 1200 gives 9: a deviation of 9 gets weight 128, and 10 gets 1200 / 10 = 120.
  const int32_t thr = ((strength >> 6) + 1) >> 1;
  b->smoothingStrength = strength;
  b->smoothingThreshold = thr;

  // 3. The smoothed plane, the size of the weight plane.
  fxskin::FreeImageIfHeld(heap, &b->workImage);
  int32_t r = CreateGrayImage(heap, &b->workImage, weights->width, weights->height);
  if (r != ZB_OK) return r;
  GtImage* low = &b->workImage;
  memset(low->planes[0].data, 0, static_cast<size_t>(low->width) * low->height);

  // 4. Region geometry.
  const GtImage& bound = b->boundImage;
  // Start column and width are both made even, so a rectangle starting at 13 is worked on from 12.
  const int32_t x0 = (rect->x > 0 ? rect->x : 0) & ~1;
  const int32_t y0 = rect->y > 0 ? rect->y : 0;
  int32_t w = rect->width < bound.width - x0 ? rect->width : bound.width - x0;
  w &= ~1;
  int32_t n = rect->height < bound.height - y0 ? rect->height : bound.height - y0;
  if (w > weights->width) w = weights->width;
  if (n > weights->height) n = weights->height;

  // 5. Luma sampling at smoothing resolution.
  int32_t lumaStep, lumaOffset;
  if (!fxskin::LumaLayout(bound.format, &lumaStep, &lumaOffset)) return ZB_INVALID_ARGUMENT;
  fxskin::YuvReader reader;
  const GtImage& maskImg = b->maskImage;
  if (!reader.Init(&bound) || maskImg.planes[0].data == nullptr || maskImg.width <= 0 ||
      maskImg.height <= 0 || weights->planes[0].data == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  // An empty region is a success: the smoothed plane is left zeroed and the weights are not
  // touched.
  if (w <= 0 || n <= 0 || b->smoothingWidth <= 0 || b->smoothingHeight <= 0) return ZB_OK;
  const int64_t rX = b->ratioSmoothToProcessedXQ10, rY = b->ratioSmoothToProcessedYQ10;
  const int64_t rmx = fxskin::RatioQ10(maskImg.width, b->smoothingWidth);
  const int64_t rmy = fxskin::RatioQ10(maskImg.height, b->smoothingHeight);
  const int64_t cs = fxskin::RoundQ10(x0 * rX) & ~static_cast<int64_t>(1);
  const int64_t rs = (y0 * rY) >> 10;
  const int32_t lastCol = bound.width - 1, lastRow = bound.height - 1;
  const int32_t lastMaskCol = maskImg.width - 1, lastMaskRow = maskImg.height - 1;
  // Takes 64-bit positions because a coordinate times a Q10 ratio can exceed 32 bits, and keeps
  // each lookup inside the image or mask.
  auto clampTo = [](int64_t v, int32_t last) {
    return static_cast<int32_t>(v < 0 ? 0 : (v > last ? last : v));
  };

  // Per-column tables: sampled luma byte, colour column, mask column (rounded
  // and truncated), and the sampled row of every region row.
  const int64_t tableBytes = (4 * static_cast<int64_t>(w) + n) * 4 + static_cast<int64_t>(w);
  if (tableBytes > UINT32_MAX) return ZB_NO_MEMORY;
  int32_t* tables = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(tableBytes)));
  if (tables == nullptr) return ZB_NO_MEMORY;
  int32_t* lumaByte = tables;
  int32_t* colourCol = lumaByte + w;
  int32_t* maskColRound = colourCol + w;
  int32_t* maskColFloor = maskColRound + w;
  int32_t* sampleRow = maskColFloor + w;
  uint8_t* rowSamples = reinterpret_cast<uint8_t*>(sampleRow + n);  // one sampled row
  for (int32_t c = 0; c < w; ++c) {
    // Luma positions are a truncated offset from the scaled region start, while the colour
    // position below is rounded from the absolute column, so the two can differ by a pixel or so.
    // The entry is a byte offset into the row, not a column.
    lumaByte[c] = lumaStep * clampTo(cs + ((c * rX) >> 10), lastCol) + lumaOffset;
    colourCol[c] = clampTo(fxskin::RoundQ10((x0 + c) * rX), lastCol);
    maskColRound[c] = clampTo(fxskin::RoundQ10((x0 + c) * rmx), lastMaskCol);
    maskColFloor[c] = clampTo(((x0 + c) * rmx) >> 10, lastMaskCol);
  }
  // Rows are stepped the same way: with a ratio of 2048, y0 = 10 starts at source row 20 and
  // region row 3 reads row 26. Past the end the last row repeats.
  for (int32_t y = 0; y < n; ++y) sampleRow[y] = clampTo(rs + ((y * rY) >> 10), lastRow);

  // 6. Integral rings.
  IntegralRings rings;
  rings.width = w;
  const uint32_t ringBytes = static_cast<uint32_t>(w) * kRingRows * 4;
  rings.sum = static_cast<uint32_t*>(HeapAlloc(heap, ringBytes));
  if (rings.sum == nullptr) {
    HeapFree(heap, tables);
    return ZB_NO_MEMORY;
  }
  rings.square = static_cast<uint32_t*>(HeapAlloc(heap, ringBytes));
  if (rings.square == nullptr) {
    HeapFree(heap, rings.sum);
    HeapFree(heap, tables);
    return ZB_NO_MEMORY;
  }
  auto buildRow = [&](int32_t y) {
    // Gathers one row at smoothing resolution into rowSamples, then folds it into both rings. This
    // replaces row y - 64, so calls must come in ascending order without gaps.
    const uint8_t* src = PlaneRow(bound.planes[0], sampleRow[y]);
    for (int32_t c = 0; c < w; ++c) rowSamples[c] = src[lumaByte[c]];
    rings.Build(y, rowSamples);
  };
  // With n = 100, rows 0 to 31 are built here and the row loop adds 32 to 99. With n = 20 all rows
  // are built here and the loop adds none.
  const int32_t first = n < kLookAhead ? n : kLookAhead;
  for (int32_t y = 0; y < first; ++y) buildRow(y);

  // Protected eye and mouth boxes, smoothing coordinates.
  ProtectBox boxes[3];
  int32_t boxCount = 0;
  // Protection depends on the eyes: a record with a mouth box but zero width for both eyes gets no
  // boxes at all.
  if (record != nullptr &&
      (record->input.leftEye.width != 0 || record->input.rightEye.width != 0)) {
    const int64_t sx = fxskin::RatioQ10(b->smoothingWidth, b->detectionWidth);
    const int64_t sy = fxskin::RatioQ10(b->smoothingHeight, b->detectionHeight);
    const GtRect* rects[3] = {&record->input.mouth, &record->input.leftEye,
                              &record->input.rightEye};
    for (const GtRect* pr : rects) {
      // An absent box (zero size) protects nothing.
      if (pr->width == 0 || pr->height == 0) continue;
      ProtectBox& pb = boxes[boxCount++];
      pb.left = static_cast<int32_t>((pr->x * sx) >> 10);
      pb.top = static_cast<int32_t>((pr->y * sy) >> 10);
      // The far edge is scaled as a whole, not as a scaled width added to left, so truncation does
      // not add up. With sx = 512, x = 101 and width = 51 give 50 to 76, where adding half the
      // width would give 75.
      pb.right = static_cast<int32_t>(((static_cast<int64_t>(pr->x) + pr->width) * sx) >> 10);
      pb.bottom = static_cast<int32_t>(((static_cast<int64_t>(pr->y) + pr->height) * sy) >> 10);
    }
  }

  // Must stay the log2 of 2 * h, since Stat divides by it; the directional blocks have side h,
  // hence l1.
  const int32_t l2 = largeWindow ? 4 : 3;  // log2 of the window side
  const int32_t l1 = l2 - 1;               // log2 of a block side
  const int32_t hh = h / 2;
  const int32_t A_ = b->skinBoundA, B_ = b->skinBoundB;
  const uint32_t type = b->smoothingType;
  // Each row reports its share of 90, divided among the records. With 2 records and 450 source
  // rows, row 225 reports 225 * 90 / 900 = 22.
  const int64_t progressDen = static_cast<int64_t>(b->faceWorkCount) * ((n * rY) >> 10);
  const PixelReader pixelReader = b->pixelReader;
  int32_t status = ZB_OK;

  // 7. Rows.
  for (int32_t y = 0; y < n; ++y) {
    // Has to run for border rows too, because each integral row needs the one before it. The slot
    // it overwrites held row y - 32, which no window still needs.
    if (y < n - kLookAhead) buildRow(y + kLookAhead);
    if (y >= kBorder && y <= n - kBorder) {
      const int32_t Y = y0 + y;
      const uint8_t* maskRow =
          PlaneRow(maskImg.planes[0], clampTo(fxskin::RoundQ10(Y * rmy), lastMaskRow));
      const int32_t colourRow = clampTo(fxskin::RoundQ10(Y * rY), lastRow);
      uint8_t* wOut = PlaneRowMut(weights->planes[0], y);
      uint8_t* lOut = PlaneRowMut(low->planes[0], y);
      for (int32_t x = kBorder; x <= w - kBorder; ++x) {
        const int32_t m = maskRow[maskColRound[x]];
        uint32_t S, Q;
        // The window has an even side, so it reaches one further down and right than up and left:
        // for y = 20 and h = 4 it covers rows 17 to 24.
        rings.Block(y - h + 1, y + h, x - h + 1, x + h, &S, &Q);
        const BlockStat win = Stat(S, Q, l2);
        // A pixel outside the mask gets no blending but still a mean, so the luma plane holds a
        // usable value there. Leaving early also saves the colour read.
        if (m == 0) {
          wOut[x] = 0;
          lOut[x] = static_cast<uint8_t>(win.mean);
          continue;
        }
        uint8_t py, pu, pv;
        // A reader set on the beautifier takes precedence over the built-in one; both get the same
        // clamped position.
        if (pixelReader != nullptr) {
          pixelReader(&bound, colourCol[x], colourRow, &py, &pu, &pv);
        } else {
          int32_t iy, iu, iv;
          reader.Read(colourCol[x], colourRow, &iy, &iu, &iv);
          py = static_cast<uint8_t>(iy);
          pu = static_cast<uint8_t>(iu);
          pv = static_cast<uint8_t>(iv);
        }
        // A mask value survives only if the pixel's own colour lies in the wedge; otherwise the
        // class drops to 1, which halves the weight further down.
        const int32_t cls = SkinChromaWedge(py, pu, pv, A_, B_) ? m : 1;
        int32_t value = win.mean;
        int32_t v = win.variance;
        // In the small window a high variance is averaged with that of the central 4 x 4 block, so
        // detail at the window's rim counts less. Variances 1600 and 400 give 1000, and the
        // deviation falls from 40 to 31. The mean moves halfway to the centre as well.
        if (!largeWindow && v >= 1025) {
          uint32_t cS, cQ;
          rings.Block(y - 1, y + 2, x - 1, x + 2, &cS, &cQ);
          const BlockStat centre = Stat(cS, cQ, 2);
          value = ((win.mean & 255) + (centre.mean & 255)) >> 1;
          v = (v + centre.variance) >> 1;
        }
        const int32_t d = SmoothDeviation(v);
        int32_t weight;
        // Also keeps the division below from seeing zero: thr is at least 0, so a deviation of 0
        // ends here.
        if (d <= thr) {
          weight = 128;
        } else {
          weight = strength / d;
          // Only middling weights are worth the eight extra block sums. With strength 1200 the
          // test runs for deviations from 15 (weight 80) to 1200; at 14 the weight is 85 and
          // stays.
          if (weight >= 1 && weight <= 82) {
            // Directional test: the pair of opposite blocks that differ least.
            uint32_t s[8], q[8];
            // Opposite blocks sit at 2p and 2p + 1, an order that diff and the choice of best rely
            // on. All are h x h and lie inside the window, so the border margin covers them and
            // their sums compare directly.
            rings.Block(y - hh + 1, y + hh, x - h + 1, x, &s[0], &q[0]);      // L
            rings.Block(y - hh + 1, y + hh, x + 1, x + h, &s[1], &q[1]);      // R
            rings.Block(y - h + 1, y, x - hh + 1, x + hh, &s[2], &q[2]);      // T
            rings.Block(y + 1, y + h, x - hh + 1, x + hh, &s[3], &q[3]);      // B
            rings.Block(y - h + 1, y, x - h + 1, x, &s[4], &q[4]);            // TL
            rings.Block(y + 1, y + h, x + 1, x + h, &s[5], &q[5]);            // BR
            rings.Block(y - h + 1, y, x + 1, x + h, &s[6], &q[6]);            // TR
            rings.Block(y + 1, y + h, x - h + 1, x, &s[7], &q[7]);            // BL
            auto diff = [&](int p) {
              // Widened to signed 64 bits because the difference of two unsigned sums can be
              // negative. The shift turns it into a difference of means.
              const int64_t e = static_cast<int64_t>(s[2 * p]) - s[2 * p + 1];
              return (e < 0 ? -e : e) >> (2 * l1);
            };
            // Strict comparisons let the earlier pair win a tie, in the order left-right,
            // top-bottom, then the two diagonals.
            int best = diff(1) < diff(0) ? 1 : 0;
            if (diff(2) < diff(best)) best = 2;
            if (diff(3) < diff(best)) best = 3;
            const BlockStat b1 = Stat(s[2 * best], q[2 * best], l1);
            const BlockStat b2 = Stat(s[2 * best + 1], q[2 * best + 1], l1);
            const int32_t dm = b1.mean - b2.mean;
            // Variance of both blocks taken together: the average of their variances plus the
            // square of half the difference of means. Variances 100 and 60 with means 120 and 100
            // give 80 + 100 = 180.
            const int32_t pooled = ((b1.variance + b2.variance) >> 1) + ((dm * dm) >> 2);
            const int32_t d2 = SmoothDeviation(pooled);
            // The pair replaces the window only when it is flatter, as along an edge. With
            // strength 1200, a window deviation of 40 gives weight 30, while a pair at 12 gives
            // 100.
            if (d2 < d) {
              value = (b1.mean + b2.mean) >> 1;
              weight = d2 <= thr ? 128 : strength / d2;
            }
          }
        }
        // Colour class: outside the wedge halves the weight.
        if (cls == 1) {
          // The class test comes first, so the type reductions apply only to pixels inside the
          // wedge. From 128, a failed class gives 64, type 1 gives 112 for full skin and type 3
          // gives 96.
          weight >>= 1;
        } else if (type == 1) {
          if (cls == kSkinMapSkin) weight -= weight >> 3;
        } else if (type == 3) {
          weight -= weight >> 2;
        }
        // Eye and mouth protection.
        if (boxCount > 0) {
          // Boxes are in coordinates of the whole smoothing image, so the region offset is added
          // back before comparing.
          const int32_t X = x0 + x;
          bool inside = false, near = false;
          for (int32_t k = 0; k < boxCount; ++k) {
            const ProtectBox& pb = boxes[k];
            if (pb.left <= X && X < pb.right && pb.top <= Y && Y < pb.bottom) inside = true;
            // The margin is 3 pixels to the left and top and 6 to the right and bottom. A pixel
            // inside any box counts as inside, even if it is merely near another.
            if (pb.left - 3 <= X && X < pb.right + 6 && pb.top - 3 <= Y && Y < pb.bottom + 6) {
              near = true;
            }
          }
          // The cut is an eighth of the weight with a ceiling: 128 becomes 115 inside and 122
          // nearby, while 40 becomes 35 in both cases.
          const int32_t eighth = weight >> 3;
          if (inside) {
            weight -= eighth < 13 ? eighth : 13;
          } else if (near) {
            weight -= eighth < 6 ? eighth : 6;
          }
        }
        wOut[x] = static_cast<uint8_t>(weight);
        lOut[x] = static_cast<uint8_t>(value);
      }
    }
    const int32_t value =
        progressDen > 0 ? static_cast<int32_t>(static_cast<int64_t>(y) * 90 / progressDen) : 0;
    // Leaves by break, not return, so that the rings and tables are still freed; the border step
    // is then skipped.
    if (fxskin::ReportProgress(b, value) != 0) {
      status = ZB_CANCELLED;
      break;
    }
  }

  // 8. Border: copied inwards-out from the interior, weights decayed by a
  // sixteenth where the mask (truncated positions) is set.
  if (status == ZB_OK && n >= 2 * kBorder && w >= 2 * kBorder) {
    uint8_t* wp = weights->planes[0].data;
    uint8_t* lp = low->planes[0].data;
    const int32_t ws = weights->planes[0].stride, ls = low->planes[0].stride;
    auto maskAt = [&](int32_t col, int32_t row) {
      const int32_t mr = clampTo(((y0 + static_cast<int64_t>(row)) * rmy) >> 10, lastMaskRow);
      return PlaneRow(maskImg.planes[0], mr)[maskColFloor[col]];
    };
    auto copyFrom = [&](int32_t dx, int32_t dy, int32_t sxp, int32_t syp, uint8_t maskValue) {
      // Each step outward loses a sixteenth, so 128 becomes 120, 113, 106. Weights below 16 no
      // longer shrink, and once the mask has set a 0, it carries on outward.
      const uint8_t sw = wp[static_cast<ptrdiff_t>(syp) * ws + sxp];
      lp[static_cast<ptrdiff_t>(dy) * ls + dx] = lp[static_cast<ptrdiff_t>(syp) * ls + sxp];
      wp[static_cast<ptrdiff_t>(dy) * ws + dx] =
          maskValue != 0 ? static_cast<uint8_t>(sw - (sw >> 4)) : 0;
    };
    // Must run downwards, as each row copies the one just written above it. The bottom and right
    // passes test the mask at the source pixel, the top and left passes at the destination.
    for (int32_t y = n - 8; y <= n - 1; ++y) {
      for (int32_t x = kBorder; x <= w - kBorder; ++x) copyFrom(x, y, x, y - 1, maskAt(x, y - 1));
    }
    for (int32_t y = 8; y >= 0; --y) {
      for (int32_t x = kBorder; x <= w - kBorder; ++x) copyFrom(x, y, x, y + 1, maskAt(x, y));
    }
    // Runs after the row passes and over all rows, so the corners are filled from border rows
    // already written and their weights decay in both directions.
    for (int32_t y = 0; y < n; ++y) {
      for (int32_t x = w - 8; x <= w - 1; ++x) copyFrom(x, y, x - 1, y, maskAt(x - 1, y));
      for (int32_t x = 8; x >= 0; --x) copyFrom(x, y, x + 1, y, maskAt(x, y));
    }
  }
  HeapFree(heap, rings.square);
  HeapFree(heap, rings.sum);
  HeapFree(heap, tables);
  return status;
}

// Works in place. That is sound because each row enters the ring before it is overwritten, at
// least one look-ahead earlier, so the sums are taken from unsmoothed samples.
int32_t SkinSmoothRowSums(ZbBeautifier* b, GtImage* image) {
  Heap* heap = b->heap;
  const int32_t W = image->width, H = image->height;
  if (W <= 0 || H <= 0 || image->planes[0].data == nullptr) return ZB_INVALID_ARGUMENT;
  int32_t bpp = GtBytesPerPixel(image->format);
  if (bpp <= 0) bpp = 1;
  const uint64_t ringBytes = static_cast<uint64_t>(W) * kRingRows * 4;
  // The size is computed in 64 bits and refused here, since the allocator takes a 32-bit count and
  // a truncated size would give too small a ring.
  if (ringBytes > UINT32_MAX) return ZB_NO_MEMORY;
  uint32_t* ring = static_cast<uint32_t*>(HeapAlloc(heap, static_cast<uint32_t>(ringBytes)));
  if (ring == nullptr) return ZB_NO_MEMORY;
  auto slot = [&](int32_t r) { return ring + static_cast<ptrdiff_t>(r & 63) * W; };
  auto build = [&](int32_t r) {
    const uint8_t* src = PlaneRow(image->planes[0], r);
    uint32_t* out = slot(r);
    const uint32_t* prev = r > 0 ? slot(r - 1) : nullptr;
    uint32_t run = 0;
    for (int32_t c = 0; c < W; ++c) {
      run += src[c];
      out[c] = prev ? prev[c] + run : run;
    }
  };
  const int32_t first = H < kLookAhead ? H : kLookAhead;
  for (int32_t r = 0; r < first; ++r) build(r);
  const int64_t progressDen = static_cast<int64_t>(b->faceWorkCount) * H;
  int32_t status = ZB_OK;
  for (int32_t y = 0; y < H; ++y) {
    // Stops one short of the last row, which no mean needs: the lowest output row, H - 9, reads
    // down to row H - 8.
    if (y < H - first - 1) build(y + first);
    if (y >= kBorder && y <= H - kBorder && W > 2 * kBorder) {
      // The corners at y - 3, y + 1 and x - 3, x + 1 enclose rows y - 2 to y + 1 and columns x - 2
      // to x + 1. Sixteen samples sum to at most 4080, so the shifted mean fits a byte. Pixels in
      // the border keep their value.
      const uint32_t* top = slot(y - 3);
      const uint32_t* bottom = slot(y + 1);
      uint8_t* row = PlaneRowMut(image->planes[0], y);
      for (int32_t x = kBorder; x <= W - kBorder - 1; ++x) {
        const uint32_t S = bottom[x + 1] - top[x + 1] - bottom[x - 3] + top[x - 3];
        row[static_cast<ptrdiff_t>(x) * bpp] = static_cast<uint8_t>(S >> 4);
      }
    }
    const int32_t value =
        progressDen > 0 ? static_cast<int32_t>(static_cast<int64_t>(y) * 90 / progressDen) : 0;
    // Cancelling leaves the rows up to y already averaged in the image.
    if (fxskin::ReportProgress(b, value) != 0) {
      status = ZB_CANCELLED;
      break;
    }
  }
  HeapFree(heap, ring);
  return status;
}
