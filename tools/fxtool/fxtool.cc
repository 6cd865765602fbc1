// fxtool: one effect, or the whole Process, on a JPEG photo at given levels;
// writes the result and a before/after picture and prints the statuses.
//
//   fxtool [options] IN.jpg OUT.jpg
//     --effect NAME       the effect to run alone: smoothing (default),
//                         toning, blemish, eyes (eyes enlargement),
//                         slimming (face slimming), deflash, teeth,
//                         eyecircles, eyesenhancement or blush
//     --process           run the whole Process instead, with every --level
//     --level NAME=N      the level of an effect by the same names (default
//                         smoothing=128)
//     --type N, --mode N, --quality N
//                         smoothing or toning type (1), mode (1) and
//                         smoothing quality (3); the type is also the
//                         eyeliner's (1..6), the lip sharpening's (1..3),
//                         the catchlight's (1..5), the eyeshadow's (1..4)
//                         and the mascara's (1..6, upper and lower lashes)
//     --foundation CB,CR  the foundation colour of toning type 5 (128,128)
//     --flash S           paint flash highlights of strength S (0..1) on the
//                         forehead and the nose of the annotated faces first
//                         (their size a fourteenth of the face width)
//     --colour R,G,B      lipstick, lip liner, eyeshadow and blush colour (default
//                         170,40,70)
//     --format F          the layout to run in: nv21 (default), nv12, i420,
//                         yuyv, uyvy, 422p, 444p
//     --annotation FILE   take the face from a test-kit annotation file (one
//                         effect alone also gets the face-analysis record the
//                         annotation gives: irises, contour and cheeks)
//     --fixture NAME      take photo and face from a test-kit fixture
//                         (astronaut, grace_hopper, astronaut_2x,
//                         grace_hopper_2x), with its face-analysis record as
//                         --annotation; IN.jpg is then left out
//     --face X,Y,W,H[,LX,LY,LW,LH,RX,RY,RW,RH]
//                         a face (and its two eye boxes), repeatable
//     --whole-image       let the effects run without faces
//     --compare FILE      the before/after picture (default OUT with
//                         "_compare" before the extension); names ending
//                         in .png get PNG files, others JPEG
//     --quality-jpeg N    JPEG quality of the outputs (default 92)
//     --box X,Y,W,H, --zoom N
//                         the before/after picture of that box only,
//                         enlarged N times
//
//   fxtool --render-template TABLE:INDEX [--zoom N] (--fixture NAME | IN.jpg
//          --annotation FILE) OUT.png
//     draws one built-in template onto the face for a person to look at:
//     eyeshadow, mascara and eyeliner templates warped onto both eyes through
//     their template records, the eye-circles template stretched under each
//     eye, a catchlight scaled into each iris; the template's weight tints
//     the photo (magenta for eyeshadow, near black for lashes and liner,
//     white for eye circles and catchlights). OUT.png shows the face's box
//     (or --box X,Y,W,H of the photo), enlarged N times (default 3), beside
//     the same box untouched.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "beautifier_internal.h"
#include "fx/blush.h"
#include "fx/deflash.h"
#include "fx/eye_lens.h"
#include "fx/eye_makeup.h"
#include "fx/eye_tone.h"
#include "fx/face.h"
#include "fx/mesh_warp.h"
#include "fx/skin.h"
#include "fx/teeth.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "fxkit/analysis.h"
#include "fxkit/fixture.h"
#include "gt/eyepolygons.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/rect.h"
#include "zbkit/facerecords.h"
#include "zbkit/spline.h"
#include "fxkit/annotation.h"
#include "fxkit/beautifier.h"
#include "fxkit/effect_table.h"
#include "fxkit/image.h"
#include "fxkit/paint.h"
#include "fxkit/regions.h"
#include "zb/beautifier.h"

namespace {

// One set of values serves every effect's two callbacks, so in a run with several effects a single
// type number reaches smoothing, toning, eyeliner and the rest at once. The ranges are not checked
// here, and callbacks that fill an 8-bit member cast the type down.
struct Settings {
  uint32_t type = 1, mode = 1, quality = 3;
  uint8_t foundationCb = 128, foundationCr = 128;
  // Kept as R, G, B. The configuration takes these bytes as they are, while the hand-built record
  // takes them converted by Ycc.
  uint8_t rgb[3] = {170, 40, 70};
};

// Only the Record callbacks go through this conversion. A Config callback that used it would hand
// converted bytes to members meant for R, G, B.
void Ycc(const Settings& s, uint8_t out[3]) { ZbRgbToYcc(s.rgb[0], s.rgb[1], s.rgb[2], &out[0], &out[1], &out[2]); }

// The effects the tool knows: how to run one alone on a hand-built record
// and where its level goes in a configuration.
struct ToolEffect {
  // Matched exactly and with case by FindEffect, for both --effect and --level.
  const char* name;
  int32_t id;  // ZbEffectId
  // Runs the effect in place on the bound record and returns a status. Main treats only a negative
  // status as a failure.
  ZbEffectRoutine apply;
  // Called after the record is bound to the image and before apply, so it need only set the
  // effect's own members.
  void (*configureRecord)(ZbBeautifier* b, uint8_t level, const Settings& s);
  // Called on a configuration that main has zeroed, so an effect whose callback is not called
  // stays at level 0.
  void (*configure)(ZbConfig* c, uint8_t level, const Settings& s);
};

// Each effect has a Record and a Config function that must carry the same settings. If only one of
// them learns a new option, the effect run alone and the effect inside Process no longer show the
// same thing.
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

void LipstickRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->lipstickLevel = level;
  Ycc(s, b->lipstickColour);
}
void LipstickConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  // The initialiser is positional: the structure's own size comes first, then the level, and the
  // trailing zeros fill the rest. The order has to follow the member order of the configuration
  // structure.
  c->lipstick = {sizeof(c->lipstick), level, 0, s.rgb[0], s.rgb[1], s.rgb[2], {0, 0, 0}};
}
void LiplinerRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->liplinerLevel = level;
  Ycc(s, b->liplinerColour);
}
void LiplinerConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->lipliner = {sizeof(c->lipliner), level, 0, s.rgb[0], s.rgb[1], s.rgb[2], {0, 0, 0}};
}
void SharpeningRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->lipSharpeningLevel = level;
  b->lipSharpeningType = s.type;
}
void SharpeningConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  // The configuration holds this type in 8 bits, so a larger number wraps: 257 arrives as 1.
  c->lipSharpening = {sizeof(c->lipSharpening), level, static_cast<uint8_t>(s.type), {0, 0}};
}
void EyelinerRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->eyelinerLevel = level;
  b->eyelinerType = static_cast<uint8_t>(s.type);
}
void EyelinerConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->eyeliner = {sizeof(c->eyeliner), level, static_cast<uint8_t>(s.type), {0, 0}};
}
// Catchlight (the type its shape, 1..5), eyeshadow (the type 1..4, the
// colour for all three layers) and mascara (the type for the upper and the
// lower lashes, 1..6).
void CatchlightRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->catchlightLevel = level;
  b->catchlightType = s.type;
}
void CatchlightConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->catchlight = {sizeof(c->catchlight), level, {0, 0, 0}, s.type};
}
void EyeshadowRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->eyeshadowLevel = level;
  b->eyeshadowType = s.type;
  for (auto& colour : b->eyeshadowColours) Ycc(s, colour);
}
void EyeshadowConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  // The assignment replaces the whole member and leaves the colours zero, so the loop that copies
  // the colour into each layer has to come after it.
  c->eyeshadow = {sizeof(c->eyeshadow), level, static_cast<uint8_t>(s.type), {}, 0};
  for (auto& colour : c->eyeshadow.colours) memcpy(colour, s.rgb, 3);
}
void MascaraRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->mascaraLevel = level;
  // One type number picks both lash templates, so the tool cannot pair different upper and lower
  // ones.
  b->mascaraTopType = b->mascaraBottomType = static_cast<uint8_t>(s.type);
}
void MascaraConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->mascara = {sizeof(c->mascara), level, static_cast<uint8_t>(s.type),
                static_cast<uint8_t>(s.type), 0};
}

void ToningRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->toningLevel = level;
  b->toningType = s.type;
  b->toningMode = s.mode;
  b->foundationCb = s.foundationCb;
  b->foundationCr = s.foundationCr;
}
// Rounds to the nearest integer by adding a half before the cast cuts the fraction. The limits are
// tested first because casting a double outside the range of the byte is undefined in C++. For
// example 158.84 gives 159, -3 gives 0 and 306 gives 255.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }
void ToningConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->toning.size = sizeof(c->toning);
  c->toning.level = level;
  c->toning.type = s.type;
  c->toning.mode = s.mode;
  // The configuration carries the foundation as R, G, B: the colour of the
  // chroma at a middle luma.
  const double cb = s.foundationCb - 128.0, cr = s.foundationCr - 128.0;
  // With Cb 100 and Cr 150 the offsets are -28 and 22, which gives R 158.84, G 121.92 and B 78.38,
  // stored as 159, 122, 78. The default 128,128 gives the gray 128, 128, 128. Strong chroma is
  // clipped (Cr 255 would need R 306), so Process can see a slightly different foundation from the
  // record, which takes Cb and Cr directly.
  c->toning.r = Clamp255(128 + 1.402 * cr);
  c->toning.g = Clamp255(128 - 0.344136 * cb - 0.714136 * cr);
  c->toning.b = Clamp255(128 + 1.772 * cb);
}

void BlemishRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->blemishLevel = level; }
void BlemishConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->blemish.size = sizeof(c->blemish);
  c->blemish.level = level;
}

void EyesRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->eyesEnlargementLevel = level; }
void EyesConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->eyesEnlargement = {sizeof(c->eyesEnlargement), level, {0, 0, 0}};
}
void SlimmingRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->slimmingLevel = level; }
void SlimmingConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->faceSlimming = {sizeof(c->faceSlimming), level, {0, 0, 0}};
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

// Eye circles walks the caller's faces: the records brought back to the
// bound image.
int32_t EyeCirclesAlone(ZbBeautifier* b) {
  // ApplyEyeCircles wants a face list besides the record, which does not fit the routine type of
  // the effect table. This wrapper builds the list from the record's own faces, and the list lives
  // until the call returns.
  std::vector<ZbFaceInput> callers;
  for (int32_t i = 0; i < b->faceWorkCount; ++i) {
    // Entries not marked as faces are left out, so the list can be shorter than faceWorkCount, or
    // empty, in which case the effect gets a count of 0.
    if (b->faceWork[i].isFace == 0) continue;
    ZbFaceInput f;
    ScaleFaceRecord(&b->faceWork[i].input, &f, b->detectionToProcessedX, b->detectionToProcessedY);
    callers.push_back(f);
  }
  return ApplyEyeCircles(b, callers.data(), static_cast<int32_t>(callers.size()));
}
void EyeCirclesRecord(ZbBeautifier* b, uint8_t level, const Settings&) { b->eyeCirclesLevel = level; }
void EyeCirclesConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->eyeCircles = {sizeof(c->eyeCircles), level, {0, 0, 0}};
}
void EnhancementRecord(ZbBeautifier* b, uint8_t level, const Settings&) {
  b->eyesEnhancementLevel = level;
}
void EnhancementConfig(ZbConfig* c, uint8_t level, const Settings&) {
  c->eyesEnhancement = {sizeof(c->eyesEnhancement), level, {0, 0, 0}};
}
void BlushRecord(ZbBeautifier* b, uint8_t level, const Settings& s) {
  b->blushLevel = level;
  Ycc(s, b->blushColour);
}
void BlushConfig(ZbConfig* c, uint8_t level, const Settings& s) {
  c->blush = {sizeof(c->blush), level, s.rgb[0], s.rgb[1], s.rgb[2]};
}

// The annotated cheek patches as the analysis's cheeks, for blush alone.
void AddAnnotatedCheeks(FaceAnalysis* rec, const fxkit::Annotation& a) {
  // The flag, the face width and both cheek rectangles are set together, in the pixels of the
  // annotated photo. Callers run this on the record AnnotatedFaceAnalysis has just returned, after
  // it has been stored in the list.
  rec->blushDone = 1;
  rec->blushFaceWidth = a.face.width;
  rec->leftCheekRect = a.leftCheek;
  rec->rightCheekRect = a.rightCheek;
}

// FindEffect hands out pointers into this table, and main compares those pointers to match a level
// with the chosen effect. Each effect therefore needs exactly one entry. The order is free, unlike
// that of kEffectNames.
const ToolEffect kEffects[] = {
    {"smoothing", ZB_EFFECT_SKIN_SMOOTHING, ApplySkinSmoothing, SmoothingRecord, SmoothingConfig},
    {"lipstick", ZB_EFFECT_LIPSTICK, ApplyLipstick, LipstickRecord, LipstickConfig},
    {"lipliner", ZB_EFFECT_LIPLINER, ApplyLipliner, LiplinerRecord, LiplinerConfig},
    {"lipsharpening", ZB_EFFECT_LIPSHARPENING, ApplyLipSharpening, SharpeningRecord,
     SharpeningConfig},
    {"eyeliner", ZB_EFFECT_EYELINER, ApplyEyeliner, EyelinerRecord, EyelinerConfig},
    {"catchlight", ZB_EFFECT_CATCHLIGHT, ApplyCatchlight, CatchlightRecord, CatchlightConfig},
    {"eyeshadow", ZB_EFFECT_EYESHADOW, ApplyEyeshadow, EyeshadowRecord, EyeshadowConfig},
    {"mascara", ZB_EFFECT_MASCARA, ApplyMascara, MascaraRecord, MascaraConfig},
    {"toning", ZB_EFFECT_SKIN_TONING, ApplySkinToning, ToningRecord, ToningConfig},
    {"blemish", ZB_EFFECT_BLEMISH, ApplyBlemishRemoval, BlemishRecord, BlemishConfig},
    {"eyes", ZB_EFFECT_EYES_ENLARGEMENT, ApplyEyesEnlargement, EyesRecord, EyesConfig},
    {"slimming", ZB_EFFECT_FACE_SLIMMING, ApplyFaceSlimming, SlimmingRecord, SlimmingConfig},
    {"deflash", ZB_EFFECT_DEFLASH, ApplyDeflash, DeflashRecord, DeflashConfig},
    {"teeth", ZB_EFFECT_TEETH_WHITENING, ApplyTeethWhitening, TeethRecord, TeethConfig},
    {"eyecircles", ZB_EFFECT_EYE_CIRCLES, EyeCirclesAlone, EyeCirclesRecord, EyeCirclesConfig},
    {"eyesenhancement", ZB_EFFECT_EYES_ENHANCEMENT, ApplyEyesEnhancement, EnhancementRecord,
     EnhancementConfig},
    {"blush", ZB_EFFECT_BLUSH, ApplyBlush, BlushRecord, BlushConfig},
};

// Returns null for an unknown or empty name. Callers test for that before they read the entry, and
// the pointer stays valid for the whole run.
const ToolEffect* FindEffect(const std::string& name) {
  for (const ToolEffect& e : kEffects) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

// Indexed by effect id when the report is printed, so the order must follow ZbEffectId. A name in
// the wrong place would label another effect's status, and a name left out would leave a null
// pointer at the end of the array.
const char* const kEffectNames[ZB_EFFECT_COUNT] = {
    "skin smoothing", "eyes enhancement", "teeth whitening", "skin toning", "eyes enlargement",
    "deflash", "face slimming", "catchlight", "blush", "mascara", "eyeshadow", "lipstick",
    "eyeliner", "lip liner", "lip sharpening", "eye circles", "blemish removal"};

// Leaves *f as it was when the name is unknown. The match is exact and in lower case.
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

// Splits at the commas and demands that each part be a whole decimal number: "10,20" gives 10 and
// 20, while "10,x", "10,,20" and an empty string are refused. After a refusal *out still holds the
// parts read before the bad one, so callers must look at the result first.
bool ParseInts(const std::string& s, std::vector<int32_t>* out) {
  out->clear();
  size_t i = 0;
  // The test includes i == size so that a trailing comma is noticed: for "10," the second round
  // starts at 3, finds an empty part and fails.
  while (i <= s.size()) {
    const size_t comma = s.find(',', i);
    const std::string part = s.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
    char* end = nullptr;
    const long v = strtol(part.c_str(), &end, 10);
    // The empty test is needed besides the end test, because strtol on an empty string stops right
    // at the terminator and would look like a clean 0.
    if (part.empty() || *end != '\0') return false;
    out->push_back(static_cast<int32_t>(v));
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return true;
}

// Ends the program with code 2, while failures after the arguments are read mostly return 1. As it
// never returns, callers may use a looked-up pointer directly after the null check that leads
// here.
[[noreturn]] void Usage(const char* why) {
  fprintf(stderr, "fxtool: %s\n", why);
  fprintf(stderr,
          "usage: fxtool [--effect NAME | --process] [--level NAME=N]... [--type N] [--mode N]\n"
          "              [--quality N] [--foundation CB,CR] [--flash S]\n"
          "              [--format nv21|nv12|i420|yuyv|uyvy|422p|444p]\n"
          "              [--annotation FILE] [--face X,Y,W,H[,eye boxes]]... [--whole-image]\n"
          "              [--colour R,G,B] [--fixture NAME] [--compare FILE] [--quality-jpeg N]\n"
          "              IN.jpg OUT.jpg\n"
          "       fxtool --render-template TABLE:INDEX [--zoom N] [--box X,Y,W,H]\n"
          "              (--fixture NAME | IN.jpg\n"
          "              --annotation FILE) OUT.png\n");
  exit(2);
}

// ---------------------------------------------------------------------------
// --render-template

// The eyeshadow mesh's destination points on a face (the eyeshadow effect's
// placement at mask step 1): border points 106..116 around the first eye
// and 156..166 around the second, turned by the eye line in five-degree
// steps, and three points along each lid.
void EyeshadowPoints(GtPoint* lm) {
  // The angle of the line between the first eye's corners is reduced to a table step once and used
  // for both eyes, so the two meshes turn together.
  int32_t theta = 0;
  VectorAngle(lm[15], lm[12], &theta);
  const int32_t i = NegatedAngleStep(theta);
  const int32_t c = kCos5Q16[i], sn = kSin5Q16[i];
  // Brings a Q16 product back to whole pixels with rounding. The factors are widened to 64 bits
  // first, since 65536 times a coordinate of 32768 already exceeds a 32-bit integer.
  auto R = [](int64_t v) { return static_cast<int32_t>(RoundShift64(v, 16)); };
  // Turns an offset given relative to the eye line into image axes. At a step of 0 degrees the
  // cosine is 65536 and the sine 0, so the offset comes back unchanged.
  auto turn = [&](int32_t u, int32_t v) {
    return GtPoint{R(static_cast<int64_t>(c) * u) + R(static_cast<int64_t>(sn) * v),
                   R(static_cast<int64_t>(c) * v) - R(static_cast<int64_t>(sn) * u)};
  };
  auto add = [](GtPoint a, GtPoint b) { return GtPoint{a.x + b.x, a.y + b.y}; };
  // Weighted mean in Q16, where wa is the share of a and the rest goes to b. Both products are
  // added before the one rounding: a weight of 0xc000 gives three quarters of a and one quarter of
  // b.
  auto between = [&](GtPoint a, GtPoint b, int32_t wa) {
    const int32_t wb = 65536 - wa;
    return GtPoint{R(static_cast<int64_t>(wa) * a.x + static_cast<int64_t>(wb) * b.x),
                   R(static_cast<int64_t>(wa) * a.y + static_cast<int64_t>(wb) * b.y)};
  };
  // Places five border points of one eye, from its outer corner P and its inner corner Q. The sign
  // gives the direction from the inner corner to the outer one along x: -1 for the first eye, 1
  // for the second.
  auto side = [&](int32_t P, int32_t Q, int32_t sign, int32_t topLeft, int32_t topRight,
                  int32_t bottomLeft, int32_t bottomRight, int32_t middle) {
    const int64_t dx = lm[P].x - lm[Q].x, dy = lm[P].y - lm[Q].y;
    // The squares are summed in 64 bits and then passed on as 32 bits, which holds as long as the
    // corners are less than 65536 pixels apart.
    const int32_t d = static_cast<int32_t>(Isqrt32(static_cast<uint32_t>(dx * dx + dy * dy)));
    // The offsets are fixed proportions of the corner distance d, exact at d = 313. For d = 100
    // and sign 1 the integer divisions give a = 63, b = -89, g = -25 and e = 44: out beyond the
    // outer corner, up, a little past the inner corner, and down.
    const int32_t a = sign * 200 * d / 313, b = -280 * d / 313, g = -sign * 80 * d / 313,
                  e = 140 * d / 313;
    // The names left and right fit the first eye, whose outer corner is P. For the second eye the
    // same parameters receive 160 and 156, so "left" is there the outer side on the right.
    lm[topLeft] = add(lm[P], turn(a, b));
    lm[topRight] = add(lm[Q], turn(g, b));
    lm[bottomLeft] = add(lm[P], turn(a, e));
    lm[bottomRight] = add(lm[Q], turn(g, e));
    lm[middle] = add(lm[P], turn(a, 0));
  };
  // First eye from its outer corner 15 to its inner corner 12.
  side(15, 12, -1, 106, 110, 112, 116, 111);
  // Second eye from its outer corner 21 to its inner corner 18.
  side(21, 18, 1, 160, 156, 166, 162, 161);
  // Fills the top and bottom edges at the quarter points, so it needs the corners that side has
  // just written. With k = 0, point 107 is three quarters of 106 and one quarter of 110, and the
  // numbers run evenly from one corner to the other.
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w[3] = {0xc000, 0x8000, 0x4000};
    lm[107 + k] = between(lm[106], lm[110], w[k]);
    lm[113 + k] = between(lm[112], lm[116], w[k]);
    lm[157 + k] = between(lm[156], lm[160], w[k]);
    lm[163 + k] = between(lm[162], lm[166], w[k]);
  }
}

// The zoom and the box are also used outside template rendering: an ordinary run reads them for
// its before/after picture.
struct RenderRequest {
  std::string table;
  int32_t index = 0;
  // A value below 1 is taken as 1 where it is used.
  int32_t zoom = 3;
  GtRect box{0, 0, 0, 0};  // width 0: the face's box with a margin
};

// Draws the template's weight into mask (a gray image of the photo's size).
bool DrawTemplateWeight(const RenderRequest& rq, const fxkit::Annotation& a, GtImage* mask,
                        uint8_t tint[3]) {
  // This record is bound to no image. It is zeroed and given only a heap, for the template setup
  // and curve calls below.
  ZbBeautifier b;
  memset(&b, 0, sizeof(b));
  b.heap = &DefaultHeap;
  std::vector<GtPoint> lm = fxkit::LandmarkBuffer(a);
  ZbFaceInput face;
  memset(&face, 0, sizeof(face));
  // The face points into lm instead of holding a copy, so the points written into lm further down
  // are the ones the renderer reads. They must all be in place before RenderTemplate, and lm must
  // outlive both calls.
  face.landmarks = lm.data();
  face.landmarkCount = kZbLandmarkBufferPoints;
  const bool eyeMesh = rq.table == "mascara" || rq.table == "eyeliner";
  if (rq.table == "eyeshadow" || eyeMesh) {
    TemplateRecord first, second;
    if (rq.table == "eyeshadow") {
      SetupEyeshadowTemplate(&b, &first, rq.index);
      SetupEyeshadowTemplateMirrored(&b, &second, rq.index);
      // The border points take 106 to 116 and 156 to 166, and the three-point lid curves start at
      // 100, 103, 150 and 153, just below them. The other branch starts its longer curves at 106
      // and 156, over the same slots, so one landmark buffer can serve only one of the two
      // layouts.
      EyeshadowPoints(lm.data());
      ResampleCurve3(&b, lm.data(), 15, 16, 17, 12, 100);
      ResampleCurve3(&b, lm.data(), 15, 14, 13, 12, 103);
      ResampleCurve3(&b, lm.data(), 18, 19, 20, 21, 150);
      ResampleCurve3(&b, lm.data(), 18, 23, 22, 21, 153);
      tint[0] = 110, tint[1] = 150, tint[2] = 175;
    } else {
      const TemplateTable* t = rq.table == "mascara" ? &kMascaraTemplates : &kEyelinerTemplates;
      SetupEyeTemplate(&b, t, static_cast<uint32_t>(rq.index), false, &first);
      SetupEyeTemplate(&b, t, static_cast<uint32_t>(rq.index), true, &second);
      BuildEyePolygons(lm.data());
      ResampleCurve6(&b, lm.data(), 15, 16, 17, 12, 100);
      ResampleCurve6(&b, lm.data(), 15, 14, 13, 12, 106);
      ResampleCurve6(&b, lm.data(), 18, 19, 20, 21, 150);
      ResampleCurve6(&b, lm.data(), 18, 23, 22, 21, 156);
      tint[0] = 20, tint[1] = 128, tint[2] = 128;
    }
    // Both eyes are drawn into the same mask. The records are freed whatever the outcome, and one
    // failing eye fails the whole drawing, even if the other has already left its weight in the
    // mask.
    const int32_t r1 = RenderTemplate(&DefaultHeap, mask, &first, &face, 255, 256);
    const int32_t r2 = RenderTemplate(&DefaultHeap, mask, &second, &face, 255, 256);
    FreeTemplateRecord(&DefaultHeap, &first);
    FreeTemplateRecord(&DefaultHeap, &second);
    printf("rendered %s %d: %d, %d\n", rq.table.c_str(), rq.index, r1, r2);
    return r1 == ZB_OK && r2 == ZB_OK;
  }
  // Templates placed by a box: stretched (nearest) into each eye's box.
  const uint8_t* weight = nullptr;
  int32_t tw = 0, th = 0;
  // Owns the decoded template. For the eye circles, weight points straight into it, so it can be
  // released only after the last pixel is stamped.
  uint8_t* block = nullptr;
  std::vector<uint8_t> product;
  if (rq.table == "eyecircles") {
    uint32_t length = 0;
    // There is a single eye-circles template, so the index of the request plays no part here.
    block = DecodeTemplate(&DefaultHeap, kEyeCirclesTemplate.entries[0]->packed, &length);
    TemplateImageInfo info;
    if (ReadTemplateImage(block, length, &info) != ZB_OK) return false;
    weight = info.alpha;
    tw = info.width;
    th = info.height;
    tint[0] = 235, tint[1] = 128, tint[2] = 128;
  } else if (rq.table == "catchlight") {
    // The index goes straight into the template array below, so it is checked against both ends
    // first.
    if (rq.index < 0 || rq.index >= kCatchlightTemplateCount) return false;
    uint32_t length = 0;
    block = DecodeTemplate(&DefaultHeap, kCatchlightTemplates[rq.index]->packed, &length);
    TemplateImageInfo info;
    if (ReadTemplateImage(block, length, &info) != ZB_OK || info.luma == nullptr) return false;
    tw = info.width;
    th = info.height;
    product.resize(static_cast<size_t>(tw) * th);
    // The weight is the opacity scaled by the brightness, so dark parts of the catchlight tint
    // less: opacity 200 with luma 128 gives 200 * 128 / 255 = 100.
    for (size_t k = 0; k < product.size(); ++k) product[k] = static_cast<uint8_t>(info.alpha[k] * info.luma[k] / 255);
    weight = product.data();
    tint[0] = 255, tint[1] = 128, tint[2] = 128;
  } else {
    return false;
  }
  std::vector<GtRect> boxes;
  if (rq.table == "eyecircles") {
    for (const GtRect& e : {a.leftEye, a.rightEye}) {
      // The box is one and a half eyes wide and begins in the lowest quarter of the eye. An eye at
      // 100,200 of 80 x 40 gives x 80, y 230, width 120 and height 30.
      boxes.push_back(GtRect{e.x - e.width / 4, e.y + e.height - e.height / 4,
                             e.width + e.width / 2, e.height - e.height / 4});
    }
  } else {
    for (const fxkit::Circle& c : {a.leftIris, a.rightIris}) {
      // As wide as the iris, with the height following the template's proportions: radius 10 and a
      // 40 x 20 template give a 20 x 10 box centred on the iris.
      const int32_t w = 2 * c.radius, h = w * th / tw;
      boxes.push_back(GtRect{c.x - c.radius, c.y - h / 2, w, h});
    }
  }
  uint8_t* m = mask->planes[0].data;
  for (const GtRect& r : boxes) {
    for (int32_t y = 0; y < r.height; ++y) {
      for (int32_t x = 0; x < r.width; ++x) {
        const int32_t px = r.x + x, py = r.y + y;
        // Pixels outside the photo are skipped one by one instead of the box being clipped,
        // because the sampling below depends on the full box size. A clipped box would squeeze the
        // template at the edge of the picture.
        if (px < 0 || py < 0 || px >= mask->width || py >= mask->height) continue;
        // Multiplying before dividing keeps the index in range, since y stays below the box
        // height: row 11 of 12 with 30 template rows reads row 27.
        const uint8_t v = weight[static_cast<size_t>(y * th / r.height) * tw + x * tw / r.width];
        uint8_t& out = m[static_cast<size_t>(py) * mask->planes[0].stride + px];
        // Where the two boxes overlap the stronger weight stays, so the order of the eyes does not
        // matter.
        if (v > out) out = v;
      }
    }
  }
  HeapFree(&DefaultHeap, block);
  return true;
}

// Works on a 4:4:4 copy, where each pixel has its own chroma, so the tint follows the template's
// edge exactly. The weight is drawn into a separate mask first and then blended, which leaves the
// untouched copy for the left half of the picture. The result is a PNG whatever the name ends in.
int RenderTemplateCommand(const RenderRequest& rq, const fxkit::Image& photo,
                          const fxkit::Annotation& a, const std::string& out) {
  const fxkit::Image before = fxkit::As444(photo);
  GtImage mask;
  memset(&mask, 0, sizeof(mask));
  if (CreateGrayImage(&DefaultHeap, &mask, before.width(), before.height()) != ZB_OK) return 1;
  memset(mask.planes[0].data, 0, static_cast<size_t>(before.width()) * before.height());
  uint8_t tint[3] = {0, 128, 128};
  if (!DrawTemplateWeight(rq, a, &mask, tint)) {
    fprintf(stderr, "fxtool: cannot draw %s %d\n", rq.table.c_str(), rq.index);
    GtImageFree(&DefaultHeap, &mask);
    return 1;
  }
  fxkit::Image after = before;
  int64_t covered = 0;
  for (int32_t y = 0; y < before.height(); ++y) {
    for (int32_t x = 0; x < before.width(); ++x) {
      const int32_t w = mask.planes[0].data[static_cast<size_t>(y) * mask.planes[0].stride + x];
      // Counts each pixel of the whole photo with some weight, even one where the blend rounds to
      // no change or that lies outside the box shown.
      covered += w > 0;
      for (int p = 0; p < 3; ++p) {
        uint8_t& v = after.Row(p, y)[x];
        // Moves the sample toward the tint by w / 255: from 100 toward 20 with weight 128 it goes
        // to 60. Weight 0 keeps the sample and 255 gives the tint itself, so the result cannot
        // leave the byte range.
        v = static_cast<uint8_t>(v + (tint[p] - v) * w / 255);
      }
    }
  }
  GtImageFree(&DefaultHeap, &mask);
  // The face's box with a margin, enlarged.
  GtRect box = a.face;
  // The margin is an eighth of the face's size on each side: a face of 240 x 320 grows by 30
  // pixels left and right and by 40 above and below.
  ExpandRectEven(&box, &box, -box.height / 8, -box.width / 8, box.height / 8, box.width / 8,
                 before.width(), before.height());
  if (rq.box.width > 0) {
    box = rq.box;
    ClipRect(&box, before.width(), before.height());
  }
  const int32_t z = rq.zoom < 1 ? 1 : rq.zoom;
  const fxkit::Image left = fxkit::Scale444(fxkit::Crop444(before, box), z * box.width, z * box.height);
  const fxkit::Image right = fxkit::Scale444(fxkit::Crop444(after, box), z * box.width, z * box.height);
  std::string error;
  if (!fxkit::WritePng(fxkit::SideBySide(left, right), out, &error)) {
    fprintf(stderr, "fxtool: %s\n", error.c_str());
    return 1;
  }
  printf("%lld pixel(s) under the template; written %s\n", static_cast<long long>(covered), out.c_str());
  return 0;
}

// The nanosecond difference may be negative and the sum still comes out right: from 1.9 s to 2.1 s
// it is 1000 - 800 = 200 ms.
double Millis(const timespec& a, const timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

}  // namespace

// Reads all the arguments first, then loads the photo. Template rendering leaves early. Otherwise
// flash spots are painted, the photo is converted to the chosen layout and either Process or one
// effect runs on a copy, and both pictures are written. The result is 0 on success, 1 for a
// failure while working and 2 for wrong usage.
int main(int argc, char** argv) {
  std::string effectName = "smoothing";
  bool process = false, wholeImage = false;
  // Kept in command-line order. When an effect is named twice the later level wins in both kinds
  // of run.
  std::vector<std::pair<const ToolEffect*, int32_t>> levels;
  Settings settings;
  GtFormat format = GT_FORMAT_NV21;
  std::vector<fxkit::FaceSpec> faces;
  // All annotated faces, for the flash spots. Template rendering uses only the last one, kept
  // apart in annotation.
  std::vector<fxkit::Annotation> annotations;
  double flash = 0;
  std::vector<FaceAnalysis> analyses;
  std::string in, out, compare, fixtureName;
  int jpegQuality = 92;
  RenderRequest render;
  bool rendering = false;
  fxkit::Annotation annotation;
  bool annotated = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the loop past it. The argument is not looked at, so a
    // value that begins with a minus sign, such as a negative coordinate, still works.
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
      // A missing '=' and an unknown name both end in null and share one message.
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
      // The second argument is the index the face is about to get, so the analysis has to be built
      // before the face is added. Faces given earlier with --face count too, which keeps each
      // analysis tied to its own face.
      analyses.push_back(fxkit::AnnotatedFaceAnalysis(ann, static_cast<int32_t>(faces.size())));
      AddAnnotatedCheeks(&analyses.back(), ann);
      faces.push_back(fxkit::FaceFromAnnotation(ann));
      annotations.push_back(ann);
      annotation = ann;
      annotated = true;
    } else if (a == "--fixture") {
      fixtureName = value();
      const fxkit::Fixture* fx = fxkit::FindFixture(fixtureName);
      if (fx == nullptr) Usage(("unknown fixture " + fixtureName).c_str());
      analyses.push_back(
          fxkit::AnnotatedFaceAnalysis(fx->annotation, static_cast<int32_t>(faces.size())));
      AddAnnotatedCheeks(&analyses.back(), fx->annotation);
      faces.push_back(fxkit::FaceFromAnnotation(fx->annotation));
      annotations.push_back(fx->annotation);
      annotation = fx->annotation;
      annotated = true;
    } else if (a == "--render-template") {
      const std::string v = value();
      const size_t colon = v.find(':');
      if (colon == std::string::npos) Usage("--render-template TABLE:INDEX");
      render.table = v.substr(0, colon);
      render.index = atoi(v.c_str() + colon + 1);
      rendering = true;
    } else if (a == "--zoom") {
      render.zoom = atoi(value().c_str());
    } else if (a == "--box") {
      std::vector<int32_t> v;
      if (!ParseInts(value(), &v) || v.size() != 4) Usage("bad --box");
      render.box = GtRect{v[0], v[1], v[2], v[3]};
    } else if (a == "--colour") {
      std::vector<int32_t> v;
      if (!ParseInts(value(), &v) || v.size() != 3) Usage("bad --colour");
      // Limited before the cast, so 300 becomes 255 and -4 becomes 0 instead of wrapping.
      for (int k = 0; k < 3; ++k) settings.rgb[k] = static_cast<uint8_t>(v[k] < 0 ? 0 : (v[k] > 255 ? 255 : v[k]));
    } else if (a == "--face") {
      std::vector<int32_t> v;
      // Either the face box alone or the box with both eye boxes. With four numbers the eye boxes
      // keep the defaults of FaceSpec.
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
      // Has to stay behind all known options. It also means that a file name cannot begin with a
      // minus sign.
      Usage(("unknown option " + a).c_str());
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      Usage("too many file names");
    }
  }
  // File names fill the input first and the output second, so a fixture run with one name has it
  // in the wrong place. This must happen before the check for missing names.
  if (!fixtureName.empty() && out.empty()) {
    out = in;  // a single file name is the output
    in.clear();
  }
  if (out.empty() || (in.empty() && fixtureName.empty())) Usage("IN.jpg and OUT.jpg are needed");
  // Process thus always has at least one effect to run. An effect run alone starts at 128 as well,
  // even if --level was given only for others.
  if (levels.empty()) levels.push_back({FindEffect(effectName), 128});
  if (compare.empty()) {
    const size_t dot = out.rfind('.');
    // "out.png" gives "out_compare.png", so the comparison keeps the file type of the output; a
    // name without a dot gets ".jpg".
    compare = (dot == std::string::npos ? out : out.substr(0, dot)) + "_compare" +
              (dot == std::string::npos ? std::string(".jpg") : out.substr(dot));
  }

  fxkit::Image photo;
  std::string error;
  if (!fixtureName.empty()) {
    photo = fxkit::FindFixture(fixtureName)->image;
    in = fixtureName;
  } else if (!fxkit::ReadJpeg(in, &photo, &error)) {
    fprintf(stderr, "fxtool: %s\n", error.c_str());
    return 1;
  }
  if (rendering) {
    // The landmarks needed to place a template come only from an annotation, so boxes from --face
    // are not enough here.
    if (!annotated) Usage("--render-template needs --fixture or --annotation");
    return RenderTemplateCommand(render, photo, annotation, out);
  }
  if (flash > 0) {
    fxkit::Fixture painted;
    painted.image = photo;
    for (const fxkit::Annotation& ann : annotations) {
      // At least one pixel: a face 200 wide gives 14, and one 10 wide would give 0 and is raised
      // to 1.
      const int32_t sigma = ann.face.width / 14 > 1 ? ann.face.width / 14 : 1;
      // Each round paints on the result of the one before, so the spots of several faces add up.
      // This happens before the reference copy is made, so the spots themselves do not count as
      // changes of the effect.
      painted = fxkit::WithFlashSpots(painted, {{fxkit::ForeheadCentre(ann), sigma, flash},
                                                {fxkit::NoseTip(ann), sigma, flash}});
    }
    photo = painted.image;
  }
  // This copy stays untouched in the layout of the run, while the effects change image in place.
  // The pixel count and the comparison at the end rely on the pair.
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
    // Set here and not in the smoothing callback, so that the member has its size even when
    // smoothing is not among the levels.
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
      // Process receives only the boxes and the roll. The landmark pointer stays null from the
      // memset, and the annotated analyses are used only when one effect runs alone.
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
    // The pointer starts as null and is tested before use, so a call that delivers no report is
    // simply not listed. Effects that were not requested are left out of the listing.
    if (report != nullptr) {
      for (int32_t e = 0; e < ZB_EFFECT_COUNT; ++e) {
        if (report->statuses[e] != ZB_NOT_REQUESTED) {
          printf("  %-16s status %d\n", kEffectNames[e], report->statuses[e]);
        }
      }
      // The report belongs to the caller and is given back on its own, before the beautifier is
      // destroyed.
      ReleaseEffectReport(report);
    }
    b->methods->Destroy(b);
    // Positive statuses are not failures. Even after a negative one the run goes on and writes
    // both pictures, and the code is returned at the very end.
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
    // The analyses go in after the record has its faces and before the effect runs. With only
    // --face boxes there are none, and the effect works without them.
    if (!analyses.empty()) b.SetFaceAnalysis(analyses);
    e->configureRecord(b.get(), static_cast<uint8_t>(level), settings);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int32_t r = e->apply(b.get());
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The face count is read from the record here, so the printing has to come before Release.
    printf("%s at level %d: status %d in %.1f ms, %d face record(s) after it\n", e->name, level,
           r, Millis(t0, t1), b->faceWorkCount);
    b.Release();
    if (r < 0) exitCode = 1;
  }
  // Compared in the layout of the run and before any file is written, so JPEG losses do not count
  // as changes.
  printf("%lld pixel(s) changed\n", static_cast<long long>(fxkit::ChangedPixels(before, image)));
  // A .png name gets a PNG file, anything else JPEG.
  auto write = [&](const fxkit::Image& im, const std::string& path) {
    // The ending is compared with case, so ".PNG" gets a JPEG file, and so does a name that is
    // nothing but ".png".
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return png ? fxkit::WritePng(im, path, &error) : fxkit::WriteJpeg(im, path, jpegQuality, &error);
  };
  fxkit::Image left = fxkit::As444(before), right = fxkit::As444(image);
  // Only the comparison is cut and enlarged; the output file keeps the whole picture. Without
  // --box the comparison shows the whole picture at its own size, and the zoom has no effect.
  if (render.box.width > 0) {  // the compare picture of a box, enlarged
    GtRect box = render.box;
    ClipRect(&box, left.width(), left.height());
    const int32_t z = render.zoom < 1 ? 1 : render.zoom;
    left = fxkit::Scale444(fxkit::Crop444(left, box), z * box.width, z * box.height);
    right = fxkit::Scale444(fxkit::Crop444(right, box), z * box.width, z * box.height);
  }
  // When the first file fails the second is not tried, so the message printed belongs to the one
  // that failed.
  if (!write(image, out) || !write(fxkit::SideBySide(left, right), compare)) {
    fprintf(stderr, "fxtool: %s\n", error.c_str());
    return 1;
  }
  printf("written %s and %s\n", out.c_str(), compare.c_str());
  return exitCode;
}
