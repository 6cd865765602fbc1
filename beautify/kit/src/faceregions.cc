// Places on a face record (contracts in zbkit/faceregions.h).
#include "zbkit/faceregions.h"

#include "gt/fixmath.h"

namespace {

// Clearing the low bit rounds down, for negatives too: 7 gives 6 and -3 gives -4.
int32_t MakeEven(int32_t v) { return v & ~1; }

// Moves each side by a quarter of the height, weighted by the roll, less a fixed cut. An upright
// face of height 180 has q 45 and cut 20, so it gains 25 above and below and loses 20 at each
// side.
void WorkRect(const ZbFaceInput* face, GtRect* out, int32_t W, int32_t H, bool wide) {
  if (!face || !out) return;
  const GtRect f = face->face;
  const int32_t roll = face->roll;
  if (roll < -180 || roll > 180) {
    *out = GtRect{0, 0, 0, 0};
    return;
  }
  const int32_t i = RoundedUpAngleStep(roll);  // 0..72 for -180..180
  const int64_t cp = kCos5Percent[i], sp = kSin5Percent[i];
  const int64_t h = f.height;
  const int64_t q = h / 4;
  const int64_t cut =
      wide ? static_cast<int32_t>(static_cast<uint32_t>(f.height) / 13u) : h / 9;
  auto absv = [](int64_t v) { return v < 0 ? -v : v; };
  const int64_t mv = absv(cp * q / 100) - cut;
  const int64_t mh = absv(sp * q / 100) - cut;
  int64_t y = f.y - mv, x = f.x - mh;
  if (y < 0) y = 0;
  if (x < 0) x = 0;
  int64_t height = h + 2 * mv, width = static_cast<int64_t>(f.width) + 2 * mh;
  if (height > H - y) height = H - y;
  if (width > W - x) width = W - x;
  // Every value now lies between the inputs and the image size.
  out->x = MakeEven(static_cast<int32_t>(x));
  out->y = MakeEven(static_cast<int32_t>(y));
  out->width = MakeEven(static_cast<int32_t>(width));
  out->height = MakeEven(static_cast<int32_t>(height));
}

}  // namespace

void FaceWorkRect(const ZbFaceInput* face, GtRect* out, int32_t W, int32_t H) {
  WorkRect(face, out, W, H, false);
}

void FaceWorkRectWide(const ZbFaceInput* face, GtRect* out, int32_t W, int32_t H) {
  WorkRect(face, out, W, H, true);
}

int32_t EyeWarpFitsImage(const EyeRecord* eye, const int32_t* W, const int32_t* H, int32_t level) {
  if (!eye || !W || !H || level < 1 || level > 256) return -1;
  const uint32_t f = static_cast<uint32_t>(kEyeEnlargeFactor[level - 1]);
  // Divides by 40960 in two steps to round to nearest, then R is rounded up to even: a product of
  // 204800 gives 10, then 5, then 6.
  const uint32_t r = (static_cast<uint32_t>(eye->irisRadius) * f / 20480u + 1u) >> 1;
  const int64_t R = (static_cast<int64_t>(r) + 1) & ~int64_t{1};
  // The centre column snaps to a multiple of 4 (102 gives 100, 103 gives 104) and the row goes
  // down to even, so the test covers the snapped circle, not the raw iris position.
  const int64_t cx = (static_cast<int64_t>(eye->irisX) + 1) & ~int64_t{3};
  const int64_t cy = static_cast<int64_t>(eye->irisY) & ~int64_t{1};
  if (cx - R < 0 || cy - R < 0 || cx + R >= *W || cy + R >= *H) return -1;
  return 0;
}
