// Box filter throughput on a 4000 x 3000 luma plane, in megapixels per second
// (items are pixels), beside a memcpy of the same plane.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gt/boxfilter.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;

std::vector<uint8_t> Plane() {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH);
  // The fixed seed gives the same bytes on each call and each run, so timings compare over equal
  // data.
  std::mt19937 rng(1);
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

void BM_BoxFilterPlane(benchmark::State& state) {
  const uint32_t ksize = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> plane = Plane();
  // The image borrows the vector's storage, so plane has to outlive the loop. Its rows are packed,
  // with a stride of kW.
  GtImage img{GT_FORMAT_GRAY, kW, kH, {{kW, plane.data()}}};
  for (auto _ : state) {
    if (BoxFilterPlaneWithHeap(&DefaultHeap, &img, nullptr, ksize) != ZB_OK) {
      state.SkipWithError("filter failed");
    }
    // Makes the compiler treat memory as read here, so the filter's writes cannot be dropped as
    // unused.
    benchmark::ClobberMemory();
  }
  // A gray pixel is one byte, so items and bytes agree: 12,000,000 for each iteration.
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_BoxFilterPlane)->Arg(17)->Arg(3)->Arg(65)->Unit(benchmark::kMillisecond);

void BM_BoxFilterPlaneMasked(benchmark::State& state) {
  // Plane() restarts its generator on each call, so the weights hold the same bytes as the image,
  // in a separate buffer.
  std::vector<uint8_t> plane = Plane(), weights = Plane();
  Heap* heap = &DefaultHeap;
  uint8_t* wp = weights.data();
  GtImage img{GT_FORMAT_GRAY, kW, kH, {{kW, plane.data()}}};
  for (auto _ : state) {
    if (BoxFilterPlaneMasked(&heap, &img, 17, &wp) != ZB_OK) state.SkipWithError("filter failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_BoxFilterPlaneMasked)->Unit(benchmark::kMillisecond);

void BM_MemcpyPlane(benchmark::State& state) {
  std::vector<uint8_t> src = Plane(), dst(src.size());
  for (auto _ : state) {
    // The baseline moves the same 12,000,000 bytes with no arithmetic, which shows how much of the
    // filter's time goes beyond a plain copy.
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_MemcpyPlane)->Unit(benchmark::kMillisecond);

}  // namespace
