// Mask dilation, row paths and the mouth opening (contracts in gt/masks.h).
#include "gt/masks.h"

#include <algorithm>
#include <cstring>

#include "gt/boxfilter.h"
#include "gt/image.h"
#include "gt/spline.h"

// Grows masks, traces row paths across an image and marks a mouth opening between lip curves.
// DilateMaskRadius stamps runs of fg into a padded work buffer and copies the middle back. The
// path functions share one tracer that walks outward from a seed column, so each column depends on
// the neighbour done before it. FindMouthOpening scales its curves to the patch, searches each
// column for an upper and a lower edge, then removes pixels by luma and chroma. Work memory comes
// from the caller's heap and is released before return.
int32_t DilateMaskRadius(Heap* heap, const uint8_t* src, int32_t W, int32_t H, uint8_t* dst,
                         int32_t r, uint8_t fg, uint8_t bg) {
  if (!heap || !src || !dst || W < 1 || H < 1 || r < 0) return ZB_INVALID_ARGUMENT;
  const int64_t WW = int64_t{W} + 2 * int64_t{r};
  const int64_t HH = int64_t{H} + 2 * int64_t{r};
  if (WW * HH > UINT32_MAX) return ZB_NO_MEMORY;
  uint8_t* work = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(WW * HH)));
  if (!work) return ZB_NO_MEMORY;
  // The result holds only fg and bg: a source value other than fg comes out as bg.
  std::memset(work, bg, static_cast<size_t>(WW * HH));
  // A run of fg at source (x, y) of length L covers work rows y .. y + 2r and
  // columns x .. x + L + 2r - 1 (source (x, y) sits at work (x + r, y + r)).
  for (int64_t y = 0; y < H; ++y) {
    const uint8_t* row = src + y * W;
    for (int64_t x = 0; x < W;) {
      if (row[x] != fg) {
        ++x;
        continue;
      }
      int64_t e = x;
      while (e < W && row[e] == fg) ++e;
      // Padding of r on every side means no stamp needs clipping. With r = 1, a run at columns 2
      // to 3 fills work columns 2 to 5, which are source columns 1 to 4.
      for (int64_t k = 0; k <= 2 * int64_t{r}; ++k) {
        std::memset(work + (y + k) * WW + x, fg, static_cast<size_t>(e - x + 2 * int64_t{r}));
      }
      x = e;
    }
  }
  for (int64_t y = 0; y < H; ++y) {
    // dst is first written after the last read of src, so both may be the same buffer.
    std::memcpy(dst + y * W, work + (y + r) * WW + r, static_cast<size_t>(W));
  }
  HeapFree(heap, work);
  return ZB_OK;
}

int32_t DilateMask3x3(Heap* heap, const uint8_t* src, int32_t W, int32_t H, uint8_t* dst,
                      uint8_t fg, uint8_t bg) {
  return DilateMaskRadius(heap, src, W, H, dst, 1, fg, bg);
}

namespace {

// The kinds also differ in ties, since candidates are tried from top to bottom: kDark and
// kBrightUpper keep the topmost of equal rows, kBright takes the lowest. Values 50, 80, 80 in rows
// 4 to 6 give row 6 for kBright and 5 for kBrightUpper.
enum class PathKind { kDark, kBright, kBrightUpper };

int32_t NextRow(const GtImage* image, int64_t x, int32_t r, PathKind kind) {
  // Looks only at the previous row and its direct neighbours inside the image, so a path moves by
  // at most one row per column.
  const int32_t lo = std::max(r - 1, 0), hi = std::min(r + 1, image->height - 1);
  const uint8_t* col = image->planes[0].data + x;
  const int64_t stride = image->planes[0].stride;
  int32_t best = lo;
  int32_t bestV = col[lo * stride];
  for (int32_t y = lo + 1; y <= hi; ++y) {
    const int32_t v = col[y * stride];
    const bool better = kind == PathKind::kDark     ? v < bestV
                        : kind == PathKind::kBright ? v >= bestV
                                                    : v > bestV;
    if (better) {
      best = y;
      bestV = v;
    }
  }
  return best;
}

// Fills out for the full image width, so it needs that many entries. On bad arguments it returns
// with out unchanged, and callers get no error code.
void TracePath(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX, int32_t* out,
               PathKind kind) {
  if (!image || !image->planes[0].data || !out || image->width < 1 || image->height < 1 ||
      seedX < 0 || seedX >= image->width) {
    return;
  }
  const int32_t W = image->width;
  seedY = std::clamp(seedY, 0, image->height - 1);
  // The end is never left of the seed, so out[endX] is set before the last loop copies it to the
  // remaining columns.
  endX = std::clamp(endX, seedX, W - 1);
  out[seedX] = seedY;
  for (int32_t x = seedX - 1; x >= 0; --x) out[x] = NextRow(image, x, out[x + 1], kind);
  for (int32_t x = seedX + 1; x <= endX; ++x) out[x] = NextRow(image, x, out[x - 1], kind);
  for (int32_t x = endX + 1; x < W; ++x) out[x] = out[endX];
}

}  // namespace

void TraceDarkPath(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                   int32_t* out) {
  TracePath(image, seedX, seedY, endX, out, PathKind::kDark);
}

void TraceBrightPath(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                     int32_t* out) {
  TracePath(image, seedX, seedY, endX, out, PathKind::kBright);
}

void TraceBrightPathUpper(const GtImage* image, int32_t seedX, int32_t seedY, int32_t endX,
                          int32_t* out) {
  TracePath(image, seedX, seedY, endX, out, PathKind::kBrightUpper);
}

namespace {

// A curve resampled from count to w entries and scaled by s / den, limited
// to the patch rows.
void ScaledCurve(const int32_t* src, int32_t count, int64_t s, int64_t den, int32_t w,
                 int32_t h, int32_t* dst) {
  if (count == 1) {
    std::fill(dst, dst + w, src[0]);
  } else {
    ResampleIntArray(src, count, dst, w);
  }
  for (int32_t i = 0; i < w; ++i) {
    // The 64-bit product is divided with truncation and then limited, so the entries can be used
    // directly as row indices: s = 3 and den = 2 turn 101 into 151, or 99 when h is 100. den must
    // not be 0, which FindMouthOpening checks.
    dst[i] = static_cast<int32_t>(std::clamp<int64_t>(s * dst[i] / den, 0, h - 1));
  }
}

}  // namespace

int32_t FindMouthOpening(Heap** heapHolder, const int32_t* scale, const int32_t* size,
                         const uint8_t* chroma, const uint8_t* luma, const LipCurves* curves,
                         uint8_t* mask, int32_t* upperRows, int32_t* lowerRows) {
  if (!mask) return ZB_INVALID_ARGUMENT;
  if (!heapHolder || !*heapHolder || !scale || !size || !chroma || !luma || !curves ||
      size[0] < 1 || size[1] < 1 || !curves->upper || !curves->lower || !curves->middle ||
      curves->count < 1 || curves->den == 0 ||
      int64_t{size[0]} * size[1] > UINT32_MAX / 4) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = *heapHolder;
  const int32_t w = size[0], h = size[1];
  const int64_t W = w;
  // Cleared before anything is allocated, so a memory failure leaves an empty mask.
  std::memset(mask, 0, static_cast<size_t>(W * h));

  GtImage work{};
  int32_t* rowsB = nullptr;
  int32_t* q = nullptr;
  int32_t result = CreateGrayImage(heap, &work, w, h);
  if (result != ZB_OK) return result;
  // Curves B (upper bound), C (lower bound), A (middle), then the response.
  rowsB = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(3 * W * 4)));
  q = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(int64_t{h} * 4)));
  if (!rowsB || !q) {
    result = ZB_NO_MEMORY;
  } else {
    int32_t* B = rowsB;
    int32_t* C = rowsB + W;
    int32_t* A = rowsB + 2 * W;
    uint8_t* wk = work.planes[0].data;
    std::memset(wk, 128, static_cast<size_t>(W * h));
    VerticalMean5(luma, wk, w, h);

    const int64_t s = *scale, den = curves->den;
    ScaledCurve(curves->upper, curves->count, s, den, w, h, B);
    ScaledCurve(curves->lower, curves->count, s, den, w, h, C);
    ScaledCurve(curves->middle, curves->count, s, den, w, h, A);
    // Half height of the edge window, about a twentieth of the patch: h = 100 gives 5, and h below
    // 9 gives 0, where all responses are 0.
    const int32_t k = (h + 11) / 20;
    const int32_t xs = static_cast<int32_t>(std::clamp<int64_t>(s * curves->xStart / den, 0, w - 1));
    const int32_t xe = static_cast<int32_t>(std::clamp<int64_t>(s * curves->xEnd / den, 0, w - 1));
    const bool edges = upperRows && lowerRows;

    for (int32_t x = xs; x <= xe; ++x) {
      // Rows within k of the top or bottom have no full window and keep this value, luma - 128.
      // The loop below replaces the others.
      for (int32_t y = 0; y < h; ++y) q[y] = luma[y * W + x] - 128;
      for (int32_t y = k; y < h - k; ++y) {
        int32_t sum = 0;
        // Sums the smoothed rows below y minus those above: negative where it gets darker
        // downward, positive where it gets brighter.
        for (int32_t d = 1; d <= k; ++d) sum += wk[(y + d) * W + x] - wk[(y - d) * W + x];
        q[y] = sum;
      }
      int32_t U = std::max(A[x], B[x]);
      if (B[x] <= A[x]) {
        int32_t best = INT32_MAX;
        for (int32_t y = B[x]; y <= A[x]; ++y) {
          // The strongest drop between upper curve and middle becomes the upper edge; <= lets the
          // row nearest the middle win ties.
          if (q[y] <= best) {
            best = q[y];
            U = y;
          }
        }
      }
      int32_t L = std::min(C[x], A[x]);
      if (A[x] <= C[x]) {
        int32_t best = INT32_MIN, bestRow = A[x];
        for (int32_t y = A[x]; y <= C[x]; ++y) {
          // The strict comparison also favours the row nearest the middle, as this search runs
          // downward from it.
          if (q[y] > best) {
            best = q[y];
            bestRow = y;
          }
        }
        // The lower edge is taken only if its response exceeds the one at the upper edge;
        // otherwise the opening ends at the middle curve.
        if (best > q[U]) L = bestRow;
      }
      if (edges) {
        upperRows[x] = U;
        lowerRows[x] = L;
      }
      // When U is below L in the patch the column stays empty, yet both rows were recorded above.
      for (int32_t y = U; y <= L; ++y) mask[y * W + x] = 1;
    }
    // Columns outside the searched range repeat the nearest searched edge rows, so the outputs are
    // complete. This needs at least one searched column.
    if (edges && xs <= xe) {
      for (int32_t x = 0; x < xs; ++x) {
        upperRows[x] = upperRows[xs];
        lowerRows[x] = lowerRows[xs];
      }
      for (int32_t x = xe + 1; x < w; ++x) {
        upperRows[x] = upperRows[xe];
        lowerRows[x] = lowerRows[xe];
      }
    }
    int32_t maxLuma = 0;
    int64_t chromaSum = 0;
    for (int32_t x = xs; x <= xe; ++x) {
      maxLuma = std::max<int32_t>(maxLuma, luma[A[x] * W + x]);
      chromaSum += chroma[A[x] * W + x];
    }
    // Compares the mean chroma along the middle curve with 80 without dividing: over 10 columns a
    // sum of 790 is below 800 and selects 50.
    const int32_t limit = chromaSum < 80 * (int64_t{xe} - xs + 1) ? 50 : 60;
    int64_t count = 0;
    for (int64_t i = 0; i < W * h; ++i) {
      // Removes pixels brighter than the brightest one on the middle curve or with chroma under
      // the limit. The edge rows already written are not adjusted.
      if (mask[i] && (luma[i] > maxLuma || chroma[i] < limit)) mask[i] = 0;
      count += mask[i] != 0;
    }
    // Fewer than 9 remaining pixels count as no opening, but the mask keeps those pixels.
    result = count < 9 ? ZB_NOT_APPLICABLE : ZB_OK;
  }
  HeapFree(heap, rowsB);
  HeapFree(heap, q);
  GtImageFree(heap, &work);
  return result;
}
