// Figures of the compiled-in landmark model (run by hand; see
// landmarks/MODEL.md):
//   lm_eval DATA WORK [test|validation] [threads] [cuhk]   (cuhk: that part alone)
//   lm_eval draw PHOTO OUT.jpg [scale]   (the fitted points drawn on a photo)
//   lm_eval levels DATA WORK [threads]   (validation part: where the error
//                                         comes from, level by level)
// utk200 faces against the teacher's points (all 62 points and by group),
// as they are, twice as large and turned by 15 to 30 degrees; end to end from
// the engine's detection (its eyes, mouth estimate and out-of-plane angle,
// the fitter created as the engine creates it) and from the teacher's eyes;
// the placed mean shape as a baseline. cuhk80 faces (four times enlarged)
// against the manual eye centres and mouth corners, beside dlib's 68-point
// predictor started from a box placed by the same eyes.
#include <math.h>
#include <stdio.h>
// After stdio.h: jpeglib.h uses FILE and size_t.
#include <jpeglib.h>
#include <zlib.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>

#include "lm_dlib.h"
#include "lm_views.h"

using namespace lmt;

namespace {

struct GroupDef {
  const char* name;
  std::vector<int> idx;
};

std::vector<int> Range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

std::vector<GroupDef> Groups() {
  std::vector<int> edited = Range(12, 23), lip = Range(32, 43);
  edited.insert(edited.end(), lip.begin(), lip.end());
  return {{"all 62", Range(0, 61)},   {"brows 0-11", Range(0, 11)},  {"eye rings 12-23", Range(12, 23)},
          {"nose 24-31", Range(24, 31)}, {"outer lip 32-43", Range(32, 43)}, {"lip line 44-46", Range(44, 46)},
          {"contour 47-61", Range(47, 61)}, {"Java points 12-23, 32-43", edited}};
}

// Fits one face through the library's interface as the engine does: a
// fitter made with {12, 0, 0} on the built-in model, the face record, the
// gray image. Returns the points in view pixels, or false.
bool FitEngine(const Gray& img, const FaceInputWords& w, Shape* out, int32_t levels = 0) {
  const LmxParams p = {12, 0, levels};
  LmxDetector* d = nullptr;
  if (LmxDetectorCreate(&DefaultHeap, &p, &d) != 0) return false;
  LmxFaceInput f = {60, w.x, w.y, w.w, w.h, w.roll, w.lex, w.ley, w.rex, w.rey,
                    w.id, w.mx, w.my, w.outOfPlane, w.outOfPlane2};
  GtImage g;
  memset(&g, 0, sizeof(g));
  g.format = GT_FORMAT_GRAY;
  g.width = img.w;
  g.height = img.h;
  g.planes[0].stride = img.w;
  g.planes[0].data = const_cast<uint8_t*>(img.p.data());
  bool ok = LmxAddFace(d, &f) == 0 && LmxProcess(d, &g) == 0;
  const GtPoint* pts = nullptr;
  int32_t n = 0;
  const int32_t r = ok ? LmxGetLandmarks(d, 0, &pts, &n) : -1;
  ok = ok && (r == 0 || r == 102) && n == 62;
  if (ok)
    for (int i = 0; i < 62; ++i) (*out)[2 * i] = pts[i].x, (*out)[2 * i + 1] = pts[i].y;
  LmxDetectorDestroy(d);
  return ok;
}

// The placed mean shape of the same record (the run time's start).
bool Placed(const Gray& img, const FaceInputWords& w, Shape* out) {
  Sample s;
  s.img = img;
  s.start = true;
  s.input = w;
  ModelData* none = nullptr;
  (void)none;
  LmxFaceNode& node = s.node;
  node.heap = &DefaultHeap;
  node.input = {60, w.x, w.y, w.w, w.h, w.roll, w.lex, w.ley, w.rex, w.rey, w.id, w.mx, w.my, 0, 0};
  node.outOfPlane = std::max(-20, std::min(20, w.outOfPlane));
  if (LmxInitialPose(&node, &kLmxBuiltinModel.level1, 220, 0) < 0) return false;
  LmxPlaceMeanShape(node.state);
  for (int i = 0; i < 124; ++i) (*out)[i] = LmxRound10(node.state->shape[i]);
  return true;
}

struct Tally {
  std::vector<double> sum;
  std::vector<std::vector<double>> perFace;
  int n = 0, over = 0;
  void Add(const Shape& a, const Shape& t, const std::vector<GroupDef>& g) {
    if (sum.empty()) sum.assign(g.size(), 0);
    std::vector<double> e(g.size());
    for (size_t k = 0; k < g.size(); ++k) e[k] = NormError(a, t, g[k].idx), sum[k] += e[k];
    ++n;
    over += e[0] > 0.10;
  }
};

void Print(const char* what, const Tally& t, const std::vector<GroupDef>& g) {
  printf("| %s | %d |", what, t.n);
  for (size_t k = 0; k < g.size(); ++k) printf(" %.4f |", t.n ? t.sum[k] / t.n : 0);
  printf(" %.3f |\n", t.n ? double(t.over) / t.n : 0);
}

// PNG (8-bit RGB, zlib) for viewers that read no JPEG.
bool WritePng(const Rgb& img, const std::string& path) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < img.h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), img.p.begin() + static_cast<size_t>(y) * img.w * 3,
               img.p.begin() + static_cast<size_t>(y + 1) * img.w * 3);
  }
  uLongf zlen = compressBound(raw.size());
  std::vector<uint8_t> z(zlen);
  if (compress(z.data(), &zlen, raw.data(), raw.size()) != Z_OK) return false;
  z.resize(zlen);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 3; k >= 0; --k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    be32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    be32(c, static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
    fwrite(c.data(), 1, c.size(), f);
  };
  static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  fwrite(sig, 1, 8, f);
  std::vector<uint8_t> hdr;
  be32(hdr, static_cast<uint32_t>(img.w));
  be32(hdr, static_cast<uint32_t>(img.h));
  hdr.insert(hdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", hdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  fclose(f);
  return true;
}

bool WriteJpeg(const Rgb& img, const std::string& path) {
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") return WritePng(img, path);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(img.w);
  c.image_height = static_cast<JDIMENSION>(img.h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&img.p[static_cast<size_t>(c.next_scanline) * img.w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  fclose(f);
  return true;
}

// Draws the fitted points of every face the engine finds in a photo (for a
// person to look at): brows and nose yellow, eye rings green, outer lip red,
// lip line blue, contour white; prints the points.
int Draw(const std::string& photo, const std::string& out, double scale) {
  Rgb src;
  if (!LoadJpegRgb(photo, &src)) return 1;
  View v = RenderView(src, {scale, false, 0, 1});
  Detection d = DetectWithEngine(v.rgb);
  if (!d.found || !d.eyes) {
    fprintf(stderr, "no face with eyes\n");
    return 1;
  }
  int32_t cw, ch;
  FaceInputWords w = EngineFaceInput(d, v.rgb.w, v.rgb.h, &cw, &ch);
  Shape fit;
  if (!FitEngine(v.gray, w, &fit)) return 1;
  printf("eyes %d,%d %d,%d mouth %d,%d out-of-plane %d\n", d.lex, d.ley, d.rex, d.rey, d.mx, d.my,
         d.outOfPlane);
  for (int i = 0; i < 62; ++i) printf("%d: %.0f %.0f\n", i, fit[2 * i], fit[2 * i + 1]);
  // The face's surroundings, enlarged three times.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int i = 0; i < 62; ++i) {
    x0 = std::min(x0, fit[2 * i]), x1 = std::max(x1, fit[2 * i]);
    y0 = std::min(y0, fit[2 * i + 1]), y1 = std::max(y1, fit[2 * i + 1]);
  }
  const int cx0 = std::max(0, static_cast<int>(x0) - 10), cy0 = std::max(0, static_cast<int>(y0) - 10);
  const int cx1 = std::min(v.rgb.w, static_cast<int>(x1) + 10), cy1 = std::min(v.rgb.h, static_cast<int>(y1) + 10);
  Rgb crop;
  crop.w = cx1 - cx0, crop.h = cy1 - cy0;
  for (int y = cy0; y < cy1; ++y)
    crop.p.insert(crop.p.end(), v.rgb.p.begin() + (static_cast<size_t>(y) * v.rgb.w + cx0) * 3,
                  v.rgb.p.begin() + (static_cast<size_t>(y) * v.rgb.w + cx1) * 3);
  View big = RenderView(crop, {3, false, 0, 1});
  Rgb o = big.rgb;
  for (int i = 0; i < 62; ++i) {
    big.Apply(fit[2 * i] - cx0, fit[2 * i + 1] - cy0, &fit[2 * i], &fit[2 * i + 1]);
  }
  auto dot = [&](double x, double y, uint8_t r, uint8_t g, uint8_t b) {
    const int cx = static_cast<int>(lround(x)), cy = static_cast<int>(lround(y));
    for (int k = -2; k <= 2; ++k) {
      for (int t = 0; t < 2; ++t) {
        const int px = t ? cx + k : cx, py = t ? cy : cy + k;
        if (px < 0 || py < 0 || px >= o.w || py >= o.h) continue;
        uint8_t* q = &o.p[(static_cast<size_t>(py) * o.w + px) * 3];
        q[0] = r, q[1] = g, q[2] = b;
      }
    }
  };
  for (int i = 0; i < 62; ++i) {
    const double x = fit[2 * i], y = fit[2 * i + 1];
    if (i >= 12 && i <= 23) dot(x, y, 0, 255, 0);
    else if (i >= 32 && i <= 43) dot(x, y, 255, 0, 0);
    else if (i >= 44 && i <= 46) dot(x, y, 0, 128, 255);
    else if (i >= 47) dot(x, y, 255, 255, 255);
    else dot(x, y, 255, 255, 0);
  }
  return WriteJpeg(o, out) ? 0 : 1;
}


// The eye frame of a shape: ring centres, unit vector along the eye line and
// across it (down the face), eye distance.
struct EyeFrame {
  double ox, oy, ux, uy, d;
  explicit EyeFrame(const Shape& s) {
    double lx, ly, rx, ry;
    EyeCentres(s, &lx, &ly, &rx, &ry);
    d = hypot(rx - lx, ry - ly);
    ox = (lx + rx) / 2, oy = (ly + ry) / 2;
    ux = (rx - lx) / d, uy = (ry - ly) / d;
  }
  // Offset (along, across) in eye distances.
  void Offset(double dx, double dy, double* a, double* c) const {
    *a = (dx * ux + dy * uy) / d;
    *c = (-dx * uy + dy * ux) / d;
  }
};

// Where the error comes from, on the validation part only: each group's
// error after the placement and after levels 1 to 4 (the fitter run with
// that many levels, as the engine runs it), the mean signed offset of each
// group in the truth's eye frame (a bias the training could remove), the
// contour error split along the jaw line and across it, and how well the
// level 2 and 3 shape spaces represent the teacher's own points.
int Levels(const std::string& data, const std::string& work, int threads) {
  toolsplit::Splitter split(data);
  std::vector<Face> utk = LoadUtk200(data, split);
  const std::vector<GroupDef> groups = Groups();
  std::vector<int> idx;
  for (size_t i = 0; i < utk.size(); ++i)
    if (utk[i].part == toolsplit::kValidation) idx.push_back(static_cast<int>(i));
  printf("# Landmark error level by level, validation part\n\n");
  for (double scale : {1.0, 2.0}) {
    std::vector<Sample> S;
    BuildSamples(data, utk, idx, {ViewSpec{scale, false, 0, 1}}, work + "/detections.txt", &S, threads);
    constexpr int kStages = 5;  // placed, after level 1 .. 4
    std::vector<std::array<Shape, kStages>> st(S.size());
    std::vector<int> ok(S.size(), 0);
    ParallelFor(static_cast<int>(S.size()), threads, [&](int k) {
      Sample& s = S[k];
      if (!s.start) return;
      bool good = Placed(s.img, s.input, &st[k][0]);
      for (int l = 1; l <= 4 && good; ++l) good = FitEngine(s.img, s.input, &st[k][l], l);
      ok[k] = good;
    });
    printf("## %s (%s)\n\n", scale == 1 ? "as they are" : "twice as large",
           scale == 1 ? "crop squares of about 190 pixels: level 4 refuses, its row repeats level 3" : "all four levels run");
    printf("| stage | faces |");
    for (auto& g : groups) printf(" %s |", g.name);
    printf(" > 0.10 |\n|---|---|");
    for (size_t k = 0; k <= groups.size(); ++k) printf("---|");
    printf("\n");
    const char* names[kStages] = {"placed mean shape", "after level 1", "after level 2", "after level 3", "after level 4"};
    for (int l = 0; l < kStages; ++l) {
      Tally t;
      for (size_t k = 0; k < S.size(); ++k)
        if (ok[k]) t.Add(st[k][l], S[k].truth, groups);
      Print(names[l], t, groups);
    }
    // Signed offsets by group, along / across the eye line.
    printf("\nMean signed offset (fitted - teacher) in eye distances, along the eye line (to the image's\n"
           "right) / across it (down the face):\n\n| stage |");
    for (size_t g = 1; g < groups.size() - 1; ++g) printf(" %s |", groups[g].name);
    printf("\n|---|");
    for (size_t g = 1; g < groups.size() - 1; ++g) printf("---|");
    printf("\n");
    for (int l = 0; l < kStages; l += (l == 0 ? 3 : 1)) {
      printf("| %s |", names[l]);
      for (size_t g = 1; g < groups.size() - 1; ++g) {
        double sa = 0, sc = 0;
        int n = 0;
        for (size_t k = 0; k < S.size(); ++k) {
          if (!ok[k]) continue;
          const EyeFrame f(S[k].truth);
          double ma = 0, mc = 0;
          for (int i : groups[g].idx) {
            double a, c;
            f.Offset(st[k][l][2 * i] - S[k].truth[2 * i], st[k][l][2 * i + 1] - S[k].truth[2 * i + 1], &a, &c);
            ma += a / groups[g].idx.size(), mc += c / groups[g].idx.size();
          }
          sa += ma, sc += mc, ++n;
        }
        printf(" %+.4f / %+.4f |", sa / std::max(1, n), sc / std::max(1, n));
      }
      printf("\n");
    }
    // Contour error along the teacher's jaw line and across it.
    printf("\nContour (47-61) error split along the teacher's jaw line (sliding) and across it:\n\n"
           "| stage | along | across |\n|---|---|---|\n");
    for (int l = 0; l < kStages; l += (l == 0 ? 3 : 1)) {
      double sa = 0, sc = 0;
      int n = 0;
      for (size_t k = 0; k < S.size(); ++k) {
        if (!ok[k]) continue;
        const Shape& T = S[k].truth;
        const double D = EyeFrame(T).d;
        for (int i = 47; i <= 61; ++i) {
          const int a = i == 47 ? 47 : i - 1, b = i == 61 ? 61 : i + 1;
          double tx = T[2 * b] - T[2 * a], ty = T[2 * b + 1] - T[2 * a + 1];
          const double tl = hypot(tx, ty);
          if (tl <= 0) continue;
          tx /= tl, ty /= tl;
          const double dx = st[k][l][2 * i] - T[2 * i], dy = st[k][l][2 * i + 1] - T[2 * i + 1];
          sa += fabs(dx * tx + dy * ty) / D, sc += fabs(-dx * ty + dy * tx) / D, ++n;
        }
      }
      printf("| %s | %.4f | %.4f |\n", names[l], sa / std::max(1, n), sc / std::max(1, n));
    }
    // The teacher through the shape spaces of levels 2 and 3: its points
    // aligned into the level's patch as the crop aligns a shape, projected
    // on the space and rebuilt; error / the aligned truth's eye distance.
    printf("\nThe teacher's points rebuilt from the shape spaces (the least a level's shape step can\n"
           "leave), error / eye distance:\n\n| space |");
    for (auto& g : groups) printf(" %s |", g.name);
    printf("\n|---|");
    for (size_t g = 0; g < groups.size(); ++g) printf("---|");
    printf("\n");
    for (int level : {2, 3}) {
      const int32_t side = level == 2 ? 128 : 192, K = level == 2 ? 24 : 36;
      const int32_t* table = level == 2 ? kLmxBuiltinModel.level2.shapeSpace : kLmxBuiltinModel.level3.shapeSpace;
      const int32_t* mean = level == 2 ? kLmxBuiltinModel.level2.patchMeanShape : kLmxBuiltinModel.level3.patchMeanShape;
      std::vector<double> sum(groups.size(), 0);
      int n = 0;
      for (size_t k = 0; k < S.size(); ++k) {
        if (!ok[k]) continue;
        LmxFaceState state{};
        LmxFaceNode node{};
        node.heap = &DefaultHeap;
        node.state = &state;
        for (int i = 0; i < 124; ++i) state.shape[i] = static_cast<int32_t>(lround(S[k].truth[i] * 1024));
        int32_t pts[124], aligned[124], rebuilt[124], q[36], l, t, rs, sc;
        if (LmxRegionPoints(&node, side, level, pts, &l, &t, &rs, &sc) != 0) continue;
        LmxPatchTransform tr{};
        if (LmxAlignShape(&DefaultHeap, pts, &tr, mean, kLmxPatchCentres[level - 1][0], kLmxPatchCentres[level - 1][1]) != 0)
          continue;
        LmxPatchPoints(pts, &tr, side, aligned);
        LmxShapeSpaceProject(aligned, table, 62, K, q);
        LmxRegress62(rebuilt, q, table, K);
        Shape A{}, R{};
        for (int i = 0; i < 124; ++i) A[i] = aligned[i] / 1024.0, R[i] = rebuilt[i] / 1024.0;
        for (size_t g = 0; g < groups.size(); ++g) sum[g] += NormError(R, A, groups[g].idx);
        ++n;
      }
      printf("| level %d, %d modes |", level, K);
      for (size_t g = 0; g < groups.size(); ++g) printf(" %.4f |", sum[g] / std::max(1, n));
      printf("\n");
    }
    printf("\n");
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "draw")
    return Draw(argv[2], argv[3], argc > 4 ? atof(argv[4]) : 1.0);
  if (argc >= 4 && std::string(argv[1]) == "levels")
    return Levels(argv[2], argv[3], argc > 4 ? std::max(1, std::min(3, atoi(argv[4]))) : 3);
  if (argc < 3) {
    fprintf(stderr, "usage: lm_eval DATA WORK [test|validation] [threads]\n");
    return 2;
  }
  const std::string data = argv[1], work = argv[2];
  const toolsplit::Part part =
      (argc > 3 && std::string(argv[3]) == "validation") ? toolsplit::kValidation : toolsplit::kTest;
  const int threads = argc > 4 ? std::max(1, std::min(6, atoi(argv[4]))) : 6;
  toolsplit::Splitter split(data);
  std::vector<Face> utk = LoadUtk200(data, split);
  const std::vector<GroupDef> groups = Groups();

  // ---- utk200 against the teacher.
  std::vector<int> idx, trainIdx;
  for (size_t i = 0; i < utk.size(); ++i) {
    if (utk[i].part == part) idx.push_back(static_cast<int>(i));
    if (utk[i].part == toolsplit::kTrain) trainIdx.push_back(static_cast<int>(i));
  }
  printf("# Landmark figures, %s part\n\n", toolsplit::PartName(part));
  printf("Mean point error / eye-ring-centre distance of the teacher; last column: share of faces\n"
         "whose mean error over the 62 points is above 0.10.\n\n");
  printf("| utk200 views | faces |");
  for (auto& g : groups) printf(" %s |", g.name);
  printf(" > 0.10 |\n|---|---|");
  for (size_t k = 0; k <= groups.size(); ++k) printf("---|");
  printf("\n");
  struct Kind {
    const char* name;
    double scale;
    bool rolled;
  };
  const Kind kinds[3] = {{"as they are", 1, false}, {"twice as large", 2, false}, {"turned 15-30 degrees", 1, true}};
  const bool cuhkOnly = argc > 5 && std::string(argv[5]) == "cuhk";
  for (const Kind& kd : kinds) {
    if (cuhkOnly) break;
    std::vector<Sample> S;
    ViewSpec spec{kd.scale, false, 0, 1};
    if (kd.rolled) spec.rollMin = 15, spec.rollMax = 30;
    BuildSamples(data, utk, idx, {spec}, work + "/detections.txt", &S, threads);
    Tally eng, placed, teacher;
    std::vector<Shape> fit(S.size()), base(S.size()), fromTeacher(S.size());
    std::vector<int> okE(S.size(), 0), okT(S.size(), 0);
    ParallelFor(static_cast<int>(S.size()), threads, [&](int k) {
      Sample& s = S[k];
      if (s.start) {
        okE[k] = FitEngine(s.img, s.input, &fit[k]) && Placed(s.img, s.input, &base[k]);
      }
      // Teacher eyes: the ring centres and the mouth centre of the truth.
      double lx, ly, rx, ry, mx = 0, my = 0;
      EyeCentres(s.truth, &lx, &ly, &rx, &ry);
      for (int i = 32; i <= 43; ++i) mx += s.truth[2 * i] / 12, my += s.truth[2 * i + 1] / 12;
      const double D = hypot(rx - lx, ry - ly);
      FaceInputWords w{};
      w.x = static_cast<int32_t>(lround((lx + rx) / 2 - 1.1 * D));
      w.y = static_cast<int32_t>(lround((ly + ry) / 2 - 0.8 * D));
      w.w = w.h = static_cast<int32_t>(lround(2.2 * D));
      w.lex = static_cast<int32_t>(lround(lx)), w.ley = static_cast<int32_t>(lround(ly));
      w.rex = static_cast<int32_t>(lround(rx)), w.rey = static_cast<int32_t>(lround(ry));
      w.mx = static_cast<int32_t>(lround(mx)), w.my = static_cast<int32_t>(lround(my));
      w.id = 1;
      okT[k] = FitEngine(s.img, w, &fromTeacher[k]);
    });
    int found = 0;
    for (size_t k = 0; k < S.size(); ++k) {
      if (okE[k]) {
        ++found;
        eng.Add(fit[k], S[k].truth, groups);
        placed.Add(base[k], S[k].truth, groups);
      }
      if (okT[k]) teacher.Add(fromTeacher[k], S[k].truth, groups);
    }
    char b[160];
    snprintf(b, sizeof(b), "%s, engine's eyes (%d of %zu faces found with eyes)", kd.name, found, S.size());
    Print(b, eng, groups);
    snprintf(b, sizeof(b), "%s, placed mean shape (same faces)", kd.name);
    Print(b, placed, groups);
    snprintf(b, sizeof(b), "%s, teacher's eyes and mouth centre", kd.name);
    Print(b, teacher, groups);
    fflush(stdout);
  }

  // ---- cuhk80 against the manual points, beside dlib.
  std::vector<Face> cuhk = LoadCuhk80(data, split);
  std::vector<int> cidx;
  for (size_t i = 0; i < cuhk.size(); ++i)
    if (cuhk[i].part == part) cidx.push_back(static_cast<int>(i));
  // dlib's box from the engine's eyes: the mean box of the teacher's own
  // detector in the eye frame, measured on utk200 training views.
  double au = 0, an = 0, as = 0;
  int nb = 0;
  {
    std::vector<Sample> T;
    BuildSamples(data, utk, trainIdx, {{1, false, 0}}, work + "/detections.txt", &T, threads);
    for (const Sample& s : T) {
      if (!s.start) continue;
      const Face& f = utk[s.face];
      const double ex = (s.det.lex + s.det.rex) / 2.0, ey = (s.det.ley + s.det.rey) / 2.0;
      const double dx = s.det.rex - s.det.lex, dy = s.det.rey - s.det.ley, D = hypot(dx, dy);
      const double ux = dx / D, uy = dy / D;
      const double bx = f.box[0] + (f.box[2] - 1) / 2 - ex, by = f.box[1] + (f.box[3] - 1) / 2 - ey;
      au += (bx * ux + by * uy) / D;
      an += (-bx * uy + by * ux) / D;
      as += f.box[2] / D;
      ++nb;
    }
    au /= nb, an /= nb, as /= nb;
  }
  std::vector<Sample> C;
  BuildSamples(data, cuhk, cidx, {{4, false, 0}}, work + "/detections.txt", &C, threads);
  std::vector<double> ours(C.size(), -1), theirs(C.size(), -1), oursEye(C.size()), theirsEye(C.size()),
      oursMouth(C.size()), theirsMouth(C.size());
  // Signed offsets (eye frame, eye distances) of the four points: along the
  // eye line and across it (down), ours and dlib's.
  std::vector<std::array<double, 8>> oursBias(C.size()), theirsBias(C.size());
  auto bias = [](const std::array<double, 10>& m, const double* p, std::array<double, 8>* out) {
    const double dx = m[2] - m[0], dy = m[3] - m[1], D = hypot(dx, dy), ux = dx / D, uy = dy / D;
    const int pick[4] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k) {
      const double ex = p[2 * k] - m[2 * pick[k]], ey = p[2 * k + 1] - m[2 * pick[k] + 1];
      (*out)[2 * k] = (ex * ux + ey * uy) / D;
      (*out)[2 * k + 1] = (-ex * uy + ey * ux) / D;
    }
  };
  const bool haveDlib = DlibAvailable();
  ParallelFor(static_cast<int>(C.size()), threads, [&](int k) {
    Sample& s = C[k];
    if (!s.start) return;
    Shape fit;
    if (!FitEngine(s.img, s.input, &fit)) return;
    const auto& m = s.five;
    const double D = hypot(m[2] - m[0], m[3] - m[1]);
    double lx, ly, rx, ry;
    EyeCentres(fit, &lx, &ly, &rx, &ry);
    auto err = [&](double x0, double y0, double x1, double y1, double ml, double mlY, double mr,
                   double mrY, double* eyes, double* mouth) {
      const double e1 = hypot(x0 - m[0], y0 - m[1]) + hypot(x1 - m[2], y1 - m[3]);
      const double e2 = hypot(ml - m[6], mlY - m[7]) + hypot(mr - m[8], mrY - m[9]);
      *eyes = e1 / 2 / D;
      *mouth = e2 / 2 / D;
      return (e1 + e2) / 4 / D;
    };
    ours[k] = err(lx, ly, rx, ry, fit[2 * 32], fit[2 * 32 + 1], fit[2 * 38], fit[2 * 38 + 1],
                  &oursEye[k], &oursMouth[k]);
    {
      const double p[8] = {lx, ly, rx, ry, fit[2 * 32], fit[2 * 32 + 1], fit[2 * 38], fit[2 * 38 + 1]};
      bias(m, p, &oursBias[k]);
    }
    if (!haveDlib) return;
    const double ex = (s.det.lex + s.det.rex) / 2.0, ey = (s.det.ley + s.det.rey) / 2.0;
    const double dx = s.det.rex - s.det.lex, dy = s.det.rey - s.det.ley, Dd = hypot(dx, dy);
    const double ux = dx / Dd, uy = dy / Dd;
    const double cx = ex + (au * ux - an * uy) * Dd, cy = ey + (au * uy + an * ux) * Dd;
    const double side = as * Dd;
    std::array<double, 136> p;
    if (!DlibFit(s.img, lround(cx - (side - 1) / 2), lround(cy - (side - 1) / 2),
                 lround(cx + (side - 1) / 2), lround(cy + (side - 1) / 2), &p))
      return;
    double dlx = 0, dly = 0, drx = 0, dry = 0;
    for (int i = 36; i <= 41; ++i) dlx += p[2 * i] / 6, dly += p[2 * i + 1] / 6;
    for (int i = 42; i <= 47; ++i) drx += p[2 * i] / 6, dry += p[2 * i + 1] / 6;
    theirs[k] = err(dlx, dly, drx, dry, p[2 * 48], p[2 * 48 + 1], p[2 * 54], p[2 * 54 + 1],
                    &theirsEye[k], &theirsMouth[k]);
    {
      const double q[8] = {dlx, dly, drx, dry, p[2 * 48], p[2 * 48 + 1], p[2 * 54], p[2 * 54 + 1]};
      bias(m, q, &theirsBias[k]);
    }
  });
  double so = 0, st = 0, soE = 0, stE = 0, soM = 0, stM = 0;
  std::array<double, 8> bo{}, bt{};
  int n = 0, found = 0;
  for (size_t k = 0; k < C.size(); ++k) {
    if (ours[k] >= 0) ++found;
    if (ours[k] < 0 || (haveDlib && theirs[k] < 0)) continue;
    so += ours[k], soE += oursEye[k], soM += oursMouth[k];
    for (int j = 0; j < 8; ++j) bo[j] += oursBias[k][j], bt[j] += theirsBias[k][j];
    if (haveDlib) st += theirs[k], stE += theirsEye[k], stM += theirsMouth[k];
    ++n;
  }
  printf("\ncuhk80 %s part, four times enlarged: %zu pictures, %d fitted from the engine's eyes.\n"
         "Mean error of the eye centres and mouth corners / manual eye distance, on the %d faces both fit\n"
         "(dlib box from the engine's eyes: centre %+.3f, %+.3f eye distances along and across the eye\n"
         "line, side %.3f eye distances, the teacher detector's mean box on utk200 training views).\n\n",
         toolsplit::PartName(part), C.size(), found, n, au, an, as);
  printf("| fitter | eye centres | mouth corners | all four |\n|---|---|---|---|\n");
  printf("| ours | %.4f | %.4f | %.4f |\n", soE / n, soM / n, so / n);
  if (haveDlib) {
    printf("| dlib 68-point predictor | %.4f | %.4f | %.4f |\n", stE / n, stM / n, st / n);
    printf("\nours / dlib: %.3f (target at most 1.10)\n", so / st);
  }
  printf("\nMean signed offsets from the manual points (eye distances; along the eye line, across it):\n\n"
         "| fitter | left eye | right eye | left mouth corner | right mouth corner |\n|---|---|---|---|---|\n");
  for (int f = 0; f < (haveDlib ? 2 : 1); ++f) {
    const auto& b = f ? bt : bo;
    printf("| %s |", f ? "dlib" : "ours");
    for (int k = 0; k < 4; ++k) printf(" %+.3f, %+.3f |", b[2 * k] / n, b[2 * k + 1] / n);
    printf("\n");
  }
  // Like with like: both fitters give ring centroids, the manual points are
  // marked pupils and corners. The errors left once each fitter's own mean
  // offset (above) is taken away, and how far our points lie from dlib's (the
  // teacher ours learned from) on the same faces.
  if (haveDlib && n > 0) {
    double ce[2] = {0, 0}, cm[2] = {0, 0}, ve = 0, vm = 0;
    for (size_t k = 0; k < C.size(); ++k) {
      if (ours[k] < 0 || theirs[k] < 0) continue;
      for (int f = 0; f < 2; ++f) {
        const auto& b = f ? theirsBias[k] : oursBias[k];
        const auto& mb = f ? bt : bo;
        for (int j = 0; j < 4; ++j) {
          const double e = hypot(b[2 * j] - mb[2 * j] / n, b[2 * j + 1] - mb[2 * j + 1] / n) / 2;
          (j < 2 ? ce : cm)[f] += e;
        }
      }
      for (int j = 0; j < 4; ++j) {
        const double e = hypot(oursBias[k][2 * j] - theirsBias[k][2 * j], oursBias[k][2 * j + 1] - theirsBias[k][2 * j + 1]) / 2;
        (j < 2 ? ve : vm) += e;
      }
    }
    printf("\nWith each fitter's mean offset taken away (the spread alone), and ours against dlib's points\n"
           "on the same faces (ring centroid against ring centroid, corner against corner):\n\n"
           "| comparison | eye centres | mouth corners | all four |\n|---|---|---|---|\n");
    printf("| ours, own offset removed | %.4f | %.4f | %.4f |\n", ce[0] / n, cm[0] / n, (ce[0] + cm[0]) / 2 / n);
    printf("| dlib, own offset removed | %.4f | %.4f | %.4f |\n", ce[1] / n, cm[1] / n, (ce[1] + cm[1]) / 2 / n);
    printf("| ours against dlib's points | %.4f | %.4f | %.4f |\n", ve / n, vm / n, (ve + vm) / 2 / n);
  }
  return 0;
}
