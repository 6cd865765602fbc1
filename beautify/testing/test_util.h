// Helpers shared by the beautifier tests: configurations, images in every
// bound format, faces.
#pragma once

#include <string.h>

#include <vector>

#include "zb/beautifier.h"

// A full record with flags 0, quality 0 and every effect absent.
inline ZbConfig EmptyConfig(uint32_t size = 192) {
  ZbConfig c;
  memset(&c, 0, sizeof(c));
  c.size = size;
  return c;
}

// Every sub-record present with its own size and level 0.
inline ZbConfig AllPresentConfig() {
  ZbConfig c = EmptyConfig();
  c.flags = 3;
  c.smoothingQuality = 3;
  c.smoothing.size = 16;
  c.toning.size = 20;
  c.teethWhitening.size = 8;
  c.eyesEnhancement.size = 8;
  c.eyesEnlargement.size = 8;
  c.deflash.size = 8;
  c.faceSlimming.size = 8;
  c.catchlight.size = 12;
  c.blush.size = 8;
  c.mascara.size = 8;
  c.eyeshadow.size = 16;
  c.lipstick.size = 12;
  c.eyeliner.size = 8;
  c.lipliner.size = 12;
  c.lipSharpening.size = 8;
  c.eyeCircles.size = 8;
  c.blemish.size = 8;
  return c;
}

// Sets every level of an all-present record to level, with valid types and
// modes.
inline void EnableAll(ZbConfig* c, uint8_t level) {
  c->smoothing.level = level;
  c->smoothing.type = 1;
  c->smoothing.mode = 1;
  c->toning.level = level;
  c->toning.type = 1;
  c->toning.mode = 1;
  c->teethWhitening.level = level;
  c->eyesEnhancement.level = level;
  c->eyesEnlargement.level = level;
  c->deflash.level = level;
  c->faceSlimming.level = level;
  c->catchlight.level = level;
  c->catchlight.type = 1;
  c->blush.level = level;
  c->mascara.level = level;
  c->eyeshadow.level = level;
  c->lipstick.level = level;
  c->eyeliner.level = level;
  c->lipliner.level = level;
  c->lipSharpening.level = level;
  c->eyeCircles.level = level;
  c->blemish.level = level;
}

// An image in one of the bound formats whose planes live in a vector, with
// every byte a deterministic pattern.
struct TestImage {
  GtImage image;
  std::vector<uint8_t> planes[3];
};

inline TestImage MakeTestImage(GtFormat format, int32_t width, int32_t height) {
  TestImage t;
  memset(&t.image, 0, sizeof(t.image));
  t.image.format = format;
  t.image.width = width;
  t.image.height = height;
  int32_t strides[3] = {0, 0, 0};
  int32_t rows[3] = {height, 0, 0};
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YVYU:
      strides[0] = 2 * width;
      break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      strides[0] = width;
      strides[1] = (width + 1) & ~1;
      rows[1] = (height + 1) / 2;
      break;
    case GT_FORMAT_I420:
      strides[0] = width;
      strides[1] = strides[2] = (width + 1) / 2;
      rows[1] = rows[2] = (height + 1) / 2;
      break;
    case GT_FORMAT_YUV422_PLANAR:
      strides[0] = width;
      strides[1] = strides[2] = (width + 1) / 2;
      rows[1] = rows[2] = height;
      break;
    case GT_FORMAT_YUV444_PLANAR:
      strides[0] = strides[1] = strides[2] = width;
      rows[1] = rows[2] = height;
      break;
    case GT_FORMAT_RGB24:
      strides[0] = 3 * width;
      break;
    default:
      strides[0] = width;
      break;
  }
  uint32_t seed = format ^ static_cast<uint32_t>(width * 7919 + height);
  for (int p = 0; p < 3; ++p) {
    if (strides[p] == 0) continue;
    t.planes[p].resize(static_cast<size_t>(strides[p]) * rows[p]);
    for (uint8_t& v : t.planes[p]) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<uint8_t>(seed >> 16);
    }
    t.image.planes[p].stride = strides[p];
    t.image.planes[p].data = t.planes[p].data();
  }
  return t;
}

inline ZbFaceInput MakeFace(int32_t id, GtRect face) {
  ZbFaceInput f;
  memset(&f, 0, sizeof(f));
  f.size = kZbFaceInputSize;
  f.id = id;
  f.face = face;
  return f;
}
