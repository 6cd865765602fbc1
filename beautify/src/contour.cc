// Face contour estimation: a skin mask of a small copy of the image, opened
// and reduced to the regions that hold a face's eye midpoint, gives how far
// the skin reaches left and right of the eyes in the face's upright frame;
// with a box around the face turned by the eye angle it makes the contour
// quadrilateral that face slimming sizes its warp from.
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/crop.h"
#include "gt/facerecords.h"
#include "zbkit/facerecords.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/pixel.h"
#include "gt/rect.h"
#include "gt/regions.h"
#include "gt/rotate.h"

namespace {

// Rounds a Q10 product back to whole pixels and saturates before narrowing, so a huge value ends
// at the int32_t limit instead of wrapping. Round16 does the same for the sine and cosine
// products.
int32_t Round10(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(RoundShift64(v, 10), INT32_MIN, INT32_MAX));
}
int32_t Round16(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(RoundShift64(v, 16), INT32_MIN, INT32_MAX));
}

// The null result doubles as the format test: EstimateFaceContour uses it to refuse an image
// before anything is allocated.
PixelReader SkinReader(GtFormat f) {
  switch (f) {
    case GT_FORMAT_YUV444_PLANAR: return ReadPixelYuv444Planar;
    case GT_FORMAT_YUV422_PLANAR: return ReadPixelYuv422Planar;
    case GT_FORMAT_NV12: return ReadPixelNv12;
    case GT_FORMAT_I420: return ReadPixelI420;
    case GT_FORMAT_YUYV: return ReadPixelYuyv;
    case GT_FORMAT_UYVY: return ReadPixelUyvy;
    default: return nullptr;
  }
}

// The first three tests bound a triangle in the Cb, Cr plane, with slopes cross-multiplied to
// avoid division; points on its sides are out. Cb 110, Cr 150 passes all three, while neutral 128,
// 128 fails the first because 0 is not below -165. Very dark and very bright pixels are excluded
// by luma.
bool IsSkin(int32_t Y, int32_t Cb, int32_t Cr) {
  return 49 * (128 - Cr) < 33 * (Cb - 133) && 58 * (Cb - 133) < 22 * (161 - Cr) &&
         27 * (Cr - 161) < 25 * (Cb - 84) && Y >= 51 && Y <= 219;
}

// The sum is formed in 64 bits, and an odd width or height rounds the centre down.
GtPoint EyeCentre(const GtRect& e) {
  return {static_cast<int32_t>(int64_t{e.x} + e.width / 2),
          static_cast<int32_t>(int64_t{e.y} + e.height / 2)};
}

// With y growing downwards, the result is positive when v lies clockwise of u on the screen.
int64_t Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vy - uy * vx; }

// Strictly inside the quadrilateral Q0 Q1 Q2 Q3 (the stored corner order).
bool InsideQuad(const GtPoint* q, int64_t px, int64_t py) {
  // The corners run clockwise, and three edges are walked in a direction that puts the inside at a
  // positive cross product. Q0 to Q3 runs against that order, hence its reversed sign. A point on
  // an edge is outside.
  return Cross(int64_t{q[1].x} - q[0].x, int64_t{q[1].y} - q[0].y, px - q[0].x, py - q[0].y) > 0 &&
         Cross(int64_t{q[3].x} - q[0].x, int64_t{q[3].y} - q[0].y, px - q[0].x, py - q[0].y) < 0 &&
         Cross(int64_t{q[3].x} - q[2].x, int64_t{q[3].y} - q[2].y, px - q[2].x, py - q[2].y) > 0 &&
         Cross(int64_t{q[2].x} - q[1].x, int64_t{q[2].y} - q[1].y, px - q[1].x, py - q[1].y) > 0;
}

// Both ends count, so rectangles that merely touch meet: one spanning x 0 with width 10 meets one
// starting at x 10.
bool Meets(const GtRect& a, const GtRect& b) {
  return std::max<int64_t>(a.x, b.x) <= std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) &&
         std::max<int64_t>(a.y, b.y) <= std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
}

int64_t Area(const GtRect& r) { return int64_t{r.width} * r.height; }

// The skin mask of the small copy, opened with a 3 x 3 window and reduced to
// the large regions that hold a face's eye midpoint. 0, 97 (no skin, or no
// such region: the mask is then empty) or an error (the mask is freed).
int32_t BuildContourMask(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* faces,
                         int32_t count, GtImage* mask) {
  Heap* heap = b->heap;
  const int64_t W = image->width, H = image->height;
  int64_t w, h;
  // The longer side is capped at 320 and the other follows in proportion, so 1920 x 1080 becomes
  // 320 x 180. A smaller image is not enlarged.
  if (W < H) {
    h = std::min<int64_t>(H, 320);
    w = W * h / H;
  } else {
    w = std::min<int64_t>(W, 320);
    h = H * w / W;
  }
  const uint32_t family = GtFormatFamilyOf(image->format);
  // Subsampled chroma needs whole pairs: 4:2:2 shares it across columns only, 4:2:0 across rows as
  // well.
  if (family == GT_FAMILY_YUV422 || family == GT_FAMILY_YUV420) w &= ~int64_t{1};
  if (family == GT_FAMILY_YUV420) h &= ~int64_t{1};

  // The small copy is this routine's own: a working copy the beautifier
  // holds for other effects is never overwritten.
  GtImage small;
  memset(&small, 0, sizeof(small));
  int32_t result =
      WorkingCopyWidth(heap, image, static_cast<int32_t>(w), static_cast<int32_t>(h), &small);
  if (result != ZB_OK) {
    GtImageFree(heap, &small);
    return result;
  }
  result = CreateGrayImage(heap, mask, static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (result != ZB_OK) {
    GtImageFree(heap, &small);
    return result;
  }
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Only skin pixels are written below, so the rest must already be zero.
  memset(mask->planes[0].data, 0, cells);
  const PixelReader read = SkinReader(small.format);
  bool anySkin = false;
  // The scan stays within both the requested size and the size the copy really has; mask cells
  // beyond the copy remain 0.
  const int32_t mw = static_cast<int32_t>(std::min<int64_t>(w, small.width));
  const int32_t mh = static_cast<int32_t>(std::min<int64_t>(h, small.height));
  for (int32_t y = 0; y < mh; ++y) {
    for (int32_t x = 0; x < mw; ++x) {
      uint8_t Y, U, V;
      read(&small, x, y, &Y, &U, &V);
      if (IsSkin(Y, U, V)) {
        mask->planes[0].data[static_cast<size_t>(y) * w + x] = 1;
        anySkin = true;
      }
    }
  }
  GtImageFree(heap, &small);
  // The mask stays allocated here, all zero, because the caller continues with it after this
  // result and frees it itself. The error paths free it instead.
  if (!anySkin) return ZB_NOT_APPLICABLE;

  uint8_t* temp = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(cells)));
  if (temp == nullptr) {
    GtImageFree(heap, mask);
    return ZB_NO_MEMORY;
  }
  const int32_t iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
  // The two passes of the opening swap their value arguments and go through temp and back into the
  // mask. Skin specks too small for the window disappear, while larger areas regain roughly their
  // old outline.
  result = DilateMask3x3(heap, mask->planes[0].data, iw, ih, temp, 0, 254);
  if (result == ZB_OK) result = DilateMask3x3(heap, temp, iw, ih, mask->planes[0].data, 254, 0);
  HeapFree(heap, temp);
  if (result != ZB_OK) {
    GtImageFree(heap, mask);
    return result;
  }
  // The opening may leave other nonzero values, so they are folded to 1 before the region search.
  for (size_t i = 0; i < cells; ++i) {
    if (mask->planes[0].data[i] != 0) mask->planes[0].data[i] = 1;
  }

  RegionLink regions;
  RegionListInit(&regions);
  Heap* holder = heap;
  result = FindRegions(&holder, mask, &regions, nullptr, 1);
  // From here the shapes live in the region list. The mask is emptied so that it ends up holding
  // nothing but the regions painted back at the end, or nothing at all when none survives.
  memset(mask->planes[0].data, 0, cells);
  if (result == ZB_OK) {
    result = FilterRegionsByArea(&regions, static_cast<uint32_t>(b->minRegionArea));
  }
  if (result != ZB_OK) {
    FreeRegionList(heap, &regions);
    if (result != ZB_NOT_APPLICABLE) GtImageFree(heap, mask);
    return result;
  }
  for (RegionLink* l = regions.next; l != &regions; l = l->next) {
    MaskRegion* r = RegionOfLink(l);
    // The flag is cleared so that from here on it means that a face has claimed the region.
    if (r->valid != 0) r->kept = 0;
  }
  // Q10 scale factors, rounded down: 320 of 1920 columns gives 170.
  const int32_t sx = static_cast<int32_t>((w << 10) / W), sy = static_cast<int32_t>((h << 10) / H);
  for (int32_t i = 0; i < count; ++i) {
    ZbFaceInput f;
    ScaleFaceRecord(&faces[i], &f, sx, sy);
    const int64_t mx = (int64_t{f.leftEye.x} + f.leftEye.width / 2 + f.rightEye.x + f.rightEye.width / 2) / 2;
    const int64_t my = (int64_t{f.leftEye.y} + f.leftEye.height / 2 + f.rightEye.y + f.rightEye.height / 2) / 2;
    const bool faceInMask = ValidateRects(&f.face, &f.leftEye, &f.rightEye, iw, ih) != 0;
    for (RegionLink* l = regions.next; l != &regions; l = l->next) {
      MaskRegion* r = RegionOfLink(l);
      // A region settled by an earlier face, kept or rejected, is not judged again.
      if (r->valid == 0 || r->kept != 0) continue;
      // A region whose box misses this midpoint is left undecided, since a later face may still
      // claim it.
      if (mx < r->x0 || mx > r->x1 || my < r->y0 || my > r->y1) continue;
      const int64_t bw = int64_t{r->x1} - r->x0 + 1;
      int32_t members = 0;
      // The midpoint itself may fall on a gap in the skin, so a 5 x 5 window around it, clipped to
      // the region's box, is searched. The member mask is addressed relative to that box, with bw
      // cells per row.
      for (int64_t y = std::max<int64_t>(my - 2, r->y0); y <= std::min<int64_t>(my + 2, r->y1); ++y) {
        for (int64_t x = std::max<int64_t>(mx - 2, r->x0); x <= std::min<int64_t>(mx + 2, r->x1); ++x) {
          if (r->memberMask[(y - r->y0) * bw + (x - r->x0)] == kRegionMember) ++members;
        }
      }
      // Two member pixels suffice. A region that holds the midpoint in its box but fails here is
      // out for the later faces too.
      if (members > 1 && faceInMask) {
        r->kept = 1;
      } else {
        r->valid = 0;
      }
    }
  }
  // Regions that no face claimed are background skin or other objects of similar colour, and must
  // not widen a contour.
  for (RegionLink* l = regions.next; l != &regions; l = l->next) {
    MaskRegion* r = RegionOfLink(l);
    if (r->valid != 0 && r->kept == 0) r->valid = 0;
  }
  const int32_t painted = PaintRegions(mask, &regions, 1);
  FreeRegionList(heap, &regions);
  return painted == 0 ? ZB_NOT_APPLICABLE : ZB_OK;
}

// The contour of one face from the mask: 0, 97 or an error.
int32_t ContourOfFace(ZbBeautifier* b, const GtImage* image, const GtImage* mask,
                      const ZbFaceInput& face, ContourQuad* out) {
  Heap* heap = b->heap;
  const int32_t W = image->width, H = image->height;
  if (face.leftEye.width == 0 || face.leftEye.height == 0 || face.rightEye.width == 0 ||
      face.rightEye.height == 0 || GtImageIsValid(mask) == 0) {
    return ZB_NOT_APPLICABLE;
  }
  ZbFaceInput s;
  // The eyes and the face are brought to the scale of the mask, because the extents below are
  // measured in mask pixels.
  ScaleFaceRecord(&face, &s, RatioQ10(b->workingWidth, W), RatioQ10(b->workingHeight, H));
  if (ValidateRects(&s.face, &s.leftEye, &s.rightEye, mask->width, mask->height) == 0) {
    out->contourValid = 0;
    return ZB_NOT_APPLICABLE;
  }
  int32_t angle = face.roll;
  RectPairAngle(&face.leftEye, &face.rightEye, face.roll, &angle, nullptr);
  // The negated angle turns the tilted face upright; the quadrilateral further down uses the plain
  // angle to go back.
  const int32_t k = NegatedAngleStep(angle);
  const int64_t c = kCos5Q16[k], sn = kSin5Q16[k];
  const int64_t cx = int64_t{s.face.x} + s.face.width / 2, cy = int64_t{s.face.y} + s.face.height / 2;
  const int64_t fw = s.face.width, fh = s.face.height;
  // Size of the upright box that encloses the turned face box. A 100 x 120 face stays 100 x 120 at
  // angle 0 and needs 120 x 100 at a quarter turn.
  const int32_t Wp = Round16((c < 0 ? -c : c) * fw + (sn < 0 ? -sn : sn) * fh);
  const int32_t Hp = Round16((sn < 0 ? -sn : sn) * fw + (c < 0 ? -c : c) * fh);
  const GtPoint centre = {static_cast<int32_t>(cx), static_cast<int32_t>(cy)};
  const GtPatchSize size = {Wp, Hp};
  uint8_t* patch = nullptr;
  int32_t result = SampleRotatedPlane(0, heap, mask, &centre, &size, angle, 1, &patch);
  if (result != ZB_OK) return result;

  // Both eye centres in the upright patch.
  auto turn = [&](GtPoint e, int64_t* x, int64_t* y) {
    // The turn is about the face centre, which lies in the middle of the patch, so half the patch
    // size is added afterwards.
    const int64_t dx = e.x - cx, dy = e.y - cy;
    *x = Round16(dx * c - dy * sn) + Wp / 2;
    *y = Round16(dx * sn + dy * c) + Hp / 2;
  };
  int64_t xa, ya, xb, yb;
  turn(EyeCentre(s.leftEye), &xa, &ya);
  turn(EyeCentre(s.rightEye), &xb, &yb);
  const int64_t midX = (xa + xb) / 2, midY = (ya + yb) / 2;

  int64_t* sums = static_cast<int64_t*>(HeapAlloc(heap, static_cast<uint32_t>(Wp) * 8));
  if (sums == nullptr) {
    HeapFree(heap, patch);
    return ZB_NO_MEMORY;
  }
  // The band reaches further below the eyes than above, and is clipped to the patch. With Hp = 160
  // it runs from 20 rows above the eye midpoint to 40 below.
  const int64_t r0 = std::max<int64_t>(midY - Hp / 8, 0);
  const int64_t r1 = std::min<int64_t>(midY + Hp / 4, Hp - 1);
  for (int32_t x = 0; x < Wp; ++x) sums[x] = 0;
  for (int64_t y = r0; y <= r1; ++y) {
    const uint8_t* row = patch + static_cast<size_t>(y) * static_cast<size_t>(Wp);
    for (int32_t x = 0; x < Wp; ++x) sums[x] += row[x];
  }
  // A column counts as skin once its sum exceeds a sixteenth of the patch height: with Hp = 160,
  // at least 11 cells of value 1.
  const int64_t T = Hp / 16;
  // If no column passes, as with an empty mask, the whole patch width stands and the clamps below
  // decide the extents.
  int64_t L = 0, R = Wp;
  for (int32_t x = 0; x < Wp; ++x) {
    if (sums[x] > T) {
      L = x;
      break;
    }
  }
  for (int32_t x = Wp - 1; x >= 0; --x) {
    if (sums[x] > T) {
      R = x;
      break;
    }
  }
  HeapFree(heap, sums);
  HeapFree(heap, patch);

  // The eye distance e limits how far the skin edge may lie from the eye midpoint: between 1.5 and
  // 2.2 times e. With e = 40 and midX = 100, a left edge at 5 moves to 12 and a right edge at 150
  // to 160. The clamps need a <= bb, which holds for any e from 0 up.
  const int64_t e = Isqrt64((xb - xa) * (xb - xa) + (yb - ya) * (yb - ya));
  const int64_t a = 3 * e / 2, bb = 11 * e / 5;
  const int64_t Lc = std::clamp(L, midX - bb, midX - a);
  const int64_t Rc = std::clamp(R, midX + a, midX + bb);
  // Q10 factor from working to processed pixels. The division relies on the caller having refused
  // a working width of 0 or less.
  const int64_t ratio = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(b->processedWidth)) << 10) /
      static_cast<uint32_t>(b->workingWidth));

  // The face box, turned by the eye angle about the face centre.
  const GtRect& F = face.face;
  const int64_t fx = int64_t{F.x} + F.width / 2, fy = int64_t{F.y} + F.height / 2;
  const GtPoint ea = EyeCentre(face.leftEye), eb = EyeCentre(face.rightEye);
  const int64_t E = Isqrt64((int64_t{ea.x} - eb.x) * (int64_t{ea.x} - eb.x) +
                            (int64_t{ea.y} - eb.y) * (int64_t{ea.y} - eb.y));
  int32_t angle2 = face.roll;
  RectPairAngle(&face.leftEye, &face.rightEye, face.roll, &angle2, nullptr);
  // The box is widened to four eye distances, and its height is moved by two thirds of its
  // difference from five. For E = 50 and a 160 x 190 face both margins are 20, giving 200 x 230. A
  // face larger than these targets gets negative margins and shrinks.
  const int64_t dx = (4 * E - F.width) / 2, dy = (5 * E - F.height) / 3;
  const int64_t left = F.x - dx - fx, right = int64_t{F.x} + F.width - 1 + dx - fx;
  const int64_t top = F.y - dy - fy, bottom = int64_t{F.y} + F.height - 1 + dy - fy;
  const int32_t k2 = AngleStep(angle2);
  const int64_t c2 = kCos5Q16[k2], s2 = kSin5Q16[k2];
  // Top left, top right, bottom right, bottom left in the upright frame: the order InsideQuad
  // depends on.
  const int64_t X[4] = {left, right, right, left}, Y[4] = {top, top, bottom, bottom};

  // Each extent is the mean of the clamped edge and the inner limit, relative to the eye midpoint,
  // so left is negative and right positive. With midX = 100, a = 60 and Lc = 12 the mean of 40 and
  // 12 is 26, giving -74 before scaling.
  out->leftExtent = Round10(((midX + Lc - a) / 2 - midX) * ratio);
  out->rightExtent = Round10(((midX + Rc + a) / 2 - midX) * ratio);
  out->refWidth = F.width;
  out->refHeight = F.height;
  out->refCentreX = static_cast<int32_t>(fx);
  out->refCentreY = static_cast<int32_t>(fy);
  for (int32_t i = 0; i < 4; ++i) {
    out->corners[i].x = static_cast<int32_t>(fx + Round16(X[i] * c2 - Y[i] * s2));
    out->corners[i].y = static_cast<int32_t>(fy + Round16(X[i] * s2 + Y[i] * c2));
  }
  out->quadSet = 1;
  // Provisional: the collision pass in EstimateFaceContour may still withdraw it.
  out->contourValid = 1;
  return ZB_OK;
}

FaceAnalysis* RecordOf(FaceAnalysis* cache, int32_t count, int32_t id) {
  for (int32_t i = 0; cache != nullptr && i < count; ++i) {
    if (cache[i].id == id) return &cache[i];
  }
  return nullptr;
}

}  // namespace

int32_t EstimateFaceContour(ZbBeautifier* b, const GtImage* image, const ZbFaceInput* faces,
                            int32_t count, FaceAnalysis* cache) {
  if (b == nullptr || image == nullptr || GtImageIsValid(image) == 0) return ZB_INVALID_ARGUMENT;
  if (SkinReader(image->format) == nullptr) return ZB_UNSUPPORTED;
  if (count > 0 && faces == nullptr) return ZB_INVALID_ARGUMENT;
  if (b->workingWidth <= 0 || b->workingHeight <= 0) return ZB_INVALID_ARGUMENT;
  // The record count is known only for the beautifier's own cache. With any other pointer no
  // record is found, and no contour is computed.
  const int32_t cacheCount = cache == b->faceAnalysis ? b->faceAnalysisCount : 0;
  GtImage mask;
  memset(&mask, 0, sizeof(mask));
  int32_t R = BuildContourMask(b, image, faces, count, &mask);
  // Here the mask has already been freed. The not-applicable result continues instead, with an
  // empty mask that leaves the extents to the eye distance limits.
  if (R != ZB_OK && R != ZB_NOT_APPLICABLE) return R;
  R = ZB_NOT_APPLICABLE;

  for (int32_t i = 0; i < count; ++i) {
    FaceAnalysis* rec = RecordOf(cache, cacheCount, faces[i].id);
    int32_t r = ZB_NOT_APPLICABLE;
    // A contour that is already valid is not computed again, though the second pass still checks
    // it.
    if (rec != nullptr && rec->contour.contourValid != 1) {
      // Validation gets a copy, so the caller's face array is left as passed.
      ZbFaceInput f = faces[i];
      f.size = kZbFaceInputSize;
      if (ValidateRects(&f.face, &f.leftEye, &f.rightEye, image->width, image->height) == 0) {
        R = ZB_INVALID_ARGUMENT;
        continue;
      }
      r = ContourOfFace(b, image, &mask, f, &rec->contour);
    }
    // Once one face has succeeded, a later not-applicable result does not hide it, but a later
    // error does.
    if (r != ZB_OK && r != ZB_NOT_APPLICABLE) {
      R = r;
    } else if (R != ZB_OK) {
      R = r;
    }
  }

  // Second pass: a contour that collides with another face is dropped.
  for (int32_t i = 0; i < count; ++i) {
    FaceAnalysis* rec = RecordOf(cache, cacheCount, faces[i].id);
    if (rec == nullptr || rec->contour.contourValid == 0) continue;
    GtRect Ri;
    FaceBoundingRect(b, &faces[i], &Ri);
    if (Ri.width == 0 && Ri.height == 0) {
      rec->contour.contourValid = 0;
      continue;
    }
    const GtPoint* Q = rec->contour.corners;
    bool collides = false;
    for (int32_t j = 0; j < count && !collides; ++j) {
      if (j == i) continue;
      const GtRect& Fj = faces[j].face;
      const int64_t xs[4] = {Fj.x, int64_t{Fj.x} + Fj.width - 1, int64_t{Fj.x} + Fj.width - 1, Fj.x};
      const int64_t ys[4] = {Fj.y, Fj.y, int64_t{Fj.y} + Fj.height - 1, int64_t{Fj.y} + Fj.height - 1};
      for (int32_t k = 0; k < 4 && !collides; ++k) collides = InsideQuad(Q, xs[k], ys[k]);
      // Corners are tested both ways, since a small face can lie inside the quadrilateral and a
      // quadrilateral corner can lie inside a large face.
      for (int32_t k = 0; k < 4 && !collides; ++k) {
        collides = Fj.x < Q[k].x && Q[k].x < int64_t{Fj.x} + Fj.width - 1 && Fj.y < Q[k].y &&
                   Q[k].y < int64_t{Fj.y} + Fj.height - 1;
      }
      if (!collides) {
        GtRect Rj;
        FaceBoundingRect(b, &faces[j], &Rj);
        // Overlapping bounding boxes alone count against the smaller face only; with equal areas
        // this test drops neither.
        collides = !(Rj.width == 0 && Rj.height == 0) && Meets(Rj, Ri) && Area(Rj) > Area(Ri);
      }
    }
    if (collides) {
      rec->contour.contourValid = 0;
    } else {
      rec->contour.contourValid = 1;
      // This bit is what ZbBeautifierGetFaceEffects reports for the face.
      rec->applicableEffects |= 1u << ZB_EFFECT_FACE_SLIMMING;
    }
  }
  GtImageFree(b->heap, &mask);
  // The collision pass does not change the result, so OK can be returned even when each new
  // contour was dropped; callers have to check contourValid per face.
  return R;
}
