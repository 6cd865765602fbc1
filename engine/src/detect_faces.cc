// Engine face detection: the still-mode detector runs on a working copy whose
// longer side is at most 320 pixels; every face it reports becomes a face
// record in the coordinates of the full image, and the records are kept in
// decreasing order of face area.
#include <stddef.h>
#include <string.h>

#include "bex/engine.h"
#include "dq/detector.h"
#include "gt/crop.h"
#include "gt/faceregions.h"
#include "gt/image.h"

namespace {

// In-plane angles the engine asks the detector to search, in this order.
const int16_t kBexDetectAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                    kDqAngleListEnd};

// Still mode with skin thresholds, the image's roll hint and the eye search.
inline constexpr uint32_t kBexDetectFlags =
    DQ_FLAG_SKIN_THRESHOLDS | DQ_FLAG_ROLL_HINT | DQ_FLAG_EYE_SEARCH;
static_assert(kBexDetectFlags == 0x822);

inline constexpr uint32_t kBexDetectLongSide = 320;

// The detector reads its records' size words as the number of bytes the
// caller filled, so the engine hands over the whole records. On a 32-bit
// build these are the 72 and 56 bytes of the records' 32-bit layout.
static_assert(sizeof(void*) != 4 || (sizeof(DqParams) == 72 && sizeof(DqImage) == 56));

// Detector results to engine results: no face found is "not applicable";
// anything the table does not know is a plain failure.
int32_t MapDetectorResult(int32_t r) {
  switch (r) {
    case DQ_OK:
    case DQ_UNSUPPORTED:
    case DQ_INVALID_ARGUMENT:
    case DQ_NO_MEMORY:
    case DQ_ABORTED:
    case DQ_NO_HEAP:
      return r;
    case DQ_NO_FACE:
      return ZB_NOT_APPLICABLE;
    default:
      return ZB_FAILED;
  }
}

uint32_t DetectorFormat(GtFormat f) {
  switch (f) {
    case GT_FORMAT_GRAY: return DQ_FORMAT_GREY;
    case GT_FORMAT_YUYV: return DQ_FORMAT_YUYV;
    case GT_FORMAT_UYVY: return DQ_FORMAT_UYVY;
    case GT_FORMAT_RGBX32: return DQ_FORMAT_BGRX32;
    case GT_FORMAT_RGB24: return DQ_FORMAT_RGB24;
    case GT_FORMAT_YUV422_PLANAR: return DQ_FORMAT_PLANAR422;
    case GT_FORMAT_I420: return DQ_FORMAT_PLANAR420;
    case GT_FORMAT_NV12: return DQ_FORMAT_NV12_PLANES;
    case GT_FORMAT_NV21: return DQ_FORMAT_NV21_PLANES;
    default: return 0;  // refused by the detector
  }
}

int32_t PlaneCount(GtFormat f) { return static_cast<int32_t>((f >> 20) & 3) + 1; }

bool HasUsablePlane(const GtImage* image) {
  for (const GtPlane& p : image->planes) {
    if (p.stride != 0 && p.data) return true;
  }
  return false;
}

// v x s / 1024 to the nearest integer, halves away from zero (s is a Q10
// ratio). The product is formed in 64 bits; the result fits for every face
// inside an image the engine accepts.
int32_t ScaleQ10(int32_t v, int64_t s) {
  const int64_t p = static_cast<int64_t>(v) * s;
  const int64_t t = p < 0 ? -1 : 0;
  return static_cast<int32_t>((((p + t) >> 9) + 1) >> 1);
}

GtPoint ScaledCentre(const GtRect& r, int64_t s) {
  return GtPoint{ScaleQ10(r.x + r.width / 2, s), ScaleQ10(r.y + r.height / 2, s)};
}

// One record from a reported face; face coordinates are the copy's.
void BuildRecord(const DqFace* f, int32_t id, int64_t s, BexFaceRecord* r) {
  memset(r, 0, sizeof(*r));
  r->id = id;
  r->face = GtRect{ScaleQ10(f->rect.x, s), ScaleQ10(f->rect.y, s), ScaleQ10(f->rect.width, s),
                   ScaleQ10(f->rect.height, s)};
  r->roll = f->roll;
  r->outOfPlane = f->outOfPlane;
  r->leftEye = ScaledCentre(f->firstEye, s);
  r->rightEye = ScaledCentre(f->secondEye, s);
  if (f->mouth.width == 0 && f->mouth.height == 0) {
    // The detector never finds a mouth: estimate it from the eyes. The
    // estimate leaves (0, 0) untouched when an eye is missing.
    GtPoint size{0, 0};
    EstimateMouthFromEyes(&f->rect, &f->firstEye, &f->secondEye, f->roll, &r->mouth, &size);
    r->mouth = GtPoint{ScaleQ10(r->mouth.x, s), ScaleQ10(r->mouth.y, s)};
  } else {
    r->mouth = ScaledCentre(f->mouth, s);
  }
}

int64_t Area(const BexFaceRecord& r) {
  return static_cast<int64_t>(r.face.width) * r.face.height;
}

// Inserts rec into the first n records of array, kept in decreasing order of
// area; equal areas keep their arrival order.
void InsertByArea(BexFaceRecord* array, int32_t n, const BexFaceRecord& rec) {
  int32_t at = 0;
  while (at < n && Area(array[at]) >= Area(rec)) ++at;
  memmove(&array[at + 1], &array[at], sizeof(BexFaceRecord) * static_cast<size_t>(n - at));
  array[at] = rec;
}

}  // namespace

int32_t BexEngineDetectFaces(BexEngine* engine, const GtImage* image, BexFaceRecord** records,
                             int32_t* count) {
  if (!engine || !image || !records || !count) return ZB_INVALID_ARGUMENT;
  if (image->width == 0 || image->height == 0 || image->format == 0) return ZB_INVALID_ARGUMENT;
  if (!HasUsablePlane(image)) return ZB_INVALID_ARGUMENT;
  if (image->width < 64 || image->height < 64) return ZB_INVALID_ARGUMENT;

  Heap* heap = engine->heap;
  GtImage copy;
  memset(&copy, 0, sizeof(copy));
  int32_t result = WorkingCopyLongSide(heap, image, kBexDetectLongSide, &copy);
  if (result != ZB_OK) return result;

  DqParams params;
  memset(&params, 0, sizeof(params));
  params.size = sizeof(params);
  params.flags = kBexDetectFlags;
  params.searchWidth = 100;
  params.searchHeight = 100;
  params.angles = kBexDetectAngles;

  DqDetector* detector = nullptr;
  BexFaceRecord* array = nullptr;
  int32_t n = 0;
  result = DqDetectorCreate(heap, &params, &detector);
  if (result != DQ_OK) {
    result = MapDetectorResult(result);
    goto done;
  }

  {
    // The plane pointers of the copy, for formats of more than one plane.
    // Local to the call, so detections on different engines may overlap.
    const uint8_t* planes[3] = {copy.planes[0].data, nullptr, nullptr};
    const int32_t planeCount = PlaneCount(copy.format);
    if (planeCount > 1) planes[1] = copy.planes[1].data;
    if (planeCount > 2) planes[2] = copy.planes[2].data;

    DqImage dq;
    memset(&dq, 0, sizeof(dq));
    dq.size = sizeof(dq);
    dq.width = static_cast<uint32_t>(copy.width);
    dq.height = static_cast<uint32_t>(copy.height);
    dq.stride = copy.planes[0].stride;
    dq.format = DetectorFormat(copy.format);
    dq.data = planeCount > 1 ? static_cast<const void*>(planes) : copy.planes[0].data;
    dq.rollHint = engine->orientation;
    dq.extra = nullptr;
    dq.plane0Stride = copy.planes[0].stride;
    dq.plane0 = copy.planes[0].data;
    if (planeCount > 1) {
      dq.plane1Stride = copy.planes[1].stride;
      dq.plane1 = copy.planes[1].data;
    }
    if (planeCount > 2) {
      dq.plane2Stride = copy.planes[2].stride;
      dq.plane2 = copy.planes[2].data;
    }

    const DqDetectorMethods* ops = DqOps(detector);
    result = MapDetectorResult(ops->Detect(detector, &dq, nullptr, nullptr));
    if (result != ZB_OK) goto done;

    for (const DqFace* f = ops->NextFace(detector, nullptr); f; f = ops->NextFace(detector, f)) {
      ++n;
    }
    if (n == 0) goto done;

    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(BexFaceRecord);
    array = bytes <= UINT32_MAX
                ? static_cast<BexFaceRecord*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)))
                : nullptr;
    if (!array) {
      result = ZB_NO_MEMORY;
      n = 0;
      goto done;
    }
    memset(array, 0, static_cast<size_t>(bytes));

    // Q10 ratio from the copy back to the image.
    const int64_t longSide = image->width > image->height ? image->width : image->height;
    const int64_t copyLong = copy.width > copy.height ? copy.width : copy.height;
    const int64_t s = (longSide * 1024) / copyLong;

    int32_t k = 0;
    for (const DqFace* f = ops->NextFace(detector, nullptr); f && k < n;
         f = ops->NextFace(detector, f), ++k) {
      BexFaceRecord rec;
      BuildRecord(f, k + 1, s, &rec);
      InsertByArea(array, k, rec);
    }
    *records = array;
    *count = n;
    array = nullptr;
  }

done:
  if (array) HeapFree(heap, array);
  if (detector) DqOps(detector)->Destroy(detector);
  GtImageFree(heap, &copy);
  return result;
}
