// The large photos of the effect benchmarks (see bench_scene.h).
#include "bench_scene.h"

#include "fxkit/fixture.h"

namespace benchfx {

namespace {

GtRect Map(const GtRect& r, double s, int32_t dx, int32_t dy) {
  return GtRect{static_cast<int32_t>(r.x * s) + dx, static_cast<int32_t>(r.y * s) + dy,
                static_cast<int32_t>(r.width * s), static_cast<int32_t>(r.height * s)};
}

}  // namespace

Scene MakeScene(int32_t W, int32_t H, int32_t faceWidth) {
  const fxkit::Fixture* f = fxkit::FindFixture("grace_hopper");
  const fxkit::Annotation& a = f->annotation;
  const double s = static_cast<double>(faceWidth) / a.face.width;
  const int32_t pw = static_cast<int32_t>(f->image.width() * s);
  const int32_t ph = static_cast<int32_t>(f->image.height() * s);
  const fxkit::Image photo = fxkit::Scale444(f->image, pw, ph);
  // Centre the face on the canvas.
  const int32_t fcx = static_cast<int32_t>((a.face.x + a.face.width / 2) * s);
  const int32_t fcy = static_cast<int32_t>((a.face.y + a.face.height / 2) * s);
  const int32_t dx = W / 2 - fcx, dy = H / 2 - fcy;
  fxkit::Image canvas = fxkit::Image::Make(GT_FORMAT_YUV444_PLANAR, W, H);
  for (int32_t y = 0; y < H; ++y) {
    const int32_t sy = std::clamp(y - dy, 0, ph - 1);
    for (int p = 0; p < 3; ++p) {
      uint8_t* out = canvas.Row(p, y);
      const uint8_t* in = photo.Row(p, sy);
      for (int32_t x = 0; x < W; ++x) out[x] = in[std::clamp(x - dx, 0, pw - 1)];
    }
  }
  Scene sc;
  sc.image = fxkit::ConvertTo(canvas, GT_FORMAT_NV21);
  sc.face = Map(a.face, s, dx, dy);
  sc.leftEye = Map(a.leftEye, s, dx, dy);
  sc.rightEye = Map(a.rightEye, s, dx, dy);
  sc.annotation = fxkit::MapAnnotation(a, s, dx, dy);
  return sc;
}

}  // namespace benchfx
