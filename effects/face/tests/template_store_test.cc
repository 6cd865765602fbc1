// The template store: the decoder's cases, round trips with the encoder,
// LoadTemplate, and the 36 built-in templates.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fx/lzw_encoder.h"
#include "fx/template_render.h"
#include "fx/templates.h"
#include "gt/image.h"
#include "gt/spline.h"
#include "test_heap.h"
#include "zb/beautifier.h"

namespace {

using fxlzw::kClearCode;
using fxlzw::kEndCode;

struct Decoded {
  bool ok = false;
  std::vector<uint8_t> bytes;
};

Decoded Decode(const std::vector<uint8_t>& stream, Heap* heap = &DefaultHeap) {
  const PackedTemplate p{2, static_cast<uint32_t>(stream.size()), stream.data()};
  uint32_t length = 12345;
  uint8_t* block = DecodeTemplate(heap, &p, &length);
  Decoded d;
  d.ok = block != nullptr;
  if (block != nullptr) d.bytes.assign(block, block + length);
  if (block == nullptr) {
    EXPECT_EQ(length, 0u);
  }
  HeapFree(heap, block);
  return d;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The decoder's cases, as code sequences packed with the widths the decoder
// reads them with.
struct CodeCase {
  const char* name;
  std::vector<uint32_t> codes;
  bool ok;
  std::string out;  // when ok
};

TEST(TemplateDecoder, CodeCases) {
  const uint32_t A = 'A', B = 'B', C = 'C';
  const std::vector<CodeCase> cases = {
      {"end alone: empty", {kEndCode}, true, ""},
      {"clear, end: empty", {kClearCode, kEndCode}, true, ""},
      {"two bytes", {A, B, kEndCode}, true, "AB"},
      {"a built entry", {A, B, 258, kEndCode}, true, "ABAB"},
      // 259 is the entry still being built: its string is the previous one's
      // and that string's first byte.
      {"the entry being built", {A, B, 259, kEndCode}, true, "ABBB"},
      {"the entry being built after a pair", {A, 258, kEndCode}, true, "AAA"},
      {"a code at the next free entry", {A, B, 260, kEndCode}, false, ""},
      {"a code far above it", {A, 400, kEndCode}, false, ""},
      {"the first code after a clear above 255", {A, kClearCode, 258, kEndCode}, false, ""},
      // After the clear 258 is no longer "AB" but the entry being built.
      {"a clear restarts the dictionary", {A, B, kClearCode, C, 258, kEndCode}, true, "ABCCC"},
      {"a clear then bytes", {A, B, kClearCode, C, A, 258, kEndCode}, true, "ABCACA"},
      {"a leading clear", {kClearCode, A, kEndCode}, true, "A"},
      {"no end code", {A, B}, false, ""},
      {"a clear as the last code", {A, kClearCode}, false, ""},
  };
  for (const CodeCase& c : cases) {
    const Decoded d = Decode(fxlzw::PackCodes(c.codes));
    EXPECT_EQ(d.ok, c.ok) << c.name;
    if (c.ok && d.ok) {
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.out) << c.name;
    }
  }
}

TEST(TemplateDecoder, EmptyAndTruncatedStreams) {
  EXPECT_FALSE(Decode({}).ok);
  const PackedTemplate none{2, 4, nullptr};
  uint32_t length = 7;
  EXPECT_EQ(DecodeTemplate(&DefaultHeap, &none, &length), nullptr);
  EXPECT_EQ(DecodeTemplate(&DefaultHeap, nullptr, &length), nullptr);
  EXPECT_EQ(DecodeTemplate(nullptr, &none, &length), nullptr);
  // The end code in the high bits of the last byte, zeros below: decodes. The
  // same stream cut before that byte ends right after a data code: fails, even
  // though the data is complete.
  std::vector<uint8_t> s = fxlzw::PackCodes({'A', 'B', kEndCode});
  ASSERT_EQ(s.size(), 4u);  // 27 bits: the last byte holds the end code's 3 low bits
  EXPECT_EQ(s.back() & 0x1F, 0);
  EXPECT_TRUE(Decode(s).ok);
  s.pop_back();
  EXPECT_FALSE(Decode(s).ok);
  // A spare byte after the end code is ignored.
  std::vector<uint8_t> spare = fxlzw::PackCodes({'A', kEndCode});
  spare.push_back(0xFF);
  const Decoded d = Decode(spare);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, Bytes("A"));
}

// The 254th data code after a clear is the last one read with 9 bits, the
// 255th is read with 10; a stream that keeps 9 bits there decodes to other
// bytes or fails.
TEST(TemplateDecoder, WidthGrowsOneCodeEarly) {
  EXPECT_EQ(fxlzw::CodeWidth(253), 9u);   // reading the 254th
  EXPECT_EQ(fxlzw::CodeWidth(254), 10u);  // reading the 255th
  EXPECT_EQ(fxlzw::CodeWidth(254 + 512), 11u);
  EXPECT_EQ(fxlzw::CodeWidth(65535), 16u);
  std::vector<uint32_t> codes;
  std::string want;
  for (int i = 0; i < 300; ++i) {
    codes.push_back('a' + i % 26);
    want.push_back(static_cast<char>('a' + i % 26));
  }
  codes.push_back(kEndCode);
  const Decoded d = Decode(fxlzw::PackCodes(codes));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), want);

  fxlzw::BitWriter w;
  for (size_t i = 0; i < codes.size(); ++i) w.Put(codes[i], i < 254 ? 9 : (i == 254 ? 9 : 10));
  const Decoded late = Decode(w.Finish());
  EXPECT_FALSE(late.ok && std::string(late.bytes.begin(), late.bytes.end()) == want);
}

// The 16-bit entry counter: 65278 data codes after a clear are accepted, the
// 65279th finds the counter wrapped to 0 and fails; a clear before it keeps
// the stream going.
TEST(TemplateDecoder, CounterNearItsWrap) {
  std::vector<uint32_t> codes(65278, 'x');
  std::vector<uint32_t> ok = codes;
  ok.push_back(kEndCode);
  const Decoded d = Decode(fxlzw::PackCodes(ok));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes.size(), 65278u);

  std::vector<uint32_t> wrapped = codes;
  wrapped.push_back('x');
  wrapped.push_back(kEndCode);
  EXPECT_FALSE(Decode(fxlzw::PackCodes(wrapped)).ok);

  std::vector<uint32_t> cleared = codes;
  cleared.push_back(kClearCode);
  cleared.push_back('y');
  cleared.push_back('z');
  cleared.push_back(kEndCode);
  const Decoded c = Decode(fxlzw::PackCodes(cleared));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.bytes.size(), 65280u);
  EXPECT_EQ(c.bytes[65278], 'y');
}

// Encoder and decoder round trips: random bytes, runs, gradients, repeats
// of every length, at every code width limit (small limits clear often).
TEST(TemplateEncoder, RoundTrips) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back({});
  inputs.push_back({0});
  inputs.push_back(std::vector<uint8_t>(100000, 0));  // one long run: KwKwK codes
  for (size_t n : {1u, 2u, 3u, 255u, 256u, 257u, 4099u, 70000u}) {
    std::vector<uint8_t> r(n);
    for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
    inputs.push_back(r);
  }
  std::vector<uint8_t> gradient, repeats, smallAlphabet(200000);
  for (int i = 0; i < 60000; ++i) gradient.push_back(static_cast<uint8_t>((i * 7) / 256));
  for (int len = 1; len < 300; ++len) repeats.insert(repeats.end(), len, static_cast<uint8_t>(len));
  for (uint8_t& b : smallAlphabet) b = static_cast<uint8_t>(rng() % 3);
  inputs.push_back(gradient);
  inputs.push_back(repeats);
  inputs.push_back(smallAlphabet);
  for (uint32_t maxWidth : {9u, 10u, 12u, 14u, 16u}) {
    for (const std::vector<uint8_t>& in : inputs) {
      fxlzw::EncodeOptions o;
      o.maxWidth = maxWidth;
      const Decoded d = Decode(fxlzw::Encode(in, o));
      ASSERT_TRUE(d.ok) << in.size() << " bytes, width " << maxWidth;
      EXPECT_EQ(d.bytes, in) << in.size() << " bytes, width " << maxWidth;
    }
  }
}

// Every allocation of a decode failing in turn: null, nothing left.
TEST(TemplateDecoder, AllocationFailures) {
  const std::vector<uint8_t> stream = fxlzw::Encode(std::vector<uint8_t>(40000, 3));
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        const Decoded d = Decode(stream, heap.heap());
        return d.ok ? ZB_OK : ZB_NO_MEMORY;
      },
      [](int64_t k, int32_t status) { EXPECT_EQ(status, ZB_NO_MEMORY) << k; });
  EXPECT_GT(n, 5);
}

// ---------------------------------------------------------------------------
// LoadTemplate on small tables made here.

std::vector<uint8_t> ImageBytes(uint32_t w, uint32_t h, uint32_t luma, uint32_t alpha,
                                const std::vector<uint8_t>& planes) {
  std::vector<uint8_t> b;
  for (uint32_t v : {w, h, luma, alpha}) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  b.insert(b.end(), planes.begin(), planes.end());
  return b;
}

struct OneTable {
  std::vector<uint8_t> stream;
  PackedTemplate packed{};
  TemplateEntry entry{};
  const TemplateEntry* entries[1] = {&entry};
  TemplateTable table{};
  explicit OneTable(const std::vector<uint8_t>& image) : stream(fxlzw::Encode(image)) {
    packed = PackedTemplate{2, static_cast<uint32_t>(stream.size()), stream.data()};
    entry = TemplateEntry{packed.streamLength, &packed};
    table = TemplateTable{1, entries};
  }
};

TEST(LoadTemplate, Cases) {
  // A 3 x 2 template with luma 1..6 and alpha 11..16.
  OneTable both(ImageBytes(3, 2, 1, 1, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));
  OneTable alphaOnly(ImageBytes(2, 2, 0, 1, {21, 22, 23, 24}));
  OneTable lumaOnly(ImageBytes(2, 1, 1, 0, {31, 32}));
  // Announces 4 x 4 alpha but holds two bytes of it.
  OneTable cut(ImageBytes(4, 4, 0, 1, {41, 42}));
  OneTable tooShort({1, 2, 3});
  TestHeap heap;

  GtImage im{};
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &both.table, 1, &im), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), nullptr, 0, &im), ZB_INVALID_ARGUMENT);
  EXPECT_EQ(heap.allocCount(), 0);  // nothing decoded

  ASSERT_EQ(LoadTemplateWithHeap(heap.heap(), &both.table, 0, &im), ZB_OK);
  EXPECT_EQ(im.format, GT_FORMAT_GRAY);
  EXPECT_EQ(im.width, 3);
  EXPECT_EQ(im.height, 2);
  EXPECT_EQ(im.planes[0].stride, 3);
  EXPECT_EQ(std::vector<uint8_t>(im.planes[0].data, im.planes[0].data + 6),
            (std::vector<uint8_t>{11, 12, 13, 14, 15, 16}));  // alpha, not luma
  // An image in use is left as it is.
  const GtImage held = im;
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &alphaOnly.table, 0, &im), ZB_NOT_APPLICABLE);
  EXPECT_EQ(memcmp(&im, &held, sizeof(im)), 0);
  EXPECT_EQ(im.planes[0].data[0], 11);
  GtImageFree(heap.heap(), &im);

  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &alphaOnly.table, 0, nullptr), ZB_NOT_APPLICABLE);
  im.width = 99;  // a stale descriptor without planes is cleared and filled
  ASSERT_EQ(LoadTemplateWithHeap(heap.heap(), &alphaOnly.table, 0, &im), ZB_OK);
  EXPECT_EQ(im.width, 2);
  EXPECT_EQ(im.planes[0].data[3], 24);
  GtImageFree(heap.heap(), &im);

  im.width = 5;
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &lumaOnly.table, 0, &im), ZB_NOT_APPLICABLE);
  EXPECT_EQ(im.width, 0);  // cleared
  // Header sizes are checked against what decoded: a block that announces
  // more than it holds is refused as a failed decode, never read past.
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &cut.table, 0, &im), ZB_NO_MEMORY);
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &tooShort.table, 0, &im), ZB_NO_MEMORY);
  EXPECT_EQ(im.planes[0].data, nullptr);

  std::vector<uint8_t> bad = both.stream;
  bad.resize(bad.size() / 2);
  const PackedTemplate badPacked{2, static_cast<uint32_t>(bad.size()), bad.data()};
  const TemplateEntry badEntry{0, &badPacked};
  const TemplateEntry* badEntries[1] = {&badEntry};
  const TemplateTable badTable{1, badEntries};
  EXPECT_EQ(LoadTemplateWithHeap(heap.heap(), &badTable, 0, &im), ZB_NO_MEMORY);
  EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(ReadTemplateImage, ChecksTheHeaderAgainstTheLength) {
  const std::vector<uint8_t> b = ImageBytes(3, 2, 1, 1, std::vector<uint8_t>(12, 9));
  TemplateImageInfo info;
  ASSERT_EQ(ReadTemplateImage(b.data(), static_cast<uint32_t>(b.size()), &info), ZB_OK);
  EXPECT_EQ(info.luma, b.data() + 16);
  EXPECT_EQ(info.alpha, b.data() + 22);
  EXPECT_EQ(ReadTemplateImage(b.data(), static_cast<uint32_t>(b.size()) - 1, &info),
            ZB_INVALID_ARGUMENT);
  EXPECT_EQ(info.alpha, nullptr);
  EXPECT_EQ(ReadTemplateImage(b.data(), 15, &info), ZB_INVALID_ARGUMENT);
  // Sizes whose plane products pass 32 bits.
  const std::vector<uint8_t> huge = ImageBytes(0x10000, 0x10001, 0, 1, {});
  EXPECT_EQ(ReadTemplateImage(huge.data(), static_cast<uint32_t>(huge.size()), &info),
            ZB_INVALID_ARGUMENT);
  const std::vector<uint8_t> wide = ImageBytes(0x80000000u, 1, 0, 1, {});
  EXPECT_EQ(ReadTemplateImage(wide.data(), static_cast<uint32_t>(wide.size()), &info),
            ZB_INVALID_ARGUMENT);
}

TEST(LoadTemplate, EveryAllocationFailure) {
  ZbBeautifier b;
  memset(&b, 0, sizeof(b));
  const int64_t n = ForEachAllocationFailure(
      [&](TestHeap& heap) {
        b.heap = heap.heap();
        GtImage im{};
        const int32_t r = LoadTemplate(&b, &kMascaraTemplates, 5, &im);
        if (r == ZB_OK) GtImageFree(heap.heap(), &im);
        return r;
      },
      [](int64_t k, int32_t status) { EXPECT_EQ(status, ZB_NO_MEMORY) << k; });
  EXPECT_GT(n, 10);
}

// ---------------------------------------------------------------------------
// The 36 built-in templates.

struct Decoded36 {
  std::string table;
  uint32_t index;
  TemplateImageInfo info;
  uint8_t* block;
};

const TemplateEntry* EntryOf(const std::string& table, uint32_t i) {
  if (table == "eyeshadow") return kEyeshadowTemplates.entries[i];
  if (table == "mascara") return kMascaraTemplates.entries[i];
  if (table == "eyeliner") return kEyelinerTemplates.entries[i];
  if (table == "eyecircles") return kEyeCirclesTemplate.entries[i];
  return kCatchlightTemplates[i];
}

TEST(BuiltInTemplates, CountsSizesAndPlanes) {
  EXPECT_EQ(kEyeshadowTemplates.count, 12u);
  EXPECT_EQ(kMascaraTemplates.count, 12u);
  EXPECT_EQ(kEyelinerTemplates.count, 6u);
  EXPECT_EQ(kEyeCirclesTemplate.count, 1u);
  struct Want {
    const char* table;
    uint32_t count;
    int32_t w, h;
    bool luma;
  };
  const Want tables[] = {{"eyeshadow", 12, 150, 102, false},
                         {"mascara", 12, 415, 310, false},
                         {"eyeliner", 6, 415, 310, false},
                         {"eyecircles", 1, 150, 100, false}};
  const int32_t catchSizes[5][2] = {{81, 50}, {180, 130}, {206, 100}, {66, 97}, {137, 129}};
  TestHeap heap;
  for (const Want& t : tables) {
    for (uint32_t i = 0; i < t.count; ++i) {
      const TemplateEntry* e = EntryOf(t.table, i);
      EXPECT_EQ(e->size, e->packed->streamLength);
      EXPECT_EQ(e->packed->formatTag, 2u);
      uint32_t length = 0;
      uint8_t* block = DecodeTemplate(heap.heap(), e->packed, &length);
      ASSERT_NE(block, nullptr) << t.table << " " << i;
      EXPECT_EQ(length, 16u + static_cast<uint32_t>(t.w * t.h)) << t.table << " " << i;
      TemplateImageInfo info;
      ASSERT_EQ(ReadTemplateImage(block, length, &info), ZB_OK);
      EXPECT_EQ(info.width, t.w);
      EXPECT_EQ(info.height, t.h);
      EXPECT_EQ(info.luma, nullptr);
      EXPECT_NE(info.alpha, nullptr);
      HeapFree(heap.heap(), block);
    }
  }
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t length = 0;
    uint8_t* block = DecodeTemplate(heap.heap(), kCatchlightTemplates[i]->packed, &length);
    ASSERT_NE(block, nullptr);
    const uint32_t plane = static_cast<uint32_t>(catchSizes[i][0] * catchSizes[i][1]);
    EXPECT_EQ(length, 16u + 2 * plane);
    TemplateImageInfo info;
    ASSERT_EQ(ReadTemplateImage(block, length, &info), ZB_OK);
    EXPECT_EQ(info.width, catchSizes[i][0]);
    EXPECT_EQ(info.height, catchSizes[i][1]);
    ASSERT_NE(info.luma, nullptr);
    ASSERT_NE(info.alpha, nullptr);
    // Bright where covered.
    for (uint32_t k = 0; k < plane; ++k) {
      if (info.alpha[k] > 128) {
        EXPECT_GE(info.luma[k], 200) << "catchlight " << i;
      }
    }
    HeapFree(heap.heap(), block);
  }
  EXPECT_EQ(heap.liveBlocks(), 0);
}

// Template-space geometry of the eye layouts: the lid curves through the
// control points as the template records place their curve points, the eye
// opening they bound, and the side of the lids a pixel lies on.
struct EyeGeometry {
  std::vector<GtPoint> upper, lower;  // outer corner .. inner corner, polyline
  std::vector<GtPoint> opening;
};

EyeGeometry GeometryOf(const GtPoint cp[6], int32_t n) {
  Heap* heap = &DefaultHeap;
  auto P = [&](int32_t lm) { return cp[lm - 12]; };
  EyeGeometry g;
  GtPoint up[6], lo[6];
  const GtPoint ua[4] = {P(15), P(16), P(17), P(12)}, la[4] = {P(15), P(14), P(13), P(12)};
  EXPECT_EQ(ResampleCurve(&heap, ua, up, n), ZB_OK);
  EXPECT_EQ(ResampleCurve(&heap, la, lo, n), ZB_OK);
  g.upper.push_back(P(15));
  g.lower.push_back(P(15));
  for (int32_t k = 0; k < n; ++k) {
    g.upper.push_back(up[k]);
    g.lower.push_back(lo[k]);
  }
  g.upper.push_back(P(12));
  g.lower.push_back(P(12));
  g.opening = g.upper;
  for (int32_t k = n - 1; k >= 0; --k) g.opening.push_back(lo[k]);
  return g;
}

bool InPolygon(const std::vector<GtPoint>& poly, double px, double py) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// The line's height at column x; past the eye's corners the eye axis (the
// line through both corners) takes its place.
double LineY(const std::vector<GtPoint>& line, double x) {
  const GtPoint a = line.front(), b = line.back();
  const double lo = a.x < b.x ? a.x : b.x, hi = a.x < b.x ? b.x : a.x;
  if (x < lo || x > hi) return a.y + (x - a.x) * (b.y - a.y) / static_cast<double>(b.x - a.x);
  for (size_t k = 0; k + 1 < line.size(); ++k) {
    const GtPoint p = line[k], q = line[k + 1];
    if (x >= p.x && x <= q.x && q.x > p.x) return p.y + (x - p.x) * (q.y - p.y) / (q.x - p.x);
  }
  return b.y;
}

struct Mass {
  double total = 0, aboveUpper = 0, belowLower = 0, opening = 0, border = 0;
  double cx = 0, cy = 0;  // centre of mass
};

Mass MassOf(const TemplateImageInfo& t, const EyeGeometry* g) {
  Mass m;
  for (int32_t y = 0; y < t.height; ++y) {
    for (int32_t x = 0; x < t.width; ++x) {
      const double a = t.alpha[static_cast<size_t>(y) * t.width + x];
      if (x == 0 || y == 0 || x == t.width - 1 || y == t.height - 1) m.border += a;
      if (a == 0) continue;
      m.total += a;
      m.cx += a * x;
      m.cy += a * y;
      if (g == nullptr) continue;
      const double px = x + 0.5, py = y + 0.5;
      if (InPolygon(g->opening, px, py)) m.opening += a;
      if (py < LineY(g->upper, px)) m.aboveUpper += a;
      if (py > LineY(g->lower, px)) m.belowLower += a;
    }
  }
  if (m.total > 0) {
    m.cx /= m.total;
    m.cy /= m.total;
  }
  return m;
}

// Where every eye template's alpha mass lies: none on the borders or inside
// the eye opening, and the share above the upper lid or below the lower lid
// that its kind calls for.
TEST(BuiltInTemplates, AlphaMassWhereTheDesignPutsIt) {
  const EyeGeometry shadow = GeometryOf(kEyeshadowControlPoints, 3);
  const EyeGeometry eye = GeometryOf(kMascaraControlPoints, 6);
  struct Row {
    const char* table;
    uint32_t index;
    double aboveMin, belowMin, belowMax;  // shares of the mass
  };
  std::vector<Row> rows;
  for (uint32_t i = 0; i < 12; ++i) {
    // Type 2's third layer is the smudge under the outer lower lid; the
    // others lie over the upper lid, some wrapping round the outer corner.
    rows.push_back(i == 5 ? Row{"eyeshadow", i, 0.0, 0.9, 1.0} : Row{"eyeshadow", i, 0.8, 0, 0.15});
  }
  for (uint32_t i = 0; i < 6; ++i) rows.push_back({"mascara", i, 0.97, 0, 0.01});
  for (uint32_t i = 6; i < 12; ++i) rows.push_back({"mascara", i, 0.0, 0.97, 1.0});
  rows.push_back({"eyeliner", 0, 0.97, 0, 0.02});  // fine
  rows.push_back({"eyeliner", 1, 0.97, 0, 0.02});  // bold
  rows.push_back({"eyeliner", 2, 0.95, 0, 0.02});  // winged
  rows.push_back({"eyeliner", 3, 0.5, 0.1, 0.45});  // upper and lower
  rows.push_back({"eyeliner", 4, 0.5, 0.05, 0.4});  // smoky
  rows.push_back({"eyeliner", 5, 0.6, 0.05, 0.35});  // dramatic
  for (const Row& r : rows) {
    uint32_t length = 0;
    uint8_t* block = DecodeTemplate(&DefaultHeap, EntryOf(r.table, r.index)->packed, &length);
    ASSERT_NE(block, nullptr);
    TemplateImageInfo t;
    ASSERT_EQ(ReadTemplateImage(block, length, &t), ZB_OK);
    const EyeGeometry& g = std::string(r.table) == "eyeshadow" ? shadow : eye;
    const Mass m = MassOf(t, &g);
    const std::string what = std::string(r.table) + " " + std::to_string(r.index);
    printf("  %-10s %2u: above the upper lid %.3f, below the lower lid %.3f\n", r.table, r.index,
           m.aboveUpper / m.total, m.belowLower / m.total);
    EXPECT_GT(m.total, 255.0 * 200) << what;  // a visible picture
    EXPECT_EQ(m.border, 0) << what;
    EXPECT_EQ(m.opening, 0) << what;
    EXPECT_GE(m.aboveUpper / m.total, r.aboveMin) << what;
    EXPECT_GE(m.belowLower / m.total, r.belowMin) << what;
    EXPECT_LE(m.belowLower / m.total, r.belowMax) << what;
    HeapFree(&DefaultHeap, block);
  }
}

TEST(BuiltInTemplates, EyeCirclesAndCatchlights) {
  uint32_t length = 0;
  uint8_t* block = DecodeTemplate(&DefaultHeap, kEyeCirclesTemplate.entries[0]->packed, &length);
  ASSERT_NE(block, nullptr);
  TemplateImageInfo t;
  ASSERT_EQ(ReadTemplateImage(block, length, &t), ZB_OK);
  Mass m = MassOf(t, nullptr);
  EXPECT_EQ(m.border, 0);
  // Across the middle, in the upper half below the lid, nothing in the top
  // rows (the lid and the eye may reach into the region's top).
  EXPECT_NEAR(m.cx, 75, 4);
  EXPECT_GT(m.cy, 25);
  EXPECT_LT(m.cy, 50);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < t.width; ++x) EXPECT_EQ(t.alpha[y * t.width + x], 0);
  }
  HeapFree(&DefaultHeap, block);
  // Catchlights: off the borders, bright, inside the middle of the iris
  // (the template spans the iris's width).
  for (int32_t i = 0; i < kCatchlightTemplateCount; ++i) {
    block = DecodeTemplate(&DefaultHeap, kCatchlightTemplates[i]->packed, &length);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(ReadTemplateImage(block, length, &t), ZB_OK);
    m = MassOf(t, nullptr);
    EXPECT_EQ(m.border, 0) << i;
    EXPECT_GT(m.total, 255.0 * 40) << i;
    const double dx = (m.cx - t.width / 2.0) / t.width, dy = (m.cy - t.height / 2.0) / t.width;
    EXPECT_LT(dx * dx + dy * dy, 0.3 * 0.3) << i;
    HeapFree(&DefaultHeap, block);
  }
}

}  // namespace
