// The mesh warp of an image: face regions, bands sliding down each region,
// four stripe threads per band (contract in fx/mesh_warp.h).
#include <pthread.h>
#include <string.h>

#include "gt/crop.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/jobpool.h"
#include "mesh_internal.h"
#include "zbkit/facerecords.h"

namespace {

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr) return nullptr;
  for (int32_t i = 0; i < b->faceAnalysisCount; ++i) {
    if (b->faceAnalysis[i].id == id) return &b->faceAnalysis[i];
  }
  return nullptr;
}

int32_t Q10Ratio(int32_t processed, int32_t detection) {
  if (detection <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(processed)) << 10) /
                              static_cast<uint32_t>(detection));
}

bool Is420(GtFormat f) { return f == GT_FORMAT_NV12 || f == GT_FORMAT_I420; }

// One axis of a region: snapped outward to the grid lines of spacing s
// (Q8), limited to 0..limit - 1, then brought from the warper's size to the
// image's by the Q8 factor f and aligned. False when nothing is left.
bool RegionAxis(int64_t lo, int64_t hi, int64_t s, int64_t limit, int64_t f, int64_t imageSize,
                int32_t* start, int32_t* size) {
  if (s != 0) {
    lo = RoundShift64(((lo * 256) / s) * s, 8);
    hi = RoundShift64(((hi * 256) / s + 1) * s, 8);
  }
  if (lo < 0) lo = 0;
  if (hi > limit - 1) hi = limit - 1;
  const int64_t extent = hi - lo + 1;
  if (extent <= 0) return false;
  const int64_t scaled = (lo * f) >> 8;
  const int64_t X = scaled > 0 ? scaled : 0;
  int64_t end = scaled + ((f * extent) >> 8);
  if (end > imageSize) end = imageSize;
  int64_t n = end - X;
  if (n < 0) n = 0;
  n &= ~int64_t{1};
  if (n == 0) return false;
  *start = static_cast<int32_t>(X & ~int64_t{1});
  *size = static_cast<int32_t>(n);
  return true;
}

typedef void (*BandWorker)(MeshWarpBandJob* job);

// Thread bodies: one per worker, so that the start record carries the job.
template <BandWorker worker>
void* RunStripe(void* job) {
  worker(static_cast<MeshWarpBandJob*>(job));
  return nullptr;
}

GtJobFn ThreadBodyFor(GtFormat f) {
  switch (f) {
    case GT_FORMAT_YUYV: return RunStripe<MeshWarpBandYuyv>;
    case GT_FORMAT_UYVY: return RunStripe<MeshWarpBandUyvy>;
    case GT_FORMAT_YUV422_PLANAR: return RunStripe<MeshWarpBandPlanar422>;
    case GT_FORMAT_NV12: return RunStripe<MeshWarpBandNv12>;
    case GT_FORMAT_I420: return RunStripe<MeshWarpBandI420>;
    default: return nullptr;
  }
}

// The planes of a band: bytes per row and rows of plane p for a band of
// width w and height h.
struct PlaneShape {
  int64_t bytes, rows;
  int64_t offset;  // first byte of the region's row in the image plane
};

PlaneShape ShapeOf(GtFormat f, int32_t plane, int64_t x, int64_t w, int64_t h) {
  switch (f) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: return {2 * w, h, 2 * x};
    case GT_FORMAT_YUV422_PLANAR: return plane == 0 ? PlaneShape{w, h, x} : PlaneShape{w / 2, h, x / 2};
    case GT_FORMAT_NV12: return plane == 0 ? PlaneShape{w, h, x} : PlaneShape{w, h / 2, x};
    case GT_FORMAT_I420: return plane == 0 ? PlaneShape{w, h, x} : PlaneShape{w / 2, h / 2, x / 2};
    default: return {0, 0, 0};
  }
}

// The band moves down: the first `drop` rows leave, the next `keep` move to
// the top, and up to `drop` new image rows are copied below them (no more
// than the image still has, nor than the band was made to hold).
}  // namespace

void MeshWarpSlideBand(MeshWarper* w, const GtImage* image, int32_t drop, int32_t capacity) {
  GtImage* band = &w->band;
  const GtFormat f = image->format;
  const int32_t planes = GtFormatPlaneCount(f);
  const int32_t keep = band->height - drop > 0 ? band->height - drop : 0;
  const bool sub = Is420(f);
  w->bandOriginY += drop;
  for (int32_t p = 0; p < planes; ++p) {
    const PlaneShape s = ShapeOf(f, p, w->bandOriginX, band->width, band->height);
    const int32_t rowDiv = sub && p > 0 ? 2 : 1;
    const int64_t from = drop / rowDiv, rows = keep / rowDiv;
    uint8_t* data = band->planes[p].data;
    const int64_t stride = band->planes[p].stride;
    for (int64_t r = 0; r < rows; ++r) {
      memmove(data + r * stride, data + (r + from) * stride, static_cast<size_t>(s.bytes));
    }
  }
  int64_t first = static_cast<int64_t>(w->bandOriginY) + keep;
  int64_t count = drop;
  if (count > image->height - first) count = image->height - first;
  if (count > capacity - keep) count = capacity - keep;
  if (count < 0) count = 0;
  int64_t x = w->bandOriginX, width = band->width;
  if (sub) {
    first &= ~int64_t{1};
    count &= ~int64_t{1};
    x &= ~int64_t{1};
    width &= ~int64_t{1};
  }
  if (count > 0 && width > 0) {
    for (int32_t p = 0; p < planes; ++p) {
      const PlaneShape s = ShapeOf(f, p, x, width, count);
      const int32_t rowDiv = sub && p > 0 ? 2 : 1;
      const int64_t bandRow = keep / rowDiv, imageRow = first / rowDiv;
      const int64_t bs = band->planes[p].stride, is = image->planes[p].stride;
      for (int64_t r = 0; r < s.rows; ++r) {
        memcpy(band->planes[p].data + (bandRow + r) * bs,
               image->planes[p].data + (imageRow + r) * is + s.offset, static_cast<size_t>(s.bytes));
      }
    }
  }
  band->height = static_cast<int32_t>(keep + count);
}

int32_t MeshWarpBandRows(GtFormat bound, int32_t regionWidth, int32_t overlap) {
  if (regionWidth <= 0) return 10;
  uint32_t B = (1u << 22) / static_cast<uint32_t>(regionWidth);
  if (bound == GT_FORMAT_YUV422_PLANAR || bound == GT_FORMAT_YUYV || bound == GT_FORMAT_UYVY) {
    B /= 2;
  } else if (bound == GT_FORMAT_NV12 || bound == GT_FORMAT_I420) {
    B = 2 * B / 3;
  }
  const int64_t ov = overlap & ~1;
  int64_t R = static_cast<int64_t>(B) > 2 * ov ? (static_cast<int64_t>(B) - 2 * ov) & ~int64_t{1} : 10;
  if (R < 10) R = 10;
  return static_cast<int32_t>(R);
}

void MeshWarpStripeRows(GtFormat format, int32_t yk, int32_t n, int32_t s, int32_t* first,
                        int32_t* end) {
  int32_t a = yk + (n * s) / 4, e = yk + (n * (s + 1)) / 4;
  if (Is420(format)) {
    if (a & 1) --a;
    if ((e & 1) && e != yk + n) --e;
  }
  *first = a;
  *end = e;
}

namespace {

// Starts the four stripes of a band and joins them. 0, or the status of the
// first stripe that could not start (the started ones are joined first).
int32_t RunBand(MeshWarper* w, GtImage* image, GtJobFn body, int32_t yk, int32_t n, int32_t x,
                int32_t width) {
  MeshWarpBandJob jobs[4];
  pthread_t threads[4];
  int32_t started = 0, result = ZB_OK;
  for (int32_t s = 0; s < 4; ++s) {
    int32_t first, end;
    MeshWarpStripeRows(image->format, yk, n, s, &first, &end);
    MeshWarpBandJob& job = jobs[s];
    job.status = 1001;
    job.stripe = s;
    job.firstRow = first;
    job.endRow = end;
    job.warper = w;
    job.band = &w->band;
    job.image = image;
    job.firstColumn = x;
    job.endColumn = x + width;
    result = ThreadStart(&threads[s], body, &job);
    if (result != ZB_OK) break;
    ++started;
  }
  for (int32_t s = 0; s < started; ++s) pthread_join(threads[s], nullptr);
  return result;
}

}  // namespace

bool MeshWarpFaceRegion(const ZbBeautifier* b, const MeshWarper* w, const FaceWork* face,
                        const GtImage* image, GtRect* region) {
  if (b == nullptr || w == nullptr || face == nullptr || image == nullptr || region == nullptr) {
    return false;
  }
  ZbFaceInput f;
  ScaleFaceRecord(&face->input, &f, Q10Ratio(b->processedWidth, b->detectionWidth),
                  Q10Ratio(b->processedHeight, b->detectionHeight));
  const FaceAnalysis* a = FindAnalysis(b, face->input.id);
  if (a == nullptr || a->contour.contourValid == 0) return false;
  ContourQuad q;
  memset(&q, 0, sizeof(q));
  q.refWidth = f.face.width;
  q.refHeight = f.face.height;
  q.refCentreX = static_cast<int32_t>(static_cast<int64_t>(f.face.x) + f.face.width / 2);
  q.refCentreY = static_cast<int32_t>(static_cast<int64_t>(f.face.y) + f.face.height / 2);
  RescaleQuad(&a->contour, &q);
  if (q.contourValid == 0) return false;  // the stored contour had no reference size
  int64_t x0 = q.corners[0].x, x1 = x0, y0 = q.corners[0].y, y1 = y0;
  for (int32_t k = 1; k < 4; ++k) {
    if (q.corners[k].x < x0) x0 = q.corners[k].x;
    if (q.corners[k].x > x1) x1 = q.corners[k].x;
    if (q.corners[k].y < y0) y0 = q.corners[k].y;
    if (q.corners[k].y > y1) y1 = q.corners[k].y;
  }
  const int64_t sx = (static_cast<int64_t>(w->width) - 1) * 256 / (w->columns - 3);
  const int64_t sy = (static_cast<int64_t>(w->height) - 1) * 256 / (w->rows - 3);
  const int64_t fX = (static_cast<int64_t>(w->builtWidth) << 8) / w->width;
  const int64_t fY = (static_cast<int64_t>(w->builtHeight) << 8) / w->height;
  GtRect r;
  if (!RegionAxis(x0, x1, sx, b->processedWidth, fX, image->width, &r.x, &r.width) ||
      !RegionAxis(y0, y1, sy, b->processedHeight, fY, image->height, &r.y, &r.height)) {
    return false;
  }
  *region = r;
  return true;
}

int32_t MeshWarpApply(ZbBeautifier* b, MeshWarper* w, GtImage* image, GtImage* second, int32_t,
                      int32_t) {
  if (b == nullptr || w == nullptr || image == nullptr || second == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  if (w->builtWidth != image->width || w->builtHeight != image->height) w->gridValid = 0;
  if (w->gridValid == 0) {
    MeshWarpBuildGrid(b, w, image->width, image->height);
    MeshWarpPrepareItems(w);
  }
  // A grid that could not take a face's displacement would warp the image
  // without slimming it: nothing is touched and the failure is reported.
  if (w->gridStatus != ZB_OK) return w->gridStatus;
  Heap* heap = w->heap;
  const GtFormat bound = b->boundImage.format;
  const int32_t ov = b->warpOverlapRows > 0 ? b->warpOverlapRows & ~1 : 0;
  const int32_t H = image->height;
  int32_t result = ZB_OK;
  for (int32_t i = 0; i < b->faceWorkCount && result == ZB_OK && b->faceWork != nullptr; ++i) {
    const FaceWork* face = &b->faceWork[i];
    if (face->isFace == 0) continue;
    GtRect region;
    if (!MeshWarpFaceRegion(b, w, face, image, &region)) continue;
    const GtJobFn body = ThreadBodyFor(image->format);
    if (body == nullptr) {
      result = ZB_INVALID_ARGUMENT;  // no worker for the layout; nothing was changed
      break;
    }
    const int32_t R = MeshWarpBandRows(bound, region.width, ov);
    const int32_t x = region.x, width = region.width;
    int32_t capacity = 0;
    for (int32_t yk = region.y; yk < region.y + region.height;) {
      const int32_t left = region.y + region.height - yk;
      const int32_t n = left < R ? left : R;
      if (w->band.planes[0].data == nullptr) {
        const int32_t y0 = yk - ov > 0 ? yk - ov : 0;
        const int32_t rows = H - y0 < n + 2 * ov ? H - y0 : n + 2 * ov;
        const GtRect rect{x, y0, width, rows};
        result = CropImage(heap, &rect, image, &w->band);
        if (result != ZB_OK) break;
        w->bandOriginX = x;
        w->bandOriginY = y0;
        capacity = w->band.height;
      } else if (ov < yk && yk + n <= H) {
        const int32_t drop = yk + n + ov < H ? (n < yk - ov ? n : yk - ov)
                                             : (H - yk - ov > 0 ? H - yk - ov : 0);
        MeshWarpSlideBand(w, image, drop, capacity);
      }
      result = RunBand(w, image, body, yk, n, x, width);
      if (result != ZB_OK) break;
      yk += n;
    }
    if (w->band.planes[0].data != nullptr) GtImageFree(heap, &w->band);
    memset(&w->band, 0, sizeof(w->band));
  }
  if (w->band.planes[0].data != nullptr) GtImageFree(heap, &w->band);
  return result;
}
