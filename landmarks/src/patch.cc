// Face patches: the crop of a level's square patch, the similarity that
// aligns a shape with the level's mean shape, the mapping of fitted points
// back into the image and the projection of a shape on a level's shape space.
#include <string.h>

#include "lmx_internal.h"

namespace {

struct LevelGeometry {
  int32_t side;
  int32_t margin;  // Q16 factor
};

bool Geometry(int32_t level, LevelGeometry* g) {
  switch (level) {
    case 1: *g = {96, 32768}; return true;
    case 2: *g = {128, 32768}; return true;
    case 3: *g = {192, 16384}; return true;
    case 4: *g = {320, 8192}; return true;
    default: return false;
  }
}

int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

enum Turn { kNone, kQuarterLeft, kQuarterRight, kHalf };

// The quarter turn of the input roll: kQuarterLeft maps (x, y) to
// (y, n - 1 - x), kQuarterRight to (n - 1 - y, x).
Turn TurnOf(int32_t roll) {
  if (roll >= -45 && roll <= 45) return kNone;
  if (roll >= 46 && roll <= 135) return kQuarterLeft;
  if (roll >= -135 && roll <= -46) return kQuarterRight;
  return kHalf;
}

void TurnPoint(Turn t, int32_t E, int32_t* p) {
  const int32_t x = p[0], y = p[1];
  switch (t) {
    case kQuarterLeft: p[0] = y; p[1] = LmxSub(E, x); break;
    case kQuarterRight: p[0] = LmxSub(E, y); p[1] = x; break;
    case kHalf: p[0] = LmxSub(E, x); p[1] = LmxSub(E, y); break;
    case kNone: break;
  }
}

void TurnImage(Turn t, uint8_t* img, int32_t n) {
  if (t == kNone) return;
  if (t == kHalf) {
    for (int32_t i = 0, j = n * n - 1; i < j; ++i, --j) {
      const uint8_t v = img[i];
      img[i] = img[j];
      img[j] = v;
    }
    return;
  }
  // Four-cycles of a square image (n even).
  auto at = [img, n](int32_t x, int32_t y) -> uint8_t& { return img[y * n + x]; };
  for (int32_t y = 0; y < n / 2; ++y) {
    for (int32_t x = 0; x < n / 2; ++x) {
      int32_t px[4] = {x}, py[4] = {y};
      for (int k = 1; k < 4; ++k) {
        if (t == kQuarterLeft) {
          px[k] = py[k - 1];
          py[k] = n - 1 - px[k - 1];
        } else {
          px[k] = n - 1 - py[k - 1];
          py[k] = px[k - 1];
        }
      }
      // The value at p[k] moves to p[k + 1].
      const uint8_t last = at(px[3], py[3]);
      for (int k = 3; k > 0; --k) at(px[k], py[k]) = at(px[k - 1], py[k - 1]);
      at(px[0], py[0]) = last;
    }
  }
}

struct Region {
  int64_t left, top, side;
  int32_t scale;
};

// Bounding box, crop square and region of a shape (Q10 image pixels); the
// points become Q10 positions in the turned n x n work-image frame.
int32_t RegionAndPoints(const LmxFaceNode* face, const LevelGeometry& g, int32_t* out,
                        Region* region) {
  const int32_t* shape = face->state->shape;
  int64_t minX = 10000000, minY = 10000000, maxX = -1, maxY = -1;
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int64_t x = shape[2 * i], y = shape[2 * i + 1];
    if ((x >> 10) < minX) minX = x >> 10;
    if ((y >> 10) < minY) minY = y >> 10;
    if ((x + 1023) >> 10 > maxX) maxX = (x + 1023) >> 10;
    if ((y + 1023) >> 10 > maxY) maxY = (y + 1023) >> 10;
  }
  const int64_t w = maxX - minX + 1, h = maxY - minY + 1;
  const int32_t r = face->state->roll >> 7;
  int64_t S;
  if (w <= h) {
    S = h;
    if (r >= 46 && r <= 224) minX += w - h;
  } else {
    S = w;
    if (r >= 136 && r <= 314) minY += h - w;
  }
  const int64_t m = (g.margin * S) >> 16, m2 = (g.margin * 2 * S) >> 16;
  region->left = minX - m;
  region->top = minY - m;
  region->side = S + m2;
  const int64_t scale = (region->side << 10) / g.side;
  if (scale < 1024) return ZB_UNSUPPORTED;
  if (scale > INT32_MAX) return ZB_UNSUPPORTED;  // a shape spread over millions of pixels
  region->scale = static_cast<int32_t>(scale);
  const Turn turn = TurnOf(face->input.roll);
  const int32_t E = (g.side - 1) * 1024;
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int64_t x = shape[2 * i] - region->left * 1024;
    const int64_t y = shape[2 * i + 1] - region->top * 1024;
    out[2 * i] = Low32((x << 10) / region->scale);
    out[2 * i + 1] = Low32((y << 10) / region->scale);
    TurnPoint(turn, E, out + 2 * i);
  }
  return ZB_OK;
}

// sum[k] += p[k] for k < n.
void AddPixels(uint16_t* __restrict sum, const uint8_t* __restrict p, int64_t n) {
  int64_t k = 0;
  for (; k + 16 <= n; k += 16) {
    for (int j = 0; j < 16; ++j) sum[k + j] = static_cast<uint16_t>(sum[k + j] + p[k + j]);
  }
  for (; k < n; ++k) sum[k] = static_cast<uint16_t>(sum[k] + p[k]);
}

// A pixel times a weight of at most 256 fits 16 bits (255 x 256 = 65280),
// which lets the products be formed eight or sixteen to a vector.
inline uint16_t Weighed(uint8_t p, uint16_t w) { return static_cast<uint16_t>(p * w); }

// col[k] += sum[k] * 256 + p[k] * w, sum[k] = 0 for k < n.
void FoldRow(uint32_t* __restrict col, uint16_t* __restrict sum, const uint8_t* __restrict p, int64_t n,
             uint32_t w) {
  const uint16_t w16 = static_cast<uint16_t>(w);
  int64_t k = 0;
  for (; k + 16 <= n; k += 16) {
    for (int j = 0; j < 16; ++j) {
      col[k + j] += (static_cast<uint32_t>(sum[k + j]) << 8) + Weighed(p[k + j], w16);
      sum[k + j] = 0;
    }
  }
  for (; k < n; ++k) {
    col[k] += (static_cast<uint32_t>(sum[k]) << 8) + Weighed(p[k], w16);
    sum[k] = 0;
  }
}

// col[k] = p[k] * w for k < n.
void SetRow(uint32_t* __restrict col, const uint8_t* __restrict p, int64_t n, uint32_t w) {
  const uint16_t w16 = static_cast<uint16_t>(w);
  int64_t k = 0;
  for (; k + 16 <= n; k += 16) {
    for (int j = 0; j < 16; ++j) col[k + j] = Weighed(p[k + j], w16);
  }
  for (; k < n; ++k) col[k] = Weighed(p[k], w16);
}

// The Q8 area average of ShrinkRegion, rows first: each input row is added
// into per-column sums with its vertical weight, and only at the end of an
// output row are the column sums weighed into output columns. Every term is
// the same product of a pixel and its two weights, summed modulo 2^32, as in
// the pixel-by-pixel loop (kept below for when this one's buffer is not to be
// had), so the averages are the same to the bit; each pixel is touched once
// instead of through a column loop per input row. Whole rows (weight 256)
// are first summed as plain pixels in 16 bits: an output row spans at most
// sy / 256 + 1 input rows, fewer than 257 (257 x 255 fits) where this is
// used. False when the buffer cannot be allocated.
bool ShrinkQ8(Heap* heap, const uint8_t* src, int64_t stride, int64_t r0, int64_t c0, int64_t rows,
              int64_t cols, int64_t outRows, int64_t outCols, uint64_t sx, uint64_t sy,
              uint64_t inv, int64_t rowOff, int64_t colOff, int32_t n, uint8_t* work) {
  // Column plan: output column oc takes the rest (256 - in) of the previous
  // column's last input column, `full` whole input columns from `first`
  // (weight 256), then the next column with weight `in`.
  struct Plan {
    int32_t first, full;
    uint32_t in, carry;
  };
  if (sy > 200 * 256) return false;
  const uint64_t bytes = static_cast<uint64_t>(outCols) * sizeof(Plan) + static_cast<uint64_t>(cols) * 6 + 8;
  if (bytes > 0x7fffffff) return false;
  void* block = HeapAlloc(heap, static_cast<uint32_t>(bytes));
  if (!block) return false;
  Plan* plan = static_cast<Plan*>(block);
  uint32_t* col = reinterpret_cast<uint32_t*>(plan + outCols);
  uint16_t* pixels = reinterpret_cast<uint16_t*>(col + cols);
  int64_t c = 0;
  uint32_t carry = 0;
  for (int64_t oc = 0; oc < outCols; ++oc) {
    const uint64_t end = static_cast<uint64_t>(oc + 1) * sx;
    plan[oc].carry = carry;
    plan[oc].first = static_cast<int32_t>(c);
    while (c < cols && (static_cast<uint64_t>(c + 1) << 8) <= end) ++c;
    plan[oc].full = static_cast<int32_t>(c - plan[oc].first);
    plan[oc].in = 0;
    carry = 0;
    if (c < cols && (static_cast<uint64_t>(c) << 8) < end) {
      plan[oc].in = static_cast<uint32_t>(end - (static_cast<uint64_t>(c) << 8));
      carry = 256 - plan[oc].in;
      ++c;
    }
  }
  const int64_t used = c;  // columns past these weigh nothing
  // Output columns that land in the work image.
  const int64_t ocLo = colOff < 0 ? -colOff : 0, ocHi = n - colOff < outCols ? n - colOff : outCols;
  memset(col, 0, static_cast<size_t>(used) * 4);
  memset(pixels, 0, static_cast<size_t>(used) * 2);
  uint64_t rowEnd = sy;
  int64_t orow = 0;
  for (int64_t r = 0; r < rows && orow < outRows; ++r) {
    const uint8_t* p = src + (r0 + r) * stride + c0;
    const uint64_t top = static_cast<uint64_t>(r) << 8, bot = top + 256;
    if (bot < rowEnd) {
      AddPixels(pixels, p, used);
      continue;
    }
    const uint32_t vin = static_cast<uint32_t>(rowEnd - top), vover = 256 - vin;
    FoldRow(col, pixels, p, used, vin);
    const int64_t y = rowOff + orow;
    if (y >= 0 && y < n) {
      uint8_t* out = work + y * n;
      for (int64_t oc = ocLo; oc < ocHi; ++oc) {
        const Plan& pl = plan[oc];
        const uint32_t* q = col + pl.first;
        uint32_t whole = 0;
        for (int32_t k = 0; k < pl.full; ++k) whole += q[k];
        uint32_t sum = whole << 8;
        if (pl.in != 0) sum += q[pl.full] * pl.in;
        if (pl.carry != 0) sum += q[-1] * pl.carry;
        const uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(sum) * inv) >> 32);
        out[colOff + oc] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
    SetRow(col, p, used, vover);
    ++orow;
    rowEnd += sy;
  }
  HeapFree(heap, block);
  return true;
}

}  // namespace

// First resampling: the in-image part of the region shrunk into the n x n
// work image by area averaging.

int32_t LmxShrinkRegion(Heap* heap, const GtImage* image, int64_t regionLeft, int64_t regionTop,
                        int64_t regionSide, int32_t scale, int32_t n, uint8_t* work) {
  const Region rg = {regionLeft, regionTop, regionSide, scale};
  const int64_t c0 = rg.left > 0 ? rg.left : 0, r0 = rg.top > 0 ? rg.top : 0;
  const int64_t c1 = rg.left + rg.side < image->width ? rg.left + rg.side : image->width;
  const int64_t r1 = rg.top + rg.side < image->height ? rg.top + rg.side : image->height;
  const int64_t cols = c1 - c0, rows = r1 - r0;
  const int64_t rowOff = ((r0 - rg.top) << 10) / rg.scale;
  const int64_t colOff = ((c0 - rg.left) << 10) / rg.scale;
  const uint8_t* src = image->planes[0].data;
  const int64_t stride = image->planes[0].stride;
  if (cols <= 0 || rows <= 0) return ZB_OK;
  if (rg.scale == 1024) {
    for (int64_t r = 0; r < rows && rowOff + r < n; ++r) {
      const int64_t count = colOff + cols <= n ? cols : n - colOff;
      if (count > 0) memcpy(work + (rowOff + r) * n + colOff, src + (r0 + r) * stride + c0,
                            static_cast<size_t>(count));
    }
    return ZB_OK;
  }
  const int64_t outCols = (cols << 10) / rg.scale, outRows = (rows << 10) / rg.scale;
  if (outCols == 0 || outRows == 0) return ZB_OK;
  auto put = [&](int64_t orow, int64_t ocol, uint32_t v) {
    const int64_t y = rowOff + orow, x = colOff + ocol;
    if (y >= 0 && y < n && x >= 0 && x < n) work[y * n + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
  };
  const uint64_t sx = static_cast<uint64_t>(cols << 8) / static_cast<uint64_t>(outCols);
  const uint64_t sy = static_cast<uint64_t>(rows << 8) / static_cast<uint64_t>(outRows);
  uint32_t* acc = nullptr;
  if (sx >= 256 && sy >= 257 && ((sx * sy) >> 16) <= 257) {
    acc = static_cast<uint32_t*>(HeapAlloc(heap, static_cast<uint32_t>(outCols * 4)));
  }
  if (acc) {
    // Q8: a full pixel weighs 256 in each direction.
    memset(acc, 0, static_cast<size_t>(outCols * 4));
    const uint64_t inv = (1ULL << 32) / (sx * sy);
    if (ShrinkQ8(heap, src, stride, r0, c0, rows, cols, outRows, outCols, sx, sy, inv, rowOff, colOff, n,
                 work)) {
      HeapFree(heap, acc);
      return ZB_OK;
    }
    uint64_t rowEnd = sy;
    int64_t orow = 0;
    for (int64_t r = 0; r < rows && orow < outRows; ++r) {
      const uint8_t* p = src + (r0 + r) * stride + c0;
      const uint64_t top = static_cast<uint64_t>(r) << 8, bot = top + 256;
      const bool ends = bot >= rowEnd;
      const uint32_t vin = ends ? static_cast<uint32_t>(rowEnd - top) : 256, vover = 256 - vin;
      int64_t c = 0;
      uint32_t carry = 0;
      for (int64_t oc = 0; oc < outCols; ++oc) {
        const uint64_t end = static_cast<uint64_t>(oc + 1) * sx;
        uint32_t sum = carry;
        carry = 0;
        while (c < cols && (static_cast<uint64_t>(c + 1) << 8) <= end) sum += p[c++] * 256u;
        if (c < cols && (static_cast<uint64_t>(c) << 8) < end) {
          const uint32_t in = static_cast<uint32_t>(end - (static_cast<uint64_t>(c) << 8));
          sum += p[c] * in;
          carry = p[c] * (256 - in);
          ++c;
        }
        acc[oc] += sum * vin;
        if (ends) {
          put(orow, oc, static_cast<uint32_t>((static_cast<uint64_t>(acc[oc]) * inv) >> 32));
          acc[oc] = sum * vover;
        }
      }
      if (ends) {
        ++orow;
        rowEnd += sy;
      }
    }
    HeapFree(heap, acc);
    return ZB_OK;
  }
  // Q6: a full pixel weighs 64; column sums are averaged first.
  const uint64_t sx6 = static_cast<uint64_t>(cols << 6) / static_cast<uint64_t>(outCols);
  const uint64_t sy6 = static_cast<uint64_t>(rows << 6) / static_cast<uint64_t>(outRows);
  if (sx6 < 64 || sy6 < 64) return ZB_UNSUPPORTED;
  uint32_t* acc6 = static_cast<uint32_t*>(HeapAlloc(heap, static_cast<uint32_t>(outCols * 4)));
  if (!acc6) return ZB_OK;  // the work image keeps its zeros
  memset(acc6, 0, static_cast<size_t>(outCols * 4));
  const uint64_t rx = static_cast<uint64_t>(outCols << 12) / static_cast<uint64_t>(cols);
  const uint64_t ry = static_cast<uint64_t>(outRows << 12) / static_cast<uint64_t>(rows);
  uint64_t rowEnd = sy6;
  int64_t orow = 0;
  for (int64_t r = 0; r < rows && orow < outRows; ++r) {
    const uint8_t* p = src + (r0 + r) * stride + c0;
    const uint64_t top = static_cast<uint64_t>(r) << 6, bot = top + 64;
    const bool ends = bot >= rowEnd;
    const uint64_t over = ends ? bot - rowEnd : 0;
    int64_t c = 0;
    uint64_t carry = 0;
    for (int64_t oc = 0; oc < outCols; ++oc) {
      const uint64_t end = static_cast<uint64_t>(oc + 1) * sx6;
      uint64_t sum = carry;
      carry = 0;
      while (c < cols && (static_cast<uint64_t>(c + 1) << 6) <= end) sum += p[c++] * 64u;
      if (c < cols && (static_cast<uint64_t>(c) << 6) < end) {
        const uint64_t in = end - (static_cast<uint64_t>(c) << 6);
        sum += p[c] * in;
        carry = p[c] * (64 - in);
        ++c;
      }
      const uint64_t avg = (sum * rx + (1u << 17)) >> 18;
      if (!ends) {
        acc6[oc] += static_cast<uint32_t>(avg);
      } else {
        const uint64_t next = (over * avg + 63) >> 6;
        const uint64_t share = avg > next ? avg - next : 0;
        put(orow, oc, static_cast<uint32_t>(((acc6[oc] + share) * ry + 2048) >> 12));
        acc6[oc] = static_cast<uint32_t>(next);
      }
    }
    if (ends) {
      ++orow;
      rowEnd += sy6;
    }
  }
  HeapFree(heap, acc6);
  return ZB_OK;
}

namespace {

// Second resampling: the similarity of the transform, bilinear.
void ResamplePatch(const uint8_t* work, int32_t n, const LmxPatchTransform& t, uint8_t* patch) {
  const int64_t K = static_cast<int64_t>(n) * 512;
  const int64_t D = static_cast<int64_t>(t.simA) * t.simA + static_cast<int64_t>(t.simB) * t.simB;
  int64_t X0, Y0, dX, dY;
  if (D != 0) {
    const int64_t inv = (1LL << 30) / D;
    const int64_t k0 = (-K * inv) >> 10, k1 = ((1024 - K) * inv) >> 10;
    const int64_t ab = (k0 * t.simB) >> 10, aa = (k0 * t.simA) >> 10;
    X0 = K + ab + aa - t.shiftX;
    Y0 = K + aa - ab - t.shiftY;
    dX = ((k1 * t.simA) >> 10) - aa;
    dY = ab - ((k1 * t.simB) >> 10);
  } else {
    X0 = K - t.shiftX;
    Y0 = K - t.shiftY;
    dX = dY = 0;
  }
  // X and Y are affine in u along a row, so the pixels that sample inside
  // the work image form one run: the outside ends are found (and zeroed)
  // from both sides, and the run between needs no bounds checks.
  auto inside = [n](int64_t X, int64_t Y) {
    const int64_t x = X >> 10, y = Y >> 10;
    return x >= 0 && x <= n - 2 && y >= 0 && y <= n - 2;
  };
  for (int32_t v = 0; v < n; ++v) {
    const int64_t Xs = X0 - v * dY, Ys = Y0 + v * dX;
    uint8_t* out = patch + static_cast<size_t>(v) * n;
    int32_t lo = 0, hi = n - 1;
    while (lo < n && !inside(Xs + lo * dX, Ys + lo * dY)) out[lo++] = 0;
    while (hi >= lo && !inside(Xs + hi * dX, Ys + hi * dY)) out[hi--] = 0;
    int64_t X = Xs + lo * dX, Y = Ys + lo * dY;
    for (int32_t u = lo; u <= hi; ++u, X += dX, Y += dY) {
      const int32_t fx = static_cast<int32_t>(X & 1023), fy = static_cast<int32_t>(Y & 1023);
      const uint8_t* p = work + (Y >> 10) * n + (X >> 10);
      const int32_t top = p[0] * 1024 + (p[1] - p[0]) * fx;
      const int32_t bottom = p[n] * 1024 + (p[n + 1] - p[n]) * fx;
      const int32_t value = (((bottom - top) * fy) >> 10) + top;
      out[u] = static_cast<uint8_t>(((value >> 9) + 1) >> 1);
    }
  }
}

}  // namespace

// The similarity carrying a shape onto a level's mean: simA, simB = A / S with
// A, B the cross sums of the Q6-truncated mean and centred points and S the
// sum of the squared centred points rounded to whole pixels.
//
// The whole-pixel normaliser makes the scale a noisy estimate: each centred
// coordinate p contributes R10(p)^2 = p^2 + 2 p e + e^2 with |e| <= 1/2, and
// mirror-symmetric faces round their point pairs alike, so the errors do not
// cancel. On the 48-pixel face of the level-1 patch simA differs from the
// least-squares scale by about 0.4 % (one standard deviation over face
// positions) and by up to 1.5 %; on the larger patches of levels 2 and 3 by
// less. This is kept as it is: the mapping back inverts exactly this simA, so
// fitted points survive the round trip whatever its error, and trained tables
// see patches made by the same arithmetic. Only a level that replaces the
// points by its mean (an untrained model) shows the error, as the mean carried
// back by 1024 / simA instead of the least-squares inverse.
int32_t LmxAlignShape(Heap* heap, const int32_t* points, LmxPatchTransform* t,
                      const int32_t* meanShape, int32_t centroidX, int32_t centroidY) {
  int32_t* p = static_cast<int32_t*>(HeapAlloc(heap, 2 * kLmxPointCount * sizeof(int32_t)));
  if (!p) return ZB_NO_MEMORY;
  memcpy(p, points, 2 * kLmxPointCount * sizeof(int32_t));
  uint32_t sx = 0, sy = 0;
  for (int i = 0; i < kLmxPointCount; ++i) {
    sx += static_cast<uint32_t>(p[2 * i]);
    sy += static_cast<uint32_t>(p[2 * i + 1]);
  }
  const int32_t mx = static_cast<int32_t>(sx / kLmxPointCount);
  const int32_t my = static_cast<int32_t>(sy / kLmxPointCount);
  int32_t S = 0, A = 0, B = 0;
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int32_t px = LmxSub(p[2 * i], mx), py = LmxSub(p[2 * i + 1], my);
    const int32_t rx = LmxRound10(px), ry = LmxRound10(py);
    S = LmxAdd(S, LmxAdd(LmxMul(rx, rx), LmxMul(ry, ry)));
    const int32_t Mx = meanShape[2 * i] >> 10, My = meanShape[2 * i + 1] >> 10;
    A = LmxAdd(A, LmxAdd(LmxMul(Mx, px >> 4) >> 2, LmxMul(My, py >> 4) >> 2));
    B = LmxAdd(B, LmxSub(LmxMul(My, px >> 4) >> 2, LmxMul(Mx, py >> 4) >> 2));
  }
  if (S != 0 && !(S == -1 && (A == INT32_MIN || B == INT32_MIN))) {
    t->simA = A / S;
    t->simB = B / S;
  } else {
    t->simA = A;
    t->simB = B;
  }
  t->shiftX = LmxSub(centroidX >> 6, mx);
  t->shiftY = LmxSub(centroidY >> 6, my);
  HeapFree(heap, p);
  return ZB_OK;
}

void LmxPatchPoints(const int32_t* points, const LmxPatchTransform* t, int32_t side,
                    int32_t* out) {
  const int64_t K = static_cast<int64_t>(side) * 512;
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int64_t px = static_cast<int64_t>(points[2 * i]) + t->shiftX - K;
    const int64_t py = static_cast<int64_t>(points[2 * i + 1]) + t->shiftY - K;
    out[2 * i] = Low32(K + ((t->simA * px) >> 10) - ((t->simB * py) >> 10));
    out[2 * i + 1] = Low32(K + ((t->simA * py) >> 10) + ((t->simB * px) >> 10));
  }
}

int32_t LmxRegionPoints(const LmxFaceNode* face, int32_t side, int32_t level, int32_t* points,
                        int32_t* left, int32_t* top, int32_t* regionSide, int32_t* regionScale) {
  LevelGeometry g;
  if (!Geometry(level, &g) || g.side != side) return ZB_UNSUPPORTED;
  Region rg;
  const int32_t r = RegionAndPoints(face, g, points, &rg);
  if (r != ZB_OK) return r;
  *left = Low32(rg.left);
  *top = Low32(rg.top);
  *regionSide = Low32(rg.side);
  *regionScale = rg.scale;
  return ZB_OK;
}

int32_t LmxCropPatch(LmxFaceNode* face, const GtImage* image, int32_t side, uint8_t* patch,
                     int32_t* points, LmxPatchTransform* transform, const int32_t* meanShape,
                     int32_t centroidX, int32_t centroidY, int32_t level) {
  Heap* heap = face->heap;
  int32_t* copy = static_cast<int32_t*>(HeapAlloc(heap, 2 * kLmxPointCount * sizeof(int32_t)));
  if (!copy) return ZB_NO_MEMORY;
  LevelGeometry g;
  if (!Geometry(level, &g) || g.side != side) {
    HeapFree(heap, copy);
    return ZB_UNSUPPORTED;
  }
  uint8_t* work = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(side * side)));
  if (!work) {
    HeapFree(heap, copy);
    return ZB_NO_MEMORY;
  }
  memset(work, 0, static_cast<size_t>(side * side));
  Region rg;
  int32_t result = RegionAndPoints(face, g, copy, &rg);
  if (result == ZB_OK) result = LmxShrinkRegion(heap, image, rg.left, rg.top, rg.side, rg.scale, side, work);
  LmxPatchTransform t = {};
  if (result == ZB_OK) {
    TurnImage(TurnOf(face->input.roll), work, side);
    result = LmxAlignShape(heap, copy, &t, meanShape, centroidX, centroidY);
  }
  if (result == ZB_OK) {
    ResamplePatch(work, side, t, patch);
    LmxPatchPoints(copy, &t, side, points);
    t.regionLeft = Low32(rg.left * 1024);
    t.regionTop = Low32(rg.top * 1024);
    t.regionScale = rg.scale;
    *transform = t;
  }
  HeapFree(heap, work);
  HeapFree(heap, copy);
  return result;
}

void LmxMapShapeToImage(const int32_t* inputRoll, int32_t* patchPoints, int32_t* imagePoints,
                        const LmxPatchTransform* t, int32_t side) {
  const int64_t K = static_cast<int64_t>(side) * 512;
  const int64_t D = static_cast<int64_t>(t->simA) * t->simA + static_cast<int64_t>(t->simB) * t->simB;
  const int64_t inv = D != 0 ? (1LL << 30) / D : 0;
  const Turn turn = TurnOf(*inputRoll);
  const int32_t E = (side - 1) * 1024;
  for (int i = 0; i < kLmxPointCount; ++i) {
    const int64_t dx = patchPoints[2 * i] - K, dy = patchPoints[2 * i + 1] - K;
    patchPoints[2 * i] = Low32(dx);
    patchPoints[2 * i + 1] = Low32(dy);
    const int64_t u = (inv * dx) >> 10, w = (inv * dy) >> 10;
    int32_t p[2] = {Low32(K + ((t->simA * u) >> 10) + ((t->simB * w) >> 10) - t->shiftX),
                    Low32(K + ((t->simA * w) >> 10) - ((t->simB * u) >> 10) - t->shiftY)};
    // Undo the crop's quarter turn.
    switch (turn) {
      case kQuarterLeft: TurnPoint(kQuarterRight, E, p); break;
      case kQuarterRight: TurnPoint(kQuarterLeft, E, p); break;
      default: TurnPoint(turn, E, p); break;
    }
    imagePoints[2 * i] = Low32(t->regionLeft + ((static_cast<int64_t>(p[0]) * t->regionScale) >> 10));
    imagePoints[2 * i + 1] = Low32(t->regionTop + ((static_cast<int64_t>(p[1]) * t->regionScale) >> 10));
  }
}

void LmxShapeSpaceProject(const int32_t* points, const int32_t* table, int32_t n, int32_t count,
                          int32_t* out) {
  const int32_t* meanX = table;
  const int32_t* meanY = table + n;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t* wx = table + 2 * n * (k + 1);
    const int32_t* wy = wx + n;
    int64_t S = 0;
    for (int32_t j = 0; j < n; ++j) {
      S += LmxMul(wx[j], LmxSub(points[2 * j], meanX[j] >> 6));
      S += LmxMul(wy[j], LmxSub(points[2 * j + 1], meanY[j] >> 6));
    }
    out[k] = Low32(LmxRound64(S, 10));
  }
}

void LmxProjectShape(LmxFaceNode* face, const int32_t* table, int32_t* coefficients,
                     int32_t count, const int32_t* meanShape, int32_t centroidX,
                     int32_t centroidY, int32_t level) {
  LevelGeometry g;
  if (!Geometry(level, &g) || !face->state) return;
  Heap* heap = face->heap;
  int32_t* aligned = static_cast<int32_t*>(HeapAlloc(heap, 2 * kLmxPointCount * sizeof(int32_t)));
  int32_t* copy = static_cast<int32_t*>(HeapAlloc(heap, 2 * kLmxPointCount * sizeof(int32_t)));
  int32_t* reduced = nullptr;
  Region rg;
  LmxPatchTransform t = {};
  if (aligned && copy && RegionAndPoints(face, g, copy, &rg) == ZB_OK &&
      LmxAlignShape(heap, copy, &t, meanShape, centroidX, centroidY) == ZB_OK) {
    LmxPatchPoints(copy, &t, g.side, aligned);
    if (level == 1) {
      reduced = static_cast<int32_t*>(HeapAlloc(heap, 2 * kLmxShape37Points * sizeof(int32_t)));
      if (reduced) {
        LmxShape62To37(aligned, reduced);
        LmxShapeSpaceProject(reduced, table, kLmxShape37Points, count, coefficients);
      }
    } else {
      LmxShapeSpaceProject(aligned, table, kLmxPointCount, count, coefficients);
    }
  }
  if (reduced) HeapFree(heap, reduced);
  if (copy) HeapFree(heap, copy);
  if (aligned) HeapFree(heap, aligned);
}
