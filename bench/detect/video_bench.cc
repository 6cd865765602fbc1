// Time per frame of video mode on 640 x 480 NV12 frames of a pan (a photo's
// face moving across the frame and back), once the face is tracked, beside
// still mode on the same frames; one thread, the compiled-in model set. Both
// modes use the same option flags (skin thresholds and eye search) and their
// default angle lists; video mode spreads a full scan over cycles of five
// frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dq_internal.h"
#include "video_sequence.h"

namespace {

struct Frames {
  std::vector<std::vector<uint8_t>> nv12;
  bool ok = false;
};

// The pan there and back, so that looping over the frames never jumps.
const Frames& PanFrames() {
  static Frames frames = [] {
    Frames f;
    SequencePhoto photo;
    if (!LoadSequencePhoto(std::string(DQ_BENCH_PHOTOS) + "/grace_hopper_256.jpg", &photo)) return f;
    photo.faceX = 132;
    photo.faceY = 108;
    photo.faceSide = 98;
    std::vector<FacePose> poses = PanSequence(60, 2.0);
    for (int32_t i = 59; i >= 0; --i) poses.push_back(poses[i]);
    const int32_t W = kSequenceWidth, H = kSequenceHeight;
    std::vector<uint8_t> rgb;
    for (const FacePose& pose : poses) {
      RenderSequenceFrame(photo, pose, W, H, &rgb);
      std::vector<uint8_t> out(size_t(W) * H * 3 / 2);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
          out[size_t(y) * W + x] =
              static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
          if ((x & 1) == 0 && (y & 1) == 0) {
            uint8_t* c = &out[size_t(W) * H + size_t(y / 2) * W + x];
            c[0] = static_cast<uint8_t>((-11059 * p[0] - 21709 * p[1] + 32768 * p[2] + 8421375) >> 16);
            c[1] = static_cast<uint8_t>((32768 * p[0] - 27439 * p[1] - 5329 * p[2] + 8421375) >> 16);
          }
        }
      }
      f.nv12.push_back(std::move(out));
    }
    f.ok = true;
    return f;
  }();
  return frames;
}

DqImage Nv12(const std::vector<uint8_t>& frame) {
  DqImage im{};
  im.size = sizeof(im);
  im.width = kSequenceWidth;
  im.height = kSequenceHeight;
  im.stride = kSequenceWidth;
  im.format = DQ_FORMAT_NV12_BUFFER;
  im.data = frame.data();
  return im;
}

void Run(benchmark::State& state, bool video) {
  const Frames& frames = PanFrames();
  if (!frames.ok) {
    state.SkipWithError("sample photo not found");
    return;
  }
  DqParams p{};
  p.size = sizeof(p);
  p.flags = DQ_FLAG_SKIN_THRESHOLDS | DQ_FLAG_EYE_SEARCH | (video ? DQ_FLAG_VIDEO : 0u);
  DqDetector* d = nullptr;
  if (DqDetectorCreate(&DefaultHeap, &p, &d) != 0) {
    state.SkipWithError("create");
    return;
  }
  size_t k = 0;
  // Video mode: run until the face is reported, then one more scan cycle.
  if (video) {
    int32_t tracked = 0;
    for (; k < frames.nv12.size() && tracked < 5; ++k) {
      const DqImage im = Nv12(frames.nv12[k]);
      tracked = DqOps(d)->Detect(d, &im, nullptr, nullptr) == 0 ? tracked + 1 : 0;
    }
    if (tracked < 5) {
      state.SkipWithError("face not tracked");
      DqOps(d)->Destroy(d);
      return;
    }
  }
  int64_t frameCount = 0, withFace = 0;
  for (auto _ : state) {
    const DqImage im = Nv12(frames.nv12[k % frames.nv12.size()]);
    ++k;
    const int32_t r = DqOps(d)->Detect(d, &im, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
    ++frameCount;
    withFace += r == 0 ? 1 : 0;
  }
  state.counters["frames_with_face"] =
      benchmark::Counter(static_cast<double>(withFace) / static_cast<double>(frameCount));
  DqOps(d)->Destroy(d);
}

void BM_VideoModeTrackedPan(benchmark::State& s) { Run(s, true); }
void BM_StillModeSameFrames(benchmark::State& s) { Run(s, false); }

BENCHMARK(BM_VideoModeTrackedPan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillModeSameFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
