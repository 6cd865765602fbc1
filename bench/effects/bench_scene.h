// The photo the effect benchmarks run on: the grace_hopper fixture enlarged
// (bilinear) so that its face has a given width, centred on a canvas whose
// surroundings repeat the photo's edges, as NV21; and a heap on the C
// library that keeps the peak of its live bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/fixture.h"
#include "fxkit/image.h"
#include "gt/heap.h"

namespace fxbench {

// A heap on the C library that keeps the peak of its live bytes.
struct PeakHeap {
  Heap base;
  int64_t live = 0, peak = 0;
  PeakHeap();
};

struct Scene {
  fxkit::Image image;  // NV21
  GtRect face, leftEye, rightEye;
  std::vector<GtPoint> landmarks;  // 250 points: the annotated ones mapped, the rest 0
  fxkit::Annotation annotation;  // the photo's annotation on the canvas
};

// The photo enlarged so that its face is faceWidth pixels wide, centred on a
// W x H canvas, the canvas outside it filled from the nearest photo pixel.
Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth);
// The same from another fixture photo (e.g. one with spots painted on).
Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth, const fxkit::Fixture& source);

// The scenes of the benchmarks, made once: 0 12 MP with a 1,000-pixel face,
// 1 3 MP with a 500-pixel face, 2 0.75 MP with a 250-pixel face, 3 12 MP with
// a 300-pixel face.
const Scene& SceneFor(int index);
extern const char* const kSceneNames[4];

// Counters: changed_px (luma pixels that differ from the scene),
// changed_chroma (bytes of the interleaved chroma plane that differ),
// peak_bytes, image_bytes, peak_share; and the scene's name as the label.
void SetCounters(benchmark::State& state, const Scene& sc, const fxkit::Image& after,
                 int64_t peak);

}  // namespace fxbench
