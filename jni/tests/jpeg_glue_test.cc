// Decoders against a plain libjpeg decode converted by the pixel mapping,
// encoders, bad JPEG input and the YUYV to RGB conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg_glue.h"
#include "jpeg_test_util.h"
#include "platform/test_hooks.h"

namespace {

// Rounds halves up: Avg(1, 2) is 4 >> 1 = 2. The bytes are promoted to int before adding, so
// Avg(255, 255) is 511 >> 1 = 255 and does not wrap.
uint8_t Avg(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Picks whose rules the expected picture follows. ExpectedYuyv singles out kArray for the height
// and the 270-degree chroma; the other two values share one path.
enum Member { kMem, kFile, kArray };

// The expected YUYV output, built pixel by pixel from the mapping rules.
std::vector<uint8_t> ExpectedYuyv(const YccImage& s, int orientation, Member member, int* outW,
                                  int* outH) {
  // Clearing the low bit drops an odd last column, since a YUYV pair needs two pixels: 641 becomes
  // 640. The height is evened the same way except for kArray, which keeps 481 as 481.
  const int W = s.width & ~1;
  const int H = member == kArray ? s.height : (s.height & ~1);
  const bool rot = orientation == 90 || orientation == 270;
  // A quarter turn swaps the sides. Any other orientation, 180 included, keeps the stored layout
  // and reaches the last branch of the loop.
  const int ow = rot ? H : W, oh = rot ? W : H;
  *outW = ow;
  *outH = oh;
  // Two bytes per pixel; the 2ull factor makes the whole product unsigned 64-bit instead of int.
  std::vector<uint8_t> o(2ull * ow * oh);
  auto Y = [&](int x, int y) { return s.at(x, y)[0]; };
  auto Cb = [&](int x, int y) { return s.at(x, y)[1]; };
  auto Cr = [&](int x, int y) { return s.at(x, y)[2]; };
  // Byte 0 of each output pixel is its luma. Byte 1 is Cb at even x and Cr at odd x, so x = 6 and
  // x = 7 share m = 3 and together carry one chroma pair.
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      uint8_t* p = &o[2ull * (static_cast<size_t>(y) * ow + x)];
      const int m = x / 2;
      const bool even = (x & 1) == 0;
      if (orientation == 90) {
        // Output row y walks down source column W - 1 - y. With W = 64, output pixel (5, 0) takes
        // the luma of source pixel (63, 5).
        p[0] = Y(W - 1 - y, x);
        // Output rows 2k and 2k + 1 average the same two source columns: with W = 64, rows 0 and 1
        // both use columns 62 and 63. W being even keeps c0 at 0 or above in the last row.
        const int k = y / 2, c0 = W - 2 - 2 * k, c1 = W - 1 - 2 * k;
        // Cb and Cr come from different source rows, 2m and 2m + 1. An odd array height ends on an
        // even x, which needs just row 2m, so the reads stay inside the picture.
        p[1] = even ? Avg(Cb(c0, 2 * m), Cb(c1, 2 * m)) : Avg(Cr(c0, 2 * m + 1), Cr(c1, 2 * m + 1));
      } else if (orientation == 270) {
        // Output row y walks up source column y, starting from the last row in use.
        p[0] = Y(y, H - 1 - x);
        if (member != kArray) {
          // Here the average runs over two source rows of one column: with H = 48, x = 0 and x = 1
          // use rows 46 and 47. H is even on this path, so r0 reaches exactly 0 for the last pair.
          const int r0 = H - 2 - 2 * m, r1 = H - 1 - 2 * m;
          p[1] = even ? Avg(Cb(y, r0), Cb(y, r1)) : Avg(Cr(y, r0), Cr(y, r1));
        } else {
          // The array rule averages two columns instead, with Cb from row H - 1 - 2m and Cr from
          // the row above it. With H = 51, x = 50 reads Cb from row 0 and x = 49 reads Cr from row
          // 1, so no row index goes negative.
          const int k = y / 2, c0 = 2 * k, c1 = 2 * k + 1;
          p[1] = even ? Avg(Cb(c0, H - 1 - 2 * m), Cb(c1, H - 1 - 2 * m))
                      : Avg(Cr(c0, H - 2 - 2 * m), Cr(c1, H - 2 - 2 * m));
        }
      } else {
        // Unrotated pixels keep their own row, and the chroma is the average of the two columns of
        // the pair. Column 2m + 1 exists because W is even.
        p[0] = Y(x, y);
        p[1] = even ? Avg(Cb(2 * m, y), Cb(2 * m + 1, y)) : Avg(Cr(2 * m, y), Cr(2 * m + 1, y));
      }
    }
  }
  return o;
}

// One picture size and the rotation to request, in degrees.
struct DecodeCase {
  int width, height, orientation;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Decodes one synthetic JPEG through the memory, file and array calls and compares each result
// byte for byte with the picture ExpectedYuyv builds from the reference decode. The file result is
// compared with the memory result, which has already matched the reference.
TEST_P(DecodeTest, MatchesReferenceInEveryMember) {
  const DecodeCase c = GetParam();
  const std::vector<uint8_t> jpeg = MakeTestJpeg(c.width, c.height, 3);
  const YccImage ref = DecodeReferenceYcc(jpeg);
  ASSERT_EQ(ref.width, c.width);
  const std::string path = WriteTempFile("decode.jpg", jpeg);

  // Refilled by each ExpectedYuyv call, because the array rules can give another height for the
  // same picture.
  int ew = 0, eh = 0;
  // Memory member.
  {
    std::vector<uint8_t> expected = ExpectedYuyv(ref, c.orientation, kMem, &ew, &eh);
    // info[3] works both ways: it carries the JPEG's byte count in and the YUYV byte count out, so
    // it must be set again before each decode.
    int32_t info[4] = {0, 0, 0, static_cast<int32_t>(jpeg.size())};
    uint8_t* out = nullptr;
    ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), c.orientation, info, &out), 0);
    EXPECT_EQ(info[0], static_cast<int32_t>(GT_FORMAT_YUYV));
    EXPECT_EQ(info[1], ew);
    EXPECT_EQ(info[2], eh);
    EXPECT_EQ(info[3], 2 * ew * eh);
    ASSERT_EQ(0, memcmp(out, expected.data(), expected.size()));
    // File member: the same pixels.
    int32_t finfo[3] = {0, 0, 0};
    uint8_t* fout = nullptr;
    ASSERT_EQ(gGetYuv(path.c_str(), c.orientation, finfo, &fout), 0);
    EXPECT_EQ(finfo[1], ew);
    EXPECT_EQ(finfo[2], eh);
    ASSERT_EQ(0, memcmp(fout, out, expected.size()));
    // Both decoders hand over a buffer that the caller releases with free.
    free(out);
    free(fout);
  }
  // Array member: stored height kept, its own 270-degree chroma rule.
  {
    std::vector<uint8_t> expected = ExpectedYuyv(ref, c.orientation, kArray, &ew, &eh);
    // The call is told the exact output size, and the 16 extra bytes must still hold 0xEE
    // afterwards, which shows that writing stopped at the stated capacity.
    std::vector<uint8_t> out(expected.size() + 16, 0xEE);
    ASSERT_EQ(GetYuvIntoBuffer(path.c_str(), c.orientation, out.data(), expected.size()), 0);
    ASSERT_EQ(0, memcmp(out.data(), expected.data(), expected.size()));
    for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    // One byte short: refused before anything is written.
    std::vector<uint8_t> small(expected.size() - 1, 0xEE);
    EXPECT_EQ(GetYuvIntoBuffer(path.c_str(), c.orientation, small.data(), small.size()), -1);
    for (uint8_t b : small) ASSERT_EQ(b, 0xEE);
  }
  remove(path.c_str());
}

// The odd sizes exercise the rounding: 65 x 49 at 90 degrees gives 48 x 64 in memory but 49 x 64
// in the array. 66 x 51 at 270 covers the array chroma rule with an odd height, and 180 must come
// out unrotated.
INSTANTIATE_TEST_SUITE_P(Sizes, DecodeTest,
                         ::testing::Values(DecodeCase{64, 48, 0}, DecodeCase{64, 48, 90},
                                           DecodeCase{64, 48, 270}, DecodeCase{64, 48, 180},
                                           DecodeCase{65, 49, 0}, DecodeCase{65, 49, 90},
                                           DecodeCase{65, 49, 270}, DecodeCase{66, 51, 270},
                                           DecodeCase{641, 481, 0}, DecodeCase{641, 481, 90},
                                           DecodeCase{641, 481, 270}, DecodeCase{17, 33, 90}));

// Pins literal numbers, so a mistake shared by ExpectedYuyv and the decoders would still show: 641
// x 481 is used as 640 x 480, and 640 * 480 * 2 = 614400 bytes.
TEST(Decode, OddSizeEdgeCases) {
  const std::vector<uint8_t> jpeg = MakeTestJpeg(641, 481, 3);
  const YccImage ref = DecodeReferenceYcc(jpeg);
  int32_t info[4] = {0, 0, 0, static_cast<int32_t>(jpeg.size())};
  uint8_t* out = nullptr;
  ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), 0, info, &out), 0);
  EXPECT_EQ(info[1], 640);
  EXPECT_EQ(info[2], 480);
  EXPECT_EQ(info[3], 614400);
  free(out);
  // 90 degrees: the top-left output pixel is the source's top-right pixel
  // (of the even width used).
  ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), 90, info, &out), 0);
  EXPECT_EQ(info[1], 480);
  EXPECT_EQ(info[2], 640);
  EXPECT_EQ(out[0], ref.at(639, 0)[0]);
  free(out);
  // 270 degrees: the top-left output pixel is the source's bottom-left pixel.
  ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), 270, info, &out), 0);
  EXPECT_EQ(out[0], ref.at(0, 479)[0]);
  free(out);

  const std::string path = WriteTempFile("info.jpg", jpeg);
  int32_t jinfo[3] = {0, 0, 0};
  ASSERT_EQ(GetJpegInfo(path.c_str(), jinfo), 0);
  EXPECT_EQ(jinfo[0], 0x20000001);
  // The width is reported rounded down to even while the height stays as stored, so these figures
  // match the array call and not the 480 rows of the memory call.
  EXPECT_EQ(jinfo[1], 640);
  EXPECT_EQ(jinfo[2], 481);
  EXPECT_EQ(GetJpegInfo("/nonexistent/x.jpg", jinfo), -1);
  remove(path.c_str());
}

TEST(Decode, TraceLinesForOtherOrientations) {
  const std::vector<uint8_t> jpeg = MakeTestJpeg(64, 64, 3);
  int32_t info[4] = {0, 0, 0, static_cast<int32_t>(jpeg.size())};
  uint8_t* out = nullptr;
  // Capture starts right before the decode and ends right after it, so the exact line count below
  // covers that one call.
  PlatformLogCaptureBegin();
  ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), 180, info, &out), 0);
  std::vector<PlatformLogLine> lines = PlatformLogCaptureEnd();
  free(out);
  std::vector<std::string> texts;
  for (const auto& l : lines) {
    EXPECT_EQ(l.tag, "LMBEX_JNI");
    EXPECT_EQ(l.priority, 4);
    texts.push_back(l.text);
  }
  // Order matters as well as wording. The decode announces a 180-degree rotation, yet the output
  // size it logs is still 64x64.
  const std::vector<std::string> expected = {
      "getYUVFromJPEGMem buffer=" ,  // prefix checked below
      "getYUVFromJPEGMem jpeg_read_header",
      "getYUVFromJPEGMem JPEG File Information: \n",
      "getYUVFromJPEGMem Image width and height: 64 pixels and 64 pixels.\n",
      "getYUVFromJPEGMem Color components per pixel: 3.\n",
      "getYUVFromJPEGMem Color space: 3.\n",
      "getYUVFromJPEGMem jpeg_start_decompress 1",
      "getYUVFromJPEGMem Output width and height: 64x64 orientation: 180.\n",
      "getYUVFromJPEGMem rotating 180 deg image",
      "getYUVFromJPEGMem done"};
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(texts.size(), expected.size());
  // rfind with position 0 can match at the very start only, which makes this a prefix test.
  EXPECT_EQ(texts[0].rfind(expected[0], 0), 0u);
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(texts[i], expected[i]);
}

// Patches the first SOF0 marker's size fields.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> jpeg, int width, int height) {
  // The parameter is a copy, so the caller's JPEG stays intact. The scan starts after the two SOI
  // bytes, and the bound keeps the last write, at i + 8, inside the data. Without a marker the
  // bytes come back unchanged.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // After the two marker bytes come a two-byte length and one precision byte, then height and
      // width, high byte first. A size of 65500 is written as 0xFF, 0xDC.
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

TEST(Decode, BadInputIsRefused) {
  const std::vector<uint8_t> good = MakeTestJpeg(96, 64, 3);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> corrupt = good;
  for (size_t i = good.size() / 3; i < good.size() / 3 + 40; ++i) corrupt[i] = 0xFF;
  std::vector<uint8_t> garbage(500);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> soiOnly = {0xFF, 0xD8};
  // expected applies to the memory and file decodes, arrayExpected to the array decode. They
  // differ for a single row, where 1 & ~1 leaves no rows but the array call keeps one, and for the
  // huge header, which gives -2 against -1.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t expected;
    int32_t arrayExpected = -1;  // jniGetYuv keeps the stored height
  } cases[] = {
      {"truncated", truncated, -1},
      {"corrupt", corrupt, -1},
      {"garbage", garbage, -1},
      {"soi only", soiOnly, -1},
      {"gray", MakeTestJpeg(64, 64, 1), -1},
      {"cmyk", MakeTestJpeg(64, 64, 4), -1},
      {"one pixel wide", MakeTestJpeg(1, 64, 3), -1},
      {"one row", MakeTestJpeg(64, 1, 3), -1, 0},
      {"zero height in header", WithHeaderSize(good, 96, 0), -1},
      {"huge header", WithHeaderSize(good, 65500, 65500), -2},
  };
  for (const Case& c : cases) {
    for (int orientation : {0, 90, 270}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(orientation));
      int32_t info[4] = {0, 0, 0, static_cast<int32_t>(c.bytes.size())};
      uint8_t* out = nullptr;
      EXPECT_EQ(getYUVFromJPEGMem(c.bytes.data(), orientation, info, &out), c.expected);
      // A refused decode must leave the caller's pointer null, so there is nothing to free on this
      // path.
      EXPECT_EQ(out, nullptr);
      const std::string path = WriteTempFile("bad.jpg", c.bytes);
      int32_t finfo[3] = {0, 0, 0};
      uint8_t* fout = nullptr;
      EXPECT_EQ(gGetYuv(path.c_str(), orientation, finfo, &fout), c.expected);
      EXPECT_EQ(fout, nullptr);
      // 12288 bytes is exactly what an intact 96 x 64 picture needs, so lack of room is not what
      // refuses the truncated file.
      std::vector<uint8_t> buffer(2 * 96 * 64);
      EXPECT_EQ(GetYuvIntoBuffer(path.c_str(), orientation, buffer.data(), buffer.size()),
                c.arrayExpected);
      remove(path.c_str());
    }
  }
  int32_t info[4] = {0, 0, 0, 0};
  uint8_t* out = nullptr;
  EXPECT_EQ(getYUVFromJPEGMem(good.data(), 0, info, &out), -1);  // size 0
  // A plausible size makes the null pointer the reason for the refusal, not the zero size tested
  // above.
  info[3] = 10;
  EXPECT_EQ(getYUVFromJPEGMem(nullptr, 0, info, &out), -1);
  int32_t finfo[3];
  EXPECT_EQ(gGetYuv("/nonexistent/file.jpg", 0, finfo, &out), -1);
  EXPECT_EQ(gGetYuv(nullptr, 0, finfo, &out), -1);
}

// ---------------------------------------------------------------------------
// Encoders.
std::vector<uint8_t> TestRgb(int w, int h) {
  std::vector<uint8_t> rgb(3ull * w * h);
  // A fixed formula, so repeated encodes of one size see identical pixels and their lengths can be
  // compared. The slowly growing i / 97 term breaks up the plain 256-byte cycle.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 97));
  return rgb;
}

// Bad arguments give -2 and a path that cannot be opened gives -1. Quality 0 is still valid, while
// -1 and 101 are not. On success the file call returns 0 and the memory call returns the JPEG's
// length, which must grow from quality 20 to 95.
TEST(Encode, ArgumentsAndQualities) {
  const std::vector<uint8_t> rgb = TestRgb(80, 60);
  const std::string path = WriteTempFile("enc.jpg", {});
  EXPECT_EQ(saveRGBAsJpeg(rgb.data(), 80, 60, path.c_str(), 101), -2);
  EXPECT_EQ(saveRGBAsJpeg(rgb.data(), 80, 60, path.c_str(), -1), -2);
  EXPECT_EQ(saveRGBAsJpeg(nullptr, 80, 60, path.c_str(), 50), -2);
  EXPECT_EQ(saveRGBAsJpeg(rgb.data(), 80, 60, "/nonexistent/dir/x.jpg", 50), -1);
  EXPECT_EQ(saveRGBAsJpeg(rgb.data(), 80, 60, path.c_str(), 0), 0);
  std::vector<uint8_t> buf(100000);
  EXPECT_EQ(saveRGBAsJpegMem(rgb.data(), 80, 60, nullptr, 100, 50), -2);
  EXPECT_EQ(saveRGBAsJpegMem(nullptr, 80, 60, buf.data(), 100, 50), -2);
  EXPECT_EQ(saveRGBAsJpegMem(rgb.data(), 80, 60, buf.data(), 100000, 101), -2);
  const int q20 = saveRGBAsJpegMem(rgb.data(), 80, 60, buf.data(), 100000, 20);
  const int q95 = saveRGBAsJpegMem(rgb.data(), 80, 60, buf.data(), 100000, 95);
  EXPECT_GT(q20, 0);
  EXPECT_GT(q95, q20);
  EXPECT_EQ(saveRGBAsJpegMem(rgb.data(), 0, 60, buf.data(), 100000, 50), -2);
  remove(path.c_str());
}

// Sizes are checked before the file is opened: a refused call leaves an
// existing file as it was.
TEST(Encode, BadSizesLeaveAnExistingFileAlone) {
  const std::vector<uint8_t> rgb = TestRgb(80, 60);
  const std::vector<uint8_t> before = {1, 2, 3, 4, 5};
  const std::string path = WriteTempFile("keep.jpg", before);
  // 65501 is one above libjpeg's JPEG_MAX_DIMENSION of 65500. The pixel buffer holds only 80 * 60
  // * 3 = 14400 bytes, so a 1 x 65501 call has to be refused before any pixel is read.
  const struct { int width, height; } cases[] = {
      {0, 60}, {80, 0}, {0, 0}, {-80, 60}, {80, -1}, {65501, 1}, {1, 65501}, {INT32_MIN, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(saveRGBAsJpeg(rgb.data(), c.width, c.height, path.c_str(), 50), -2);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> now(16);
    // Room for 16 bytes lets a file that grew beyond its five show up, and shrinking to the count
    // read makes the comparison cover the length too.
    now.resize(fread(now.data(), 1, now.size(), f));
    fclose(f);
    EXPECT_EQ(now, before);
    std::vector<uint8_t> buf(1000, 0xA5);
    EXPECT_EQ(saveRGBAsJpegMem(rgb.data(), c.width, c.height, buf.data(), 1000, 50), -2);
    EXPECT_EQ(buf, std::vector<uint8_t>(1000, 0xA5));
  }
  remove(path.c_str());
}

// Encodes once into ample room to learn the true length n, then repeats with capacities around and
// below it. Exactly n must succeed with the same bytes; n - 1, zero and a negative capacity must
// give -2.
TEST(Encode, MemoryDestinationNeverWritesPastTheBuffer) {
  const std::vector<uint8_t> rgb = TestRgb(64, 64);
  std::vector<uint8_t> big(200000);
  const int n = saveRGBAsJpegMem(rgb.data(), 64, 64, big.data(), static_cast<int>(big.size()), 75);
  ASSERT_GT(n, 0);
  for (int size : {n, n - 1, n / 2, 10, 1, 0, -5}) {
    SCOPED_TRACE(size);
    // The buffer sits at the end of its allocation, followed by guard bytes.
    std::vector<uint8_t> region((size > 0 ? size : 0) + 64, 0xA5);
    const int r = saveRGBAsJpegMem(rgb.data(), 64, 64, region.data(), size, 75);
    if (size >= n) {
      EXPECT_EQ(r, n);
      EXPECT_EQ(0, memcmp(region.data(), big.data(), n));
    } else {
      EXPECT_EQ(r, -2);
    }
    // Checks from the stated capacity onward. What a failed call left below that point is not
    // checked.
    for (size_t i = size > 0 ? size : 0; i < region.size(); ++i) ASSERT_EQ(region[i], 0xA5);
  }
}

TEST(Encode, FileAndMemoryAgreeAndDecodeBack) {
  const std::vector<uint8_t> rgb = TestRgb(66, 50);
  const std::string path = WriteTempFile("enc2.jpg", {});
  ASSERT_EQ(saveRGBAsJpeg(rgb.data(), 66, 50, path.c_str(), 80), 0);
  std::vector<uint8_t> mem(100000);
  const int n = saveRGBAsJpegMem(rgb.data(), 66, 50, mem.data(), 100000, 80);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> file(200000);
  const size_t got = fread(file.data(), 1, file.size(), f);
  fclose(f);
  // Has to stop the test on a mismatch: n is the memcmp length below, and an error code would turn
  // into a huge size_t.
  ASSERT_EQ(static_cast<int>(got), n);
  EXPECT_EQ(0, memcmp(file.data(), mem.data(), n));
  // Trims the vector to the JPEG itself, because the reference decode takes the vector's size as
  // the input length.
  mem.resize(n);
  const YccImage back = DecodeReferenceYcc(mem);
  EXPECT_EQ(back.width, 66);
  EXPECT_EQ(back.height, 50);
  remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Conversions.
TEST(Convert, PinnedValues) {
  // Each row gives a chroma pair and the amounts to add to Y for R, G and B. For 255, 255 the
  // green sum is -88 * 127 - 183 * 127 = -34417, and >> 8 rounds that down to -135.
  struct Case {
    uint8_t u, v;
    int32_t dR, dG, dB;
  } cases[] = {
      {128, 128, 0, 0, 0},
      {255, 255, 178, -135, 225},
      {0, 0, -180, 135, -227},
      {128, 255, 178, -91, 0},   // 359*127 = 45593 -> 178.1; -183*127 >> 8 = -91
      {129, 128, 0, -1, 2},      // -88 >> 8 = -1 (rounds down); 454/256 = 1.77 -> 2
  };
  for (const Case& c : cases) {
    const YuvDelta d = YuyvChromaDelta(c.u, c.v);
    EXPECT_EQ(d.dR, c.dR) << int(c.u) << "," << int(c.v);
    EXPECT_EQ(d.dG, c.dG) << int(c.u) << "," << int(c.v);
    EXPECT_EQ(d.dB, c.dB) << int(c.u) << "," << int(c.v);
  }
  // Y 128, U = V = 128 gives gray 128; Y 255 with V 255 clamps R at 255.
  const uint8_t yuyv[8] = {128, 128, 128, 128, 255, 128, 10, 255};
  // Three bytes for each of four pixels: the second pair starts at rgb[6], and its second pixel,
  // with Y = 10, at rgb[9].
  uint8_t rgb[12];
  convert_yuyv_rgb888(yuyv, 4, 1, rgb);
  EXPECT_EQ(rgb[0], 128);
  EXPECT_EQ(rgb[1], 128);
  EXPECT_EQ(rgb[2], 128);
  EXPECT_EQ(rgb[6], 255);            // 255 + 178 clamped
  EXPECT_EQ(rgb[7], 255 - 91);       // G
  EXPECT_EQ(rgb[9], 10 + 178);       // second pixel of the pair shares the chroma
  EXPECT_EQ(rgb[10], 0);             // 10 - 91 clamped
  uint32_t argb[4];
  convert_yuyv_argb(yuyv, 4, 1, argb);
  EXPECT_EQ(argb[0], 0xFF808080u);
  // The same pixel as rgb[6] to rgb[8]: red clamped to 255, green 255 - 91 = 164, blue 255 + 0,
  // under an opaque alpha byte.
  EXPECT_EQ(argb[2], 0xFF000000u | (255u << 16) | (164u << 8) | 255u);
  uint16_t px[4];
  convert_yuyv_rgb565(yuyv, 4, 1, 1, px);
  // Five, six and five bits: gray 128 packs as 16, 32, 16, which is 0x8410. The clamped pixel
  // below packs as 31, 41, 31, which is 0xFD3F.
  EXPECT_EQ(px[0], ((128 >> 3) << 11) | ((128 >> 2) << 5) | (128 >> 3));
  EXPECT_EQ(px[2], ((255 >> 3) << 11) | ((164 >> 2) << 5) | (255 >> 3));
}

TEST(Convert, Rgb565DecimatesAndTakesOddPixelChroma) {
  // 8 x 4 YUYV; factor 2 reads pixels x = 0, 2, 4, 6 of rows 0 and 2.
  const int w = 8, h = 4;
  std::vector<uint8_t> yuyv(2 * w * h);
  for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = static_cast<uint8_t>(i * 13 + 5);
  // Eight output pixels plus four guard values.
  std::vector<uint16_t> out(4 * 2 + 4, 0xBEEF);
  convert_yuyv_rgb565(yuyv.data(), w, h, 2, out.data());
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Output row r comes from source row 2r, and each source row is 16 bytes long.
      const uint8_t* row = &yuyv[2 * w * (2 * r)];
      const int x = 2 * c;
      // At an even x the chroma follows the luma: for c = 1, x = 2 has Y at byte 4, U at 5 and V
      // at 7.
      const YuvDelta d = YuyvChromaDelta(row[2 * x + 1], row[2 * x + 3]);
      const int R = ClampByte(row[2 * x] + d.dR), G = ClampByte(row[2 * x] + d.dG),
                B = ClampByte(row[2 * x] + d.dB);
      EXPECT_EQ(out[r * 4 + c], ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
    }
  }
  for (size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xBEEF);  // packed rows only
  // Factor 3 on 9 columns (odd x = 3): U from the byte before, V after.
  const int w3 = 10;
  std::vector<uint8_t> y3(2 * w3 * 3);
  for (size_t i = 0; i < y3.size(); ++i) y3[i] = static_cast<uint8_t>(i * 29);
  uint16_t o3[3];
  // o3 has room for three pixels, so this depends on 10 / 3 rounding down to 3 output columns.
  convert_yuyv_rgb565(y3.data(), w3, 3, 3, o3);
  const YuvDelta d3 = YuyvChromaDelta(y3[5], y3[7]);  // x = 3: U at 2x - 1, V at 2x + 1
  const int R = ClampByte(y3[6] + d3.dR), G = ClampByte(y3[6] + d3.dG),
            B = ClampByte(y3[6] + d3.dB);
  EXPECT_EQ(o3[1], ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
}

// Round trip: decode, encode at the default quality, decode again.
TEST(RoundTrip, KeepsSizeAndStaysClose) {
  // Quality 95 keeps the source's own loss small. The even size means the decode crops nothing, so
  // input and output pixels line up one to one.
  const std::vector<uint8_t> jpeg = MakeTestJpeg(320, 240, 3, 95);
  int32_t info[4] = {0, 0, 0, static_cast<int32_t>(jpeg.size())};
  uint8_t* yuyv = nullptr;
  ASSERT_EQ(getYUVFromJPEGMem(jpeg.data(), 0, info, &yuyv), 0);
  uint8_t* rgb = YuyvToNewRgb888(yuyv, 320, 240);
  ASSERT_NE(rgb, nullptr);
  std::vector<uint8_t> out(1 << 20);
  const int n = saveRGBAsJpegMem(rgb, 320, 240, out.data(), static_cast<int>(out.size()), 75);
  // yuyv is kept beyond this point, since the row-by-row encode and the PSNR loop still read it.
  free(rgb);
  ASSERT_GT(n, 0);
  // Converting row by row while encoding gives the same bytes, and the same
  // refusal when the JPEG does not fit.
  std::vector<uint8_t> rows(out.size());
  EXPECT_EQ(EncodeYuyvAsJpegMem(yuyv, 320, 240, rows.data(), static_cast<int>(rows.size()), 75), n);
  EXPECT_EQ(0, memcmp(rows.data(), out.data(), n));
  // The call is told n - 1 bytes, one too few; the 32 bytes after that are guards.
  std::vector<uint8_t> small(n - 1 + 32, 0xA5);
  EXPECT_EQ(EncodeYuyvAsJpegMem(yuyv, 320, 240, small.data(), n - 1, 75), -2);
  for (size_t i = n - 1; i < small.size(); ++i) ASSERT_EQ(small[i], 0xA5);
  int32_t info2[4] = {0, 0, 0, n};
  uint8_t* back = nullptr;
  ASSERT_EQ(getYUVFromJPEGMem(out.data(), 0, info2, &back), 0);
  EXPECT_EQ(info2[1], 320);
  EXPECT_EQ(info2[2], 240);
  // Compares luma only, which sits at the even bytes 2 * i.
  double se = 0;
  for (int i = 0; i < 320 * 240; ++i) {
    const double d = double(yuyv[2 * i]) - double(back[2 * i]);
    se += d * d;
  }
  // PSNR is 10 * log10(255^2 / mean squared error), so the 30 dB floor allows a mean squared error
  // of about 65. Identical luma gives an infinite value, which also passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (320 * 240)));
  printf("round trip luma PSNR at quality 75: %.2f dB\n", psnr);
  EXPECT_GT(psnr, 30.0);
  free(yuyv);
  free(back);
}

}  // namespace
