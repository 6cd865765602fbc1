// Fixed-point YUYV to RGB conversion in its three output forms. Each pixel
// pair's chroma is computed once and serves both pixels.
#include <stdlib.h>

#include "bex_log.h"
#include "jpeg_glue.h"

namespace {

// v / 256 rounded to nearest, halves away from zero.
inline int32_t R7(int32_t v) { return (((v + (v < 0 ? -1 : 0)) >> 7) + 1) >> 1; }

struct Rgb {
  uint8_t r, g, b;
};

// The per-component terms of the formula as tables, so that a pixel pair
// costs a few lookups: dR and dB from one chroma each, dG from the sum of
// two products (shifted after summing, as the formula does), and a clamp
// table over every value Y + d can take.
struct ConvertTables {
  int16_t dR[256];
  int16_t dB[256];
  int32_t gU[256];
  int32_t gV[256];
  uint8_t clamp[1024];  // index v + 384 for v in -384..639
};

ConvertTables MakeTables() {
  ConvertTables t;
  for (int32_t i = 0; i < 256; ++i) {
    t.dR[i] = static_cast<int16_t>(R7(359 * (i - 128)));
    t.dB[i] = static_cast<int16_t>(R7(454 * (i - 128)));
    t.gU[i] = -88 * (i - 128);
    t.gV[i] = -183 * (i - 128);
  }
  for (int32_t i = 0; i < 1024; ++i) t.clamp[i] = ClampByte(i - 384);
  return t;
}

const ConvertTables& Tables() {
  static const ConvertTables tables = MakeTables();
  return tables;
}

inline Rgb ToRgb(uint8_t y, const YuvDelta& d) {
  return Rgb{ClampByte(y + d.dR), ClampByte(y + d.dG), ClampByte(y + d.dB)};
}

inline uint16_t Pack565(const Rgb& c) {
  return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

}  // namespace

YuvDelta YuyvChromaDelta(uint8_t u, uint8_t v) {
  const int32_t cr = static_cast<int32_t>(v) - 128;
  const int32_t cb = static_cast<int32_t>(u) - 128;
  return YuvDelta{R7(359 * cr), (-88 * cb - 183 * cr) >> 8, R7(454 * cb)};
}

void convert_yuyv_rgb888(const uint8_t* yuyv, int32_t width, int32_t height, uint8_t* rgb) {
  BEX_LOGI("convert_yuyv_rgb888 WxH=%dx%d outputbuffer=%x", width, height, LogHex(rgb));
  ConvertYuyvRowsRgb888(yuyv, width, height, rgb);
  BEX_LOGI("convert_yuyv_rgb888 done");
}

void ConvertYuyvRowsRgb888(const uint8_t* yuyv, int32_t width, int32_t height, uint8_t* rgb) {
  const uint64_t pairs = static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height);
  const ConvertTables& t = Tables();
  const uint8_t* clamp = t.clamp + 384;
  const uint8_t* p = yuyv;
  uint8_t* o = rgb;
  for (uint64_t i = 0; i < pairs; ++i, p += 4, o += 6) {
    const int32_t dR = t.dR[p[3]], dB = t.dB[p[1]], dG = (t.gU[p[1]] + t.gV[p[3]]) >> 8;
    o[0] = clamp[p[0] + dR];
    o[1] = clamp[p[0] + dG];
    o[2] = clamp[p[0] + dB];
    o[3] = clamp[p[2] + dR];
    o[4] = clamp[p[2] + dG];
    o[5] = clamp[p[2] + dB];
  }
}

void convert_yuyv_argb(const uint8_t* yuyv, int32_t width, int32_t height, uint32_t* argb) {
  BEX_LOGI("convert_yuyv_argb WxH=%dx%d outputbuffer=%x", width, height, LogHex(argb));
  const uint64_t pairs = static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height);
  for (uint64_t i = 0; i < pairs; ++i) {
    const uint8_t* p = yuyv + 4 * i;
    const YuvDelta d = YuyvChromaDelta(p[1], p[3]);
    const Rgb a = ToRgb(p[0], d), b = ToRgb(p[2], d);
    argb[2 * i] = 0xFF000000u | (uint32_t{a.r} << 16) | (uint32_t{a.g} << 8) | a.b;
    argb[2 * i + 1] = 0xFF000000u | (uint32_t{b.r} << 16) | (uint32_t{b.g} << 8) | b.b;
  }
  BEX_LOGI("convert_yuyv_argb done ");
}

void convert_yuyv_rgb565(const uint8_t* yuyv, int32_t width, int32_t height, int32_t factor,
                         uint16_t* out) {
  const int32_t outW = width / factor, outH = height / factor;
  const uint64_t stride = 2ull * static_cast<uint64_t>(width);
  for (int32_t r = 0; r < outH; ++r) {
    const uint8_t* row = yuyv + static_cast<uint64_t>(r) * factor * stride;
    uint16_t* o = out + static_cast<uint64_t>(r) * outW;
    for (int32_t c = 0; c < outW; ++c) {
      const uint64_t x = static_cast<uint64_t>(c) * factor;
      const uint8_t y = row[2 * x];
      const uint8_t u = (x & 1) ? row[2 * x - 1] : row[2 * x + 1];
      const uint8_t v = (x & 1) ? row[2 * x + 1] : row[2 * x + 3];
      o[c] = Pack565(ToRgb(y, YuyvChromaDelta(u, v)));
    }
  }
}

uint8_t* YuyvToNewRgb888(const uint8_t* yuyv, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  uint8_t* rgb = static_cast<uint8_t*>(
      malloc(3ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height)));
  if (rgb) convert_yuyv_rgb888(yuyv, width, height, rgb);
  return rgb;
}
