#include "agc_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gray_io.h"
#include "gt/heap.h"

namespace {

// FNV-1a of the name: a fixed split that does not depend on file order.
uint32_t NameHash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

bool MakePatch(const std::vector<uint8_t>& px, int w, int h, int faceWidth, double lx, double ly,
               double rx, double ry, AgcPatchMaps* maps) {
  GtImage img{GT_FORMAT_GRAY, w, h, {{w, const_cast<uint8_t*>(px.data())}, {}, {}, {}}};
  int32_t X1 = static_cast<int32_t>(lx + 0.5), Y1 = static_cast<int32_t>(ly + 0.5);
  int32_t X2 = static_cast<int32_t>(rx + 0.5), Y2 = static_cast<int32_t>(ry + 0.5);
  if (X1 == 0 || Y1 == 0 || X2 == 0 || Y2 == 0) return false;
  if (AgcRefineEyes(&DefaultHeap, &img, faceWidth, &X1, &Y1, &X2, &Y2) != ZB_OK) return false;
  if (X1 == 0 || Y1 == 0 || X2 == 0 || Y2 == 0) return false;
  uint8_t patch[32 * 32];
  if (AgcExtractPatch(&DefaultHeap, &img, X1, Y1, X2, Y2, patch) != ZB_OK) return false;
  AgcPatchMapsOf(patch, maps);
  return true;
}

}  // namespace

int AgcAgeClassOfAge(int age) {
  if (age <= 12) return 1;
  if (age >= 60) return 2;
  return 4;
}

void AgcForEachFace(const std::string& folder, int heldOutPercent, int limit,
                    const std::function<void(const AgcFace&)>& visit) {
  std::ifstream csv(folder + "/labels.csv");
  std::string line;
  std::getline(csv, line);  // header
  int rows = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    if (f.size() < 10 + 136 || f[10].empty()) continue;  // no teacher points
    if (limit > 0 && rows >= limit) break;
    ++rows;
    AgcFace face;
    face.file = f[0];
    face.age = std::stoi(f[1]);
    face.gender = std::stoi(f[2]);
    face.heldOut = static_cast<int>(NameHash(f[0]) % 100) < heldOutPercent;
    auto pt = [&](int i, int c) { return std::stod(f[10 + 2 * i + c]); };
    // Eye centres: the mean of each six-point eye ring (image left first).
    for (int i = 36; i < 42; ++i) {
      face.lx += pt(i, 0) / 6;
      face.ly += pt(i, 1) / 6;
    }
    for (int i = 42; i < 48; ++i) {
      face.rx += pt(i, 0) / 6;
      face.ry += pt(i, 1) / 6;
    }
    std::vector<uint8_t> raw;
    int32_t rw = 0, rh = 0;
    if (!toolimage::LoadGrayJpeg(folder + "/" + f[0], &raw, &rw, &rh)) continue;
    // The crops are tight: the classifier's sampling region spans about two
    // and a half eye distances, so the crop is set in a border-replicated
    // frame, as a face in a whole photo has surroundings.
    const int pad = 64;
    face.width = rw + 2 * pad;
    face.height = rh + 2 * pad;
    face.gray.resize(static_cast<size_t>(face.width) * face.height);
    for (int y = 0; y < face.height; ++y)
      for (int x = 0; x < face.width; ++x)
        face.gray[y * face.width + x] =
            raw[std::clamp(y - pad, 0, rh - 1) * rw + std::clamp(x - pad, 0, rw - 1)];
    face.lx += pad;
    face.ly += pad;
    face.rx += pad;
    face.ry += pad;
    face.boxX = std::stoi(f[4]) + pad;
    face.boxY = std::stoi(f[5]) + pad;
    face.boxW = std::stoi(f[6]);
    face.boxH = std::stoi(f[7]);
    visit(face);
  }
}

std::vector<AgcSample> AgcLoadSamples(const std::string& folder, int heldOutPercent, bool mirror,
                                      int limit) {
  std::vector<AgcSample> out;
  AgcForEachFace(folder, heldOutPercent, limit, [&](const AgcFace& face) {
    AgcSample s;
    s.file = face.file;
    s.age = face.age;
    s.gender = face.gender;
    s.heldOut = face.heldOut;
    const int w = face.width, h = face.height;
    if (MakePatch(face.gray, w, h, face.boxW, face.lx, face.ly, face.rx, face.ry, &s.maps)) {
      out.push_back(s);
    }
    if (mirror && !face.heldOut) {
      std::vector<uint8_t> m(face.gray.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m[y * w + x] = face.gray[y * w + (w - 1 - x)];
      AgcSample t = s;
      t.mirrored = true;
      // Mirrored, the right eye becomes the image-left eye.
      if (MakePatch(m, w, h, face.boxW, w - 1 - face.rx, face.ry, w - 1 - face.lx, face.ly,
                    &t.maps)) {
        out.push_back(t);
      }
    }
  });
  return out;
}
