// Eyeshadow (contract in fx/eye_makeup.h): three template layers per eyelid,
// each warped into a gray mask through a mesh on the eye ring and a border
// built around the eye, then blended in the layer's colour.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fx/colour_blend.h"
#include "fx/eye_makeup.h"
#include "fx/face.h"
#include "fx/template_render.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "lip_internal.h"
#include "zbkit/spline.h"

namespace {

constexpr int32_t kLayers = 3;
constexpr uint32_t kCopyBytes = kZbLandmarkBufferPoints * sizeof(GtPoint);
static_assert(kCopyBytes == 2000);

// A Q16 product rounded to an integer, halves away from zero.
int32_t R16(int64_t v) { return static_cast<int32_t>(RoundShift64(v, 16)); }

// Turns vectors by the eye line's angle (five-degree steps).
struct EyeTurn {
  int64_t c, s;
  GtPoint Apply(const GtPoint& p, int64_t u, int64_t v) const {
    return GtPoint{p.x + R16(c * u) + R16(s * v), p.y + R16(c * v) - R16(s * u)};
  }
};

// A point at the Q16 weights wa and wb between a and b.
GtPoint Between(const GtPoint& a, const GtPoint& b, int64_t wa, int64_t wb) {
  return GtPoint{R16(wa * a.x + wb * b.x), R16(wa * a.y + wb * b.y)};
}

// Points first + 1, + 2, + 3 at a quarter, a half and three quarters of the
// way from p[from] to p[to].
void Quarters(GtPoint* p, int32_t from, int32_t to, int32_t first) {
  p[first] = Between(p[from], p[to], 0xc000, 0x4000);
  p[first + 1] = Between(p[from], p[to], 0x8000, 0x8000);
  p[first + 2] = Between(p[from], p[to], 0x4000, 0xc000);
}

// The border points around one eye: P and Q the corners (15 and 12, or 21
// and 18 mirrored), a, g the reach beyond P and Q along the eye line, b
// above it and e below; base the first border point number (106 or 156),
// mirrored swapping the run's ends.
void BorderPoints(GtPoint* p, const EyeTurn& t, int32_t P, int32_t Q, int64_t a, int64_t g,
                  int64_t up, int64_t down, bool mirrored) {
  if (!mirrored) {
    p[106] = t.Apply(p[P], a, up);
    p[110] = t.Apply(p[Q], g, up);
    p[112] = t.Apply(p[P], a, down);
    p[116] = t.Apply(p[Q], g, down);
    p[111] = t.Apply(p[P], a, 0);
    Quarters(p, 106, 110, 107);
    Quarters(p, 112, 116, 113);
  } else {
    p[160] = t.Apply(p[P], a, up);
    p[156] = t.Apply(p[Q], g, up);
    p[166] = t.Apply(p[P], a, down);
    p[162] = t.Apply(p[Q], g, down);
    p[161] = t.Apply(p[P], a, 0);
    Quarters(p, 156, 160, 157);
    Quarters(p, 162, 166, 163);
  }
}

int64_t CornerDistance(const GtPoint& p, const GtPoint& q) {
  const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y;
  const int64_t d2 = dx * dx + dy * dy;
  return Isqrt32(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2));
}

// The destination points of both eyes' meshes in the working copy. 0 or the
// curve resampling's failure.
int32_t PlaceShadowPoints(ZbBeautifier* b, GtPoint* p) {
  int32_t theta = 0;
  VectorAngle(p[15], p[12], &theta);
  const int32_t k = NegatedAngleStep(theta);
  const EyeTurn t{kCos5Q16[k], kSin5Q16[k]};
  const int64_t d1 = CornerDistance(p[15], p[12]);
  BorderPoints(p, t, 15, 12, -200 * d1 / 313, 80 * d1 / 313, -280 * d1 / 313, 140 * d1 / 313,
               false);
  const int64_t d2 = CornerDistance(p[18], p[21]);
  BorderPoints(p, t, 21, 18, 200 * d2 / 313, -80 * d2 / 313, -280 * d2 / 313, 140 * d2 / 313,
               true);
  const int32_t arcs[4][5] = {
      {15, 16, 17, 12, 100}, {15, 14, 13, 12, 103}, {18, 19, 20, 21, 150}, {18, 23, 22, 21, 153}};
  for (const auto& c : arcs) {
    const int32_t r = ResampleCurve3(b, p, c[0], c[1], c[2], c[3], c[4]);
    if (r != ZB_OK) return r;
  }
  return ZB_OK;
}

// The step of the eye's mask: from the eye width w (corner to corner along
// the longer axis), 1 when w / 50 < 2, else the largest power of two not
// above w / 50, at most 4.
int32_t EyeStep(const GtPoint* lm) {
  const int64_t w = std::max(std::llabs(int64_t{lm[15].x} - lm[12].x),
                             std::llabs(int64_t{lm[15].y} - lm[12].y));
  const int64_t q = w / 50;
  if (q < 2) return 1;
  return q < 4 ? 2 : 4;
}

bool RecordComplete(const TemplateRecord& r) {
  return r.outlineIndices != nullptr && r.outlineCount > 0 && r.triangleCount > 0 &&
         r.triangles != nullptr && r.points != nullptr && r.templateImage.planes[0].data != nullptr;
}

struct Tables {
  uint8_t* lut[kLayers][3] = {};
};

// One used face: its mask and working copy, then the six passes. 0, or
// ZB_NO_MEMORY when the face could not be drawn in full for want of memory.
int32_t ShadowFace(ZbBeautifier* b, const FaceWork& f, const TemplateRecord records[2][kLayers],
                   const Tables& tables) {
  Heap* heap = b->heap;
  const int32_t W = b->boundImage.width, H = b->boundImage.height;
  const int32_t step = std::max(LipMaskAreaStep(W, H), EyeStep(f.input.landmarks));
  GtImage mask{};
  if (CreateGrayImage(heap, &mask, W / step, H / step) != ZB_OK) return ZB_NO_MEMORY;
  GtPoint* copy = static_cast<GtPoint*>(HeapAlloc(heap, kCopyBytes));
  if (copy == nullptr) {
    GtImageFree(heap, &mask);
    return ZB_NO_MEMORY;
  }
  for (int32_t i = 0; i < kZbLandmarkBufferPoints; ++i) {
    copy[i] = GtPoint{f.input.landmarks[i].x / step, f.input.landmarks[i].y / step};
  }
  int32_t result = PlaceShadowPoints(b, copy);
  if (result != ZB_OK) result = ZB_NO_MEMORY;  // stale points would draw elsewhere
  ZbFaceInput destination;
  memset(&destination, 0, sizeof(destination));
  destination.landmarks = copy;
  const size_t maskBytes = static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height);
  for (int32_t pass = 0; pass < 2 * kLayers && result == ZB_OK; ++pass) {
    const int32_t eye = pass / kLayers, layer = pass % kLayers;
    const TemplateRecord& record = records[eye][layer];
    // A record whose setup stopped has no point list to bound; its render
    // would draw nothing.
    if (record.outlineIndices == nullptr || record.outlineCount <= 0) continue;
    memset(mask.planes[0].data, 0, maskBytes);
    GtRect box;
    LandmarkBoundingRect(&mask.width, &mask.height, record.outlineIndices,
                         static_cast<uint32_t>(record.outlineCount), copy, &box);
    const int32_t drawn = RenderTemplateChecked(heap, &mask, &record, &destination, 255, 256);
    if (drawn == ZB_NO_MEMORY) {
      result = ZB_NO_MEMORY;
      break;
    }
    box.x = (box.x * step) & ~1;
    box.y = (box.y * step) & ~1;
    box.width = (box.width * step) & ~1;
    box.height = (box.height * step) & ~1;
    // A refused box (it can reach one past the image on the packed
    // layouts) ends the face's passes; the face still counts as done.
    if (BlendColourMasked(&b->boundImage, &box, tables.lut[layer][0], tables.lut[layer][1],
                          tables.lut[layer][2], mask.planes[0].data,
                          static_cast<uint32_t>(mask.width)) != ZB_OK) {
      break;
    }
  }
  HeapFree(heap, copy);
  GtImageFree(heap, &mask);
  return result;
}

}  // namespace

int32_t ApplyEyeshadow(ZbBeautifier* b) {
  if (b == nullptr || b->faceWork == nullptr || b->faceWorkCount <= 0) return ZB_NOT_APPLICABLE;
  Heap* heap = b->heap;
  Tables tables;
  bool tablesOk = true;
  for (auto& layer : tables.lut) {
    for (uint8_t*& lut : layer) {
      if (tablesOk) lut = static_cast<uint8_t*>(HeapAlloc(heap, 256));
      if (lut == nullptr) tablesOk = false;
    }
  }
  auto freeTables = [&] {
    for (auto& layer : tables.lut) {
      for (uint8_t* lut : layer) HeapFree(heap, lut);
    }
  };
  if (!tablesOk) {
    freeTables();
    return ZB_NO_MEMORY;
  }
  b->eyeshadowType = std::clamp<uint32_t>(b->eyeshadowType, 1, 4);
  const int32_t type = static_cast<int32_t>(b->eyeshadowType);
  const int32_t alpha = static_cast<int32_t>(std::min<uint32_t>(b->eyeshadowLevel, 255) * 4096 / 255);
  // Type 4 is one tint at three brightnesses.
  static const uint8_t kType4Luma[kLayers] = {250, 175, 125};
  for (int32_t layer = 0; layer < kLayers; ++layer) {
    const uint8_t* colour = b->eyeshadowColours[type == 4 ? 0 : layer];
    BuildColourTable(alpha, type == 4 ? kType4Luma[layer] : colour[0], tables.lut[layer][0]);
    BuildColourTable(alpha, colour[1], tables.lut[layer][1]);
    BuildColourTable(alpha, colour[2], tables.lut[layer][2]);
  }

  TemplateRecord records[2][kLayers];
  bool recordsOk = true;
  for (int32_t layer = 0; layer < kLayers; ++layer) {
    const int32_t index = 3 * (type - 1) + layer;
    SetupEyeshadowTemplate(b, &records[0][layer], index);
    SetupEyeshadowTemplateMirrored(b, &records[1][layer], index);
    recordsOk = recordsOk && RecordComplete(records[0][layer]) && RecordComplete(records[1][layer]);
  }

  int32_t status = ZB_NOT_APPLICABLE;
  bool failed = !recordsOk;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& f = b->faceWork[i];
    if (!fxlip::FaceUsable(&f, true)) continue;
    status = ZB_OK;
    if (ShadowFace(b, f, records, tables) != ZB_OK) failed = true;
  }
  for (auto& eye : records) {
    for (TemplateRecord& r : eye) FreeTemplateRecord(heap, &r);
  }
  freeTables();
  // A layer or a face left out for want of memory is a failure to report:
  // the other layers and faces may have been drawn.
  if (status == ZB_OK && failed) return ZB_NO_MEMORY;
  return status;
}
