// Engine face analysis: 62 landmarks per face from the landmark library on a
// gray copy of at most 1280 pixels, the age and gender classes from the
// classifier on a gray copy of at most 640, then the beautifier's analysis
// of every face and the mask of the effects that apply to it.
#include <string.h>

#include <atomic>

#include "agc/classifier.h"
#include "engine_internal.h"
#include "gt/crop.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "lmx/lmx.h"

namespace {

constexpr int32_t kMinImageSide = 64;
constexpr uint32_t kLandmarkCopySide = 1280;
constexpr uint32_t kClassifierCopySide = 640;
// The engine's landmark buffers: 250 points, and behind the handed-over
// buffer one more point for the {age class, gender class} pair.
constexpr int32_t kEngineLandmarkSlots = kBexLandmarkPoints + 1;
// Fitter results that still deliver landmarks.
constexpr int32_t kLmxFittedStatus2 = 101;

std::atomic<const LmxInterface*> gLandmarkInterface{nullptr};

const LmxInterface* LandmarkInterface() {
  const LmxInterface* t = gLandmarkInterface.load();
  return t != nullptr ? t : LmxGetInterface();
}

bool HasUsablePlane(const GtImage* image) {
  for (const GtPlane& p : image->planes) {
    if (p.stride != 0 && p.data != nullptr) return true;
  }
  return false;
}

// The eye test: two different eye centres inside the image.
bool EyesInImage(const BexFaceRecord& r, int32_t W, int32_t H) {
  if (r.leftEye.x == r.rightEye.x && r.leftEye.y == r.rightEye.y) return false;
  return r.leftEye.x >= 0 && r.leftEye.x < W && r.rightEye.x >= 0 && r.rightEye.x < W &&
         r.leftEye.y >= 0 && r.leftEye.y < H && r.rightEye.y >= 0 && r.rightEye.y < H;
}

void FreeLandmarkBuffers(Heap* heap, BexFaceRecord* r) {
  HeapFree(heap, r->engineLandmarks);
  HeapFree(heap, r->landmarks);
  r->engineLandmarks = nullptr;
  r->landmarks = nullptr;
  r->engineLandmarkCount = 0;
}

// Coordinates between the image and a working copy: v * s / 1024 rounded
// half away from zero, s the Q10 ratio of the longer sides.
struct CopyScale {
  int64_t toCopy, toImage;
  int32_t ToCopy(int32_t v) const { return static_cast<int32_t>(RoundShift64(v * toCopy, 10)); }
  int32_t ToImage(int32_t v) const { return static_cast<int32_t>(RoundShift64(v * toImage, 10)); }
};

// A gray image of the luma of a working copy whose longer side is at most n.
int32_t GrayWorkingCopy(Heap* heap, const GtImage* image, uint32_t n, GtImage* gray,
                        CopyScale* scale) {
  GtImage copy;
  memset(&copy, 0, sizeof(copy));
  memset(gray, 0, sizeof(*gray));
  int32_t r = WorkingCopyLongSide(heap, image, n, &copy);
  if (r != ZB_OK) {
    GtImageFree(heap, &copy);
    return r;
  }
  r = CreateGrayImage(heap, gray, copy.width, copy.height);
  if (r == ZB_OK) {
    const size_t bytes = static_cast<size_t>(copy.width) * static_cast<size_t>(copy.height);
    memset(gray->planes[0].data, 0, bytes);
    if (copy.format == GT_FORMAT_GRAY) {
      for (int32_t y = 0; y < copy.height; ++y) {
        memcpy(gray->planes[0].data + static_cast<size_t>(y) * copy.width,
               copy.planes[0].data + static_cast<size_t>(y) * copy.planes[0].stride,
               static_cast<size_t>(copy.width));
      }
    } else {
      switch (copy.format) {
        case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YVYU:
        case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
        case GT_FORMAT_NV21: case GT_FORMAT_I420:
          ExtractChannel(&copy, 0, nullptr, gray);
          break;
        default:
          // No luma to read: the fitter's own format check would refuse it.
          GtImageFree(heap, gray);
          r = ZB_UNSUPPORTED_FORMAT;
          break;
      }
    }
  }
  if (r == ZB_OK) {
    const int64_t big = image->width > image->height ? image->width : image->height;
    const int64_t small = copy.width > copy.height ? copy.width : copy.height;
    scale->toCopy = (small * 1024) / big;
    scale->toImage = (big * 1024) / small;
  }
  GtImageFree(heap, &copy);
  return r;
}

// Fitter results: -101 is a failure, -102 "nothing applicable"; 0, 101 and
// 102 deliver landmarks (true); anything else is the phase's result.
bool LandmarksDelivered(int32_t r, int32_t* phase) {
  if (r == ZB_OK || r == kLmxFittedStatus2 || r == LMX_FITTED_SMALL) return true;
  if (r == -101) {
    *phase = ZB_FAILED;
  } else if (r == LMX_NO_SUCH_FACE) {
    *phase = ZB_NOT_APPLICABLE;
  } else {
    *phase = r;
  }
  return false;
}

// The landmark phase: 0, 97 or an error; on 0 every record passing the eye
// test holds its 62 fitted points in image coordinates.
int32_t FitLandmarks(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                     int32_t count) {
  Heap* heap = engine->heap;
  const int32_t W = image->width, H = image->height;
  GtImage gray;
  CopyScale s;
  int32_t phase = GrayWorkingCopy(heap, image, kLandmarkCopySide, &gray, &s);
  if (phase != ZB_OK) return phase;

  const LmxInterface* lmx = LandmarkInterface();
  const LmxParams params = {12, 0, 0};
  LmxDetector* fitter = nullptr;
  if (LandmarksDelivered(lmx->DetectorCreate(heap, &params, &fitter), &phase)) {
    for (int32_t i = 0; i < count && phase == ZB_OK; ++i) {
      const BexFaceRecord& r = records[i];
      const LmxFaceInput in = {60,
                               s.ToCopy(r.face.x),
                               s.ToCopy(r.face.y),
                               s.ToCopy(r.face.width),
                               s.ToCopy(r.face.height),
                               0,
                               s.ToCopy(r.leftEye.x),
                               s.ToCopy(r.leftEye.y),
                               s.ToCopy(r.rightEye.x),
                               s.ToCopy(r.rightEye.y),
                               r.id,
                               s.ToCopy(r.mouth.x),
                               s.ToCopy(r.mouth.y),
                               r.outOfPlane,
                               0};
      phase = fitter->methods->AddFace(fitter, &in);
    }
    if (phase == ZB_OK && LandmarksDelivered(fitter->methods->Process(fitter, &gray), &phase)) {
      for (int32_t i = 0; i < count; ++i) {
        BexFaceRecord& r = records[i];
        if (!EyesInImage(r, W, H) || r.engineLandmarks == nullptr) continue;
        const GtPoint* points = nullptr;
        int32_t n = 0;
        if (!LandmarksDelivered(fitter->methods->GetLandmarks(fitter, i, &points, &n), &phase)) {
          break;
        }
        if (points == nullptr || n < 0) continue;
        if (n > kBexLandmarkPoints) n = kBexLandmarkPoints;
        for (int32_t k = 0; k < n; ++k) {
          r.engineLandmarks[k] = {s.ToImage(points[k].x), s.ToImage(points[k].y)};
        }
      }
    }
  }
  if (fitter != nullptr) fitter->methods->Destroy(fitter);
  GtImageFree(heap, &gray);
  return phase;
}

// The classifier phase: 0 with every record's class pair stored behind its
// landmarks, or the first failing result.
int32_t Classify(BexEngine* engine, const GtImage* image, BexFaceRecord* records, int32_t count) {
  Heap* heap = engine->heap;
  GtImage gray;
  CopyScale s;
  int32_t result = GrayWorkingCopy(heap, image, kClassifierCopySide, &gray, &s);
  if (result != ZB_OK) return result;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(AgcFaceInput);
  AgcFaceInput* inputs = bytes <= UINT32_MAX
                             ? static_cast<AgcFaceInput*>(HeapAlloc(heap, static_cast<uint32_t>(bytes)))
                             : nullptr;
  if (inputs == nullptr) {
    GtImageFree(heap, &gray);
    return ZB_NO_MEMORY;
  }
  for (int32_t i = 0; i < count; ++i) {
    const BexFaceRecord& r = records[i];
    inputs[i] = {40,
                 s.ToCopy(r.face.x),
                 s.ToCopy(r.face.y),
                 s.ToCopy(r.face.width),
                 s.ToCopy(r.face.height),
                 s.ToCopy(r.leftEye.x),
                 s.ToCopy(r.leftEye.y),
                 s.ToCopy(r.rightEye.x),
                 s.ToCopy(r.rightEye.y),
                 r.id};
  }
  const AgcModule* module = AgcGetModule();
  AgcInstance* classifier = nullptr;
  const AgcConfig config = {12, 100, 1};
  result = module->table->Create(module, heap, &classifier);
  if (result == ZB_OK) result = classifier->ops->Configure(classifier, &config);
  if (result == ZB_OK) result = classifier->ops->Process(classifier, 3, inputs, count, &gray);
  if (result == ZB_OK) {
    for (int32_t i = 0; i < count; ++i) {
      // A class the classifier cannot give stays undecided.
      int32_t age = AGC_AGE_UNDECIDED, gender = AGC_GENDER_UNDECIDED, confidence = 0;
      if (classifier->ops->GetAge(classifier, i, &age, &confidence) != ZB_OK) age = AGC_AGE_UNDECIDED;
      if (classifier->ops->GetGender(classifier, i, &gender, &confidence) != ZB_OK) {
        gender = AGC_GENDER_UNDECIDED;
      }
      BexFaceRecord& r = records[i];
      if (r.engineLandmarks != nullptr) r.engineLandmarks[r.engineLandmarkCount] = {age, gender};
    }
  }
  if (classifier != nullptr) classifier->ops->Destroy(classifier);
  HeapFree(heap, inputs);
  GtImageFree(heap, &gray);
  return result;
}

void CopyPoints(const GtPoint* from, GtPoint* to, int32_t first, int32_t last) {
  for (int32_t k = first; k <= last; ++k) to[k] = from[k];
}

}  // namespace

void BexSetLandmarkInterface(const LmxInterface* table) { gLandmarkInterface.store(table); }

int32_t BexEngineAnalyzeFaces(BexEngine* engine, const GtImage* image, BexFaceRecord* records,
                              int32_t count) {
  if (engine == nullptr || image == nullptr || records == nullptr || count <= 0 ||
      engine->beautifier == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  if (image->width < kMinImageSide || image->height < kMinImageSide || image->format == 0 ||
      !HasUsablePlane(image)) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = engine->heap;
  const int32_t W = image->width, H = image->height;

  // Landmark buffers for the faces that pass the eye test; a face that does
  // not holds none (buffers left from an earlier analysis are dropped).
  for (int32_t i = 0; i < count; ++i) {
    BexFaceRecord& r = records[i];
    if (!EyesInImage(r, W, H)) {
      FreeLandmarkBuffers(heap, &r);
      continue;
    }
    if (r.engineLandmarks == nullptr) {
      r.engineLandmarks = static_cast<GtPoint*>(HeapAlloc(heap, kEngineLandmarkSlots * sizeof(GtPoint)));
      if (r.engineLandmarks != nullptr) memset(r.engineLandmarks, 0, kEngineLandmarkSlots * sizeof(GtPoint));
    }
    if (r.landmarks == nullptr) {
      r.landmarks = static_cast<GtPoint*>(HeapAlloc(heap, kBexLandmarkPoints * sizeof(GtPoint)));
      if (r.landmarks != nullptr) memset(r.landmarks, 0, kBexLandmarkPoints * sizeof(GtPoint));
    }
    if (r.engineLandmarks == nullptr || r.landmarks == nullptr) {
      for (int32_t j = 0; j <= i; ++j) FreeLandmarkBuffers(heap, &records[j]);
      return ZB_NO_MEMORY;
    }
    r.engineLandmarkCount = kBexLandmarkPoints;
  }

  const int32_t landmarkPhase = FitLandmarks(engine, image, records, count);
  for (int32_t i = 0; i < count; ++i) {
    BexFaceRecord& r = records[i];
    if (landmarkPhase != ZB_OK) {
      FreeLandmarkBuffers(heap, &r);
    } else if (r.landmarks != nullptr && r.engineLandmarks != nullptr) {
      // Java sees only the eye rings and the outer and inner lip.
      memset(r.landmarks, 0, kBexLandmarkPoints * sizeof(GtPoint));
      CopyPoints(r.engineLandmarks, r.landmarks, 12, 23);
      CopyPoints(r.engineLandmarks, r.landmarks, 32, 43);
      CopyPoints(r.engineLandmarks, r.landmarks, 62, 67);
    }
  }
  if (landmarkPhase != ZB_OK && landmarkPhase != ZB_NOT_APPLICABLE) return landmarkPhase;

  const int32_t classPhase = Classify(engine, image, records, count);
  if (classPhase != ZB_OK && classPhase != ZB_NOT_APPLICABLE) return classPhase;

  ZbBeautifier* b = engine->beautifier;
  int32_t result = ZB_NO_MEMORY;
  ZbFaceInput* inputs = BuildZbFaceInputs(engine, image, records, count);
  if (inputs != nullptr) {
    // The beautifier turns NV21 chroma round in place for the call and back;
    // the caller's descriptor stays as it is.
    GtImage bound = *image;
    result = b->methods->AnalyzeFaces(b, &bound, inputs, count, nullptr);
    if (result == ZB_OK || result == ZB_NOT_APPLICABLE) {
      for (int32_t i = 0; i < count; ++i) {
        BexFaceRecord& r = records[i];
        if (r.landmarks != nullptr && r.engineLandmarks != nullptr) {
          CopyPoints(r.engineLandmarks, r.landmarks, 62, 67);
        }
      }
      result = landmarkPhase == ZB_NOT_APPLICABLE ? ZB_NOT_APPLICABLE : ZB_OK;
    }
    HeapFree(heap, inputs);
  }
  for (int32_t i = 0; i < count; ++i) {
    uint32_t mask = 0;
    b->methods->GetFaceEffects(b, records[i].id, &mask);
    records[i].faceFeatures = static_cast<int32_t>(mask);
  }
  return result;
}
