// Time per face of the landmark fitter (built-in model) for 1 to 4 levels on
// the sample photo scaled so the detected face is 100 or 400 pixels wide,
// the face record built from the engine's detection as the engine builds it;
// dlib's 68-point predictor on the same image and face box beside it.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bex/engine.h"
#include "lmx_internal.h"

#ifdef BENCH_HAVE_DLIB
#include <dlib/image_processing.h>
#include <dlib/serialize.h>
#endif

namespace {

// A gray image with its rows packed without padding, so the stride equals the width and pixel (x,
// y) sits at y * w + x.
struct Gray {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;
  // The returned image borrows the pixels of p, so it holds only while this object lives and p is
  // not resized. The memset leaves the fields that are not assigned, such as further planes, at
  // zero.
  GtImage Image() {
    GtImage g;
    std::memset(&g, 0, sizeof(g));
    g.format = GT_FORMAT_GRAY;
    g.width = w;
    g.height = h;
    g.planes[0].stride = w;
    g.planes[0].data = p.data();
    return g;
  }
};

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg's default error_exit ends the process; this one jumps back into LoadGray instead. The
// cast is valid because pub is the first member of JpegError.
void OnError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

bool LoadGray(const char* path, Gray* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  // The jump target is set before jpeg_create_decompress, since every libjpeg call after it may
  // raise an error. A jump arrives here with 1, and the decoder and the file are released.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // The colour space has to be chosen after jpeg_read_header, which sets the defaults, and before
  // jpeg_start_decompress, which fixes the output. Gray output is one byte per pixel, so a row
  // fills exactly w bytes.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out->w = static_cast<int32_t>(cinfo.output_width);
  out->h = static_cast<int32_t>(cinfo.output_height);
  out->p.resize(static_cast<size_t>(out->w) * out->h);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->p.data() + static_cast<size_t>(cinfo.output_scanline) * out->w;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

// Bilinear resampling by factor k. Both sides are rounded and then lowered to an even number, so
// 101 becomes 100. The source needs at least 2 pixels each way.
Gray Scale(const Gray& s, double k) {
  Gray o;
  o.w = static_cast<int32_t>(std::lround(s.w * k)) & ~1;
  o.h = static_cast<int32_t>(std::lround(s.h * k)) & ~1;
  o.p.resize(static_cast<size_t>(o.w) * o.h);
  for (int32_t y = 0; y < o.h; ++y) {
    for (int32_t x = 0; x < o.w; ++x) {
      // Maps pixel centres: at k = 0.5, output x = 0 gives 1 - 0.5 = 0.5, halfway between source
      // pixels 0 and 1. The upper clamp keeps x0 at w - 2 or less, so the read of x0 + 1 stays
      // inside the row.
      const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, s.w - 1.001);
      const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, s.h - 1.001);
      const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
      const double fx = sx - x0, fy = sy - y0;
      auto at = [&](int32_t xx, int32_t yy) { return double(s.p[static_cast<size_t>(yy) * s.w + xx]); };
      const double t = at(x0, y0) + fx * (at(x0 + 1, y0) - at(x0, y0));
      const double b = at(x0, y0 + 1) + fx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
      o.p[static_cast<size_t>(y) * o.w + x] = static_cast<uint8_t>(std::lround(t + fy * (b - t)));
    }
  }
  return o;
}

// The sample photo with its face scaled to `faceWidth` pixels and the
// engine's face record for it.
struct Scene {
  Gray img;
  BexFaceRecord face{};
  bool ok = false;
  // Detects twice: once to measure the face in the source, then again on the scaled image, whose
  // record is the one kept. A face 250 wide with faceWidth 100 gives k = 0.4. An early return
  // leaves ok false, which the benchmarks test.
  explicit Scene(int32_t faceWidth) {
    Gray src;
    if (!LoadGray(BENCH_SAMPLE_PHOTO, &src)) return;
    BexFaceRecord f;
    if (!Detect(src, &f)) return;
    img = Scale(src, static_cast<double>(faceWidth) / f.face.width);
    ok = Detect(img, &face);
  }
  bool Detect(Gray& g, BexFaceRecord* out) {
    BexEngine* e = nullptr;
    if (BexEngineCreate(&e) != 0) return false;
    BexFaceRecord* r = nullptr;
    int32_t n = 0;
    GtImage gi = g.Image();
    const bool found = BexEngineDetectFaces(e, &gi, &r, &n) == 0 && n > 0;
    // The first face is copied out before the array is released and the engine destroyed.
    if (found) *out = r[0];
    if (r) BexEngineReleaseFaces(e, r, n);
    BexEngineDestroy(e);
    // Two eyes at the same x count as no detection. The record is read only when one was found,
    // because otherwise it may be unset.
    return found && out->leftEye.x != out->rightEye.x;
  }
  LmxFaceInput Input() const {
    return LmxFaceInput{60, face.face.x, face.face.y, face.face.width, face.face.height, 0,
                        face.leftEye.x, face.leftEye.y, face.rightEye.x, face.rightEye.y, 1,
                        face.mouth.x, face.mouth.y, face.outOfPlane, 0};
  }
};

Scene& SceneOf(int32_t width) {
  // Both scenes are built on the first call, before a timed loop starts. A width other than 100
  // selects the 400 scene.
  static Scene s100(100), s400(400);
  return width == 100 ? s100 : s400;
}

void BM_FitFace(benchmark::State& state) {
  Scene& scene = SceneOf(static_cast<int32_t>(state.range(0)));
  if (!scene.ok) {
    state.SkipWithError("no face in the sample photo");
    return;
  }
  const LmxParams p = {12, 0, static_cast<int32_t>(state.range(1))};
  const LmxFaceInput f = scene.Input();
  GtImage img = scene.img.Image();
  int32_t status = 0;
  // Creation and destruction of the detector are inside the timed loop, so their cost is part of
  // the time per face.
  for (auto _ : state) {
    LmxDetector* d = nullptr;
    LmxDetectorCreate(&DefaultHeap, &p, &d);
    LmxAddFace(d, &f);
    benchmark::DoNotOptimize(LmxProcess(d, &img));
    // The status is read before the detector is destroyed, because the face list is reached
    // through it.
    status = d->currentFaces->head->status;
    LmxDetectorDestroy(d);
  }
  state.counters["status"] = status;  // 1: every level asked for ran
}
BENCHMARK(BM_FitFace)
    ->ArgsProduct({{100, 400}, {1, 2, 3, 4}})
    ->ArgNames({"face", "levels"})
    ->Unit(benchmark::kMicrosecond);

#ifdef BENCH_HAVE_DLIB
void BM_Dlib68(benchmark::State& state) {
  Scene& scene = SceneOf(static_cast<int32_t>(state.range(0)));
  if (!scene.ok) {
    state.SkipWithError("no face in the sample photo");
    return;
  }
  // The model is loaded once for both widths, and outside the timed loop.
  static dlib::shape_predictor sp;
  static bool loaded = false;
  if (!loaded) {
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> sp;
    loaded = true;
  }
  // dlib takes rows before columns here. The copy is made ahead of the loop, so it is not timed.
  dlib::array2d<unsigned char> a(scene.img.h, scene.img.w);
  for (int y = 0; y < scene.img.h; ++y)
    for (int x = 0; x < scene.img.w; ++x) a[y][x] = scene.img.p[static_cast<size_t>(y) * scene.img.w + x];
  const GtRect& r = scene.face.face;
  // dlib rectangles include their right and bottom edges, hence the - 1: x = 10 with width 100
  // ends at 109.
  const dlib::rectangle box(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1);
  for (auto _ : state) benchmark::DoNotOptimize(sp(a, box));
}
BENCHMARK(BM_Dlib68)->Arg(100)->Arg(400)->ArgName("face")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
