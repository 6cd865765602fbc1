/*
 * Worsens gray pictures in random but repeatable ways. DrawDegradeChain picks the kinds and
 * strengths, and ApplyDegradeChain carries them out in its own fixed order, whatever order they
 * were drawn in: light, turn, blur, noise, resampling, JPEG. The steps before JPEG work on
 * doubles, so rounding to bytes happens once, just before JpegRoundTrip. The chain and the seed
 * together determine the result for a given picture.
 */
#include "degrade.h"

#include <jpeglib.h>
#include <math.h>
#include <setjmp.h>
#include <stdlib.h>

#include <algorithm>

namespace {

struct JpegError {
  // Must stay first, because OnJpegError casts the address of pub to JpegError.
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void OnJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(lround(v), 0l, 255l)); }

// Bilinear sample with the edge repeated.
double Sample(const std::vector<double>& p, int32_t w, int32_t h, double x, double y) {
  x = std::clamp(x, 0.0, w - 1.0);
  y = std::clamp(y, 0.0, h - 1.0);
  // Stopping at w - 2 keeps the right neighbour inside the row. With w = 4 and x = 3, x0 is 2, x1
  // is 3 and fx is 1, so the last column gets the full weight. With w = 1 both neighbours are
  // column 0.
  const int32_t x0 = std::min(static_cast<int32_t>(x), std::max(0, w - 2));
  const int32_t y0 = std::min(static_cast<int32_t>(y), std::max(0, h - 2));
  const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int32_t c, int32_t r) { return p[static_cast<size_t>(r) * w + c]; };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

void GaussianBlur(std::vector<double>* p, int32_t w, int32_t h, double sigma) {
  // The kernel reaches three sigmas each way: sigma 1.2 gives r = 4 and nine weights. Sigma must
  // be above 0, since it is a divisor below.
  const int32_t r = std::max(1, static_cast<int32_t>(ceil(3 * sigma)));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int32_t i = -r; i <= r; ++i) sum += k[i + r] = exp(-0.5 * i * i / (sigma * sigma));
  // Weights that sum to 1 leave the brightness of flat areas unchanged.
  for (double& v : k) v /= sum;
  // The blur runs along rows into t, then along columns back into *p. The second buffer is needed
  // because each pass must read neighbours that it has not yet overwritten.
  std::vector<double> t(p->size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double a = 0;
      for (int32_t i = -r; i <= r; ++i) a += k[i + r] * (*p)[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
      t[static_cast<size_t>(y) * w + x] = a;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double a = 0;
      for (int32_t i = -r; i <= r; ++i) a += k[i + r] * t[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
      (*p)[static_cast<size_t>(y) * w + x] = a;
    }
  }
}

}  // namespace

DegradeChain DrawDegradeChain(Rng* r, bool window) {
  // One to three degradations, each drawn with its own strength; more at
  // once leave too little of a face to learn from at window sizes.
  DegradeChain c;
  // The turn is kind 7, the last entry, so shuffling only seven entries keeps it out of reach when
  // window is false.
  const int32_t kinds = window ? 8 : 7;
  int32_t order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Shuffling and then taking the first n entries means no kind is drawn twice.
  for (int32_t i = kinds - 1; i > 0; --i) std::swap(order[i], order[r->Int(i + 1)]);
  const int32_t n = 1 + r->Int(3);
  for (int32_t k = 0; k < n; ++k) {
    switch (order[k]) {
      // Drawn on a log scale, where 0.6 and 1.7 lie at about -0.51 and 0.53, nearly equally far
      // from no change.
      case 0: c.gamma = exp(r->Range(log(0.6), log(1.7))); break;
      case 1:
        c.contrast = r->Range(0.5, 0.9);
        c.offset = r->Range(-25, 25);
        break;
      case 2:
        c.ramp = r->Range(0.15, 0.5);
        c.rampAngle = r->Range(0, 2 * M_PI);
        break;
      case 3: c.blur = r->Range(0.4, 1.2); break;
      case 4: c.noise = r->Range(2, 7); break;
      case 5:
        c.resample = r->Range(1.3, 2.2);
        c.nearest = r->Uniform() < 0.5;
        break;
      case 6: c.jpegQuality = static_cast<int32_t>(r->Range(25, 70)); break;
      default: c.turn = r->Range(-0.2, 0.2); break;
    }
  }
  return c;
}

// Encodes the picture in memory and decodes it back over the same pixels. A failure during
// decoding can leave some rows already replaced.
bool JpegRoundTrip(Gray* g, int32_t quality) {
  if (g->w <= 0 || g->h <= 0) return false;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    if (setjmp(err.jump)) {
      jpeg_destroy_compress(&c);
      free(buf);
      return false;
    }
    jpeg_create_compress(&c);
    // With buf null, libjpeg allocates the output and this function must free it. The pointer and
    // size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(g->w);
    c.image_height = static_cast<JDIMENSION>(g->h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // Needs in_color_space to be set already, and must precede jpeg_set_quality, whose tables it
    // would otherwise reset.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = g->p.data() + static_cast<size_t>(c.next_scanline) * g->w;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  volatile bool ok = false;
  {
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&d);
      free(buf);
      return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // Rows are decoded straight into g->p, so a different size would write outside the picture or
    // misplace its rows.
    if (static_cast<int32_t>(d.output_width) == g->w && static_cast<int32_t>(d.output_height) == g->h) {
      while (d.output_scanline < d.output_height) {
        JSAMPROW row = g->p.data() + static_cast<size_t>(d.output_scanline) * g->w;
        jpeg_read_scanlines(&d, &row, 1);
      }
      ok = true;
    }
    // Abort works whether or not the rows were read; jpeg_finish_decompress would raise an error
    // if some were left.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  free(buf);
  return ok;
}

// Expects g->p to hold w * h pixels. The seed affects only the noise.
void ApplyDegradeChain(const DegradeChain& c, uint64_t seed, Gray* g) {
  const int32_t w = g->w, h = g->h;
  if (w <= 0 || h <= 0 || !c.Any()) return;
  std::vector<double> p(g->p.begin(), g->p.end());
  // Light: a ramp across the picture, then gamma and contrast about the mean.
  if (c.ramp != 0) {
    const double ca = cos(c.rampAngle), sa = sin(c.rampAngle), L = std::max(w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Along the longer side t runs from about -0.5 to 0.5, so a ramp of 0.4 at angle 0 on a
        // square picture scales the left edge by 0.6 and the right edge by nearly 1.4. The floor
        // of 0.05 keeps the factor positive for steep ramps.
        const double t = ((x - w / 2.0) * ca + (y - h / 2.0) * sa) / L;
        p[static_cast<size_t>(y) * w + x] *= std::max(0.05, 1.0 + c.ramp * t * 2);
      }
    }
  }
  if (c.gamma != 1.0) {
    // The ramp may have pushed values above 255, hence the clamp. Gamma below 1 brightens: 64 at
    // gamma 0.6 becomes about 111.
    for (double& v : p) v = 255.0 * pow(std::clamp(v, 0.0, 255.0) / 255.0, c.gamma);
  }
  if (c.contrast != 1.0 || c.offset != 0) {
    double m = 0;
    for (double v : p) m += v;
    m /= static_cast<double>(p.size());
    // With mean 100, contrast 0.5 and offset 10, a value of 140 becomes 130. Results outside 0 to
    // 255 are kept for the later steps.
    for (double& v : p) v = m + c.contrast * (v - m) + c.offset;
  }
  // A slight turn about the vertical axis: the midline of the window moves
  // by turn half-widths towards one side, the edges stay, so one half of the
  // face grows and the other shrinks (monotone for |turn| < 0.5).
  if (c.turn != 0) {
    std::vector<double> t(p.size());
    const double cx = w / 2.0, half = w / 2.0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const double u = (x + 0.5 - cx) / half;  // -1 .. 1
        // Maps each output position back to its source. With turn 0.2 the centre (u = 0) reads
        // from -0.2, two pixels to the left when w is 20, while u = -1 and u = 1 map to
        // themselves.
        const double src = u - c.turn * (1 - u * u);
        t[static_cast<size_t>(y) * w + x] = Sample(p, w, h, cx + src * half - 0.5, y);
      }
    }
    p.swap(t);
  }
  if (c.blur > 0) GaussianBlur(&p, w, h, c.blur);
  if (c.noise > 0) {
    // A separate generator built from the seed makes the noise repeatable.
    Rng r(seed ^ 0x4E015Eull);
    for (double& v : p) {
      // Box-Muller.
      const double u1 = std::max(1e-12, r.Uniform()), u2 = r.Uniform();
      // The strength is a standard deviation in gray levels. The floor on u1 avoids log(0) and
      // limits a deviate to about 7.4 times that strength.
      v += c.noise * sqrt(-2 * log(u1)) * cos(2 * M_PI * u2);
    }
  }
  if (c.resample > 1.0) {
    // Shrinks to sw by sh and enlarges again, losing fine detail. For w = 24 and resample 1.5, sw
    // is 16 and fx is 1.5.
    const int32_t sw = std::max(2, static_cast<int32_t>(lround(w / c.resample)));
    const int32_t sh = std::max(2, static_cast<int32_t>(lround(h / c.resample)));
    std::vector<double> s(static_cast<size_t>(sw) * sh);
    const double fx = static_cast<double>(w) / sw, fy = static_cast<double>(h) / sh;
    for (int32_t y = 0; y < sh; ++y) {
      for (int32_t x = 0; x < sw; ++x) {
        if (c.nearest) {
          s[static_cast<size_t>(y) * sw + x] =
              p[static_cast<size_t>(std::min(h - 1, static_cast<int32_t>(y * fy))) * w +
                std::min(w - 1, static_cast<int32_t>(x * fx))];
          continue;
        }
        double a = 0;
        int32_t n = 0;
        // Averages every source pixel the cell touches, at full weight. With fx = 1.5, cell 0
        // takes columns 0 and 1 and cell 1 takes columns 1 and 2, so neighbouring cells can share
        // a pixel.
        for (int32_t yy = static_cast<int32_t>(y * fy); yy < std::min(h, static_cast<int32_t>(ceil((y + 1) * fy))); ++yy) {
          for (int32_t xx = static_cast<int32_t>(x * fx); xx < std::min(w, static_cast<int32_t>(ceil((x + 1) * fx))); ++xx) {
            a += p[static_cast<size_t>(yy) * w + xx];
            ++n;
          }
        }
        s[static_cast<size_t>(y) * sw + x] = n ? a / n : 0;
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Nearest repeats small pixels as blocks. The smooth case shifts by half a pixel each way
        // to line up pixel centres, as otherwise the picture would drift sideways.
        p[static_cast<size_t>(y) * w + x] =
            c.nearest ? s[static_cast<size_t>(std::min(sh - 1, static_cast<int32_t>(y / fy))) * sw +
                          std::min(sw - 1, static_cast<int32_t>(x / fx))]
                      : Sample(s, sw, sh, (x + 0.5) / fx - 0.5, (y + 0.5) / fy - 0.5);
      }
    }
  }
  for (size_t i = 0; i < p.size(); ++i) g->p[i] = Clamp8(p[i]);
  if (c.jpegQuality > 0) JpegRoundTrip(g, c.jpegQuality);
}
