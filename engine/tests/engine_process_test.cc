// The settings map between the Java record and the beautifier configuration,
// and face processing through the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bex/engine.h"
#include "bex/settings.h"
#include "test_heap.h"

namespace {

// Checks the conversion of BexConfigRecord to ZbConfig and back, then uses such records to process
// faces through the engine. Zero and Distinct supply the settings: Zero shows the fixed parts of a
// configuration, while Distinct gives each field its own value so that a mixed up field is
// noticed. The engine tests pass a patterned NV21 image and a hand made face to ProcessFace and
// compare the bytes before and after. EngineFixture owns the heap and the engine, and at the end
// of each test it checks that all blocks are freed.
BexConfigRecord Zero() {
  BexConfigRecord s;
  memset(&s, 0, sizeof(s));
  return s;
}

// Every setting a distinct value in 0..255.
BexConfigRecord Distinct() {
  BexConfigRecord s = Zero();
  // The order matters: each setting gets its position, from 1 to 27, and FieldByField expects
  // these numbers. A setting put in the middle would shift all that follow.
  int32_t* ints[] = {&s.skinSmoothingLevel, &s.skinSmoothingMode,   &s.skinSmoothingType,
                     &s.eyesEnhancementLevel, &s.teethWhiteningLevel, &s.skinToningLevel,
                     &s.skinToningMode,     &s.skinToningType,      &s.eyesEnlargementLevel,
                     &s.deflashLevel,       &s.faceSlimmingLevel,   &s.catchlightLevel,
                     &s.catchlightType,     &s.blushLevel,          &s.mascaraLevel,
                     &s.mascaraTopType,     &s.mascaraBottomType,   &s.eyeshadowLevel,
                     &s.eyeshadowType,      &s.lipstickLevel,       &s.eyelinerLevel,
                     &s.eyelinerType,       &s.liplinerLevel,       &s.lipsharpeningLevel,
                     &s.lipsharpeningType,  &s.eyeCirclesLevel,     &s.blemishLevel};
  int32_t v = 1;
  for (int32_t* p : ints) *p = v++;
  uint8_t* colours[] = {s.foundationColor, s.blushColor, s.eyeShadowColors[0],
                        s.eyeShadowColors[1], s.eyeShadowColors[2], s.lipstickColor,
                        s.liplinerColor};
  for (uint8_t* c : colours) {
    // v goes on from 28, so the colour bytes run from 128 to 148. They fit a byte and repeat none
    // of the numbers above.
    for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(100 + v++);
  }
  return s;
}

TEST(SettingsMap, AllZeroGivesSeventeenPresentDisabledEffects) {
  BexConfigRecord s = Zero();
  ZbConfig c;
  ZbConfigFromBexConfig(&s, &c);
  EXPECT_EQ(c.size, 192u);
  EXPECT_EQ(c.flags, 3u);
  EXPECT_EQ(c.smoothingQuality, 3u);
  const uint32_t sizes[] = {c.smoothing.size,      c.toning.size,          c.teethWhitening.size,
                            c.eyesEnhancement.size, c.eyesEnlargement.size, c.deflash.size,
                            c.faceSlimming.size,   c.catchlight.size,      c.blush.size,
                            c.mascara.size,        c.eyeshadow.size,       c.lipstick.size,
                            c.eyeliner.size,       c.lipliner.size,        c.lipSharpening.size,
                            c.eyeCircles.size,     c.blemish.size};
  // Listed in the order of sizes above. The seventeen blocks add up to 176 of the 192 bytes, which
  // leaves 16 for the words outside the effects.
  const uint32_t want[] = {16, 20, 8, 8, 8, 8, 8, 12, 8, 8, 16, 12, 8, 12, 8, 8, 8};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
  // Accepted by the beautifier with nothing enabled.
  TestHeap heap;
  ZbBeautifier* b = nullptr;
  ASSERT_EQ(ZbBeautifierCreate(heap.heap(), &c, &b), ZB_OK);
  // A block with a size counts as present, but a level of 0 does not enable it.
  EXPECT_EQ(b->enabledEffects, 0u);
  b->methods->Destroy(b);
}

TEST(SettingsMap, FieldByField) {
  // The three values changed below lie outside 0..255 and show where the map cuts to a byte and
  // where it does not.
  BexConfigRecord s = Distinct();
  s.deflashLevel = 300;            // low byte 44
  s.skinSmoothingMode = 0x10002;   // words are taken whole
  s.mascaraTopType = 0x105;        // type bytes take the low byte
  ZbConfig c;
  ZbConfigFromBexConfig(&s, &c);
  // The plain numbers from here on are positions in Distinct's list, except for the three fields
  // changed above.
  EXPECT_EQ(c.smoothing.level, 1);
  EXPECT_EQ(c.smoothing.mode, 0x10002u);
  EXPECT_EQ(c.smoothing.type, 3u);
  EXPECT_EQ(c.eyesEnhancement.level, 4);
  EXPECT_EQ(c.teethWhitening.level, 5);
  EXPECT_EQ(c.toning.level, 6);
  EXPECT_EQ(c.toning.mode, 7u);
  EXPECT_EQ(c.toning.type, 8u);
  EXPECT_EQ(c.toning.r, s.foundationColor[0]);
  EXPECT_EQ(c.toning.g, s.foundationColor[1]);
  EXPECT_EQ(c.toning.b, s.foundationColor[2]);
  EXPECT_EQ(c.eyesEnlargement.level, 9);
  EXPECT_EQ(c.deflash.level, 44);
  EXPECT_EQ(c.faceSlimming.level, 11);
  EXPECT_EQ(c.catchlight.level, 12);
  EXPECT_EQ(c.catchlight.type, 13u);
  EXPECT_EQ(c.blush.level, 14);
  EXPECT_EQ(c.blush.r, s.blushColor[0]);
  EXPECT_EQ(c.blush.b, s.blushColor[2]);
  EXPECT_EQ(c.mascara.level, 15);
  EXPECT_EQ(c.mascara.topType, 5);
  EXPECT_EQ(c.mascara.bottomType, 17);
  EXPECT_EQ(c.eyeshadow.level, 18);
  EXPECT_EQ(c.eyeshadow.type, 19);
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c.eyeshadow.colours[k][j], s.eyeShadowColors[k][j]);
  }
  EXPECT_EQ(c.lipstick.level, 20);
  // The record has no member for this byte, so the map has to set it to 0 itself.
  EXPECT_EQ(c.lipstick.extra, 0);
  EXPECT_EQ(c.lipstick.g, s.lipstickColor[1]);
  EXPECT_EQ(c.eyeliner.level, 21);
  EXPECT_EQ(c.eyeliner.type, 22);
  EXPECT_EQ(c.lipliner.level, 23);
  EXPECT_EQ(c.lipliner.r, s.liplinerColor[0]);
  EXPECT_EQ(c.lipSharpening.level, 24);
  EXPECT_EQ(c.lipSharpening.type, 25);
  EXPECT_EQ(c.eyeCircles.level, 26);
  EXPECT_EQ(c.blemish.level, 27);
  EXPECT_EQ(c.trailing, 0u);
}

TEST(SettingsMap, RoundTrips) {
  // Record -> configuration -> record, every field in 0..255.
  const BexConfigRecord s = Distinct();
  ZbConfig c;
  ZbConfigFromBexConfig(&s, &c);
  BexConfigRecord back;
  // Filled with a value that is not 0, so any byte the conversion leaves unwritten makes memcmp
  // fail.
  memset(&back, 0xEE, sizeof(back));
  BexConfigFromZbConfig(&c, &back);
  EXPECT_EQ(memcmp(&s, &back, sizeof(s)), 0);
  // Configuration -> record -> configuration: the same 192 bytes.
  ZbConfig again;
  memset(&again, 0xEE, sizeof(again));
  ZbConfigFromBexConfig(&back, &again);
  EXPECT_EQ(memcmp(&c, &again, sizeof(c)), 0);
  // Flags, quality and size words are not carried back; bytes zero-extend.
  c.flags = 0;
  c.lipstick.extra = 9;
  // Above 127 on purpose: carried over as a signed byte, 250 would come back as -6.
  c.eyeliner.type = 250;
  BexConfigFromZbConfig(&c, &back);
  EXPECT_EQ(back.eyelinerType, 250);
  ZbConfigFromBexConfig(&back, &again);
  EXPECT_EQ(again.flags, 3u);
  EXPECT_EQ(again.lipstick.extra, 0);
}

// The settings list: one row per record field in the record's order, each
// named as its Java field (the record member's own name, the three
// eye-shadow colours apart), colours exactly where the record holds colours.
TEST(SettingsMap, ListFollowsTheRecord) {
  struct Row {
    const char* name;
    const char* member;
    size_t offset;
    bool colour;
  };
  // BEX_SETTINGS expands ROW once per setting, so the table follows the list by itself. Offsets
  // come from the record, which lets the loop compare the two orders.
  const Row rows[] = {
#define ROW(name, member, target, kind) \
  {name, #member, offsetof(BexConfigRecord, member), bex_setting::kind::kColour},
      BEX_SETTINGS(ROW)
#undef ROW
  };
  // 27 integers and 7 colours, the same number of members that Distinct fills.
  ASSERT_EQ(std::size(rows), 34u);
  // An integer starts at this value rounded up to a multiple of 4. Three colours starting at
  // offset 8 end at 17, so an integer after them is expected at (17 + 3) / 4 * 4 = 20.
  size_t end = 0;  // where the previous field ended
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Colours are three bytes with no gap between them; ints are aligned.
    EXPECT_EQ(r.offset, r.colour ? end : (end + 3) / 4 * 4);
    end = r.offset + (r.colour ? 3 : 4);
    const std::string member = r.member;
    // Matches at position 0 only, so this tests for a prefix. The prefix is 16 characters long,
    // which puts the index digit at member[16]: eyeShadowColors[0] pairs with eyeShadowColor1.
    if (member.rfind("eyeShadowColors[", 0) == 0) {
      EXPECT_EQ(std::string(r.name), "eyeShadowColor" + std::to_string(member[16] - '0' + 1));
    } else {
      EXPECT_EQ(std::string(r.name), member);
    }
  }
  // The last row must end the record, so a member added at its end without a row in the list fails
  // here.
  EXPECT_EQ(end, sizeof(BexConfigRecord));
}

// ---------------------------------------------------------------------------

struct EngineFixture {
  TestHeap heap;
  BexEngine* engine = nullptr;
  EngineFixture() { EXPECT_EQ(BexEngineCreate2(heap.heap(), &engine), ZB_OK); }
  ~EngineFixture() {
    engine->methods->Destroy(engine);
    EXPECT_EQ(heap.liveBlocks(), 0);
  }
};

struct Nv21 {
  std::vector<uint8_t> bytes;
  GtImage image;
  Nv21(int32_t w, int32_t h) : bytes(static_cast<size_t>(w) * h * 3 / 2) {
    // Neighbouring bytes differ by 37 or 38 modulo 256, so swapping V and U would change the image
    // and be caught by the byte comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
    memset(&image, 0, sizeof(image));
    image.format = GT_FORMAT_NV21;
    image.width = w;
    image.height = h;
    image.planes[0] = {w, bytes.data()};
    image.planes[1] = {w, bytes.data() + static_cast<size_t>(w) * h};
  }
};

// The rectangle, eyes and mouth all lie inside the 320 x 240 test image. The landmark pointers
// stay null until a test sets them.
BexFaceRecord HandMadeFace(int32_t id) {
  BexFaceRecord r;
  memset(&r, 0, sizeof(r));
  r.id = id;
  r.face = {60, 40, 120, 140};
  r.leftEye = {95, 90};
  r.rightEye = {145, 90};
  r.mouth = {120, 150};
  return r;
}

TEST(EngineProcessFace, Refusals) {
  EngineFixture t;
  Nv21 img(320, 240);
  BexConfigRecord s = Zero();
  BexFaceRecord r = HandMadeFace(1);
  // Called through the plain function pointer, which takes the engine as an argument, so a null
  // engine can be passed too.
  auto process = t.engine->methods->ProcessFace;
  EXPECT_EQ(process(nullptr, &img.image, &r, 1, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(process(t.engine, nullptr, &r, 1, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(process(t.engine, &img.image, &r, 1, nullptr), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(process(t.engine, &img.image, nullptr, 1, &s), ZB_INVALID_ARGUMENT);
  // Only one record stands behind &r, so a wrong count has to be refused before the records are
  // read.
  EXPECT_EQ(process(t.engine, &img.image, &r, 101, &s), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(process(t.engine, &img.image, &r, -1, &s), ZB_INVALID_ARGUMENT);
  Nv21 small(64, 62);
  EXPECT_EQ(process(t.engine, &small.image, &r, 1, &s), ZB_INVALID_ARGUMENT);
  t.heap.FailAt(1);  // the face inputs
  // The fixture still expects 0 live blocks at the end, so the failed call may keep nothing.
  EXPECT_EQ(process(t.engine, &img.image, &r, 1, &s), ZB_NO_MEMORY);
}

// The patterned image has no skin and no other effect is built yet: whatever
// the settings, the image comes back as it was, NV21 chroma order included
// (skin smoothing finds nothing, so the call ends partly applied).
TEST(EngineProcessFace, ImageUnchanged) {
  struct Case {
    const char* name;
    void (*edit)(BexConfigRecord*);
    int32_t result;
  };
  const Case cases[] = {
      {"all zero", [](BexConfigRecord*) {}, ZB_OK},
      {"lipstick and smoothing",
       [](BexConfigRecord* s) {
         s->lipstickLevel = 80;
         s->skinSmoothingLevel = 60;
         s->skinSmoothingType = 1;
         s->skinSmoothingMode = 1;
       },
       ZB_PARTIAL},
      // Refused settings leave the previous configuration; Process still runs.
      {"toning mode out of range", [](BexConfigRecord* s) {
         s->skinToningLevel = 5;
         s->skinToningMode = 7;
       }, ZB_OK},
  };
  for (const Case& k : cases) {
    // A new engine for each case, because a configuration outlasts its call. With a shared engine
    // the refused settings of the last case would leave the lipstick and smoothing of the case
    // before in force.
    EngineFixture t;
    Nv21 img(320, 240);
    const std::vector<uint8_t> before = img.bytes;
    BexConfigRecord s = Zero();
    k.edit(&s);
    BexFaceRecord r = HandMadeFace(3);
    EXPECT_EQ(t.engine->methods->ProcessFace(t.engine, &img.image, &r, 1, &s), k.result)
        << k.name;
    EXPECT_EQ(img.bytes, before) << k.name;
    EXPECT_EQ(img.image.format, GT_FORMAT_NV21);
  }
  // Without faces the whole-image flag still runs the pipeline: blemish
  // removal is called and finds no face (97, so the call is partial).
  EngineFixture t;
  Nv21 img(320, 240);
  const std::vector<uint8_t> before = img.bytes;
  BexConfigRecord s = Zero();
  s.blemishLevel = 9;
  // Null records are accepted together with a count of 0, whereas the same null with a count of 1
  // is refused above.
  EXPECT_EQ(t.engine->methods->ProcessFace(t.engine, &img.image, nullptr, 0, &s), ZB_PARTIAL);
  EXPECT_EQ(img.bytes, before);
  // The image does not change, so the stored level is the proof that the settings reached the
  // beautifier.
  EXPECT_EQ(t.engine->beautifier->blemishLevel, 9u);
}

TEST(EngineProcessFace, CopiesTheEditedLandmarks) {
  EngineFixture t;
  // own has one point more than the landmarks, and engineLandmarkCount below leaves it out.
  std::vector<GtPoint> shown(kBexLandmarkPoints), own(kBexLandmarkPoints + 1);
  for (int k = 0; k < kBexLandmarkPoints; ++k) {
    // Each point carries its index, with y offset by 1000, so a shifted copy or swapped
    // coordinates would show. The -1 in own marks points that were not written.
    shown[k] = {k, 1000 + k};
    own[k] = {-1, -1};
  }
  own[kBexLandmarkPoints] = {4, 8};  // age and gender class
  BexFaceRecord r = HandMadeFace(2);
  r.landmarks = shown.data();
  r.engineLandmarks = own.data();
  r.engineLandmarkCount = kBexLandmarkPoints;
  Nv21 img(320, 240);
  // No effect is enabled, so the landmarks have to be copied whatever the settings ask for.
  BexConfigRecord s = Zero();
  EXPECT_EQ(t.engine->methods->ProcessFace(t.engine, &img.image, &r, 1, &s), ZB_OK);
  for (int k = 0; k < kBexLandmarkPoints; ++k) {
    // Three ranges, 12 + 12 + 6 = 30 points, are taken from the shown landmarks. The others must
    // keep the engine's own values.
    const bool copied = (k >= 12 && k <= 23) || (k >= 32 && k <= 43) || (k >= 62 && k <= 67);
    EXPECT_EQ(own[k].x, copied ? k : -1) << k;
    EXPECT_EQ(own[k].y, copied ? 1000 + k : -1) << k;
  }
  // The extra point behind the landmarks must survive the copy.
  EXPECT_EQ(own[kBexLandmarkPoints].x, 4);
}

}  // namespace
