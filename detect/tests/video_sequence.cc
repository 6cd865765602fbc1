/*
 * Makes synthetic video by inverse mapping: for each frame pixel it works out which photo point
 * lands there and samples it. LoadSequencePhoto fills only the size and pixels, so the caller must
 * set the face centre and side before rendering, as the mapping and the cover both use them. The
 * sequence builders produce poses alone, one per frame. Rendering keeps no state between calls, so
 * frames can be drawn in any order.
 */
#include "video_sequence.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

namespace {

bool LoadPgm(FILE* f, SequencePhoto* out) {
  int32_t w = 0, h = 0, maxv = 0;
  if (fscanf(f, "P5 %d %d %d", &w, &h, &maxv) != 3 || maxv != 255 || w <= 0 || h <= 0 ||
      w > 4096 || h > 4096) {
    return false;
  }
  // Skips the single whitespace byte after the maximum value; left unread, it would shift every
  // sample by one.
  fgetc(f);
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  // The output is untouched until all samples are read, so a failed load leaves it as it was.
  if (fread(grey.data(), 1, grey.size(), f) != grey.size()) return false;
  out->width = w;
  out->height = h;
  out->rgb.resize(grey.size() * 3);
  for (size_t i = 0; i < grey.size(); ++i) {
    out->rgb[3 * i] = out->rgb[3 * i + 1] = out->rgb[3 * i + 2] = grey[i];
  }
  return true;
}

bool LoadJpeg(FILE* f, SequencePhoto* out) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  // Fills in every handler, so error_exit must be replaced after this call. libjpeg requires that
  // error_exit does not return.
  c.err = jpeg_std_error(&err);
  // A fixture that does not decode is a broken checkout: end the test run.
  err.error_exit = [](j_common_ptr) {
    fprintf(stderr, "video fixture: JPEG decode failed\n");
    abort();
  };
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  // Must stand between reading the header, which sets the default, and starting; the buffer below
  // relies on three bytes per pixel.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  out->width = static_cast<int32_t>(c.output_width);
  out->height = static_cast<int32_t>(c.output_height);
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out->rgb.data() + static_cast<size_t>(c.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// A plain, slightly shaded background that no face model takes for a face.
void Background(int32_t x, int32_t y, uint8_t* px) {
  // v stays within 76 to 116, so even the blue factor 1.1 gives at most 127 and no byte overflows.
  const double v = 96 + 20 * sin(x * 0.013) * cos(y * 0.017);
  px[0] = static_cast<uint8_t>(v * 0.85);
  px[1] = static_cast<uint8_t>(v);
  px[2] = static_cast<uint8_t>(v * 1.1);
}

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

bool LoadSequencePhoto(const std::string& path, SequencePhoto* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  // FF D8 opens a JPEG. An empty file yields EOF twice and then fails in LoadPgm.
  const int c0 = fgetc(f), c1 = fgetc(f);
  rewind(f);
  const bool ok = (c0 == 0xFF && c1 == 0xD8) ? LoadJpeg(f, out) : LoadPgm(f, out);
  fclose(f);
  return ok;
}

void RenderSequenceFrame(const SequencePhoto& photo, const FacePose& pose, int32_t width,
                         int32_t height, std::vector<uint8_t>* rgb) {
  rgb->assign(static_cast<size_t>(width) * height * 3, 0);
  // Frame pixel q shows photo point face + R(-roll)(q - centre) / zoom.
  const double a = -pose.roll * M_PI / 180.0, ca = cos(a), sa = sin(a);
  const double side = FaceSideInFrame(photo, pose);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = rgb->data() + (static_cast<size_t>(y) * width + x) * 3;
      const double qx = x - pose.cx, qy = y - pose.cy;
      // The cover is an upright square 1.3 face sides wide, whatever the roll.
      if (pose.covered && fabs(qx) < 0.65 * side && fabs(qy) < 0.65 * side) {
        // A patterned blue-grey cloth: as much texture as a face, no skin.
        const double v = 95 + 60 * sin(x * 0.5) * cos(y * 0.37);
        px[0] = static_cast<uint8_t>(v * 0.8);
        px[1] = static_cast<uint8_t>(v * 0.9);
        px[2] = static_cast<uint8_t>(v * 1.2);
        continue;
      }
      const double sx = photo.faceX + (ca * qx - sa * qy) / pose.zoom;
      const double sy = photo.faceY + (sa * qx + ca * qy) / pose.zoom;
      // floor, not a plain cast: -0.5 would truncate to 0 and pass the bounds test below.
      const int32_t ix = static_cast<int32_t>(floor(sx)), iy = static_cast<int32_t>(floor(sy));
      // Blending reads the next column and row too, so in a 256-pixel photo ix may be at most 254.
      if (ix < 0 || iy < 0 || ix + 1 >= photo.width || iy + 1 >= photo.height) {
        Background(x, y, px);
        continue;
      }
      const double fx = sx - ix, fy = sy - iy;
      const uint8_t* s = photo.rgb.data() + (static_cast<size_t>(iy) * photo.width + ix) * 3;
      const size_t row = static_cast<size_t>(photo.width) * 3;
      for (int32_t c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * s[c] + fx * s[3 + c]) +
                         fy * ((1 - fx) * s[row + c] + fx * s[row + 3 + c]);
        px[c] = static_cast<uint8_t>(lround(v));
      }
    }
  }
}

std::vector<FacePose> StandardSequence(double side) {
  const double v = side / 50;  // pan per frame
  std::vector<FacePose> s;
  for (int32_t i = 0; i < kSequenceFrames; ++i) {
    FacePose p{320, 240, 1.0, 0, false};
    if (i < 15) {  // pan
      p.cx = 200 + v * i;
    } else if (i < 25) {  // zoom and roll
      // t runs from 0.1 at frame 15 to 1.0 at frame 24, continuing from frame 14 without a
      // repeated pose.
      const double t = (i - 14) / 10.0;
      p.cx = Lerp(200 + 14 * v, 200 + 24 * v, t);
      p.zoom = Lerp(1.0, 1.3, t);
      p.roll = Lerp(0, 30, t);
    } else if (i < 35) {  // rolled; covered from kCoverFirst
      p.cx = 200 + 24 * v;
      p.zoom = 1.3;
      p.roll = 30;
      p.covered = i >= kCoverFirst && i <= kCoverLast;
    } else if (i < kLeaveFirst) {  // back upright
      const double t = (i - 34) / 5.0;
      p.cx = 200 + 24 * v;
      p.zoom = Lerp(1.3, 1.0, t);
      p.roll = Lerp(30, 0, t);
    } else if (i < kOutFirst) {  // leaving to the right
      // With side 98 the centre is at about 447 in frame 40 and 647 in frame 41, where the face is
      // still partly visible.
      p.cx = 200 + 24 * v + 200.0 * (i - kLeaveFirst + 1);
    } else if (i <= kOutLast) {
      p.cx = 900;
    } else {  // back in, drifting left
      p.cx = 460 - v * (i - kBackFirst);
    }
    s.push_back(p);
  }
  return s;
}

std::vector<FacePose> PanSequence(int32_t frames, double step) {
  std::vector<FacePose> s;
  for (int32_t i = 0; i < frames; ++i) s.push_back(FacePose{180 + step * i, 240, 1.0, 0, false});
  return s;
}
