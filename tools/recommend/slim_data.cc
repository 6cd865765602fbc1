// Faces, labels and features of the slimming-score training.
#include "slim_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../../jni/src/jpeg_glue.h"
#include "bex/engine.h"

namespace slim {

namespace {

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) out.push_back(cell);
  // getline yields no cell after a final comma, so "a,b," would give two cells instead of three
  // and shift the column count.
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

struct P {
  double x, y;
};
P At(const std::array<double, 136>& p, int i) { return {p[2 * i], p[2 * i + 1]}; }
double Dist(P a, P b) { return std::hypot(a.x - b.x, a.y - b.y); }
P Mid(P a, P b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
P Lerp(P a, P b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Mean of six consecutive points; callers pass 36 or 42, the first point of each eye.
P EyeCentre(const std::array<double, 136>& p, int first) {
  P c{0, 0};
  for (int i = first; i < first + 6; ++i) c = {c.x + At(p, i).x / 6, c.y + At(p, i).y / 6};
  return c;
}

// n points at equal arc length along a polyline, both ends included.
std::vector<P> Resample(const std::vector<P>& line, int n) {
  // acc[i] is the path length up to point i. The line needs at least two points, and n must be at
  // least 2 for the division below.
  std::vector<double> acc(1, 0.0);
  for (size_t i = 1; i < line.size(); ++i) acc.push_back(acc.back() + Dist(line[i - 1], line[i]));
  std::vector<P> out;
  for (int k = 0; k < n; ++k) {
    // For (0,0), (3,0), (3,9) and n = 5 the length is 12. At k = 2, s is 6, which falls a third of
    // the way into the second segment and gives (3,3).
    const double s = acc.back() * k / (n - 1);
    size_t i = 1;
    while (i + 1 < line.size() && acc[i] < s) ++i;
    // Repeated points make a segment of length zero; its start is used instead of dividing by
    // zero.
    const double seg = acc[i] - acc[i - 1];
    out.push_back(Lerp(line[i - 1], line[i], seg > 0 ? (s - acc[i - 1]) / seg : 0));
  }
  return out;
}

// A point along a polyline at fraction t of its length.
P Along(const std::vector<P>& line, double t) {
  std::vector<double> acc(1, 0.0);
  for (size_t i = 1; i < line.size(); ++i) acc.push_back(acc.back() + Dist(line[i - 1], line[i]));
  const double s = acc.back() * t;
  size_t i = 1;
  while (i + 1 < line.size() && acc[i] < s) ++i;
  // Finds its segment as Resample does, but for one fraction, with 0 and 1 giving the two ends.
  const double seg = acc[i] - acc[i - 1];
  return Lerp(line[i - 1], line[i], seg > 0 ? (s - acc[i - 1]) / seg : 0);
}

GtPoint Round(P p) {
  return {static_cast<int32_t>(std::lround(p.x)), static_cast<int32_t>(std::lround(p.y))};
}

// The face input the engine hands the beautifier for one record with a
// 62-point landmark set (the engine's landmark buffer: 250 points and the
// class pair).
bool FeaturesOfRecord(BexEngine* engine, const GtImage& image, BexFaceRecord* record,
                      std::array<int32_t, kSlimmingFeatureCount>* out) {
  ZbFaceInput* input = BuildZbFaceInputs(engine, &image, record, 1);
  if (input == nullptr) return false;
  // The result is stored first because the input, allocated on the engine's heap, has to be freed
  // there on success and failure alike.
  const bool ok = SlimmingFeatures(engine->heap, input, out->data()) == ZB_OK;
  HeapFree(engine->heap, input);
  return ok;
}

}  // namespace

// Width is the largest distance between mirrored contour points i and 16 - i; point 8 is its own
// mirror and serves as the lower end of the height. A width of 120 over a height of 100 gives 1.2,
// and a zero height gives 0.
double WidthRatio(const std::array<double, 136>& p) {
  double width = 0;
  for (int i = 0; i <= 7; ++i) width = std::max(width, Dist(At(p, i), At(p, 16 - i)));
  const P eyes = Mid(EyeCentre(p, 36), EyeCentre(p, 42));
  const double height = Dist(eyes, At(p, 8));
  return height > 0 ? width / height : 0;
}

std::array<GtPoint, 62> Map68To62(const std::array<double, 136>& p) {
  std::array<P, 62> q{};
  const double eyeDistance = Dist(EyeCentre(p, 36), EyeCentre(p, 42));
  // Scaling by the eye distance keeps the brow thickness in proportion to the face: eyes 60 pixels
  // apart lower the edge by 6.
  const double drop = 0.10 * eyeDistance;
  // Brows: the teacher's line (outer 17 to inner 21, inner 22 to outer 26)
  // is the upper edge; the lower edge lies below it.
  const std::vector<P> leftBrow = {At(p, 21), At(p, 20), At(p, 19), At(p, 18), At(p, 17)};
  // Both brow lists run from the inner end outwards, so a fraction of 1/3 is near the nose on
  // either side.
  const std::vector<P> rightBrow = {At(p, 22), At(p, 23), At(p, 24), At(p, 25), At(p, 26)};
  auto down = [&](P a) { return P{a.x, a.y + drop}; };
  q[0] = At(p, 21);
  q[3] = At(p, 17);
  q[4] = Along(leftBrow, 2.0 / 3);
  q[5] = Along(leftBrow, 1.0 / 3);
  // The lower edge is a lowered copy of the upper points, so q[4] and q[5] must be set first. The
  // left brow's indices run along the lower edge to the outer end and back along the upper one.
  q[1] = down(q[5]);
  q[2] = down(q[4]);
  q[6] = At(p, 22);
  q[9] = At(p, 26);
  q[7] = Along(rightBrow, 1.0 / 3);
  q[8] = Along(rightBrow, 2.0 / 3);
  // On the right brow the order is reversed: upper edge outwards, then lower edge back.
  q[10] = down(q[8]);
  q[11] = down(q[7]);
  // Starts the left eye at its inner corner, 39, to match the right eye, which starts at its inner
  // corner, 42.
  const int leftRing[6] = {39, 40, 41, 36, 37, 38};
  for (int k = 0; k < 6; ++k) q[12 + k] = At(p, leftRing[k]);
  for (int k = 0; k < 6; ++k) q[18 + k] = At(p, 42 + k);
  q[24] = At(p, 27);
  q[25] = Mid(At(p, 27), At(p, 30));
  q[26] = At(p, 30);
  const int wings[5] = {35, 34, 33, 32, 31};
  for (int k = 0; k < 5; ++k) q[27 + k] = At(p, wings[k]);
  // The outer lip keeps its order, which puts the mouth corners 48 and 54 at 32 and 38.
  for (int k = 0; k < 12; ++k) q[32 + k] = At(p, 48 + k);
  q[44] = At(p, 60);
  q[45] = Mid(At(p, 62), At(p, 66));
  q[46] = At(p, 64);
  std::vector<P> right, left;
  for (int i = 16; i >= 8; --i) right.push_back(At(p, i));
  for (int i = 8; i >= 0; --i) left.push_back(At(p, i));
  const std::vector<P> r = Resample(right, 8), l = Resample(left, 8);
  for (int k = 0; k < 8; ++k) q[47 + k] = r[k];
  // Starts at 1 because l[0] is point 8 again, already stored as q[54]. The 8 + 7 contour points
  // fill 47 to 61.
  for (int k = 1; k < 8; ++k) q[54 + k] = l[k];
  std::array<GtPoint, 62> out{};
  // Rounding waits until here so that interpolated points do not build on rounded ones.
  for (int k = 0; k < 62; ++k) out[k] = Round(q[k]);
  return out;
}

std::vector<Face> LoadFaces(const std::string& dataRoot) {
  const toolsplit::Splitter splitter(dataRoot);
  std::vector<Face> faces;
  std::ifstream in(dataRoot + "/faces/utk200/labels.csv");
  std::string line;
  // Skips the heading row. If the file cannot be opened, the reads fail and the result is empty.
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::vector<std::string> c = SplitCsv(line);
    // A usable row has ten leading columns and 136 coordinates; an empty first coordinate marks a
    // face without points.
    if (c.size() < 10 + 136 || c[10].empty()) continue;
    Face f;
    f.file = c[0];
    f.age = std::atoi(c[1].c_str());
    f.gender = std::atoi(c[2].c_str());
    if (f.age < kMinAge || f.age > kMaxAge) continue;
    f.boxX = std::atoi(c[4].c_str());
    f.boxY = std::atoi(c[5].c_str());
    f.boxW = std::atoi(c[6].c_str());
    f.boxH = std::atoi(c[7].c_str());
    for (int k = 0; k < 136; ++k) f.p68[k] = std::atof(c[10 + k].c_str());
    // Must follow the loop that fills p68.
    f.widthRatio = WidthRatio(f.p68);
    f.part = splitter.PartOf("utk200", f.file);
    faces.push_back(f);
  }
  return faces;
}

bool TeacherFeatures(const Face& face, std::array<int32_t, kSlimmingFeatureCount>* out) {
  // The engine is created on the first call and shared by later ones, never destroyed. A failed
  // creation is remembered too, so each later call returns false.
  static BexEngine* engine = [] {
    BexEngine* e = nullptr;
    return BexEngineCreate(&e) == ZB_OK ? e : nullptr;
  }();
  if (engine == nullptr) return false;
  const std::array<GtPoint, 62> points = Map68To62(face.p68);
  // One slot more than the landmark count: the last entry holds the class pair, and the points
  // past 62 stay zero. The record only points at this buffer, so it must live until the features
  // are computed.
  std::vector<GtPoint> buffer(kBexLandmarkPoints + 1, GtPoint{0, 0});
  for (int k = 0; k < 62; ++k) buffer[k] = points[k];
  buffer[kBexLandmarkPoints] = {4, face.gender == 1 ? 16 : 8};
  BexFaceRecord record;
  memset(&record, 0, sizeof(record));
  record.id = 1;
  record.face = {face.boxX, face.boxY, face.boxW, face.boxH};
  record.leftEye = Round(EyeCentre(face.p68, 36));
  record.rightEye = Round(EyeCentre(face.p68, 42));
  record.engineLandmarks = buffer.data();
  record.engineLandmarkCount = kBexLandmarkPoints;
  // A 200 x 200 frame, as the pack's crops are; only its size is read.
  GtImage frame;
  memset(&frame, 0, sizeof(frame));
  frame.format = GT_FORMAT_YUYV;
  frame.width = 200;
  frame.height = 200;
  return FeaturesOfRecord(engine, frame, &record, out);
}

bool EngineFeatures(const std::string& path, std::array<int32_t, kSlimmingFeatureCount>* out,
                    int32_t* ageClass) {
  int32_t info[4] = {0, 0, 0, 0};
  uint8_t* yuyv = nullptr;
  if (gGetYuv(path.c_str(), 0, info, &yuyv) != 0) {
    // The pointer starts as null, so freeing it is harmless even if nothing was allocated.
    std::free(yuyv);
    return false;
  }
  GtImage image;
  memset(&image, 0, sizeof(image));
  image.format = GT_FORMAT_YUYV;
  image.width = info[1];
  image.height = info[2];
  // YUYV takes two bytes per pixel, hence the stride of twice the width.
  image.planes[0] = {2 * info[1], yuyv};
  BexEngine* engine = nullptr;
  bool ok = BexEngineCreate(&engine) == ZB_OK;
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  // Each step runs only if the previous one succeeded, so analysis never sees an empty list of
  // faces.
  ok = ok && engine->methods->DetectFaces(engine, &image, &records, &count) == ZB_OK && count > 0;
  ok = ok && engine->methods->AnalyzeFaces(engine, &image, records, count) == ZB_OK &&
       records[0].engineLandmarkCount > 0;
  // Only the first record is used. The entry just past its landmarks is the class pair, whose x is
  // the age class, and it is written even if the features then fail.
  if (ok) {
    *ageClass = records[0].engineLandmarks[records[0].engineLandmarkCount].x;
    ok = FeaturesOfRecord(engine, image, &records[0], out);
  }
  if (engine != nullptr) {
    // Records are released through the engine, so this comes before Destroy and also runs when
    // analysis failed.
    if (records != nullptr) engine->methods->ReleaseFaces(engine, records, count);
    engine->methods->Destroy(engine);
  }
  std::free(yuyv);
  return ok;
}

}  // namespace slim
