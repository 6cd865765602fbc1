// Region masks and metrics (contract in fxkit/regions.h).
#include "fxkit/regions.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace fxkit {

// Turns a photo's annotation into pixel masks and measures how two images differ inside them. A
// mask holds one byte per pixel, row by row: 0 is outside, and several paired regions mark left as
// 1 and right as 2. The metrics bring their images to planar 4:4:4 first and then index the mask
// by image position, so the mask must cover the image. ContentShift and ContentScale instead
// search for the displacement or zoom that best matches luma before and after; the first takes one
// part of a mask, the second a circle.
const char* RegionName(Region r) {
  switch (r) {
    case Region::kFace: return "face";
    case Region::kLips: return "lips";
    case Region::kTeeth: return "teeth";
    case Region::kEyes: return "eyes";
    case Region::kIrises: return "irises";
    case Region::kUnderEyes: return "under-eyes";
    case Region::kBrows: return "brows";
    case Region::kCheeks: return "cheeks";
    case Region::kForehead: return "forehead";
    case Region::kBackground: return "background";
    case Region::kLipOutline: return "lip outline";
    case Region::kLipInterior: return "lip interior";
    case Region::kUpperLids: return "upper lids";
    case Region::kHair: return "hair";
    case Region::kNose: return "nose";
    case Region::kLeftFaceEdge: return "left edge";
    case Region::kRightFaceEdge: return "right edge";
    case Region::kSpots: return "spots";
    case Region::kImage: return "image";
  }
  return "?";
}

// Counts every non-zero part, so a paired region yields the total of both sides.
int64_t Mask::Count() const {
  int64_t n = 0;
  for (uint8_t v : inside) n += v != 0;
  return n;
}

namespace {

// Even-odd test of the pixel centre (x + 0.5, y + 0.5) against a closed
// outline.
bool InPolygon(const std::vector<GtPoint>& poly, int32_t x, int32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  bool in = false;
  // For an empty outline size() - 1 wraps around, but the loop body does not run and the result is
  // false.
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    // An edge counts if it crosses the pixel's row to the right of the centre. Vertices are whole
    // numbers and centres end in .5, so no vertex lies on the row, and the first test also rules
    // out a division by zero. In a square from 0 to 4, pixel (1, 1) has just the edge at x = 4 to
    // its right: one crossing, inside.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Right and bottom edges are exclusive, and pixels beyond the mask are skipped, so a rectangle may
// hang over the border. Where areas overlap, the later part number wins.
void AddRect(Mask* m, const GtRect& r, uint8_t part = 1) {
  for (int32_t y = r.y; y < r.y + r.height; ++y) {
    for (int32_t x = r.x; x < r.x + r.width; ++x) {
      if (x >= 0 && y >= 0 && x < m->width && y < m->height) {
        m->inside[static_cast<size_t>(y) * m->width + x] = part;
      }
    }
  }
}

// Marks the pixels of the box (limited to the mask) that pass the test.
template <typename F>
void AddWhere(Mask* m, GtRect box, F&& test, uint8_t part = 1) {
  // Clipping happens before the test runs, so a test gets coordinates inside the mask and may
  // index another mask of the same size with them.
  const int32_t x0 = box.x > 0 ? box.x : 0, y0 = box.y > 0 ? box.y : 0;
  const int32_t x1 = box.x + box.width < m->width ? box.x + box.width : m->width;
  const int32_t y1 = box.y + box.height < m->height ? box.y + box.height : m->height;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      if (test(x, y)) m->inside[static_cast<size_t>(y) * m->width + x] = part;
    }
  }
}

// The box of a set of points, one pixel wider on every side.
GtRect BoxOf(const std::vector<GtPoint>& pts) {
  if (pts.empty()) return GtRect{0, 0, 0, 0};
  int32_t x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (const GtPoint& p : pts) {
    x0 = p.x < x0 ? p.x : x0;
    y0 = p.y < y0 ? p.y : y0;
    x1 = p.x > x1 ? p.x : x1;
    y1 = p.y > y1 ? p.y : y1;
  }
  // Points from x = 10 to 14 give a box starting at 9 with width 7, which covers columns 9 to 15:
  // one for the inclusive end and two for the margins.
  return GtRect{x0 - 1, y0 - 1, x1 - x0 + 3, y1 - y0 + 3};
}

// Has the same one-pixel margin as BoxOf: a radius of 5 about x = 20 gives columns 14 to 26.
GtRect CircleBox(const Circle& c) {
  return GtRect{c.x - c.radius - 1, c.y - c.radius - 1, 2 * c.radius + 3, 2 * c.radius + 3};
}

// The inner lip outline: the upper points left to right, then the lower
// points right to left.
std::vector<GtPoint> InnerOutline(const Annotation& a) {
  std::vector<GtPoint> p;
  // Other point counts give an empty outline, which the callers read as no mouth opening.
  if (a.innerLip.size() != 6 || a.outerLip.size() != 12) return p;
  // The inner points do not include the mouth corners, so outer points 0 and 6 close the outline
  // at both ends. The result has eight points in order around the opening.
  p.push_back(a.outerLip[0]);
  for (int k = 0; k < 3; ++k) p.push_back(a.innerLip[k]);
  p.push_back(a.outerLip[6]);
  for (int k = 5; k >= 3; --k) p.push_back(a.innerLip[k]);
  return p;
}

// Distance from the pixel centre (x + 0.5, y + 0.5) to a polyline (closed
// when asked).
double DistanceTo(const std::vector<GtPoint>& line, bool closed, int32_t x, int32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  double best = 1e300;
  const size_t n = line.size();
  // A closed line has n segments, the last one leading back to point 0; an open line has n - 1.
  // Adding 1 to i instead of subtracting it from n keeps an empty line from wrapping around.
  for (size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
    const GtPoint a = line[i], b = line[(i + 1) % n];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // t is where the centre projects onto the segment, limited below to its two ends. Two equal
    // points have no direction, so t = 0 measures the distance to that point.
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
    best = fmin(best, sqrt(ex * ex + ey * ey));
  }
  return best;
}

// The lip's middle height: from the mean of the upper outer points 34..36 to
// the mean of the lower ones 40..42.
double LipHeight(const Annotation& a) {
  // With any other point count the height is 0, and the bands derived from it fall back to their
  // minimum.
  if (a.outerLip.size() != 12) return 0;
  double ux = 0, uy = 0, lx = 0, ly = 0;
  for (int k = 2; k <= 4; ++k) {
    ux += a.outerLip[k].x / 3.0;
    uy += a.outerLip[k].y / 3.0;
    lx += a.outerLip[k + 6].x / 3.0;
    ly += a.outerLip[k + 6].y / 3.0;
  }
  return sqrt((ux - lx) * (ux - lx) + (uy - ly) * (uy - ly));
}

}  // namespace

Mask RegionMask(const Annotation& a, Region region, int32_t width, int32_t height) {
  Mask m;
  m.width = width;
  m.height = height;
  // Starts with every pixel outside, so a region whose outline is missing ends up as an empty mask
  // and not as an error.
  m.inside.assign(static_cast<size_t>(width) * height, 0);
  switch (region) {
    case Region::kFace:
      AddRect(&m, a.face);
      break;
    case Region::kLips: {
      const std::vector<GtPoint> inner = InnerOutline(a);
      AddWhere(&m, BoxOf(a.outerLip), [&](int32_t x, int32_t y) {
        // The lips are the outer outline minus the mouth opening. Without usable inner points the
        // whole outer shape counts as lips.
        return InPolygon(a.outerLip, x, y) && (inner.empty() || !InPolygon(inner, x, y));
      });
      break;
    }
    case Region::kTeeth: {
      const std::vector<GtPoint> inner = InnerOutline(a);
      if (!inner.empty()) {
        AddWhere(&m, BoxOf(inner), [&](int32_t x, int32_t y) { return InPolygon(inner, x, y); });
      }
      break;
    }
    case Region::kEyes: {
      uint8_t part = 1;
      for (const std::vector<GtPoint>* ring : {&a.leftEyeRing, &a.rightEyeRing}) {
        // The number advances before the size check, so the right eye stays part 2 even when the
        // left ring is missing. Irises and brows follow the same order.
        const uint8_t p = part++;
        if (ring->size() < 3) continue;
        AddWhere(&m, BoxOf(*ring), [&](int32_t x, int32_t y) { return InPolygon(*ring, x, y); }, p);
      }
      break;
    }
    case Region::kIrises: {
      uint8_t part = 1;
      for (const Circle& c : {a.leftIris, a.rightIris}) {
        const uint8_t p = part++;
        if (c.radius <= 0) continue;
        AddWhere(&m, CircleBox(c), [&](int32_t x, int32_t y) {
          const double dx = x - c.x, dy = y - c.y;
          // The distance is taken between whole pixel positions, without the half-pixel offset of
          // the polygon test: a radius of 1 marks the centre and its four direct neighbours.
          return dx * dx + dy * dy <= static_cast<double>(c.radius) * c.radius;
        }, p);
      }
      break;
    }
    case Region::kUnderEyes:
      AddRect(&m, a.leftUnderEye, 1);
      AddRect(&m, a.rightUnderEye, 2);
      break;
    case Region::kBrows: {
      uint8_t part = 1;
      for (const std::vector<GtPoint>* brow : {&a.leftBrow, &a.rightBrow}) {
        const uint8_t p = part++;
        if (brow->size() < 3) continue;
        AddWhere(&m, BoxOf(*brow), [&](int32_t x, int32_t y) { return InPolygon(*brow, x, y); }, p);
      }
      break;
    }
    case Region::kCheeks:
      AddRect(&m, a.leftCheek, 1);
      AddRect(&m, a.rightCheek, 2);
      break;
    case Region::kForehead:
      AddRect(&m, a.forehead);
      break;
    case Region::kBackground:
      for (const GtRect& r : a.background) AddRect(&m, r);
      break;
    case Region::kLipOutline:
    case Region::kLipInterior: {
      // Both regions are subsets of the lips, so the opening is already excluded. The call
      // recurses once, since kLips does not come back here.
      const Mask lips = RegionMask(a, Region::kLips, width, height);
      // For a lip height of 40 the outline reaches 4 pixels in from the outer edge and the
      // interior starts beyond 10; pixels between belong to neither. The minimum of 1.5 keeps an
      // outline on small faces.
      const double band = fmax(1.5, LipHeight(a) / 10);
      const double inner = LipHeight(a) / 4;
      AddWhere(&m, BoxOf(a.outerLip), [&](int32_t x, int32_t y) {
        if (!lips.inside[static_cast<size_t>(y) * width + x]) return false;
        const double d = DistanceTo(a.outerLip, true, x, y);
        return region == Region::kLipOutline ? d <= band : d > inner;
      });
      break;
    }
    case Region::kUpperLids:
      // Upper lids in the landmark order: 15, 16, 17, 12 of the left ring and
      // 18, 19, 20, 21 of the right ring.
      for (int e = 0; e < 2; ++e) {
        const std::vector<GtPoint>& ring = e == 0 ? a.leftEyeRing : a.rightEyeRing;
        if (ring.size() != 6) continue;
        const std::vector<GtPoint> lid =
            e == 0 ? std::vector<GtPoint>{ring[3], ring[4], ring[5], ring[0]}
                   : std::vector<GtPoint>{ring[0], ring[1], ring[2], ring[3]};
        // The lid may run in either direction, so its horizontal limits come from comparing its
        // two ends.
        const int32_t xl = lid.front().x < lid.back().x ? lid.front().x : lid.back().x;
        const int32_t xr = lid.front().x < lid.back().x ? lid.back().x : lid.front().x;
        // A lid 60 pixels wide gets a band of 6 pixels; short lids get at least 1.5.
        const double band = fmax(1.5, (xr - xl) / 10.0);
        GtRect box = BoxOf(lid);
        // Moves the top up and leaves the bottom where it was, because the wanted pixels lie above
        // the lid, outside the box of its points.
        box.y -= static_cast<int32_t>(band) + 1;
        box.height += static_cast<int32_t>(band) + 1;
        // No part is passed, so both lids are marked 1 and cannot be told apart by part number.
        AddWhere(&m, box, [&](int32_t x, int32_t y) {
          if (x < xl || x >= xr || InPolygon(ring, x, y)) return false;
          // Above the lid: the lid's height at this column below the pixel.
          for (size_t k = 0; k + 1 < lid.size(); ++k) {
            const GtPoint p = lid[k], q = lid[k + 1];
            const int32_t lo = p.x < q.x ? p.x : q.x, hi = p.x < q.x ? q.x : p.x;
            // Skips segments that do not span this column. Vertical ones are left out too, since
            // the interpolation below divides by their width.
            if (x + 0.5 < lo || x + 0.5 > hi || hi == lo) continue;
            const double ly = p.y + (x + 0.5 - p.x) * (q.y - p.y) / static_cast<double>(q.x - p.x);
            // y grows downwards, so a larger y is below the lid line and is rejected. What remains
            // is the strip above the lid, which the distance test then limits to the band.
            if (y + 0.5 > ly) return false;
          }
          return DistanceTo(lid, false, x, y) <= band;
        });
      }
      break;
    case Region::kHair:
      for (const GtRect& r : a.hair) AddRect(&m, r);
      break;
    case Region::kNose: {
      // A negative x stands for a nose that was not annotated, and the mask stays empty.
      if (a.nose.x < 0) break;
      // The disc scales with the face: a face 200 pixels wide gives a radius of 20, and the radius
      // does not drop below 3.
      const int32_t r = a.face.width / 10 > 3 ? a.face.width / 10 : 3;
      AddWhere(&m, GtRect{a.nose.x - r, a.nose.y - r, 2 * r + 1, 2 * r + 1}, [&](int32_t x, int32_t y) {
        const int64_t dx = x - a.nose.x, dy = y - a.nose.y;
        return dx * dx + dy * dy <= static_cast<int64_t>(r) * r;
      });
      break;
    }
    case Region::kLeftFaceEdge:
    case Region::kRightFaceEdge: {
      const std::vector<GtPoint>& edge =
          region == Region::kLeftFaceEdge ? a.faceEdgeLeft : a.faceEdgeRight;
      if (edge.size() < 2) break;
      const int32_t reach = a.face.width / 12 > 3 ? a.face.width / 12 : 3;
      for (size_t k = 0; k + 1 < edge.size(); ++k) {
        const GtPoint p = edge[k], q = edge[k + 1];
        // Just segments that run downwards are drawn, so the edge points have to be listed from
        // top to bottom. This also keeps the division by q.y - p.y away from zero.
        if (q.y <= p.y) continue;
        // A segment leaves its end row to the next one, which starts there. The last segment has
        // no successor and takes its end row itself.
        for (int32_t y = p.y; y < q.y || (k + 2 == edge.size() && y == q.y); ++y) {
          // The outline's column on this row, to the nearest pixel.
          const int32_t x = p.x + static_cast<int32_t>(lround(static_cast<double>(q.x - p.x) *
                                                              (y - p.y) / (q.y - p.y)));
          // Marks reach pixels on both sides of the outline's column. For a face width of 120,
          // reach is 10 and the strip is 21 pixels wide.
          AddRect(&m, GtRect{x - reach, y, 2 * reach + 1, 1});
        }
      }
      break;
    }
    case Region::kSpots:
      for (const Circle& c : a.spots) {
        AddWhere(&m, CircleBox(c), [&](int32_t x, int32_t y) {
          const double dx = x - c.x, dy = y - c.y;
          return dx * dx + dy * dy <= static_cast<double>(c.radius) * c.radius;
        });
      }
      break;
    case Region::kImage:
      AddRect(&m, GtRect{0, 0, width, height});
      break;
  }
  return m;
}

namespace {

double HighPassAt(const Image& y444, int32_t x, int32_t y) {
  int32_t sum = 0, n = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t xx = x + dx, yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= y444.width() || yy >= y444.height()) continue;
      sum += y444.Row(0, yy)[xx];
      ++n;
    }
  }
  // n counts the pixel itself and the neighbours inside the image, so it is at least 1 and the
  // mean stays correct at the borders. A pixel of 190 among eight of 100 has a mean of 110 and
  // yields 80 * 80 = 6400.
  const double d = y444.Row(0, y)[x] - static_cast<double>(sum) / n;
  return d * d;
}

// The distance from neutral grey in the chroma plane: samples of 158 and 168 are 30 and 40 away
// from 128 and give 50.
double Saturation(const Image& im, int32_t x, int32_t y) {
  const double u = im.Row(1, y)[x] - 128.0, v = im.Row(2, y)[x] - 128.0;
  return sqrt(u * u + v * v);
}

}  // namespace

double HighPassEnergy(const Image& image, const Mask& mask) {
  const Image im = As444(image);
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < im.height(); ++y) {
    for (int32_t x = 0; x < im.width(); ++x) {
      if (!mask.inside[static_cast<size_t>(y) * mask.width + x]) continue;
      // The mask selects the centre pixels alone; the neighbours averaged in HighPassAt may lie
      // outside it, so changes just past the region's border still affect the result.
      sum += HighPassAt(im, x, y);
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

// Gathers all sums in one pass over the mask and divides at the end. The loop takes its size from
// before, so after must be at least as large.
RegionMetrics MeasureRegion(const Image& before, const Image& after, const Mask& mask) {
  const Image a = As444(before), b = As444(after);
  RegionMetrics m;
  double dy = 0, du = 0, dv = 0, hpa = 0, hpb = 0, sa = 0, sb = 0, ua = 0, va = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      if (!mask.inside[static_cast<size_t>(y) * mask.width + x]) continue;
      ++m.pixels;
      const int32_t ya = a.Row(0, y)[x], yb = b.Row(0, y)[x];
      m.peakYBefore = ya > m.peakYBefore ? ya : m.peakYBefore;
      m.peakYAfter = yb > m.peakYAfter ? yb : m.peakYAfter;
      // Signed, unlike a plain difference measure: a pixel that gets darker does not raise it.
      m.largestRiseY = yb - ya > m.largestRiseY ? yb - ya : m.largestRiseY;
      dy += b.Row(0, y)[x] - a.Row(0, y)[x];
      du += b.Row(1, y)[x] - a.Row(1, y)[x];
      dv += b.Row(2, y)[x] - a.Row(2, y)[x];
      hpa += HighPassAt(a, x, y);
      hpb += HighPassAt(b, x, y);
      sa += Saturation(a, x, y);
      sb += Saturation(b, x, y);
      ua += a.Row(1, y)[x];
      va += a.Row(2, y)[x];
    }
  }
  // With an empty mask there is nothing to divide by, and the means keep the values RegionMetrics
  // starts with.
  if (m.pixels > 0) {
    const double n = static_cast<double>(m.pixels);
    m.meanChangeY = dy / n;
    m.meanChangeCb = du / n;
    m.meanChangeCr = dv / n;
    m.highPassBefore = hpa / n;
    m.highPassAfter = hpb / n;
    m.saturationBefore = sa / n;
    m.saturationAfter = sb / n;
    m.meanCbBefore = ua / n;
    m.meanCrBefore = va / n;
  }
  return m;
}

namespace {

// Bilinear luma of a planar 4:4:4 image at (x, y), clamped to the image.
double LumaAt(const Image& im, double x, double y) {
  // Positions outside the image read the nearest border pixel, so a search may sample past the
  // edge.
  x = x < 0 ? 0 : x > im.width() - 1 ? im.width() - 1 : x;
  y = y < 0 ? 0 : y > im.height() - 1 ? im.height() - 1 : y;
  const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  // At the last column or row the neighbour is the pixel itself. Clamping has made the fraction 0
  // there, so the value is unaffected.
  const int32_t jx = ix + 1 < im.width() ? ix + 1 : ix, jy = iy + 1 < im.height() ? iy + 1 : iy;
  const double fx = x - ix, fy = y - iy;
  const double top = im.Row(0, iy)[ix] * (1 - fx) + im.Row(0, iy)[jx] * fx;
  const double bottom = im.Row(0, jy)[ix] * (1 - fx) + im.Row(0, jy)[jx] * fx;
  return top * (1 - fy) + bottom * fy;
}

// Mean squared difference of before(p) and after(c + t + s (p - c)) over the
// disc's pixels.
double ScaleError(const Image& before, const Image& after, const std::vector<GtPoint>& disc,
                  const Circle& c, double s, double tx, double ty) {
  double sum = 0;
  for (const GtPoint& p : disc) {
    // If the content grew by s = 1.1, a point 10 pixels right of the centre is now 11 pixels away,
    // and that is where after is sampled. The right scale and offset therefore give the smallest
    // error.
    const double d = before.Row(0, p.y)[p.x] -
                     LumaAt(after, c.x + tx + s * (p.x - c.x), c.y + ty + s * (p.y - c.y));
    sum += d * d;
  }
  return sum / static_cast<double>(disc.size());
}

}  // namespace

double ContentScale(const Image& before, const Image& after, const Circle& c) {
  const Image b = As444(before), a = As444(after);
  std::vector<GtPoint> disc;
  for (int32_t y = c.y - c.radius; y <= c.y + c.radius; ++y) {
    for (int32_t x = c.x - c.radius; x <= c.x + c.radius; ++x) {
      if (x < 0 || y < 0 || x >= b.width() || y >= b.height()) continue;
      if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= c.radius * c.radius) disc.push_back({x, y});
    }
  }
  // A circle wholly outside the image reports no scaling. ScaleError relies on this, because it
  // divides by the number of disc pixels.
  if (disc.empty()) return 1;
  // Coarse, then fine steps about the best so far.
  double bestS = 1, bestX = 0, bestY = 0, best = 1e300;
  // The first pass tries scales 0.60 to 1.40 with offsets up to 3 pixels, 17 * 7 * 7 = 833
  // candidates. The second refines by up to 0.05 and 1 pixel about the winner, 11 * 9 * 9 = 891
  // more.
  const struct {
    double sStep, tStep;
    int32_t sSteps, tSteps;
  } kPasses[] = {{0.05, 1.0, 8, 3}, {0.01, 0.25, 5, 4}};
  for (const auto& pass : kPasses) {
    // The centre of the grid is fixed for the pass; reading bestS directly in the loops would move
    // the grid with each improvement.
    const double s0 = bestS, x0 = bestX, y0 = bestY;
    for (int32_t i = -pass.sSteps; i <= pass.sSteps; ++i) {
      const double s = s0 + i * pass.sStep;
      if (s <= 0.1) continue;
      for (int32_t j = -pass.tSteps; j <= pass.tSteps; ++j) {
        for (int32_t k = -pass.tSteps; k <= pass.tSteps; ++k) {
          const double tx = x0 + j * pass.tStep, ty = y0 + k * pass.tStep;
          const double e = ScaleError(b, a, disc, c, s, tx, ty);
          // best carries over between the passes, so the fine pass can improve on the coarse
          // result but not worsen it.
          if (e < best) {
            best = e;
            bestS = s;
            bestX = tx;
            bestY = ty;
          }
        }
      }
    }
  }
  return bestS;
}

namespace {

// Mean squared luma difference of after(p) and before(p - s) over the
// pixels of a part.
double MatchError(const Image& before, const Image& after, const std::vector<GtPoint>& pixels,
                  int32_t sx, int32_t sy) {
  double sum = 0;
  int64_t n = 0;
  for (const GtPoint& p : pixels) {
    // A candidate shift says that content now at p was at p - s before: with sx = 3, pixel 50 is
    // compared with the old pixel 47.
    const int32_t xx = p.x - sx, yy = p.y - sy;
    if (xx < 0 || yy < 0 || xx >= before.width() || yy >= before.height()) continue;
    const double d = after.Row(0, p.y)[p.x] - before.Row(0, yy)[xx];
    sum += d * d;
    ++n;
  }
  // Averaging over the pixels that had a counterpart keeps shifts near the border comparable. A
  // shift that leaves none gets a huge error and cannot win against a real match.
  return n > 0 ? sum / n : 1e300;
}

// The vertex of the parabola through (-1, a), (0, b), (1, c), within -0.5..0.5.
double Vertex(double a, double b, double c) {
  const double den = a - 2 * b + c;
  // Without upward curvature there is no minimum to find, so the whole-pixel position stands.
  if (den <= 0) return 0;
  // Errors of 4, 1 and 2 give 0.5 * (4 - 2) / 4 = 0.25, a quarter pixel towards the side with the
  // smaller error.
  const double v = 0.5 * (a - c) / den;
  return v < -0.5 ? -0.5 : v > 0.5 ? 0.5 : v;
}

}  // namespace

Shift ContentShift(const Image& before, const Image& after, const Mask& mask, uint8_t part,
                   int32_t maxShift, bool horizontalOnly) {
  const Image b = As444(before), a = As444(after);
  std::vector<GtPoint> pixels;
  for (int32_t y = 0; y < mask.height; ++y) {
    for (int32_t x = 0; x < mask.width; ++x) {
      // Matches the part number exactly, so the left and right halves of a paired region can be
      // measured separately. If no pixel matches, all errors are equal and the shift stays 0.
      if (mask.inside[static_cast<size_t>(y) * mask.width + x] == part) pixels.push_back({x, y});
    }
  }
  const int32_t ry = horizontalOnly ? 0 : maxShift;
  double best = 1e300;
  int32_t bx = 0, by = 0;
  for (int32_t sy = -ry; sy <= ry; ++sy) {
    for (int32_t sx = -maxShift; sx <= maxShift; ++sx) {
      const double e = MatchError(b, a, pixels, sx, sy);
      // Ties go to the smaller shift.
      if (e < best || (e == best && abs(sx) + abs(sy) < abs(bx) + abs(by))) {
        best = e;
        bx = sx;
        by = sy;
      }
    }
  }
  Shift s;
  // Refines the whole-pixel winner to a fraction, one axis at a time, from the errors one step to
  // either side: a best shift of 3 with a vertex at 0.25 gives 3.25. The neighbours are computed
  // anew and may lie one step beyond maxShift.
  s.x = bx + Vertex(MatchError(b, a, pixels, bx - 1, by), best,
                    MatchError(b, a, pixels, bx + 1, by));
  s.y = horizontalOnly ? 0
                       : by + Vertex(MatchError(b, a, pixels, bx, by - 1), best,
                                     MatchError(b, a, pixels, bx, by + 1));
  return s;
}

namespace {

bool PixelDiffers(const Image& a, const Image& b, int32_t x, int32_t y) {
  return a.Row(0, y)[x] != b.Row(0, y)[x] || a.Row(1, y)[x] != b.Row(1, y)[x] ||
         a.Row(2, y)[x] != b.Row(2, y)[x];
}

}  // namespace

int64_t ChangedOutside(const Image& before, const Image& after, const std::vector<GtRect>& allowed) {
  const Image a = As444(before), b = As444(after);
  int64_t n = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      // Any difference in any of the three planes counts, even by one level; there is no
      // tolerance.
      if (!PixelDiffers(a, b, x, y)) continue;
      bool inside = false;
      for (const GtRect& r : allowed) {
        // Right and bottom edges are exclusive. The flag keeps a pixel from being treated twice
        // where allowed rectangles overlap.
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) inside = true;
      }
      if (!inside) ++n;
    }
  }
  return n;
}

int64_t ChangedPixels(const Image& before, const Image& after) {
  // With no allowed rectangles every differing pixel is outside, so the count covers the whole
  // image.
  return ChangedOutside(before, after, {});
}

}  // namespace fxkit
