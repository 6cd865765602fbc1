/*
 * Turns labelled faces into rendered views with a detection and truth points, then replays the
 * landmark fit on each one. BuildSamples renders the views in parallel, takes each detection from
 * a text cache or runs it, and marks the samples a fit can start from. PlaceStart must come before
 * Step, because it fills the node that the level steps advance. RunEngine chains the two, and
 * Current, CropAt and NormError read the resulting shape. The node's state buffer belongs to its
 * Sample, so samples move but do not copy.
 */
#include "lm_views.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace lmt {

// The default member initialisers run before this body, so node.state is null here and the
// assignment has nothing to free.
Sample::Sample(Sample&& o) noexcept { *this = std::move(o); }

Sample& Sample::operator=(Sample&& o) noexcept {
  if (this != &o) {
    // The old buffer must go before node is overwritten, since that pointer is its only owner.
    if (node.state) HeapFree(&DefaultHeap, node.state);
    face = o.face;
    spec = o.spec;
    img = std::move(o.img);
    truth = o.truth;
    partial = o.partial;
    five = o.five;
    det = o.det;
    start = o.start;
    input = o.input;
    node = o.node;
    alive = o.alive;
    reached = o.reached;
    // The node was copied with its pointer, so the source lets go of it here; otherwise both
    // destructors would free the same buffer.
    o.node.state = nullptr;
  }
  return *this;
}

Sample::~Sample() {
  if (node.state) HeapFree(&DefaultHeap, node.state);
}

// Borrows the pixels of img: the result is valid only while this sample lives and img is
// unchanged. Rows are packed, so the stride equals the width.
GtImage Sample::Image() const {
  GtImage g;
  memset(&g, 0, sizeof(g));
  g.format = GT_FORMAT_GRAY;
  g.width = img.w;
  g.height = img.h;
  g.planes[0].stride = img.w;
  g.planes[0].data = const_cast<uint8_t*>(img.p.data());
  return g;
}

namespace {

// Blur joins the key only when it is below 1, so an unblurred view keeps a three-part key. Scale
// 1, no mirror and angle -7.5 give "pack/file|1|0|-7.5"; blur 0.5 appends "|0.5".
std::string Key(const Face& f, const ViewSpec& v) {
  char b[64];
  if (v.blur < 1) snprintf(b, sizeof(b), "|%g|%d|%g|%g", v.scale, v.mirror ? 1 : 0, v.angle, v.blur);
  else snprintf(b, sizeof(b), "|%g|%d|%g", v.scale, v.mirror ? 1 : 0, v.angle);
  return f.pack + "/" + f.file + b;
}

std::string DetLine(const Detection& d) {
  char b[256];
  snprintf(b, sizeof(b), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", d.found, d.eyes, d.x, d.y,
           d.w, d.h, d.roll, d.outOfPlane, d.lex, d.ley, d.rex, d.rey, d.mx, d.my, d.count);
  return b;
}

// Reads the 15 integers in the order DetLine writes them; the two format strings must change
// together, or cached lines load into the wrong fields.
Detection ParseDet(const std::string& s) {
  Detection d;
  int found = 0, eyes = 0;
  sscanf(s.c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &found, &eyes, &d.x, &d.y,
         &d.w, &d.h, &d.roll, &d.outOfPlane, &d.lex, &d.ley, &d.rex, &d.rey, &d.mx, &d.my,
         &d.count);
  d.found = found != 0;
  d.eyes = eyes != 0;
  return d;
}

}  // namespace

void BuildSamples(const std::string& dataRoot, const std::vector<Face>& faces,
                  const std::vector<int>& faceIdx, const std::vector<ViewSpec>& specs,
                  const std::string& cacheFile, std::vector<Sample>* out, int threads) {
  std::map<std::string, std::string> cache;
  {
    std::ifstream in(cacheFile);
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      // When a key occurs twice in the file, the later line wins.
      if (tab != std::string::npos) cache[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  const size_t n = faceIdx.size() * specs.size();
  std::vector<Sample> samples(n);
  std::vector<std::string> newLines(n);
  // Each face writes only its own block of samples and newLines, starting at k * specs.size(), so
  // the threads need no lock.
  ParallelFor(static_cast<int>(faceIdx.size()), threads, [&](int k) {
    const Face& f = faces[faceIdx[k]];
    Rgb rgb;
    // A face that fails to load leaves its samples with face = -1, which the last loop drops.
    if (!LoadJpegRgb(dataRoot + "/faces/" + f.pack + "/" + f.file, &rgb)) return;
    for (size_t v = 0; v < specs.size(); ++v) {
      Sample& s = samples[k * specs.size() + v];
      s.face = faceIdx[k];
      ViewSpec spec = specs[v];
      if (spec.rollMax > 0) {
        // The roll comes from a hash of the file name, so a face gets the same angle on each run
        // and its cache key still matches. Bit 8 picks the sign and the bits from 16 up the size:
        // with a range of 10 to 30 and a remainder of 250, t is 0.25 and the angle 15 or -15.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char ch : f.file) h = (h ^ ch) * 1099511628211ull;
        const double t = static_cast<double>((h >> 16) % 1001) / 1000;
        spec.angle = ((h >> 8) & 1 ? 1 : -1) * (spec.rollMin + t * (spec.rollMax - spec.rollMin));
        // Tenths of a degree keep the angle short enough for the key's %g to print it in full.
        spec.angle = std::round(spec.angle * 10) / 10;
        spec.rollMin = spec.rollMax = 0;
      }
      s.spec = spec;
      View view = RenderView(rgb, spec);
      if (f.hasShape) {
        s.truth = ShapeInView(f, view, spec, rgb.w);
      } else {
        s.five = FiveInView(f, view, spec, rgb.w);
        s.partial = true;
        // Entries 6 to 9 of five are the mouth corners; the other truth points stay zero and must
        // not be used for a partial sample.
        s.truth[2 * 32] = s.five[6], s.truth[2 * 32 + 1] = s.five[7];
        s.truth[2 * 38] = s.five[8], s.truth[2 * 38 + 1] = s.five[9];
      }
      const std::string key = Key(f, spec);
      auto it = cache.find(key);
      if (it != cache.end()) {
        s.det = ParseDet(it->second);
      } else {
        // The face the labels belong to: the detection nearest to the
        // labelled eye midpoint, within an eye distance.
        double ex, ey, dist;
        if (f.hasShape) {
          double lx, ly, rx, ry;
          EyeCentres(s.truth, &lx, &ly, &rx, &ry);
          ex = (lx + rx) / 2, ey = (ly + ry) / 2, dist = hypot(rx - lx, ry - ly);
        } else {
          ex = (s.five[0] + s.five[2]) / 2, ey = (s.five[1] + s.five[3]) / 2;
          dist = hypot(s.five[2] - s.five[0], s.five[3] - s.five[1]);
        }
        s.det = DetectNearest(view.rgb, ex, ey, dist);
        newLines[k * specs.size() + v] = key + "\t" + DetLine(s.det);
      }
      // The gray image can be moved out because detection, which needs the view, is done.
      // EngineFaceInput below reads its size from s.img, so it has to follow.
      s.img = std::move(view.gray);
      s.start = s.det.found && s.det.eyes;
      if (s.start) {
        int32_t cw, ch;
        s.input = EngineFaceInput(s.det, s.img.w, s.img.h, &cw, &ch);
      }
    }
  });
  {
    // Only new detections are appended, in index order, so the order of lines does not depend on
    // thread timing.
    std::ofstream app(cacheFile, std::ios::app);
    for (const auto& l : newLines)
      if (!l.empty()) app << l << "\n";
  }
  for (auto& s : samples)
    if (s.face >= 0) out->push_back(std::move(s));
}

bool PlaceStart(Sample& s, const ModelData& m) {
  if (!s.start) return false;
  // The state pointer is carried across the memset, as clearing it would lose the buffer this
  // sample has to free.
  LmxFaceState* state = s.node.state;
  memset(&s.node, 0, sizeof(s.node));
  s.node.state = state;
  s.node.heap = &DefaultHeap;
  LmxFaceInput& in = s.node.input;
  in.size = 60;
  in.x = s.input.x, in.y = s.input.y, in.width = s.input.w, in.height = s.input.h;
  in.roll = s.input.roll;
  in.leftEyeX = s.input.lex, in.leftEyeY = s.input.ley;
  in.rightEyeX = s.input.rex, in.rightEyeY = s.input.rey;
  in.id = 1;
  in.mouthX = s.input.mx, in.mouthY = s.input.my;
  // A zero in any of the four coordinates counts as no eyes, and both out-of-plane angles then
  // stay 0. Otherwise the first is clamped, so -35 becomes -20.
  const bool eyes = in.leftEyeX && in.leftEyeY && in.rightEyeX && in.rightEyeY;
  if (eyes) {
    s.node.outOfPlane = std::max(-20, std::min(20, s.input.outOfPlane));
    s.node.outOfPlane2 = s.input.outOfPlane2;
  }
  if (LmxInitialPose(&s.node, &m.levels[0].l1, 220, 0) < 0) return false;
  LmxPlaceMeanShape(s.node.state);
  s.alive = true;
  s.reached = 0;
  return true;
}

bool Step(Sample& s, const ModelData& m, int level, int pass) {
  if (!s.alive) return false;
  GtImage img = s.Image();
  const int32_t r = LmxLevelStep(&img, &s.node, m.Models(), level, pass, 0);
  if (r != 0) {
    // Clearing alive makes later steps return at once, while reached keeps the last level that
    // succeeded.
    s.alive = false;
    return false;
  }
  s.reached = level;
  return true;
}

// With levels = 3 the steps are (1,0), (1,1), (2,0), (3,0). The first refusal ends the run, and
// callers learn of it from alive and reached.
void RunEngine(Sample& s, const ModelData& m, int levels) {
  if (!PlaceStart(s, m) || levels < 1) return;
  if (!Step(s, m, 1, 0) || !Step(s, m, 1, 1)) return;
  for (int l = 2; l <= levels; ++l)
    if (!Step(s, m, l, 0)) return;
}

Shape Current(const Sample& s) {
  Shape o{};
  if (!s.node.state) return o;
  // The state holds Q10 integers: 51712 becomes 50.5 pixels.
  for (int i = 0; i < 124; ++i) o[i] = s.node.state->shape[i] / 1024.0;
  return o;
}

// Level must be 1 to 4, as it indexes the tables below. On a dead sample or a refused crop, ok
// stays false and the points and truth must not be read.
Crop CropAt(Sample& s, const ModelData& m, int level) {
  Crop c;
  static const int sides[5] = {0, 96, 128, 192, 320};
  c.side = sides[level];
  c.patch.assign(static_cast<size_t>(c.side) * c.side, 0);
  const int32_t* mean;
  int32_t cx, cy;
  switch (level) {
    case 1: mean = m.l1Patch.data(); break;
    case 2: mean = m.l2Patch.data(); break;
    case 3: mean = m.l3Patch.data(); break;
    default: mean = m.l4Patch.data(); break;
  }
  cx = kLmxPatchCentres[level - 1][0];
  cy = kLmxPatchCentres[level - 1][1];
  GtImage img = s.Image();
  if (!s.alive) return c;
  if (LmxCropPatch(&s.node, &img, c.side, c.patch.data(), c.pts, &c.t, mean, cx, cy, level) != 0)
    return c;
  for (int i = 0; i < 62; ++i)
    ViewToPatch(c, s.node.input.roll, s.truth[2 * i], s.truth[2 * i + 1], &c.truth[2 * i],
                &c.truth[2 * i + 1]);
  c.ok = true;
  return c;
}

void ViewToPatch(const Crop& c, int32_t roll, double x, double y, double* px, double* py) {
  // Takes view pixels to Q10 patch pixels before any turn. With x = 100, regionLeft = 51200 and
  // regionScale = 2048, X is 25600, or 25 patch pixels.
  double X = (x * 1024 - c.t.regionLeft) * 1024.0 / c.t.regionScale;
  double Y = (y * 1024 - c.t.regionTop) * 1024.0 / c.t.regionScale;
  const double E = (c.side - 1) * 1024.0;
  // Rolls beyond 45 degrees either way turn the point by quarter turns. E is the last pixel in
  // Q10, 97280 for side 96, so a turned point stays on the same pixel grid.
  if (roll >= 46 && roll <= 135) {
    const double t = X;
    X = Y, Y = E - t;
  } else if (roll >= -135 && roll <= -46) {
    const double t = X;
    X = E - Y, Y = t;
  } else if (roll >= 136 || roll <= -136) {
    X = E - X, Y = E - Y;
  }
  // K is the patch centre in Q10. The shift is added first, then the similarity turns and scales
  // about that centre; simA = 1024 with simB = 0 leaves the shifted point as it is.
  const double K = c.side * 512.0;
  const double dx = X + c.t.shiftX - K, dy = Y + c.t.shiftY - K;
  *px = K + (c.t.simA * dx - c.t.simB * dy) / 1024;
  *py = K + (c.t.simA * dy + c.t.simB * dx) / 1024;
}

// Points 2 and 4 pixels off with an eye distance of 60 give 3 / 60 = 0.05. The index list must not
// be empty and the truth needs two distinct eye centres.
double NormError(const Shape& a, const Shape& truth, const std::vector<int>& idx) {
  const double d = EyeDistance(truth);
  double sum = 0;
  for (int i : idx) sum += hypot(a[2 * i] - truth[2 * i], a[2 * i + 1] - truth[2 * i + 1]);
  return sum / idx.size() / d;
}

}  // namespace lmt
