/*
 * Takes YUYV pictures through the engine's C interface and hands back the plain tool types used
 * for scoring. A picture enters as a JPEG or a gray image, is lent to the engine as a GtImage, and
 * comes back either as the engine's reduced working copy or as a list of detections. Everything
 * the decoder or the engine allocates is copied into vectors and released within the same
 * function, so no caller owns engine memory.
 */
#include "engine_path.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "bex/engine.h"
#include "gt/crop.h"
#include "gt/image.h"
#include "jpeg_glue.h"

namespace {

// The result borrows the pixels of y, so y must outlive it and stay unchanged. The const_cast only
// fits the plane's pointer type.
GtImage ImageOf(const YuyvImage& y) {
  GtImage img{};
  img.format = GT_FORMAT_YUYV;
  img.width = y.w;
  img.height = y.h;
  img.planes[0].stride = 2 * y.w;
  img.planes[0].data = const_cast<uint8_t*>(y.p.data());
  return img;
}

}  // namespace

void QuietPlatformLog() { setenv("BEX_PLATFORM_LOG_FILE", "/dev/null", 1); }

bool LoadYuyvJpeg(const std::string& path, YuyvImage* out) {
  int32_t info[4] = {0, 0, 0, 0};
  uint8_t* buf = nullptr;
  if (gGetYuv(path.c_str(), 0, info, &buf) != 0 || !buf) {
    // Passing null to free does nothing, so this one exit serves both a failed decode and a
    // missing buffer.
    free(buf);
    return false;
  }
  out->w = info[1];
  out->h = info[2];
  out->p.assign(buf, buf + static_cast<size_t>(2) * out->w * out->h);
  free(buf);
  return out->w > 0 && out->h > 0;
}

YuyvImage YuyvOfGray(const Gray& g) {
  YuyvImage y;
  // Clearing the lowest bit makes the width even: 101 columns become 100.
  y.w = g.w & ~1;
  y.h = g.h;
  // Every byte starts at 128 and the loop overwrites the even ones with luma, which leaves the odd
  // bytes as neutral chroma.
  y.p.assign(static_cast<size_t>(2) * y.w * y.h, 128);
  for (int32_t r = 0; r < y.h; ++r) {
    for (int32_t c = 0; c < y.w; ++c) y.p[(static_cast<size_t>(r) * y.w + c) * 2] = g.at(c, r);
  }
  return y;
}

bool EngineCopyLuma(const YuyvImage& image, Gray* luma, double* copyToImage) {
  const GtImage src = ImageOf(image);
  GtImage copy{};
  if (WorkingCopyLongSide(&DefaultHeap, &src, 320, &copy) != ZB_OK) return false;
  luma->w = copy.width;
  luma->h = copy.height;
  luma->p.assign(static_cast<size_t>(copy.width) * copy.height, 0);
  for (int32_t r = 0; r < copy.height; ++r) {
    // Rows are reached through the copy's own stride, which need not equal twice its width.
    const uint8_t* row = copy.planes[0].data + static_cast<size_t>(r) * copy.planes[0].stride;
    for (int32_t c = 0; c < copy.width; ++c) luma->p[static_cast<size_t>(r) * copy.width + c] = row[2 * c];
  }
  *copyToImage = static_cast<double>(std::max(image.w, image.h)) / std::max(copy.width, copy.height);
  GtImageFree(&DefaultHeap, &copy);
  return true;
}

bool EngineCopyYuyv(const YuyvImage& image, YuyvImage* out, double* copyToImage) {
  const GtImage src = ImageOf(image);
  GtImage copy{};
  if (WorkingCopyLongSide(&DefaultHeap, &src, 320, &copy) != ZB_OK) return false;
  out->w = copy.width;
  out->h = copy.height;
  out->p.assign(static_cast<size_t>(2) * copy.width * copy.height, 0);
  for (int32_t r = 0; r < copy.height; ++r) {
    const uint8_t* row = copy.planes[0].data + static_cast<size_t>(r) * copy.planes[0].stride;
    std::copy(row, row + 2 * copy.width, out->p.begin() + static_cast<size_t>(2) * r * copy.width);
  }
  *copyToImage = static_cast<double>(std::max(image.w, image.h)) / std::max(copy.width, copy.height);
  GtImageFree(&DefaultHeap, &copy);
  return true;
}

bool EngineDetect(const YuyvImage& image, std::vector<Detection>* out) {
  out->clear();
  BexEngine* engine = nullptr;
  if (BexEngineCreate(&engine) != 0 || !engine) return false;
  const GtImage img = ImageOf(image);
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  const int32_t r = engine->methods->DetectFaces(engine, &img, &records, &count);
  for (int32_t i = 0; i < count; ++i) {
    const BexFaceRecord& f = records[i];
    Detection d;
    d.x = f.face.x;
    d.y = f.face.y;
    // The engine's box may have unequal sides, and Detection holds one: 40 by 42 gives 41.
    d.side = (f.face.width + f.face.height) / 2.0;
    d.roll = f.roll;
    d.outOfPlane = f.outOfPlane;
    // An eye at exactly (0, 0) is read as not found.
    const bool l = f.leftEye.x != 0 || f.leftEye.y != 0, rr = f.rightEye.x != 0 || f.rightEye.y != 0;
    d.eyeCount = l + rr;
    d.hasEyes = l && rr;
    if (d.hasEyes) {
      d.lx = f.leftEye.x; d.ly = f.leftEye.y;
      d.rx = f.rightEye.x; d.ry = f.rightEye.y;
      // Whole points are swapped, so lx <= rx holds and each y stays with its x.
      if (d.lx > d.rx) {
        std::swap(d.lx, d.rx);
        std::swap(d.ly, d.ry);
      }
    }
    out->push_back(d);
  }
  // The records go back through the engine's own method, so this must come before Destroy.
  if (records) engine->methods->ReleaseFaces(engine, records, count);
  engine->methods->Destroy(engine);
  return r == ZB_OK || r == ZB_NOT_APPLICABLE;
}

std::vector<ImageResult> EngineDetectAll(const std::vector<const YuyvImage*>& images) {
  std::vector<ImageResult> res(images.size());
  // Each task writes only the slot of its own index, so results keep the order of the pictures.
  ParallelFor(static_cast<int32_t>(images.size()),
              [&](int32_t i) { EngineDetect(*images[i], &res[i].dets); });
  return res;
}
