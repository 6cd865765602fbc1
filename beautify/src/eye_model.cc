// Eye model fit: the strongest dark edge near the left end of the iris
// bracket and the strongest bright edge near its right end, on a few rows
// around the iris row, are followed up and down the crop row by row; an
// algebraic least-squares circle through all rim points gives the iris.
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/fixmath.h"
#include "gt/stepprofile.h"

namespace {

constexpr int32_t kMaxSampledRows = 6;

struct Seed {
  bool valid;
  int32_t x, y, value;
};

// Follows one rim from its seed over rows from, from + dir, ... The probe
// picks the next column among x - 1, x, x + 1 of each row. 0 with *last the
// last row processed; 97 when the rim runs into the crop's side.
template <typename Probe>
int32_t TraceRim(const uint8_t* data, int32_t stride, int32_t W, int32_t Hc, Seed seed,
                 int32_t dir, Probe probe, int32_t* edges, int32_t* last) {
  int32_t x = seed.x;
  for (int32_t r = seed.y + dir;; r += dir) {
    if (x < 1 || x + 2 > W) return ZB_NOT_APPLICABLE;
    int32_t value;
    const int32_t result = probe(data + static_cast<size_t>(r) * stride, x, &x, &value);
    if (result != ZB_OK) return result;
    edges[r] = x;
    *last = r;
    if (probe.Faded(value) || r == 0 || r == Hc - 1) break;
  }
  return ZB_OK;
}

}  // namespace

int32_t FitEyeModel(Heap* heap, IrisScratch* scratch, const GtImage* crop) {
  if (crop == nullptr || scratch == nullptr || crop->planes[0].data == nullptr || heap == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t W = crop->width, Hc = crop->height;
  const int32_t stride = crop->planes[0].stride;
  const uint8_t* data = crop->planes[0].data;
  if (W < 1 || Hc < 1 || stride < W || scratch->leftEdgeByRow == nullptr ||
      scratch->rightEdgeByRow == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t limit = static_cast<int32_t>(static_cast<uint32_t>(Hc) * 9u / 10u);
  const int32_t r0 = scratch->darkRow - 3;
  if (limit < r0) return ZB_NOT_APPLICABLE;
  const int32_t L = scratch->leftColumn, R = scratch->rightColumn;
  const int32_t step = std::max(static_cast<int32_t>(static_cast<uint32_t>(W) / 20u), 5);

  // Every sampled row shares the bracket, so either all rows give a seed or
  // none does.
  const int32_t count = R - L + 1;
  if (r0 < 0 || L < 0 || R < 0 || L > R + 1 || R >= W || count < 1) return ZB_NOT_APPLICABLE;
  int32_t* profile =
      static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(count) * sizeof(int32_t)));
  if (profile == nullptr) return ZB_NO_MEMORY;

  // Seeds: the strongest left (dark) and right (bright) edges over the
  // sampled rows, the earlier row winning ties.
  Seed left = {false, 0, 0, 0}, right = {false, 0, 0, 0};
  for (int32_t k = 0, r = r0; k < kMaxSampledRows && r <= limit; ++k, r += step) {
    StepResponseRow(data + static_cast<size_t>(r) * stride, W, 5, L, R + 1, profile);
    const int32_t nLeft = std::max(count / 5, 1);
    int32_t li = 0;
    for (int32_t i = 1; i < nLeft; ++i) {
      if (profile[i] < profile[li]) li = i;
    }
    int32_t ri = (4 * count) / 5;
    for (int32_t i = ri + 1; i < count; ++i) {
      if (profile[i] > profile[ri]) ri = i;
    }
    if (!left.valid || profile[li] < left.value) left = {true, L + li, r, profile[li]};
    if (!right.valid || profile[ri] > right.value) right = {true, L + ri, r, profile[ri]};
  }
  HeapFree(heap, profile);
  if (!left.valid || !right.valid) return ZB_NOT_APPLICABLE;

  int32_t* le = scratch->leftEdgeByRow;
  int32_t* re = scratch->rightEdgeByRow;
  for (int32_t r = 0; r < Hc; ++r) le[r] = re[r] = -1;
  le[left.y] = left.x;
  re[right.y] = right.x;
  const int32_t tL = left.value >> 2, tR = right.value >> 2;

  struct LeftProbe {
    int32_t W, t;
    int32_t operator()(const uint8_t* row, int32_t x, int32_t* nx, int32_t* value) const {
      int32_t d[3];
      StepResponseRow(row, W, 4, x - 1, x + 2, d);
      int32_t best = 0;
      for (int32_t i = 1; i < 3; ++i) {
        if (d[i] < d[best]) best = i;
      }
      *nx = x - 1 + best;
      *value = d[best];
      return ZB_OK;
    }
    bool Faded(int32_t v) const { return v >= t; }
  } leftProbe = {W, tL};
  struct RightProbe {
    int32_t W, t;
    int32_t operator()(const uint8_t* row, int32_t x, int32_t* nx, int32_t* value) const {
      int32_t d[3];
      int32_t best = 0;
      const int32_t result = StepProfileArgMax(row, row + W, d, x - 1, x + 2, &best);
      if (result != ZB_OK) return result;
      *nx = x - 1 + best;
      *value = d[best];
      return ZB_OK;
    }
    bool Faded(int32_t v) const { return v <= t; }
  } rightProbe = {W, tR};

  // A seed on the first or last row ends the fit without a circle.
  if (left.y == 0) return ZB_OK;
  int32_t result = TraceRim(data, stride, W, Hc, left, -1, leftProbe, le, &scratch->leftTraceTop);
  if (result != ZB_OK) return result;
  if (left.y == Hc - 1) return ZB_OK;
  result = TraceRim(data, stride, W, Hc, left, 1, leftProbe, le, &scratch->leftTraceBottom);
  if (result != ZB_OK) return result;
  if (right.y == 0) return ZB_OK;
  result = TraceRim(data, stride, W, Hc, right, -1, rightProbe, re, &scratch->rightTraceTop);
  if (result != ZB_OK) return result;
  if (right.y == Hc - 1) return ZB_OK;
  result = TraceRim(data, stride, W, Hc, right, 1, rightProbe, re, &scratch->rightTraceBottom);
  if (result != ZB_OK) return result;

  // Rim points: each trace from its top row up to, not including, its bottom.
  const int64_t n = int64_t{scratch->leftTraceBottom} - scratch->leftTraceTop +
                    scratch->rightTraceBottom - scratch->rightTraceTop;
  if (n < 1 || n * 8 > UINT32_MAX) return ZB_NOT_APPLICABLE;
  GtPoint* pts = static_cast<GtPoint*>(HeapAlloc(heap, static_cast<uint32_t>(n * 8)));
  if (pts == nullptr) return ZB_NO_MEMORY;
  int64_t k = 0;
  for (int32_t r = scratch->leftTraceTop; r < scratch->leftTraceBottom; ++r) pts[k++] = {le[r], r};
  for (int32_t r = scratch->rightTraceTop; r < scratch->rightTraceBottom; ++r) pts[k++] = {re[r], r};

  // Algebraic least-squares circle in Q7, sums and products wide enough for
  // any crop height.
  typedef __int128 Wide;
  Wide sx = 0, sy = 0;
  for (int64_t i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
  }
  const Wide mx = (sx << 7) / n, my = (sy << 7) / n;
  Wide Sxx = 0, Sxy = 0, Syx = 0, Syy = 0, Ssx = 0, Ssy = 0;
  for (int64_t i = 0; i < n; ++i) {
    const Wide x = pts[i].x, y = pts[i].y;
    const Wide X = (x << 7) - mx, Y = (y << 7) - my, s = x * x + y * y;
    Sxx += x * X;
    Sxy += x * Y;
    Syx += y * X;
    Syy += y * Y;
    Ssx += s * X;
    Ssy += s * Y;
  }
  const Wide hx = Ssx >> 1, hy = Ssy >> 1;
  const Wide det = Sxx * Syy - Syx * Sxy;
  if (det == 0) {
    // Every rim point on one straight line: no circle.
    HeapFree(heap, pts);
    return ZB_NOT_APPLICABLE;
  }
  const Wide cx = (hx * Syy - Syx * hy) / det;
  const Wide cy = (hy * Sxx - Sxy * hx) / det;
  Wide spread = 0;
  for (int64_t i = 0; i < n; ++i) {
    const Wide dx = pts[i].x - cx, dy = pts[i].y - cy;
    spread += dx * dx + dy * dy;
  }
  HeapFree(heap, pts);
  const Wide meanSq = spread / n;
  const uint32_t radius = Isqrt32(meanSq > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(meanSq));
  const int32_t yLo = std::min(scratch->leftTraceTop, scratch->rightTraceTop);
  const int32_t yHi = std::max(scratch->leftTraceBottom, scratch->rightTraceBottom);
  scratch->fitCentreX = static_cast<int32_t>(cx < 0 ? 0 : (cx > W ? W : cx));
  scratch->fitCentreY = static_cast<int32_t>(cy < yLo ? yLo : (cy > yHi ? yHi : cy));
  scratch->fitRadius = static_cast<int32_t>(radius);
  return ZB_OK;
}
