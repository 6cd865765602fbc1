// Whole download of a 16 MiB firmware image over a pseudo-terminal to the
// simulated chip. Reports the wall time of the run, the link bytes (both
// directions) per payload byte, the bytes of the image phase (counted by the
// chip as they cross the link) per image byte, and the CPU time of the
// download program.
#include <benchmark/benchmark.h>
#include <time.h>

#include "harness.h"

namespace {

double ThreadCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Download16MiB(benchmark::State& state) {
  Fixture f;
  GfhSpec boot;
  boot.fileType = 1;
  boot.size = 32 * 1024;
  boot.blInfo = true;
  GfhSpec rom;
  rom.size = 16u << 20;
  rom.cbrInfo = true;
  rom.seed = 7;
  MakeFixture(&f, {boot}, {rom});
  SimConfig cfg = SimFor(f);
  double payload = static_cast<double>(f.da1.size() + f.da2.size() + f.boot[0].size() + f.main[0].size());
  double link = 0, cpu = 0, imageLink = 0;
  bool ok = true;
  for (auto _ : state) {
    SimRecord rec;
    double c0 = ThreadCpuSeconds();
    RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
    cpu += ThreadCpuSeconds() - c0;
    link += static_cast<double>(rec.bytesIn + rec.bytesOut);
    ok = ok && r.code == 0 && rec.finished && rec.images.size() == 1 && rec.images[0] == f.main[0];
    imageLink += static_cast<double>(rec.imagePhaseBytes);
  }
  if (!ok) state.SkipWithError("download failed");
  double n = static_cast<double>(state.iterations());
  state.counters["link_bytes_per_payload_byte"] = link / n / payload;
  state.counters["image_phase_bytes_per_image_byte"] = imageLink / n / static_cast<double>(f.main[0].size());
  state.counters["vorlader_cpu_s"] = cpu / n;
  state.counters["payload_bytes"] = payload;
  state.SetBytesProcessed(static_cast<int64_t>(payload * n));
}
BENCHMARK(BM_Download16MiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
