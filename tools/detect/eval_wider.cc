// The detector through the engine's own path on real photographs (the
// wider400 pack), beside OpenCV's Haar frontal cascade (alt2) on the same
// working copies, and the measurement of the pack's box convention.
#include "eval.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "dq_internal.h"
#include "engine_path.h"
#include "wider.h"

#ifdef DQ_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace dqeval {

namespace {

std::vector<ImageResult> RunOurs(const PhotoSet& s) { return EngineDetectAll(s.Images()); }

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 yields 3. Empty input yields 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// Overlap over union of two boxes given by corner and size. Clamping at 0 stops boxes that lie
// apart from producing a false overlap out of two negative extents. Two 10 by 10 boxes shifted by
// 5 in x give 50 / 150 = 0.333, just short of the 0.35 that WiderBoxes asks for. At least one box
// needs a non-zero area, or this divides 0 by 0.
double Iou(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
  const double ix = std::max(0.0, std::min(ax + aw, bx + bw) - std::max(ax, bx));
  const double iy = std::max(0.0, std::min(ay + ah, by + bh) - std::max(ay, by));
  const double i = ix * iy;
  return i / (aw * ah + bw * bh - i);
}

#ifdef DQ_HAVE_OPENCV
constexpr const char* kHaarAlt2 = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";

// Haar alt2 on the working copies (scale factor 1.1, its own 20-pixel
// smallest window), boxes in photo coordinates and in its own convention.
std::vector<ImageResult> RunHaar(const PhotoSet& s, int32_t minNeighbors) {
  std::vector<ImageResult> res(s.photos.size());
  cv::setNumThreads(1);
  // Same scheme as in RunOpenCv: a classifier per image, and each worker fills only its own
  // element of res.
  ParallelFor(static_cast<int32_t>(s.photos.size()), [&](int32_t i) {
    cv::CascadeClassifier c;
    if (!c.load(kHaarAlt2)) return;
    const Gray& g = s.copies[i];
    cv::Mat m(g.h, g.w, CV_8UC1, const_cast<uint8_t*>(g.p.data()));
    std::vector<cv::Rect> faces;
    c.detectMultiScale(m, faces, 1.1, minNeighbors, 0, cv::Size(20, 20));
    // Takes copy pixels to photo pixels: with k = 2, a box at 30 with side 20 in the copy becomes
    // 60 and 40 in the photo.
    const double k = s.copyToImage[i];
    for (const cv::Rect& r : faces) {
      Detection d;
      d.x = r.x * k;
      d.y = r.y * k;
      d.side = (r.width + r.height) / 2.0 * k;
      res[i].dets.push_back(d);
    }
  });
  return res;
}

// Haar's boxes turned into the detector's face box convention: its median
// box relative to the pack's boxes against ours (dq_eval wider-boxes).
void HaarToOurs(std::vector<ImageResult>* r) {
  const HaarConvention h = HaarBoxConvention();
  for (ImageResult& ir : *r) {
    for (Detection& d : ir.dets) {
      // The offsets dx and dy are fractions of Haar's own side, so the centre must be worked out
      // before the side is rescaled. With x 0, side 100, dx 0 and scale 0.9, the centre stays at
      // 50, the side becomes 90 and x becomes 5.
      const double cx = d.x + d.side / 2 + h.dx * d.side, cy = d.y + d.side / 2 + h.dy * d.side;
      d.side *= h.scale;
      d.x = cx - d.side / 2;
      d.y = cy - d.side / 2;
    }
  }
}
#endif

}  // namespace

// Pairs each usable labelled face with the detection that overlaps it best, then prints medians
// and quartiles of the size ratio and centre offset between the two boxes. The size is set against
// four measures of the labelled box, so that their spreads show which one the detector's side
// follows most closely. Returns 1 if the photos cannot be loaded.
int WiderBoxes(const std::string& data) {
  QuietPlatformLog();
  PhotoSet s;
  if (!LoadPhotoPart(data, toolsplit::kTrain, &s)) return 1;
  // Has to come before RunOurs, so that the engine runs with these models.
  if (gModels) DqSetModelSetForTesting(gModels);
  struct Named {
    const char* name;
    std::vector<ImageResult> r;
  };
  std::vector<Named> runs;
  runs.push_back({"ours (engine path)", RunOurs(s)});
#ifdef DQ_HAVE_OPENCV
  runs.push_back({"OpenCV Haar alt2, minNeighbors 3", RunHaar(s, 3)});
#endif
  printf("face boxes of clear (blur 0-1), unoccluded faces of typical pose, 24 px and more in the copy,\n"
         "matched to the pack's box at IoU 0.35 or more, on %zu training photos\n", s.photos.size());
  for (const Named& n : runs) {
    std::vector<double> byMax, byW, byH, byGeo, dx, dy, eyeSide, eyeDx, eyeDy;
    for (size_t i = 0; i < s.photos.size(); ++i) {
      const Photo& p = *s.photos[i];
      for (const PhotoFace& f : p.faces) {
        if (!f.valid || f.occlusion != 0 || f.pose != 0 || f.blur > 1 || CopySide(p, f) < 24) continue;
        const Detection* best = nullptr;
        // Starting at the threshold makes it the lowest accepted overlap, inclusive because of the
        // >= below. At equal overlap the later detection wins.
        double bestIou = 0.35;
        for (const Detection& d : n.r[i].dets) {
          const double v = Iou(d.x, d.y, d.side, d.side, f.x, f.y, f.w, f.h);
          if (v >= bestIou) {
            bestIou = v;
            best = &d;
          }
        }
        if (!best) continue;
        // Ratios are collected as logarithms, so that half and double the size lie equally far
        // from 1; row turns them back with exp.
        byMax.push_back(log(best->side / std::max(f.w, f.h)));
        byW.push_back(log(best->side / f.w));
        byH.push_back(log(best->side / f.h));
        byGeo.push_back(log(best->side / sqrt(f.w * f.h)));
        // Offsets are fractions of the detected side, so faces of different sizes can be pooled. A
        // detection of side 100 whose centre is 5 pixels right of the labelled centre gives +0.05.
        dx.push_back((best->x + best->side / 2 - f.x - f.w / 2) / best->side);
        dy.push_back((best->y + best->side / 2 - f.y - f.h / 2) / best->side);
        if (best->hasEyes) {
          // The 22-unit face box the found eyes imply: 22 / 9 eye distances
          // wide, the eye midpoint 11 units across and 7.5 down.
          const double ed = hypot(best->rx - best->lx, best->ry - best->ly);
          const double side = ed * 22.0 / 9.0;
          // The box centre is 11 units down and the eyes 7.5, so it lies 3.5 units below them.
          // Eyes 18 pixels apart give a side of 44 and a shift of 7 pixels.
          const double cx = (best->lx + best->rx) / 2, cy = (best->ly + best->ry) / 2 + 3.5 / 22.0 * side;
          eyeSide.push_back(log(side / sqrt(f.w * f.h)));
          eyeDx.push_back((cx - f.x - f.w / 2) / side);
          eyeDy.push_back((cy - f.y - f.h / 2) / side);
        }
      }
    }
    printf("%s: %zu faces\n", n.name, byMax.size());
    auto row = [](const char* what, const std::vector<double>& v, bool isLog) {
      // For logarithmic input the spread b - a is a relative width: 0.1 means that the upper
      // quartile is about 10 percent above the lower.
      const double m = Median(v), a = Quantile(v, 0.25), b = Quantile(v, 0.75);
      if (isLog) {
        printf("  %-28s median %.3f  quartiles %.3f .. %.3f (spread %.3f)\n", what, exp(m), exp(a), exp(b), b - a);
      } else {
        printf("  %-28s median %+.3f  quartiles %+.3f .. %+.3f\n", what, m, a, b);
      }
    };
    row("side / max(w, h)", byMax, true);
    row("side / w", byW, true);
    row("side / h", byH, true);
    row("side / sqrt(w h)", byGeo, true);
    row("centre x - box centre x, sides", dx, false);
    row("centre y - box centre y, sides", dy, false);
    // Only detections with both eyes contribute, so this group can be smaller than the face count
    // above, or empty.
    if (!eyeSide.empty()) {
      printf("  from the found eyes (%zu faces), the 22-unit face box:\n", eyeSide.size());
      row("side / sqrt(w h)", eyeSide, true);
      row("centre x - box centre x, sides", eyeDx, false);
      row("centre y - box centre y, sides", eyeDy, false);
    }
  }
  return 0;
}

namespace {

// Face threshold of a window of n pixels at roll 0 in still mode.
int32_t UprightThreshold(int32_t n) {
  int32_t T = 350;
  // Below 22 pixels the threshold falls with the size, in 10-bit fixed point. For n = 14, q is
  // 986, t is 197 and T is 283; for n = 21, T is 292, so there is a step up to 350 at 22.
  if (n < 22) {
    // Sizes under 12 count as 12, which keeps T from going below 280.
    const int32_t m = std::max(n, 12);
    const int32_t q = ((66 - m) * 1024) / 54;
    const int32_t t = (205 * q + 512) >> 10;
    T = ((1024 - t) * 350 + 512) >> 10;
  }
  return T;
}

// The order is part of the logic: WiderDiagnose keeps the furthest stage with std::max, so a new
// stage must go where the scan reaches it, with its name at the same place in the table below. The
// last enumerator is the count.
enum PhotoStage { kNoContrast, kNoFirst, kNoSecond, kLowEvidence, kEnough, kEnoughNear, kFoundStage, kPhotoStages };
const char* const kPhotoStageNames[kPhotoStages] = {
    "contrast test fails everywhere", "no first-cascade accept", "second cascade rejects",
    "evidence below the face threshold", "evidence enough, nothing near",
    "evidence enough, a box near misses", "found"};

}  // namespace

// Where the clear, unoccluded upright faces of typical pose of the
// validation photos are lost: on the detector's own frame after a
// detection with the engine's settings, every window of the ladder of 0.7 to
// 1.45 times the face box within a quarter of its side of the face centre is
// evaluated at the upright view, as the level scan would (first cascade,
// second cascade, the evidence of the window, its neighbours and the next
// smaller size against the face threshold).
int WiderDiagnose(const std::string& data) {
  QuietPlatformLog();
  PhotoSet s;
  if (!LoadPhotoPart(data, toolsplit::kValidation, &s)) return 1;
  if (gModels) DqSetModelSetForTesting(gModels);
  const BoxConvention conv = DetectorBoxConvention();
  static const int16_t kEngine[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kDqAngleListEnd};
  // One list per photo, so that the workers do not share any. A photo whose copy or detector
  // cannot be made leaves its list empty and drops out of the table.
  std::vector<std::vector<int32_t>> stages(s.photos.size());
  // Whether a face counts as found is decided on these results, in photo coordinates; the
  // detection run inside the loop only prepares the detector.
  const std::vector<ImageResult> ours = EngineDetectAll(s.Images());
  ParallelFor(static_cast<int32_t>(s.photos.size()), [&](int32_t i) {
    const Photo& p = *s.photos[i];
    YuyvImage copy;
    double k = 1;
    if (!EngineCopyYuyv(*s.images[i], &copy, &k)) return;
    DqParams prm{};
    prm.size = sizeof(prm);
    prm.flags = 0x822;
    prm.searchWidth = prm.searchHeight = 100;
    prm.angles = kEngine;
    DqDetector* d = nullptr;
    if (DqDetectorCreate(&DefaultHeap, &prm, &d) < 0 || !d) return;
    DqImage img{};
    img.size = sizeof(img);
    img.width = static_cast<uint32_t>(copy.w);
    img.height = static_cast<uint32_t>(copy.h);
    // YUYV takes two bytes per pixel.
    img.stride = 2 * copy.w;
    img.format = DQ_FORMAT_YUYV;
    img.data = copy.p.data();
    // Run for the state it leaves in d: the ladder and the frame that the window evaluations below
    // read. No results are taken from it.
    DqOps(d)->Detect(d, &img, nullptr, nullptr);
    // Which faces the engine found (photo coordinates).
    std::vector<const Photo*> one = {&p};
    std::vector<ImageResult> res = {ours[i]};
    for (size_t f = 0; f < p.faces.size(); ++f) {
      const PhotoFace& pf = p.faces[f];
      // Faces outside the selection keep -1 and are still pushed, so that index f of stages[i]
      // matches p.faces; the table skips them.
      int32_t stage = -1;
      bool near = false;
      if (pf.valid && pf.blur == 0 && pf.occlusion == 0 && pf.pose == 0 && CopySide(p, pf) >= 14) {
        double bx, by, side;
        // Converts the labelled box to the detector's convention, so that matching and window
        // sizes refer to the same kind of box.
        FaceBoxOf(pf, conv, &bx, &by, &side);
        Truth t{};
        t.x = bx;
        t.y = by;
        t.side = side;
        bool found = false;
        for (const Detection& det : ours[i].dets) {
          found |= Matches(t, det);
          const double ddx = det.x + det.side / 2 - t.x - t.side / 2, ddy = det.y + det.side / 2 - t.y - t.side / 2;
          // A near box has its centre within 0.7 sides and 0.4 to 2.5 times the size: for a face
          // of side 40, within 28 pixels and with a side of 16 to 100.
          near |= hypot(ddx, ddy) <= 0.7 * t.side && det.side >= 0.4 * t.side && det.side <= 2.5 * t.side;
        }
        // From here on the box is in copy pixels, the coordinates of the windows. The comparison
        // with ours needs photo pixels and so has to come first.
        bx /= k;
        by /= k;
        side /= k;
        stage = found ? kFoundStage : kNoContrast;
        const double cx = bx + side / 2, cy = by + side / 2;
        // The ladder is a flat list of scale pairs: A is the size scanned, B the next size, which
        // is used for confirmation. The leading ladder22Count / 2 pairs use the 22-pixel window,
        // the rest the 14-pixel one. A found face needs no scan.
        for (int32_t l = 0; l < d->ladderCount / 2 && !found; ++l) {
          const int32_t ws = l < d->ladder22Count / 2 ? 22 : 14;
          const uint32_t A = d->ladder[2 * l], B = d->ladder[2 * l + 1];
          // Scales have 10 fractional bits, so 1024 stands for 1: with A = 2048 and ws = 22 the
          // window is 44 pixels. The product is formed in 64 bits so that it cannot overflow.
          const int32_t n = static_cast<int32_t>((static_cast<uint64_t>(A) * ws) >> 10);
          const int32_t nB = static_cast<int32_t>((static_cast<uint64_t>(B) * ws) >> 10);
          if (n < 0.7 * side || n > 1.45 * side) continue;
          int32_t a, b, a2, b2;
          DqShiftPair(d, static_cast<uint32_t>(n), &a, &b);
          DqShiftPair(d, static_cast<uint32_t>(nB), &a2, &b2);
          // About 4.8 percent of the window and at least 2 pixels: n = 100 gives a step of 5, and
          // neighbours dd = 2 pixels away. For the next size, d2 is taken as half a step directly
          // through the shift by 11.
          const int32_t stepMin = std::max(2, (n * 49 + 512) >> 10);
          const int32_t dd = std::max(1, stepMin >> 1), d2 = std::max(1, (nB * 49 + 512) >> 11);
          const int32_t T = UprightThreshold(n);
          // A face of side 40 gets a reach of 10, thus 21 by 21 positions for each ladder pair.
          const int32_t reach = std::max(1, static_cast<int32_t>(0.25 * side));
          auto setA = [&]() {
            d->windowSide = ws;
            d->scale = A;
            d->areaNorm = DqAreaNorm(A);
            d->shiftA = a;
            d->shiftB = b;
          };
          for (int32_t dy = -reach; dy <= reach; ++dy) {
            for (int32_t dx = -reach; dx <= reach; ++dx) {
              const int32_t x = static_cast<int32_t>(lround(cx - n / 2.0)) + dx;
              const int32_t y = static_cast<int32_t>(lround(cy - n / 2.0)) + dy;
              // Needed at each position, because the confirmation further down leaves scale,
              // areaNorm and both shifts set for size B.
              setA();
              d->viewRoll = 0;
              d->viewOutOfPlane = 0;
              d->precheck = 0;
              const int32_t r1 = DqEvaluateWindow(d, x, y, DQ_EVAL_MEASURE_CONTRAST | 8);
              // This result and the next leave the stage alone, so a face stays at kNoContrast if
              // no window gets past them.
              if (r1 == -101) continue;
              if (r1 == -103) continue;
              // The maximum keeps an early failure at this window from undoing progress made at
              // another position or size.
              stage = std::max<int32_t>(stage, kNoFirst);
              if (r1 < 1) continue;
              const int32_t r2 = DqEvaluateWindow(d, x, y, 9);
              stage = std::max<int32_t>(stage, kNoSecond);
              if (r2 < 1) continue;
              stage = std::max<int32_t>(stage, kLowEvidence);
              int32_t sum = r2, best = r2, bxx = x, byy = y;
              // Adds only accepting windows to the evidence and remembers where the strongest one
              // was.
              auto acc = [&](int32_t px, int32_t py, uint32_t mode) {
                const int32_t r = DqEvaluateWindow(d, px, py, mode);
                if (r < 1) return;
                sum += r;
                if (r > best) {
                  best = r;
                  bxx = px;
                  byy = py;
                }
              };
              const int32_t na[4][2] = {{x - dd, y - dd}, {x + dd, y - dd}, {x - dd, y + dd}, {x + dd, y + dd}};
              for (const auto& q : na) acc(q[0], q[1], 9);
              // windowSide stays as it is, since both sizes of a pair share the base window.
              d->scale = B;
              d->areaNorm = DqAreaNorm(B);
              d->shiftA = a2;
              d->shiftB = b2;
              // The strongest position at size A is fixed here, because acc may move bxx and byy
              // during the calls below, while the cross has to stay centred on one point.
              const int32_t ox = bxx, oy = byy;
              acc(ox, oy, DQ_EVAL_SECOND_CASCADE | DQ_EVAL_MEASURE_CONTRAST | 8);
              const int32_t nc[4][2] = {{ox, oy - d2}, {ox - d2, oy}, {ox + d2, oy}, {ox, oy + d2}};
              for (const auto& q : nc) acc(q[0], q[1], 9);
              // With a window of 22 pixels or more T is 350: evidence of 120 here, 90 and 80 from
              // two neighbours and 70 from the next size adds up to 360 and passes.
              if (sum >= T) stage = std::max<int32_t>(stage, kEnough);
            }
          }
        }
      }
      // Splits only the faces with enough evidence, by whether the engine reported a box close by;
      // faces lost earlier keep their stage even if such a box exists.
      if (stage == kEnough && near) stage = kEnoughNear;
      stages[i].push_back(stage);
    }
    DqOps(d)->Destroy(d);
  });
  // The bands are numbered 1 to 3, so row 0 stays zero and is not printed.
  int32_t table[4][kPhotoStages] = {};
  for (size_t i = 0; i < s.photos.size(); ++i) {
    const Photo& p = *s.photos[i];
    for (size_t f = 0; f < stages[i].size(); ++f) {
      if (stages[i][f] < 0) continue;
      const double side = CopySide(p, p.faces[f]);
      const int32_t band = side < 24 ? 1 : side < 40 ? 2 : 3;
      ++table[band][stages[i][f]];
    }
  }
  printf("clear, unoccluded faces of typical pose of the validation photos: furthest stage at the upright view\n");
  printf("%-40s %8s %8s %8s\n", "stage", "14-23", "24-39", "40+");
  for (int32_t st = 0; st < kPhotoStages; ++st) {
    // Each face is counted once, at its furthest stage, so a column adds up to the number of
    // selected faces in that size band.
    printf("%-40s %8d %8d %8d\n", kPhotoStageNames[st], table[1][st], table[2][st], table[3][st]);
  }
  return 0;
}

// Scores the engine path on one part of the pack and, with OpenCV built in, sets the cascade
// against it band by band. Returns 2 for an unknown part name or a refused test part, 1 if the
// photos cannot be loaded.
int Wider(const std::string& data, const std::string& partName) {
  QuietPlatformLog();
  toolsplit::Part part;
  if (partName == "validation") {
    part = toolsplit::kValidation;
  } else if (partName == "test") {
    // The test part is read once, at the end of a piece of work.
    const char* e = getenv("DQ_READ_TEST_PART");
    if (!e || std::string(e) != "1") {
      fprintf(stderr, "the test part is read once at the end: set DQ_READ_TEST_PART=1\n");
      return 2;
    }
    part = toolsplit::kTest;
  } else {
    fprintf(stderr, "part: validation or test\n");
    return 2;
  }
  PhotoSet s;
  if (!LoadPhotoPart(data, part, &s)) return 1;
  if (gModels) DqSetModelSetForTesting(gModels);
  const std::vector<ImageResult> ours = RunOurs(s);
  const PhotoFigures fo = ScorePhotos(s.photos, ours);
  PrintPhotoFigures(stdout, (std::string("ours, engine path, wider400 ") + partName).c_str(), fo);
  fflush(stdout);
#ifdef DQ_HAVE_OPENCV
  // For each band, the best Haar recall at no more false positives per photo
  // than ours.
  double best[4] = {-1, -1, -1, -1};
  int32_t bestMn[4] = {0, 0, 0, 0};
  for (int32_t mn = 1; mn <= 10; ++mn) {
    std::vector<ImageResult> h = RunHaar(s, mn);
    // Must precede the scoring, so that both detectors are judged in the same box convention.
    HaarToOurs(&h);
    const PhotoFigures fh = ScorePhotos(s.photos, h);
    char title[80];
    snprintf(title, sizeof(title), "OpenCV Haar alt2, minNeighbors %d", mn);
    PrintPhotoLine(stdout, title, fh);
    for (int32_t b = 1; b < 4; ++b) {
      // A band without faces counts as recall 0 and avoids a division by zero.
      const double r = fh.band[b].total ? double(fh.band[b].found) / fh.band[b].total : 0;
      // The false-positive rate is that of the whole run and the same for each band; only the
      // recall is per band, so different bands can end up with different minNeighbors.
      if (fh.FpPerPhoto() <= fo.FpPerPhoto() && r > best[b]) {
        best[b] = r;
        bestMn[b] = mn;
      }
    }
    if (mn == 3) PrintPhotoFigures(stdout, "OpenCV Haar alt2, minNeighbors 3 (by flag)", fh);
    fflush(stdout);
  }
  const char* bands[4] = {"", "14-23 px", "24-39 px", "40+ px"};
  for (int32_t b = 1; b < 4; ++b) {
    const double ro = fo.band[b].total ? double(fo.band[b].found) / fo.band[b].total : 0;
    if (best[b] < 0) {
      printf("%s: ours %.3f; no Haar setting up to minNeighbors 10 is at or below %.3f false positives per photo\n",
             bands[b], ro, fo.FpPerPhoto());
    } else {
      // Equal recalls read as "not above", since ours must be strictly higher.
      printf("%s: ours %.3f, best Haar at no more false positives per photo %.3f (minNeighbors %d): ours is %s\n",
             bands[b], ro, best[b], bestMn[b], ro > best[b] ? "above" : "not above");
    }
  }
#endif
  return 0;
}

}  // namespace dqeval
