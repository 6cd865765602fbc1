/*
 * Builds test pictures with known faces, stores them and scores a face detector on them. Labelled
 * faces are mapped into a 22-unit window, pasted into face-free scenes and recorded as truths with
 * box, roll, view and eyes. A set can be saved as PGM files with a CSV of truths and loaded again
 * later. The detector's results stay parallel to the set by index, and truths and detections are
 * paired by box before recall, false positives, roll and eye figures are counted.
 */
#include "dq_synth.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "degrade.h"

namespace {

// Placement of a labelled face in the 22-unit window (eyes at (6.5, 7.5)
// and (15.5, 7.5)).
bool FacePlacement(const FaceLabel& f, Placement* pl) {
  *pl = Placement{};
  // These labels are placed by box alone: (bx, by) lands on the window centre and bs spans all 22
  // units, so no eyes are needed and the length check at the end is not reached.
  if (f.pack == 2) {
    pl->ax = f.bx; pl->ay = f.by; pl->srcLength = f.bs; pl->modelLength = 22;
    pl->tx = pl->ty = 11;
    return true;
  }
  if (!f.hasEyes) return false;
  const double ex = (f.lx + f.rx) / 2, ey = (f.ly + f.ry) / 2;
  pl->ax = ex; pl->ay = ey; pl->tx = 11; pl->ty = 7.5;
  // The eyes are 9 units apart in the window (15.5 - 6.5), so the eye distance gives the scale and
  // the eye line gives the tilt.
  if (f.view == kViewFrontal) {
    pl->theta = atan2(f.ry - f.ly, f.rx - f.lx);
    pl->srcLength = hypot(f.rx - f.lx, f.ry - f.ly);
    pl->modelLength = 9;
  } else {
    // Turned views take scale and tilt from the line between the eye midpoint and (mx, my). In an
    // upright face that line points straight down, which atan2 gives as 90 degrees with y
    // downwards, hence the subtraction.
    pl->theta = atan2(f.my - ey, f.mx - ex) - M_PI / 2;
    pl->srcLength = hypot(f.mx - ex, f.my - ey);
    pl->modelLength = 9.65;
  }
  // Reference lengths of 4 source pixels or less are refused, as they fix neither scale nor angle
  // well.
  return pl->srcLength > 4;
}

// Shrinks by averaging source blocks until the longer side is maxSide; smaller pictures come back
// unchanged. For 1000x500 and maxSide 400, f is 2.5 and the result 400x200; column 0 averages
// source columns 0-1 and column 1 averages 2-4.
Gray Shrink(const Gray& g, int32_t maxSide) {
  const int32_t m = std::max(g.w, g.h);
  if (m <= maxSide) return g;
  const double f = static_cast<double>(m) / maxSide;
  Gray o;
  o.w = std::max(1, static_cast<int32_t>(g.w / f));
  o.h = std::max(1, static_cast<int32_t>(g.h / f));
  o.p.assign(static_cast<size_t>(o.w) * o.h, 0);
  for (int32_t y = 0; y < o.h; ++y) {
    const int32_t y0 = static_cast<int32_t>(y * f), y1 = std::max(y0 + 1, static_cast<int32_t>((y + 1) * f));
    for (int32_t x = 0; x < o.w; ++x) {
      const int32_t x0 = static_cast<int32_t>(x * f), x1 = std::max(x0 + 1, static_cast<int32_t>((x + 1) * f));
      int64_t s = 0, n = 0;
      for (int32_t yy = y0; yy < std::min(y1, g.h); ++yy) {
        for (int32_t xx = x0; xx < std::min(x1, g.w); ++xx) {
          s += g.at(xx, yy);
          ++n;
        }
      }
      // Adding n / 2 rounds the mean to nearest instead of cutting it off.
      o.p[static_cast<size_t>(y) * o.w + x] = static_cast<uint8_t>(n ? (s + n / 2) / n : 0);
    }
  }
  return o;
}

// Pastes the face of src (placement pl in model units) into dst with its
// upright window box at (ox, oy) of side B, rolled by roll about the eye
// midpoint, blended through a soft ellipse.
void Paste(const Gray& src, Placement pl, Gray* dst, double ox, double oy, double B, double roll) {
  // Source pixels per window unit: eyes 45 pixels apart give 45 / 9 = 5.
  const double k = pl.srcLength / pl.modelLength;
  // The loop runs over target pixels and looks up their source, so the roll is undone here, hence
  // the minus sign. Walking the source instead would leave holes when enlarging.
  const double cr = cos(-roll * M_PI / 180.0), sr = sin(-roll * M_PI / 180.0);
  const double ct = cos(pl.theta), st = sin(pl.theta);
  const double u = 22.0 / B;
  // The blend ellipse is larger than the face box, so the scan goes 0.4 B beyond it on each side,
  // cut to the picture.
  const int32_t x0 = std::max(0, static_cast<int32_t>(ox - 0.4 * B));
  const int32_t x1 = std::min(dst->w - 1, static_cast<int32_t>(ox + 1.4 * B));
  const int32_t y0 = std::max(0, static_cast<int32_t>(oy - 0.4 * B));
  const int32_t y1 = std::min(dst->h - 1, static_cast<int32_t>(oy + 1.4 * B));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      // Target pixel centre in window units, relative to the anchor (tx, ty); the rotation below
      // therefore turns about that anchor.
      const double mu = (x + 0.5 - ox) * u - pl.tx, mv = (y + 0.5 - oy) * u - pl.ty;
      double qx = mu * cr - mv * sr, qy = mu * sr + mv * cr;
      // Ellipse about the face (upright face units).
      const double ex = qx / 12.5, ey = (qy - 3.5) / 15.0;
      const double r = sqrt(ex * ex + ey * ey);
      // Full weight up to r = 0.85, then a linear fall to zero at r = 1; r = 0.925 gives one half.
      double a = std::clamp((1.0 - r) / 0.15, 0.0, 1.0);
      if (a <= 0) continue;
      // The flip is about the vertical line through the anchor, in upright face units. The two
      // eyes trade places, so the eye positions recorded as truth hold for mirrored faces too.
      if (pl.mirror) qx = -qx;
      const double X = pl.ax + k * (qx * ct - qy * st), Y = pl.ay + k * (qx * st + qy * ct);
      // Where the source picture ends, the scene pixel stays as it is.
      if (X < 0 || Y < 0 || X > src.w - 1 || Y > src.h - 1) continue;
      // Keeps the right and lower neighbours inside the source: at X = w - 1 this gives xi = w - 2
      // with fx = 1.
      const int32_t xi = std::min(static_cast<int32_t>(X), src.w - 2), yi = std::min(static_cast<int32_t>(Y), src.h - 2);
      const double fx = X - xi, fy = Y - yi;
      const double v = (src.at(xi, yi) * (1 - fx) + src.at(xi + 1, yi) * fx) * (1 - fy) +
                       (src.at(xi, yi + 1) * (1 - fx) + src.at(xi + 1, yi + 1) * fx) * fy;
      uint8_t& d = dst->p[static_cast<size_t>(y) * dst->w + x];
      d = static_cast<uint8_t>(std::clamp(lround(a * v + (1 - a) * d), 0l, 255l));
    }
  }
}

}  // namespace

// Draws for the composites come from one generator in a fixed order, so adding, removing or
// reordering a draw changes the composites that follow for the same seed. Scenes that fail to load
// are skipped, so fewer than o.images may come back.
std::vector<SynthImage> MakeSynthSet(const std::vector<FaceLabel>& labels,
                                     const std::vector<SceneFile>& scenes,
                                     const std::string& dataRoot, const SynthSetOptions& o) {
  (void)dataRoot;
  std::vector<const FaceLabel*> faces[3];
  for (const FaceLabel& f : labels) {
    // Composites are made of the labelled packs' faces only (the web crops
    // are too small to paste, the photos' faces are in their photos).
    if (f.split != o.split || f.pack > 2) continue;
    // Unplaceable faces are dropped here, which is why the later FacePlacement call on a drawn
    // face can ignore its result.
    Placement pl;
    if (!FacePlacement(f, &pl)) continue;
    faces[f.view].push_back(&f);
  }
  std::vector<const SceneFile*> sc;
  for (const SceneFile& s : scenes) {
    // A scene known to hold faces would bring faces without truths, and finding them would count
    // as false positives.
    if (s.split == o.split && !s.hasFaces) sc.push_back(&s);
  }
  std::vector<SynthImage> out;
  Rng r(o.seed);
  std::map<std::string, std::unique_ptr<Gray>> cache;
  // Loads each path once. A failed load is remembered as null and not tried again; the returned
  // pointers stay valid until the function returns, because the map owns the pictures.
  auto get = [&](const std::string& p) -> const Gray* {
    auto it = cache.find(p);
    if (it != cache.end()) return it->second.get();
    auto g = std::make_unique<Gray>();
    if (!LoadImageGray(p, g.get())) g.reset();
    const Gray* q = g.get();
    cache[p] = std::move(g);
    return q;
  };
  for (int32_t i = 0; i < o.images && !sc.empty(); ++i) {
    const SceneFile* s = sc[r.Next() % sc.size()];
    const Gray* g = get(s->path);
    if (!g) continue;
    SynthImage im;
    im.name = "composite_" + std::to_string(i);
    // Shrinking comes before pasting, so that face sizes and truths are in pixels of the final
    // picture.
    im.image = Shrink(*g, o.maxSide);
    if (r.Uniform() < 0.5) im.image = MirrorGray(im.image);
    const int32_t want = 1 + r.Int(o.facesPerImage);
    // The limit on tries ends the search in crowded scenes; a picture may then hold fewer faces
    // than wanted, or none.
    for (int32_t tries = 0; tries < 40 && static_cast<int32_t>(im.truths.size()) < want; ++tries) {
      const FaceView view = o.views[r.Next() % o.views.size()];
      if (faces[view].empty()) continue;
      const FaceLabel* f = faces[view][r.Next() % faces[view].size()];
      // A face takes at most 0.7 of the shorter side: 210 pixels for a side of 300. If that is
      // below minSize the scene is kept without faces and can only add false positives.
      const double maxB = std::min<double>(o.maxSize, std::min(im.image.w, im.image.h) * 0.7);
      if (maxB < o.minSize) break;
      // Drawing the logarithm gives each doubling of size the same weight, so 20-40 pixels is as
      // likely as 40-80.
      const double B = exp(r.Range(log(static_cast<double>(o.minSize)), log(maxB)));
      // Leaves 0.15 B free at each border. That needs 1.3 B of room, at most 0.91 of the shorter
      // side given the limit on B.
      const double ox = r.Range(0.15 * B, im.image.w - 1.15 * B), oy = r.Range(0.15 * B, im.image.h - 1.15 * B);
      if (ox < 0 || oy < 0) continue;
      bool overlap = false;
      for (const Truth& t : im.truths) {
        // Each side is stretched by 1.3 to the right and downwards, so neighbours keep a gap: a
        // 100-pixel face at x = 0 blocks starts below x = 130 on the rows they share.
        overlap |= ox < t.x + t.side * 1.3 && t.x < ox + B * 1.3 && oy < t.y + t.side * 1.3 && t.y < oy + B * 1.3;
      }
      if (overlap) continue;
      const int32_t roll = o.rolls[r.Next() % o.rolls.size()];
      const Gray* src = get(f->path);
      if (!src) continue;
      Placement pl;
      FacePlacement(*f, &pl);
      pl.mirror = r.Uniform() < 0.5;
      Paste(*src, pl, &im.image, ox, oy, B, roll);
      // The truth box is the unrolled window box handed to Paste; the turn shows only in roll and
      // the eye positions.
      Truth t{};
      t.x = ox; t.y = oy; t.side = B; t.roll = roll; t.view = view;
      t.hasEyes = view == kViewFrontal;
      t.pack = f->pack;
      const double a = roll * M_PI / 180.0, s2 = B / 22.0;
      // Eye midpoint at (11, 7.5) units with each eye 4.5 units away along the rolled eye line.
      // With B = 44, ox = 100 and no roll, the midpoint is x = 122 and the eyes are at 113 and
      // 131.
      const double ex = ox + 11 * s2, ey = oy + 7.5 * s2;
      t.lx = ex - 4.5 * s2 * cos(a); t.ly = ey - 4.5 * s2 * sin(a);
      t.rx = ex + 4.5 * s2 * cos(a); t.ry = ey + 4.5 * s2 * sin(a);
      // Eyes are ordered by x in the picture, not by the person's own left and right. RunDetector
      // orders detected eyes the same way, so they can be compared one to one.
      if (t.lx > t.rx) { std::swap(t.lx, t.rx); std::swap(t.ly, t.ry); }
      im.truths.push_back(t);
    }
    out.push_back(std::move(im));
  }
  // Face pictures of the pack as they are (eyes known).
  int32_t added = 0;
  // Takes the first usable frontal faces in label order, without random draws, and keeps the whole
  // picture at its own size.
  for (const FaceLabel* f : faces[kViewFrontal]) {
    if (added >= o.photos) break;
    if (f->pack != 0) continue;
    const Gray* g = get(f->path);
    if (!g) continue;
    SynthImage im;
    im.name = "photo_" + std::to_string(added);
    im.photo = true;
    im.image = *g;
    Truth t{};
    const double ed = hypot(f->rx - f->lx, f->ry - f->ly);
    // Adding 0.5 moves from pixel indices to coordinates with pixel centres at one half, as Paste
    // uses them.
    const double ex = (f->lx + f->rx) / 2 + 0.5, ey = (f->ly + f->ry) / 2 + 0.5;
    t.side = 22.0 / 9.0 * ed;
    t.x = ex - t.side / 2;
    t.y = ey - 7.5 / 22.0 * t.side;
    t.roll = static_cast<int32_t>(lround(atan2(f->ry - f->ly, f->rx - f->lx) * 180 / M_PI));
    t.view = kViewFrontal;
    t.hasEyes = true;
    t.pack = f->pack;
    t.lx = f->lx + 0.5; t.ly = f->ly + 0.5; t.rx = f->rx + 0.5; t.ry = f->ry + 0.5;
    im.truths.push_back(t);
    out.push_back(std::move(im));
    ++added;
  }
  if (o.degradeShare > 0) {
    // A generator of its own keeps the composites the same whatever share is degraded. Degrading
    // comes after pasting so that face and scene go through the same chain; the truths are not
    // adjusted, so a chain must keep the geometry.
    Rng d(o.seed ^ 0xDE64ADEull);
    for (SynthImage& im : out) {
      if (d.Uniform() >= o.degradeShare) continue;
      const DegradeChain c = DrawDegradeChain(&d, false);
      ApplyDegradeChain(c, d.Next(), &im.image);
      im.degraded = true;
      // LoadSynthSet recovers the degraded flag from this suffix, and the photo flag from the
      // name's prefix.
      im.name += "_degraded";
    }
  }
  return out;
}

// Writes one row per truth into a directory that must already exist. The pack of a truth is not
// stored, so it is lost on reloading.
bool SaveSynthSet(const std::string& dir, const std::vector<SynthImage>& set) {
  std::ofstream csv(dir + "/truth.csv");
  if (!csv) return false;
  csv << "file,x,y,side,roll,view,has_eyes,lx,ly,rx,ry\n";
  for (const SynthImage& im : set) {
    if (!SavePgm(dir + "/" + im.name + ".pgm", im.image)) return false;
    // A picture without faces still gets a row, or it would vanish on loading and its false
    // positives with it.
    if (im.truths.empty()) csv << im.name << ".pgm,,,,,,,,,,\n";
    for (const Truth& t : im.truths) {
      csv << im.name << ".pgm," << t.x << "," << t.y << "," << t.side << "," << t.roll << ","
          << int(t.view) << "," << int(t.hasEyes) << "," << t.lx << "," << t.ly << "," << t.rx << ","
          << t.ry << "\n";
    }
  }
  return static_cast<bool>(csv);
}

// Appends to *set without clearing it. A picture that cannot be loaded ends the call with false,
// leaving the ones before it in the set.
bool LoadSynthSet(const std::string& dir, std::vector<SynthImage>* set) {
  std::ifstream csv(dir + "/truth.csv");
  if (!csv) return false;
  std::string line;
  std::getline(csv, line);
  std::map<std::string, size_t> index;
  while (std::getline(csv, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    if (f.empty()) continue;
    // Rows naming the same file belong to one picture, which is loaded at its first row only.
    auto it = index.find(f[0]);
    if (it == index.end()) {
      SynthImage im;
      im.name = f[0].substr(0, f[0].size() - 4);
      im.photo = im.name.rfind("photo_", 0) == 0;
      im.degraded = im.name.size() > 9 && im.name.compare(im.name.size() - 9, 9, "_degraded") == 0;
      if (!LoadImageGray(dir + "/" + f[0], &im.image)) return false;
      index[f[0]] = set->size();
      set->push_back(std::move(im));
      it = index.find(f[0]);
    }
    // The row of a faceless picture splits into 10 cells, since getline yields nothing after the
    // last comma. The picture has been added by now; only the truth is skipped.
    if (f.size() < 11 || f[1].empty()) continue;
    Truth t{};
    t.x = atof(f[1].c_str()); t.y = atof(f[2].c_str()); t.side = atof(f[3].c_str());
    t.roll = atoi(f[4].c_str()); t.view = FaceView(atoi(f[5].c_str())); t.hasEyes = atoi(f[6].c_str()) != 0;
    t.lx = atof(f[7].c_str()); t.ly = atof(f[8].c_str()); t.rx = atof(f[9].c_str()); t.ry = atof(f[10].c_str());
    (*set)[it->second].truths.push_back(t);
  }
  return true;
}

// Compares position and size only, not view or roll. For a truth of 40 pixels the centre may be
// off by 14 and the detected side may run from 24 to 68.
bool Matches(const Truth& t, const Detection& d) {
  const double tcx = t.x + t.side / 2, tcy = t.y + t.side / 2;
  const double dcx = d.x + d.side / 2, dcy = d.y + d.side / 2;
  const double ratio = d.side / t.side;
  return hypot(dcx - tcx, dcy - tcy) <= 0.35 * t.side && ratio >= 0.6 && ratio <= 1.7;
}

// Needs results[i] to belong to set[i]. Truths below minSize take part in the matching but not in
// the totals.
EvalFigures Score(const std::vector<SynthImage>& set, const std::vector<ImageResult>& results,
                  int32_t minSize) {
  EvalFigures e;
  double rollErr = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    const SynthImage& im = set[i];
    const std::vector<Detection>& dets = results[i].dets;
    const std::vector<int32_t> hits = MatchTruths(im, results[i]);
    std::vector<char> used(dets.size(), 0);
    for (int32_t h : hits) {
      if (h >= 0) used[h] = 1;
    }
    ++e.images;
    for (size_t ti = 0; ti < im.truths.size(); ++ti) {
      const Truth& t = im.truths[ti];
      const int32_t hit = hits[ti];
      if (t.side < minSize) continue;
      const bool found = hit >= 0;
      // The band limits here and for the roll below are repeated as text in PrintFigures and must
      // be changed together.
      const int32_t band = t.side < 24 ? 0 : t.side < 40 ? 1 : t.side < 80 ? 2 : 3;
      e.view[t.view].total++; e.view[t.view].found += found;
      if (t.view == kViewFrontal) {
        e.size[band].total++; e.size[band].found += found;
        const int32_t ar = std::abs(t.roll);
        const int32_t rb = ar < 15 ? 0 : ar < 38 ? 1 : ar < 53 ? 2 : 3;
        e.roll[rb].total++; e.roll[rb].found += found;
      }
      e.total++;
      e.found += found;
      if (found && t.view == kViewFrontal) {
        const Detection& d = dets[hit];
        // Brings the difference into -180 to 180: 170 against -170 gives 340, then -20, an error
        // of 20 degrees.
        double dr = d.roll - t.roll;
        while (dr > 180) dr -= 360;
        while (dr < -180) dr += 360;
        rollErr += fabs(dr);
        ++e.rollFaces;
        if (t.hasEyes) {
          // Counted before asking whether the detector gave eyes, so a found face without an eye
          // pair lowers the eye figure.
          ++e.eyeFaces;
          if (d.hasEyes) {
            const double ed = hypot(t.rx - t.lx, t.ry - t.ly);
            const double e1 = hypot(d.lx - t.lx, d.ly - t.ly), e2 = hypot(d.rx - t.rx, d.ry - t.ry);
            // The worse eye decides: with eyes 40 pixels apart, both must be within 6.
            if (std::max(e1, e2) <= 0.15 * ed) ++e.eyeWithin15;
          }
        }
      }
    }
    for (size_t k = 0; k < dets.size(); ++k) {
      if (used[k]) continue;
      // A detection on a truth below the size floor is neither hit nor miss.
      bool onSmall = false;
      // All truths are tested, so a second box on a face already found is not counted as a false
      // positive either.
      for (const Truth& t : im.truths) onSmall |= Matches(t, dets[k]);
      if (!onSmall) ++e.falsePositives;
    }
  }
  e.recall = e.total ? static_cast<double>(e.found) / e.total : 0;
  e.fpPerImage = e.images ? static_cast<double>(e.falsePositives) / e.images : 0;
  e.rollErrorMean = e.rollFaces ? rollErr / e.rollFaces : 0;
  return e;
}

// Rows whose band holds no truth are left out. The label arrays are indexed by the view value and
// by Score's band numbers, so their order matters.
void PrintFigures(FILE* f, const char* title, const EvalFigures& e) {
  auto r = [](const Band& b) { return b.total ? static_cast<double>(b.found) / b.total : 0.0; };
  fprintf(f, "%s: recall %.3f (%d/%d), false positives per image %.3f (%d on %d images)\n", title,
          e.recall, e.found, e.total, e.fpPerImage, e.falsePositives, e.images);
  const char* views[3] = {"frontal", "half profile", "profile"};
  for (int i = 0; i < 3; ++i) {
    if (e.view[i].total) fprintf(f, "  %-13s recall %.3f (%d/%d)\n", views[i], r(e.view[i]), e.view[i].found, e.view[i].total);
  }
  const char* sizes[4] = {"<24 px", "24-39 px", "40-79 px", ">=80 px"};
  for (int i = 0; i < 4; ++i) {
    if (e.size[i].total) fprintf(f, "  frontal %-9s recall %.3f (%d/%d)\n", sizes[i], r(e.size[i]), e.size[i].found, e.size[i].total);
  }
  const char* rolls[4] = {"roll 0-14", "roll 15-37", "roll 38-52", "roll 53+"};
  for (int i = 0; i < 4; ++i) {
    if (e.roll[i].total) fprintf(f, "  frontal %-10s recall %.3f (%d/%d)\n", rolls[i], r(e.roll[i]), e.roll[i].found, e.roll[i].total);
  }
  if (e.rollFaces) fprintf(f, "  mean roll error %.1f degrees over %d found frontal faces\n", e.rollErrorMean, e.rollFaces);
  if (e.eyeFaces) {
    fprintf(f, "  eyes within 0.15 eye distance: %.3f (%d/%d found frontal faces)\n",
            static_cast<double>(e.eyeWithin15) / e.eyeFaces, e.eyeWithin15, e.eyeFaces);
  }
}

// Each picture gets its own detector, and each task writes only its own slot of res, which is
// sized beforehand, so no lock is needed. If a detector cannot be created the slot stays empty and
// the picture's faces count as missed.
std::vector<ImageResult> RunDetector(const DqModelSet* models, const std::vector<SynthImage>& set,
                                     const EvalOptions& o) {
  std::vector<ImageResult> res(set.size());
  static const int16_t kUpright[] = {0, kDqAngleListEnd};
  // The angles the engine asks for (its detection path searches these).
  static const int16_t kEngine[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180,
                                    kDqAngleListEnd};
  ParallelFor(static_cast<int32_t>(set.size()), [&](int32_t i) {
    DqParams p{};
    p.size = sizeof(DqParams);
    p.flags = (o.eyes ? DQ_FLAG_EYE_SEARCH : 0u) |
              (o.uprightOnly ? (DQ_FLAG_NO_HALF_PROFILE | DQ_FLAG_NO_PROFILE) : 0u);
    // The upright list wins over the engine's; with neither option the null leaves the angles to
    // the detector.
    p.angles = o.uprightOnly ? kUpright : o.engineAngles ? kEngine : nullptr;
    DqDetector* d = nullptr;
    if (DqDetectorCreate(&DefaultHeap, &p, &d) < 0 || !d) return;
    // The replacement must be in place before Detect runs; a null argument keeps the set the
    // detector was created with.
    if (models) d->models = models;
    DqImage img = FrameOf(set[i].image);
    DqOps(d)->Detect(d, &img, nullptr, nullptr);
    // Resizes each found box about its centre and searches the eyes again, to show how box size
    // affects them. A 100-pixel box at x = 50 with scale 0.8 becomes 80 pixels at x = 60.
    if (o.eyeBoxScale > 0 && o.eyes) {
      for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
        DqFaceTrack* t = DqTrackOf(n);
        const GtRect r = t->rect;
        const int32_t side = static_cast<int32_t>(lround(r.width * o.eyeBoxScale));
        const int32_t x = static_cast<int32_t>(lround(r.x + (r.width - side) / 2.0));
        const int32_t y = static_cast<int32_t>(lround(r.y + (r.height - side) / 2.0));
        t->rect = t->outRect = GtRect{x, y, side, side};
        // Roll returns to the view's own value and the histories are emptied, so the new search
        // does not build on the first one's result.
        t->face.roll = t->viewRoll;
        t->eyeHistoryCount[0] = t->eyeHistoryCount[1] = 0;
        t->rollCount = 0;
      }
      DqFindEyes(d);
    }
    // Runs after the rescaling above, so with both options on, the truths are matched against the
    // rescaled boxes.
    if (o.trueBoxEyes && o.eyes) {
      // Put every track that matches a frontal truth with known eyes on the
      // true box and search the eyes again there (history cleared, as for a
      // new face).
      std::vector<char> taken(set[i].truths.size(), 0);
      for (DqListNode* n = d->faces.next; n != &d->faces; n = n->next) {
        DqFaceTrack* t = DqTrackOf(n);
        Detection det;
        det.x = t->outRect.x;
        det.y = t->outRect.y;
        det.side = (t->outRect.width + t->outRect.height) / 2.0;
        for (size_t k = 0; k < set[i].truths.size(); ++k) {
          const Truth& tr = set[i].truths[k];
          // A truth is given to one track only; a second track on the same face keeps its own box.
          if (taken[k] || tr.view != kViewFrontal || !tr.hasEyes || !Matches(tr, det)) continue;
          taken[k] = 1;
          const int32_t side = static_cast<int32_t>(lround(tr.side));
          const GtRect box = {static_cast<int32_t>(lround(tr.x)), static_cast<int32_t>(lround(tr.y)), side, side};
          t->rect = t->outRect = box;
          t->face.roll = t->viewRoll;
          break;
        }
        // Done for unmatched tracks too, as DqFindEyes below runs on the whole detector.
        t->eyeHistoryCount[0] = t->eyeHistoryCount[1] = 0;
        t->rollCount = 0;
      }
      DqFindEyes(d);
    }
    for (const DqFace* f = DqOps(d)->NextFace(d, nullptr); f; f = DqOps(d)->NextFace(d, f)) {
      Detection det;
      det.x = f->rect.x;
      det.y = f->rect.y;
      // Detection has a single side, so a box that is not square is represented by the mean of
      // width and height.
      det.side = (f->rect.width + f->rect.height) / 2.0;
      det.roll = f->roll;
      det.outOfPlane = f->outOfPlane;
      // Both eyes are needed for a usable pair; eyeCount still tells one found eye from none.
      det.hasEyes = f->firstEye.width > 0 && f->secondEye.width > 0;
      det.eyeCount = (f->firstEye.width > 0) + (f->secondEye.width > 0);
      if (det.hasEyes) {
        // The centres are fixed-point numbers in 1/1024 pixel.
        det.lx = f->eyeCentres[0] / 1024.0; det.ly = f->eyeCentres[1] / 1024.0;
        det.rx = f->eyeCentres[2] / 1024.0; det.ry = f->eyeCentres[3] / 1024.0;
        if (det.lx > det.rx) { std::swap(det.lx, det.rx); std::swap(det.ly, det.ry); }
      }
      res[i].dets.push_back(det);
    }
    DqOps(d)->Destroy(d);
  });
  return res;
}

EvalFigures EvaluateDetector(const DqModelSet* models, const std::vector<SynthImage>& set,
                             const EvalOptions& o) {
  // minSize acts in the scoring only; the detector is not told about it.
  return Score(set, RunDetector(models, set, o), o.minSize);
}

// Goes through the truths in order and gives each the first free detection that fits, not the
// nearest. A detection serves one truth at most, and -1 marks a miss.
std::vector<int32_t> MatchTruths(const SynthImage& im, const ImageResult& r) {
  std::vector<int32_t> hit(im.truths.size(), -1);
  std::vector<char> used(r.dets.size(), 0);
  for (size_t t = 0; t < im.truths.size(); ++t) {
    for (size_t k = 0; k < r.dets.size(); ++k) {
      if (!used[k] && Matches(im.truths[t], r.dets[k])) {
        hit[t] = static_cast<int32_t>(k);
        used[k] = 1;
        break;
      }
    }
  }
  return hit;
}

// Both result lists must come from the same set. Only frontal truths of at least minSize that both
// runs found are compared.
BoxChanges CompareBoxes(const std::vector<SynthImage>& set, const std::vector<ImageResult>& a,
                        const std::vector<ImageResult>& b, int32_t minSize) {
  BoxChanges c;
  for (size_t i = 0; i < set.size(); ++i) {
    const SynthImage& im = set[i];
    const auto ha = MatchTruths(im, a[i]), hb = MatchTruths(im, b[i]);
    for (size_t t = 0; t < im.truths.size(); ++t) {
      const Truth& tr = im.truths[t];
      if (tr.side < minSize || tr.view != kViewFrontal || ha[t] < 0 || hb[t] < 0) continue;
      const Detection& da = a[i].dets[ha[t]];
      const Detection& db = b[i].dets[hb[t]];
      ++c.both;
      // A face the second run reports as turned is counted as that alone; its box is not compared.
      if (db.outOfPlane != 0) {
        ++c.turned;
        continue;
      }
      const double move = hypot(db.x + db.side / 2 - da.x - da.side / 2, db.y + db.side / 2 - da.y - da.side / 2);
      // The tolerance is 2 percent of the first box: for a side of 50, a centre shift or a size
      // change of more than 1 pixel counts as moved.
      if (move > 0.02 * da.side || fabs(db.side / da.side - 1) > 0.02) ++c.moved;
    }
  }
  return c;
}
