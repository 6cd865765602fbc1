/*
 * Measures the image area a template's mesh covers on a face and places the eye points the mesh is
 * drawn to, both on one landmark buffer, so placing must come before measuring or drawing.
 */
#include "eye_mesh.h"

#include "gt/eyepolygons.h"
#include "zbkit/spline.h"

namespace fxeye {

bool RecordHasMesh(const TemplateRecord& r) {
  return r.outlineIndices != nullptr && r.outlineCount > 0 && r.points != nullptr &&
         r.triangles != nullptr && r.triangleCount > 0;
}

bool MeshBox(const TemplateRecord& record, const GtPoint* lm, int32_t W, int32_t H, GtRect* out) {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int32_t k = 0; k < record.outlineCount; ++k) {
    const GtPoint p = lm[record.outlineIndices[k]];
    if (k == 0 || p.x < x0) x0 = p.x;
    if (k == 0 || p.x > x1) x1 = p.x;
    if (k == 0 || p.y < y0) y0 = p.y;
    if (k == 0 || p.y > y1) y1 = p.y;
  }
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > W - 1) x1 = W - 1;
  if (y1 > H - 1) y1 = H - 1;
  // A box wholly outside comes out reversed: with W = 100 and points at x 120 to 130, x0 stays 120
  // while x1 drops to 99.
  if (x1 < x0 || y1 < y0) return false;
  *out = GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                static_cast<int32_t>(x1 + 1 - x0), static_cast<int32_t>(y1 + 1 - y0)};
  return true;
}

int32_t PlaceEyePoints(ZbBeautifier* b, GtPoint* lm) {
  const int64_t dx = static_cast<int64_t>(lm[12].x) - lm[15].x;
  const int64_t dy = static_cast<int64_t>(lm[12].y) - lm[15].y;
  // Differences of at most 32767 keep the sum of their squares below 2^31.
  if (dx >= 32768 || dx <= -32768 || dy >= 32768 || dy <= -32768) return ZB_NOT_APPLICABLE;
  BuildEyePolygons(lm);
  const int32_t curves[4][5] = {
      {15, 16, 17, 12, 100}, {15, 14, 13, 12, 106}, {18, 19, 20, 21, 150}, {18, 23, 22, 21, 156}};
  for (const auto& c : curves) {
    const int32_t r = ResampleCurve6(b, lm, c[0], c[1], c[2], c[3], c[4]);
    if (r != ZB_OK) return r;
  }
  return ZB_OK;
}

}  // namespace fxeye
