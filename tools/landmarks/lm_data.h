// Data of the landmark tools: the face packs with their points in the fitter's
// 62-point order, rendered views of them (scaled, mirrored, turned), the
// engine's detection on a view and the face record the engine would hand to
// the fitter, and small numeric helpers (ridge regression, principal modes).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "split.h"

namespace lmt {

constexpr int kP = 62;

struct Rgb {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;  // R, G, B
};
struct Gray {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p;
};

bool LoadJpegRgb(const std::string& path, Rgb* out);
Gray ToGray(const Rgb& rgb);  // full-range BT.601 luma, as the YUYV conversion makes it

using Shape = std::array<double, 2 * kP>;  // (x, y) pairs, image pixels

// A face of a pack with its points in image pixels of its file.
struct Face {
  std::string pack;   // "utk200" or "cuhk80"
  std::string file;   // relative to the pack folder
  toolsplit::Part part = toolsplit::kTrain;
  bool hasShape = false;
  Shape shape{};                  // utk200: the 62 points mapped from the teacher's 68
  std::array<double, 136> p68{};  // utk200: the teacher's 68 points
  std::array<double, 10> five{};  // cuhk80: left eye, right eye, nose, left and right mouth corner
  int32_t view = 0;               // utk200: the teacher detector's filter
  double box[4] = {0, 0, 0, 0};   // utk200: the teacher detector's box x, y, w, h
};

// utk200 faces with teacher points (rows without them are skipped) and
// cuhk80 faces, each with its part of the shared split.
std::vector<Face> LoadUtk200(const std::string& dataRoot, const toolsplit::Splitter& split);
std::vector<Face> LoadCuhk80(const std::string& dataRoot, const toolsplit::Splitter& split);

// The teacher's 68 points (iBUG order) in the fitter's 62-point order; see
// landmarks/MODEL.md for the mapping.
Shape Map68To62(const std::array<double, 136>& p);
// The same points seen in a mirrored image (x' = W - 1 - x), renumbered.
std::array<double, 136> Mirror68(const std::array<double, 136>& p, int32_t width);
std::array<double, 10> MirrorFive(const std::array<double, 10>& p, int32_t width);

// Eye-ring centres (means of 12..17 and 18..23) and their distance.
void EyeCentres(const Shape& s, double* lx, double* ly, double* rx, double* ry);
double EyeDistance(const Shape& s);

// A view of a face: the file scaled by `scale`, mirrored, and turned by
// `angle` degrees (clockwise on screen) about the image centre on a canvas
// large enough for the whole turned picture (outside it, the nearest edge
// pixel); with `blur` below 1 the view is first made at blur times its size
// and then enlarged back, as a small face enlarged.
struct ViewSpec {
  double scale = 1;
  bool mirror = false;
  double angle = 0;
  double blur = 1;
  // When rollMax > 0, BuildSamples turns each face by its own angle of
  // rollMin to rollMax degrees, either way, drawn from a hash of its name.
  double rollMin = 0, rollMax = 0;
};
struct View {
  Rgb rgb;
  Gray gray;
  // Maps a point of the source file into the view.
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;  // x' = a x + b y + c, y' = d x + e y + f
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = a * x + b * y + c;
    *oy = d * x + e * y + f;
  }
};
View RenderView(const Rgb& src, const ViewSpec& spec);
// Points of a face (utk200 62 points, or the five cuhk80 points) in a view,
// renumbered when the view is mirrored.
Shape ShapeInView(const Face& face, const View& v, const ViewSpec& spec, int32_t srcWidth);
std::array<double, 10> FiveInView(const Face& face, const View& v, const ViewSpec& spec,
                                  int32_t srcWidth);

// What the engine's detection reports for the largest face of a view (the
// first record of BexEngineDetectFaces, which orders by area), in view pixels.
struct Detection {
  bool found = false;
  bool eyes = false;  // both eye centres set (the engine's eye test)
  int32_t x = 0, y = 0, w = 0, h = 0, roll = 0, outOfPlane = 0;
  int32_t lex = 0, ley = 0, rex = 0, rey = 0, mx = 0, my = 0;
  int32_t count = 0;  // faces reported
};
// Runs the engine's detection on the view (converted to YUYV as the JPEG
// glue delivers photos). Thread-safe: each call makes its own engine.
Detection DetectWithEngine(const Rgb& view);
// The detection whose eye midpoint lies nearest to the given point (the face
// a label belongs to), or none within maxDist.
Detection DetectNearest(const Rgb& view, double px, double py, double maxDist);

// The engine's landmark-phase inputs: a gray copy whose longer side is at
// most 1280 pixels (the view itself when smaller) and the face record in its
// pixels, as the engine's analysis builds them.
struct FaceInputWords {
  int32_t x, y, w, h, roll, lex, ley, rex, rey, id, mx, my, outOfPlane, outOfPlane2;
};
FaceInputWords EngineFaceInput(const Detection& d, int32_t viewW, int32_t viewH,
                               int32_t* copyW, int32_t* copyH);
// Q10 ratio s of the engine's working copy and the mapping of a coordinate.
int32_t ToCopy(int32_t v, int64_t s);

// ---------------------------------------------------------------------------
// Numerics.

// Solves (A + lambda I) x = b for a symmetric positive semi-definite A
// (n x n, row-major) and k right-hand sides b (n x k); x overwrites b.
bool RidgeSolve(std::vector<double>& A, int n, std::vector<double>& B, int k, double lambda);

// The `modes` leading unit-length principal directions of rows of X
// (n rows of dim values, already centred), by subspace iteration; each mode
// in out[m * dim ..]; variances in var.
void PrincipalModes(const std::vector<double>& X, int n, int dim, int modes,
                    std::vector<double>* out, std::vector<double>* var, uint64_t seed);

// Runs f(i) for i in [0, n) on up to `threads` threads (work is split in
// fixed blocks, so results written per index do not depend on the count).
void ParallelFor(int n, int threads, const std::function<void(int)>& f);

}  // namespace lmt
