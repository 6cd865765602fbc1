// Annotation files (contract in fxkit/annotation.h).
#include "fxkit/annotation.h"

#include <math.h>

#include <fstream>
#include <sstream>

namespace fxkit {

namespace {

// Reads x, y, width and height in that order and fails on the first value that is missing or not a
// number. Values read before the failure are already stored, so the caller must discard the
// result.
bool ParseRect(std::istringstream& in, GtRect* r) {
  return static_cast<bool>(in >> r->x >> r->y >> r->width >> r->height);
}

// Reads whitespace-separated "x,y" tokens to the end of the line. A space after the comma breaks a
// point: "12, 30" yields the token "12,", whose empty second half makes stoi throw.
bool ParsePoints(std::istringstream& in, std::vector<GtPoint>* pts) {
  pts->clear();
  std::string tok;
  while (in >> tok) {
    const size_t comma = tok.find(',');
    if (comma == std::string::npos) return false;
    try {
      pts->push_back(GtPoint{std::stoi(tok.substr(0, comma)), std::stoi(tok.substr(comma + 1))});
    } catch (...) {
      // stoi throws both for text that is no number and for values outside int; either one rejects
      // the whole line.
      return false;
    }
  }
  // A key without points counts as an error, so callers with no size test of their own still
  // refuse an empty list.
  return !pts->empty();
}

// Moves the origin to the corner of r, then scales. With r at (100, 50) and f 2, the point (130,
// 90) becomes (60, 80).
GtPoint MapPoint(GtPoint p, const GtRect& r, int32_t f) {
  return GtPoint{f * (p.x - r.x), f * (p.y - r.y)};
}
// Only the position depends on the origin of r; width and height are just multiplied.
GtRect MapRect(GtRect q, const GtRect& r, int32_t f) {
  return GtRect{f * (q.x - r.x), f * (q.y - r.y), f * q.width, f * q.height};
}
std::vector<GtPoint> MapPoints(const std::vector<GtPoint>& v, const GtRect& r, int32_t f) {
  std::vector<GtPoint> out;
  for (const GtPoint& p : v) out.push_back(MapPoint(p, r, f));
  return out;
}

}  // namespace

// Reads one "key values" entry per line into a freshly reset annotation. It stops at the first bad
// line and names it in error, which may be null. After a false return, *a may be partly filled and
// should not be used.
bool LoadAnnotation(const std::string& path, Annotation* a, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  *a = Annotation();
  std::string line;
  int lineNo = 0;
  while (std::getline(file, line)) {
    ++lineNo;
    const size_t hash = line.find('#');
    // Cuts the line at the first '#', so a note may follow the values. Since the cut applies to
    // every line, no value can contain that character.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string key;
    // Blank and comment-only lines are skipped after lineNo was raised, so reported numbers match
    // the file.
    if (!(in >> key)) continue;
    bool ok = true;
    if (key == "image") {
      // Extraction stops at whitespace, so an image name cannot contain spaces.
      ok = static_cast<bool>(in >> a->image);
    } else if (key == "face") {
      ok = ParseRect(in, &a->face);
    } else if (key == "roll") {
      ok = static_cast<bool>(in >> a->roll);
    } else if (key == "left_eye") {
      ok = ParseRect(in, &a->leftEye);
    } else if (key == "right_eye") {
      ok = ParseRect(in, &a->rightEye);
    } else if (key == "mouth") {
      ok = ParseRect(in, &a->mouth);
    } else if (key == "left_eye_ring") {
      // Six points per ring is what LandmarkBuffer has slots for; the lip counts of 12 and 6 below
      // match its slots too.
      ok = ParsePoints(in, &a->leftEyeRing) && a->leftEyeRing.size() == 6;
    } else if (key == "right_eye_ring") {
      ok = ParsePoints(in, &a->rightEyeRing) && a->rightEyeRing.size() == 6;
    } else if (key == "left_iris") {
      ok = static_cast<bool>(in >> a->leftIris.x >> a->leftIris.y >> a->leftIris.radius);
    } else if (key == "right_iris") {
      ok = static_cast<bool>(in >> a->rightIris.x >> a->rightIris.y >> a->rightIris.radius);
    } else if (key == "left_brow") {
      ok = ParsePoints(in, &a->leftBrow) && a->leftBrow.size() >= 3;
    } else if (key == "right_brow") {
      ok = ParsePoints(in, &a->rightBrow) && a->rightBrow.size() >= 3;
    } else if (key == "outer_lip") {
      ok = ParsePoints(in, &a->outerLip) && a->outerLip.size() == 12;
    } else if (key == "inner_lip") {
      ok = ParsePoints(in, &a->innerLip) && a->innerLip.size() == 6;
    } else if (key == "mouth_upper") {
      ok = ParsePoints(in, &a->mouthUpper);
    } else if (key == "mouth_lower") {
      ok = ParsePoints(in, &a->mouthLower);
    } else if (key == "left_cheek") {
      ok = ParseRect(in, &a->leftCheek);
    } else if (key == "right_cheek") {
      ok = ParseRect(in, &a->rightCheek);
    } else if (key == "forehead") {
      ok = ParseRect(in, &a->forehead);
    } else if (key == "left_under_eye") {
      ok = ParseRect(in, &a->leftUnderEye);
    } else if (key == "right_under_eye") {
      ok = ParseRect(in, &a->rightUnderEye);
    } else if (key == "contour") {
      // AnnotatedFaceAnalysis treats these four points as the corners of a quadrilateral, sides
      // 0-3 and 1-2, so their order matters as well as their count.
      ok = ParsePoints(in, &a->contour) && a->contour.size() == 4;
    } else if (key == "nose") {
      // Goes through a local list so the nose uses the same "x,y" syntax as the other points, and
      // a->nose changes only when exactly one was read.
      std::vector<GtPoint> p;
      ok = ParsePoints(in, &p) && p.size() == 1;
      if (ok) a->nose = p[0];
    } else if (key == "face_edge_left") {
      ok = ParsePoints(in, &a->faceEdgeLeft) && a->faceEdgeLeft.size() >= 2;
    } else if (key == "face_edge_right") {
      ok = ParsePoints(in, &a->faceEdgeRight) && a->faceEdgeRight.size() >= 2;
    } else if (key == "background") {
      // Background and hair lines may repeat, each adding one rectangle. For the other keys a
      // later line replaces the earlier value.
      GtRect r;
      ok = ParseRect(in, &r);
      if (ok) a->background.push_back(r);
    } else if (key == "hair") {
      GtRect r;
      ok = ParseRect(in, &r);
      if (ok) a->hair.push_back(r);
    } else if (key == "crop") {
      ok = ParseRect(in, &a->crop);
    } else {
      // An unknown key is an error, so a misspelt one is reported instead of being silently
      // dropped.
      ok = false;
    }
    if (!ok) {
      if (error) *error = path + ":" + std::to_string(lineNo) + ": cannot read '" + key + "'";
      return false;
    }
  }
  // Checked after the whole file is read, because keys may come in any order. The remaining keys
  // are optional and keep their default values.
  if (a->image.empty() || a->face.width <= 0 || a->outerLip.empty() || a->leftEyeRing.empty() ||
      a->rightEyeRing.empty() || a->innerLip.empty()) {
    if (error) *error = path + ": image, face, eye rings and lips are required";
    return false;
  }
  return true;
}

// Re-expresses an annotation in the pixels of crop r enlarged f times. The factor is an integer,
// so no coordinate is rounded. The image name and roll carry over unchanged: a shift and a uniform
// scale do not alter angles.
Annotation CropAndScale(const Annotation& a, const GtRect& r, int32_t f) {
  Annotation o = a;
  o.face = MapRect(a.face, r, f);
  o.leftEye = MapRect(a.leftEye, r, f);
  o.rightEye = MapRect(a.rightEye, r, f);
  o.mouth = MapRect(a.mouth, r, f);
  o.leftEyeRing = MapPoints(a.leftEyeRing, r, f);
  o.rightEyeRing = MapPoints(a.rightEyeRing, r, f);
  o.leftIris = Circle{f * (a.leftIris.x - r.x), f * (a.leftIris.y - r.y), f * a.leftIris.radius};
  o.rightIris =
      Circle{f * (a.rightIris.x - r.x), f * (a.rightIris.y - r.y), f * a.rightIris.radius};
  o.leftBrow = MapPoints(a.leftBrow, r, f);
  o.rightBrow = MapPoints(a.rightBrow, r, f);
  o.outerLip = MapPoints(a.outerLip, r, f);
  o.innerLip = MapPoints(a.innerLip, r, f);
  o.mouthUpper = MapPoints(a.mouthUpper, r, f);
  o.mouthLower = MapPoints(a.mouthLower, r, f);
  o.leftCheek = MapRect(a.leftCheek, r, f);
  o.rightCheek = MapRect(a.rightCheek, r, f);
  o.forehead = MapRect(a.forehead, r, f);
  o.leftUnderEye = MapRect(a.leftUnderEye, r, f);
  o.rightUnderEye = MapRect(a.rightUnderEye, r, f);
  o.contour = MapPoints(a.contour, r, f);
  o.spots.clear();
  for (const Circle& c : a.spots) o.spots.push_back(Circle{f * (c.x - r.x), f * (c.y - r.y), f * c.radius});
  // A negative x means no nose was annotated; such a value is carried over as it is, not mapped
  // like a position.
  if (a.nose.x >= 0) o.nose = MapPoint(a.nose, r, f);
  o.faceEdgeLeft = MapPoints(a.faceEdgeLeft, r, f);
  o.faceEdgeRight = MapPoints(a.faceEdgeRight, r, f);
  // Background and hair areas are kept where they lie inside the crop.
  const auto keepInside = [&](const std::vector<GtRect>& in, std::vector<GtRect>* out) {
    out->clear();
    for (const GtRect& b : in) {
      // Intersects the area with r, half-open at the right and bottom. If they do not overlap, x1
      // - x0 or y1 - y0 comes out zero or negative and the size test drops the area.
      const int32_t x0 = b.x > r.x ? b.x : r.x;
      const int32_t y0 = b.y > r.y ? b.y : r.y;
      const int32_t x1 = b.x + b.width < r.x + r.width ? b.x + b.width : r.x + r.width;
      const int32_t y1 = b.y + b.height < r.y + r.height ? b.y + b.height : r.y + r.height;
      // The minimum of 8 is in pixels before scaling. An area from x 0 to 20 against a crop
      // starting at 15 keeps 5 columns and is dropped, whatever f is.
      if (x1 - x0 >= 8 && y1 - y0 >= 8) out->push_back(MapRect({x0, y0, x1 - x0, y1 - y0}, r, f));
    }
  };
  keepInside(a.background, &o.background);
  keepInside(a.hair, &o.hair);
  // The crop has been applied, and its old coordinates would mean nothing in the new frame.
  o.crop = GtRect{};
  return o;
}

// Maps coordinates by a real scale and then a whole-pixel offset, rounding each value to nearest
// with halves away from zero. With scale 0.5 and dx 10, x 101 becomes 51 + 10 = 61.
Annotation MapAnnotation(const Annotation& a, double scale, int32_t dx, int32_t dy) {
  const auto c = [&](int32_t v, int32_t offset) {
    return static_cast<int32_t>(lround(scale * v)) + offset;
  };
  const auto pt = [&](const GtPoint& p) { return GtPoint{c(p.x, dx), c(p.y, dy)}; };
  const auto pts = [&](const std::vector<GtPoint>& v) {
    std::vector<GtPoint> out;
    for (const GtPoint& p : v) out.push_back(pt(p));
    return out;
  };
  const auto rect = [&](const GtRect& r) {
    // Sizes take offset 0, since a translation must move a box without stretching it. The same
    // holds for the radius below.
    return GtRect{c(r.x, dx), c(r.y, dy), c(r.width, 0), c(r.height, 0)};
  };
  const auto circle = [&](const Circle& k) { return Circle{c(k.x, dx), c(k.y, dy), c(k.radius, 0)}; };
  Annotation o = a;
  o.face = rect(a.face);
  o.leftEye = rect(a.leftEye);
  o.rightEye = rect(a.rightEye);
  o.mouth = rect(a.mouth);
  o.leftEyeRing = pts(a.leftEyeRing);
  o.rightEyeRing = pts(a.rightEyeRing);
  o.leftIris = circle(a.leftIris);
  o.rightIris = circle(a.rightIris);
  o.leftBrow = pts(a.leftBrow);
  o.rightBrow = pts(a.rightBrow);
  o.outerLip = pts(a.outerLip);
  o.innerLip = pts(a.innerLip);
  o.mouthUpper = pts(a.mouthUpper);
  o.mouthLower = pts(a.mouthLower);
  o.leftCheek = rect(a.leftCheek);
  o.rightCheek = rect(a.rightCheek);
  o.forehead = rect(a.forehead);
  o.leftUnderEye = rect(a.leftUnderEye);
  o.rightUnderEye = rect(a.rightUnderEye);
  o.contour = pts(a.contour);
  // Mapping the negative marker could turn it into a valid-looking position: -1 at scale 1 with dx
  // 10 would become 9.
  if (a.nose.x >= 0) o.nose = pt(a.nose);
  o.faceEdgeLeft = pts(a.faceEdgeLeft);
  o.faceEdgeRight = pts(a.faceEdgeRight);
  // o began as a copy of a, so the unmapped rectangles must go before the mapped ones are added.
  // Unlike CropAndScale, no clipping or size test is applied.
  o.background.clear();
  for (const GtRect& b : a.background) o.background.push_back(rect(b));
  o.hair.clear();
  for (const GtRect& h : a.hair) o.hair.push_back(rect(h));
  o.crop = GtRect{};
  return o;
}

// Lays the rings and lips out in a 250-point buffer: left ring at 12 to 17, right ring at 18 to
// 23, outer lip at 32 to 43, inner lip at 62 to 67. Other slots stay (0, 0). The bounds on k keep
// a longer list from running into slots of another feature and let a shorter one leave zeros.
std::vector<GtPoint> LandmarkBuffer(const Annotation& a) {
  std::vector<GtPoint> p(250, GtPoint{0, 0});
  for (size_t k = 0; k < a.leftEyeRing.size() && k < 6; ++k) p[12 + k] = a.leftEyeRing[k];
  for (size_t k = 0; k < a.rightEyeRing.size() && k < 6; ++k) p[18 + k] = a.rightEyeRing[k];
  for (size_t k = 0; k < a.outerLip.size() && k < 12; ++k) p[32 + k] = a.outerLip[k];
  for (size_t k = 0; k < a.innerLip.size() && k < 6; ++k) p[62 + k] = a.innerLip[k];
  return p;
}

}  // namespace fxkit
