/*
 * Turns packs of faces and scenes into labelled records, renders windows from their images and
 * readies those windows for the detector's own evaluation code. Label positions are in pixels of
 * what LoadImageGray returns for the record's path, including the shrunk working copy behind a
 * prefixed path. A patch drawn by RenderWindow goes to MakePatchWindow for its integrals and
 * contrast, and ContextOf then points a classifier context at the result. PlaneEval serves a whole
 * plane instead and needs Set before SetScale. Contexts and detector records point into the
 * objects they were made from, which must outlive them.
 */
#include "dq_common.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>

#include "csv.h"
#include "engine_path.h"
#include "gray_io.h"
#include "wider.h"

namespace {

using toolcsv::Column;

// The photos' faces taken as frontal training faces: of typical pose, at
// most partly occluded, any blur.
constexpr int32_t kWiderMaxOcclusion = 1, kWiderMaxBlur = 2;

std::vector<std::vector<std::string>> ReadCsv(const std::string& path,
                                              std::vector<std::string>* header) {
  return toolcsv::Read(path, header);
}

}  // namespace

bool LoadImageGray(const std::string& path, Gray* out) {
  const size_t n = strlen(kEngineCopyPrefix);
  if (path.compare(0, n, kEngineCopyPrefix) == 0) {
    YuyvImage y;
    double k = 1;
    // The scale factor k is dropped here; the loaders below work it out again from the photo's
    // size to bring boxes and eyes into the working copy's pixels.
    return LoadYuyvJpeg(path.substr(n), &y) && EngineCopyLuma(y, out, &k);
  }
  return toolimage::LoadGray(path, &out->p, &out->w, &out->h);
}

bool SavePgm(const std::string& path, const Gray& g) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
    return toolimage::SaveGrayPng(path, g.p, g.w, g.h);
  }
  return toolimage::SaveGrayPgm(path, g.p, g.w, g.h);
}

DqImage FrameOf(const Gray& g) {
  DqImage img{};
  img.size = sizeof(DqImage);
  img.width = static_cast<uint32_t>(g.w);
  img.height = static_cast<uint32_t>(g.h);
  img.stride = g.w;
  img.format = DQ_FORMAT_GREY;
  // The record borrows the pixels, so g must stay alive and its vector unresized while the record
  // is in use.
  img.data = g.p.data();
  return img;
}

Gray MirrorGray(const Gray& g) {
  Gray m = g;
  for (int32_t y = 0; y < g.h; ++y) {
    // Reads from g and not from m, whose left half is already overwritten once x passes the
    // middle. In a row of 5, column 0 takes column 4 and column 2 keeps its value.
    for (int32_t x = 0; x < g.w; ++x) m.p[static_cast<size_t>(y) * g.w + x] = g.at(g.w - 1 - x, y);
  }
  return m;
}

uint64_t HashText(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // The unsigned type keeps bytes above 127 from being sign-extended before the XOR, so the hash
  // does not depend on the platform's char. The product wraps modulo 2^64 by design of the
  // unsigned type.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<FaceLabel> LoadFaceLabels(const std::string& root) {
  const toolsplit::Splitter splitter(root);
  std::vector<FaceLabel> out;
  std::vector<std::string> hd;
  // CUHK: five manual points; the head-turn bins of the "_YAW_ID_N" pictures.
  for (const auto& r : ReadCsv(root + "/faces/cuhk80/points.csv", &hd)) {
    FaceLabel f;
    f.name = r[0];
    f.path = root + "/faces/cuhk80/" + r[0];
    f.pack = 0;
    f.split = splitter.PartOf("cuhk80", r[0]);
    f.hasEyes = true;
    f.markedEyes = true;
    f.lx = atof(r[1].c_str());
    f.ly = atof(r[2].c_str());
    f.rx = atof(r[3].c_str());
    f.ry = atof(r[4].c_str());
    f.nx = atof(r[5].c_str());
    f.ny = atof(r[6].c_str());
    f.mx = (atof(r[7].c_str()) + atof(r[9].c_str())) / 2;
    f.my = (atof(r[8].c_str()) + atof(r[10].c_str())) / 2;
    const size_t slash = r[0].find('/');
    // A name without a slash gives npos, and npos + 1 wraps to 0, so the whole name is kept. For
    // "_45_12_3", atoi starts after the underscore and stops at the next one, giving 45; names
    // without the leading underscore keep yaw 0.
    const std::string base = r[0].substr(slash + 1);
    int32_t yaw = 0;
    if (!base.empty() && base[0] == '_') yaw = atoi(base.c_str() + 1);
    const double ed = hypot(f.rx - f.lx, f.ry - f.ly);
    // Nose offset from the midpoint of the eyes, in eye distances; the floor of 1 avoids a
    // division by zero. With eyes at x 40 and 80 and the nose at 70 it is 10 / 40 = 0.25, and such
    // a face is dropped below unless its yaw bin already made it a half profile.
    const double nose = (f.nx - (f.lx + f.rx) / 2) / std::max(1.0, ed);
    f.view = (yaw <= -40 || yaw >= 40) ? kViewHalf : kViewFrontal;
    if (f.view == kViewFrontal && fabs(nose) > 0.22) continue;  // turned, unbinned
    f.noseRight = nose > 0;
    out.push_back(f);
  }
  // UTKFace crops: eye centres from the teacher's eye rings; dlib's turned
  // filters mark half profiles.
  {
    const auto rows = ReadCsv(root + "/faces/utk200/labels.csv", &hd);
    const int32_t cv = Column(hd, "view"), c0 = Column(hd, "x0");
    for (const auto& r : rows) {
      // The 68 points take 136 consecutive columns as x, y pairs from c0 on. Rows that are too
      // short or have an empty first coordinate carry no points and are skipped.
      if (c0 < 0 || static_cast<int32_t>(r.size()) < c0 + 136 || r[c0].empty()) continue;
      auto pt = [&](int32_t i, double* x, double* y) {
        *x = atof(r[c0 + 2 * i].c_str());
        *y = atof(r[c0 + 2 * i + 1].c_str());
      };
      FaceLabel f;
      f.name = r[0];
      f.path = root + "/faces/utk200/" + r[0];
      f.pack = 1;
      f.split = splitter.PartOf("utk200", r[0]);
      f.hasEyes = true;
      f.markedEyes = true;
      double sx = 0, sy = 0, x, y;
      // In the 68-point layout, 36 to 41 ring the image-left eye and 42 to 47 the image-right one,
      // so the mean of six points stands for the centre. Points 48 and 54 are the mouth corners
      // and 30 is the nose tip.
      for (int32_t i = 36; i < 42; ++i) { pt(i, &x, &y); sx += x; sy += y; }
      f.lx = sx / 6; f.ly = sy / 6;
      sx = sy = 0;
      for (int32_t i = 42; i < 48; ++i) { pt(i, &x, &y); sx += x; sy += y; }
      f.rx = sx / 6; f.ry = sy / 6;
      double ax, ay, bx, by;
      pt(48, &ax, &ay);
      pt(54, &bx, &by);
      f.mx = (ax + bx) / 2;
      f.my = (ay + by) / 2;
      pt(30, &f.nx, &f.ny);
      const int32_t view = atoi(r[cv].c_str());
      f.view = (view == 1 || view == 2) ? kViewHalf : kViewFrontal;
      if (view >= 3) continue;
      const double ed = hypot(f.rx - f.lx, f.ry - f.ly);
      f.noseRight = f.nx > (f.lx + f.rx) / 2;
      // A half profile must show its direction clearly, because noseRight is taken from the same
      // offset. With eyes 60 pixels apart and the nose 8 off the middle, 8 / 60 = 0.13 is too
      // little and the face is left out.
      if (f.view == kViewHalf && fabs((f.nx - (f.lx + f.rx) / 2) / ed) < 0.15) continue;
      out.push_back(f);
    }
  }
  // UMIST: turning sequences without points. The first quarter of each
  // sequence is near profile, the middle half turned about 45 degrees; the
  // crops hold the head, so the face box is a fixed square of the crop.
  {
    const auto rows = ReadCsv(root + "/faces/umist/index.csv", &hd);
    std::vector<std::vector<std::string>> bySubject;
    std::string last;
    for (const auto& r : rows) {
      // Only neighbouring rows are grouped, so the index must keep a subject's rows together and
      // in turning order. A subject split in two would count as two sequences, each with its own t
      // from 0.
      if (r[1] != last) bySubject.emplace_back();
      last = r[1];
      bySubject.back().push_back(r[0]);
    }
    for (const auto& files : bySubject) {
      const size_t n = files.size();
      for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        FaceLabel f;
        f.name = files[i];
        f.subject = files[i].substr(0, 2);
        f.path = root + "/faces/umist/" + files[i];
        f.pack = 2;
        // Whole subjects fall on one side.
        f.split = splitter.PartOf("umist", files[i]);
        f.noseRight = true;
        // Of 40 pictures, numbers 0 to 8 become profiles and 12 to 23 half profiles. Those between
        // the two ranges and after them are dropped.
        if (t < 0.22) f.view = kViewProfile;
        else if (t >= 0.3 && t < 0.6) f.view = kViewHalf;
        else continue;
        f.bx = 46;
        f.by = 60;
        f.bs = 70;
        out.push_back(f);
      }
    }
  }
  // caltech36: web crops of upright frontal faces without points, aligned by
  // the fixed eye geometry of the crops (dq_eval caltech-eyes: the medians of
  // the eye search over 567 of 600 training crops).
  for (const auto& r : ReadCsv(root + "/faces/caltech36/index.csv", &hd)) {
    if (r.empty()) continue;
    FaceLabel f;
    f.name = "caltech36/" + r[0];
    f.path = root + "/faces/caltech36/" + r[0];
    f.pack = 3;
    f.split = splitter.PartOf("caltech36", r[0]);
    f.hasEyes = true;
    f.lx = 12.2;
    f.ly = 13.0;
    f.rx = 23.2;
    f.ry = 13.0;
    f.mx = 17.7;
    // The mouth lies 1.07 eye distances below the eyes, here 13 + 1.07 * 11 = 24.77. The eyes are
    // 9 units apart in the 22-unit window, so sourceSide becomes 22 / 9 * 11, about 26.9 pixels.
    f.my = 13.0 + 1.07 * 11.0;
    f.nx = 17.7;
    f.ny = 19.0;
    f.sourceSide = 22.0 / 9.0 * 11.0;
    out.push_back(f);
  }
  // wider400: the faces of photos of people, upright boxes without points,
  // in the engine's working copy of the photo (the run time detects there).
  // Faces of typical pose that are at most partly occluded become frontal
  // faces, their eyes placed by the 22-unit window's geometry in the box.
  const BoxConvention conv = TrainingBoxConvention();
  // Design trials: DQ_WIDER_MAX_OCCLUSION and DQ_WIDER_MAX_BLUR change which
  // faces are taken.
  const char* eo = getenv("DQ_WIDER_MAX_OCCLUSION");
  const char* eb = getenv("DQ_WIDER_MAX_BLUR");
  // A variable that is set but holds no number reads as 0, which admits only faces of level 0.
  const int32_t maxOcclusion = eo ? atoi(eo) : kWiderMaxOcclusion;
  const int32_t maxBlur = eb ? atoi(eb) : kWiderMaxBlur;
  for (const Photo& p : LoadWiderPhotos(root)) {
    const int32_t longer = std::max(p.width, p.height);
    // The longer side is brought down to 320 but never enlarged: 640 by 480 gives k = 0.5, and 300
    // by 200 stays at 1.
    const double k = longer > 320 ? 320.0 / longer : 1.0;
    for (size_t i = 0; i < p.faces.size(); ++i) {
      const PhotoFace& pf = p.faces[i];
      if (!pf.valid || pf.pose != 0 || pf.occlusion > maxOcclusion || pf.blur > maxBlur) continue;
      double bx, by, side;
      FaceBoxOf(pf, conv, &bx, &by, &side);
      side *= k;
      // The side is already scaled, so the limit counts working-copy pixels. A 24-pixel face in a
      // photo 1280 wide shrinks to 6 and is dropped.
      if (side < 10) continue;
      const double cx = (bx * k) + side / 2, cy = (by * k) + side / 2;
      FaceLabel f;
      // The number counts all faces of the photo, skipped ones too, so a face keeps its name when
      // the occlusion and blur limits change.
      f.name = "wider400/" + p.file + "#" + std::to_string(i);
      f.path = std::string(kEngineCopyPrefix) + p.path;
      f.pack = 4;
      f.split = p.part;
      f.hasEyes = true;
      // Index coordinates (pixel centres at whole numbers).
      const double ex = cx - 0.5, ey = cy - 3.5 / 22.0 * side - 0.5, ed = 9.0 / 22.0 * side;
      f.lx = ex - ed / 2;
      f.ly = ey;
      f.rx = ex + ed / 2;
      f.ry = ey;
      f.mx = ex;
      f.my = ey + 1.07 * ed;
      f.nx = ex;
      f.ny = ey + 0.55 * ed;
      f.sourceSide = side;
      out.push_back(f);
    }
  }
  return out;
}

std::vector<SceneFile> LoadSceneList(const std::string& root) {
  const toolsplit::Splitter splitter(root);
  std::vector<SceneFile> out;
  for (const char* pack : {"scenes", "colour"}) {
    const std::string dir = root + "/negatives/" + pack;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0) names.push_back(n);
      }
      closedir(d);
    }
    // readdir promises no order, so sorting makes the list the same on every machine. A folder
    // that cannot be opened adds nothing.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      SceneFile f;
      f.name = std::string(pack) + "/" + n;
      f.path = dir + "/" + n;
      f.split = splitter.PartOf(pack, n);
      out.push_back(f);
    }
  }
  // Photos of people, in the engine's working copy, with every face boxed.
  const BoxConvention conv = DetectorBoxConvention();
  for (const Photo& p : LoadWiderPhotos(root)) {
    SceneFile f;
    f.name = "wider400/" + p.file;
    f.path = std::string(kEngineCopyPrefix) + p.path;
    f.split = p.part;
    f.hasFaces = true;
    const int32_t longer = std::max(p.width, p.height);
    const double k = longer > 320 ? 320.0 / longer : 1.0;
    for (const PhotoFace& pf : p.faces) {
      double x, y, side;
      // Boxes are stored for invalid faces as well, since the list marks where no negative may be
      // cut. Each face adds three numbers, scaled by k to match the image that the prefixed path
      // loads.
      FaceBoxOf(pf, conv, &x, &y, &side);
      f.faceBoxes.push_back(x * k);
      f.faceBoxes.push_back(y * k);
      f.faceBoxes.push_back(side * k);
    }
    out.push_back(f);
  }
  return out;
}

void RenderWindow(const Gray& src, const Placement& pl, int32_t n, uint32_t scale,
                  std::vector<uint8_t>* patch) {
  const int32_t P = n + 2;
  patch->assign(static_cast<size_t>(P) * P, 0);
  const double k = pl.srcLength / pl.modelLength;  // source pixels per model unit
  const double unit = 1024.0 / scale;               // model units per window pixel
  const double srcPerPixel = k * unit;
  // Samples per axis and window pixel, about one per source pixel up to 8. If 40 source pixels
  // become 9 units at scale 2048, k is 4.44, a window pixel covers 2.22 source pixels, and 3 by 3
  // samples are averaged.
  const int32_t sub = std::clamp(static_cast<int32_t>(ceil(srcPerPixel)), 1, 8);
  const double cr = cos(-pl.roll * M_PI / 180.0), sr = sin(-pl.roll * M_PI / 180.0);
  const double ct = cos(pl.theta), st = sin(pl.theta);
  auto sample = [&](double x, double y) {
    x = std::clamp(x, 0.0, src.w - 1.0);
    y = std::clamp(y, 0.0, src.h - 1.0);
    // Stopping at w - 2 leaves room for the right neighbour; at the last column fx becomes 1
    // instead. A source one pixel wide uses column 0 for both, but an empty source is not allowed.
    const int32_t x0 = std::min(static_cast<int32_t>(x), src.w - 2 < 0 ? 0 : src.w - 2);
    const int32_t y0 = std::min(static_cast<int32_t>(y), src.h - 2 < 0 ? 0 : src.h - 2);
    const int32_t x1 = std::min(x0 + 1, src.w - 1), y1 = std::min(y0 + 1, src.h - 1);
    const double fx = x - x0, fy = y - y0;
    return (src.at(x0, y0) * (1 - fx) + src.at(x1, y0) * fx) * (1 - fy) +
           (src.at(x0, y1) * (1 - fx) + src.at(x1, y1) * fx) * fy;
  };
  for (int32_t py = 0; py < P; ++py) {
    for (int32_t px = 0; px < P; ++px) {
      double acc = 0;
      for (int32_t sy = 0; sy < sub; ++sy) {
        for (int32_t sx = 0; sx < sub; ++sx) {
          // Subtracting 1 puts patch column 1 at model coordinate 0, and column 0 is the border.
          // With unit 1 and sub 2, column 1 samples at 0.25 and 0.75, the centres of its halves.
          const double mu = (px - 1 + (sx + 0.5) / sub) * unit - pl.tx;
          const double mv = (py - 1 + (sy + 0.5) / sub) * unit - pl.ty;
          double qx = mu * cr - mv * sr, qy = mu * sr + mv * cr;
          // The flip comes after the roll is undone and before the turn by theta, so it mirrors
          // the face about its own axis, whatever its slant in the source.
          if (pl.mirror) qx = -qx;
          const double X = pl.ax + k * (qx * ct - qy * st);
          const double Y = pl.ay + k * (qx * st + qy * ct);
          acc += sample(X, Y);
        }
      }
      const int32_t v = static_cast<int32_t>(lround(acc / (sub * sub)));
      (*patch)[static_cast<size_t>(py) * P + px] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

void MakePatchWindow(const uint8_t* patch, int32_t n, int32_t side, uint32_t scale,
                     PatchWindow* w) {
  const int32_t P = n + 2;
  w->n = n;
  w->side = side;
  w->scale = scale;
  w->I.assign(static_cast<size_t>(P) * P, 0);
  w->Q.assign(static_cast<size_t>(P) * P, 0);
  const GtRect all = {0, 0, P, P};
  DqBuildPatchIntegrals(static_cast<uint32_t>(P), patch, static_cast<uint32_t>(P), w->I.data(),
                        w->Q.data(), 0, nullptr, &all, 0);
  // The window evaluation's own contrast test, run on a detector record that
  // holds just this patch and no model.
  static const DqModelSet kEmpty = {};
  DqDetector d{};
  DqFrameStats st{};
  st.varianceShift = kTrainVarianceShift;
  DqBuffer ib{}, qb{};
  ib.width = qb.width = static_cast<uint32_t>(P);
  ib.height = qb.height = static_cast<uint32_t>(P);
  ib.pixels = w->I.data();
  qb.pixels = w->Q.data();
  d.stats = &st;
  d.integral = &ib;
  d.squared = &qb;
  d.models = &kEmpty;
  d.windowSide = side;
  d.scale = scale;
  d.areaNorm = DqAreaNorm(scale);
  d.searchRegion = GtRect{0, 0, P, P};
  DqShiftPair(&d, static_cast<uint32_t>(n), &d.shiftA, &d.shiftB);
  DqEvaluateWindow(&d, 1, 1, DQ_EVAL_MEASURE_CONTRAST | DQ_EVAL_SKIP_PRECHECK);
  w->contrast = d.contrastNorm;
}

DqWindowContext ContextOf(const PatchWindow& w, const DqFeatureTable* table) {
  DqWindowContext c{};
  const int32_t P = w.n + 2;
  c.integral = w.I.data();
  c.stride = static_cast<uint32_t>(P);
  c.scale = w.scale;
  c.roll = 0;
  // Whole part of the Q10 scale: 2560, or 2.5, gives a step of 2. With side 22 the window is 55
  // pixels and P is 57, so a cell row is 114 entries.
  c.cellStep = static_cast<int32_t>(w.scale >> 10);
  c.cellRowStep = P * c.cellStep;
  c.windowSide = w.side;
  c.contrastNorm = w.contrast;
  c.areaNorm = DqAreaNorm(w.scale);
  c.tolerance = 0;
  c.features = table;
  return c;
}

void PlaneEval::Set(const uint8_t* luma, int32_t width, int32_t height, uint32_t sqShift) {
  w = width;
  h = height;
  I.assign(static_cast<size_t>(w) * h, 0);
  Q.assign(static_cast<size_t>(w) * h, 0);
  const GtRect all = {0, 0, w, h};
  DqBuildIntegral(static_cast<uint32_t>(w), luma, static_cast<uint32_t>(w), I.data(), nullptr, &all, 0);
  DqBuildSquaredIntegral(static_cast<uint32_t>(w), luma, static_cast<uint32_t>(w), Q.data(), sqShift,
                         nullptr, &all, 0);
  // Clears everything a caller put in d, so models, side and scale must be set again after each
  // Set. The luma is borrowed and must outlive the evaluations; the pointers to members also mean
  // that a copied PlaneEval still refers to the first one.
  d = DqDetector{};
  stats = DqFrameStats{};
  stats.varianceShift = kTrainVarianceShift;
  lb.width = ib.width = qb.width = static_cast<uint32_t>(w);
  lb.height = ib.height = qb.height = static_cast<uint32_t>(h);
  lb.pixels = const_cast<uint8_t*>(luma);
  ib.pixels = I.data();
  qb.pixels = Q.data();
  d.stats = &stats;
  d.luma = &lb;
  d.integral = &ib;
  d.squared = &qb;
  d.sqShift = sqShift;
  d.searchRegion = GtRect{0, 0, w, h};
}

void PlaneEval::SetScale(int32_t side, uint32_t scale) {
  d.windowSide = side;
  d.scale = scale;
  d.areaNorm = DqAreaNorm(scale);
  // The product is taken in 64 bits before the shift; side 22 at scale 1536 gives 33 pixels.
  const uint32_t n = static_cast<uint32_t>((static_cast<uint64_t>(side) * scale) >> 10);
  DqShiftPair(&d, n, &d.shiftA, &d.shiftB);
}

int32_t ToolThreads() {
  const char* e = getenv("DQ_THREADS");
  int32_t t = e ? atoi(e) : 8;
  // Unset means 8, while 0 or text without a number ends up as 1.
  return std::clamp(t, 1, 8);
}

void ParallelFor(int32_t n, const std::function<void(int32_t)>& body) {
  const int32_t t = std::min(ToolThreads(), std::max(1, n));
  if (t <= 1) {
    for (int32_t i = 0; i < n; ++i) body(i);
    return;
  }
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < t; ++k) {
    // Thread k takes k, k + t, k + 2t and so on: with 10 items and 4 threads, thread 1 runs 1, 5
    // and 9. k is captured by value because the loop goes on changing it. The rest is by
    // reference, which holds since all threads are joined before returning. An exception leaving
    // body on a thread would end the program.
    threads.emplace_back([&, k]() {
      for (int32_t i = k; i < n; i += t) body(i);
    });
  }
  for (auto& th : threads) th.join();
}
