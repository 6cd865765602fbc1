// Face slimming, effect 6 (contract in fx/mesh_warp.h).
#include <limits.h>
#include <string.h>

#include "mesh_internal.h"
#include "gt/fixmath.h"
#include "zbkit/facerecords.h"

namespace {

const FaceAnalysis* FindAnalysis(const ZbBeautifier* b, int32_t id) {
  if (b->faceAnalysis == nullptr || b->faceAnalysisCount <= 0) return nullptr;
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

bool HasArea(const GtRect& r) { return r.width != 0 && r.height != 0; }

// The item of a face: a disc about the face centre through the farthest two
// corners of its contour mapped onto the face.
MeshWarpItemParams FaceItem(const ZbBeautifier* b, const FaceWork& w, const FaceAnalysis& a) {
  ZbFaceInput f;
  ScaleFaceRecord(&w.input, &f, Q10Ratio(b->processedWidth, b->detectionWidth),
                  Q10Ratio(b->processedHeight, b->detectionHeight));
  const int32_t cx = static_cast<int32_t>(static_cast<int64_t>(f.face.x) + f.face.width / 2);
  const int32_t cy = static_cast<int32_t>(static_cast<int64_t>(f.face.y) + f.face.height / 2);
  ContourQuad q;
  memset(&q, 0, sizeof(q));
  q.refWidth = f.face.width;
  q.refHeight = f.face.height;
  q.refCentreX = cx;
  q.refCentreY = cy;
  RescaleQuad(&a.contour, &q);
  int64_t most = 0;
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = i + 1; j < 4; ++j) {
      const int64_t dx = static_cast<int64_t>(q.corners[i].x) - q.corners[j].x;
      const int64_t dy = static_cast<int64_t>(q.corners[i].y) - q.corners[j].y;
      if (dx * dx + dy * dy > most) most = dx * dx + dy * dy;
    }
  }
  // 64 bits: corners far apart would wrap a 32-bit square.
  int64_t radius = Isqrt64(most) / 2 + 1;
  if (radius > INT32_MAX) radius = INT32_MAX;
  return MeshWarpItemParams{3, cx, cy, static_cast<int32_t>(radius), 0, 0, 0, -45};
}

}  // namespace

void SlimmingGrid(const ZbBeautifier* b, uint32_t* columns, uint32_t* rows) {
  // The smallest face side decides the density: small faces get the dense
  // grid.
  int32_t smallest = INT32_MAX;
  for (int32_t i = 0; b->faceWork != nullptr && i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (w.isFace == 0) continue;
    const int32_t side = w.input.face.width < w.input.face.height ? w.input.face.width
                                                                  : w.input.face.height;
    if (side < smallest) smallest = side;
  }
  uint32_t N = 50;
  if (smallest != 0) {
    const uint32_t shorter = static_cast<uint32_t>(
        b->detectionWidth < b->detectionHeight ? b->detectionWidth : b->detectionHeight);
    N = static_cast<uint32_t>(17ull * shorter / static_cast<uint32_t>(smallest));
    if (N < 20) N = 20;
    if (N > 50) N = 50;
  }
  const uint32_t W = static_cast<uint32_t>(b->boundWidth), H = static_cast<uint32_t>(b->boundHeight);
  if (W == 0 || H == 0) {
    *columns = *rows = 0;
  } else if (W > H) {
    *columns = N;
    *rows = static_cast<uint32_t>(static_cast<uint64_t>(H) * N / W);
  } else {
    *rows = N;
    *columns = static_cast<uint32_t>(static_cast<uint64_t>(W) * N / H);
  }
}

int32_t ApplyFaceSlimming(ZbBeautifier* b) {
  if (b == nullptr) return ZB_INVALID_ARGUMENT;
  if (b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  uint32_t columns, rows;
  SlimmingGrid(b, &columns, &rows);
  // The grid spacing divides by nodes - 3: an image more elongated than N : 4
  // cannot be warped.
  if (columns < 4 || rows < 4) return ZB_NOT_APPLICABLE;
  MeshWarper* w = MeshWarpCreate(b->heap, b->boundWidth, b->boundHeight,
                                 static_cast<int32_t>(columns), static_cast<int32_t>(rows));
  if (w == nullptr) return ZB_FAILED;

  int32_t added = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& face = b->faceWork[i];
    if (face.isFace == 0 || !HasArea(face.input.leftEye) || !HasArea(face.input.rightEye)) continue;
    const FaceAnalysis* a = FindAnalysis(b, face.input.id);
    if (a == nullptr || a->contour.contourValid == 0) continue;
    const MeshWarpItemParams item = FaceItem(b, face, *a);
    const int32_t r = w->methods->AddItem(w, &item, nullptr);
    if (r == ZB_NO_MEMORY) {
      // A face that cannot be listed for lack of memory is a failure, not a
      // face without a contour; nothing has been changed yet.
      w->methods->Destroy(w);
      return ZB_NO_MEMORY;
    }
    if (r == ZB_OK) ++added;
  }
  int32_t status = ZB_NOT_APPLICABLE;
  if (added > 0) {
    const int32_t r = w->methods->Apply(b, w, &b->boundImage, &b->boundImage, 0, 0);
    // A warp that failed part way (a stripe that could not start, a band that
    // could not be copied) keeps its failure status; a layout without a
    // worker leaves the image unchanged and is nothing applicable.
    status = r == ZB_OK ? ZB_OK : (r == ZB_FAILED || r == ZB_NO_MEMORY) ? r : ZB_NOT_APPLICABLE;
  }
  w->methods->Destroy(w);
  return status;
}
