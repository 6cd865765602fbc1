// fxtool: one effect, or the whole Process, on a JPEG photo at given levels;
// writes the result and a before/after picture and prints the statuses.
//
//   fxtool [options] IN.jpg OUT.jpg
//     --effect NAME       the effect to run alone (default smoothing)
//     --process           run the whole Process instead, with every --level
//     --level NAME=N      the level of an effect (default smoothing=128)
//     --type N, --mode N, --quality N
//                         smoothing or toning type (1), mode (1) and
//                         smoothing quality (3)
//     --foundation CB,CR  the foundation colour of toning type 5 (128,128)
//     --flash S           paint flash highlights of strength S (0..1) on the
//                         forehead and the nose of the annotated faces first
//                         (their size a fourteenth of the face width)
//     --format F          the layout to run in: nv21 (default), nv12, i420,
//                         yuyv, uyvy, 422p, 444p
//     --annotation FILE   take the face from a test-kit annotation file
//     --face X,Y,W,H[,LX,LY,LW,LH,RX,RY,RW,RH]
//                         a face (and its two eye boxes), repeatable
//     --whole-image       let the effects run without faces
//     --compare FILE      the before/after picture (default OUT with
//                         "_compare" before the extension)
//     --quality-jpeg N    JPEG quality of the outputs (default 92)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "fx/deflash.h"
#include "fx/skin.h"
#include "fx/teeth.h"
#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "fxkit/image.h"
#include "fxkit/paint.h"
#include "fxkit/regions.h"
#include "zb/beautifier.h"

namespace {

struct Settings {
  uint32_t type = 1, mode = 1, quality = 3;
  uint8_t foundationCb = 128, foundationCr = 128;
};

// The effects the tool knows: how to run one alone on a hand-built record
// and where its level goes in a configuration.
struct ToolEffect {
  const char* name;
  int32_t id;  // ZbEffectId
  ZbEffectRoutine apply;
  void (*configureRecord)(ZbBeautifier* b, uint8_t level, const Settings& s);
  void (*configure)(ZbConfig* c, uint8_t level, const Settings& s);
};

void SmoothingRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->smoothingLevel = level;
  b->smoothingType = s.type;
  b->smoothingMode = s.mode;
  b->smoothingQuality = s.quality;
}
void SmoothingConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->smoothing.level = level;
  c->smoothing.type = s.type;
  c->smoothing.mode = s.mode;
  c->smoothingQuality = s.quality;
}

void ToningRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->toningLevel = level;
  b->toningType = s.type;
  b->toningMode = s.mode;
  b->foundationCb = s.foundationCb;
  b->foundationCr = s.foundationCr;
}
uint8_t Clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }
void ToningConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->toning.size = sizeof(c->toning);
  c->toning.level = level;
  c->toning.type = s.type;
  c->toning.mode = s.mode;
  // The configuration carries the foundation as R, G, B: the colour of the
  // chroma at a middle luma.
  const double cb = s.foundationCb - 128.0, cr = s.foundationCr - 128.0;
  c->toning.r = Clamp255(128 + 1.402 * cr);
  c->toning.g = Clamp255(128 - 0.344136 * cb - 0.714136 * cr);
  c->toning.b = Clamp255(128 + 1.772 * cb);
}

void BlemishRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->blemishLevel = level; }
void BlemishConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->blemish.size = sizeof(c->blemish);
  c->blemish.level = level;
}

void DeflashRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->deflashLevel = level; }
void DeflashConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->deflash.size = sizeof(c->deflash);
  c->deflash.level = level;
}

void TeethRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->teethWhiteningLevel = level; }
void TeethConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->teethWhitening.size = sizeof(c->teethWhitening);
  c->teethWhitening.level = level;
}

const ToolEffect kEffects[] = {
    {"smoothing", ZB_EFFECT_SKIN_SMOOTHING, ApplySkinSmoothing, SmoothingRecord, SmoothingConfig},
    {"toning", ZB_EFFECT_SKIN_TONING, ApplySkinToning, ToningRecord, ToningConfig},
    {"blemish", ZB_EFFECT_BLEMISH, ApplyBlemishRemoval, BlemishRecord, BlemishConfig},
    {"deflash", ZB_EFFECT_DEFLASH, ApplyDeflash, DeflashRecord, DeflashConfig},
    {"teeth", ZB_EFFECT_TEETH_WHITENING, ApplyTeethWhitening, TeethRecord, TeethConfig},
};

const ToolEffect* FindEffect(const std::string& name) {
  for (const ToolEffect& e : kEffects) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

const char* const kEffectNames[ZB_EFFECT_COUNT] = {
    "skin smoothing", "eyes enhancement", "teeth whitening", "skin toning", "eyes enlargement",
    "deflash", "face slimming", "catchlight", "blush", "mascara", "eyeshadow", "lipstick",
    "eyeliner", "lip liner", "lip sharpening", "eye circles", "blemish removal"};

bool ParseFormat(const std::string& s, GtFormat* f) {
  const struct {
    const char* name;
    GtFormat format;
  } kFormats[] = {{"nv21", GT_FORMAT_NV21}, {"nv12", GT_FORMAT_NV12},
                  {"i420", GT_FORMAT_I420}, {"yuyv", GT_FORMAT_YUYV},
                  {"uyvy", GT_FORMAT_UYVY}, {"422p", GT_FORMAT_YUV422_PLANAR},
                  {"444p", GT_FORMAT_YUV444_PLANAR}};
  for (const auto& k : kFormats) {
    if (s == k.name) {
      *f = k.format;
      return true;
    }
  }
  return false;
}

bool ParseInts(const std::string& s, std::vector<int32_t>* out) {
  out->clear();
  size_t i = 0;
  while (i <= s.size()) {
    const size_t comma = s.find(',', i);
    const std::string part = s.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    char* end = nullptr;
    const long v = strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0') return false;
    out->push_back(static_cast<int32_t>(v));
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return true;
}

[[noreturn]] void Usage(const char* why) {
  fprintf(stderr, "fxtool: %s\n", why);
  fprintf(stderr,
          "usage: fxtool [--effect NAME | --process] [--level NAME=N]... [--type N] [--mode N]\n"
          "              [--quality N] [--foundation CB,CR] [--flash S]\n"
          "              [--format nv21|nv12|i420|yuyv|uyvy|422p|444p]\n"
          "              [--annotation FILE] [--face X,Y,W,H[,eye boxes]]... [--whole-image]\n"
          "              [--compare FILE] [--quality-jpeg N] IN.jpg OUT.jpg\n");
  exit(2);
}

double Millis(const timespec& a, const timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string effectName = "smoothing";
  bool process = false, wholeImage = false;
  std::vector<std::pair<const ToolEffect*, int32_t>> levels;
  Settings settings;
  GtFormat format = GT_FORMAT_NV21;
  std::vector<fxkit::FaceSpec> faces;
  std::vector<fxkit::Annotation> annotations;
  double flash = 0;
  std::string in, out, compare;
  int jpegQuality = 92;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--effect") {
      effectName = value();
    } else if (a == "--process") {
      process = true;
    } else if (a == "--level") {
      const std::string v = value();
      const size_t eq = v.find('=');
      const ToolEffect* e = eq == std::string::npos ? nullptr : FindEffect(v.substr(0, eq));
      if (e == nullptr) Usage(("unknown effect in --level " + v).c_str());
      levels.push_back({e, atoi(v.c_str() + eq + 1)});
    } else if (a == "--type") {
      settings.type = static_cast<uint32_t>(atoi(value().c_str()));
    } else if (a == "--mode") {
      settings.mode = static_cast<uint32_t>(atoi(value().c_str()));
    } else if (a == "--quality") {
      settings.quality = static_cast<uint32_t>(atoi(value().c_str()));
    } else if (a == "--foundation") {
      std::vector<int32_t> v;
      if (!ParseInts(value(), &v) || v.size() != 2) Usage("bad --foundation");
      settings.foundationCb = static_cast<uint8_t>(v[0]);
      settings.foundationCr = static_cast<uint8_t>(v[1]);
    } else if (a == "--flash") {
      flash = atof(value().c_str());
    } else if (a == "--format") {
      if (!ParseFormat(value(), &format)) Usage("unknown format");
    } else if (a == "--annotation") {
      fxkit::Annotation ann;
      std::string error;
      if (!fxkit::LoadAnnotation(value(), &ann, &error)) Usage(error.c_str());
      faces.push_back(fxkit::FaceFromAnnotation(ann));
      annotations.push_back(ann);
    } else if (a == "--face") {
      std::vector<int32_t> v;
      if (!ParseInts(value(), &v) || (v.size() != 4 && v.size() != 12)) Usage("bad --face");
      fxkit::FaceSpec f;
      f.face = GtRect{v[0], v[1], v[2], v[3]};
      if (v.size() == 12) {
        f.leftEye = GtRect{v[4], v[5], v[6], v[7]};
        f.rightEye = GtRect{v[8], v[9], v[10], v[11]};
      }
      faces.push_back(f);
    } else if (a == "--whole-image") {
      wholeImage = true;
    } else if (a == "--compare") {
      compare = value();
    } else if (a == "--quality-jpeg") {
      jpegQuality = atoi(value().c_str());
    } else if (!a.empty() && a[0] == '-') {
      Usage(("unknown option " + a).c_str());
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      Usage("too many file names");
    }
  }
  if (in.empty() || out.empty()) Usage("IN.jpg and OUT.jpg are needed");
  if (levels.empty()) levels.push_back({FindEffect(effectName), 128});
  if (compare.empty()) {
    const size_t dot = out.rfind('.');
    compare = (dot == std::string::npos ? out : out.substr(0, dot)) + "_compare.jpg";
  }

  fxkit::Image photo;
  std::string error;
  if (!fxkit::ReadJpeg(in, &photo, &error)) {
    fprintf(stderr, "fxtool: %s\n", error.c_str());
    return 1;
  }
  if (flash > 0) {
    fxkit::Fixture painted;
    painted.image = photo;
    for (const fxkit::Annotation& ann : annotations) {
      const int32_t sigma = ann.face.width / 14 > 1 ? ann.face.width / 14 : 1;
      painted = fxkit::WithFlashSpots(painted, {{fxkit::ForeheadCentre(ann), sigma, flash},
                                                {fxkit::NoseTip(ann), sigma, flash}});
    }
    photo = painted.image;
  }
  const fxkit::Image before = fxkit::ConvertTo(photo, format);
  fxkit::Image image = before;
  printf("%s: %d x %d, %s, %zu face(s)\n", in.c_str(), photo.width(), photo.height(),
         fxkit::FormatName(format), faces.size());
  const uint32_t flags = ZB_CONFIG_KEEP_SMALL_FACES | (wholeImage ? ZB_CONFIG_WHOLE_IMAGE : 0);
  timespec t0, t1;
  int32_t exitCode = 0;

  if (process) {
    ZbConfig c;
    memset(&c, 0, sizeof(c));
    c.size = sizeof(c);
    c.flags = flags;
    c.smoothing.size = sizeof(c.smoothing);
    for (const auto& [e, level] : levels) e->configure(&c, static_cast<uint8_t>(level), settings);
    ZbBeautifier* b = nullptr;
    int32_t r = ZbBeautifierCreate(&DefaultHeap, &c, &b);
    if (r != ZB_OK) {
      fprintf(stderr, "fxtool: the configuration is refused (%d)\n", r);
      return 1;
    }
    std::vector<ZbFaceInput> inputs;
    for (const fxkit::FaceSpec& f : faces) {
      ZbFaceInput in2;
      memset(&in2, 0, sizeof(in2));
      in2.size = kZbFaceInputSize;
      in2.face = f.face;
      in2.leftEye = f.leftEye;
      in2.rightEye = f.rightEye;
      in2.roll = f.roll;
      inputs.push_back(in2);
    }
    EffectReport* report = nullptr;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    r = b->methods->Process(b, 0, nullptr, &image.img, inputs.empty() ? nullptr : inputs.data(),
                            static_cast<int32_t>(inputs.size()), &report, nullptr, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("Process: %d in %.1f ms\n", r, Millis(t0, t1));
    if (report != nullptr) {
      for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
        if (report->statuses[e] != ZB_NOT_REQUESTED) {
          printf("  %-16s status %d\n", kEffectNames[e], report->statuses[e]);
        }
      }
      ReleaseEffectReport(report);
    }
    b->methods->Destroy(b);
    if (r < 0) exitCode = 1;
  } else {
    const ToolEffect* e = FindEffect(effectName);
    if (e == nullptr) Usage(("unknown effect " + effectName).c_str());
    int32_t level = 128;
    for (const auto& [le, lv] : levels) {
      if (le == e) level = lv;
    }
    fxkit::HandBuiltBeautifier b(&DefaultHeap, &image.img, faces, flags);
    if (b.status() != ZB_OK) {
      fprintf(stderr, "fxtool: cannot bind the image (%d)\n", b.status());
      return 1;
    }
    e->configureRecord(b.get(), static_cast<uint8_t>(level), settings);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int32_t r = e->apply(b.get());
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%s at level %d: status %d in %.1f ms, %d face record(s) after it\n", e->name, level,
           r, Millis(t0, t1), b->faceWorkCount);
    b.Release();
    if (r < 0) exitCode = 1;
  }
  printf("%lld pixel(s) changed\n", static_cast<long long>(fxkit::ChangedPixels(before, image)));
  if (!fxkit::WriteJpeg(image, out, jpegQuality, &error) ||
      !fxkit::WriteJpeg(fxkit::SideBySide(before, image), compare, jpegQuality, &error)) {
    fprintf(stderr, "fxtool: %s\n", error.c_str());
    return 1;
  }
  printf("written %s and %s\n", out.c_str(), compare.c_str());
  return exitCode;
}
