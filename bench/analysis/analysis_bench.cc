// Face analysis as the engine runs it, on two composed photos:
//   12 MP: 4000 x 3000 with the sample portrait enlarged five times (a face
//          about 1,000 pixels wide);
//   3 MP:  2000 x 1500 with five sample faces (both sample photos, 1.25 x).
// Faces come from the engine's own detection on the photo. Each iteration
// analyses afresh (new engine or beautifier, no cache), in the photo's
// format as the Java handle holds it: YUYV (opened from a JPEG file) or NV21
// (camera buffer).
//
//   BM_Engine       BexEngineAnalyzeFaces, all phases
//   BM_Landmarks    the landmark phase: 1280-pixel gray copy and the fitter
//   BM_Classes      the classifier phase: 640-pixel gray copy and classes
//   BM_Beautifier   the beautifier's AnalyzeFaces on the fitted faces
// The counter per_face_ms divides the time of one call by the faces found.
// Run by hand from a Release build: bench_analysis [benchmark flags].
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agc/classifier.h"
#include "bex/engine.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "jpeg_glue.h"
#include "lmx/lmx.h"

namespace {

// Bytes come in groups of four, Y0 U Y1 V: luma is at byte 0 of each pixel, U at byte 1 of an even
// column and V at byte 1 of an odd one. The code below relies on this layout wherever it tests the
// parity of a column.
struct Photo {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // 2 bytes per pixel
};

// Ends the process when the photo cannot be read, so callers need no error check. The decoder's
// buffer is malloc memory that the caller owns: it is copied into the vector and then freed here.
Photo Load(const char* name) {
  Photo p;
  // The sample photos of examples/data/, or of the folder BEX_BENCH_PHOTOS
  // names.
  const char* dir = getenv("BEX_BENCH_PHOTOS");
  // The environment variable wins over the folder compiled in through the macro of the same name.
  const std::string path = std::string(dir ? dir : BEX_BENCH_PHOTOS) + "/" + name;
  int32_t info[3] = {0, 0, 0};
  uint8_t* data = nullptr;
  if (gGetYuv(path.c_str(), 0, info, &data) != 0) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    exit(1);
  }
  p.width = info[1];
  p.height = info[2];
  p.yuyv.assign(data, data + 2ull * p.width * p.height);
  free(data);
  return p;
}

// Pastes a photo scaled by num / den at (x0, y0), bilinear per YUYV sample.
void Paste(Photo* canvas, const Photo& src, int32_t x0, int32_t y0, int32_t num, int32_t den) {
  // The pasted size is rounded down: 512 pixels at 5 / 4 give 640.
  const int32_t w = src.width * num / den, h = src.height * num / den;
  // Reads one interpolated byte at a source position in 1/256 pixels. Luma uses offset 0 and step
  // 2; chroma uses step 4 with offset 1 for U or 3 for V.
  auto sample = [&](int64_t sxQ8, int64_t syQ8, int32_t offset, int32_t step) {
    int64_t sx = sxQ8 >> 8, sy = syQ8 >> 8;
    const int64_t fx = sxQ8 & 255, fy = syQ8 & 255;
    auto at = [&](int64_t x, int64_t y) {
      // Positions outside the source repeat its edge pixels, so the right and bottom neighbours of
      // the last pixel can be read without leaving the buffer.
      x = x < 0 ? 0 : (x >= src.width ? src.width - 1 : x);
      y = y < 0 ? 0 : (y >= src.height ? src.height - 1 : y);
      // Chroma exists once per pixel pair, so the column is moved to the even pixel of its pair.
      // Without this, offset 1 on an odd column would return V instead of U.
      if (step == 4) x &= ~int64_t{1};
      return static_cast<int64_t>(src.yuyv[2 * (y * src.width + x) + offset]);
    };
    const int64_t dx = step == 4 ? 2 : 1;
    const int64_t top = at(sx, sy) * (256 - fx) + at(sx + dx, sy) * fx;
    const int64_t bottom = at(sx, sy + 1) * (256 - fx) + at(sx + dx, sy + 1) * fx;
    // The horizontal and vertical weights each add up to 256, so the sum is scaled by 65536, and
    // adding half of that rounds to nearest. A flat area of value 100 gives (6553600 + 32768) >>
    // 16 = 100.
    return static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
  };
  for (int32_t y = 0; y < h; ++y) {
    const int32_t cy = y0 + y;
    // Rows and columns that fall outside the canvas are skipped, so a paste may overlap the
    // border.
    if (cy < 0 || cy >= canvas->height) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t cx = x0 + x;
      if (cx < 0 || cx >= canvas->width) continue;
      // Maps the target pixel back to the source. At 5 / 4, x = 3 gives 3 * 4 * 256 / 5 = 614,
      // which is source pixel 2 with a fraction of 102 / 256.
      const int64_t sxQ8 = (static_cast<int64_t>(x) * den * 256) / num;
      const int64_t syQ8 = (static_cast<int64_t>(y) * den * 256) / num;
      uint8_t* d = &canvas->yuyv[2 * (static_cast<size_t>(cy) * canvas->width + cx)];
      d[0] = sample(sxQ8, syQ8, 0, 2);
      // The parity of the canvas column, not of the source column, chooses between U and V, since
      // the byte is written into the canvas's own pairs. A paste at an odd x0 therefore keeps its
      // colours.
      d[1] = sample(sxQ8, syQ8, (cx & 1) ? 3 : 1, 4);
    }
  }
}

// Fills the background with a brightness ramp, light noise and constant chroma. The fixed seed
// makes the pixels the same in every run, so timings and face counts can be compared.
Photo Canvas(int32_t w, int32_t h) {
  Photo c;
  c.width = w;
  c.height = h;
  c.yuyv.resize(2ull * w * h);
  uint32_t seed = 7;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* d = &c.yuyv[2 * (static_cast<size_t>(y) * w + x)];
      // The ramp adds 0 to 89 and the top three bits of the seed add 0 to 7, so luma stays between
      // 70 and 166 and cannot wrap in a byte.
      d[0] = static_cast<uint8_t>(70 + (x + 2 * y) * 90 / (w + 2 * h) + (seed >> 29));
      d[1] = (x & 1) ? 134 : 120;
    }
  }
  return c;
}

// The image's plane pointers refer to the buffers of the planes vectors. Moving a scene keeps
// those buffers and so the pointers; a copied scene would still point into the one it was copied
// from.
struct Scene {
  const char* name;
  GtFormat format;
  int32_t width, height;
  std::vector<uint8_t> planes[2];
  GtImage image{};
  std::vector<BexFaceRecord> detected;  // basic fields only
};

Scene Build(int32_t which, GtFormat format) {
  // Static, so that the four scenes share one decode of each sample photo.
  static const Photo grace = Load("grace_hopper_512x512.jpg");
  static const Photo astronaut = Load("astronaut.jpg");
  Photo c;
  if (which == 0) {
    c = Canvas(4000, 3000);
    Paste(&c, grace, 700, 150, 5, 1);
  } else {
    c = Canvas(2000, 1500);
    const Photo* tiles[5] = {&grace, &astronaut, &grace, &astronaut, &grace};
    // The tiles are 660 pixels apart across, which leaves a 20-pixel gap between tiles 640 pixels
    // wide (a 512-pixel source at 5 / 4).
    const int32_t at[5][2] = {{20, 20}, {680, 20}, {1340, 20}, {20, 760}, {680, 760}};
    for (int32_t k = 0; k < 5; ++k) Paste(&c, *tiles[k], at[k][0], at[k][1], 5, 4);
  }
  Scene s;
  s.name = which == 0 ? "12MP" : "3MP";
  s.format = format;
  s.width = c.width;
  s.height = c.height;
  s.image.format = format;
  s.image.width = c.width;
  s.image.height = c.height;
  if (format == GT_FORMAT_YUYV) {
    s.planes[0] = c.yuyv;
    s.image.planes[0] = {2 * c.width, s.planes[0].data()};
  } else {
    // NV21: the luma, and V, U pairs of every 2 x 2 block.
    s.planes[0].resize(static_cast<size_t>(c.width) * c.height);
    // One V, U pair serves two columns and two rows, so a chroma row is as long as a luma row and
    // there are half as many rows.
    s.planes[1].resize(static_cast<size_t>(c.width) * (c.height / 2));
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        s.planes[0][static_cast<size_t>(y) * c.width + x] = c.yuyv[2 * (static_cast<size_t>(y) * c.width + x)];
    // The bounds need a full 2 x 2 block, so the reads from the row below and from the pair's
    // second pixel stay inside the canvas.
    for (int32_t y = 0; y + 1 < c.height; y += 2)
      for (int32_t x = 0; x + 1 < c.width; x += 2) {
        const uint8_t* a = &c.yuyv[2 * (static_cast<size_t>(y) * c.width + x)];
        const uint8_t* b = a + 2 * c.width;
        uint8_t* d = &s.planes[1][static_cast<size_t>(y / 2) * c.width + x];
        // V goes first, as NV21 orders it, and each value is the rounded mean of the two rows: 134
        // and 135 give 135.
        d[0] = static_cast<uint8_t>((a[3] + b[3] + 1) / 2);
        d[1] = static_cast<uint8_t>((a[1] + b[1] + 1) / 2);
      }
    s.image.planes[0] = {c.width, s.planes[0].data()};
    s.image.planes[1] = {c.width, s.planes[1].data()};
  }
  BexEngine* e = nullptr;
  BexEngineCreate(&e);
  BexFaceRecord* faces = nullptr;
  int32_t n = 0;
  BexEngineDetectFaces(e, &s.image, &faces, &n);
  for (int32_t i = 0; i < n; ++i) {
    BexFaceRecord r = faces[i];
    // The saved records outlive the engine that made them, so they must not keep pointers to its
    // landmarks. Clearing the features too leaves a record that looks detected but not yet
    // analysed.
    r.landmarks = r.engineLandmarks = nullptr;
    r.engineLandmarkCount = 0;
    r.faceFeatures = 0;
    s.detected.push_back(r);
  }
  BexEngineReleaseFaces(e, faces, n);
  BexEngineDestroy(e);
  fprintf(stderr, "%s %s: %d face(s) detected\n", s.name, format == GT_FORMAT_YUYV ? "YUYV" : "NV21", n);
  return s;
}

// The first call builds all four scenes, detection included, even if a filter selects one
// benchmark. The benchmarks call it before their loops, so this work is not timed.
Scene& Get(int64_t which, int64_t nv21) {
  static Scene scenes[2][2] = {{Build(0, GT_FORMAT_YUYV), Build(0, GT_FORMAT_NV21)},
                               {Build(1, GT_FORMAT_YUYV), Build(1, GT_FORMAT_NV21)}};
  return scenes[which][nv21];
}

// Allocates from the engine's own heap because the callers give the array back through
// BexEngineReleaseFaces on that same engine. The shallow copy is enough, as Build cleared the
// pointers.
BexFaceRecord* FreshRecords(BexEngine* e, const Scene& s) {
  const size_t n = s.detected.size();
  auto* r = static_cast<BexFaceRecord*>(HeapAlloc(e->heap, static_cast<uint32_t>(n * sizeof(BexFaceRecord))));
  memcpy(r, s.detected.data(), n * sizeof(BexFaceRecord));
  return r;
}

void Label(benchmark::State& state, const Scene& s) {
  state.SetLabel(std::string(s.name) + (s.format == GT_FORMAT_YUYV ? " YUYV" : " NV21") + ", " +
                 std::to_string(s.detected.size()) + " face(s)");
  // Five faces in a call of 100 ms give a rate of 0.005 / 0.1 = 0.05, and its inverse is 20 ms per
  // face. Without faces the rate would be zero and have no inverse.
  if (!s.detected.empty()) {
    // faces / 1000 per iteration as a rate, inverted: milliseconds per face.
    state.counters["per_face_ms"] = benchmark::Counter(
        static_cast<double>(s.detected.size()) / 1e3,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

void BM_Engine(benchmark::State& state) {
  Scene& s = Get(state.range(0), state.range(1));
  const int32_t n = static_cast<int32_t>(s.detected.size());
  for (auto _ : state) {
    // Creating and destroying the engine is kept off the clock, yet happens in each iteration so
    // that no result of an earlier analysis can be reused.
    state.PauseTiming();
    BexEngine* e = nullptr;
    BexEngineCreate(&e);
    BexFaceRecord* r = FreshRecords(e, s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(BexEngineAnalyzeFaces(e, &s.image, r, n));
    state.PauseTiming();
    // The records live on the engine's heap, so they go back before the engine is destroyed.
    BexEngineReleaseFaces(e, r, n);
    BexEngineDestroy(e);
    state.ResumeTiming();
  }
  Label(state, s);
}

// The gray working copy of the engine's phases.
void GrayCopy(const GtImage& image, uint32_t side, GtImage* gray, int64_t* toCopy) {
  // The reduced copy keeps the photo's format and is needed only until its luma is extracted. The
  // gray image passes to the caller, who frees it.
  GtImage copy{};
  WorkingCopyLongSide(&DefaultHeap, &image, side, &copy);
  CreateGrayImage(&DefaultHeap, gray, copy.width, copy.height);
  ExtractChannel(&copy, 0, nullptr, gray);
  GtImageFree(&DefaultHeap, &copy);
  // Ratio of the long sides in 1/1024, rounded down: a 4000-pixel photo reduced to 1280 gives 1280
  // * 1024 / 4000 = 327.
  const int64_t big = image.width > image.height ? image.width : image.height;
  const int64_t small = gray->width > gray->height ? gray->width : gray->height;
  *toCopy = (small * 1024) / big;
}

// Scales a photo coordinate to the gray copy, rounded to nearest: 1000 at ratio 327 gives (327000
// + 512) >> 10 = 319.
int32_t C(int32_t v, int64_t s) { return static_cast<int32_t>((v * s + 512) >> 10); }

// The gray copy and the detector's creation and destruction are all inside the timed loop, so the
// result covers the whole phase and not just the fitting.
void BM_Landmarks(benchmark::State& state) {
  Scene& s = Get(state.range(0), state.range(1));
  DefaultHeap.ops = &kDefaultHeapOps;
  for (auto _ : state) {
    GtImage gray{};
    int64_t k = 0;
    GrayCopy(s.image, 1280, &gray, &k);
    const LmxParams p = {12, 0, 0};
    LmxDetector* d = nullptr;
    LmxGetInterface()->DetectorCreate(&DefaultHeap, &p, &d);
    for (const BexFaceRecord& r : s.detected) {
      // Positions and sizes are scaled to the gray copy, because that is the image Process
      // receives; the id and the outOfPlane value pass unchanged.
      const LmxFaceInput in = {60, C(r.face.x, k), C(r.face.y, k), C(r.face.width, k),
                               C(r.face.height, k), 0, C(r.leftEye.x, k), C(r.leftEye.y, k),
                               C(r.rightEye.x, k), C(r.rightEye.y, k), r.id, C(r.mouth.x, k),
                               C(r.mouth.y, k), r.outOfPlane, 0};
      d->methods->AddFace(d, &in);
    }
    benchmark::DoNotOptimize(d->methods->Process(d, &gray));
    // The faces are queried by index, in the order in which they were added before Process.
    for (size_t i = 0; i < s.detected.size(); ++i) {
      const GtPoint* pts = nullptr;
      int32_t n = 0;
      d->methods->GetLandmarks(d, static_cast<int32_t>(i), &pts, &n);
      benchmark::DoNotOptimize(pts);
    }
    d->methods->Destroy(d);
    GtImageFree(&DefaultHeap, &gray);
  }
  Label(state, s);
}

void BM_Classes(benchmark::State& state) {
  Scene& s = Get(state.range(0), state.range(1));
  DefaultHeap.ops = &kDefaultHeapOps;
  for (auto _ : state) {
    GtImage gray{};
    int64_t k = 0;
    GrayCopy(s.image, 640, &gray, &k);
    // The inputs are rebuilt in each iteration, as part of the timed phase, and scaled with the
    // ratio of the 640-pixel copy, 163 for a 4000-pixel photo.
    std::vector<AgcFaceInput> in;
    for (const BexFaceRecord& r : s.detected) {
      in.push_back({40, C(r.face.x, k), C(r.face.y, k), C(r.face.width, k), C(r.face.height, k),
                    C(r.leftEye.x, k), C(r.leftEye.y, k), C(r.rightEye.x, k), C(r.rightEye.y, k),
                    r.id});
    }
    const AgcModule* m = AgcGetModule();
    AgcInstance* c = nullptr;
    const AgcConfig config = {12, 100, 1};
    m->table->Create(m, &DefaultHeap, &c);
    c->ops->Configure(c, &config);
    benchmark::DoNotOptimize(c->ops->Process(c, 3, in.data(), static_cast<int32_t>(in.size()), &gray));
    for (size_t i = 0; i < in.size(); ++i) {
      int32_t age = 0, gender = 0, conf = 0;
      c->ops->GetAge(c, static_cast<int32_t>(i), &age, &conf);
      c->ops->GetGender(c, static_cast<int32_t>(i), &gender, &conf);
    }
    c->ops->Destroy(c);
    GtImageFree(&DefaultHeap, &gray);
  }
  Label(state, s);
}

// Only AnalyzeFaces is timed. The engine's analysis and the building of the inputs run once before
// the loop, and each iteration gets a new beautifier.
void BM_Beautifier(benchmark::State& state) {
  Scene& s = Get(state.range(0), state.range(1));
  const int32_t n = static_cast<int32_t>(s.detected.size());
  // Faces with their fitted landmarks, from one engine analysis.
  BexEngine* e = nullptr;
  BexEngineCreate(&e);
  BexFaceRecord* r = FreshRecords(e, s);
  BexEngineAnalyzeFaces(e, &s.image, r, n);
  ZbFaceInput* inputs = BuildZbFaceInputs(e, &s.image, r, n);
  std::vector<std::vector<GtPoint>> saved;
  for (int32_t i = 0; i < n; ++i) {
    // A face without fitted landmarks gets an empty entry, which keeps the indices of saved and
    // inputs aligned and makes the restore below skip it.
    saved.emplace_back(inputs[i].landmarks ? std::vector<GtPoint>(inputs[i].landmarks, inputs[i].landmarks + 251)
                                           : std::vector<GtPoint>());
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t i = 0; i < n; ++i) {
      // Restores the points in place, so each iteration starts from the engine's fit whatever the
      // previous call left in the array.
      if (!saved[i].empty()) memcpy(inputs[i].landmarks, saved[i].data(), 251 * sizeof(GtPoint));
    }
    ZbConfig config{};
    config.size = 192;
    config.flags = 3;
    ZbBeautifier* b = nullptr;
    ZbBeautifierCreate(&DefaultHeap, &config, &b);
    // Copies only the image header; the pixels are still the scene's.
    GtImage image = s.image;
    state.ResumeTiming();
    benchmark::DoNotOptimize(b->methods->AnalyzeFaces(b, &image, inputs, n, nullptr));
    state.PauseTiming();
    b->methods->Destroy(b);
    state.ResumeTiming();
  }
  // The inputs come from the engine's heap and must be freed while the engine still exists.
  HeapFree(e->heap, inputs);
  BexEngineReleaseFaces(e, r, n);
  BexEngineDestroy(e);
  Label(state, s);
}

// The order of the arguments matters: range(0) and range(1) index the scene table as photo and
// format. Wall time is measured because CPU time would by default count only the main thread and
// miss work done on others.
void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"photo", "nv21"});
  for (int64_t photo : {0, 1})
    for (int64_t nv21 : {0, 1}) b->Args({photo, nv21});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Engine)->Apply(Args);
BENCHMARK(BM_Landmarks)->Apply(Args);
BENCHMARK(BM_Classes)->Apply(Args);
BENCHMARK(BM_Beautifier)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
