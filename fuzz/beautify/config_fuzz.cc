// Fuzz target: the beautifier's configuration records, then its operations on
// a tiny image with faces whose rectangles, eyes and landmarks come from the
// input (the eye positions and landmarks that reach the beautifier are edited
// in Java).
//
// Input, every field little-endian and 0 past the end of the input:
//   u8 operations   bit 0 SetConfiguration(B) after creation, bit 1
//                   AnalyzeFaces, bit 2 Process, bit 3 GetFaceEffects of each
//                   face, bit 4 GetRecommendedConfigurations, bit 5
//                   GetGrades, bit 6 Preprocess, bit 7 Process once more
//   u8 failAt       allocation number (1-based) of the beautifier's heap that
//                   fails; 0: none
//   u8 format       index into kFormats
//   u8 width, u8 height  the image is 2 + width % 127 by 2 + height % 127
//                   pixels, rounded to the format's chroma grid
//   u8 faces        face count, faces % 4
//   u8 cancelAt     the progress callback cancels on its n-th call; 0: never
//   u8 misc         bit 0 ask Process for its report, bits 1-7 image pattern
//   192 bytes       configuration A (creation); handed over as a block of
//                   exactly its size word's bytes (4 .. 192), so a read past
//                   the size it declares is seen by the sanitizer
//   192 bytes       configuration B (SetConfiguration), the same way
//   12 bytes        the preprocessing record (size word first)
//   per face        a ZbFaceInput (see ReadFace)
//
// After each input the heap must hold no block of the beautifier, and a
// refused SetConfiguration must leave the object as it was.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_heap.h"
#include "fuzz_input.h"
#include "gt/image.h"
#include "platform/test_hooks.h"
#include "zb/beautifier.h"

namespace {

using bex_fuzz::Check;
using bex_fuzz::FuzzHeap;
using bex_fuzz::FuzzInput;

// The formats the beautifier binds, then two it refuses.
const GtFormat kFormats[] = {
    GT_FORMAT_YUYV, GT_FORMAT_UYVY, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_I420,
    GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_YVYU, GT_FORMAT_GRAY,
};
constexpr int kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);
constexpr int kMaxFaces = 3;
constexpr size_t kFullConfig = sizeof(ZbConfig);

// A configuration as a caller would hand it over: a block of exactly the
// bytes its size word declares (at least the word itself, at most the full
// layout).
std::vector<uint8_t> ReadConfig(FuzzInput& in) {
  uint8_t bytes[kFullConfig];
  in.Bytes(bytes, sizeof(bytes));
  uint32_t size;
  memcpy(&size, bytes, 4);
  const size_t n = size < 4 ? 4 : (size > kFullConfig ? kFullConfig : size);
  return std::vector<uint8_t>(bytes, bytes + n);
}

// A coordinate: inside the image (mode bit set: the byte scaled to the side)
// or any 32-bit value.
int32_t Coord(FuzzInput& in, bool inside, int32_t side) {
  if (inside) return static_cast<int32_t>(in.U8()) * side / 256;
  return in.I32();
}

GtRect ReadRect(FuzzInput& in, bool inside, int32_t w, int32_t h) {
  GtRect r;
  r.x = Coord(in, inside, w);
  r.y = Coord(in, inside, h);
  r.width = Coord(in, inside, w);
  r.height = Coord(in, inside, h);
  return r;
}

struct Face {
  ZbFaceInput input;
  GtPoint landmarks[kZbLandmarkBufferPoints];
};

// u8 mode (bit 0 coordinates inside the image, bit 1 landmarks given, bits
// 2-3 landmark count 0 / 250 / 68 / from the input), i32 id, the face, eye
// and mouth rectangles, i32 roll, i32 out-of-plane angle, i32 age class, i32
// gender class, then with landmarks 68 points (x, y) and, for the last
// count kind, an i32 count.
void ReadFace(FuzzInput& in, int32_t w, int32_t h, Face* f) {
  memset(f, 0, sizeof(*f));
  const uint8_t mode = in.U8();
  const bool inside = (mode & 1) != 0;
  ZbFaceInput& fi = f->input;
  fi.size = kZbFaceInputSize;
  fi.id = in.I32();
  fi.face = ReadRect(in, inside, w, h);
  fi.leftEye = ReadRect(in, inside, w, h);
  fi.rightEye = ReadRect(in, inside, w, h);
  fi.mouth = ReadRect(in, inside, w, h);
  fi.roll = in.I32();
  fi.outOfPlane = in.I32();
  fi.ageClass = in.I32();
  fi.genderClass = in.I32();
  if (mode & 2) {
    for (int k = 0; k < 68; ++k) {
      f->landmarks[k].x = Coord(in, inside, w);
      f->landmarks[k].y = Coord(in, inside, h);
    }
    fi.landmarks = f->landmarks;
    switch ((mode >> 2) & 3) {
      case 0: fi.landmarkCount = 0; break;
      case 1: fi.landmarkCount = kZbLandmarkBufferPoints; break;
      case 2: fi.landmarkCount = 68; break;
      default: fi.landmarkCount = in.I32(); break;
    }
  }
}

// Skin-like colours with a pattern, so that the skin models find something.
void FillImage(GtImage* image, uint8_t pattern) {
  const int32_t planes = static_cast<int32_t>((image->format >> 20) & 3) + 1;
  for (int32_t p = 0; p < planes; ++p) {
    GtPlane& pl = image->planes[p];
    if (pl.data == nullptr) continue;
    int32_t rows = image->height;
    if ((image->format >> 28) == 3 && p > 0) rows = image->height / 2;
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < pl.stride; ++x) {
        const uint32_t noise = (static_cast<uint32_t>(x * 7 + y * 13) * (pattern | 1u)) >> 3;
        uint8_t base = 150;
        if (p == 1) base = 110;
        if (p == 2) base = 155;
        pl.data[static_cast<size_t>(y) * static_cast<size_t>(pl.stride) + static_cast<size_t>(x)] =
            static_cast<uint8_t>(base + (noise & 31) - 16);
      }
    }
  }
}

struct Cancel {
  int32_t at;
  int32_t calls;
};

int32_t Progress(void* context, int32_t, int32_t) {
  Cancel* c = static_cast<Cancel*>(context);
  return ++c->calls == c->at ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (PlatformLogDiscard(true), true);
  (void)quiet;
  FuzzInput in(data, size);
  const uint8_t ops = in.U8();
  const uint8_t failAt = in.U8();
  const GtFormat format = kFormats[in.U8() % kFormatCount];
  int32_t width = 2 + in.U8() % 127;
  int32_t height = 2 + in.U8() % 127;
  const int32_t faceCount = in.U8() % (kMaxFaces + 1);
  Cancel cancel = {in.U8(), 0};
  const uint8_t misc = in.U8();
  const std::vector<uint8_t> configA = ReadConfig(in);
  const std::vector<uint8_t> configB = ReadConfig(in);
  ZbPreprocessConfig pre;
  in.Bytes(&pre, sizeof(pre));

  const uint32_t family = format >> 28;
  if (family == 2 || family == 3) width &= ~1;
  if (family == 3) height &= ~1;
  Face faces[kMaxFaces];
  ZbFaceInput inputs[kMaxFaces];
  for (int32_t i = 0; i < faceCount; ++i) {
    ReadFace(in, width, height, &faces[i]);
    inputs[i] = faces[i].input;
  }

  FuzzHeap imageHeap;
  GtImage image;
  memset(&image, 0, sizeof(image));
  if (GtImageAlloc(imageHeap.heap(), &image, width, height, format) != ZB_OK) return 0;
  FillImage(&image, static_cast<uint8_t>(misc >> 1));

  FuzzHeap heap;
  heap.failAt = failAt;
  ZbBeautifier* b = reinterpret_cast<ZbBeautifier*>(1);
  const int32_t created = ZbBeautifierCreate(heap.heap(),
                                             reinterpret_cast<const ZbConfig*>(configA.data()), &b);
  if (created != ZB_OK) {
    Check(b == nullptr, "a failed creation leaves the out pointer null");
    Check(heap.live == 0, "a failed creation frees what it took");
    GtImageFree(imageHeap.heap(), &image);
    return 0;
  }

  if (ops & 1) {
    // A refused record changes nothing but the called-methods bit.
    ZbBeautifier before;
    memcpy(&before, b, sizeof(before));
    const int32_t r =
        b->methods->SetConfiguration(b, reinterpret_cast<const ZbConfig*>(configB.data()));
    if (r != ZB_OK) {
      Check(r == ZB_INVALID_ARGUMENT, "SetConfiguration refuses with -4 only");
      before.calledMethods = b->calledMethods;
      Check(memcmp(&before, b, sizeof(before)) == 0, "a refused configuration changes nothing");
    }
  }
  ZbFaceInput* faceArg = faceCount > 0 ? inputs : nullptr;
  if (ops & 2) {
    int32_t ids[kMaxFaces];
    b->methods->AnalyzeFaces(b, &image, faceArg, faceCount, (misc & 1) ? ids : nullptr);
  }
  for (int pass = 0; pass < 2; ++pass) {
    if (!(ops & (pass == 0 ? 4 : 128))) continue;
    EffectReport* report = nullptr;
    b->methods->Process(b, 0, nullptr, &image, faceArg, faceCount, (misc & 1) ? &report : nullptr,
                        cancel.at != 0 ? Progress : nullptr, &cancel);
    if (report != nullptr) report->methods->Release(report);
  }
  if (ops & 8) {
    for (int32_t i = 0; i < faceCount; ++i) {
      uint32_t mask = 0xFFFFFFFFu;
      b->methods->GetFaceEffects(b, inputs[i].id, &mask);
    }
  }
  if (ops & 16) {
    ZbConfig out[kMaxFaces];
    b->methods->GetRecommendedConfigurations(b, &image, faceArg, faceCount, out);
  }
  if (ops & 32) {
    uint8_t exposure = 0, whiteBalance = 0;
    b->methods->GetGrades(b, &image, faceArg, faceCount, &exposure, &whiteBalance);
  }
  if (ops & 64) b->methods->Preprocess(b, &image, faceArg, faceCount, &pre);

  b->methods->Destroy(b);
  Check(heap.live == 0, "the beautifier gives back every block it took");
  GtImageFree(imageHeap.heap(), &image);
  return 0;
}
