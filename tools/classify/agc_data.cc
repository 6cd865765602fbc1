/*
 * Turns labelled face pictures into what the classifier takes, for evaluation and training alike.
 * AgcListPictures reads the labels, AgcLoadPhoto decodes and frames one picture, and
 * AgcEngineViewOf detects its faces and scales their boxes and eyes to the gray copy from
 * AgcGrayCopyOf. AgcMapsOf makes patch maps from such a copy and needs its eyes in copy pixels,
 * not photo pixels. The picture functions keep no state of their own between calls, so
 * AgcParallelFor workers can each handle a different picture.
 */
#include "agc_data.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "bex/engine.h"
#include "csv.h"
#include "gt/crop.h"
#include "gt/fixmath.h"
#include "gt/heap.h"
#include "gt/image.h"
#include "gt/pixel.h"
#include "jpeg_glue.h"

namespace {

constexpr uint32_t kClassifierCopySide = 640;

// Borrows the photo's bytes, so the image is valid only while y.p lives and is not resized.
GtImage YuyvImage(const AgcYuyv& y) {
  GtImage img{};
  img.format = GT_FORMAT_YUYV;
  img.width = y.w;
  img.height = y.h;
  img.planes[0].stride = 2 * y.w;
  img.planes[0].data = const_cast<uint8_t*>(y.p.data());
  return img;
}

}  // namespace

int AgcAgeClassOfAge(int age) {
  if (age <= 12) return 1;
  if (age >= 60) return 2;
  return 4;
}

std::vector<AgcPicture> AgcListPictures(const std::string& dataRoot, int limit) {
  const toolsplit::Splitter splitter(dataRoot);
  std::vector<AgcPicture> out;
  for (const char* pack : {"utk200", "utkmore"}) {
    int kept = 0;
    std::vector<std::string> header;
    for (const auto& f : toolcsv::Read(dataRoot + "/faces/" + pack + "/labels.csv", &header)) {
      // Rows lacking a label are dropped before the limit is checked, so they do not use up the
      // quota.
      if (f.size() < 3 || f[1].empty() || f[2].empty()) continue;
      if (limit > 0 && kept >= limit) break;
      ++kept;
      AgcPicture p;
      p.pack = pack;
      p.file = f[0];
      p.age = std::stoi(f[1]);
      p.gender = std::stoi(f[2]);
      p.part = splitter.PartOf(pack, f[0]);
      // Landmarks are 68 x,y pairs from column 10 on, 136 fields. Points 36 to 41 (columns 82 to
      // 93) average to the left eye centre, 42 to 47 to the right.
      if (p.pack == "utk200" && f.size() >= 10 + 136 && !f[10].empty()) {
        auto pt = [&](int i, int c) { return std::stod(f[10 + 2 * i + c]); };
        for (int i = 36; i < 42; ++i) {
          p.tlx += pt(i, 0) / 6;
          p.tly += pt(i, 1) / 6;
        }
        for (int i = 42; i < 48; ++i) {
          p.trx += pt(i, 0) / 6;
          p.try_ += pt(i, 1) / 6;
        }
        p.hasTeacher = true;
      }
      out.push_back(p);
    }
  }
  return out;
}

// Even, so that framing keeps the source's two-pixel chroma pairs together: a side of 201 gives
// 67, cut to 66.
int32_t AgcFrameOf(int32_t side) { return (side / 3) & ~1; }

bool AgcLoadPhoto(const std::string& dataRoot, const AgcPicture& pic, bool mirror, AgcYuyv* out,
                  int32_t* frame) {
  const std::string path = dataRoot + "/faces/" + pic.pack +
                           (pic.pack == "utkmore" ? "/images/" : "/") + pic.file;
  int32_t info[4] = {0, 0, 0, 0};
  uint8_t* buf = nullptr;
  if (gGetYuv(path.c_str(), 0, info, &buf) != 0 || !buf || info[1] < 2 || info[2] < 1) {
    free(buf);
    return false;
  }
  const int32_t w = info[1], h = info[2];
  // Luma and pair chroma of the (mirrored) source.
  std::vector<uint8_t> Y(static_cast<size_t>(w) * h), U(Y.size()), V(Y.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Mirrors by pixel, since reversing the bytes Y0 U Y1 V would swap U and V. With w = 4, x =
      // 0 takes sx = 3: luma from byte 2 of the second pair, chroma from its bytes 1 and 3.
      const int32_t sx = mirror ? w - 1 - x : x;
      const uint8_t* pair = buf + (static_cast<size_t>(y) * w + (sx & ~1)) * 2;
      const size_t i = static_cast<size_t>(y) * w + x;
      Y[i] = pair[(sx & 1) * 2];
      U[i] = pair[1];
      V[i] = pair[3];
    }
  }
  free(buf);
  const int32_t fr = AgcFrameOf(std::min(w, h));
  out->w = w + 2 * fr;
  out->h = h + 2 * fr;
  out->p.assign(static_cast<size_t>(2) * out->w * out->h, 0);
  for (int32_t y = 0; y < out->h; ++y) {
    const int32_t sy = std::clamp(y - fr, 0, h - 1);
    for (int32_t x = 0; x < out->w; x += 2) {
      // Clamping repeats the edge pixels: with w = 200 and fr = 66, output columns 0 to 65 read
      // source column 0 and 266 to 331 read column 199.
      const int32_t sx0 = std::clamp(x - fr, 0, w - 1), sx1 = std::clamp(x + 1 - fr, 0, w - 1);
      uint8_t* d = out->p.data() + (static_cast<size_t>(y) * out->w + x) * 2;
      const size_t i0 = static_cast<size_t>(sy) * w + sx0, i1 = static_cast<size_t>(sy) * w + sx1;
      d[0] = Y[i0];
      d[1] = static_cast<uint8_t>((U[i0] + U[i1] + 1) / 2);
      d[2] = Y[i1];
      d[3] = static_cast<uint8_t>((V[i0] + V[i1] + 1) / 2);
    }
  }
  *frame = fr;
  return true;
}

bool AgcGrayCopyOf(const AgcYuyv& photo, std::vector<uint8_t>* out, int32_t* w, int32_t* h,
                   int64_t* toCopyQ10) {
  const GtImage img = YuyvImage(photo);
  GtImage copy{}, gray{};
  bool ok = WorkingCopyLongSide(&DefaultHeap, &img, kClassifierCopySide, &copy) == ZB_OK &&
            CreateGrayImage(&DefaultHeap, &gray, copy.width, copy.height) == ZB_OK;
  if (ok) {
    std::memset(gray.planes[0].data, 0, static_cast<size_t>(copy.width) * copy.height);
    ExtractChannel(&copy, 0, nullptr, &gray);
    *w = gray.width;
    *h = gray.height;
    // Reads the plane as rows without padding, the layout AgcMapsOf and AgcClassifyView rely on
    // when they pass the width as stride.
    out->assign(gray.planes[0].data,
                gray.planes[0].data + static_cast<size_t>(gray.width) * gray.height);
    // The ratio is cut to an integer: a long side of 1000 brought to 640 gives 655, not 655.36.
    const int64_t big = std::max(img.width, img.height);
    const int64_t small = std::max(copy.width, copy.height);
    *toCopyQ10 = (small * 1024) / big;
  }
  GtImageFree(&DefaultHeap, &gray);
  GtImageFree(&DefaultHeap, &copy);
  return ok;
}

int32_t AgcToCopy(int32_t v, int64_t toCopyQ10) {
  return static_cast<int32_t>(RoundShift64(v * toCopyQ10, 10));
}

bool AgcEngineViewOf(const AgcYuyv& photo, AgcEngineView* view) {
  *view = AgcEngineView{};
  BexEngine* engine = nullptr;
  if (BexEngineCreate(&engine) != 0 || !engine) return false;
  const GtImage img = YuyvImage(photo);
  BexFaceRecord* records = nullptr;
  int32_t count = 0;
  const int32_t r = engine->methods->DetectFaces(engine, &img, &records, &count);
  // ZB_NOT_APPLICABLE counts as success too, so callers must check chosen as well as the return
  // value.
  bool ok = r == ZB_OK || r == ZB_NOT_APPLICABLE;
  view->faceCount = count;
  const int32_t cx = photo.w / 2, cy = photo.h / 2;
  // The first record in the engine's order whose box holds the centre wins; right and bottom edges
  // lie outside the box.
  for (int32_t i = 0; i < count && view->chosen < 0; ++i) {
    const GtRect& f = records[i].face;
    if (cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height) view->chosen = i;
  }
  // The classifier's copy and inputs, as the engine's face analysis makes
  // them: every coordinate taken to the copy by the Q10 ratio.
  if (ok && AgcGrayCopyOf(photo, &view->gray, &view->grayW, &view->grayH, &view->toCopyQ10)) {
    auto C = [&](int32_t v) { return AgcToCopy(v, view->toCopyQ10); };
    // Inputs keep the order of the records, so chosen indexes both lists.
    for (int32_t i = 0; i < count; ++i) {
      const BexFaceRecord& f = records[i];
      view->inputs.push_back({40, C(f.face.x), C(f.face.y), C(f.face.width), C(f.face.height),
                              C(f.leftEye.x), C(f.leftEye.y), C(f.rightEye.x), C(f.rightEye.y),
                              f.id});
    }
    if (view->chosen >= 0) {
      const BexFaceRecord& f = records[view->chosen];
      view->lx = f.leftEye.x;
      view->ly = f.leftEye.y;
      view->rx = f.rightEye.x;
      view->ry = f.rightEye.y;
    }
  } else {
    ok = false;
  }
  if (records) engine->methods->ReleaseFaces(engine, records, count);
  engine->methods->Destroy(engine);
  return ok;
}

bool AgcMapsOf(const uint8_t* gray, int32_t w, int32_t h, int32_t faceWidth, int32_t lx,
               int32_t ly, int32_t rx, int32_t ry, AgcPatchMaps* maps) {
  GtImage img{GT_FORMAT_GRAY, w, h, {{w, const_cast<uint8_t*>(gray)}, {}, {}, {}}};
  // A zero coordinate marks a missing eye. It is tested again below because refinement rewrites
  // these local values.
  if (lx == 0 || ly == 0 || rx == 0 || ry == 0) return false;
  if (AgcRefineEyes(&DefaultHeap, &img, faceWidth, &lx, &ly, &rx, &ry) != ZB_OK) return false;
  if (lx == 0 || ly == 0 || rx == 0 || ry == 0) return false;
  uint8_t patch[32 * 32];
  if (AgcExtractPatch(&DefaultHeap, &img, lx, ly, rx, ry, patch) != ZB_OK) return false;
  AgcPatchMapsOf(patch, maps);
  return true;
}

void AgcParallelFor(int32_t n, int threads, const std::function<void(int32_t)>& fn) {
  threads = std::max(1, threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Worker t takes every threads-th index: with n = 10 and 4 threads, worker 1 runs 1, 5 and 9.
    // t is captured by value because the loop changes it; fn must tolerate concurrent calls for
    // different indices.
    pool.emplace_back([&, t] {
      for (int32_t i = t; i < n; i += threads) fn(i);
    });
  }
  for (auto& th : pool) th.join();
}

// Changes the process environment, so call it before starting threads, as both programs do.
void AgcQuietLog() { setenv("BEX_PLATFORM_LOG_FILE", "/dev/null", 1); }
