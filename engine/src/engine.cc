// Engine object: creation on the default or a caller's heap, destruction,
// orientation, face-record release and the beautifier's face inputs.
#include <string.h>

#include "bex/engine.h"
#include "gt/fixmath.h"

// Builds and tears down the engine, which ties a heap, a beautifier and a method table together.
// Both create calls end in CreateOn and differ in the heap they pass and in whether the engine
// releases it. Face records, their landmark buffers and the face inputs are freed to that same
// heap, so they must be gone before the engine is destroyed. BuildZbFaceInputs turns records into
// the array the beautifier's operations take, which its caller frees.
extern "C" BEX_EXPORT const char ZbVersion[] = "Lumetto Bex face imaging engine v.2.4.6.0";
extern "C" BEX_EXPORT const char ZbCopyright[] =
    "Copyright (c) Lumetto. All rights reserved.";

namespace {

// Entries are matched to the members of BexEngineMethods by position alone, so the order here must
// follow the order there.
const BexEngineMethods kBexEngineMethods = {
    BexEngineDestroy,
    BexEngineReleaseFaces,
    BexEngineDetectFaces,
    BexEnginePreprocess,
    BexEngineAnalyzeFaces,
    BexEngineGetRecommendedConfigurations,
    BexEngineProcessFace,
    BexEngineSetOrientation,
    BexEngineGetGrades,
};

// Builds the engine on heap; the heap is released on failure only when the
// engine would have owned it.
int32_t CreateOn(Heap* heap, int32_t ownsHeap, BexEngine** out) {
  BexEngine* engine = static_cast<BexEngine*>(HeapAlloc(heap, sizeof(BexEngine)));
  if (!engine) {
    if (ownsHeap) HeapRelease(heap);
    return ZB_NO_MEMORY;
  }
  // Zeroing leaves beautifier null, which lets the failure path below tell whether there is one to
  // destroy.
  memset(engine, 0, sizeof(*engine));
  engine->heap = heap;
  engine->config.size = sizeof(ZbConfig);
  engine->config.flags = ZB_CONFIG_WHOLE_IMAGE | ZB_CONFIG_KEEP_SMALL_FACES;
  engine->orientation = 0;
  engine->ownsHeap = ownsHeap;
  engine->methods = &kBexEngineMethods;
  int32_t result = ZbBeautifierCreate(heap, &engine->config, &engine->beautifier);
  if (result != ZB_OK) {
    // The beautifier was created on this heap, so it goes before the engine's memory and the heap
    // itself.
    if (engine->beautifier) engine->beautifier->methods->Destroy(engine->beautifier);
    HeapFree(heap, engine);
    if (ownsHeap) HeapRelease(heap);
    return result;
  }
  *out = engine;
  return ZB_OK;
}

}  // namespace

extern "C" int32_t BexEngineCreate(BexEngine** out) {
  if (!out) return ZB_INVALID_ARGUMENT;
  *out = nullptr;
  DefaultHeap.ops = &kDefaultHeapOps;
  return CreateOn(&DefaultHeap, 1, out);
}

extern "C" int32_t BexEngineCreate2(Heap* heap, BexEngine** out) {
  if (!out) return ZB_INVALID_ARGUMENT;
  *out = nullptr;
  if (!heap) return ZB_INVALID_ARGUMENT;
  return CreateOn(heap, 0, out);
}

void BexEngineDestroy(BexEngine* engine) {
  if (!engine) return;
  // Both values are read out first because the engine's own memory is freed before the heap is
  // released.
  Heap* heap = engine->heap;
  const int32_t ownsHeap = engine->ownsHeap;
  if (engine->beautifier) engine->beautifier->methods->Destroy(engine->beautifier);
  HeapFree(heap, engine);
  if (ownsHeap) HeapRelease(heap);
}

int32_t BexEngineSetOrientation(BexEngine* engine, int32_t degrees) {
  // Each whole-degree direction has one accepted value: 180 passes, while -180, the same angle, is
  // refused.
  if (!engine || degrees < -179 || degrees > 180) return ZB_INVALID_ARGUMENT;
  engine->orientation = degrees;
  return ZB_OK;
}

void BexEngineReleaseFaces(BexEngine* engine, BexFaceRecord* records, int32_t count) {
  if (!engine || !records) return;
  for (int32_t i = 0; i < count; ++i) {
    BexFaceRecord* r = &records[i];
    if (r->engineLandmarks) HeapFree(engine->heap, r->engineLandmarks);
    if (r->landmarks) HeapFree(engine->heap, r->landmarks);
    r->engineLandmarks = nullptr;
    r->landmarks = nullptr;
    r->engineLandmarkCount = 0;
  }
  HeapFree(engine->heap, records);
}

ZbFaceInput* BuildZbFaceInputs(BexEngine* engine, const GtImage* image,
                               const BexFaceRecord* records, int32_t count) {
  if (!engine || !image || !records || count <= 0) return nullptr;
  // The size is formed in 64 bits because HeapAlloc is given a 32-bit one; a wrapped product would
  // yield too small an array.
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ZbFaceInput);
  if (bytes > UINT32_MAX) return nullptr;
  ZbFaceInput* inputs =
      static_cast<ZbFaceInput*>(HeapAlloc(engine->heap, static_cast<uint32_t>(bytes)));
  if (!inputs) return nullptr;
  memset(inputs, 0, static_cast<size_t>(bytes));
  const int64_t W = image->width, H = image->height;
  for (int32_t i = 0; i < count; ++i) {
    const BexFaceRecord* r = &records[i];
    ZbFaceInput* in = &inputs[i];
    in->size = kZbFaceInputSize;
    in->id = r->id;
    in->face = r->face;
    in->roll = r->roll;
    // The input borrows the record's buffer, so the records must not be released while the inputs
    // are in use.
    in->landmarks = r->engineLandmarks;
    in->landmarkCount = r->engineLandmarkCount;
    // The class pair sits just past the last point, so a buffer needs count + 1 slots; with a
    // count of 0 the pair is at index 0.
    if (r->engineLandmarks) {
      in->ageClass = r->engineLandmarks[r->engineLandmarkCount].x;
      in->genderClass = r->engineLandmarks[r->engineLandmarkCount].y;
    }
    // Eye boxes: side half the eye distance, shrunk so that a box centred on
    // either eye stays inside the image.
    const int64_t lx = r->leftEye.x, ly = r->leftEye.y, rx = r->rightEye.x, ry = r->rightEye.y;
    const uint64_t d2 = static_cast<uint64_t>((lx - rx) * (lx - rx) + (ly - ry) * (ly - ry));
    const int64_t d = Isqrt32(static_cast<uint32_t>(d2));
    // Eyes at the same point, such as both at (0, 0), give no scale, and both boxes stay zeroed.
    if (d == 0) continue;
    int64_t s = 2 * lx;
    // In a 320 x 240 image, eyes at (100, 80) and (160, 80) are 60 apart, so s is 30 and the left
    // box starts at (85, 65). With eyes at (10, 80) and (70, 80), 2 * lx = 20 wins and the left
    // box starts at x = 0.
    const int64_t bounds[] = {2 * rx,       2 * ly,       2 * ry,       2 * (W - lx),
                              2 * (W - rx), 2 * (H - ly), 2 * (H - ry), d >> 1};
    for (int64_t b : bounds) s = b < s ? b : s;
    const int64_t half = s >> 1;
    in->leftEye = GtRect{static_cast<int32_t>(lx - half), static_cast<int32_t>(ly - half),
                         static_cast<int32_t>(s), static_cast<int32_t>(s)};
    in->rightEye = GtRect{static_cast<int32_t>(rx - half), static_cast<int32_t>(ry - half),
                          static_cast<int32_t>(s), static_cast<int32_t>(s)};
  }
  return inputs;
}
