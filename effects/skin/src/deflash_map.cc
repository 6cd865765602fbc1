// Deflash, the last three steps: the highlight map of the faces' brightest
// skin, its soft weights, and the correction that pulls the highlighted
// luma down and the chroma toward the face's mean skin colour.
#include <string.h>

#include <algorithm>

#include "deflash_internal.h"
#include "deflash_tables.h"
#include "fx/deflash.h"
#include "fx/skin.h"
#include "gt/gridblend.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "gt/rect.h"
#include "skin_internal.h"
#include "zbkit/boxfilter.h"
#include "zbkit/faceregions.h"

using fxskin::FreeImageIfHeld;
using fxskin::PlaneRow;
using fxskin::PlaneRowMut;
using fxskin::RoundQ10;

// Turns the brightest skin of each face into a soft weight map and uses it to correct the bound
// image in place. BuildDeflashMap compares image luma with the blurred luma under the skin mask,
// marks a map of quarter size and leaves a highlight flag, a brightness and a blur size in each
// face record. BuildDeflashWeightMap then replaces the marks in that map with weights, and
// ApplyDeflashCorrection reads the weights and the records to blend each face toward a blurred
// target. The three must run in this order, because they hand results on only through the map and
// the records.
const uint8_t kDeflashSpreadCurve[256] = {
    0,   3,   5,   8,   10,  13,  15,  18,  21,  23,  26,  28,  31,  33,  36,  39,
    41,  44,  46,  49,  51,  54,  56,  59,  61,  64,  66,  69,  71,  74,  76,  79,
    81,  84,  86,  89,  91,  94,  96,  98,  101, 103, 106, 108, 110, 113, 115, 117,
    120, 122, 124, 127, 129, 131, 134, 136, 138, 140, 143, 145, 147, 149, 151, 154,
    156, 158, 160, 162, 164, 166, 168, 170, 172, 174, 176, 178, 180, 182, 184, 186,
    188, 190, 192, 194, 196, 197, 199, 201, 203, 204, 206, 208, 210, 211, 213, 215,
    216, 218, 219, 221, 222, 224, 225, 227, 228, 230, 231, 232, 234, 235, 236, 238,
    239, 240, 241, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

// ceil(v / 8) and ceil(v / 4) as the effect computes them.
int64_t CeilDiv8(int64_t v) { return ((v << 13) + 65535) >> 16; }
// Adding 65535 before the shift rounds up: 4 gives (65536 + 65535) >> 16 = 1, while 5 gives (81920
// + 65535) >> 16 = 2.
int64_t CeilDiv4(int64_t v) { return ((v << 14) + 65535) >> 16; }

// Width 0 stands for a missing eye. One missing eye is enough to keep a face out of the highlight
// search.
bool UsableEyes(const FaceWork& w) { return w.input.leftEye.width != 0 && w.input.rightEye.width != 0; }

// The luma byte of column x: step and offset in plane 0.
bool LumaSampling(GtFormat f, int32_t* step, int32_t* offset) {
  // Packed rows hold a luma byte in every second position, so column 3 is byte 3 * 2 + 1 = 7 in
  // UYVY and byte 6 in YUYV. The planar layouts and NV12 have a luma plane of their own and are
  // read byte by byte.
  switch (f) {
    case GT_FORMAT_YUYV: *step = 2; *offset = 0; return true;
    case GT_FORMAT_UYVY: *step = 2; *offset = 1; return true;
    case GT_FORMAT_YUV444_PLANAR: case GT_FORMAT_YUV422_PLANAR: case GT_FORMAT_NV12:
    case GT_FORMAT_I420:
      *step = 1; *offset = 0; return true;
    default:
      return false;
  }
}

// Detection-to-image factor (unsigned Q10).
int64_t ToImage(int64_t image, int64_t detection) { return (image << 10) / detection; }

// The highlight search of one face (items 3.2 to 3.8).
void MarkFace(ZbBeautifier* b, FaceWork* w, int32_t lumaStride, const uint8_t* luma,
              int32_t step, int32_t offset) {
  const GtImage& mask = b->maskImage;
  GtImage& map = b->deflashMapImage;
  const int64_t maskW = mask.width, maskH = mask.height;
  const int64_t mapW = map.width, mapH = map.height;
  // Q10 factors from detection to image coordinates: an image 1280 wide with a detection width of
  // 320 gives 4096, which stands for 4.
  const int64_t sx = ToImage(b->boundImage.width, b->detectionWidth);
  const int64_t sy = ToImage(b->boundImage.height, b->detectionHeight);
  GtRect r;
  FaceWorkRect(&w->input, &r, b->detectionWidth, b->detectionHeight);
  const int64_t X = RoundQ10(r.x * sx), Y = RoundQ10(r.y * sy);
  const int64_t Wr = RoundQ10(r.width * sx), Hr = RoundQ10(r.height * sy);

  // The skin window at one eighth: skin count and brightest blurred luma.
  const int64_t mx = std::max<int64_t>(CeilDiv8(X), 0), my = std::max<int64_t>(CeilDiv8(Y), 0);
  // The window is cut to what remains of the mask. If it starts past the edge the count is zero or
  // negative, the loops do not run, and the face leaves below with no skin.
  const int64_t mcols = std::min(CeilDiv8(Wr), maskW - mx);
  const int64_t mrows = std::min(CeilDiv8(Hr), maskH - my);
  int64_t skinCount = 0;
  int32_t L = 0;
  for (int64_t j = 0; j < mrows; ++j) {
    const uint8_t* m = PlaneRow(mask.planes[0], my + j) + mx;
    const uint8_t* l = luma + (my + j) * lumaStride + mx;
    for (int64_t i = 0; i < mcols; ++i) {
      if (m[i] == 0) continue;
      ++skinCount;
      if (l[i] > L) L = l[i];
    }
  }
  if (skinCount == 0) {
    w->highlightCount = 0;
    return;
  }
  // L comes from the blurred luma but is compared with unblurred samples, so a sharp highlight can
  // exceed it even when T equals L. With L = 210 samples from 211 up qualify; with L = 250 the cap
  // makes it 231 and up.
  const int32_t T = L < 230 ? L : 230;

  // The quarter window: every skin sample brighter than T is marked.
  const int64_t qx = std::max<int64_t>(CeilDiv4(X), 0), qy = std::max<int64_t>(CeilDiv4(Y), 0);
  const int64_t cols = std::min(mapW - qx, CeilDiv4(Wr));
  // An even count lets the rows go in pairs, since two quarter rows share one mask row (my + j / 2
  // below).
  int64_t rows = std::min(mapH - qy, CeilDiv4(Hr)) & ~int64_t{1};
  rows = std::min(rows, maskH & ~int64_t{1});
  const int64_t W = b->boundImage.width, H = b->boundImage.height;
  int64_t hlCount = 0;
  for (int64_t j = 0; j < rows; ++j) {
    // The sample position starts from the exact Y, the map row from Y rounded up to quarters: with
    // Y = 6, j = 0 reads image row 6 and writes map row 2. Rounding up can carry the last rows
    // past the image, which ends the loop.
    const int64_t iy = Y + 4 * j;
    if (iy >= H) break;
    const uint8_t* m = PlaneRow(mask.planes[0], std::min(my + j / 2, maskH - 1));
    const uint8_t* img = PlaneRow(b->boundImage.planes[0], iy);
    uint8_t* out = PlaneRowMut(map.planes[0], qy + j) + qx;
    for (int64_t i = 0; i < cols; ++i) {
      const int64_t ix = X + 4 * i;
      if (ix >= W) break;
      // The mask column of a sample: half the quarter column, shifted by
      // half a mask pixel for an odd window; kept on the mask's last column
      // (an odd window from an odd quarter start reaches one past it).
      const int64_t mc = std::min(mx + (i + (cols & 1)) / 2, maskW - 1);
      if (m[mc] != 0 && img[ix * step + offset] > T) {
        out[i] = 255;
        ++hlCount;
      }
    }
  }
  if (hlCount == 0) {
    w->highlightCount = 0;
    return;
  }
  // Used as a flag, not as a count: the later steps test it only against 0.
  w->highlightCount = 1;
  // The uncapped L is stored, not T, because CorrectFace chooses its tone curves from it.
  w->brightestSkinLuma = L;
  const int32_t larger = std::max(w->input.face.width, w->input.face.height);
  // Highlights are counted on the quarter grid and skin on the eighth grid, so the 2 percent
  // compares unlike samples. With 1000 skin samples, 21 marks select the wide blur and 20 the
  // narrow one; for a face 320 long these are 20 and 10, in detection pixels.
  w->highlightBlurSize = static_cast<uint8_t>(100 * hlCount > 2 * skinCount ? larger / 16 : larger / 32);
}

}  // namespace

// Expects the skin mask to be built already and luma to be the blurred plane at the mask's size,
// as both are read with the same row and column. Every record has its highlight flag set here, so
// nothing from an earlier run reaches the later steps.
int32_t BuildDeflashMap(ZbBeautifier* b, int32_t lumaStride, const uint8_t* luma) {
  int32_t step = 1, offset = 0;
  if (!LumaSampling(b->boundImage.format, &step, &offset)) return ZB_UNSUPPORTED;
  if (b->maskImage.planes[0].data == nullptr || luma == nullptr || lumaStride < b->maskImage.width ||
      b->detectionWidth <= 0 || b->detectionHeight <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  const int64_t W = b->boundImage.width, H = b->boundImage.height;
  FreeImageIfHeld(b->heap, &b->deflashMapImage);
  const int32_t r = CreateGrayImage(b->heap, &b->deflashMapImage, static_cast<int32_t>(CeilDiv4(W)),
                                    static_cast<int32_t>(CeilDiv4(H)));
  if (r != ZB_OK) return r;
  GtImage& map = b->deflashMapImage;
  // MarkFace only ever writes 255, so unmarked pixels must be 0 beforehand. The clear treats the
  // plane as one run of width x height bytes and so relies on rows without padding.
  memset(map.planes[0].data, 0, static_cast<size_t>(map.width) * map.height);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    FaceWork* w = &b->faceWork[i];
    if (w->isFace == 0 || !UsableEyes(*w)) {
      w->highlightCount = 0;
      continue;
    }
    MarkFace(b, w, lumaStride, luma, step, offset);
  }
  return ZB_OK;
}

// ---------------------------------------------------------------------------
// The weight map.

namespace {

void Union(GtRect* u, const GtRect& s) {
  // An empty union takes the first face as it is; merging with the zero rectangle would stretch
  // the result to the origin. After that, {10, 10, 20, 20} and {40, 5, 10, 10} give {10, 5, 40,
  // 25}.
  if (u->width == 0 || u->height == 0) {
    *u = s;
    return;
  }
  const int64_t x0 = std::min(u->x, s.x), y0 = std::min(u->y, s.y);
  const int64_t x1 = std::max<int64_t>(int64_t{u->x} + u->width, int64_t{s.x} + s.width);
  const int64_t y1 = std::max<int64_t>(int64_t{u->y} + u->height, int64_t{s.y} + s.height);
  *u = GtRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0)};
}

// A rectangle in detection coordinates cleared in the map.
void ClearInMap(GtImage* map, const GtRect& r, int32_t fx, int32_t fy) {
  GtRect s;
  ScaleRectQ10(&r, &s, fx, fy);
  ClipRect(&s, map->width, map->height);
  if (s.width > 0 && s.height > 0) FillRectPlane(&s, map, 0);
}

}  // namespace

// M is both input and output: it arrives with marks and leaves with weights. The work happens in S
// and V at half the map's size, about one eighth of the image, and M receives the weights only in
// the final resize.
int32_t BuildDeflashWeightMap(ZbBeautifier* b, GtImage* M) {
  Heap* heap = b->heap;
  if (M == nullptr || M->planes[0].data == nullptr || b->detectionWidth <= 0 ||
      b->detectionHeight <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t mw = M->width, mh = M->height;
  // 1.
  GtImage S, V;
  memset(&S, 0, sizeof(S));
  // V is created late, and the cleanup at done looks at its data pointer, so it has to be null if
  // a jump gets there first.
  memset(&V, 0, sizeof(V));
  int32_t r = CreateGrayImage(heap, &S, mw / 2, mh / 2);
  if (r != ZB_OK) return r;
  memset(S.planes[0].data, 0, static_cast<size_t>(S.width) * S.height);
  int64_t m = std::max(S.width, S.height);
  // 2. The faces at one eighth of the image and their bounding box.
  const int32_t fx8 = static_cast<int32_t>(static_cast<uint32_t>(b->detectionToProcessedX) / 8);
  const int32_t fy8 = static_cast<int32_t>(static_cast<uint32_t>(b->detectionToProcessedY) / 8);
  GtRect U = {0, 0, 0, 0};
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    GtRect f, s;
    FaceWorkRect(&b->faceWork[i].input, &f, b->detectionWidth, b->detectionHeight);
    ScaleRectQ10(&f, &s, fx8, fy8);
    // m becomes the smallest face side in pixels of S, over all records, and scales the whole
    // step. With m = 120 the area grows by 30, the dilation window is 4, the rim blur 15 and the
    // last smoothing 5.
    m = std::min<int64_t>(m, std::min(s.width, s.height));
    Union(&U, s);
  }
  // m is cast to unsigned for the filter sizes below, where a negative value would turn into a
  // huge one.
  if (m < 0) m = 0;
  // 3. The area: the union grown by a quarter of the smallest face.
  const int32_t g = static_cast<int32_t>(m / 4);
  GtRect A;
  // From here on only A is worked on. S and V stay 0 outside it, so marks away from the faces get
  // no weight from these steps.
  ExpandRectEven(&A, &U, -g, -g, g, g, S.width, S.height);
  // 4. Eyes and the area below them cleared in the map.
  const int32_t fxm = static_cast<int32_t>((static_cast<int64_t>(mw) << 10) / b->detectionWidth);
  const int32_t fym = static_cast<int32_t>((static_cast<int64_t>(mh) << 10) / b->detectionHeight);
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    if (w.isFace == 0 || w.highlightCount == 0) continue;
    for (const GtRect* eye : {&w.input.rightEye, &w.input.leftEye}) {
      // Clearing has to come before the reduction to S, since a mark that has reached S is spread
      // by the blurs. An eye that is missing or not inside its face box is left alone.
      if (eye->width != 0 && RectInsideRect(eye, &w.input.face)) ClearInMap(M, *eye, fxm, fym);
    }
    GtRect below = {0, 0, 0, 0};
    SkinSampleRect(&b->detectionWidth, &b->detectionHeight, &w.input.leftEye, &w.input.rightEye,
                   w.input.roll, &below);
    if (below.width != 0) ClearInMap(M, below, fxm, fym);
  }
  // 5. Down to S: a pixel is marked when any of its 2 x 2 map pixels is.
  GtRect A2;
  const GtRect twice = {2 * A.x, 2 * A.y, 2 * A.width, 2 * A.height};
  ExpandRectAligned(&A2, &twice, 0, 0, 0, 0, mw, mh, GT_FORMAT_GRAY);
  for (int64_t y = A.y; y < int64_t{A.y} + A.height; ++y) {
    uint8_t* out = PlaneRowMut(S.planes[0], y);
    for (int64_t x = A.x; x < int64_t{A.x} + A.width; ++x) {
      // One marked pixel of the four gives the full 255, so an isolated highlight survives the
      // halving. An average would cut it to about a quarter.
      bool any = false;
      for (int64_t dy = 0; dy < 2; ++dy) {
        const int64_t my = 2 * y + dy;
        if (my < A2.y || my >= int64_t{A2.y} + A2.height) continue;
        const uint8_t* row = PlaneRow(M->planes[0], my);
        for (int64_t dx = 0; dx < 2; ++dx) {
          const int64_t mx = 2 * x + dx;
          if (mx >= A2.x && mx < int64_t{A2.x} + A2.width && row[mx] != 0) any = true;
        }
      }
      out[x] = any ? 255 : 0;
    }
  }
  // 6. The marks dilated by about k / 2.
  const uint32_t k = static_cast<uint32_t>(m) / 30;
  auto forA = [&](GtImage* im, auto fn) {
    for (int64_t y = A.y; y < int64_t{A.y} + A.height; ++y) {
      uint8_t* row = PlaneRowMut(im->planes[0], y);
      for (int64_t x = A.x; x < int64_t{A.x} + A.width; ++x) fn(&row[x], x, y);
    }
  };
  if (k != 0) {
    r = BoxFilterOnce(b, &S, &A, k);
    // Only a lack of memory ends the step. Any other result of the filter is passed over and the
    // work goes on with S as it stands.
    if (r == ZB_NO_MEMORY) goto done;
    // A mean of 17 out of 255 is enough to mark a pixel, which means that about one fifteenth of
    // its window was marked. The result is 0 or 255 again, so that the marks later take the top
    // entry of the level table.
    forA(&S, [](uint8_t* p, int64_t, int64_t) { *p = *p <= 16 ? 0 : 255; });
  }
  // 7. V a copy of the marks; S blurred into the rim.
  r = CreateGrayImage(heap, &V, S.width, S.height);
  if (r != ZB_OK) goto done;
  // The copy must precede the next blur: V keeps the hard marks while S is turned into the rim
  // around them, and the weights are made from both.
  memcpy(V.planes[0].data, S.planes[0].data, static_cast<size_t>(S.width) * S.height);
  r = BoxFilterOnce(b, &S, &A, static_cast<uint32_t>(m >> 3));
  if (r == ZB_NO_MEMORY) goto done;
  {
    // 8-9. The level table, and full weight on the marks with a soft rim.
    const int64_t s = (static_cast<int64_t>(b->deflashLevel) << 12) / 340;
    // The block keeps s out of the scope of done, because a goto may not jump past an initialised
    // variable.
    uint8_t lut[256];
    // Works out as i * level / 340, rounded. At level 100, s is 1204 and entry 255 becomes
    // ((307020 >> 11) + 1) >> 1 = 75, the weight of a full mark before smoothing.
    for (int64_t i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>((((i * s) >> 11) + 1) >> 1);
    forA(&V, [&](uint8_t* p, int64_t x, int64_t y) {
      // The larger of mark and spread wins, so the rim can add weight around a mark but cannot
      // lower the mark itself.
      const uint8_t spread = kDeflashSpreadCurve[PlaneRow(S.planes[0], y)[x]];
      *p = lut[std::max(*p, spread)];
    });
  }
  // 10.
  r = BoxFilterOnce(b, &V, &A, static_cast<uint32_t>(std::max<int64_t>(m / 24, 2)));
  if (r == ZB_NO_MEMORY) goto done;
  ResizeGrayBilinear(&V, M);
  // r may still hold a filter result that was passed over above.
  r = ZB_OK;
// Success falls through to here as well. S exists on every path to this label, V only if its
// creation was reached and succeeded.
done:
  GtImageFree(heap, &S);
  if (V.planes[0].data != nullptr) GtImageFree(heap, &V);
  return r;
}

// ---------------------------------------------------------------------------
// The correction.

namespace fxdeflash {

uint8_t CellGrid::At(int64_t row, int64_t col) const {
  // The walks read one node beyond the current cell, which at the border lies outside the grid:
  // with 10 rows, row 10 reads row 9. The grid needs at least one row and one column, as clamp
  // requires ordered limits.
  row = std::clamp<int64_t>(row, 0, rows - 1);
  col = std::clamp<int64_t>(col, 0, cols - 1);
  return data[row * stride + col];
}

}  // namespace fxdeflash

namespace {

using fxdeflash::CellGrid;
using fxdeflash::CellWalk;

// Chroma divisors of a layout.
bool ChromaDivisors(GtFormat f, int32_t* h, int32_t* v) {
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: *h = 1; *v = 1; return true;
    case GT_FORMAT_NV12: case GT_FORMAT_I420: *h = 2; *v = 2; return true;
    case GT_FORMAT_YUYV: case GT_FORMAT_UYVY: case GT_FORMAT_YUV422_PLANAR:
      *h = 2; *v = 1; return true;
    default:
      return false;
  }
}

// One area to correct. It starts as a single highlighted face and may grow by merging with others.
struct Copy {
  GtRect face;  // detection coordinates, grown
  // Cleared when the copy has been merged into another one, which then covers its area.
  int32_t flagged;
  // Points into the beautifier's face records and is not owned. After a merge the blur size,
  // brightness and mean colours of this one record serve the whole area.
  const FaceWork* record;
};

int64_t Area(const GtRect& r) { return static_cast<int64_t>(r.width) * r.height; }

bool Overlap(const GtRect& a, const GtRect& c) {
  // Touching edges count as overlap: boxes from 0 to 10 and from 10 to 15 meet at 10 and are
  // merged.
  return std::max(a.x, c.x) <= std::min<int64_t>(int64_t{a.x} + a.width, int64_t{c.x} + c.width) &&
         std::max(a.y, c.y) <= std::min<int64_t>(int64_t{a.y} + a.height, int64_t{c.y} + c.height);
}

// Item 3: overlapping copies merged into the larger one until no flagged
// pair overlaps.
void MergeCopies(Copy* c, int32_t n) {
  // Pixels shared by two faces would otherwise be blended once for each. The scan restarts after
  // every merge because the grown box may reach a copy that was already passed; it ends because
  // each merge clears one flag.
  bool merged = true;
  while (merged) {
    merged = false;
    for (int32_t a = 0; a < n && !merged; ++a) {
      if (!c[a].flagged) continue;
      for (int32_t d = a + 1; d < n && !merged; ++d) {
        if (!c[d].flagged || !Overlap(c[a].face, c[d].face)) continue;
        GtRect u = c[a].face;
        // The right and bottom edges are taken before u.x and u.y move, as they are sums with the
        // old corner.
        const int64_t x1 = std::max<int64_t>(int64_t{u.x} + u.width, int64_t{c[d].face.x} + c[d].face.width);
        const int64_t y1 = std::max<int64_t>(int64_t{u.y} + u.height, int64_t{c[d].face.y} + c[d].face.height);
        u.x = std::min(u.x, c[d].face.x);
        u.y = std::min(u.y, c[d].face.y);
        u.width = static_cast<int32_t>(x1 - u.x);
        u.height = static_cast<int32_t>(y1 - u.y);
        // The sizes compared are those before the merge; on a tie the later copy is kept.
        Copy& keep = Area(c[a].face) > Area(c[d].face) ? c[a] : c[d];
        Copy& drop = &keep == &c[a] ? c[d] : c[a];
        keep.face = u;
        drop.flagged = 0;
        merged = true;
      }
    }
  }
}

// A gray image with two spare rows below its height, which the cell walks
// may read for a box of a single cell row; they repeat the last row.
int32_t CreateChannelImage(Heap* heap, GtImage* im, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return ZB_INVALID_ARGUMENT;
  const int32_t r = CreateGrayImage(heap, im, w, h + 2);
  if (r != ZB_OK) return r;
  // The height goes back to h, so that code which goes by the height sees only real rows. The two
  // spare rows stay allocated behind them.
  im->height = h;
  return ZB_OK;
}
void RepeatLastRow(GtImage* im) {
  const size_t w = static_cast<size_t>(im->width);
  const uint8_t* last = PlaneRow(im->planes[0], im->height - 1);
  memcpy(PlaneRowMut(im->planes[0], im->height), last, w);
  memcpy(PlaneRowMut(im->planes[0], im->height + 1), last, w);
}

void MapThrough(GtImage* im, const uint8_t* curve) {
  for (int64_t y = 0; y < im->height; ++y) {
    uint8_t* row = PlaneRowMut(im->planes[0], y);
    for (int64_t x = 0; x < im->width; ++x) row[x] = curve[row[x]];
  }
}

// The per-face images of the correction.
struct FaceImages {
  // The images start zeroed so that Free also works when only some were created. There is no
  // destructor, so each exit of CorrectFace after their declaration has to call Free.
  GtImage Y{}, Cb{}, Cr{};
  void Free(Heap* heap) {
    FreeImageIfHeld(heap, &Y);
    FreeImageIfHeld(heap, &Cb);
    FreeImageIfHeld(heap, &Cr);
  }
};

// Borrows the image's pixels, so the image must outlive the grid. The rows are those of the image
// height, and At therefore never reaches the spare rows.
CellGrid GridOf(const GtImage& im) {
  return CellGrid{im.planes[0].data, im.planes[0].stride, im.height, im.width};
}

int32_t LumaByte(GtFormat f) { return f == GT_FORMAT_UYVY ? 1 : 0; }

// The packed layouts: the luma walked like a plane of its own, and the
// Cb and Cr of each pixel pair blended with the weight of its first pixel
// toward the target interpolated over cells of 4 x 4 chroma samples.
void BlendPacked(GtImage* image, const CellWalk& luma, const GtImage& cbIm, const GtImage& crIm,
                 const GtRect& Q, int32_t meanCb, int32_t meanCr) {
  const GtFormat f = image->format;
  const int32_t ly = LumaByte(f);
  const int32_t cbOff = ChromaOffset(0, f), crOff = OtherChromaOffset(0, f);
  const CellGrid cb = GridOf(cbIm), cr = GridOf(crIm);
  auto target = [&](const CellGrid& g, int64_t x, int64_t y) {
    // Four chroma samples lie between two nodes, and Q.x map pixels are 2 Q.x chroma samples. With
    // Q.x = 10, x = 54 gives 27 - 20 = 7, which is node 1 and step 3.
    const int64_t rel = x / 2 - 2 * int64_t{Q.x}, relY = y - 4 * int64_t{Q.y};
    const int64_t u = rel >> 2, j = rel & 3, v = relY >> 2, i = relY & 3;
    const int64_t k00 = g.At(v, u), k01 = g.At(v, u + 1), k10 = g.At(v + 1, u), k11 = g.At(v + 1, u + 1);
    // Bilinear in sixteenths: with 100 at the left nodes, 116 at the right ones and j = 3 the
    // result is (1600 + 3 * 64) >> 4 = 112.
    return (16 * k00 + 4 * i * (k10 - k00) + j * (4 * (k01 - k00) + i * ((k11 - k10) - (k01 - k00)))) >> 4;
  };
  fxdeflash::WalkCells(luma, [&](int64_t x, int64_t y, int64_t t, int64_t w) {
    uint8_t* row = PlaneRowMut(image->planes[0], y);
    uint8_t* p = row + 2 * x + ly;
    *p = fxdeflash::DarkenLuma(*p, t, w);
    // A pair shares its chroma, so it is blended only at the even pixel; doing it at both would
    // apply the weight twice. If the even pixel has weight 0 it is not visited and the chroma
    // stays.
    if ((x & 1) != 0) return;
    uint8_t* pair = row + 2 * x;
    pair[cbOff] = fxdeflash::BlendChroma(pair[cbOff], target(cb, x, y), w, meanCb);
    pair[crOff] = fxdeflash::BlendChroma(pair[crOff], target(cr, x, y), w, meanCr);
  });
}

// One highlighted face (items 4.1 to 4.8). *done tells whether its box held
// highlights.
int32_t CorrectFace(ZbBeautifier* b, const Copy& c, int32_t hdiv, int32_t vdiv, bool* done) {
  Heap* heap = b->heap;
  GtImage* image = &b->boundImage;
  const GtImage& map = b->deflashMapImage;
  const int32_t W = image->width, H = image->height;
  const int32_t sx = static_cast<int32_t>(ToImage(W, b->detectionWidth));
  const int32_t sy = static_cast<int32_t>(ToImage(H, b->detectionHeight));
  // 1. The face in image pixels (kept inside the image, so that every
  // channel sample below is read from it) and in map pixels.
  GtRect R;
  ScaleRectQ10(&c.face, &R, sx, sy);
  ClipRect(&R, W, H);
  // One map pixel stands for 4 x 4 image pixels.
  GtRect Q = {R.x / 4, R.y / 4, R.width / 4, R.height / 4};
  ClipRect(&Q, map.width, map.height);
  // 2. The highlight box.
  int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = -1, by1 = -1;
  for (int64_t y = Q.y; y < int64_t{Q.y} + Q.height; ++y) {
    const uint8_t* row = PlaneRow(map.planes[0], y);
    for (int64_t x = Q.x; x < int64_t{Q.x} + Q.width; ++x) {
      if (row[x] == 0) continue;
      bx0 = std::min(bx0, x);
      bx1 = std::max(bx1, x);
      by0 = std::min(by0, y);
      by1 = std::max(by1, y);
    }
  }
  *done = false;
  // Without any weight in the face this is no error: *done stays false and the caller goes on to
  // the next face.
  if (bx1 < 0) return ZB_OK;
  const GtRect box = {static_cast<int32_t>(bx0), static_cast<int32_t>(by0),
                      static_cast<int32_t>(bx1 - bx0 + 1), static_cast<int32_t>(by1 - by0 + 1)};
  // 3. The images.
  FaceImages im;
  int32_t r = CreateChannelImage(heap, &im.Y, Q.width, Q.height);
  // The targets have one node per map pixel, divided like the chroma: a Q of 60 x 40 gives 30 x 20
  // for NV12 and 30 x 40 for YUYV. A side that divides down to 0 is refused as an invalid
  // argument.
  if (r == ZB_OK) r = CreateChannelImage(heap, &im.Cb, Q.width / hdiv, Q.height / vdiv);
  if (r == ZB_OK) r = CreateChannelImage(heap, &im.Cr, Q.width / hdiv, Q.height / vdiv);
  if (r != ZB_OK) {
    im.Free(heap);
    return r;
  }
  // 4-6. The blurred, tone-mapped targets.
  const FaceWork& w = *c.record;
  // The blur size is converted from detection to map pixels: 20 with a map 480 wide and a
  // detection width of 320 gives 30. Luma then uses 30 and chroma 15, neither going below 3.
  const uint32_t k = static_cast<uint32_t>(static_cast<int64_t>(map.width) * w.highlightBlurSize /
                                           b->detectionWidth);
  const int32_t L = w.brightestSkinLuma;
  ExtractChannel(image, 0, &R, &im.Y);
  r = BoxFilterRepeat(b, &im.Y, std::max(k, 3u), 1);
  if (r == ZB_OK) {
    if (L < 184) MapThrough(&im.Y, kDeflashLumaCurveDark);
    else if (L < 225) MapThrough(&im.Y, kDeflashLumaCurveMid);
    ExtractChannel(image, 1, &R, &im.Cb);
    ExtractChannel(image, 2, &R, &im.Cr);
    r = BoxFilterRepeat(b, &im.Cb, std::max(k / 2, 3u), 1);
  }
  if (r == ZB_OK) r = BoxFilterRepeat(b, &im.Cr, std::max(k / 2, 3u), 1);
  if (r != ZB_OK) {
    im.Free(heap);
    return r;
  }
  // The limit between the dark and the middle curve is 200 here but 184 for luma, so L = 190 takes
  // the middle luma curve and the dark Cr curve. From 225 up neither channel is mapped, and Cb
  // never is.
  if (L < 200) MapThrough(&im.Cr, kDeflashCrCurveDark);
  else if (L < 225) MapThrough(&im.Cr, kDeflashCrCurveMid);
  // This has to follow the blurs and curves, as the spare rows must repeat the finished last row.
  RepeatLastRow(&im.Y);
  RepeatLastRow(&im.Cb);
  RepeatLastRow(&im.Cr);

  // 7. The blend inside the box.
  const GtFormat f = image->format;
  const uint8_t meanCb = static_cast<uint8_t>(w.meanCb), meanCr = static_cast<uint8_t>(w.meanCr);
  if (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY) {
    if (Q.width <= 0 || Q.height <= 0 || Q.width > W || Q.height > H) {
      r = ZB_INVALID_ARGUMENT;
    } else {
      BlendPacked(image, fxdeflash::MakeWalk(map, box, GridOf(im.Y), Q, 1, 1, W, H), im.Cb, im.Cr,
                  Q, meanCb, meanCr);
    }
  } else {
    // The weights of the box with two spare rows below it (the walk of a
    // box one cell row high reads the next row of nodes), which repeat the
    // map's last row where the box reaches it.
    const int64_t ww = box.width, wh = box.height + 2;
    uint8_t* weights = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(ww * wh)));
    if (weights == nullptr) {
      im.Free(heap);
      return ZB_NO_MEMORY;
    }
    const CellGrid mapGrid = GridOf(map);
    for (int64_t y = 0; y < wh; ++y) {
      for (int64_t x = 0; x < ww; ++x) weights[y * ww + x] = mapGrid.At(box.y + y, box.x + x);
    }
    const int32_t weightLen = box.width;
    // The weights were cut out to the box, so positions are now relative to it. Q starts at or
    // before the box, which makes its origin zero or negative: Q.x = 40 and box.x = 52 give -12.
    const GtRect frame = {Q.x - box.x, Q.y - box.y, Q.width, Q.height};
    const GtRect region = {0, 0, box.width, box.height};
    const int32_t startX = 4 * box.x, startY = 4 * box.y;
    // Plane 1 of NV12 interleaves Cb and Cr, so only its luma goes through the toolkit's plane
    // blend; the chroma is walked below.
    const int32_t planes = f == GT_FORMAT_NV12 ? 1 : 3;
    const GtImage* values[3] = {&im.Y, &im.Cb, &im.Cr};
    const uint8_t targets[3] = {0, meanCb, meanCr};
    for (int32_t p = 0; p < planes && r == ZB_OK; ++p) {
      const int32_t len = values[p]->planes[0].stride;
      r = BlendPlaneByGridDarken(p, image, &len, &values[p]->planes[0].data, &weightLen, &weights,
                                 &startX, &startY, &frame, &region, targets[p]);
    }
    // The chroma walks take their weights from the map itself, so the cut-out is no longer needed.
    HeapFree(heap, weights);
    if (r == ZB_OK && f == GT_FORMAT_NV12) {
      // The interleaved chroma plane with the rule of a 4:2:0 chroma plane.
      for (int32_t comp = 0; comp < 2; ++comp) {
        const CellWalk walk = fxdeflash::MakeWalk(map, box, GridOf(*values[1 + comp]), Q, 2, 2,
                                                  W >> 1, H >> 1);
        const uint8_t mean = targets[1 + comp];
        fxdeflash::WalkCells(walk, [&](int64_t x, int64_t y, int64_t t, int64_t wt) {
          // Cb and Cr alternate in the plane: sample 5 of Cr is byte 2 * 5 + 1 = 11.
          uint8_t* s = PlaneRowMut(image->planes[1], y) + 2 * x + comp;
          *s = fxdeflash::BlendChroma(*s, t, wt, mean);
        });
      }
    }
  }
  im.Free(heap);
  *done = r == ZB_OK;
  return r;
}

}  // namespace

namespace fxdeflash {

CellWalk MakeWalk(const GtImage& map, const GtRect& box, const CellGrid& values, const GtRect& Q,
                  int32_t sx, int32_t sy, int64_t planeW, int64_t planeH) {
  CellWalk g;
  g.weight = GridOf(map);
  g.value = values;
  g.sx = sx;
  g.sy = sy;
  // With 4 the weight at the start of a sample row moves by 4 dY per row; with 2 it moves by 2 dY
  // + 2 d, which mixes in the slope across the cell.
  g.f = sx == 1 && sy == 1 ? 4 : 2;
  g.cols = box.width / sx;
  // Each cell row interpolates toward the next row of nodes, so the last row starts no cells. A
  // box 6 high with sy = 2 has 3 - 1 = 2 rows; a box 1 high would have none and is raised to 1.
  g.rows = std::max<int64_t>(box.height / sy - 1, 1);
  g.wr0 = box.y;
  g.wc0 = box.x;
  // The box lies in map pixels, the values start at Q. With box.x = 12, Q.x = 10 and sx = 2, the
  // first value column is 1 and the first plane sample is 48 / 2 = 24.
  g.r0 = (int64_t{box.y} - Q.y) / sy;
  g.c0 = (int64_t{box.x} - Q.x) / sx;
  g.firstX = (4 * int64_t{box.x}) / sx;
  g.firstY = (4 * int64_t{box.y}) / sy;
  g.planeW = planeW;
  g.planeH = planeH;
  return g;
}

}  // namespace fxdeflash

int32_t ApplyDeflashCorrection(ZbBeautifier* b, bool* corrected) {
  if (corrected != nullptr) *corrected = false;
  int32_t hdiv = 1, vdiv = 1;
  if (!ChromaDivisors(b->boundImage.format, &hdiv, &vdiv)) return ZB_INVALID_ARGUMENT;
  if (b->deflashMapImage.planes[0].data == nullptr || b->detectionWidth <= 0 ||
      b->detectionHeight <= 0) {
    return ZB_INVALID_ARGUMENT;
  }
  Heap* heap = b->heap;
  // 2. Copies of the highlighted records, each grown by a quarter of its
  // face width.
  int32_t n = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) n += b->faceWork[i].highlightCount != 0;
  // No highlights is a success with *corrected left false, which the driver turns into
  // ZB_NOT_APPLICABLE.
  if (n == 0) return ZB_OK;
  Copy* copies = static_cast<Copy*>(HeapAlloc(heap, static_cast<uint32_t>(n * sizeof(Copy))));
  if (copies == nullptr) return ZB_NO_MEMORY;
  int32_t k = 0;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    const FaceWork& w = b->faceWork[i];
    // This must stay the same test as in the count above, since the array has room for exactly n
    // copies.
    if (w.highlightCount == 0) continue;
    GtRect r;
    FaceWorkRect(&w.input, &r, b->detectionWidth, b->detectionHeight);
    const int32_t q = w.input.face.width / 4;
    // The growth comes from the face width in both directions: a face 200 wide gains 50 on each
    // side, within the detection image.
    ExpandRectEven(&copies[k].face, &r, -q, -q, q, q, b->detectionWidth, b->detectionHeight);
    copies[k].flagged = 1;
    copies[k].record = &w;
    ++k;
  }
  // 3.
  MergeCopies(copies, n);
  // 4.
  int32_t result = ZB_OK;
  // The first failure stops the loop. Faces corrected before it stay changed, because the image is
  // edited in place, and *corrected can then be true beside an error.
  for (int32_t i = 0; i < n && result == ZB_OK; ++i) {
    if (!copies[i].flagged) continue;
    bool done = false;
    result = CorrectFace(b, copies[i], hdiv, vdiv, &done);
    if (done && corrected != nullptr) *corrected = true;
  }
  HeapFree(heap, copies);
  return result;
}
