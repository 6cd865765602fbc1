// Time per 320-pixel working copy of still-mode detection the way the engine
// runs it (the copy in YUYV, flags 0x822, a search region of 100 x 100, the
// engine's twelve in-plane angles, the eye search, one detector created and
// destroyed per picture), beside OpenCV's Haar frontal cascade (alt2: scale
// factor 1.1, minNeighbors 3, its 20-pixel smallest window) on the luma of
// the same copies, both on one thread. Also the upright-frontal schedule
// alone.
//
// Pictures: the validation photos of people of $DQ_BENCH_DATA (the data
// packs, ../shared/data) when set, else the detector's two colour test
// photos. The models: the compiled-in set, or the saved models of the
// training folder $DQ_MODELS.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "dq_internal.h"
#include "dq_model_io.h"
#include "engine_path.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "wider.h"

namespace {

struct Copy {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> yuyv, luma;
};

Copy CopyOf(const YuyvImage& y) {
  Copy c;
  GtImage src{};
  src.format = GT_FORMAT_YUYV;
  src.width = y.w;
  src.height = y.h;
  src.planes[0] = GtPlane{2 * y.w, const_cast<uint8_t*>(y.p.data())};
  GtImage copy{};
  if (WorkingCopyLongSide(&DefaultHeap, &src, 320, &copy) != ZB_OK) return c;
  c.w = copy.width;
  c.h = copy.height;
  c.yuyv.resize(static_cast<size_t>(2) * c.w * c.h);
  c.luma.resize(static_cast<size_t>(c.w) * c.h);
  for (int32_t r = 0; r < c.h; ++r) {
    const uint8_t* row = copy.planes[0].data + static_cast<size_t>(r) * copy.planes[0].stride;
    std::copy(row, row + 2 * c.w, c.yuyv.begin() + static_cast<size_t>(2) * r * c.w);
    for (int32_t x = 0; x < c.w; ++x) c.luma[static_cast<size_t>(r) * c.w + x] = row[2 * x];
  }
  GtImageFree(&DefaultHeap, &copy);
  return c;
}

const std::vector<Copy>& Copies() {
  static std::vector<Copy> copies = [] {
    QuietPlatformLog();
    std::vector<Copy> v;
    if (const char* data = getenv("DQ_BENCH_DATA")) {
      PhotoSet s;
      if (LoadPhotoPart(data, toolsplit::kValidation, &s)) {
        for (const YuyvImage* y : s.Images()) v.push_back(CopyOf(*y));
      }
    } else {
      for (const char* f : {"astronaut_256.jpg", "grace_hopper_256.jpg"}) {
        YuyvImage y;
        if (LoadYuyvJpeg(std::string(DQ_BENCH_PHOTOS) + "/" + f, &y)) v.push_back(CopyOf(y));
      }
    }
    return v;
  }();
  return copies;
}

// The saved models of $DQ_MODELS, installed for every detector created.
void InstallModels() {
  static BuiltSet* built = [] {
    BuiltSet* b = nullptr;
    if (const char* w = getenv("DQ_MODELS")) {
      std::vector<TrainedModel> models;
      for (uint32_t id : {2u, 4u, 5u, 6u, 7u, 9u, 13u}) {
        TrainedModel m;
        if (LoadTrainedModel(std::string(w) + "/model" + std::to_string(id) + ".txt", &m)) {
          models.push_back(m);
        }
      }
      b = BuildModelSet(models);
    }
    return b;
  }();
  DqSetModelSetForTesting(built ? BuiltSetModels(built) : nullptr);
}

// One iteration runs every copy; the counters give the time per copy (in
// seconds) and the faces reported per copy.
void PerCopyCounters(benchmark::State& state, size_t copies, size_t faces) {
  state.counters["s_per_copy"] = benchmark::Counter(
      static_cast<double>(copies), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["faces_per_copy"] = static_cast<double>(faces) / static_cast<double>(std::max<size_t>(1, copies));
  state.counters["copies"] = static_cast<double>(copies);
}

void RunOurs(benchmark::State& state, bool uprightOnly) {
  static const int16_t kEngineAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                          kDqAngleListEnd};
  static const int16_t kUpright[] = {0, kDqAngleListEnd};
  InstallModels();
  const auto& copies = Copies();
  if (copies.empty()) {
    state.SkipWithError("no pictures");
    return;
  }
  DqParams p{};
  p.size = sizeof(p);
  p.flags = 0x822u | (uprightOnly ? (DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE) : 0u);
  p.searchWidth = p.searchHeight = 100;
  p.angles = uprightOnly ? kUpright : kEngineAngles;
  size_t faces = 0;
  for (auto _ : state) {
    faces = 0;
    for (const Copy& c : copies) {
      DqDetector* d = nullptr;
      if (DqDetectorCreate(&DefaultHeap, &p, &d) < 0) {
        state.SkipWithError("detector");
        return;
      }
      DqImage im{};
      im.size = sizeof(im);
      im.width = static_cast<uint32_t>(c.w);
      im.height = static_cast<uint32_t>(c.h);
      im.stride = 2 * c.w;
      im.format = DQ_FORMAT_YUYV;
      im.data = c.yuyv.data();
      DqOps(d)->Detect(d, &im, nullptr, nullptr);
      for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) ++faces;
      DqOps(d)->Destroy(d);
    }
  }
  PerCopyCounters(state, copies.size(), faces);
  DqSetModelSetForTesting(nullptr);
}

void BM_OursEngineSettings(benchmark::State& state) { RunOurs(state, false); }
void BM_OursUprightSchedule(benchmark::State& state) { RunOurs(state, true); }

void BM_OpenCvHaarAlt2(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::CascadeClassifier c;
  if (!c.load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml")) {
    state.SkipWithError("no cascade");
    return;
  }
  const auto& copies = Copies();
  if (copies.empty()) {
    state.SkipWithError("no pictures");
    return;
  }
  size_t faces = 0;
  for (auto _ : state) {
    faces = 0;
    for (const Copy& k : copies) {
      cv::Mat m(k.h, k.w, CV_8UC1, const_cast<uint8_t*>(k.luma.data()));
      std::vector<cv::Rect> found;
      c.detectMultiScale(m, found, 1.1, 3, 0, cv::Size(20, 20));
      faces += found.size();
    }
  }
  PerCopyCounters(state, copies.size(), faces);
}

BENCHMARK(BM_OursEngineSettings)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OursUprightSchedule)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpenCvHaarAlt2)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
