/*
 * Loads boxed photographs and scores a detector's results on them. LoadWiderPhotos joins the CSV
 * tables by file name, LoadPhotoPart decodes the photos of one split part, and ScorePhotos turns
 * each photo box into the detector's square box with FaceBoxOf before it matches detections. The
 * training and Haar conventions are both derived from the detector's medians, so a change to those
 * moves all three. Face sizes in the figures are pixels of the working copy, worked out by
 * CopySide, not pixels of the photo.
 */
#include "wider.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "csv.h"

std::vector<Photo> LoadWiderPhotos(const std::string& root) {
  const std::string dir = root + "/scenes/wider400";
  toolsplit::Splitter split(root);
  std::vector<Photo> photos;
  // Holds positions, not pointers, because photos may move its elements while it grows.
  std::map<std::string, size_t> index;
  std::vector<std::string> hd;
  for (const auto& r : toolcsv::Read(dir + "/images.csv", &hd)) {
    if (r.size() < 3) continue;
    Photo p;
    p.file = r[0];
    p.path = dir + "/images/" + r[0];
    p.width = atoi(r[1].c_str());
    p.height = atoi(r[2].c_str());
    p.part = split.PartOf("wider400", r[0]);
    index[p.file] = photos.size();
    photos.push_back(p);
  }
  // The order matters: boxes.csv goes first so that each photo's valid faces stand before its
  // invalid ones.
  for (const char* name : {"boxes.csv", "ignore.csv"}) {
    const bool valid = std::string(name) == "boxes.csv";
    const auto rows = toolcsv::Read(dir + "/" + name, &hd);
    // Of the box columns only x is looked up; y, w and h must follow it directly, as they are read
    // at cx + 1 to cx + 3.
    const int32_t cx = toolcsv::Column(hd, "x"), cb = toolcsv::Column(hd, "blur"),
                  co = toolcsv::Column(hd, "occlusion"), ce = toolcsv::Column(hd, "expression"),
                  ci = toolcsv::Column(hd, "illumination"), cp = toolcsv::Column(hd, "pose");
    if (cx < 0 || cp < 0) continue;
    for (const auto& r : rows) {
      if (static_cast<int32_t>(r.size()) <= cp) continue;
      auto it = index.find(r[0]);
      if (it == index.end()) continue;
      PhotoFace f;
      f.x = atof(r[cx].c_str());
      f.y = atof(r[cx + 1].c_str());
      f.w = atof(r[cx + 2].c_str());
      f.h = atof(r[cx + 3].c_str());
      f.blur = atoi(r[cb].c_str());
      f.occlusion = atoi(r[co].c_str());
      f.expression = atoi(r[ce].c_str());
      f.illumination = atoi(r[ci].c_str());
      f.pose = atoi(r[cp].c_str());
      f.valid = valid;
      photos[it->second].faces.push_back(f);
    }
  }
  return photos;
}

namespace {

// Medians of the measurement (dq_eval wider-boxes, the shipped models of
// the earlier split on 1,036 clear, unoccluded faces of typical pose and
// 24 px and more of the training photos; Haar alt2 at minNeighbors 3 on
// 1,050): face box side / sqrt(w h), which spreads least of max(w, h), w, h
// and sqrt(w h) (quartiles 0.90 to 1.09 for ours), and the centre offset in
// face box sides.
constexpr double kOursSide = 1.001, kOursDx = 0.012, kOursDy = 0.036;
constexpr double kHaarSide = 1.074, kHaarDx = 0.007, kHaarDy = 0.002;

}  // namespace

// The pointers are borrowed and last only as long as the set keeps its images.
std::vector<const YuyvImage*> PhotoSet::Images() const {
  std::vector<const YuyvImage*> v;
  for (const auto& y : images) v.push_back(y.get());
  return v;
}

bool LoadPhotoPart(const std::string& data, toolsplit::Part part, PhotoSet* s) {
  s->all = LoadWiderPhotos(data);
  for (const Photo& p : s->all) {
    // Points into s->all, which must not be changed while photos is in use. The list is appended
    // to, so the set should be empty on entry.
    if (p.part == part) s->photos.push_back(&p);
  }
  const size_t n = s->photos.size();
  s->images.resize(n);
  s->copies.resize(n);
  s->copyToImage.assign(n, 1.0);
  // char rather than bool: vector<bool> packs entries into shared bytes, which concurrent calls
  // could not write independently.
  std::vector<char> ok(n, 0);
  const char* gray = getenv("DQ_GRAY");
  const bool dropChroma = gray && std::string(gray) == "1";
  // Each call writes only the slots of its own index, so the calls need no lock. A failed photo
  // leaves its ok at 0 for the loop below to report.
  ParallelFor(static_cast<int32_t>(n), [&](int32_t i) {
    auto y = std::make_unique<YuyvImage>();
    if (!LoadYuyvJpeg(s->photos[i]->path, y.get())) return;
    if (dropChroma) {
      // The odd bytes of YUYV are chroma and 128 is neutral; the luma is left alone.
      for (size_t k = 1; k < y->p.size(); k += 2) y->p[k] = 128;
    }
    // Has to come before the move below, which empties y.
    ok[i] = EngineCopyLuma(*y, &s->copies[i], &s->copyToImage[i]);
    s->images[i] = std::move(y);
  });
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) {
      fprintf(stderr, "cannot read %s\n", s->photos[i]->path.c_str());
      return false;
    }
  }
  return !s->photos.empty();
}

BoxConvention DetectorBoxConvention() {
  BoxConvention c;
  c.side = kOursSide;
  c.dx = kOursDx;
  c.dy = kOursDy;
  return c;
}

BoxConvention TrainingBoxConvention() {
  BoxConvention c = DetectorBoxConvention();
  // Dividing the side is enough: dx and dy are in face box sides, so FaceBoxOf shrinks the offset
  // with it. The side becomes 1.001 / 1.04, about 0.963 of sqrt(w h).
  c.side /= 1.04;
  return c;
}

HaarConvention HaarBoxConvention() {
  HaarConvention h;
  // Both sides are measured against the same sqrt(w h), which cancels: 1.001 / 1.074 is about
  // 0.932. Our offset is then put in Haar sides and Haar's own is taken off, so dy = 0.036 x 0.932
  // - 0.002, about 0.032.
  h.scale = kOursSide / kHaarSide;
  h.dx = kOursDx * h.scale - kHaarDx;
  h.dy = kOursDy * h.scale - kHaarDy;
  return h;
}

// With the detector's convention, a box of 80 x 125 at (0, 0) has sqrt(w h) = 100, so the side is
// 100.1, the centre (41.2, 66.1) and the corner about (-8.8, 16.1). The result is not clipped to
// the photo.
void FaceBoxOf(const PhotoFace& f, const BoxConvention& c, double* x, double* y, double* side) {
  const double s = c.side * sqrt(f.w * f.h);
  const double cx = f.x + f.w / 2 + c.dx * s, cy = f.y + f.h / 2 + c.dy * s;
  *side = s;
  *x = cx - s / 2;
  *y = cy - s / 2;
}

// The copy is reckoned at 320 pixels on its longer side, and smaller photos are not enlarged. In a
// 1024 x 768 photo k is 0.3125, so a face of 60 x 80 has side 25.
double CopySide(const Photo& p, const PhotoFace& f) {
  const int32_t longer = std::max(p.width, p.height);
  const double k = longer > 320 ? 320.0 / longer : 1.0;
  return std::max(f.w, f.h) * k;
}

namespace {

// Lower limits belong to the upper band: exactly 14 gives band 1, 23.9 still band 1, and 24 gives
// band 2.
int32_t BandOf(double side) { return side < 14 ? 0 : side < 24 ? 1 : side < 40 ? 2 : 3; }

void Add(Band* b, bool found) {
  ++b->total;
  b->found += found;
}

}  // namespace

// results must run parallel to photos, with at least one entry for each photo.
PhotoFigures ScorePhotos(const std::vector<const Photo*>& photos,
                         const std::vector<ImageResult>& results) {
  PhotoFigures e;
  const BoxConvention conv = DetectorBoxConvention();
  for (size_t i = 0; i < photos.size(); ++i) {
    const Photo& p = *photos[i];
    const std::vector<Detection>& dets = results[i].dets;
    ++e.photos;
    std::vector<Truth> boxes(p.faces.size());
    // Invalid faces get a box too, as the false-positive test below needs it.
    for (size_t k = 0; k < p.faces.size(); ++k) {
      Truth t{};
      FaceBoxOf(p.faces[k], conv, &t.x, &t.y, &t.side);
      boxes[k] = t;
    }
    // Pairs of a valid face and a detection that match, nearest first.
    struct Pair {
      double d;
      size_t face, det;
    };
    std::vector<Pair> pairs;
    for (size_t k = 0; k < p.faces.size(); ++k) {
      if (!p.faces[k].valid) continue;
      for (size_t j = 0; j < dets.size(); ++j) {
        if (!Matches(boxes[k], dets[j])) continue;
        const double dx = dets[j].x + dets[j].side / 2 - boxes[k].x - boxes[k].side / 2;
        const double dy = dets[j].y + dets[j].side / 2 - boxes[k].y - boxes[k].side / 2;
        // The distance is in face box sides, so that large and small faces compete on equal terms.
        pairs.push_back({hypot(dx, dy) / boxes[k].side, k, j});
      }
    }
    // The stable sort settles equal distances by face order, then detection order, which keeps the
    // figures repeatable.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<char> faceHit(p.faces.size(), 0), detUsed(dets.size(), 0);
    for (const Pair& q : pairs) {
      // Greedy pairing: a detection 0.1 from one face and 0.3 from another goes to the first, and
      // the second face needs a different detection.
      if (faceHit[q.face] || detUsed[q.det]) continue;
      faceHit[q.face] = 1;
      detUsed[q.det] = 1;
    }
    for (size_t k = 0; k < p.faces.size(); ++k) {
      const PhotoFace& f = p.faces[k];
      if (!f.valid) continue;
      const double side = CopySide(p, f);
      const int32_t band = BandOf(side);
      const bool found = faceHit[k] != 0;
      Add(&e.band[band], found);
      // Faces under 14 pixels count in band[0] alone and stay out of the flag figures.
      if (band == 0) continue;
      // The clamp keeps an unexpected flag value from the CSV inside the array.
      Add(&e.blur[std::clamp(f.blur, 0, 2)], found);
      Add(&e.occlusion[std::clamp(f.occlusion, 0, 2)], found);
      Add(&e.expression[f.expression != 0], found);
      Add(&e.illumination[f.illumination != 0], found);
      Add(&e.pose[f.pose != 0], found);
      if (f.blur == 0 && f.occlusion == 0 && f.pose == 0) Add(&e.plain[band], found);
    }
    for (size_t j = 0; j < dets.size(); ++j) {
      if (detUsed[j]) continue;
      bool dontCare = false;
      for (size_t k = 0; k < p.faces.size(); ++k) {
        const PhotoFace& f = p.faces[k];
        // A detection is also excused when the small face it matches has already been found; a
        // spare one on a larger valid face is not, unless it matches an excused face as well.
        if ((!f.valid || BandOf(CopySide(p, f)) == 0) && Matches(boxes[k], dets[j])) dontCare = true;
      }
      if (!dontCare) {
        ++e.falsePositives;
        const Detection& d = dets[j];
        // The remainder of a negative roll is negative in C++, hence the second step: -30 becomes
        // 60, and -90 becomes 0.
        const int32_t r = ((d.roll % 90) + 90) % 90;
        const int32_t view = d.outOfPlane == 45 || d.outOfPlane == -45 ? 3
                             : d.outOfPlane != 0                        ? 4
                             : r == 0                                   ? 0
                             : r == 45                                  ? 2
                                                                        : 1;
        ++e.fpByView[view];
      }
    }
  }
  return e;
}

namespace {

// An empty band gives 0 instead of a division by zero; the printed total tells it from a real
// zero.
double R(const Band& b) { return b.total ? double(b.found) / b.total : 0.0; }

}  // namespace

void PrintPhotoLine(FILE* f, const char* title, const PhotoFigures& e) {
  fprintf(f, "%s: 14-23 px %.3f (%d/%d), 24-39 px %.3f (%d/%d), 40+ px %.3f (%d/%d); "
             "false positives %d on %d photos (%.3f per photo)\n",
          title, R(e.band[1]), e.band[1].found, e.band[1].total, R(e.band[2]), e.band[2].found,
          e.band[2].total, R(e.band[3]), e.band[3].found, e.band[3].total, e.falsePositives, e.photos,
          e.FpPerPhoto());
}

void PrintPhotoFigures(FILE* f, const char* title, const PhotoFigures& e) {
  PrintPhotoLine(f, title, e);
  int32_t all = 0, found = 0;
  // The sum takes in band 0, which the headline above leaves out.
  for (const Band& b : e.band) {
    all += b.total;
    found += b.found;
  }
  fprintf(f, "  all sizes %d/%d, under 14 px %d/%d\n", found, all, e.band[0].found, e.band[0].total);
  fprintf(f, "  false positives by view: frontal at a quarter turn %d, 30/60 off %d, 45 off %d, half profile %d, "
             "profile %d\n",
          e.fpByView[0], e.fpByView[1], e.fpByView[2], e.fpByView[3], e.fpByView[4]);
  // The index printed before each recall is the flag value itself, so n must equal the length of
  // the array passed.
  auto line = [&](const char* name, const Band* b, int32_t n) {
    fprintf(f, "  %-14s", name);
    for (int32_t i = 0; i < n; ++i) fprintf(f, " %d: %.3f (%d/%d)", i, R(b[i]), b[i].found, b[i].total);
    fprintf(f, "\n");
  };
  line("blur", e.blur, 3);
  line("occlusion", e.occlusion, 3);
  line("expression", e.expression, 2);
  line("illumination", e.illumination, 2);
  line("pose", e.pose, 2);
  fprintf(f, "  clear, unoccluded, typical pose: 14-23 px %.3f (%d/%d), 24-39 px %.3f (%d/%d), 40+ px %.3f (%d/%d)\n",
          R(e.plain[1]), e.plain[1].found, e.plain[1].total, R(e.plain[2]), e.plain[2].found,
          e.plain[2].total, R(e.plain[3]), e.plain[3].found, e.plain[3].total);
}
