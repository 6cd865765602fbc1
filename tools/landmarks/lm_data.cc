/*
 * Reads face pictures and their point labels, converts the labels to one 62-point layout, renders
 * altered views of the pictures and runs the face engine on them. The loaders fill Face records
 * from CSV files; RenderView returns pixels together with the affine map that produced them, and
 * ShapeInView and FiveInView send the labels through that map so that they stay on the picture.
 * Those two need the same ViewSpec that made the view. A Detection found in a view can then be
 * rescaled by EngineFaceInput to the engine's working size. The closing numeric helpers solve
 * ridge systems and find principal modes, sharing work through ParallelFor.
 */
#include "lm_data.h"

#include <jpeglib.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <atomic>
#include <thread>

#include "bex/engine.h"

namespace lmt {
namespace {

// libjpeg only knows about pub, so pub has to stay the first member: the error handler casts the
// jpeg_error_mgr pointer back to JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default handler ends the process. Jumping
// back to LoadJpegRgb turns a bad picture into a false return instead.
void OnJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Splits on bare commas with no support for quoted cells, and drops the first line as a header. A
// file that cannot be opened gives no rows, the same result as a file with only a header.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::string cell;
    std::stringstream ss(line);
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    // getline yields no cell after a final comma, so the empty last column is added by hand:
    // "a,b," gives three cells, not two. Callers check row length, so a lost cell would make them
    // reject the row.
    if (!line.empty() && line.back() == ',') f.push_back("");
    rows.push_back(f);
  }
  return rows;
}

// Point k of the 68 (x, y).
struct P68 {
  // Held by reference, so a P68 must not outlive the array it was built from.
  const std::array<double, 136>& p;
  double x(int k) const { return p[2 * k]; }
  double y(int k) const { return p[2 * k + 1]; }
};

// Resamples the polyline pts (in order) into n points evenly spaced by arc
// length, keeping both ends.
std::vector<std::array<double, 2>> Resample(const std::vector<std::array<double, 2>>& pts, int n) {
  // cum[i] is the length of the polyline from its start to point i. The steps below need at least
  // two points in pts and n of at least 2, because they read a segment's far end and divide by n -
  // 1.
  std::vector<double> cum(pts.size(), 0);
  for (size_t i = 1; i < pts.size(); ++i) {
    cum[i] = cum[i - 1] + hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
  }
  std::vector<std::array<double, 2>> out(n);
  const double total = cum.back();
  // The targets t only grow with k, so seg moves forward and never restarts. Its bound keeps seg +
  // 1 a valid index even when rounding puts t slightly past the total length.
  size_t seg = 0;
  for (int k = 0; k < n; ++k) {
    const double t = total * k / (n - 1);
    while (seg + 2 < pts.size() && cum[seg + 1] < t) ++seg;
    const double len = cum[seg + 1] - cum[seg];
    // Repeated points make a segment of zero length; u = 0 then takes its start instead of
    // dividing by zero.
    const double u = len > 0 ? (t - cum[seg]) / len : 0;
    out[k] = {pts[seg][0] + u * (pts[seg + 1][0] - pts[seg][0]),
              pts[seg][1] + u * (pts[seg + 1][1] - pts[seg][1])};
  }
  // The ends are written again from the input so that rounding in the interpolation cannot shift
  // them.
  out[0] = pts.front();
  out[n - 1] = pts.back();
  return out;
}

// A point at fraction t of the arc length along pts.
std::array<double, 2> AlongArc(const std::vector<std::array<double, 2>>& pts, double t) {
  // The arc is cut into 100 equal steps and t is rounded to the nearest one, so 1/3 picks sample
  // 33 and 2/3 picks sample 67. t must lie in 0 to 1.
  const int n = 101;
  auto r = Resample(pts, n);
  const int i = static_cast<int>(lround(t * (n - 1)));
  return r[i];
}

}  // namespace

// Returns false if the file cannot be opened or libjpeg reports a fatal error. In the second case
// out may already have been resized and partly filled, so callers should use it only after true.
bool LoadJpegRgb(const std::string& path, Rgb* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  // setjmp returns 0 on the first pass. A fatal libjpeg error in the calls below returns here with
  // 1, and this branch releases the decompressor and the file. It has to be armed before those
  // calls, since the handler jumps to it.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between the two calls around it: jpeg_read_header sets a default output colour
  // space, and jpeg_start_decompress fixes the choice and computes the output size read next.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->w = static_cast<int32_t>(cinfo.output_width);
  out->h = static_cast<int32_t>(cinfo.output_height);
  out->p.assign(static_cast<size_t>(out->w) * out->h * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->p.data() + static_cast<size_t>(cinfo.output_scanline) * out->w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

Gray ToGray(const Rgb& rgb) {
  Gray g;
  g.w = rgb.w;
  g.h = rgb.h;
  g.p.resize(static_cast<size_t>(g.w) * g.h);
  for (size_t i = 0; i < g.p.size(); ++i) {
    // The three weights sum to 1, so a grey pixel keeps its value; pure red (255, 0, 0) gives
    // 76.245, stored as 76.
    const int r = rgb.p[3 * i], gg = rgb.p[3 * i + 1], b = rgb.p[3 * i + 2];
    g.p[i] = static_cast<uint8_t>(std::clamp(lround(0.299 * r + 0.587 * gg + 0.114 * b), 0L, 255L));
  }
  return g;
}

// Builds the 62 points group by group: 0-11 brows, 12-23 eyes, 24-31 nose, 32-46 mouth, 47-61
// contour. Most are copies of teacher points; the rest are midpoints or samples along a teacher
// line. Left and right mean sides of the image, so mirrored input must be renumbered by Mirror68
// first.
Shape Map68To62(const std::array<double, 136>& p) {
  P68 t{p};
  Shape s{};
  auto set = [&s](int i, double x, double y) {
    s[2 * i] = x;
    s[2 * i + 1] = y;
  };
  auto copy = [&](int i, int k) { set(i, t.x(k), t.y(k)); };
  auto mid = [&](int i, int a, int b) { set(i, (t.x(a) + t.x(b)) / 2, (t.y(a) + t.y(b)) / 2); };
  // Brows: the teacher marks one line along each brow (outer to inner on the
  // image's left, inner to outer on the right). Its ends are the brow's ends;
  // the line stands for the upper edge, and the lower edge (which the teacher
  // lacks) is that line moved down by a tenth of the eye distance.
  double lx = 0, ly = 0, rx = 0, ry = 0;
  for (int k = 36; k <= 41; ++k) lx += t.x(k) / 6, ly += t.y(k) / 6;
  for (int k = 42; k <= 47; ++k) rx += t.x(k) / 6, ry += t.y(k) / 6;
  const double eyeDist = hypot(rx - lx, ry - ly);
  // The direction is a division by eyeDist, so the two eye centres must differ.
  const double ux = (rx - lx) / eyeDist, uy = (ry - ly) / eyeDist;  // along the eyes
  // The eye direction turned by a quarter. With level eyes (1, 0) it becomes (0, 1), which is down
  // because y grows downwards, and it tilts with the head, so the lower brow edge stays parallel
  // to the upper one.
  const double nx = -uy, ny = ux;                                   // down the face
  const double thick = 0.10 * eyeDist;
  auto brow = [&](int first, const int* order) {  // order: inner .. outer, 5 teacher points
    std::vector<std::array<double, 2>> line;
    for (int k = 0; k < 5; ++k) line.push_back({t.x(order[k]), t.y(order[k])});
    // With the line running inner to outer, one third of its length is the point near the inner
    // end and two thirds the one near the outer end. Both brows pass their points in that order so
    // the same fractions fit either side.
    const auto nearInner = AlongArc(line, 1.0 / 3), nearOuter = AlongArc(line, 2.0 / 3);
    return std::array<std::array<double, 2>, 4>{nearInner, nearOuter, nearInner, nearOuter};
  };
  {
    const int order[5] = {21, 20, 19, 18, 17};  // image-left brow, inner first
    auto b = brow(0, order);
    copy(0, 21);
    set(1, b[0][0] + thick * nx, b[0][1] + thick * ny);  // lower edge, near inner
    set(2, b[1][0] + thick * nx, b[1][1] + thick * ny);  // lower edge, near outer
    copy(3, 17);
    set(4, b[1][0], b[1][1]);  // upper edge, near outer
    set(5, b[0][0], b[0][1]);  // upper edge, near inner
  }
  {
    // Both brow rings start at the inner end and run clockwise in the image. For this brow that
    // means upper edge first, while the image-left brow takes its lower edge first.
    const int order[5] = {22, 23, 24, 25, 26};  // image-right brow, inner first
    auto b = brow(6, order);
    copy(6, 22);
    set(7, b[0][0], b[0][1]);  // upper edge, near inner
    set(8, b[1][0], b[1][1]);  // upper edge, near outer
    copy(9, 26);
    set(10, b[1][0] + thick * nx, b[1][1] + thick * ny);  // lower edge, near outer
    set(11, b[0][0] + thick * nx, b[0][1] + thick * ny);  // lower edge, near inner
  }
  // Eye rings, reordered.
  const int leftEye[6] = {39, 40, 41, 36, 37, 38};
  // Both eye rings also start at the inner corner (39 and 42) and run clockwise, so the image-left
  // ring goes along the lower lid first and this one along the upper lid.
  const int rightEye[6] = {42, 43, 44, 45, 46, 47};
  for (int k = 0; k < 6; ++k) copy(12 + k, leftEye[k]);
  for (int k = 0; k < 6; ++k) copy(18 + k, rightEye[k]);
  // Nose: bridge top, bridge middle (between top and tip), tip, right wing,
  // right nostril, base, left nostril, left wing.
  copy(24, 27);
  mid(25, 27, 30);
  copy(26, 30);
  copy(27, 35);
  copy(28, 34);
  copy(29, 33);
  copy(30, 32);
  copy(31, 31);
  // Outer lip one to one.
  for (int k = 0; k < 12; ++k) copy(32 + k, 48 + k);
  // Lip meeting line: the inner corners and the middle of the inner lips.
  copy(44, 60);
  // Averaging the middle of the upper inner lip (62) and of the lower one (66) gives a single
  // point that lies halfway into the gap when the mouth is open.
  mid(45, 62, 66);
  copy(46, 64);
  // Contour: the jaw from the image-right end (16) through the chin (8) to
  // the image-left end (0), each half resampled from 9 to 8 points.
  std::vector<std::array<double, 2>> right, left;
  // Point 8, the chin, belongs to both halves, so it ends the first and starts the second.
  for (int k = 16; k >= 8; --k) right.push_back({t.x(k), t.y(k)});
  for (int k = 8; k >= 0; --k) left.push_back({t.x(k), t.y(k)});
  auto r = Resample(right, 8), l = Resample(left, 8);
  for (int k = 0; k < 8; ++k) set(47 + k, r[k][0], r[k][1]);
  // Starts at 1 because l[0] is the chin, already stored at 54 as r[7]. The two halves thus fill
  // 47 to 61, 15 points in all.
  for (int k = 1; k < 8; ++k) set(54 + k, l[k][0], l[k][1]);
  return s;
}

// Mirrors positions and also renumbers: a point that was on the image's left must carry the number
// of its right-hand partner, or the result would no longer follow the 68-point order that
// Map68To62 relies on.
std::array<double, 136> Mirror68(const std::array<double, 136>& p, int32_t width) {
  // m[i] is the new number of old point i. Within a range the partners add up to a constant, for
  // example 17 and 26 to 43; points on the middle line, such as 8, 27 to 30 and 51, map to
  // themselves.
  int m[68];
  for (int i = 0; i <= 16; ++i) m[i] = 16 - i;
  for (int i = 17; i <= 26; ++i) m[i] = 43 - i;
  for (int i = 27; i <= 30; ++i) m[i] = i;
  for (int i = 31; i <= 35; ++i) m[i] = 66 - i;
  const int eyes[12][2] = {{36, 45}, {37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46},
                           {45, 36}, {44, 37}, {43, 38}, {42, 39}, {47, 40}, {46, 41}};
  for (auto& e : eyes) m[e[0]] = e[1];
  for (int i = 48; i <= 54; ++i) m[i] = 102 - i;
  for (int i = 55; i <= 59; ++i) m[i] = 114 - i;
  for (int i = 60; i <= 64; ++i) m[i] = 124 - i;
  for (int i = 65; i <= 67; ++i) m[i] = 132 - i;
  std::array<double, 136> o{};
  for (int i = 0; i < 68; ++i) {
    // Pixel centres run from 0 to width - 1, so the mirror is width - 1 - x: in a picture 100
    // wide, 0 goes to 99.
    o[2 * m[i]] = width - 1 - p[2 * i];
    o[2 * m[i] + 1] = p[2 * i + 1];
  }
  return o;
}

std::array<double, 10> MirrorFive(const std::array<double, 10>& p, int32_t width) {
  // Points 0 and 1 swap, 3 and 4 swap, and 2 stays.
  const int m[5] = {1, 0, 2, 4, 3};
  std::array<double, 10> o{};
  for (int i = 0; i < 5; ++i) {
    o[2 * m[i]] = width - 1 - p[2 * i];
    o[2 * m[i] + 1] = p[2 * i + 1];
  }
  return o;
}

// Averages the two six-point rings that Map68To62 writes at 12-17 and 18-23; l is the eye on the
// image's left.
void EyeCentres(const Shape& s, double* lx, double* ly, double* rx, double* ry) {
  *lx = *ly = *rx = *ry = 0;
  for (int k = 0; k < 6; ++k) {
    *lx += s[2 * (12 + k)] / 6;
    *ly += s[2 * (12 + k) + 1] / 6;
    *rx += s[2 * (18 + k)] / 6;
    *ry += s[2 * (18 + k) + 1] / 6;
  }
}

double EyeDistance(const Shape& s) {
  double lx, ly, rx, ry;
  EyeCentres(s, &lx, &ly, &rx, &ry);
  return hypot(rx - lx, ry - ly);
}

std::vector<Face> LoadUtk200(const std::string& root, const toolsplit::Splitter& split) {
  std::vector<Face> out;
  for (const auto& r : ReadCsv(root + "/faces/utk200/labels.csv")) {
    // A usable row has 146 columns: the file name in 0, the box in 4 to 7, the view in 9 and the
    // 136 coordinates from 10 on. Rows that are shorter or have an empty first coordinate are
    // skipped, since atof would read the blank as 0.
    if (r.size() < 10 + 136 || r[10].empty()) continue;
    Face f;
    f.pack = "utk200";
    f.file = r[0];
    f.part = split.PartOf("utk200", f.file);
    f.view = atoi(r[9].c_str());
    for (int k = 0; k < 4; ++k) f.box[k] = atof(r[4 + k].c_str());
    for (int k = 0; k < 136; ++k) f.p68[k] = atof(r[10 + k].c_str());
    f.shape = Map68To62(f.p68);
    f.hasShape = true;
    out.push_back(f);
  }
  return out;
}

std::vector<Face> LoadCuhk80(const std::string& root, const toolsplit::Splitter& split) {
  std::vector<Face> out;
  for (const auto& r : ReadCsv(root + "/faces/cuhk80/points.csv")) {
    // The file name and five x, y pairs take 11 columns. These faces get five only, with no shape,
    // so their points go through FiveInView and not ShapeInView.
    if (r.size() < 11) continue;
    Face f;
    f.pack = "cuhk80";
    f.file = r[0];
    f.part = split.PartOf("cuhk80", f.file);
    for (int k = 0; k < 10; ++k) f.five[k] = atof(r[1 + k].c_str());
    out.push_back(f);
  }
  return out;
}

// Returns the picture and the forward map from source to view pixels, x' = a x + b y + c and y' =
// d x + e y + f. Label points are carried over with that map, so pixels and map must change
// together.
View RenderView(const Rgb& src, const ViewSpec& spec) {
  // Blur is made by losing detail: the view is rendered at scale times blur and then enlarged by 1
  // / blur. With scale 1 and blur 0.5 the picture is halved and doubled again. Both inner calls
  // use blur 1, so the recursion stops there. blur must be above 0.
  if (spec.blur < 1) {
    ViewSpec small = spec;
    small.scale *= spec.blur;
    small.blur = 1;
    View a = RenderView(src, small);
    View b = RenderView(a.rgb, {1 / spec.blur, false, 0, 1});
    // Compose: source -> a -> b.
    View v;
    v.rgb = std::move(b.rgb);
    v.gray = std::move(b.gray);
    v.a = b.a * a.a + b.b * a.d;
    v.b = b.a * a.b + b.b * a.e;
    v.c = b.a * a.c + b.b * a.f + b.c;
    v.d = b.d * a.a + b.e * a.d;
    v.e = b.d * a.b + b.e * a.e;
    v.f = b.d * a.c + b.e * a.f + b.f;
    return v;
  }
  View v;
  const double s = spec.scale;
  const double ca = cos(spec.angle * M_PI / 180), sa = sin(spec.angle * M_PI / 180);
  const double Ws = src.w * s, Hs = src.h * s;
  // The canvas is the bounding box of the turned picture, with each side cleared to an even number
  // (641 becomes 640). ToYuyv packs pixels in pairs and relies on the even width.
  const int32_t W = static_cast<int32_t>(lround(fabs(ca) * Ws + fabs(sa) * Hs)) & ~1;
  const int32_t H = static_cast<int32_t>(lround(fabs(sa) * Ws + fabs(ca) * Hs)) & ~1;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  // Forward map: scale (pixel centres kept) with the scaled picture centred
  // on the canvas, mirror about the canvas centre, turn about it.
  double a1 = s, c1 = 0.5 * s - 0.5 + (W - Ws) / 2;
  // The 0.5 s - 0.5 term keeps pixel centres in place under scaling: at scale 2, source pixel 0
  // covers view pixels 0 and 1, so its centre lands on 0.5. The last term centres the scaled
  // picture on the rounded canvas.
  const double e1 = s, f1 = 0.5 * s - 0.5 + (H - Hs) / 2;
  if (spec.mirror) {
    a1 = -a1;
    c1 = W - 1 - c1;
  }
  // x' = cx + ca (x2 - cx) - sa (y2 - cy), y' = cy + sa (x2 - cx) + ca (y2 - cy)
  v.a = ca * a1;
  v.b = -sa * e1;
  v.c = cx + ca * (c1 - cx) - sa * (f1 - cy);
  v.d = sa * a1;
  v.e = ca * e1;
  v.f = cy + sa * (c1 - cx) + ca * (f1 - cy);
  // Inverse for sampling.
  const double det = v.a * v.e - v.b * v.d;
  const double ia = v.e / det, ib = -v.b / det, id = -v.d / det, ie = v.a / det;
  v.rgb.w = W;
  v.rgb.h = H;
  v.rgb.p.resize(static_cast<size_t>(W) * H * 3);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const double dx = x - v.c, dy = y - v.f;
      double sx = ia * dx + ib * dy, sy = id * dx + ie * dy;
      // Canvas corners that a turn leaves uncovered fall outside the source; clamping fills them
      // by repeating the nearest edge pixels.
      sx = std::clamp(sx, 0.0, src.w - 1.0);
      sy = std::clamp(sy, 0.0, src.h - 1.0);
      // Stopping at w - 2 keeps the right-hand neighbour inside the picture. On the last column fx
      // becomes 1, which picks that column exactly. The source must be at least 2 pixels each way.
      const int32_t x0 = std::min(static_cast<int32_t>(sx), src.w - 2);
      const int32_t y0 = std::min(static_cast<int32_t>(sy), src.h - 2);
      const double fx = sx - x0, fy = sy - y0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int32_t xx, int32_t yy) {
          return static_cast<double>(src.p[(static_cast<size_t>(yy) * src.w + xx) * 3 + c]);
        };
        const double top = at(x0, y0) + fx * (at(x0 + 1, y0) - at(x0, y0));
        const double bot = at(x0, y0 + 1) + fx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
        v.rgb.p[(static_cast<size_t>(y) * W + x) * 3 + c] =
            static_cast<uint8_t>(lround(std::clamp(top + fy * (bot - top), 0.0, 255.0)));
      }
    }
  }
  v.gray = ToGray(v.rgb);
  return v;
}

Shape ShapeInView(const Face& face, const View& v, const ViewSpec& spec, int32_t srcWidth) {
  // Renumber in the source frame (a mirror about the source's own width),
  // then map the unmirrored geometry.
  if (!spec.mirror) {
    Shape s{};
    for (int i = 0; i < kP; ++i) v.Apply(face.shape[2 * i], face.shape[2 * i + 1], &s[2 * i], &s[2 * i + 1]);
    return s;
  }
  // The 62 points are derived again from the mirrored 68, not swapped in place, so a mirrored view
  // needs face.p68 as well as face.shape.
  const auto m68 = Mirror68(face.p68, srcWidth);
  Shape src = Map68To62(m68);
  // m68 is mirrored in the source frame; undo that mirror of positions (the
  // view's own transform mirrors), keeping the new numbering.
  Shape s{};
  for (int i = 0; i < kP; ++i) {
    // With srcWidth 100, a point at x = 30 was moved to 69 by Mirror68 and returns to 30 here.
    // Without this step the view's map would mirror it a second time and put it on the wrong side.
    const double x = srcWidth - 1 - src[2 * i], y = src[2 * i + 1];
    v.Apply(x, y, &s[2 * i], &s[2 * i + 1]);
  }
  return s;
}

std::array<double, 10> FiveInView(const Face& face, const View& v, const ViewSpec& spec,
                                  int32_t srcWidth) {
  std::array<double, 10> src = face.five;
  if (spec.mirror) {
    // Same scheme as in ShapeInView: mirror to get the new numbers, then undo the positions,
    // because v.Apply already mirrors them.
    src = MirrorFive(face.five, srcWidth);
    for (int i = 0; i < 5; ++i) src[2 * i] = srcWidth - 1 - src[2 * i];
  }
  std::array<double, 10> o{};
  for (int i = 0; i < 5; ++i) v.Apply(src[2 * i], src[2 * i + 1], &o[2 * i], &o[2 * i + 1]);
  return o;
}

namespace {

// RGB to YUYV, full-range BT.601, chroma of each pixel pair averaged.
std::vector<uint8_t> ToYuyv(const Rgb& rgb) {
  std::vector<uint8_t> out(static_cast<size_t>(rgb.w) * rgb.h * 2);
  for (int32_t y = 0; y < rgb.h; ++y) {
    // Each pair of pixels becomes four bytes, Y0 U Y1 V. The pair shares one U and one V, hence
    // the factor 0.5 on each pixel's chroma.
    for (int32_t x = 0; x + 1 < rgb.w; x += 2) {
      double Y[2], U = 0, V = 0;
      for (int k = 0; k < 2; ++k) {
        const uint8_t* p = &rgb.p[(static_cast<size_t>(y) * rgb.w + x + k) * 3];
        Y[k] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        U += 0.5 * (128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);
        V += 0.5 * (128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);
      }
      uint8_t* o = &out[(static_cast<size_t>(y) * rgb.w + x) * 2];
      o[0] = static_cast<uint8_t>(std::clamp(lround(Y[0]), 0L, 255L));
      o[1] = static_cast<uint8_t>(std::clamp(lround(U), 0L, 255L));
      o[2] = static_cast<uint8_t>(std::clamp(lround(Y[1]), 0L, 255L));
      o[3] = static_cast<uint8_t>(std::clamp(lround(V), 0L, 255L));
    }
  }
  return out;
}

// Returns the engine's faces in its own order, or an empty list if the engine cannot be created or
// detection fails; callers cannot tell those cases from a picture without faces. An engine is
// created and destroyed on each call.
std::vector<Detection> DetectAll(const Rgb& view) {
  std::vector<Detection> out;
  std::vector<uint8_t> yuyv = ToYuyv(view);
  GtImage img;
  memset(&img, 0, sizeof(img));
  img.format = GT_FORMAT_YUYV;
  img.width = view.w;
  img.height = view.h;
  img.planes[0].stride = view.w * 2;
  // The image only points at yuyv, so that buffer has to live until detection is done.
  img.planes[0].data = yuyv.data();
  BexEngine* engine = nullptr;
  if (BexEngineCreate(&engine) != 0) return out;
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  const int32_t r = BexEngineDetectFaces(engine, &img, &records, &count);
  if (r == 0 && records) {
    for (int32_t i = 0; i < count; ++i) {
      const BexFaceRecord& f = records[i];
      Detection d;
      d.found = true;
      d.count = count;
      d.x = f.face.x, d.y = f.face.y, d.w = f.face.width, d.h = f.face.height;
      d.roll = f.roll;
      d.outOfPlane = f.outOfPlane;
      d.lex = f.leftEye.x, d.ley = f.leftEye.y, d.rex = f.rightEye.x, d.rey = f.rightEye.y;
      d.mx = f.mouth.x, d.my = f.mouth.y;
      // The engine's eye test: both centres inside the image and apart.
      d.eyes = !(d.lex == d.rex && d.ley == d.rey) && d.lex >= 0 && d.lex < view.w &&
               d.rex >= 0 && d.rex < view.w && d.ley >= 0 && d.ley < view.h && d.rey >= 0 &&
               d.rey < view.h;
      out.push_back(d);
    }
    // The records are copied into out first, then handed back to the engine that produced them,
    // and only then is that engine destroyed.
    BexEngineReleaseFaces(engine, records, count);
  }
  BexEngineDestroy(engine);
  return out;
}

}  // namespace

Detection DetectWithEngine(const Rgb& view) {
  auto all = DetectAll(view);
  return all.empty() ? Detection{} : all[0];
}

// Measures from the midpoint between the eyes, or from the box centre when the eye test failed.
// Only faces strictly nearer than maxDist count; if there are none, a default Detection is
// returned.
Detection DetectNearest(const Rgb& view, double px, double py, double maxDist) {
  Detection best;
  double bestD = maxDist;
  for (const Detection& d : DetectAll(view)) {
    const double cx = d.eyes ? (d.lex + d.rex) / 2.0 : d.x + d.w / 2.0;
    const double cy = d.eyes ? (d.ley + d.rey) / 2.0 : d.y + d.h / 2.0;
    const double dist = hypot(cx - px, cy - py);
    if (dist < bestD) {
      bestD = dist;
      best = d;
    }
  }
  return best;
}

// Multiplies v by s / 1024 and rounds to nearest, halves away from zero. For v = 3, s = 512: 1536
// >> 9 is 3, plus 1 is 4, >> 1 gives 2. For v = -3 the extra -1 makes the shift yield -4, and the
// result is -2.
int32_t ToCopy(int32_t v, int64_t s) {
  const int64_t p = static_cast<int64_t>(v) * s;
  const int64_t t = p < 0 ? -1 : 0;
  return static_cast<int32_t>((((p + t) >> 9) + 1) >> 1);
}

FaceInputWords EngineFaceInput(const Detection& d, int32_t W, int32_t H, int32_t* copyW,
                               int32_t* copyH) {
  // The engine's 1280 working copy: nearest-neighbour, longer side at most
  // 1280; smaller images are used as they are.
  const int32_t longSide = std::max(W, H);
  int32_t cw = W, ch = H;
  if (longSide > 1280) {
    cw = static_cast<int32_t>(static_cast<int64_t>(W) * 1280 / longSide);
    ch = static_cast<int32_t>(static_cast<int64_t>(H) * 1280 / longSide);
  }
  *copyW = cw;
  *copyH = ch;
  // The scale in 1/1024 units. A 2560 x 1920 image gives a 1280 x 960 copy and s = 512; an image
  // that is not reduced gives 1024, which leaves the coordinates unchanged.
  const int64_t s = static_cast<int64_t>(std::max(cw, ch)) * 1024 / longSide;
  FaceInputWords f{};
  f.x = ToCopy(d.x, s), f.y = ToCopy(d.y, s), f.w = ToCopy(d.w, s), f.h = ToCopy(d.h, s);
  f.roll = 0;
  f.lex = ToCopy(d.lex, s), f.ley = ToCopy(d.ley, s);
  f.rex = ToCopy(d.rex, s), f.rey = ToCopy(d.rey, s);
  f.id = 1;
  f.mx = ToCopy(d.mx, s), f.my = ToCopy(d.my, s);
  f.outOfPlane = d.outOfPlane;
  f.outOfPlane2 = 0;
  return f;
}

// Solves (A + lambda I) X = B for k right-hand sides. A is n x n and symmetric, B is n x k, both
// row by row. Both are overwritten: A with its factor, B with the solution. Only the lower
// triangle of A is read.
bool RidgeSolve(std::vector<double>& A, int n, std::vector<double>& B, int k, double lambda) {
  for (int i = 0; i < n; ++i) A[static_cast<size_t>(i) * n + i] += lambda;
  // Cholesky A = L L^T in place (lower triangle).
  for (int j = 0; j < n; ++j) {
    double* Aj = &A[static_cast<size_t>(j) * n];
    double d = Aj[j];
    for (int p = 0; p < j; ++p) d -= Aj[p] * Aj[p];
    // A pivot this small means the matrix is not positive definite in practice. A is then already
    // partly overwritten, while B is still untouched; a larger lambda raises the pivots.
    if (d <= 1e-12) return false;
    d = sqrt(d);
    Aj[j] = d;
    for (int i = j + 1; i < n; ++i) {
      double* Ai = &A[static_cast<size_t>(i) * n];
      double s = Ai[j];
      for (int p = 0; p < j; ++p) s -= Ai[p] * Aj[p];
      Ai[j] = s / d;
    }
  }
  for (int c = 0; c < k; ++c) {
    // Forward: L y = b.
    for (int i = 0; i < n; ++i) {
      double s = B[static_cast<size_t>(i) * k + c];
      const double* Ai = &A[static_cast<size_t>(i) * n];
      for (int p = 0; p < i; ++p) s -= Ai[p] * B[static_cast<size_t>(p) * k + c];
      B[static_cast<size_t>(i) * k + c] = s / Ai[i];
    }
    // Back: L^T x = y.
    for (int i = n - 1; i >= 0; --i) {
      double s = B[static_cast<size_t>(i) * k + c];
      for (int p = i + 1; p < n; ++p) s -= A[static_cast<size_t>(p) * n + i] * B[static_cast<size_t>(p) * k + c];
      B[static_cast<size_t>(i) * k + c] = s / A[static_cast<size_t>(i) * n + i];
    }
  }
  return true;
}

// Finds the leading modes of the n rows of X by repeatedly multiplying a random subspace by X^T X,
// without ever forming that dim x dim matrix. No mean is subtracted, so rows must come in centred
// for var to be a variance. modes must not exceed dim.
void PrincipalModes(const std::vector<double>& X, int n, int dim, int modes,
                    std::vector<double>* out, std::vector<double>* var, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  // The eight spare directions make the wanted modes converge faster; they are dropped at the end.
  const int q = std::min(dim, modes + 8);
  std::vector<double> Q(static_cast<size_t>(q) * dim);
  for (double& v : Q) v = g(rng);
  std::vector<double> Y(static_cast<size_t>(n) * q), Z(static_cast<size_t>(q) * dim);
  // Gram-Schmidt on the rows of M, each dot product using the already reduced row. A row that
  // becomes exactly zero stays zero rather than being divided by its norm.
  auto orth = [&](std::vector<double>& M) {
    for (int a = 0; a < q; ++a) {
      double* va = &M[static_cast<size_t>(a) * dim];
      for (int b = 0; b < a; ++b) {
        const double* vb = &M[static_cast<size_t>(b) * dim];
        double dot = 0;
        for (int i = 0; i < dim; ++i) dot += va[i] * vb[i];
        for (int i = 0; i < dim; ++i) va[i] -= dot * vb[i];
      }
      double nrm = 0;
      for (int i = 0; i < dim; ++i) nrm += va[i] * va[i];
      nrm = sqrt(nrm);
      for (int i = 0; i < dim; ++i) va[i] = nrm > 0 ? va[i] / nrm : 0;
    }
  };
  orth(Q);
  for (int it = 0; it < 40; ++it) {
    // Z = X^T (X Q^T)
    ParallelFor(n, 6, [&](int r) {
      const double* x = &X[static_cast<size_t>(r) * dim];
      for (int a = 0; a < q; ++a) {
        const double* qa = &Q[static_cast<size_t>(a) * dim];
        double s = 0;
        for (int i = 0; i < dim; ++i) s += x[i] * qa[i];
        Y[static_cast<size_t>(r) * q + a] = s;
      }
    });
    ParallelFor(q, 6, [&](int a) {
      double* za = &Z[static_cast<size_t>(a) * dim];
      std::fill(za, za + dim, 0.0);
      for (int r = 0; r < n; ++r) {
        const double y = Y[static_cast<size_t>(r) * q + a];
        const double* x = &X[static_cast<size_t>(r) * dim];
        for (int i = 0; i < dim; ++i) za[i] += y * x[i];
      }
    });
    Q = Z;
    orth(Q);
  }
  // Rayleigh-Ritz on the subspace: small eigenproblem of Q C Q^T.
  ParallelFor(n, 6, [&](int r) {
    const double* x = &X[static_cast<size_t>(r) * dim];
    for (int a = 0; a < q; ++a) {
      const double* qa = &Q[static_cast<size_t>(a) * dim];
      double s = 0;
      for (int i = 0; i < dim; ++i) s += x[i] * qa[i];
      Y[static_cast<size_t>(r) * q + a] = s;
    }
  });
  // Y was computed again after the last orth, so C = Y^T Y matches the current Q. Its eigenvectors
  // say how to combine the rows of Q into modes.
  std::vector<double> C(static_cast<size_t>(q) * q, 0);
  for (int r = 0; r < n; ++r)
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < q; ++b) C[a * q + b] += Y[static_cast<size_t>(r) * q + a] * Y[static_cast<size_t>(r) * q + b];
  // Jacobi eigen decomposition of C.
  std::vector<double> V(static_cast<size_t>(q) * q, 0);
  for (int a = 0; a < q; ++a) V[a * q + a] = 1;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int a = 0; a < q; ++a)
      for (int b = a + 1; b < q; ++b) off += C[a * q + b] * C[a * q + b];
    if (off < 1e-22) break;
    for (int a = 0; a < q; ++a) {
      for (int b = a + 1; b < q; ++b) {
        const double apq = C[a * q + b];
        if (fabs(apq) < 1e-300) continue;
        // Picks the rotation that zeroes C[a][b], with t the smaller of the two possible tangents.
        // For diagonal 2, 2 and off-diagonal 1: th = 0, t = 1, a turn of 45 degrees, and the
        // diagonal becomes 1 and 3.
        const double th = (C[b * q + b] - C[a * q + a]) / (2 * apq);
        const double t = (th >= 0 ? 1 : -1) / (fabs(th) + sqrt(th * th + 1));
        const double c = 1 / sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < q; ++k) {
          const double ca = C[k * q + a], cb = C[k * q + b];
          C[k * q + a] = c * ca - s * cb;
          C[k * q + b] = s * ca + c * cb;
        }
        for (int k = 0; k < q; ++k) {
          const double ca = C[a * q + k], cb = C[b * q + k];
          C[a * q + k] = c * ca - s * cb;
          C[b * q + k] = s * ca + c * cb;
        }
        // V collects the same rotations, so its column a ends up as the eigenvector for C[a][a].
        for (int k = 0; k < q; ++k) {
          const double va = V[k * q + a], vb = V[k * q + b];
          V[k * q + a] = c * va - s * vb;
          V[k * q + b] = s * va + c * vb;
        }
      }
    }
  }
  std::vector<int> order(q);
  for (int a = 0; a < q; ++a) order[a] = a;
  // Jacobi leaves the eigenvalues in no set order; this puts the largest first, and the copies in
  // out and var follow it.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return C[a * q + a] > C[b * q + b]; });
  out->assign(static_cast<size_t>(modes) * dim, 0);
  var->assign(modes, 0);
  for (int m = 0; m < modes; ++m) {
    const int a = order[m];
    (*var)[m] = C[a * q + a] / std::max(1, n);
    double* o = &(*out)[static_cast<size_t>(m) * dim];
    for (int b = 0; b < q; ++b) {
      const double w = V[b * q + a];
      const double* qb = &Q[static_cast<size_t>(b) * dim];
      for (int i = 0; i < dim; ++i) o[i] += w * qb[i];
    }
    // Sign: largest component positive, so the result does not depend on
    // the iteration's start.
    int big = 0;
    for (int i = 1; i < dim; ++i)
      if (fabs(o[i]) > fabs(o[big])) big = i;
    if (o[big] < 0)
      for (int i = 0; i < dim; ++i) o[i] = -o[i];
  }
}

// Runs f once for each index from 0 to n - 1 and returns when all are done. With several threads
// the calls overlap and come in no fixed order, so f must not write data shared between indices.
void ParallelFor(int n, int threads, const std::function<void(int)>& f) {
  if (threads <= 1 || n < 2) {
    for (int i = 0; i < n; ++i) f(i);
    return;
  }
  std::vector<std::thread> pool;
  std::atomic<int> next{0};
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&]() {
      for (;;) {
        // Threads take the next free index from the shared counter, so a slow item does not hold
        // up the others as fixed blocks would.
        const int i = next.fetch_add(1);
        if (i >= n) break;
        f(i);
      }
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace lmt
