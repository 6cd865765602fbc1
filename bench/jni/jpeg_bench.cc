// The open path of jniInit (file decode to YUYV, processed copy, engine) and
// the JPEG-bytes path of jniGetProcessedJpegData (YUYV to RGB888, encode into
// a buffer) on a 12-megapixel JPEG, with djpeg and cjpeg timed on the same
// file and quality for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bex/engine.h"
#include "jpeg_glue.h"

namespace {

// Times opening a JPEG into YUYV, turning YUYV into JPEG bytes, and the conversion and encoding
// steps of the latter on their own, next to the djpeg and cjpeg tools. The benchmarks share one
// generated picture, which TestFiles builds on first use and keeps on disk as JPEG and PPM and in
// memory as YUYV. Each benchmark asks for it before its timing loop, so building it is not part of
// any result.
constexpr int kWidth = 4000, kHeight = 3000, kQuality = 90;

// jpeg and ppm are file paths; yuyv holds the pixels themselves, two bytes each, as decoded from
// the JPEG rather than taken from the RGB source.
struct Files {
  std::string jpeg, ppm;
  std::vector<uint8_t> yuyv;
};

// A photo-like 12-megapixel picture: smooth gradients with fine texture.
const Files& TestFiles() {
  static Files f = [] {
    Files out;
    std::vector<uint8_t> rgb(3ull * kWidth * kHeight);
    // The fixed seed gives the same pixels on every run, so timings of different runs stay
    // comparable.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits, 0 to 15, become noise shared by the three channels. The mask below
        // wraps the sums: at x = 3999 red is 254 + n, so n = 15 gives 269, stored as 13.
        const int n = static_cast<int>(seed >> 28);
        uint8_t* p = &rgb[3ull * (static_cast<size_t>(y) * kWidth + x)];
        p[0] = static_cast<uint8_t>((x * 255 / kWidth + n) & 255);
        p[1] = static_cast<uint8_t>((y * 255 / kHeight + n) & 255);
        p[2] = static_cast<uint8_t>(((x + y) / 40 * 9 + n) & 255);
      }
    }
    const char* dir = getenv("TMPDIR");
    const std::string base = std::string(dir ? dir : "/tmp") + "/bex_jni_bench";
    out.jpeg = base + ".jpg";
    out.ppm = base + ".ppm";
    saveRGBAsJpeg(rgb.data(), kWidth, kHeight, out.jpeg.c_str(), kQuality);
    FILE* ppm = fopen(out.ppm.c_str(), "wb");
    fprintf(ppm, "P6\n%d %d\n255\n", kWidth, kHeight);
    fwrite(rgb.data(), 1, rgb.size(), ppm);
    fclose(ppm);
    int32_t info[3];
    uint8_t* yuyv = nullptr;
    // The assign below copies 2 * 4000 * 3000 = 24,000,000 bytes without looking at info, so it
    // relies on orientation 0 keeping the picture's width and height.
    gGetYuv(out.jpeg.c_str(), 0, info, &yuyv);
    out.yuyv.assign(yuyv, yuyv + 2ull * kWidth * kHeight);
    free(yuyv);
    return out;
  }();
  return f;
}

void BM_OpenLikeJniInit(benchmark::State& state) {
  const Files& f = TestFiles();
  const int orientation = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int32_t info[3];
    uint8_t* original = nullptr;
    if (gGetYuv(f.jpeg.c_str(), orientation, info, &original) != 0) state.SkipWithError("decode");
    // Sized from the dimensions the decoder reports, at two bytes per pixel. Starting with 2ull
    // makes the whole product 64-bit.
    const size_t size = 2ull * info[1] * info[2];
    uint8_t* processed = static_cast<uint8_t*>(malloc(size));
    memcpy(processed, original, size);
    BexEngine* engine = nullptr;
    BexEngineCreate(&engine);
    benchmark::DoNotOptimize(processed);
    BexEngineDestroy(engine);
    free(processed);
    free(original);
  }
}
BENCHMARK(BM_OpenLikeJniInit)->Arg(0)->Arg(90)->Arg(270)->Unit(benchmark::kMillisecond);

void BM_JpegBytesLikeJniGetProcessedJpegData(benchmark::State& state) {
  const Files& f = TestFiles();
  // Three bytes per pixel, 36,000,000 in all, is the capacity given to the encoder. The vector is
  // filled before the loop, so its allocation is not timed.
  std::vector<uint8_t> out(3ull * kWidth * kHeight);
  for (auto _ : state) {
    int n = EncodeYuyvAsJpegMem(f.yuyv.data(), kWidth, kHeight, out.data(),
                                static_cast<int>(out.size()), kQuality);
    if (n <= 0) state.SkipWithError("encode");
  }
}
BENCHMARK(BM_JpegBytesLikeJniGetProcessedJpegData)->Unit(benchmark::kMillisecond);

// The conversion alone, into a buffer that is already mapped.
void BM_YuyvToRgb888(benchmark::State& state) {
  const Files& f = TestFiles();
  std::vector<uint8_t> rgb(3ull * kWidth * kHeight);
  for (auto _ : state) {
    convert_yuyv_rgb888(f.yuyv.data(), kWidth, kHeight, rgb.data());
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_YuyvToRgb888)->Unit(benchmark::kMillisecond);

// The encoder alone on a ready RGB888 buffer.
void BM_EncodeRgbOnly(benchmark::State& state) {
  const Files& f = TestFiles();
  std::vector<uint8_t> rgb(3ull * kWidth * kHeight);
  convert_yuyv_rgb888(f.yuyv.data(), kWidth, kHeight, rgb.data());
  std::vector<uint8_t> out(3ull * kWidth * kHeight);
  for (auto _ : state) {
    saveRGBAsJpegMem(rgb.data(), kWidth, kHeight, out.data(), static_cast<int>(out.size()),
                     kQuality);
  }
}
BENCHMARK(BM_EncodeRgbOnly)->Unit(benchmark::kMillisecond);

// The command-line tools, run as processes on the same file and quality.
void BM_Djpeg(benchmark::State& state) {
  const std::string cmd = "djpeg -outfile /dev/null " + TestFiles().jpeg;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("djpeg");
  }
}
// The work happens in a child process, whose CPU time the benchmark does not count, so wall time
// is used. It includes starting the shell and the tool.
BENCHMARK(BM_Djpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cjpeg(benchmark::State& state) {
  const std::string cmd =
      "cjpeg -quality " + std::to_string(kQuality) + " -dct fast -outfile /dev/null " +
      TestFiles().ppm;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("cjpeg");
  }
}
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
