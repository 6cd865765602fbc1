// Hand-built beautifier records (contract in fxkit/beautifier.h).
#include "fxkit/beautifier.h"

#include <string.h>

#include "zbkit/facerecords.h"
#include "zbkit/formatfx.h"
#include "gt/image.h"
#include "gt/pixel.h"

namespace fxkit {

namespace {

// Used when the caller gives no callback; the constructor and SetProgress put it in, so the
// record's pointer is not left null.
int32_t NoProgressAtAll(void*, int32_t, int32_t) { return 0; }

// Longer side scaled to at most limit, both sides rounded down to even.
void FitLongSide(int32_t w, int32_t h, int32_t limit, bool landscape, int32_t* ow, int32_t* oh) {
  // The limit applies to the width if landscape, otherwise to the height, and a smaller image is
  // not enlarged. 4000 by 3000 at limit 1024 gives 1024 by 768. Very thin images can round to a
  // zero side, which the constructor rejects.
  int64_t dw, dh;
  if (landscape) {
    dw = w < limit ? w : limit;
    dh = static_cast<int64_t>(h) * dw / w;
  } else {
    dh = h < limit ? h : limit;
    dw = static_cast<int64_t>(w) * dh / h;
  }
  *ow = static_cast<int32_t>(dw & ~int64_t{1});
  *oh = static_cast<int32_t>(dh & ~int64_t{1});
}

// A ratio in fixed point with 10 fraction bits, truncated: 1024 stands for 1.0, and b must not be
// zero. The shift is done in 64 bits because a << 10 can exceed 32.
int32_t Ratio(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) << 10) / b);
}

// Rounds a product with 10 fraction bits to nearest, halves away from zero. 1536 (1.5) goes 3, 4,
// 2. For -1536 the extra -1 gives -4, -3, -2; without it the result would be -1.
int32_t Q10(int64_t v) { return static_cast<int32_t>((((v < 0 ? v - 1 : v) >> 9) + 1) >> 1); }

// Plane 0 is tried even if the format reports no planes. Clearing the image afterwards means a
// second call finds null pointers and frees nothing.
void FreePlanes(Heap* heap, GtImage* image) {
  const int32_t planes = GtFormatPlaneCount(image->format);
  for (int32_t p = 0; p < 4; ++p) {
    if ((p < planes || p == 0) && image->planes[p].data != nullptr) {
      HeapFree(heap, image->planes[p].data);
    }
  }
  memset(image, 0, sizeof(*image));
}

}  // namespace

// Exchanges the two bytes of each chroma pair in plane 1, turning NV21 into NV12 or back; applying
// it twice restores the image. It runs over the full stride, so padding bytes are swapped and
// restored along with the samples.
void SwapChromaPairsInPlace(GtImage* image) {
  const GtPlane& p = image->planes[1];
  if (p.data == nullptr || p.stride <= 0) return;
  for (int32_t r = 0; r < image->height / 2; ++r) {
    uint8_t* row = p.data + static_cast<size_t>(r) * p.stride;
    for (int32_t k = 0; k + 1 < p.stride; k += 2) {
      const uint8_t t = row[k];
      row[k] = row[k + 1];
      row[k + 1] = t;
    }
  }
}

FaceSpec FaceFromAnnotation(const Annotation& a) {
  FaceSpec f;
  f.face = a.face;
  f.leftEye = a.leftEye;
  f.rightEye = a.rightEye;
  f.roll = a.roll;
  f.landmarks = LandmarkBuffer(a);
  return f;
}

// Fills a beautifier record by hand around the caller's image. Buffers made here come from
// kitHeap, while effects find effectHeap in the record, so the two sets of allocations stay apart.
// Failures are left in status_ with the record half filled, so status() must be checked before
// use. The image must outlive Release.
HandBuiltBeautifier::HandBuiltBeautifier(Heap* effectHeap, GtImage* image,
                                         const std::vector<FaceSpec>& faces, uint32_t configFlags,
                                         Heap* kitHeap)
    : kitHeap_(kitHeap), image_(image) {
  // Release tests pointers for null, so clearing the record first lets it run after any early
  // return below.
  memset(&b_, 0, sizeof(b_));
  b_.heap = effectHeap;
  b_.configFlags = configFlags;
  b_.skinModel.skinThreshold = 15;
  b_.progressCallback = NoProgressAtAll;
  b_.effectsRunning = 1;

  b_.boundImage = *image;
  // NV21 is presented to effects as NV12: the bound copy is relabelled and the caller's pixels are
  // swapped in place. swapped_ tells Release to undo the swap, including when construction stops
  // early.
  if (image->format == GT_FORMAT_NV21) {
    b_.boundImage.format = GT_FORMAT_NV12;
    SwapChromaPairsInPlace(image);
    swapped_ = true;
  }
  switch (b_.boundImage.format) {
    case GT_FORMAT_YUYV:
      b_.pixelReader = ReadPixelYuyv; b_.highlightBlend = HighlightBlendPacked; break;
    case GT_FORMAT_UYVY:
      b_.pixelReader = ReadPixelUyvy; b_.highlightBlend = HighlightBlendPacked; break;
    case GT_FORMAT_YUV444_PLANAR:
      b_.pixelReader = ReadPixelYuv444Planar; b_.highlightBlend = HighlightBlendPlanar; break;
    case GT_FORMAT_YUV422_PLANAR:
      b_.pixelReader = ReadPixelYuv422Planar; b_.highlightBlend = HighlightBlendPlanar; break;
    case GT_FORMAT_NV12:
      b_.pixelReader = ReadPixelNv12; b_.highlightBlend = HighlightBlendPlanar; break;
    case GT_FORMAT_I420:
      b_.pixelReader = ReadPixelI420; b_.highlightBlend = HighlightBlendPlanar; break;
    case GT_FORMAT_YUV444:
    case GT_FORMAT_YVYU:
      break;  // refused by the binding; a record without routines for the effects that read them
    default:
      status_ = ZB_UNSUPPORTED;
      return;
  }
  const int32_t W = image->width, H = image->height;
  if (W < 2 || H < 2) {
    status_ = ZB_INVALID_ARGUMENT;
    return;
  }
  // Detection size has its longer side at no more than 1024, working size at no more than 320.
  int32_t dw, dh, ww, wh;
  FitLongSide(W, H, 1024, W > H, &dw, &dh);
  FitLongSide(W, H, 320, H < W, &ww, &wh);
  if (dw == 0 || dh == 0 || ww == 0 || wh == 0) {
    status_ = ZB_INVALID_ARGUMENT;
    return;
  }
  b_.boundWidth = b_.processedWidth = W;
  b_.boundHeight = b_.processedHeight = H;
  b_.detectionWidth = dw;
  b_.detectionHeight = dh;
  b_.workingWidth = ww;
  b_.workingHeight = wh;
  b_.ownsWorkingImage = 1;
  b_.noReferenceImage = 1;
  // Both directions are stored as truncated ratios, so they are not exact inverses: for W 4000 and
  // dw 1024 they are 4000 and 262.
  b_.detectionToProcessedX = Ratio(W, dw);
  b_.detectionToProcessedY = Ratio(H, dh);
  b_.workingToProcessedX = Ratio(W, ww);
  b_.workingToProcessedY = Ratio(H, wh);
  b_.processedToDetectionX = Ratio(dw, W);
  b_.processedToDetectionY = Ratio(dh, H);
  b_.lightingClass = 1;
  // Scales with the working area: 320 by 240 gives 75, 320 by 180 gives 56.
  b_.minRegionArea = static_cast<int32_t>(static_cast<int64_t>(ww) * wh * 75 / 76800);

  b_.columnBuffer = static_cast<int32_t*>(HeapAlloc(kitHeap_, static_cast<uint32_t>(W) * 4));
  if (b_.columnBuffer == nullptr) {
    status_ = ZB_NO_MEMORY;
    return;
  }
  b_.callerFaceCount = static_cast<int32_t>(faces.size());
  if (faces.empty()) return;
  // Leaves 100 zeroed records after the caller's faces. callerFaceCount marks where the caller's
  // part ends, which Release uses to choose a heap.
  const size_t bytes = (faces.size() + 100) * sizeof(FaceWork);
  kitFaceWork_ = static_cast<FaceWork*>(HeapAlloc(kitHeap_, static_cast<uint32_t>(bytes)));
  if (kitFaceWork_ == nullptr) {
    status_ = ZB_NO_MEMORY;
    return;
  }
  memset(kitFaceWork_, 0, bytes);
  b_.faceWork = kitFaceWork_;
  const int32_t toDetX = Ratio(dw, W), toDetY = Ratio(dh, H);
  // From detection to working size; applied below to rectangles already in detection coordinates.
  const int32_t rx = Ratio(ww, dw), ry = Ratio(wh, dh);
  for (size_t i = 0; i < faces.size(); ++i) {
    const FaceSpec& s = faces[i];
    ZbFaceInput in;
    memset(&in, 0, sizeof(in));
    in.size = kZbFaceInputSize;
    in.id = static_cast<int32_t>(i);
    in.face = s.face;
    in.roll = s.roll;
    in.leftEye = s.leftEye;
    in.rightEye = s.rightEye;
    in.mouth = s.mouth;
    FaceWork* w = &b_.faceWork[i];
    ScaleFaceRecord(&in, &w->input, toDetX, toDetY);
    w->input.landmarks = static_cast<GtPoint*>(
        HeapAlloc(kitHeap_, static_cast<uint32_t>(kZbLandmarkBufferPoints * sizeof(GtPoint))));
    // This record is not counted yet, so Release frees only the landmark buffers of the faces
    // before it.
    if (w->input.landmarks == nullptr) {
      status_ = ZB_NO_MEMORY;
      return;
    }
    memset(w->input.landmarks, 0, kZbLandmarkBufferPoints * sizeof(GtPoint));
    for (size_t k = 0; k < s.landmarks.size() && k < 250; ++k) w->input.landmarks[k] = s.landmarks[k];
    w->input.landmarkCount = kZbLandmarkBufferPoints;
    w->isFace = 1;
    w->admittedRect = w->input.face;
    const GtRect& r = w->input.face;
    w->workingRect = GtRect{Q10(static_cast<int64_t>(r.x) * rx), Q10(static_cast<int64_t>(r.y) * ry),
                            Q10(static_cast<int64_t>(r.width) * rx),
                            Q10(static_cast<int64_t>(r.height) * ry)};
    // The buffer exists even without landmarks; this flag tells a zero-filled one from real
    // points.
    w->landmarksUsable = s.landmarks.empty() ? 0 : 1;
    // Raised last, so each counted record has its landmark buffer.
    ++b_.faceWorkCount;
  }
}

HandBuiltBeautifier::~HandBuiltBeautifier() { Release(); }

// Replaces the records with a copy on the kit heap. The old ones are dropped first, so after an
// empty list or a failed allocation the effect sees none. faceAnalysisOwned stays 0 because the
// kit, not the record, frees this buffer.
void HandBuiltBeautifier::SetFaceAnalysis(const std::vector<FaceAnalysis>& records) {
  if (kitAnalysis_ != nullptr) HeapFree(kitHeap_, kitAnalysis_);
  kitAnalysis_ = nullptr;
  b_.faceAnalysis = nullptr;
  b_.faceAnalysisCount = 0;
  b_.faceAnalysisOwned = 0;
  if (records.empty()) return;
  const size_t bytes = records.size() * sizeof(FaceAnalysis);
  kitAnalysis_ = static_cast<FaceAnalysis*>(HeapAlloc(kitHeap_, static_cast<uint32_t>(bytes)));
  if (kitAnalysis_ == nullptr) {
    status_ = ZB_NO_MEMORY;
    return;
  }
  memcpy(kitAnalysis_, records.data(), bytes);
  b_.faceAnalysis = kitAnalysis_;
  b_.faceAnalysisCount = static_cast<int32_t>(records.size());
}

void HandBuiltBeautifier::SetProgress(ZbProgressCallback callback, void* context) {
  b_.progressCallback = callback != nullptr ? callback : NoProgressAtAll;
  b_.progressContext = context;
}

// Frees the record's buffers, each to the heap it came from, and restores a swapped image. It
// works once; the destructor's call after an explicit one does nothing.
void HandBuiltBeautifier::Release() {
  if (released_) return;
  released_ = true;
  Heap* heap = b_.heap;
  FreePlanes(heap, &b_.maskImage);
  FreePlanes(heap, &b_.workImage);
  FreePlanes(heap, &b_.deflashMapImage);
  if (b_.ownsWorkingImage) FreePlanes(heap, &b_.workingImage);
  if (b_.faceWork != nullptr) {
    for (int32_t i = 0; i < b_.faceWorkCount; ++i) {
      FaceWork* w = &b_.faceWork[i];
      FreePlanes(heap, &w->faceImageA);
      FreePlanes(heap, &w->faceImageB);
      if (w->input.landmarks != nullptr) {
        // The landmarks of the caller's faces came from the kit heap. Those of records appended
        // after them, or of an array that is not the kit's, belong to the effect's heap.
        HeapFree(b_.faceWork == kitFaceWork_ && i < b_.callerFaceCount ? kitHeap_ : heap,
                 w->input.landmarks);
      }
    }
    HeapFree(b_.faceWork == kitFaceWork_ ? kitHeap_ : heap, b_.faceWork);
  } else if (kitFaceWork_ != nullptr) {
    // The record no longer points at the face array, but the kit still holds it and must free it.
    HeapFree(kitHeap_, kitFaceWork_);
  }
  b_.faceWork = nullptr;
  b_.faceWorkCount = 0;
  if (b_.columnBuffer != nullptr) HeapFree(kitHeap_, b_.columnBuffer);
  b_.columnBuffer = nullptr;
  if (kitAnalysis_ != nullptr) HeapFree(kitHeap_, kitAnalysis_);
  kitAnalysis_ = nullptr;
  b_.faceAnalysis = nullptr;
  b_.faceAnalysisCount = 0;
  if (swapped_) SwapChromaPairsInPlace(image_);
}

}  // namespace fxkit
