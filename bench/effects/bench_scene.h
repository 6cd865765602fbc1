// The photo the effect benchmarks run on: the grace_hopper fixture enlarged
// (bilinear) so that its face has a given width, centred on a canvas whose
// surroundings repeat the photo's edges, as NV21; and a heap on the C
// library that keeps the peak of its live bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <functional>
#include <vector>

#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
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

// The scene's face for a hand-built record; with its landmarks when asked.
fxkit::FaceSpec FaceSpecOf(const Scene& sc, bool withLandmarks);

// Times apply on a record bound once: the bound planes in work are kept and
// restored before every call; stops with "the effect did not apply" when
// apply does not return 0. Sets peak_bytes (the heap's peak above what it
// held before a call), changed_px (against the bound planes) and the
// scene's name as the label.
void MeasureBound(benchmark::State& state, PeakHeap& heap, fxkit::Image& work,
                  const std::function<int32_t()>& apply);

// Times apply alone on a record built by hand around the scene's face, the
// photo restored and a fresh record made before every call (prepare sets
// the levels, finish undoes what prepare added before the record goes);
// skips with error when apply does not return 0. Returns the peak of the
// heap's bytes during a call.
int64_t MeasureAlone(benchmark::State& state, const Scene& sc, PeakHeap& heap, fxkit::Image& work,
                     const std::function<void(fxkit::HandBuiltBeautifier&)>& prepare,
                     const std::function<int32_t(ZbBeautifier*)>& apply,
                     const std::function<void(ZbBeautifier*)>& finish = {},
                     const char* error = "the effect did not apply");

}  // namespace fxbench
