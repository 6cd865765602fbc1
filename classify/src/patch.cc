// Face patches: eye refinement, the roll of the eye line and the upright
// 32x32 patch with its gradient maps at two resolutions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agc_internal.h"
#include "gt/fixmath.h"

namespace {

// Reads a pixel, clamping the coordinates to the image: eye windows of faces
// at the border reach past the image, and reads must stay inside it.
inline uint8_t PixelClamped(const GtImage* img, int32_t x, int32_t y) {
  // Needs an image at least one pixel wide and high, as std::clamp requires its lower bound not to
  // exceed the upper; AgcProcess checks this first.
  x = std::clamp(x, 0, img->width - 1);
  y = std::clamp(y, 0, img->height - 1);
  return img->planes[0].data[static_cast<int64_t>(y) * img->planes[0].stride + x];
}

// Rounds the face width to the nearest multiple of 32 and maps it to a radius of 1 to 5. A width
// of 100 gives 116 / 32 = 3 and so radius 3; 200 gives 216 / 32 = 6 and radius 4.
int32_t SearchRadius(int32_t faceWidth) {
  const int32_t b = (faceWidth + 16) / 32;
  if (b < 2) return 1;
  if (b == 2) return 2;
  if (b <= 5) return 3;
  if (b <= 8) return 4;
  return 5;
}

// Unit direction from (x0, y0) to (x1, y1) in Q16, by the larger component.
void Direction(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t* ux, int32_t* uy) {
  const int64_t dx = static_cast<int64_t>(x1) - x0;
  const int64_t dy = static_cast<int64_t>(y1) - y0;
  // Dividing by the larger component makes that one exactly 65536 in size, so the vector is longer
  // than one on a slant: from (0, 0) to (40, -10) it is (65536, -16384). Coinciding points give
  // (0, 0) instead of a division by zero.
  const int64_t d = std::max(std::llabs(dx), std::llabs(dy));
  if (d == 0) {
    *ux = 0;
    *uy = 0;
    return;
  }
  *ux = static_cast<int32_t>(dx * 65536 / d);
  *uy = static_cast<int32_t>(dy * 65536 / d);
}

// Finds the darkest point of an s x s eye window whose top-left corner is
// (cx, cy), and returns its refined position. rightEye picks the search order
// of the right eye (a tie keeps the rightmost pixel of the lowest row).
int32_t RefineOneEye(Heap* heap, const GtImage* image, int32_t cx, int32_t cy, int32_t s,
                     int32_t p, bool rightEye, int32_t* ex, int32_t* ey) {
  auto* a = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(s * s)));
  auto* b = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(s * s)));
  if (!a || !b) {
    HeapFree(heap, a);
    HeapFree(heap, b);
    return ZB_NO_MEMORY;
  }
  for (int32_t y = 0; y < s; ++y) {
    for (int32_t x = 0; x < s; ++x) a[y * s + x] = PixelClamped(image, cx + x, cy + y);
  }
  // Glints are removed before averaging, or a bright reflection in the pupil would lift the mean
  // around the very spot that is sought.
  AgcSuppressBrightOutliers(a, p, s, s);
  AgcNeighbourMean(a, b, p, s, s);

  // Darkest pixel, rows from the bottom up; a window with nothing below 255
  // falls back to its centre.
  int32_t best = 255, pr = s / 2, pc = s / 2;
  const int32_t lastRow = rightEye ? 0 : 1;
  for (int32_t y = s - 1; y >= lastRow; --y) {
    for (int32_t k = 0; k < s; ++k) {
      const int32_t x = rightEye ? s - 1 - k : k;
      // The strict comparison keeps the first pixel visited on a tie, for the left eye the
      // leftmost of the lowest row. It also rules out the border, which AgcNeighbourMean fills
      // with 255.
      if (b[y * s + x] < best) {
        best = b[y * s + x];
        pr = y;
        pc = x;
      }
    }
  }
  const int32_t v = b[pr * s + pc];
  // The darkest spot is often a flat area, of which the search found just one edge. Four arms grow
  // from it while values stay within 1 of the minimum, up to p - 1 steps, and the point moves to
  // their middle. With l = -1 and q = 3 it moves right by 1.
  auto close = [&](int32_t y, int32_t x) { return std::abs(b[y * s + x] - v) <= 1; };
  int32_t t = 0, bo = 0, l = 0, q = 0;
  while (-t < p - 1 && pr + t - 1 >= 0 && close(pr + t - 1, pc)) --t;
  while (bo < p - 1 && pr + bo + 1 < s && close(pr + bo + 1, pc)) ++bo;
  while (-l < p - 1 && pc + l - 1 >= 0 && close(pr, pc + l - 1)) --l;
  while (q < p - 1 && pc + q + 1 < s && close(pr, pc + q + 1)) ++q;
  *ex = cx + pc + (l + q) / 2;
  *ey = cy + pr + (t + bo) / 2;
  HeapFree(heap, a);
  HeapFree(heap, b);
  return ZB_OK;
}

}  // namespace

int32_t AgcRefineEyes(Heap* heap, const GtImage* image, int32_t faceWidth, int32_t* lx,
                      int32_t* ly, int32_t* rx, int32_t* ry) {
  const int32_t r = SearchRadius(faceWidth);
  // With s = 3r + 2, p comes to r + 1: radius 3 gives an 11 x 11 window and p = 4, and radius 5,
  // the largest, gives 17 x 17 and p = 6.
  const int32_t s = 3 * r + 2;
  const int32_t p = s / 3 + 1;
  int32_t ux, uy;
  Direction(*lx, *ly, *rx, *ry, &ux, &uy);
  // Places the window's corner relative to the eye line. For level eyes and r = 3 the corner is
  // (lx - 4, ly - 4), so the window spans 4 pixels outward and 6 towards the other eye.
  const int32_t lcx = *lx + AgcR((r + 1) * (uy - ux), 16);
  const int32_t lcy = *ly + AgcR(-(r + 1) * (ux + uy), 16);
  int32_t nlx, nly;
  int32_t status = RefineOneEye(heap, image, lcx, lcy, s, p, false, &nlx, &nly);
  if (status != ZB_OK) return status;
  // The direction is taken again from the refined left eye, so the left eye has to come first. The
  // right window mirrors the left: for level eyes and r = 3 it runs from rx - 6 to rx + 4. The
  // caller's coordinates are written only after both eyes succeed.
  Direction(nlx, nly, *rx, *ry, &ux, &uy);
  const int32_t rcx = *rx + AgcR((r + 1) * uy - 2 * r * ux, 16);
  const int32_t rcy = *ry + AgcR(-(r + 1) * ux - 2 * r * uy, 16);
  int32_t nrx, nry;
  status = RefineOneEye(heap, image, rcx, rcy, s, p, true, &nrx, &nry);
  if (status != ZB_OK) return status;
  *lx = nlx;
  *ly = nly;
  *rx = nrx;
  *ry = nry;
  return ZB_OK;
}

int32_t AgcEyeLineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The y difference is reversed because image rows grow downwards: a second eye higher in the
  // image gives a positive angle. The unit is 1/128 degree, so 45 degrees is 5760.
  return Atan2Q7Degrees(static_cast<int64_t>(y1) - y2, static_cast<int64_t>(x2) - x1);
}

// Returns 1 when no patch can be cut, which AgcProcess treats as an unclassified face and not as
// an error; ZB_NO_MEMORY is a real failure. It works in three stages: a square region around the
// face is shrunk by a whole factor k, smoothed, then sampled along the rotated patch axes.
int32_t AgcExtractPatch(Heap* heap, const GtImage* image, int32_t X1, int32_t Y1, int32_t X2,
                        int32_t Y2, uint8_t patch[32 * 32]) {
  const int32_t angle = AgcEyeLineAngle(X1, Y1, X2, Y2);
  // 34560 is 270 degrees, and cos(a + 270) equals sin(a). Both values are cut to Q10, where 1024
  // stands for 1.
  const int64_t sinQ = AgcR(AgcCos(angle + 34560), 6);
  const int64_t cosQ = AgcR(AgcCos(angle), 6);
  // Projects the eye vector onto its own direction, which gives the eye distance in Q10 without a
  // square root. scale is then the number of image pixels per patch pixel, also in Q10.
  const int64_t D = std::llabs((static_cast<int64_t>(X1) - X2) * cosQ +
                               (static_cast<int64_t>(Y2) - Y1) * sinQ);
  const int64_t scale = D * 1024 / kAgcEyeDistanceQ10;
  if (scale <= 0) return 1;
  int32_t L = 16;
  if (scale > 65536) {
    L = 17;
    while (L < 62 && scale > (int64_t{1} << L)) ++L;
  }
  if (L > 34) return 1;  // an eye distance no image can hold
  // sc keeps at most about 15 bits of scale, so the products below stay small. It has z = 10 - e
  // fraction bits, and a product with a Q10 sine or cosine returns to Q10 through Rz.
  const int32_t e = L - 15;
  const int64_t sc = scale >> e;
  const int32_t z = 25 - L;
  auto Rz = [z](int64_t v) { return z > 0 ? AgcR64(v, z) : v << -z; };
  const int64_t A = z > 0 ? ((kAgcEyeDistanceQ10 >> e) * sc) >> z
                          : ((kAgcEyeDistanceQ10 >> e) * sc) << -z;
  const int64_t B = (std::max(std::llabs(cosQ), std::llabs(sinQ)) * sc) >> 10;
  const int64_t two_z = z >= 0 ? (int64_t{1} << z) : 1;
  // B is the larger axis step between patch pixels, and k is half of it, rounded up to whole
  // pixels. For a step of 5 pixels, B = 2560 and z = 9, so k = (511 + 1280) >> 9 = 3. Shrinking by
  // k first keeps the sampling from skipping image detail.
  int64_t k = z >= 0 ? ((two_z - 1) + B / 2) >> z : B / 2;
  if (k <= 0) return 1;
  if (B / k < two_z && k >= 2) k -= 1;
  const int32_t sh = 35 - L;
  // Bounding box of the rotated patch, taken as 34 pixels wide to leave a margin, in shrunken
  // pixels. Level eyes with a step of 5 and k = 3 need 170 image pixels: m = 56, n = 58 and side =
  // 174.
  const int64_t m =
      (((int64_t{1} << sh) - 1 + (std::llabs(sinQ) + std::llabs(cosQ)) * 34 * sc) >> sh) / k;
  const int64_t n = m + 2;
  const int64_t side = n * k;
  // The region is centred half an eye distance below the midpoint of the eyes, measured at right
  // angles to the eye line.
  const int64_t cx = (static_cast<int64_t>(X1) + X2) * 512 + Rz((A / 2) * sinQ);
  const int64_t cy = (static_cast<int64_t>(Y1) + Y2) * 512 + Rz((A / 2) * cosQ);
  const int64_t x0 = AgcR64(cx, 10) - side / 2;
  const int64_t y0 = AgcR64(cy, 10) - side / 2;
  // The whole region must lie inside the image. The copying and averaging below do no bounds
  // checks of their own and rely on this.
  if (x0 < 0 || x0 + side >= image->width || y0 < 0 || y0 + side >= image->height) return 1;
  if (n * n > UINT32_MAX) return 1;

  auto* P = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(n * n)));
  if (!P) return ZB_NO_MEMORY;
  const uint8_t* src = image->planes[0].data + y0 * image->planes[0].stride + x0;
  const int64_t stride = image->planes[0].stride;
  const int32_t N = static_cast<int32_t>(n);
  if (k == 1) {
    for (int32_t y = 0; y < N; ++y) std::memcpy(P + y * N, src + y * stride, static_cast<size_t>(N));
  } else if (k == 2) {
    AgcDownsample2x2(src, 2 * N, 2 * N, static_cast<int32_t>(stride), P, N);
  } else {
    // Replaces a division per pixel by a multiplication and a shift, truncating slightly low. For
    // k = 3, G = 12 and mul = 455; nine pixels of 200 give 1800 * 455 >> 12 = 199.
    int32_t G = 0;
    while ((int64_t{1} << G) < k * k * 256) ++G;
    const int64_t mul = (int64_t{1} << G) / (k * k);
    for (int32_t y = 0; y < N; ++y) {
      for (int32_t x = 0; x < N; ++x) {
        int64_t sum = 0;
        for (int64_t dy = 0; dy < k; ++dy) {
          const uint8_t* row = src + (y * k + dy) * stride + x * k;
          for (int64_t dx = 0; dx < k; ++dx) sum += row[dx];
        }
        P[y * N + x] = static_cast<uint8_t>(k == 4 ? sum >> 4 : (sum * mul) >> G);
      }
    }
  }
  // [1 6 1] / 8 along every row, then every column, each from the values
  // before its pass.
  auto smooth = [N](uint8_t* base, int32_t step) {
    // prev holds the value before it was overwritten, which lets the filter run in place. At both
    // ends the missing neighbour's weight goes to the existing one. N is at least 2, so base[step]
    // exists.
    int32_t prev = base[0];
    for (int32_t i = 0; i < N; ++i) {
      const int32_t self = base[i * step];
      int32_t v;
      if (i == 0) v = (6 * self + 2 * base[step]) >> 3;
      else if (i == N - 1) v = (prev + 3 * self) >> 2;
      else v = (prev + 6 * self + base[(i + 1) * step]) >> 3;
      prev = self;
      base[i * step] = static_cast<uint8_t>(v);
    }
  };
  for (int32_t y = 0; y < N; ++y) smooth(P + y * N, 1);
  for (int32_t x = 0; x < N; ++x) smooth(P + x, N);

  // Patch pixel (0, 0) lies 1.1 eye distances to the left of the eyes' midpoint and 0.6 above it,
  // along the rotated axes. Subtracting the region corner and dividing by k turns the point into
  // Q10 coordinates of P.
  const int64_t A6 = 6 * A / 10, A11 = 11 * A / 10;
  const int64_t u = A11 * cosQ + A6 * sinQ;
  const int64_t v = A6 * cosQ - A11 * sinQ;
  int64_t rowX = ((static_cast<int64_t>(X1) + X2) * 512 - Rz(u) - 1024 * x0) / k;
  int64_t rowY = ((static_cast<int64_t>(Y1) + Y2) * 512 - Rz(v) - 1024 * y0) / k;
  // One patch column moves by (cos, -sin) and one row by (sin, cos), hence the subtraction from y
  // in the inner loop.
  const int64_t stepXx = Rz(sc * cosQ) / k, stepXy = Rz(sc * sinQ) / k;
  const int64_t stepYx = Rz(sc * sinQ) / k, stepYy = Rz(sc * cosQ) / k;
  for (int32_t j = 0; j < kAgcPatchSide; ++j) {
    int64_t x = rowX, y = rowY;
    for (int32_t i = 0; i < kAgcPatchSide; ++i) {
      const int64_t ix = AgcR64(x, 10), iy = AgcR64(y, 10);
      const int64_t fx = x & 1023, fy = y & 1023;
      uint8_t value = 0;
      // Interpolation also reads the right and lower neighbours, so the last row and column of P
      // cannot be a base pixel. Points outside give 0.
      if (ix >= 0 && ix <= n - 2 && iy >= 0 && iy <= n - 2) {
        const uint8_t* r0 = P + iy * N + ix;
        const uint8_t* r1 = r0 + N;
        const int64_t top = 1024 * r0[0] + (r0[1] - r0[0]) * fx;
        const int64_t bottom = 1024 * r1[0] + (r1[1] - r1[0]) * fx;
        // Shifting by 9, adding 1 and shifting once more rounds to nearest: 100.5 is 102912 in
        // Q10, which gives 201, then 101.
        value = static_cast<uint8_t>(((((top + (((bottom - top) * fy) >> 10)) >> 9) + 1) >> 1) & 255);
      }
      patch[j * kAgcPatchSide + i] = value;
      x += stepXx;
      y -= stepXy;
    }
    rowX += stepYx;
    rowY += stepYy;
  }
  HeapFree(heap, P);
  return ZB_OK;
}

void AgcPatchMapsOf(const uint8_t patch[32 * 32], AgcPatchMaps* maps) {
  int16_t gx[32 * 32], gy[32 * 32];
  // The fine maps use the patch as it is; only the coarse ones are smoothed first. gx and gy are
  // scratch space, overwritten by the second call.
  AgcGradientOrientation(patch, 32, gx, gy, maps->mag32, maps->bin32);
  // [1 2 1] / 4 down every column, then 2x2 means to 16x16.
  uint8_t work[32 * 32];
  for (int32_t x = 0; x < 32; ++x) {
    for (int32_t y = 0; y < 32; ++y) {
      const int32_t self = patch[y * 32 + x];
      int32_t v;
      if (y == 0) v = (2 * self + 2 * patch[32 + x]) >> 2;
      else if (y == 31) v = (patch[(y - 1) * 32 + x] + self) >> 1;
      else v = (patch[(y - 1) * 32 + x] + 2 * self + patch[(y + 1) * 32 + x]) >> 2;
      work[y * 32 + x] = static_cast<uint8_t>(v);
    }
  }
  uint8_t small[16 * 16];
  AgcDownsample2x2(work, 32, 32, 32, small, 16);
  AgcGradientOrientation(small, 16, gx, gy, maps->mag16, maps->bin16);
}

