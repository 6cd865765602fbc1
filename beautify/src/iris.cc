// Iris location: one eye box is normalised to an upright 100-column gray
// patch, the iris row and the bright band above it are found from row sums,
// two bright columns bracket the iris, the eye model fits a circle to its
// rim, and the lid lines are measured from a vertical gradient around the
// circle. Results go back in image coordinates.
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/crop.h"

namespace {

constexpr int32_t kPatchWidth = 100;

int32_t Round10(int64_t v) {
  const int64_t r = RoundShift64(v, 10);
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

// Byte step and offset of the luma of pixel x in plane 0, or false for a
// format the search does not read (NV21 included: it reaches the analysis
// only after binding has turned it into NV12).
bool LumaLayout(GtFormat f, int32_t* step, int32_t* offset) {
  switch (f) {
    case GT_FORMAT_YUYV: case GT_FORMAT_YVYU:
      *step = 2;
      *offset = 0;
      return true;
    case GT_FORMAT_UYVY:
      *step = 2;
      *offset = 1;
      return true;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *step = 1;
      *offset = 0;
      return true;
    default:
      return false;
  }
}

// Samples the eye rectangle into the 100 x Hp patch, turned upright by the
// roll class: 180 flips the rows; 90 takes the patch rows from the
// rectangle's right column toward its left and the columns from its top
// down; -90 takes the rows from the left column toward the right and the
// columns from the bottom up. Every sample lies inside the rectangle.
void SamplePatch(const GtImageView* view, const GtRect& eye, int32_t cls, int32_t Hp,
                 int32_t step, int32_t offset, uint8_t* patch) {
  const int64_t w = eye.width, h = eye.height;
  const int64_t sx = (w << 16) / kPatchWidth, sy = (h << 16) / Hp;
  const int64_t sxT = (w << 16) / Hp, syT = (h << 16) / kPatchWidth;
  const GtPlane& plane = view->image.planes[0];
  const int64_t baseX = int64_t{eye.x} - view->originX, baseY = int64_t{eye.y} - view->originY;
  for (int32_t j = 0; j < Hp; ++j) {
    for (int32_t i = 0; i < kPatchWidth; ++i) {
      int64_t x, y;
      switch (cls) {
        case 180:
          x = (i * sx) >> 16;
          y = ((h << 16) - j * sy) >> 16;
          break;
        case 90:
          x = ((w << 16) - j * sxT + 32768) >> 16;
          y = (i * syT + 32768) >> 16;
          break;
        case -90:
          x = (j * sxT + 32768) >> 16;
          y = ((h << 16) - i * syT + 32768) >> 16;
          break;
        default:
          x = (i * sx) >> 16;
          y = (j * sy) >> 16;
          break;
      }
      x = std::clamp<int64_t>(x, 0, w - 1);
      y = std::clamp<int64_t>(y, 0, h - 1);
      patch[static_cast<size_t>(j) * kPatchWidth + i] =
          plane.data[static_cast<size_t>(baseY + y) * static_cast<size_t>(plane.stride) +
                     static_cast<size_t>(step) * static_cast<size_t>(baseX + x) +
                     static_cast<size_t>(offset)];
    }
  }
}

// K[x] >= K[x + d] for d = -3 .. 2.
bool IsPeak(const int32_t* K, int32_t x) {
  for (int32_t d = -3; d <= 2; ++d) {
    if (K[x] < K[x + d]) return false;
  }
  return true;
}

// The bracket of the iris in the crop: two bright columns on either side.
// 0 with *leftColumn <= *rightColumn; 97; -3.
int32_t BracketIris(Heap* heap, const GtImage& crop, int32_t* leftColumn, int32_t* rightColumn) {
  const int32_t W = kPatchWidth, Hc = crop.height;
  uint32_t* histogram = static_cast<uint32_t*>(HeapAlloc(heap, 256 * sizeof(uint32_t)));
  int32_t* cols = static_cast<int32_t*>(HeapAlloc(heap, 3 * W * sizeof(int32_t)));
  if (histogram == nullptr || cols == nullptr) {
    HeapFree(heap, histogram);
    HeapFree(heap, cols);
    return ZB_NO_MEMORY;
  }
  int32_t result = ZB_OK;
  int32_t* C = cols;
  int32_t* s = cols + W;
  int32_t* K = cols + 2 * W;
  memset(histogram, 0, 256 * sizeof(uint32_t));
  for (int32_t y = 0; y < Hc; ++y) {
    const uint8_t* row = crop.planes[0].data + static_cast<size_t>(y) * crop.planes[0].stride;
    for (int32_t x = 0; x < W; ++x) ++histogram[row[x]];
  }
  // The brightest spots (more than 14 bytes at or above t) stay out of the
  // column sums.
  int32_t t = 0;
  uint64_t atOrAbove = 0;
  for (int32_t L = 255; L >= 1; --L) {
    atOrAbove += histogram[L];
    if (atOrAbove > 14) {
      t = L;
      break;
    }
  }
  int32_t best = -1, second = -1;
  int32_t bestValue = -100000, secondValue = -100000;
  int32_t partner = -1;
  if (t == 0) {
    result = ZB_NOT_APPLICABLE;
    goto done;
  }
  for (int32_t x = 0; x < W; ++x) C[x] = 0;
  for (int32_t y = 0; y < Hc; ++y) {
    const uint8_t* row = crop.planes[0].data + static_cast<size_t>(y) * crop.planes[0].stride;
    for (int32_t x = 0; x < W; ++x) {
      if (row[x] < t) C[x] += row[x];
    }
  }
  for (int32_t x = 0; x < W; ++x) {
    int64_t sum = 0;
    for (int32_t d = -2; d <= 2; ++d) sum += C[std::clamp(x + d, 0, W - 1)];
    s[x] = static_cast<int32_t>(sum / 5);
  }
  // Contrast: a column brighter than its surroundings is positive.
  for (int32_t x = 0; x < W; ++x) {
    const int32_t R = std::min({x - 1, W - 1 - x, 9});
    if (R < 1) {
      K[x] = 0;
      continue;
    }
    int64_t sum = s[x];
    for (int32_t d = -R; d <= R; ++d) sum += s[x + d];
    K[x] = static_cast<int32_t>(s[x] - sum / (2 * R + 2));
  }
  for (int32_t x = 10; x <= W - 11; ++x) {
    if (!IsPeak(K, x)) continue;
    if (K[x] > bestValue) {
      second = best;
      secondValue = bestValue;
      best = x;
      bestValue = K[x];
    } else if (K[x] > secondValue) {
      second = x;
      secondValue = K[x];
    }
  }
  if (best < 0) {
    result = ZB_NOT_APPLICABLE;
    goto done;
  }
  if (second >= 0 && abs(secondValue - bestValue) < bestValue / 20) {
    const int32_t w6 = W / 6, w3 = W / 3;
    if (abs(second - w6) < abs(best - w6) || abs(second - w3) < abs(best - w3) ||
        abs(second - w3) < abs(best - w6)) {
      std::swap(best, second);
      std::swap(bestValue, secondValue);
    }
  }
  {
    const int32_t far = ((140 * W >> 7) + 1) >> 1;
    const int32_t nearD = ((84 * W >> 7) + 1) >> 1;
    auto candidate = [&](int32_t from, int32_t to, int32_t* value) {
      int32_t found = -1;
      if (from >= to) return found;
      int32_t level = K[from] - 10;
      for (int32_t x = from; x < to; ++x) {
        if (IsPeak(K, x) && K[x] > level) {
          found = x;
          level = K[x];
        }
      }
      *value = level;
      return found;
    };
    int32_t leftValue = 0, rightValue = 0;
    const int32_t lc = candidate(std::max(best - far, 10), std::max(best - nearD, 10), &leftValue);
    const int32_t rc =
        candidate(std::min(best + nearD, W - 5), std::min(best + far, W - 5), &rightValue);
    if (lc >= 0 && rc >= 0) {
      partner = rightValue >= leftValue ? rc : lc;
    } else if (lc >= 0) {
      partner = lc;
    } else if (rc >= 0) {
      partner = rc;
    } else if (second >= 0) {
      partner = second;
    } else {
      partner = best;
    }
  }
  *leftColumn = std::min(best, partner);
  *rightColumn = std::max(best, partner);
  if (*rightColumn - *leftColumn < (W >> 2)) result = ZB_NOT_APPLICABLE;

done:
  HeapFree(heap, histogram);
  HeapFree(heap, cols);
  return result;
}

struct Region {
  int32_t X, Y, RW, RH;
};

// Lid lines from the vertical gradient of the crop around the fitted iris.
// 0 with the two lines written into the record; 97; -3.
int32_t MeasureLids(Heap* heap, const GtImage& crop, int32_t cls, const Region& g,
                    EyeRecord* eye) {
  const int32_t W = kPatchWidth, Hc = crop.height;
  const int32_t big = std::max(g.RW, g.RH);
  const int64_t f = 102400 / big;  // crop pixels per image pixel, Q10
  int64_t du, dv;
  switch (cls) {
    case -90:
      du = (int64_t{g.Y} + g.RH - 1) - eye->irisY;
      dv = int64_t{eye->irisX} - g.X;
      break;
    case 90:
      du = int64_t{eye->irisY} - g.Y;
      dv = (int64_t{g.X} + g.RW - 1) - eye->irisX;
      break;
    case 180:
      du = int64_t{eye->irisX} - g.X;
      dv = (int64_t{g.Y} + g.RH - 1) - eye->irisY;
      break;
    default:
      du = int64_t{eye->irisX} - g.X;
      dv = int64_t{eye->irisY} - g.Y;
      break;
  }
  const int32_t u = std::clamp(Round10(du * f), 0, W - 1);
  const int32_t v = std::clamp(Round10(dv * f), 0, Hc - 1);
  const int32_t rho = Round10(int64_t{eye->irisRadius} * f);
  const int32_t R = std::min({3 * rho / 2, u, W - 1 - u, v, Hc - 1 - v});
  if (R <= 0) return ZB_NOT_APPLICABLE;

  const uint64_t gradBytes = static_cast<uint64_t>(W) * static_cast<uint64_t>(Hc) * 4;
  if (gradBytes > UINT32_MAX) return ZB_NO_MEMORY;
  int32_t* G = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(gradBytes)));
  if (G == nullptr) return ZB_NO_MEMORY;
  int64_t* P = static_cast<int64_t*>(
      HeapAlloc(heap, static_cast<uint32_t>((2 * static_cast<uint64_t>(R) + 1) * 8)));
  if (P == nullptr) {
    HeapFree(heap, G);
    return ZB_NO_MEMORY;
  }
  memset(G, 0, static_cast<size_t>(gradBytes));
  auto c = [&](int32_t y, int32_t x) -> int32_t {
    return crop.planes[0].data[static_cast<size_t>(y) * crop.planes[0].stride + x];
  };
  for (int32_t y = 1; y < Hc - 1; ++y) {
    for (int32_t x = 1; x < W - 1; ++x) {
      G[static_cast<size_t>(y) * W + x] = (c(y + 1, x - 1) + 2 * c(y + 1, x) + c(y + 1, x + 1)) -
                                          (c(y - 1, x - 1) + 2 * c(y - 1, x) + c(y - 1, x + 1));
    }
  }
  for (int32_t k = 0; k <= 2 * R; ++k) {
    int64_t sum = 0;
    const int32_t* row = G + static_cast<size_t>(v - R + k) * W;
    for (int32_t x = u - R; x <= u + R; ++x) sum += row[x];
    P[k] = sum;
  }
  // Upper lid: the strongest bright-to-dark step above the centre, taken when
  // it stands out five times over the flattest row there.
  int64_t upper = int64_t{v} - rho;
  if (R >= 2) {
    int32_t bestK = 1;
    int64_t flattest = P[1] < 0 ? -P[1] : P[1];
    for (int32_t k = 1; k <= R - 1; ++k) {
      if (-P[k] > -P[bestK]) bestK = k;
      flattest = std::min(flattest, P[k] < 0 ? -P[k] : P[k]);
    }
    if (5 * flattest < -P[bestK]) upper = int64_t{v} - R + bestK + rho / 8;
  }
  int64_t lower = int64_t{v} + rho;
  {
    int32_t bestK = R + 1;
    int64_t flattest = P[R + 1] < 0 ? -P[R + 1] : P[R + 1];
    for (int32_t k = R + 1; k <= 2 * R; ++k) {
      if (P[k] > P[bestK]) bestK = k;
      flattest = std::min(flattest, P[k] < 0 ? -P[k] : P[k]);
    }
    if (5 * flattest < P[bestK]) lower = int64_t{v} - R + bestK;
  }
  HeapFree(heap, P);
  HeapFree(heap, G);

  const int64_t z = (static_cast<int64_t>(big) << 10) / 100;
  const int32_t Lu = Round10(upper * z), Ll = Round10(lower * z);
  switch (cls) {
    case -90:
      eye->upperLid = g.X + Lu;
      eye->lowerLid = g.X + Ll;
      break;
    case 90:
      eye->upperLid = (g.X + g.RW - 1) - Lu;
      eye->lowerLid = (g.X + g.RW - 1) - Ll;
      break;
    case 180:
      eye->upperLid = (g.Y + g.RH - 1) - Lu;
      eye->lowerLid = (g.Y + g.RH - 1) - Ll;
      break;
    default:
      eye->upperLid = g.Y + Lu;
      eye->lowerLid = g.Y + Ll;
      break;
  }
  return ZB_OK;
}

void FreeRowArrays(Heap* heap, IrisScratch* s) {
  HeapFree(heap, s->leftEdgeByRow);
  HeapFree(heap, s->rightEdgeByRow);
  s->leftEdgeByRow = nullptr;
  s->rightEdgeByRow = nullptr;
}

// The stored region, limited to the image: for roll classes 90 and -90 a
// rectangle that is not square yields a region whose width follows the
// patch's row count rather than the rectangle, and it may reach past the
// image otherwise.
void ClipRegionToImage(const GtImageView* view, EyeRecord* eye) {
  const int64_t W = int64_t{view->originX} + view->image.width;
  const int64_t H = int64_t{view->originY} + view->image.height;
  int64_t x0 = std::max<int64_t>(eye->regionX, view->originX);
  int64_t y0 = std::max<int64_t>(eye->regionY, view->originY);
  int64_t x1 = std::min<int64_t>(int64_t{eye->regionX} + eye->regionWidth, W);
  int64_t y1 = std::min<int64_t>(int64_t{eye->regionY} + eye->regionHeight, H);
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  eye->regionX = static_cast<int32_t>(x0);
  eye->regionY = static_cast<int32_t>(y0);
  eye->regionWidth = static_cast<int32_t>(x1 - x0);
  eye->regionHeight = static_cast<int32_t>(y1 - y0);
}

int32_t Locate(IrisSearchJob* job) {
  Heap* heap = job->heap;
  const GtImageView* view = job->image;
  const GtRect& eye = *job->eyeRect;
  IrisScratch* sc = job->scratch;
  if (eye.width <= 0 || eye.height <= 0) return ZB_INVALID_ARGUMENT;
  // The owner passes a rectangle inside the image; it is checked again here
  // because every sample below is read without further bounds checks.
  const int64_t ex = int64_t{eye.x} - view->originX, ey = int64_t{eye.y} - view->originY;
  if (ex < 0 || ey < 0 || ex + eye.width > view->image.width ||
      ey + eye.height > view->image.height || view->image.planes[0].data == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }

  // A. Patch.
  const int64_t hp64 = ((((int64_t{eye.height} << 10) / eye.width) * 100) >> 10) & ~int64_t{1};
  if (hp64 > INT32_MAX / kPatchWidth) return ZB_INVALID_ARGUMENT;
  const int32_t Hp = static_cast<int32_t>(hp64);
  GtImage patch;
  int32_t result = CreateGrayImage(heap, &patch, kPatchWidth, Hp);
  if (result != ZB_OK) return result;
  const int32_t cls = RollClass(job->roll);
  int32_t step, offset;
  if (!LumaLayout(view->image.format, &step, &offset) ||
      static_cast<int64_t>(step) * (ex + eye.width - 1) + offset >= view->image.planes[0].stride) {
    HeapFree(heap, patch.planes[0].data);
    return ZB_UNSUPPORTED;
  }
  SamplePatch(view, eye, cls, Hp, step, offset, patch.planes[0].data);

  // B. The iris row (the darkest row band) and the bright band above it.
  int64_t* S = static_cast<int64_t*>(HeapAlloc(heap, static_cast<uint32_t>(Hp) * 8));
  if (S == nullptr) {
    HeapFree(heap, patch.planes[0].data);
    return ZB_NO_MEMORY;
  }
  for (int32_t j = 0; j < Hp; ++j) {
    int64_t sum = 0;
    const uint8_t* row = patch.planes[0].data + static_cast<size_t>(j) * kPatchWidth;
    for (int32_t i = 0; i < kPatchWidth; ++i) sum += row[i];
    S[j] = sum;
  }
  int32_t m = 2 * Hp / 5;
  for (int32_t j = 2 * Hp / 5; j < Hp - Hp / 5; ++j) {
    if (S[j] < S[m]) m = j;
  }
  if (m < 21) {
    HeapFree(heap, S);
    HeapFree(heap, patch.planes[0].data);
    return ZB_NOT_APPLICABLE;
  }
  int32_t upperBright = 0;
  for (int32_t r = m; r >= 11; --r) {
    bool qualifies = S[m] < (S[r] * 8) / 10;
    for (int32_t j = std::max(r - 10, 0); qualifies && j <= std::min(r + 9, Hp - 1); ++j) {
      if (S[r] < S[j]) qualifies = false;
    }
    if (qualifies) upperBright = r;
  }
  const int32_t top = std::max(std::min(upperBright, Hp - 56), 0);
  const int32_t Hc = Hp - 1 - top;

  // C. Region of the crop in the image, and the iris row in the crop.
  const int64_t scale = (static_cast<int64_t>(eye.width) << 10) / 100;
  switch (cls) {
    case -90:
      sc->regionX = eye.x + Round10(scale * top);
      sc->regionY = eye.y;
      sc->regionWidth = Round10(scale * Hc);
      sc->regionHeight = eye.height;
      break;
    case 90:
      sc->regionX = eye.x;
      sc->regionY = eye.y;
      sc->regionWidth = Round10(scale * Hc);
      sc->regionHeight = eye.height;
      break;
    case 180:
      sc->regionX = eye.x;
      sc->regionY = eye.y;
      sc->regionWidth = eye.width;
      sc->regionHeight = Round10(scale * Hc);
      break;
    default:
      sc->regionX = eye.x;
      sc->regionY = eye.y + Round10(scale * top);
      sc->regionWidth = eye.width;
      sc->regionHeight = Round10(scale * Hc);
      break;
  }
  sc->darkRow = std::max(m - top, 3);
  GtImage crop;
  memset(&crop, 0, sizeof(crop));
  const GtRect cropRect = {0, top, kPatchWidth, Hc};
  result = CropImage(heap, &cropRect, &patch, &crop);
  HeapFree(heap, S);
  HeapFree(heap, patch.planes[0].data);
  if (result != ZB_OK) {
    GtImageFree(heap, &crop);
    return result;
  }

  // D. Column bracket.
  sc->leftEdgeByRow = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(Hc) * 4));
  sc->rightEdgeByRow = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(Hc) * 4));
  if (sc->leftEdgeByRow == nullptr || sc->rightEdgeByRow == nullptr) {
    result = ZB_NO_MEMORY;
  } else {
    result = BracketIris(heap, crop, &sc->leftColumn, &sc->rightColumn);
  }
  // E. Fit.
  if (result == ZB_OK) result = FitEyeModel(heap, sc, &crop);
  if (result != ZB_OK) {
    FreeRowArrays(heap, sc);
    GtImageFree(heap, &crop);
    return result;
  }

  // F. The iris in image coordinates.
  sc->found = 1;
  const Region g = {sc->regionX, sc->regionY, sc->regionWidth, sc->regionHeight};
  const int32_t rc = job->rollClass;
  const bool turned = rc == 90 || rc == -90;
  const int64_t q = g.RW > 0 && g.RH > 0
                        ? (turned ? ((((int64_t{g.RW} << 10) / g.RH) * 100) >> 10)
                                  : ((((int64_t{g.RH} << 10) / g.RW) * 100) >> 10))
                        : 0;
  if (q == 0) {
    // An eye box a few pixels wide: the region has no extent to map back to.
    GtImageFree(heap, &crop);
    return ZB_NOT_APPLICABLE;
  }
  const int64_t cx = sc->fitCentreX, cy = sc->fitCentreY, r = sc->fitRadius;
  int64_t irisX, irisY, radius;
  switch (rc) {
    case 180:
      irisX = g.X + cx * g.RW / 100;
      irisY = g.Y + g.RH * (q - cy) / q;
      radius = r * g.RH / q;
      break;
    case 90:
      irisX = g.X + g.RW * (q - cy) / q;
      irisY = g.Y + cx * g.RH / 100;
      radius = r * g.RW / q;
      break;
    case -90:
      irisX = g.X + cy * g.RW / q;
      irisY = g.Y + g.RH * (100 - cx) / 100;
      radius = r * g.RW / q;
      break;
    default:
      irisX = g.X + cx * g.RW / 100;
      irisY = g.Y + cy * g.RH / q;
      radius = r * g.RH / q;
      break;
  }
  EyeRecord* out = job->eyeRecord;
  out->regionX = g.X;
  out->regionY = g.Y;
  out->regionWidth = g.RW;
  out->regionHeight = g.RH;
  ClipRegionToImage(view, out);
  out->found = 1;
  out->irisX = static_cast<int32_t>(irisX);
  out->irisY = static_cast<int32_t>(irisY);
  out->irisRadius = static_cast<int32_t>(radius);

  // G. Lids.
  result = MeasureLids(heap, crop, rc, g, out);
  GtImageFree(heap, &crop);
  return result;
}

}  // namespace

int32_t RollClass(int32_t roll) {
  if (roll >= -45 && roll <= 45) return 0;
  if (roll >= 46 && roll <= 134) return 90;
  if (roll >= -134 && roll <= -46) return -90;
  return 180;
}

void LocateIris(IrisSearchJob* job) {
  if (job == nullptr) return;
  if (job->heap == nullptr || job->image == nullptr || job->eyeRect == nullptr ||
      job->eyeRecord == nullptr || job->scratch == nullptr) {
    job->status = ZB_INVALID_ARGUMENT;
    return;
  }
  job->status = Locate(job);
}
