#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "lmx_internal.h"

namespace {

struct Scene {
  std::vector<uint8_t> pixels;
  GtImage image;
  Scene() : pixels(1280 * 960) {
    uint32_t s = 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
      s = s * 1103515245u + 12345u;
      pixels[i] = static_cast<uint8_t>(96 + ((i % 1280) * 3 + (i / 1280) * 5) % 64 + (s >> 27));
    }
    std::memset(&image, 0, sizeof(image));
    image.format = GT_FORMAT_GRAY;
    image.width = 1280;
    image.height = 960;
    image.planes[0].stride = 1280;
    image.planes[0].data = pixels.data();
  }
};

LmxFaceInput Face() {
  LmxFaceInput f = {};
  f.size = 60;
  f.x = 540;
  f.y = 380;
  f.width = 200;
  f.height = 200;
  f.leftEyeX = 594;
  f.leftEyeY = 450;
  f.rightEyeX = 685;
  f.rightEyeY = 450;
  f.id = 1;
  return f;
}

void BM_FitFace(benchmark::State& state) {
  Scene scene;
  const LmxParams p = {12, 0, static_cast<int32_t>(state.range(0))};
  for (auto _ : state) {
    LmxDetector* d = nullptr;
    LmxDetectorCreate(&DefaultHeap, &p, &d);
    const LmxFaceInput f = Face();
    LmxAddFace(d, &f);
    benchmark::DoNotOptimize(LmxProcess(d, &scene.image));
    LmxDetectorDestroy(d);
  }
}
BENCHMARK(BM_FitFace)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// One level step (crop, fit, map back) on the placed mean shape.
void BM_LevelStep(benchmark::State& state) {
  Scene scene;
  const int32_t level = static_cast<int32_t>(state.range(0));
  const LmxParams p = {12, 0, 4};
  LmxDetector* d = nullptr;
  LmxDetectorCreate(&DefaultHeap, &p, &d);
  const LmxFaceInput f = Face();
  LmxAddFace(d, &f);
  LmxFaceNode* node = d->currentFaces->head;
  LmxInitialPose(node, &d->levelModels[0]->l1, 220, 0);
  LmxPlaceMeanShape(node->state);
  std::vector<int32_t> placed(node->state->shape, node->state->shape + 124);
  for (auto _ : state) {
    std::memcpy(node->state->shape, placed.data(), placed.size() * 4);
    benchmark::DoNotOptimize(LmxLevelStep(&scene.image, node, d->levelModels, level, 0, 0));
  }
  LmxDetectorDestroy(d);
}
BENCHMARK(BM_LevelStep)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
