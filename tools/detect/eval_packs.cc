// Measurements of the face packs the detector's training aligns by fixed
// geometry: where the eyes of the 36-pixel web crops lie.
#include "eval.h"

#include <math.h>

#include <algorithm>

#include "csv.h"

namespace dqeval {

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The caltech36 crops have no points: a sample of training crops is scaled
// up three times (bilinear) into a frame with the edges repeated, the whole
// detector with the eye search runs on it, and the eyes of the largest face
// found with both eyes are taken back to the crop. The medians are the fixed
// eye geometry of the crops.
int CaltechEyes(const std::string& data) {
  const std::string dir = data + "/faces/caltech36";
  const toolsplit::Splitter split(data);
  std::vector<std::string> hd;
  std::vector<std::string> files;
  for (const auto& r : toolcsv::Read(dir + "/index.csv", &hd)) {
    if (!r.empty() && split.PartOf("caltech36", r[0]) == kTrain) files.push_back(r[0]);
  }
  const size_t sample = std::min<size_t>(files.size(), 600);
  constexpr int32_t kUp = 3, kPad = 54;
  std::vector<SynthImage> set(sample);
  for (size_t i = 0; i < sample; ++i) {
    Gray crop;
    if (!LoadImageGray(dir + "/" + files[i * files.size() / sample], &crop)) return 1;
    Gray& g = set[i].image;
    g.w = crop.w * kUp + 2 * kPad;
    g.h = crop.h * kUp + 2 * kPad;
    g.p.assign(static_cast<size_t>(g.w) * g.h, 0);
    for (int32_t y = 0; y < g.h; ++y) {
      for (int32_t x = 0; x < g.w; ++x) {
        const double cx = std::clamp((x + 0.5 - kPad) / kUp - 0.5, 0.0, crop.w - 1.0);
        const double cy = std::clamp((y + 0.5 - kPad) / kUp - 0.5, 0.0, crop.h - 1.0);
        const int32_t x0 = std::min(static_cast<int32_t>(cx), crop.w - 2), y0 = std::min(static_cast<int32_t>(cy), crop.h - 2);
        const double fx = cx - x0, fy = cy - y0;
        const double v = (crop.at(x0, y0) * (1 - fx) + crop.at(x0 + 1, y0) * fx) * (1 - fy) +
                         (crop.at(x0, y0 + 1) * (1 - fx) + crop.at(x0 + 1, y0 + 1) * fx) * fy;
        g.p[static_cast<size_t>(y) * g.w + x] = static_cast<uint8_t>(lround(v));
      }
    }
  }
  EvalOptions o;
  o.uprightOnly = true;
  const std::vector<ImageResult> res = RunDetector(gModels, set, o);
  std::vector<double> lx, ly, rx, ry, side, cx, cy;
  for (const ImageResult& r : res) {
    const Detection* best = nullptr;
    for (const Detection& d : r.dets) {
      if (d.hasEyes && (!best || d.side > best->side)) best = &d;
    }
    if (!best) continue;
    auto back = [&](double v) { return (v - kPad) / kUp - 0.5; };
    lx.push_back(back(best->lx));
    ly.push_back(back(best->ly));
    rx.push_back(back(best->rx));
    ry.push_back(back(best->ry));
    side.push_back(best->side / kUp);
    cx.push_back(back(best->x + best->side / 2));
    cy.push_back(back(best->y + best->side / 2));
  }
  printf("caltech36: %zu training crops scaled up %d times, %zu with a face and both eyes\n", sample, kUp,
         lx.size());
  printf("  median eyes in the crop (pixel indices): left %.2f, %.2f  right %.2f, %.2f\n", Median(lx),
         Median(ly), Median(rx), Median(ry));
  std::vector<double> ed;
  for (size_t i = 0; i < lx.size(); ++i) ed.push_back(hypot(rx[i] - lx[i], ry[i] - ly[i]));
  printf("  median eye distance %.2f; median face box side %.2f, centre %.2f, %.2f\n", Median(ed),
         Median(side), Median(cx), Median(cy));
  return 0;
}

}  // namespace dqeval
