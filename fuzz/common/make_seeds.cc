// Writes the seed corpora of the face imaging library's and the key engine's
// fuzz targets: small synthetic JPEGs in the encodings the decoders meet
// (baseline 4:2:0, 4:4:4 and 4:2:2, gray, progressive, arithmetic coding,
// restart markers, CMYK, odd sizes), the configuration records of the
// beautifier tests with faces placed on the image, a key blob made by the
// engine, and well-formed inputs of every kind of the validation target.
//
// usage: bex_fuzz_seeds <corpus folder>   (writes <folder>/<target>/seed_*)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/kiv_engine.h"
#include "zb/beautifier.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds each seed as a byte vector and writes it under the folder of its fuzz target. main stores
// the corpus folder here before it runs the four generators, because Write reads it for each path.
// The generators append fields in the order in which the target reads them, with no tags or
// padding between them, so a field added or moved in a target has to change here too. The first
// seed that cannot be made or written ends the program with status 1.
std::string gRoot;

// Creates the target's folder when needed and replaces a seed of the same name, so names must
// differ within one target. The null test comes first, which keeps fwrite from running on a file
// that did not open.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = gRoot + "/" + target;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/seed_" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

void Append(Bytes& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
// Shifts put the lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03
// 02 01.
void AppendU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- JPEG ------------------------------------------------------------------

struct JpegKind {
  const char* name;
  int width, height, components;  // 3 YCbCr from RGB, 1 gray, 4 CMYK
  int hSample, vSample;           // luma sampling of the colour kinds
  bool progressive, arithmetic;
  // MCU rows between restart markers; 0 writes none.
  int restartRows;
};

// Compresses a computed picture into memory. The order of the libjpeg calls matters: the error
// manager is set before the object is created, the colour space before jpeg_set_defaults, and the
// overrides after the defaults, which would otherwise replace them. The standard error manager
// exits the process on a fatal error, so there is no failure result to test.
Bytes EncodeJpeg(const JpegKind& k) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = static_cast<JDIMENSION>(k.width);
  c.image_height = static_cast<JDIMENSION>(k.height);
  c.input_components = k.components;
  c.in_color_space = k.components == 1 ? JCS_GRAYSCALE : (k.components == 4 ? JCS_CMYK : JCS_RGB);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  // The defaults give luma 2x2 and chroma 1x1 sampling, so changing component 0 alone is enough:
  // 2x1 makes 4:2:2 and 1x1 makes 4:4:4. Gray and CMYK keep their defaults.
  if (k.components == 3) {
    c.comp_info[0].h_samp_factor = k.hSample;
    c.comp_info[0].v_samp_factor = k.vSample;
  }
  if (k.progressive) jpeg_simple_progression(&c);
  c.arith_code = k.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = k.restartRows;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(k.width) * k.components);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < k.width; ++x) {
      for (int ch = 0; ch < k.components; ++ch) {
        // Ramps plus a checkerboard of 4x4 cells give both smooth areas and edges. For x=4, y=0,
        // ch=1 the sum is 36 + 0 + 70 + 40 = 146; larger sums wrap at 256.
        row[static_cast<size_t>(x) * k.components + ch] =
            static_cast<uint8_t>((x * 9 + y * 5 + ch * 70 + ((x / 4 + y / 4) & 1) * 40) & 0xFF);
      }
    }
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer and its size are final only after jpeg_finish_compress. Destroying the compressor
  // does not release the buffer, so it is copied here and freed separately.
  Bytes out(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

void JpegSeeds() {
  const JpegKind kinds[] = {
      {"baseline420_odd", 17, 13, 3, 2, 2, false, false, 0},
      {"baseline444", 16, 16, 3, 1, 1, false, false, 0},
      {"baseline422", 24, 10, 3, 2, 1, false, false, 0},
      {"gray", 24, 8, 1, 1, 1, false, false, 0},
      {"progressive", 20, 20, 3, 2, 2, true, false, 0},
      {"arithmetic", 16, 12, 3, 2, 2, false, true, 0},
      {"restart", 32, 32, 3, 2, 2, false, false, 1},
      {"cmyk", 8, 8, 4, 1, 1, false, false, 0},
  };
  // Control bytes: member, orientation index, adjust, encode (jpeg_fuzz.cc).
  const uint8_t controls[][4] = {
      {0, 0, 0, 0x81}, {1, 1, 0, 0x21}, {2, 2, 0, 0}, {3, 3, 40, 0}, {0, 2, 90, 0x41},
  };
  int n = 0;
  for (const JpegKind& k : kinds) {
    const Bytes jpeg = EncodeJpeg(k);
    // Each kind once, under the next control in turn; the baseline also
    // under every control.
    const int uses = (n == 0) ? 5 : 1;
    for (int u = 0; u < uses; ++u) {
      // The baseline has n = 0 and walks through controls 0 to 4; gray, with n = 3, gets control
      // 3, and arithmetic, with n = 5, wraps to 0. Both fives must match the length of the
      // controls table.
      const uint8_t* ctl = controls[(n + u) % 5];
      Bytes seed(ctl, ctl + 4);
      Append(seed, jpeg.data(), jpeg.size());
      Write("bex_jpeg", std::string(k.name) + "_" + std::to_string(u), seed);
    }
    ++n;
  }
}

// ---- Beautifier ------------------------------------------------------------

ZbConfig AllPresent(uint32_t size, uint8_t level) {
  // Fills the whole structure even when size declares less; the fuzz target cuts the record to its
  // size word.
  ZbConfig c;
  // The structure is later written out as raw bytes, so whatever is not assigned below must start
  // as zero.
  memset(&c, 0, sizeof(c));
  c.size = size;
  c.flags = 3;
  c.smoothingQuality = 3;
  c.smoothing = {16, level, {}, 1, 1};
  c.toning = {20, level, {}, 1, 1, 200, 160, 140, 0};
  c.teethWhitening = {8, level, {}};
  c.eyesEnhancement = {8, level, {}};
  c.eyesEnlargement = {8, level, {}};
  c.deflash = {8, level, {}};
  c.faceSlimming = {8, level, {}};
  c.catchlight = {12, level, {}, 1};
  c.blush = {8, level, 220, 120, 120};
  c.mascara = {8, level, 1, 1, 0};
  c.eyeshadow = {16, level, 1, {{90, 60, 120}, {120, 90, 150}, {200, 180, 200}}, 0};
  c.lipstick = {12, level, 0, 180, 40, 60, {}};
  c.eyeliner = {8, level, 1, {}};
  c.lipliner = {12, level, 0, 150, 30, 50, {}};
  c.lipSharpening = {8, level, 1, {}};
  c.eyeCircles = {8, level, {}};
  c.blemish = {8, level, {}};
  return c;
}

// A face on an image of w x h pixels (coordinates given as bytes scaled to
// the sides): face rectangle, eyes, mouth and 68 landmarks.
void AppendFace(Bytes& out, int32_t id, bool landmarks) {
  // With landmarks the byte is 7: bits 2-3 hold 1, which makes ReadFace use its fixed count and
  // read none from the input, so no count is appended after the points.
  out.push_back(static_cast<uint8_t>(1 | (landmarks ? 2 | 4 : 0)));  // inside, 250 points
  AppendU32(out, static_cast<uint32_t>(id));
  // ReadFace scales these by side / 256. On a 64x64 image the face becomes x 12, y 10, width 40,
  // height 44.
  const uint8_t face[4] = {48, 40, 160, 176};
  const uint8_t leftEye[4] = {80, 96, 32, 24};
  const uint8_t rightEye[4] = {144, 96, 32, 24};
  const uint8_t mouth[4] = {104, 168, 48, 24};
  Append(out, face, 4);
  Append(out, leftEye, 4);
  Append(out, rightEye, 4);
  Append(out, mouth, 4);
  AppendU32(out, 0);  // roll
  AppendU32(out, 0);  // out-of-plane
  AppendU32(out, 2);  // age class
  AppendU32(out, 8);  // gender class
  // Without the landmark bit ReadFace stops here too, so the next face must follow directly.
  if (!landmarks) return;
  // Brows, eye rings, nose, outer lip, contour, inner lip, roughly placed.
  for (int k = 0; k < 68; ++k) {
    int x = 128, y = 128;
    // All positions stay below 256, so the casts to a byte lose nothing; the contour reaches
    // furthest right, at 52 + 9 * 17 = 205.
    if (k < 6) { x = 70 + 8 * k; y = 84; }
    else if (k < 12) { x = 140 + 8 * (k - 6); y = 84; }
    else if (k < 18) { x = 84 + 5 * (k - 12); y = 104 + ((k & 1) ? 4 : -4); }
    else if (k < 24) { x = 148 + 5 * (k - 18); y = 104 + ((k & 1) ? 4 : -4); }
    else if (k < 32) { x = 120 + 2 * (k - 24); y = 120 + 4 * (k - 24); }
    else if (k < 44) { x = 104 + 4 * (k - 32); y = 176 + ((k < 38) ? -6 : 6); }
    else if (k < 62) { x = 52 + 9 * (k - 44); y = 120 + 3 * (k - 44); }
    else { x = 110 + 6 * (k - 62); y = 178; }
    out.push_back(static_cast<uint8_t>(x));
    out.push_back(static_cast<uint8_t>(y));
  }
}

void BeautifierSeeds() {
  struct Case {
    const char* name;
    uint8_t ops, format, width, height, faces;
    uint32_t sizeA, sizeB;
    uint8_t levelB;
    bool landmarks;
  };
  // Formats: 0 YUYV, 3 I420, 6 NV21, 4 YUV444 planar (config_fuzz.cc).
  const Case cases[] = {
      {"yuyv_smooth", 0x05, 0, 62, 62, 1, 192, 192, 128, true},
      {"nv21_all", 0x0F, 6, 62, 62, 2, 192, 192, 200, true},
      {"i420_noface", 0x85, 3, 30, 40, 0, 192, 192, 64, false},
      {"yuv444_base", 0x7F, 4, 40, 40, 1, 80, 92, 90, false},
      {"yuyv_sizes", 0x01, 0, 10, 10, 0, 84, 88, 10, false},
  };
  for (const Case& c : cases) {
    // In the target's order: operations, failing allocation (0, none), format, width, height,
    // faces, cancelling call (0, never), and misc, where 1 asks for the report. A width byte of 62
    // gives 2 + 62 = 64 pixels.
    Bytes seed = {c.ops, 0, c.format, c.width, c.height, c.faces, 0, 1};
    const ZbConfig a = AllPresent(c.sizeA, 0);
    const ZbConfig b = AllPresent(c.sizeB, c.levelB);
    // Both records go in at full length whatever their size word says, because ReadConfig consumes
    // a full ZbConfig before it shortens the copy. Appending only the declared 80 bytes of
    // yuv444_base would shift every later field.
    Append(seed, &a, sizeof(a));
    Append(seed, &b, sizeof(b));
    const ZbPreprocessConfig pre = {12, 50, 50};
    Append(seed, &pre, sizeof(pre));
    for (int i = 0; i < c.faces; ++i) AppendFace(seed, i + 1, c.landmarks);
    Write("zb_config", c.name, seed);
  }
}

// ---- Key engine -------------------------------------------------------------

void KeyBlobSeeds() {
  SetFakeKlKey(0x0102030405060708ull, 0x1112131415161718ull);
  int32_t length = 0;
  uint8_t* blob = KlKeyGet(&length);
  if (blob == nullptr) {
    fprintf(stderr, "cannot make a key blob\n");
    exit(1);
  }
  Bytes raw = {0, 1};
  Append(raw, blob, static_cast<size_t>(length));
  Write("kiv_key_blob", "engine_blob", raw);
  // The blob is this function's to free, and raw already holds a copy of it.
  free(blob);
  KlKeyFree();
  // Framed blobs: R of a pattern, then the ciphertext or payload.
  for (int mode = 1; mode <= 2; ++mode) {
    Bytes seed = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode == 2 ? 4 : 0)};
    for (int i = 0; i < KIV_BLOB_RANDOM_SIZE; ++i) seed.push_back(static_cast<uint8_t>(i * 7));
    seed.push_back(mode == 1 ? 6 : KIV_BLOB_PAYLOAD_SIZE);
    const int n = mode == 1 ? 96 : KIV_BLOB_PAYLOAD_SIZE;
    // The first byte is 1 where the pattern would give 0; later ones are cut to a byte, so i = 95
    // gives 285, stored as 29.
    for (int i = 0; i < n; ++i) seed.push_back(static_cast<uint8_t>(i == 0 ? 1 : i * 3));
    Write("kiv_key_blob", "framed_" + std::to_string(mode), seed);
  }
}

void ValidationSeeds() {
  struct Case {
    const char* name;
    uint8_t op, flags;
    uint32_t type;
    int32_t sequence, mask;
    uint8_t encType;
    int plainSize;  // -1: no plaintext (raw reply or token)
  };
  const Case cases[] = {
      {"confirm", 0, 7, 1, 41, 0, 1, 4},
      {"confirm_ctr", 0, 7, 4, -7, 0, 1, 4},
      {"newkey", 1, 7, 2, 1000, 0x5a5a5a5a, 1, KIV_FAILED_REPLY_PLAIN_SIZE},
      {"token", 2, 1, 0, 12, 0, 2, -1},
      {"newkey_token", 3, 7, 3, 5, 77, 9, KIV_FAILED_REPLY_PLAIN_SIZE},
      {"raw_reply", 0, 1, 1, 3, 0, 1, -1},
  };
  for (const Case& c : cases) {
    Bytes seed = {c.op, c.flags};
    AppendU32(seed, c.type);
    // The cast keeps the bit pattern of a negative number: -7 is appended as F9 FF FF FF.
    AppendU32(seed, static_cast<uint32_t>(c.sequence));
    AppendU32(seed, static_cast<uint32_t>(c.mask));
    seed.push_back(c.encType);
    for (int i = 0; i < KIV_KEY_BYTES_SIZE; ++i) seed.push_back(static_cast<uint8_t>(0x30 + i));
    // The tail depends on the case: plaintext follows its length byte, a raw reply with op 0 is 16
    // bytes without a length, and the token case adds nothing.
    if (c.plainSize >= 0) {
      seed.push_back(static_cast<uint8_t>(c.plainSize));
      for (int i = 0; i < c.plainSize; ++i) seed.push_back(static_cast<uint8_t>(i * 5 + 1));
    } else if (c.op == 0) {
      for (int i = 0; i < 16; ++i) seed.push_back(static_cast<uint8_t>(i));
    }
    Write("kiv_validation", c.name, seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage returns 2, which sets it apart from the 1 of a seed that failed.
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  JpegSeeds();
  BeautifierSeeds();
  KeyBlobSeeds();
  ValidationSeeds();
  return 0;
}
