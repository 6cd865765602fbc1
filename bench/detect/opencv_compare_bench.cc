// Time per image of still-mode detection with the compiled-in models, on
// working copies of at most 320 pixels, beside OpenCV's LBP frontal cascade
// at the same smallest face size (24 pixels), both on one thread.
//
// Images: the PGM files of $DQ_BENCH_IMAGES (for example the held-out
// validation set written by dq_eval make-validation, folder upright), else
// the detector's two test photos.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "dq_common.h"

namespace {

constexpr int32_t kMinFace = 24;

const std::vector<Gray>& Images() {
  static std::vector<Gray> images = [] {
    std::vector<Gray> v;
    const char* env = getenv("DQ_BENCH_IMAGES");
    const std::string dir = env ? env : DQ_BENCH_PHOTOS;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (names.size() > 200) names.resize(200);
    for (const auto& n : names) {
      Gray g;
      if (LoadImageGray(dir + "/" + n, &g) && std::max(g.w, g.h) <= 320) v.push_back(std::move(g));
    }
    return v;
  }();
  return images;
}

void RunOurs(benchmark::State& state, bool uprightOnly) {
  static const int16_t kUpright[] = {0, kDqAngleListEnd};
  DqParams p{};
  p.size = sizeof(p);
  p.minFace = kMinFace;
  p.flags = uprightOnly ? (DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE) : 0u;
  p.angles = uprightOnly ? kUpright : nullptr;
  DqDetector* d = nullptr;
  if (DqDetectorCreate(&DefaultHeap, &p, &d) < 0) {
    state.SkipWithError("detector");
    return;
  }
  const auto& images = Images();
  if (images.empty()) {
    state.SkipWithError("no images");
    return;
  }
  size_t i = 0, faces = 0;
  for (auto _ : state) {
    const Gray& g = images[i++ % images.size()];
    DqImage im{};
    im.size = sizeof(im);
    im.width = static_cast<uint32_t>(g.w);
    im.height = static_cast<uint32_t>(g.h);
    im.stride = g.w;
    im.format = DQ_FORMAT_GREY;
    im.data = g.p.data();
    DqOps(d)->Detect(d, &im, nullptr, nullptr);
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) ++faces;
  }
  state.counters["faces_per_image"] = static_cast<double>(faces) / std::max<size_t>(1, i);
  DqOps(d)->Destroy(d);
}

void BM_OursUprightSchedule(benchmark::State& state) { RunOurs(state, true); }
void BM_OursFullSchedule(benchmark::State& state) { RunOurs(state, false); }

void BM_OpenCvLbpFrontal(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::CascadeClassifier c;
  if (!c.load("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml")) {
    state.SkipWithError("no cascade");
    return;
  }
  const auto& images = Images();
  if (images.empty()) {
    state.SkipWithError("no images");
    return;
  }
  size_t i = 0, faces = 0;
  for (auto _ : state) {
    const Gray& g = images[i++ % images.size()];
    cv::Mat m(g.h, g.w, CV_8UC1, const_cast<uint8_t*>(g.p.data()));
    std::vector<cv::Rect> found;
    c.detectMultiScale(m, found, 1.1, 3, 0, cv::Size(kMinFace, kMinFace));
    faces += found.size();
  }
  state.counters["faces_per_image"] = static_cast<double>(faces) / std::max<size_t>(1, i);
}

BENCHMARK(BM_OursUprightSchedule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFullSchedule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvLbpFrontal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
