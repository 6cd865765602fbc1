// A landmark-fitter stand-in for the engine's tests: for face i it answers
// the landmarks a test put into gStandIn (image coordinates), taken to the
// frame of the fitter's image by the ratio of the image it is given to the
// test image, and fails where the test asks.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "../src/engine_internal.h"
#include "lmx/lmx.h"

namespace standin {

struct StandInConfig {
  std::vector<std::vector<GtPoint>> points;  // per face, 62 points each
  int32_t imageWidth = 0;                    // the test image's width
  int32_t createResult = 0;
  int32_t addResult = 0;
  int32_t processResult = 0;
  int32_t getResult = 0;
  int32_t created = 0;
  int32_t destroyed = 0;
  std::vector<LmxFaceInput> added;
};
inline StandInConfig* gStandIn = nullptr;

struct StandIn {
  LmxDetector base;
  Heap* heap;
  int32_t faces;
  GtPoint out[kLmxPointCount];
  int32_t scaleQ10;
};

inline void StandInDestroy(LmxDetector* d) {
  StandIn* s = reinterpret_cast<StandIn*>(d);
  ++gStandIn->destroyed;
  HeapFree(s->heap, s);
}
inline int32_t StandInAdd(LmxDetector* d, const LmxFaceInput* f) {
  if (gStandIn->addResult != 0) return gStandIn->addResult;
  gStandIn->added.push_back(*f);
  ++reinterpret_cast<StandIn*>(d)->faces;
  return ZB_OK;
}
inline int32_t StandInProcess(LmxDetector* d, const GtImage* image) {
  StandIn* s = reinterpret_cast<StandIn*>(d);
  EXPECT_EQ(image->format, GT_FORMAT_GRAY);
  s->scaleQ10 = (image->width << 10) / gStandIn->imageWidth;
  return gStandIn->processResult;
}
inline int32_t StandInGet(const LmxDetector* d, int32_t index, const GtPoint** points, int32_t* count) {
  StandIn* s = const_cast<StandIn*>(reinterpret_cast<const StandIn*>(d));
  *points = nullptr;
  if (count) *count = 0;
  if (gStandIn->getResult != 0 && gStandIn->getResult != 101 && gStandIn->getResult != 102) {
    return gStandIn->getResult;
  }
  if (index < 0 || index >= s->faces || index >= static_cast<int32_t>(gStandIn->points.size())) {
    return LMX_NO_SUCH_FACE;
  }
  for (int32_t k = 0; k < kLmxPointCount; ++k) {
    const GtPoint p = gStandIn->points[index][k];
    s->out[k] = {(p.x * s->scaleQ10 + 512) >> 10, (p.y * s->scaleQ10 + 512) >> 10};
  }
  *points = s->out;
  if (count) *count = kLmxPointCount;
  return gStandIn->getResult;
}
inline const LmxDetectorMethods kStandInMethods = {StandInDestroy, StandInAdd, nullptr, nullptr, nullptr,
                                            StandInProcess, StandInGet, nullptr, nullptr, nullptr};
inline int32_t StandInCreate(Heap* heap, const LmxParams* params, LmxDetector** out) {
  *out = nullptr;
  EXPECT_EQ(params->size, 12);
  EXPECT_EQ(params->flags, 0);
  EXPECT_EQ(params->levelCount, 0);
  if (gStandIn->createResult != 0) return gStandIn->createResult;
  StandIn* s = static_cast<StandIn*>(HeapAlloc(heap, sizeof(StandIn)));
  if (s == nullptr) return ZB_NO_MEMORY;
  memset(s, 0, sizeof(*s));
  s->base.methods = &kStandInMethods;
  s->heap = heap;
  ++gStandIn->created;
  *out = &s->base;
  return ZB_OK;
}
inline const LmxInterface kStandInInterface = {nullptr, nullptr, StandInCreate};

// Lays the stand-in in for a test's scope.
struct UseStandIn {
  StandInConfig config;
  UseStandIn() {
    gStandIn = &config;
    BexSetLandmarkInterface(&kStandInInterface);
  }
  ~UseStandIn() {
    BexSetLandmarkInterface(nullptr);
    EXPECT_EQ(config.created, config.destroyed);
    gStandIn = nullptr;
  }
};

}  // namespace standin
