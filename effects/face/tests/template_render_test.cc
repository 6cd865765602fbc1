// Template records and the renderer: the four setups, the release, and the
// renderer on hand-made records (spans, clipping, large triangles, packed
// layouts) and on the built-in records warped onto their own points.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fx/template_render.h"
#include "fx/templates.h"
#include "gt/eyepolygons.h"
#include "gt/image.h"
#include "gt/spline.h"
#include "test_heap.h"
#include "zb/beautifier.h"

namespace {

// A gray or other image whose planes are vectors of exactly the bytes the
// layout needs, so that a write past them trips the sanitizer.
struct Target {
  GtImage img{};
  std::vector<uint8_t> plane;
  Target(GtFormat f, int32_t w, int32_t h, uint8_t fill = 0) {
    const int32_t bpp = (f == GT_FORMAT_YUYV || f == GT_FORMAT_UYVY || f == GT_FORMAT_YVYU) ? 2 : 1;
    plane.assign(static_cast<size_t>(w) * bpp * h, fill);
    img.format = f;
    img.width = w;
    img.height = h;
    img.planes[0] = {w * bpp, plane.data()};
  }
  uint8_t at(int32_t x, int32_t y) const { return plane[static_cast<size_t>(y) * img.width + x]; }
};

// A record by hand: template w x h of alpha values from f, mesh points
// numbered 0.. in the record's point buffer, triangles of mesh positions.
struct HandRecord {
  TemplateRecord r{};
  std::vector<uint8_t> alpha;
  std::vector<GtPoint> points = std::vector<GtPoint>(250, GtPoint{0, 0});
  std::vector<uint8_t> indices;
  std::vector<int32_t> tri;
  template <typename F>
  HandRecord(int32_t w, int32_t h, F&& f, const std::vector<GtPoint>& templatePoints,
             const std::vector<std::vector<int32_t>>& triangles) {
    alpha.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = f(x, y);
    r.templateImage.format = GT_FORMAT_GRAY;
    r.templateImage.width = w;
    r.templateImage.height = h;
    r.templateImage.planes[0] = {w, alpha.data()};
    for (size_t i = 0; i < templatePoints.size(); ++i) {
      points[i] = templatePoints[i];
      indices.push_back(static_cast<uint8_t>(i));
    }
    for (const auto& t : triangles) tri.insert(tri.end(), t.begin(), t.end());
    r.points = points.data();
    r.outlineIndices = indices.data();
    r.outlineCount = static_cast<int32_t>(indices.size());
    r.triangles = tri.data();
    r.triangleCount = static_cast<uint8_t>(triangles.size());
  }
};

struct HandFace {
  std::vector<GtPoint> lm = std::vector<GtPoint>(250, GtPoint{0, 0});
  ZbFaceInput in{};
  explicit HandFace(const std::vector<GtPoint>& dst) {
    for (size_t i = 0; i < dst.size(); ++i) lm[i] = dst[i];
    in.landmarks = lm.data();
    in.landmarkCount = 250;
  }
};

uint8_t Full(int32_t, int32_t) { return 255; }

// ---------------------------------------------------------------------------

TEST(RenderTemplate, FullAlphaOnAZeroTargetGives254) {
  // One quad of two triangles sharing an edge, template 8 x 8 onto the box
  // (2, 3) .. (16, 12) of a 20 x 16 gray image.
  HandRecord rec(8, 8, Full, {{0, 0}, {7, 0}, {7, 7}, {0, 7}}, {{0, 1, 2}, {0, 2, 3}});
  HandFace face({{2, 3}, {16, 3}, {16, 12}, {2, 12}});
  Target t(GT_FORMAT_GRAY, 20, 16);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      const bool in = x >= 2 && x <= 16 && y >= 3 && y <= 12;
      // On the span path the template's last column and row keep the pixel.
      const bool lastColOrRow = x == 16 || y == 12;
      EXPECT_EQ(t.at(x, y), in && !lastColOrRow ? 254 : 0) << x << "," << y;
    }
  }
}

TEST(RenderTemplate, BlendWeights) {
  HandRecord rec(4, 4, Full, {{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {{0, 1, 2}, {0, 2, 3}});
  HandFace face({{0, 0}, {12, 0}, {12, 12}, {0, 12}});
  Target t(GT_FORMAT_GRAY, 16, 16, 200);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 100, 128), ZB_OK);
  // weight (128 x 255) >> 8 = 127: ((100 - 200) 127 + 200 x 256) >> 8 = 150.
  EXPECT_EQ(t.at(5, 5), 150);
  EXPECT_EQ(t.at(14, 14), 200);
}

// The single-pixel path blends a pixel whose template position is the last
// corner; the span path keeps a pixel on the template's last column.
TEST(RenderTemplate, SinglePixelAndSpanPathsAtTheTemplateEdge) {
  HandRecord rec(4, 4, Full, {{3, 3}, {0, 0}, {3, 0}}, {{0, 1, 2}});
  HandFace face({{4, 0}, {0, 10}, {8, 10}});
  Target t(GT_FORMAT_GRAY, 16, 12);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
  EXPECT_EQ(t.at(4, 0), 254);  // the apex: a one-pixel span at template (3, 3)
  // Row 10 runs along the edge B-C: template row 0, columns 0..3 in steps of
  // 3/8 (exact in 16.16).
  EXPECT_EQ(t.at(0, 10), 254);
  EXPECT_EQ(t.at(7, 10), 254);
  EXPECT_EQ(t.at(8, 10), 0);  // template column 3: kept on the span path
}

// Spans along a row through a horizontal edge, and the gaps between the two
// triangles of a quad: every row of a convex quad is one unbroken run.
TEST(RenderTemplate, RowsAreUnbroken) {
  HandRecord rec(32, 32, Full, {{0, 0}, {31, 0}, {31, 31}, {0, 31}}, {{0, 1, 2}, {0, 2, 3}});
  HandFace face({{3, 2}, {40, 7}, {33, 29}, {6, 24}});
  Target t(GT_FORMAT_GRAY, 48, 32);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
  for (int32_t y = 3; y < 23; ++y) {
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < 48; ++x) {
      if (t.at(x, y) != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    ASSERT_GE(first, 0) << y;
    for (int32_t x = first; x <= last; ++x) EXPECT_NE(t.at(x, y), 0) << x << "," << y;
  }
}

// A mesh partly outside the image: rows and columns clipped, nothing written
// outside (the target's plane is exactly its bytes). A triangle wholly right
// of the image beside a drawn one is dropped; closing the gap toward it would
// stretch the drawn span past the end of its row.
TEST(RenderTemplate, ClippedAndWhollyRightOfTheImage) {
  {
    HandRecord rec(8, 8, Full, {{0, 0}, {7, 0}, {7, 7}, {0, 7}}, {{0, 1, 2}, {0, 2, 3}});
    HandFace face({{-6, -5}, {9, -5}, {9, 9}, {-6, 9}});
    Target t(GT_FORMAT_GRAY, 8, 8);
    ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
    EXPECT_EQ(t.at(0, 0), 254);
    EXPECT_EQ(t.at(7, 7), 254);
  }
  HandRecord rec(8, 8, Full, {{0, 0}, {7, 0}, {0, 7}, {0, 0}, {7, 0}, {0, 7}},
                 {{0, 1, 2}, {3, 4, 5}});
  HandFace face({{2, -2}, {6, -2}, {2, 12}, {20, -2}, {30, -2}, {20, 12}});
  Target t(GT_FORMAT_GRAY, 16, 8);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(t.at(0, y), 0) << y;
    EXPECT_EQ(t.at(1, y), 0) << y;
    EXPECT_NE(t.at(2, y), 0) << y;
    for (int32_t x = 7; x < 16; ++x) EXPECT_EQ(t.at(x, y), 0) << x << "," << y;
  }
}

// A triangle thousands of pixels across: the span crossings' products pass
// 31 bits; in 64 bits every pixel of the image (inside the triangle) is
// drawn.
TEST(RenderTemplate, LargeTrianglesCrossRowsExactly) {
  HandRecord rec(64, 64, Full, {{0, 0}, {63, 0}, {32, 63}}, {{0, 1, 2}});
  HandFace face({{-30000, -30000}, {30000, -29000}, {0, 30000}});
  Target t(GT_FORMAT_GRAY, 64, 64);
  ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(t.at(x, y), 254) << x << "," << y;
  }
  // Points beyond the renderer's coordinate limit are refused.
  HandFace far({{-(1 << 21), 0}, {0, 0}, {0, 10}});
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &far.in, 0, 256), ZB_NOT_APPLICABLE);
  EXPECT_EQ(t.at(0, 0), 254);
}

TEST(RenderTemplate, LayoutsAndRefusals) {
  HandRecord rec(8, 8, Full, {{0, 0}, {7, 0}, {7, 7}, {0, 7}}, {{0, 1, 2}, {0, 2, 3}});
  HandFace face({{0, 0}, {12, 0}, {12, 7}, {0, 7}});
  // Packed 4:2:2: luma at bytes 2x (YUYV) or 2x + 1 (UYVY) only.
  for (GtFormat f : {GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    Target t(f, 16, 8, 100);
    ASSERT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_OK);
    const int32_t lumaOffset = f == GT_FORMAT_YUYV ? 0 : 1;
    EXPECT_EQ(t.plane[2 * 3 + lumaOffset], ((255 - 100) * 255 + 100 * 256) >> 8);
    EXPECT_EQ(t.plane[2 * 3 + 1 - lumaOffset], 100);
    EXPECT_EQ(t.plane[2 * 14 + lumaOffset], 100);
  }
  for (GtFormat f : {GT_FORMAT_YVYU, GT_FORMAT_RGB24, GT_FORMAT_YUV444}) {
    Target t(f, 16, 8, 100);
    EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &face.in, 255, 256), ZB_UNSUPPORTED);
    for (uint8_t v : t.plane) EXPECT_EQ(v, 100);
  }
  Target t(GT_FORMAT_NV12, 16, 8);
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, nullptr, 255, 256), ZB_NOT_APPLICABLE);
  HandFace noPoints({});
  noPoints.in.landmarks = nullptr;
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &rec.r, &noPoints.in, 255, 256),
            ZB_NOT_APPLICABLE);
  TemplateRecord empty{};
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &empty, &face.in, 255, 256), ZB_NOT_APPLICABLE);
  HandRecord badTriangle(8, 8, Full, {{0, 0}, {7, 0}, {7, 7}}, {{0, 1, 3}});
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &t.img, &badTriangle.r, &face.in, 255, 256),
            ZB_NOT_APPLICABLE);
  GtImage invalid{};
  EXPECT_EQ(RenderTemplateChecked(&DefaultHeap, &invalid, &rec.r, &face.in, 255, 256),
            ZB_NOT_APPLICABLE);
  EXPECT_EQ(RenderTemplateChecked(&DefaultHeap, &t.img, nullptr, &face.in, 255, 256),
            ZB_NOT_APPLICABLE);
  for (uint8_t v : t.plane) EXPECT_EQ(v, 0);
  // The span buffer refused: nothing drawn.
  TestHeap heap;
  heap.FailAt(1);
  EXPECT_EQ(RenderTemplate(heap.heap(), &t.img, &rec.r, &face.in, 255, 256), ZB_NO_MEMORY);
  for (uint8_t v : t.plane) EXPECT_EQ(v, 0);
}

// ---------------------------------------------------------------------------
// Setups.

struct Bt {
  ZbBeautifier b;
  explicit Bt(Heap* heap) {
    memset(&b, 0, sizeof(b));
    b.heap = heap;
  }
};

std::vector<uint8_t> AlphaOf(const TemplateTable* table, uint32_t index) {
  GtImage im{};
  EXPECT_EQ(LoadTemplateWithHeap(&DefaultHeap, table, index, &im), ZB_OK);
  std::vector<uint8_t> a(im.planes[0].data,
                         im.planes[0].data + static_cast<size_t>(im.width) * im.height);
  GtImageFree(&DefaultHeap, &im);
  return a;
}

TEST(TemplateSetup, MascaraRecords) {
  Bt t(&DefaultHeap);
  TemplateRecord r, m;
  SetupMascaraTemplate(&t.b, &r, 3);
  SetupMascaraTemplateMirrored(&t.b, &m, 3);
  for (const TemplateRecord* rec : {&r, &m}) {
    EXPECT_EQ(rec->templateImage.format, GT_FORMAT_GRAY);
    EXPECT_EQ(rec->templateImage.width, 415);
    EXPECT_EQ(rec->templateImage.height, 310);
    EXPECT_EQ(rec->outlineCount, 31);
    EXPECT_EQ(rec->triangleCount, 42);
  }
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(r.points[12 + k].x, kMascaraControlPoints[k].x);
    EXPECT_EQ(m.points[18 + k].y, kMascaraControlPointsMirrored[k].y);
  }
  // Border points at sevenths of the width: 0, 59, 118, 177, 237, 296, 355, 414.
  const int32_t e[8] = {0, 59, 118, 177, 237, 296, 355, 414};
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(r.points[112 + k].x, e[k]);
    EXPECT_EQ(r.points[112 + k].y, 0);
    EXPECT_EQ(m.points[162 + k].x, e[k]);
  }
  EXPECT_EQ(r.points[120].x, 0);
  EXPECT_EQ(r.points[120].y, 155);
  EXPECT_EQ(m.points[170].x, 414);
  EXPECT_EQ(m.points[170].y, 155);
  EXPECT_EQ(r.points[122].x, 59);
  EXPECT_EQ(r.points[122].y, 309);
  EXPECT_EQ(r.points[128].x, 414);
  // Mesh points in order; curve points on the curves through the control
  // points.
  const uint8_t first[31] = {112, 113, 114, 115, 116, 117, 118, 119, 120, 15,  100,
                             101, 102, 103, 104, 105, 12,  106, 107, 108, 109, 110,
                             111, 121, 122, 123, 124, 125, 126, 127, 128};
  EXPECT_EQ(memcmp(r.outlineIndices, first, 31), 0);
  EXPECT_EQ(m.outlineIndices[9], 18);
  EXPECT_EQ(m.outlineIndices[16], 21);
  EXPECT_EQ(memcmp(r.triangles, kEyeMeshTopologyA, sizeof(kEyeMeshTopologyA)), 0);
  EXPECT_EQ(memcmp(m.triangles, kEyeMeshTopologyB, sizeof(kEyeMeshTopologyB)), 0);
  Heap* heap = &DefaultHeap;
  GtPoint curve[6];
  const GtPoint anchors[4] = {r.points[15], r.points[14], r.points[13], r.points[12]};
  ASSERT_EQ(ResampleCurve(&heap, anchors, curve, 6), ZB_OK);
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(r.points[106 + k].x, curve[k].x);
  // The mirrored picture is the first one's rows reversed.
  const std::vector<uint8_t> a = AlphaOf(&kMascaraTemplates, 3);
  for (int32_t y = 0; y < 310; y += 7) {
    for (int32_t x = 0; x < 415; x += 5) {
      EXPECT_EQ(m.templateImage.planes[0].data[y * 415 + x], a[y * 415 + 414 - x]);
    }
  }
  FreeTemplateRecord(&DefaultHeap, &r);
  FreeTemplateRecord(&DefaultHeap, &m);
  // The counts stay, the buffers go: the renderer refuses the record.
  EXPECT_EQ(r.outlineCount, 31);
  EXPECT_EQ(r.points, nullptr);
  EXPECT_EQ(r.templateImage.planes[0].data, nullptr);
  Target target(GT_FORMAT_GRAY, 8, 8);
  HandFace face({});
  EXPECT_EQ(RenderTemplate(&DefaultHeap, &target.img, &r, &face.in, 255, 256), ZB_NOT_APPLICABLE);
}

TEST(TemplateSetup, IndicesOutOfTheTables) {
  Bt t(&DefaultHeap);
  TemplateRecord r;
  // Mascara numbers are limited to 0..11.
  SetupMascaraTemplate(&t.b, &r, -4);
  EXPECT_EQ(std::vector<uint8_t>(r.templateImage.planes[0].data,
                                 r.templateImage.planes[0].data + 415 * 310),
            AlphaOf(&kMascaraTemplates, 0));
  FreeTemplateRecord(&DefaultHeap, &r);
  SetupMascaraTemplate(&t.b, &r, 40);
  EXPECT_EQ(std::vector<uint8_t>(r.templateImage.planes[0].data,
                                 r.templateImage.planes[0].data + 415 * 310),
            AlphaOf(&kMascaraTemplates, 11));
  FreeTemplateRecord(&DefaultHeap, &r);
  // Eyeshadow numbers are taken as given: beyond the table the record stays
  // empty and draws nothing.
  for (int32_t i : {12, -1}) {
    SetupEyeshadowTemplate(&t.b, &r, i);
    EXPECT_EQ(r.outlineCount, 0);
    EXPECT_EQ(r.triangleCount, 0);
    Target target(GT_FORMAT_GRAY, 8, 8);
    HandFace face({});
    EXPECT_EQ(RenderTemplate(&DefaultHeap, &target.img, &r, &face.in, 255, 256),
              ZB_NOT_APPLICABLE);
    EXPECT_EQ(FreeTemplateRecord(&DefaultHeap, &r), ZB_OK);
  }
}

TEST(TemplateSetup, EyeshadowRecords) {
  Bt t(&DefaultHeap);
  TemplateRecord r, m;
  SetupEyeshadowTemplate(&t.b, &r, 4);
  SetupEyeshadowTemplateMirrored(&t.b, &m, 4);
  EXPECT_EQ(r.templateImage.width, 150);
  EXPECT_EQ(r.templateImage.height, 102);
  EXPECT_EQ(r.outlineCount, 19);
  EXPECT_EQ(r.triangleCount, 25);
  EXPECT_EQ(m.outlineCount, 19);
  // Quarters of the width: 37, 75, 112; half the height: 51.
  const int32_t q[5] = {0, 37, 75, 112, 149};
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(r.points[106 + k].x, q[k]);
    EXPECT_EQ(r.points[106 + k].y, 0);
    EXPECT_EQ(r.points[112 + k].x, q[k]);
    EXPECT_EQ(r.points[112 + k].y, 101);
    EXPECT_EQ(m.points[156 + k].x, q[k]);
    EXPECT_EQ(m.points[162 + k].y, 101);
  }
  EXPECT_EQ(r.points[111].x, 0);
  EXPECT_EQ(r.points[111].y, 51);
  EXPECT_EQ(m.points[161].x, 149);
  EXPECT_EQ(m.points[161].y, 51);
  EXPECT_EQ(r.outlineIndices[6], 15);
  EXPECT_EQ(r.outlineIndices[10], 12);
  EXPECT_EQ(m.outlineIndices[6], 18);
  EXPECT_EQ(m.outlineIndices[10], 21);
  FreeTemplateRecord(&DefaultHeap, &r);
  FreeTemplateRecord(&DefaultHeap, &m);
}

// Every built-in layout warped onto its own template points is the template
// itself: the meshes cover the whole picture without holes or overlaps, the
// mirrored meshes cover the mirrored picture.
TEST(TemplateSetup, MeshesCoverTheirTemplates) {
  Bt t(&DefaultHeap);
  struct Layout {
    const char* name;
    bool mirrored;
    bool eyeshadow;
    uint32_t index;
  };
  const Layout layouts[] = {{"eyeshadow", false, true, 0},  {"eyeshadow mirrored", true, true, 0},
                            {"mascara", false, false, 2},   {"mascara mirrored", true, false, 2},
                            {"eyeliner", false, false, 99}, {"eyeliner mirrored", true, false, 99}};
  for (const Layout& l : layouts) {
    TemplateRecord r;
    if (l.eyeshadow) {
      if (l.mirrored) SetupEyeshadowTemplateMirrored(&t.b, &r, static_cast<int32_t>(l.index));
      else SetupEyeshadowTemplate(&t.b, &r, static_cast<int32_t>(l.index));
    } else if (l.index == 99) {
      SetupEyeTemplate(&t.b, &kEyelinerTemplates, 5, l.mirrored, &r);
    } else if (l.mirrored) {
      SetupMascaraTemplateMirrored(&t.b, &r, static_cast<int32_t>(l.index));
    } else {
      SetupMascaraTemplate(&t.b, &r, static_cast<int32_t>(l.index));
    }
    ASSERT_GT(r.outlineCount, 0) << l.name;
    const int32_t w = r.templateImage.width, h = r.templateImage.height;
    ZbFaceInput face{};
    face.landmarks = r.points;  // destination = template position
    face.landmarkCount = 250;
    Target target(GT_FORMAT_GRAY, w, h);
    ASSERT_EQ(RenderTemplate(&DefaultHeap, &target.img, &r, &face, 255, 256), ZB_OK);
    int64_t wrong = 0;
    for (int32_t y = 0; y < h - 1; ++y) {
      for (int32_t x = 0; x < w - 1; ++x) {
        const int32_t a = r.templateImage.planes[0].data[y * w + x];
        // Exact on the span path; the single-pixel path's Q10 weights may
        // round one level lower.
        const int32_t d = target.at(x, y) - ((255 * a) >> 8);
        wrong += d < -1 || d > 0;
      }
    }
    EXPECT_EQ(wrong, 0) << l.name;
    FreeTemplateRecord(&DefaultHeap, &r);
  }
}

// Every allocation of a setup failing in turn: the record comes out
// incomplete (it then draws nothing) and its release gives everything back.
TEST(TemplateSetup, EveryAllocationFailure) {
  for (int32_t kind = 0; kind < 4; ++kind) {
    ForEachAllocationFailure(
        [&](TestHeap& heap) {
          Bt t(heap.heap());
          TemplateRecord r;
          if (kind == 0) SetupEyeshadowTemplate(&t.b, &r, 3);
          if (kind == 1) SetupEyeshadowTemplateMirrored(&t.b, &r, 3);
          if (kind == 2) SetupMascaraTemplate(&t.b, &r, 3);
          if (kind == 3) SetupMascaraTemplateMirrored(&t.b, &r, 3);
          const bool complete = r.outlineCount > 0 && r.triangleCount > 0 &&
                                r.outlineIndices != nullptr && r.triangles != nullptr;
          Target target(GT_FORMAT_GRAY, 64, 64);
          std::vector<GtPoint> lm(250, GtPoint{10, 10});
          ZbFaceInput face{};
          face.landmarks = lm.data();
          const int32_t drawn = RenderTemplate(&DefaultHeap, &target.img, &r, &face, 255, 256);
          FreeTemplateRecord(heap.heap(), &r);
          if (!complete) {
            EXPECT_EQ(drawn, ZB_NOT_APPLICABLE);
          }
          return complete ? ZB_OK : ZB_NO_MEMORY;
        },
        [](int64_t, int32_t status) { EXPECT_EQ(status, ZB_NO_MEMORY); });
  }
}

}  // namespace
