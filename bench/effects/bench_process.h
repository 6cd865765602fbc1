// Timing one effect through Process on a benchmark scene, as the engine calls
// it: binding, face intake, the pipeline.
#pragma once

#include <benchmark/benchmark.h>

#include <stdint.h>

#include "bench_scene.h"
#include "zb/beautifier.h"

namespace fxbench {

// The scene's face as the engine hands it in; with its landmarks when asked
// (the input points at the scene's own buffer, which Process only reads).
ZbFaceInput FaceInputOf(const Scene& sc, bool withLandmarks);

// Creates a beautifier with config on a peak-counting heap and times Process
// on the scene's face, the photo restored before every call; skips with
// error when Process or effect's slot in the report is not 0. Sets the
// scene's counters.
void MeasureProcess(benchmark::State& state, const Scene& sc, const ZbConfig& config,
                    int32_t effect, bool withLandmarks,
                    const char* error = "the effect did not apply");

}  // namespace fxbench
