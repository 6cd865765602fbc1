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
  ParallelFor(static_cast<int32_t>(s.photos.size()), [&](int32_t i) {
    cv::CascadeClassifier c;
    if (!c.load(kHaarAlt2)) return;
    const Gray& g = s.copies[i];
    cv::Mat m(g.h, g.w, CV_8UC1, const_cast<uint8_t*>(g.p.data()));
    std::vector<cv::Rect> faces;
    c.detectMultiScale(m, faces, 1.1, minNeighbors, 0, cv::Size(20, 20));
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
      const double cx = d.x + d.side / 2 + h.dx * d.side, cy = d.y + d.side / 2 + h.dy * d.side;
      d.side *= h.scale;
      d.x = cx - d.side / 2;
      d.y = cy - d.side / 2;
    }
  }
}
#endif

}  // namespace

int WiderBoxes(const std::string& data) {
  QuietPlatformLog();
  PhotoSet s;
  if (!LoadPhotoPart(data, toolsplit::kTrain, &s)) return 1;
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
    std::vector<double> byMax, byW, byH, byGeo, dx, dy;
    for (size_t i = 0; i < s.photos.size(); ++i) {
      const Photo& p = *s.photos[i];
      for (const PhotoFace& f : p.faces) {
        if (!f.valid || f.occlusion != 0 || f.pose != 0 || f.blur > 1 || CopySide(p, f) < 24) continue;
        const Detection* best = nullptr;
        double bestIou = 0.35;
        for (const Detection& d : n.r[i].dets) {
          const double v = Iou(d.x, d.y, d.side, d.side, f.x, f.y, f.w, f.h);
          if (v >= bestIou) {
            bestIou = v;
            best = &d;
          }
        }
        if (!best) continue;
        byMax.push_back(log(best->side / std::max(f.w, f.h)));
        byW.push_back(log(best->side / f.w));
        byH.push_back(log(best->side / f.h));
        byGeo.push_back(log(best->side / sqrt(f.w * f.h)));
        dx.push_back((best->x + best->side / 2 - f.x - f.w / 2) / best->side);
        dy.push_back((best->y + best->side / 2 - f.y - f.h / 2) / best->side);
      }
    }
    printf("%s: %zu faces\n", n.name, byMax.size());
    auto row = [](const char* what, const std::vector<double>& v, bool isLog) {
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
  }
  return 0;
}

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
    HaarToOurs(&h);
    const PhotoFigures fh = ScorePhotos(s.photos, h);
    char title[80];
    snprintf(title, sizeof(title), "OpenCV Haar alt2, minNeighbors %d", mn);
    PrintPhotoLine(stdout, title, fh);
    for (int32_t b = 1; b < 4; ++b) {
      const double r = fh.band[b].total ? double(fh.band[b].found) / fh.band[b].total : 0;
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
      printf("%s: ours %.3f, best Haar at no more false positives per photo %.3f (minNeighbors %d): ours is %s\n",
             bands[b], ro, best[b], bestMn[b], ro > best[b] ? "above" : "not above");
    }
  }
#endif
  return 0;
}

}  // namespace dqeval
