// Throughput of the resamplers and working copies on a 4000 x 3000 NV21
// image. Items are source pixels, so items/s reads as megapixels per second
// of source consumed; the memcpy case copies the image's 18 MB once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "gt/crop.h"
#include "gt/image.h"
#include "gt/resample.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;

struct Source {
  GtImage img{};
  // The image is allocated and filled once, with a fixed seed so that runs see equal data.
  Source() {
    GtImageAlloc(&DefaultHeap, &img, kW, kH, GT_FORMAT_NV21);
    std::mt19937 rng(1);
    for (int p = 0; p < 2; ++p) {
      // Plane 1 holds the interleaved chroma at half the height, so it has 1500 rows against 3000
      // for luma. Counting by stride also fills any padding at the row ends.
      const size_t n = static_cast<size_t>(img.planes[p].stride) * (p ? kH / 2 : kH);
      for (size_t i = 0; i < n; ++i) img.planes[p].data[i] = static_cast<uint8_t>(rng());
    }
  }
  ~Source() { GtImageFree(&DefaultHeap, &img); }
  // Luma takes 12,000,000 bytes and chroma half as much, 18,000,000 together; row padding is not
  // counted.
  size_t bytes() const { return static_cast<size_t>(kW) * kH * 3 / 2; }
};

Source& Src() {
  // Built on first use and shared by the benchmarks that follow, so they must leave its pixels
  // unchanged.
  static Source s;
  return s;
}

// Items are the full source pixel count whatever the output size, so cases with different divisors
// compare directly. Only the byte count varies, as the luma-only case passes less.
void Finish(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_Memcpy(benchmark::State& state) {
  Source& s = Src();
  std::vector<uint8_t> dst(s.bytes());
  const size_t luma = static_cast<size_t>(kW) * kH;
  for (auto _ : state) {
    // Luma goes first and chroma directly behind it, so the 12,000,000 and 6,000,000 bytes fill
    // dst exactly.
    std::memcpy(dst.data(), s.img.planes[0].data, luma);
    std::memcpy(dst.data() + luma, s.img.planes[1].data, luma / 2);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Finish(state, s.bytes());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// ResizeImageNearest of the whole image at scale 1 / divisor.
void BM_ResizeImageNearest(benchmark::State& state) {
  Source& s = Src();
  const int32_t d = static_cast<int32_t>(state.range(0));
  GtImage dst{};
  // Allocated outside the loop so that only the resize is timed. Divisor 4 gives a 1000 x 750
  // target.
  GtImageAlloc(&DefaultHeap, &dst, kW / d, kH / d, GT_FORMAT_NV21);
  GtImageView view{};
  view.image = s.img;
  const GtRect all = {0, 0, kW, kH};
  for (auto _ : state) {
    ResizeImageNearest(&view, &all, &dst);
    benchmark::ClobberMemory();
  }
  Finish(state, s.bytes());
  GtImageFree(&DefaultHeap, &dst);
}
BENCHMARK(BM_ResizeImageNearest)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// ResampleNearestPlane on the luma plane alone, the kernel under the others.
void BM_ResampleNearestPlane(benchmark::State& state) {
  Source& s = Src();
  const int32_t d = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> dst(static_cast<size_t>(kW / d) * (kH / d));
  for (auto _ : state) {
    // The steps follow the divisor: 65536 for 1 and 131072 for 2, where the output is 2000 x 1500.
    // The destination is packed, its stride being its own width kW / d.
    ResampleNearestPlane(kW / d, kH / d, kW, kW / d, 0, 65536u * d, 65536u * d,
                         s.img.planes[0].data, dst.data());
    benchmark::ClobberMemory();
  }
  // Only luma is read, so the bytes are 12,000,000 and not the 18,000,000 of the whole image.
  Finish(state, static_cast<size_t>(kW) * kH);
}
BENCHMARK(BM_ResampleNearestPlane)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Working copies, including the allocation and release of the copy.
void BM_WorkingCopyLongSide(benchmark::State& state) {
  Source& s = Src();
  for (auto _ : state) {
    GtImage out{};
    WorkingCopyLongSide(&DefaultHeap, &s.img, static_cast<uint32_t>(state.range(0)), &out);
    // Each iteration frees its copy, so memory does not pile up over the run and the next call
    // starts again from an empty image.
    GtImageFree(&DefaultHeap, &out);
  }
  Finish(state, s.bytes());
}
// The sizes run up to 4000, which is the source's own long side.
BENCHMARK(BM_WorkingCopyLongSide)->Arg(320)->Arg(640)->Arg(1280)->Arg(4000)
    ->Unit(benchmark::kMillisecond);

void BM_WorkingCopyShortSide(benchmark::State& state) {
  Source& s = Src();
  for (auto _ : state) {
    GtImage out{};
    WorkingCopyShortSide(&DefaultHeap, &s.img, static_cast<uint32_t>(state.range(0)), &out);
    GtImageFree(&DefaultHeap, &out);
  }
  Finish(state, s.bytes());
}
BENCHMARK(BM_WorkingCopyShortSide)->Arg(320)->Unit(benchmark::kMillisecond);

void BM_WorkingCopyWidth(benchmark::State& state) {
  Source& s = Src();
  for (auto _ : state) {
    GtImage out{};
    // 2000 x 1500 is half the source in both directions, so the aspect ratio is kept.
    WorkingCopyWidth(&DefaultHeap, &s.img, 2000, 1500, &out);
    GtImageFree(&DefaultHeap, &out);
  }
  Finish(state, s.bytes());
}
BENCHMARK(BM_WorkingCopyWidth)->Unit(benchmark::kMillisecond);

}  // namespace
