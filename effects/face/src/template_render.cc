// The template renderer (contract in fx/template_render.h).
//
// Row by row over the destination mesh: every triangle that meets the row
// gives a span of columns; the spans are ordered, gaps between them closed,
// and each pixel of the row's run is written once with the template alpha
// found at its template position (Q10 barycentric weights for single
// pixels, 16.16 stepping across longer spans).
#include <string.h>

#include "fx/template_render.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"

namespace {

using Wide = __int128;

struct TemplateSpan {
  int32_t triangle;
  int32_t first;
  int32_t last;
};

struct LumaLayout {
  int32_t step;
  int32_t offset;
};

bool LayoutOf(GtFormat format, LumaLayout* out) {
  switch (format) {
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_I420:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_GRAY:
    case GT_FORMAT_YUV444_PLANAR:
      *out = {1, 0};
      return true;
    case GT_FORMAT_YUYV:
      *out = {2, 0};
      return true;
    case GT_FORMAT_UYVY:
      *out = {2, 1};
      return true;
    default:
      return false;
  }
}

// v / 1024 rounded half away from zero.
int64_t R10(int64_t v) { return RoundShift64(v, 10); }
// v / 65536 rounded half up (v >= 0).
int32_t Round16(int64_t v) { return static_cast<int32_t>(((v >> 15) + 1) >> 1); }

// What one render works with: the destination and template vertex of every
// mesh position, the template alpha and the target's luma.
struct Mesh {
  const GtPoint* dst;       // face landmark buffer
  const GtPoint* src;       // record's template points
  const uint8_t* indices;   // mesh position -> point number
  const int32_t (*tri)[3];  // triangles of mesh positions
  int32_t triangles;
  const uint8_t* alpha;
  int32_t tw, th, tstride;

  GtPoint D(int32_t t, int32_t k) const { return dst[indices[tri[t][k]]]; }
  GtPoint T(int32_t t, int32_t k) const { return src[indices[tri[t][k]]]; }
  int32_t M(int32_t row, int32_t col) const {
    return alpha[static_cast<size_t>(row) * tstride + col];
  }
};

// The span of triangle t on row y, in columns of a row W wide; false when the
// triangle gives none or only columns right of the image.
bool SpanOf(const Mesh& m, int32_t t, int32_t y, int32_t W, TemplateSpan* out) {
  const GtPoint A = m.D(t, 0), B = m.D(t, 1), C = m.D(t, 2);
  int64_t first, last;
  if (y == A.y && y == B.y) {
    first = A.x < B.x ? A.x : B.x;
    last = A.x < B.x ? B.x : A.x;
  } else if (y == A.y && y == C.y) {
    first = A.x < C.x ? A.x : C.x;
    last = A.x < C.x ? C.x : A.x;
  } else if (y == B.y && y == C.y) {
    first = B.x < C.x ? B.x : C.x;
    last = B.x < C.x ? C.x : B.x;
  } else {
    int64_t xmin = A.x, xmax = A.x;
    if (B.x < xmin) xmin = B.x;
    if (C.x < xmin) xmin = C.x;
    if (B.x > xmax) xmax = B.x;
    if (C.x > xmax) xmax = C.x;
    const int64_t D = xmax - xmin;
    const GtPoint edges[3][2] = {{A, B}, {B, C}, {C, A}};
    bool any = false;
    first = 0;
    last = 0;
    // 64-bit: on a large triangle the crossing's products pass 31 bits.
    for (const auto& e : edges) {
      const GtPoint P = e[0], Q = e[1];
      const int64_t dy = static_cast<int64_t>(Q.y) - P.y;
      const int64_t dx = static_cast<int64_t>(Q.x) - P.x;
      const int64_t d = -D * dy;
      if (d == 0) continue;
      const int64_t u = ((xmin - P.x) * dy + (static_cast<int64_t>(P.y) - y) * dx) * 1024 / d;
      const int64_t s = (static_cast<int64_t>(P.y) - y) * D * 1024 / d;
      if (u < 0 || u > 1024 || s < 0 || s > 1024) continue;
      const int64_t x = P.x + R10(s * dx);
      if (!any || x < first) first = x;
      if (!any || x > last) last = x;
      any = true;
    }
    if (!any) return false;
    if (last < 0) last = 0;
  }
  if (first < 0) first = 0;
  if (last >= W) last = W - 1;
  if (first > W - 1) return false;  // wholly right of the image
  out->triangle = t;
  out->first = static_cast<int32_t>(first);
  out->last = static_cast<int32_t>(last);
  return true;
}

// Template position of pixel (x, y) in triangle t, in 16.16: the Q20
// barycentric weights of the destination vertices applied to the template
// vertices, rounded to 16 fractional bits. 128-bit, so that pixels far from a
// thin triangle cannot overflow; the results are limited to +-2^40 (every
// value beyond 2^31 lies outside any template anyway).
void TemplatePosition(const Mesh& m, int32_t t, int32_t x, int32_t y, int64_t* u, int64_t* v) {
  const GtPoint T1 = m.D(t, 0), T2 = m.D(t, 1), T3 = m.D(t, 2);
  const GtPoint U1 = m.T(t, 0), U2 = m.T(t, 1), U3 = m.T(t, 2);
  const Wide det = static_cast<Wide>(T3.x - T2.x) * (T1.y - T3.y) +
                   static_cast<Wide>(T1.x - T3.x) * (T2.y - T3.y);
  if (det == 0) {
    // A collapsed triangle: along one of its edges, as the toolkit does it.
    const GtPoint P{x, y};
    int32_t a = 0, b = 0;
    BarycentricInterpolate(&T1, &T2, &T3, &U1, &U2, &U3, &P, &a, &b);
    *u = a;
    *v = b;
    return;
  }
  const Wide n1 = static_cast<Wide>(T3.x - T2.x) * (y - T3.y) +
                  static_cast<Wide>(x - T3.x) * (T2.y - T3.y);
  const Wide n2 = static_cast<Wide>(y - T3.y) * (T1.x - T3.x) -
                  static_cast<Wide>(T1.y - T3.y) * (x - T3.x);
  const Wide l1 = n1 * (Wide{1} << 20) / det;
  const Wide l2 = n2 * (Wide{1} << 20) / det;
  const Wide l3 = (Wide{1} << 20) - l1 - l2;
  const Wide sx = U1.x * l1 + U2.x * l2 + U3.x * l3;
  const Wide sy = U1.y * l1 + U2.y * l2 + U3.y * l3;
  const Wide limit = Wide{1} << 40;
  auto narrow = [&](Wide s) -> int64_t {
    const Wide t2 = s < 0 ? s - 1 : s;
    Wide r = ((t2 >> 3) + 1) >> 1;  // RoundShift by 4
    if (r > limit) r = limit;
    if (r < -limit) r = -limit;
    return static_cast<int64_t>(r);
  };
  *u = narrow(sx);
  *v = narrow(sy);
}

// Alpha of a single-pixel span from Q10 barycentric weights; 0 for a
// collapsed triangle or a position outside the template.
int32_t PixelAlpha(const Mesh& m, int32_t t, int32_t x, int32_t y) {
  const GtPoint P0 = m.D(t, 0), P1 = m.D(t, 1), P2 = m.D(t, 2);
  const int64_t det = (static_cast<int64_t>(P1.y) - P2.y) * (static_cast<int64_t>(P0.x) - P2.x) +
                      (static_cast<int64_t>(P2.x) - P1.x) * (static_cast<int64_t>(P0.y) - P2.y);
  if (det == 0) return 0;
  const int64_t l0 = ((static_cast<int64_t>(P1.y) - P2.y) * (static_cast<int64_t>(x) - P2.x) +
                      (static_cast<int64_t>(P2.x) - P1.x) * (static_cast<int64_t>(y) - P2.y)) *
                     1024 / det;
  const int64_t l1 = ((static_cast<int64_t>(P2.y) - P0.y) * (static_cast<int64_t>(x) - P2.x) +
                      (static_cast<int64_t>(P0.x) - P2.x) * (static_cast<int64_t>(y) - P2.y)) *
                     1024 / det;
  const int64_t l2 = 1024 - l0 - l1;
  const GtPoint T0 = m.T(t, 0), T1 = m.T(t, 1), T2 = m.T(t, 2);
  const Wide U = static_cast<Wide>(l0) * T0.x + static_cast<Wide>(l1) * T1.x +
                 static_cast<Wide>(l2) * T2.x;
  const Wide V = static_cast<Wide>(l0) * T0.y + static_cast<Wide>(l1) * T1.y +
                 static_cast<Wide>(l2) * T2.y;
  const Wide uiw = U >> 10, viw = V >> 10;
  if (uiw < 0 || viw < 0 || uiw >= m.tw || viw >= m.th) return 0;
  const int32_t ui = static_cast<int32_t>(uiw), vi = static_cast<int32_t>(viw);
  const int32_t fu = static_cast<int32_t>(U - 1024 * uiw);
  const int32_t fv = static_cast<int32_t>(V - 1024 * viw);
  const bool lastCol = ui == m.tw - 1, lastRow = vi == m.th - 1;
  if (lastCol && lastRow) return m.M(vi, ui);
  if (lastCol) return (m.M(vi, ui) * (1024 - fv) + m.M(vi + 1, ui) * fv) >> 10;
  const int32_t top = (m.M(vi, ui) * (1024 - fu) + m.M(vi, ui + 1) * fu) >> 10;
  if (lastRow) return top;
  const int32_t bottom = (m.M(vi + 1, ui) * (1024 - fu) + m.M(vi + 1, ui + 1) * fu) >> 10;
  return ((1024 - fv) * top + fv * bottom) >> 10;
}

// Alpha at a 16.16 template position on a longer span; -1 where the pixel
// keeps its value (on or past the last row or column, or outside).
int32_t SpanAlpha(const Mesh& m, int64_t u, int64_t v) {
  const int64_t col = u >> 16, row = v >> 16;
  if (col < 0 || row < 0 || col >= m.tw - 1 || row >= m.th - 1) return -1;
  const int32_t c = static_cast<int32_t>(col), r = static_cast<int32_t>(row);
  const int64_t wr = u - col * 65536, wl = 65536 - wr;
  const int64_t fv = v - row * 65536;
  const int32_t top = Round16(m.M(r, c) * wl + m.M(r, c + 1) * wr);
  const int32_t bottom = Round16(m.M(r + 1, c) * wl + m.M(r + 1, c + 1) * wr);
  return Round16((65536 - fv) * top + fv * bottom);
}

inline void Blend(uint8_t* p, int32_t alpha, int32_t value, int32_t strength) {
  const int32_t weight = (strength * alpha) >> 8;
  const int32_t Y = *p;
  *p = static_cast<uint8_t>(((value - Y) * weight + Y * 256) >> 8);
}

bool RecordComplete(const TemplateRecord* r) {
  if (r->outlineCount <= 0 || r->triangleCount == 0 || r->points == nullptr ||
      r->outlineIndices == nullptr || r->triangles == nullptr) {
    return false;
  }
  const GtImage& t = r->templateImage;
  if (t.format != GT_FORMAT_GRAY || t.width < 1 || t.height < 1 || t.planes[0].data == nullptr ||
      t.planes[0].stride < t.width) {
    return false;
  }
  for (int32_t i = 0; i < r->outlineCount; ++i) {
    if (r->outlineIndices[i] >= kZbLandmarkBufferPoints) return false;
  }
  for (int32_t i = 0; i < 3 * r->triangleCount; ++i) {
    if (r->triangles[i] < 0 || r->triangles[i] >= r->outlineCount) return false;
  }
  return true;
}

}  // namespace

int32_t RenderTemplate(Heap* heap, GtImage* target, const TemplateRecord* record,
                       const ZbFaceInput* face, int32_t value, int32_t strength) {
  if (heap == nullptr || target == nullptr || record == nullptr || face == nullptr ||
      face->landmarks == nullptr || !RecordComplete(record)) {
    return ZB_NOT_APPLICABLE;
  }
  LumaLayout layout;
  if (!LayoutOf(target->format, &layout)) return ZB_UNSUPPORTED;
  const int32_t W = target->width, H = target->height;
  uint8_t* plane = target->planes[0].data;
  const int32_t stride = target->planes[0].stride;
  if (W < 1 || H < 1 || plane == nullptr) return ZB_NOT_APPLICABLE;

  Mesh m;
  m.dst = face->landmarks;
  m.src = record->points;
  m.indices = record->outlineIndices;
  m.tri = reinterpret_cast<const int32_t(*)[3]>(record->triangles);
  m.triangles = record->triangleCount;
  m.alpha = record->templateImage.planes[0].data;
  m.tw = record->templateImage.width;
  m.th = record->templateImage.height;
  m.tstride = record->templateImage.planes[0].stride;

  int32_t yMin = 0, yMax = 0;
  for (int32_t i = 0; i < record->outlineCount; ++i) {
    const GtPoint p = m.dst[m.indices[i]];
    if (p.x > kRenderCoordinateLimit || p.x < -kRenderCoordinateLimit ||
        p.y > kRenderCoordinateLimit || p.y < -kRenderCoordinateLimit) {
      return ZB_NOT_APPLICABLE;
    }
    if (i == 0 || p.y < yMin) yMin = p.y;
    if (i == 0 || p.y > yMax) yMax = p.y;
  }
  yMin = yMin < 0 ? 0 : (yMin > H - 1 ? H - 1 : yMin);
  yMax = yMax < 0 ? 0 : (yMax > H - 1 ? H - 1 : yMax);

  TemplateSpan* spans = static_cast<TemplateSpan*>(
      HeapAlloc(heap, static_cast<uint32_t>(m.triangles * sizeof(TemplateSpan))));
  if (spans == nullptr) return ZB_NO_MEMORY;

  for (int32_t y = yMin; y <= yMax; ++y) {
    int32_t n = 0;
    for (int32_t t = 0; t < m.triangles; ++t) {
      if (SpanOf(m, t, y, W, &spans[n])) ++n;
    }
    if (n == 0) continue;
    // Increasing first column, the wider span first among equal starts.
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = i + 1; j < n; ++j) {
        if (spans[j].first < spans[i].first ||
            (spans[j].first == spans[i].first && spans[j].last > spans[i].last)) {
          const TemplateSpan s = spans[i];
          spans[i] = spans[j];
          spans[j] = s;
        }
      }
    }
    // Close the gaps: the span reaching farthest so far is stretched to the
    // start of the next one (which lies inside the row, W - 1 at most).
    if (n >= 2) {
      int32_t holder = 0;
      int32_t largest = spans[0].last;
      for (int32_t j = 1; j < n; ++j) {
        if (spans[j].first > largest) {
          spans[holder].last = spans[j].first;
          largest = spans[j].first;
        }
        if (spans[j].last > largest) {
          largest = spans[j].last;
          holder = j;
        }
      }
    }
    uint8_t* row = plane + static_cast<size_t>(y) * stride + layout.offset;
    int32_t done = spans[0].first - 1;
    for (int32_t k = 0; k < n; ++k) {
      const TemplateSpan& s = spans[k];
      if (s.last <= done) continue;
      const int32_t last = s.last > W - 1 ? W - 1 : s.last;
      if (s.first == s.last) {
        const int32_t x = s.first;
        if (x >= 0 && x < W) {
          Blend(row + static_cast<size_t>(x) * layout.step, PixelAlpha(m, s.triangle, x, y),
                value, strength);
        }
      } else {
        int64_t u0, v0, u1, v1;
        TemplatePosition(m, s.triangle, s.first, y, &u0, &v0);
        TemplatePosition(m, s.triangle, s.last, y, &u1, &v1);
        const int64_t len = static_cast<int64_t>(s.last) - s.first;
        const int64_t du = (u1 - u0) / len, dv = (v1 - v0) / len;
        const int32_t start = done + 1 < 0 ? 0 : done + 1;
        for (int32_t x = start; x <= last; ++x) {
          const int64_t off = static_cast<int64_t>(x) - s.first;
          const int32_t a = SpanAlpha(m, u0 + off * du, v0 + off * dv);
          if (a >= 0) Blend(row + static_cast<size_t>(x) * layout.step, a, value, strength);
        }
      }
      done = s.last;
    }
  }
  HeapFree(heap, spans);
  return ZB_OK;
}

int32_t RenderTemplateChecked(Heap* heap, GtImage* target, const TemplateRecord* record,
                              const ZbFaceInput* face, int32_t value, int32_t strength) {
  if (!GtImageIsValid(target) || record == nullptr || face == nullptr) return ZB_NOT_APPLICABLE;
  return RenderTemplate(heap, target, record, face, value, strength);
}
