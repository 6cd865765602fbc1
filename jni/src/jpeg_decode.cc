// JPEG decoders to YUYV on libjpeg. The libjpeg calls and the setjmp that
// catches their errors stay in this file; the frames between setjmp and the
// error exit own nothing with a destructor, and every resource sits in a
// DecodeState that the cleanup path releases.
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "bex_log.h"
#include "jpeg_glue.h"

namespace {

// The three decoders differ in their source, output and trace lines.
struct DecodeTexts {
  const char* created;  // null: no line
  const char* readHeader;
  const char* information;
  const char* storedSize;
  const char* components;
  const char* colourSpace;
  const char* noMemory;
  const char* startDecompress;
  const char* started;
  const char* rotating270;
  const char* modified270;
  const char* rotatingOther;
  const char* done;
};

const DecodeTexts kMemTexts = {
    nullptr,
    "getYUVFromJPEGMem jpeg_read_header",
    "getYUVFromJPEGMem JPEG File Information: \n",
    "getYUVFromJPEGMem Image width and height: %d pixels and %d pixels.\n",
    "getYUVFromJPEGMem Color components per pixel: %d.\n",
    "getYUVFromJPEGMem Color space: %d.\n",
    "getYUVFromJPEGMem Can't allocate memory: \n",
    "getYUVFromJPEGMem jpeg_start_decompress 1",
    "getYUVFromJPEGMem Output width and height: %dx%d orientation: %d.\n",
    "getYUVFromJPEGMem rotating 270 deg image",
    "getYUVFromJPEGMem Modified for orientation 270.\n",
    "getYUVFromJPEGMem rotating %d deg image",
    "getYUVFromJPEGMem done",
};

const DecodeTexts kFileTexts = {
    nullptr,
    "getYuv jpeg_read_header",
    "getYuv JPEG File Information: \n",
    "getYuv Image width and height: %d pixels and %d pixels.\n",
    "getYuv Color components per pixel: %d.\n",
    "getYuv Color space: %d.\n",
    "getYuv Can't allocate memory: \n",
    "getYUV jpeg_start_decompress 1",
    "getYUV Output width and height: %dx%d orientation: %d.\n",
    "getYUV rotating 270 deg image",
    "getYUV Modified for orientation 270.\n",
    "getYUV rotating %d deg image",
    "getYuv done",
};

const DecodeTexts kArrayTexts = {
    "jniGetYuv jpeg_create_decompress",
    "jniGetYuv jpeg_read_header",
    "jniGetYuv JPEG File Information: \n",
    "jniGetYuv Image width and height: %d pixels and %d pixels.\n",
    "jniGetYuv Color components per pixel: %d.\n",
    "jniGetYuv Color space: %d.\n",
    nullptr,
    "jniGetYuv jpeg_start_decompress 1",
    "jniGetYuv Output width and height: %dx%d orientation: %d.\n",
    "jniGetYuv rotating 270 deg image",
    nullptr,
    "jniGetYuv rotating %d deg image",
    "jniGetYuv done",
};

// Error manager: the standard one with its exit replaced by a jump back into
// the decoder, and corrupt-data warnings remembered so that a damaged or
// truncated stream fails instead of coming back padded with gray.
struct GlueErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands back its address
  jmp_buf jump;
  int corrupt;
};

void GlueErrorExit(j_common_ptr cinfo) {
  GlueErrorManager* err = reinterpret_cast<GlueErrorManager*>(cinfo->err);
  longjmp(err->jump, 1);
}

void GlueEmitMessage(j_common_ptr cinfo, int level) {
  GlueErrorManager* err = reinterpret_cast<GlueErrorManager*>(cinfo->err);
  if (level < 0 && err->pub.msg_code != JWRN_EXTRANEOUS_DATA) err->corrupt = 1;
  if (level < 0) err->pub.num_warnings++;
}

void GlueOutputMessage(j_common_ptr) {}

// What one decode works on. Plain data only: the cleanup path reads it after
// a jump.
struct DecodeState {
  const DecodeTexts* texts;
  int intoArray;         // jniGetYuv: stored height, caller's buffer
  FILE* file;            // closed by the decoder when set
  const uint8_t* data;   // memory source
  uint64_t size;
  int32_t orientation;
  int32_t* info;         // new-buffer members: info[0..2] (memory: [3])
  int infoHasSize;
  uint8_t** outSlot;     // new-buffer members: where the buffer goes
  uint8_t* dest;         // jniGetYuv: the caller's buffer
  uint64_t capacity;
  // Working state.
  jpeg_decompress_struct cinfo;
  GlueErrorManager err;
  int created;
  uint8_t* band;         // kBandRows decoded rows
  uint8_t* output;
  int ownsOutput;        // the new buffer is freed again on failure
};

// Logs one of the trace texts above. They are printf formats from the const
// tables of this file, so the format check does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  __android_log_vprint(ANDROID_LOG_INFO, kBexLogTag, format, ap);
  va_end(ap);
}
#pragma GCC diagnostic pop

inline uint8_t Avg(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Rows decoded per band. The rotations write each band as tiles: every
// output row receives 2 x kBandRows consecutive bytes per band instead of one
// byte pair per source row, so the writes stay within few cache lines.
inline constexpr int32_t kBandRows = 32;
static_assert(kBandRows % 2 == 0, "bands keep the source row pairs together");

// Four consecutive output bytes in one store.
inline void Put4(uint8_t* p, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t v[4] = {b0, b1, b2, b3};
  memcpy(p, v, 4);
}

// Writes n decoded source rows r0..r0+n-1 (stored width pixels of Y, Cb, Cr,
// rowBytes apart in band) into the output of stride `stride`. W: the even
// source width; H: the rows used. r0 is even; n is even except for the last
// band of jniGetYuv at an odd height.
void WriteBand(const DecodeState* s, const uint8_t* band, uint64_t rowBytes, int32_t r0, int32_t n,
               int32_t W, int32_t H, uint8_t* out, uint64_t stride) {
  const int32_t o = s->orientation;
  const int32_t pairs = n & ~1;
  if (o == 90) {
    // Source row r becomes output column r, source column x output row
    // W-1-x; Y at byte 2r of the output row, the pair's chroma at 2r + 1.
    // Output rows 2k and 2k+1 share chroma averaged over source columns
    // W-2-2k and W-1-2k: U (Cb) from even source rows, V (Cr) from odd ones.
    for (int32_t k = 0; 2 * k < W; ++k) {
      const int32_t c1 = 3 * (W - 1 - 2 * k), c0 = 3 * (W - 2 - 2 * k);
      uint8_t* o0 = out + static_cast<uint64_t>(2 * k) * stride + 2 * static_cast<uint64_t>(r0);
      uint8_t* o1 = o0 + stride;
      int32_t i = 0;
      for (; i < pairs; i += 2) {
        const uint8_t* a = band + static_cast<uint64_t>(i) * rowBytes;  // even row
        const uint8_t* b = a + rowBytes;
        const uint8_t u = Avg(a[c0 + 1], a[c1 + 1]);
        const uint8_t v = Avg(b[c0 + 2], b[c1 + 2]);
        Put4(o0 + 2 * i, a[c1], u, b[c1], v);
        Put4(o1 + 2 * i, a[c0], u, b[c0], v);
      }
      if (i < n) {  // the last row of an odd height: Y and U only
        const uint8_t* a = band + static_cast<uint64_t>(i) * rowBytes;
        const uint8_t u = Avg(a[c0 + 1], a[c1 + 1]);
        o0[2 * i] = a[c1];
        o0[2 * i + 1] = u;
        o1[2 * i] = a[c0];
        o1[2 * i + 1] = u;
      }
    }
    return;
  }
  if (o == 270) {
    // Source row r becomes output column H-1-r, source column x output row x;
    // Y at byte 2(H-1-r) of the output row, the pair's chroma after it. Rows
    // r0+i+1 and r0+i fill the four bytes ending at row r0+i's chroma.
    const uint64_t first = 2 * static_cast<uint64_t>(H - 1 - r0);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* o8 = out + static_cast<uint64_t>(x) * stride + first;
      const uint64_t px = 3 * static_cast<uint64_t>(x);
      if (!s->intoArray) {
        // Pair m (output columns 2m, 2m+1) takes U and V from source rows
        // H-2-2m (even) and H-1-2m (odd) at the same column.
        for (int32_t i = 0; i < pairs; i += 2) {
          const uint8_t* a = band + static_cast<uint64_t>(i) * rowBytes + px;  // even row
          const uint8_t* b = a + rowBytes;
          Put4(o8 - 2 * static_cast<int64_t>(i) - 2, b[0], Avg(a[1], b[1]), a[0],
               Avg(a[2], b[2]));
        }
        continue;
      }
      // jniGetYuv: the 90-degree rule. The row at output column 2m gives U,
      // the one at 2m+1 gives V, each averaged over source columns 2k and
      // 2k+1 for output rows 2k and 2k+1.
      const uint64_t p0 = 3 * static_cast<uint64_t>(x & ~1), p1 = p0 + 3;
      const int32_t cEven = ((H - 1 - r0) & 1) ? 2 : 1;  // chroma of rows r0 + 2j
      const int32_t cOdd = 3 - cEven;
      int32_t i = 0;
      for (; i < pairs; i += 2) {
        const uint8_t* a = band + static_cast<uint64_t>(i) * rowBytes;
        const uint8_t* b = a + rowBytes;
        Put4(o8 - 2 * static_cast<int64_t>(i) - 2, b[px], Avg(b[p0 + cOdd], b[p1 + cOdd]), a[px],
             Avg(a[p0 + cEven], a[p1 + cEven]));
      }
      if (i < n) {
        const uint8_t* a = band + static_cast<uint64_t>(i) * rowBytes;
        uint8_t* p = o8 - 2 * static_cast<int64_t>(i);
        p[0] = a[px];
        p[1] = Avg(a[p0 + cEven], a[p1 + cEven]);
      }
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* row = band + static_cast<uint64_t>(i) * rowBytes;
    uint8_t* o8 = out + static_cast<uint64_t>(r0 + i) * stride;
    for (int32_t m = 0; 2 * m < W; ++m) {
      const uint8_t* p = row + 6 * m;
      Put4(o8 + 4 * m, p[0], Avg(p[1], p[4]), p[3], Avg(p[2], p[5]));
    }
  }
}

// The decode itself; returns through the error exit on any libjpeg error.
// Everything it takes is recorded in s for Cleanup.
int32_t DecodeBody(DecodeState* s) {
  const DecodeTexts* t = s->texts;
  jpeg_decompress_struct* cinfo = &s->cinfo;
  if (setjmp(s->err.jump)) return kJpegNoData;
  jpeg_create_decompress(cinfo);
  s->created = 1;
  if (t->created) BEX_LOGI("%s", t->created);
  if (s->file) {
    jpeg_stdio_src(cinfo, s->file);
  } else {
    jpeg_mem_src(cinfo, s->data, static_cast<unsigned long>(s->size));
  }
  BEX_LOGI("%s", t->readHeader);
  jpeg_read_header(cinfo, TRUE);
  BEX_LOGI("%s", t->information);
  LogText(t->storedSize, static_cast<int>(cinfo->image_width),
           static_cast<int>(cinfo->image_height));
  LogText(t->components, cinfo->num_components);
  LogText(t->colourSpace, static_cast<int>(cinfo->jpeg_color_space));
  if (s->err.corrupt) return kJpegNoData;

  const int32_t W = static_cast<int32_t>(cinfo->image_width & ~1u);
  const int32_t H = static_cast<int32_t>(s->intoArray ? cinfo->image_height
                                                      : (cinfo->image_height & ~1u));
  const uint64_t bytes = 2ull * static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  const int rotated = s->orientation == 90 || s->orientation == 270;
  if (W == 0 || H == 0) return kJpegNoData;  // nothing would be decoded
  if (s->intoArray) {
    if (bytes > s->capacity) return kJpegNoData;
    s->output = s->dest;
  } else {
    s->info[0] = static_cast<int32_t>(GT_FORMAT_YUYV);
    s->info[1] = W;
    s->info[2] = H;
    if (s->infoHasSize) s->info[3] = bytes > kJpegMaxYuyvBytes ? -1 : static_cast<int32_t>(bytes);
    s->output = bytes > kJpegMaxYuyvBytes ? nullptr : static_cast<uint8_t*>(malloc(bytes));
    s->ownsOutput = 1;
    *s->outSlot = s->output;
    if (!s->output) {
      BEX_LOGI("%s", t->noMemory);
      return kJpegNoMemory;
    }
  }

  cinfo->out_color_space = JCS_YCbCr;
  BEX_LOGI("%s", t->startDecompress);
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 3 || cinfo->output_width != cinfo->image_width) {
    return kJpegNoData;
  }
  const uint64_t rowBytes = 3ull * cinfo->output_width;
  s->band = static_cast<uint8_t*>(malloc(rowBytes * kBandRows));
  if (!s->band) return kJpegNoMemory;
  LogText(t->started, static_cast<int>(cinfo->output_width),
           static_cast<int>(cinfo->output_height), s->orientation);
  if (rotated && !s->intoArray) {
    s->info[1] = H;
    s->info[2] = W;
  }
  const uint64_t stride = 2ull * static_cast<uint64_t>(rotated ? H : W);
  if (s->orientation == 270) {
    BEX_LOGI("%s", t->rotating270);
  } else if (s->orientation != 90) {
    LogText(t->rotatingOther, s->orientation);
  }
  for (int32_t r0 = 0; r0 < H; r0 += kBandRows) {
    const int32_t n = H - r0 < kBandRows ? H - r0 : kBandRows;
    for (int32_t got = 0; got < n;) {
      JSAMPROW rp[kBandRows];
      for (int32_t i = got; i < n; ++i) rp[i - got] = s->band + static_cast<uint64_t>(i) * rowBytes;
      const JDIMENSION read = jpeg_read_scanlines(cinfo, rp, static_cast<JDIMENSION>(n - got));
      if (read == 0) return kJpegNoData;
      got += static_cast<int32_t>(read);
    }
    if (s->err.corrupt) return kJpegNoData;
    WriteBand(s, s->band, rowBytes, r0, n, W, H, s->output, stride);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rp = s->band;
    if (jpeg_read_scanlines(cinfo, &rp, 1) != 1) return kJpegNoData;
  }
  if (s->orientation == 270 && t->modified270) BEX_LOGI("%s", t->modified270);
  jpeg_finish_decompress(cinfo);
  if (s->err.corrupt) return kJpegNoData;
  return kJpegOk;
}

int32_t Decode(DecodeState* s) {
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = GlueErrorExit;
  s->err.pub.emit_message = GlueEmitMessage;
  s->err.pub.output_message = GlueOutputMessage;
  s->err.corrupt = 0;
  int32_t result = DecodeBody(s);
  // Single cleanup for every path, including the error exit.
  free(s->band);
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  if (s->file) fclose(s->file);
  if (result != kJpegOk && s->ownsOutput) {
    free(s->output);
    *s->outSlot = nullptr;
  }
  if (result == kJpegOk) BEX_LOGI("%s", s->texts->done);
  return result;
}

}  // namespace

int32_t getYUVFromJPEGMem(const uint8_t* data, int32_t orientation, int32_t* info, uint8_t** out) {
  const int32_t size = info ? info[3] : 0;
  BEX_LOGI("getYUVFromJPEGMem buffer=%p size=%d", static_cast<const void*>(data), size);
  if (!data || size <= 0 || !out) {
    BEX_LOGE("Error jpeg data\n!");
    return kJpegNoData;
  }
  DecodeState s;
  memset(&s, 0, sizeof(s));
  s.texts = &kMemTexts;
  s.data = data;
  s.size = static_cast<uint64_t>(size);
  s.orientation = orientation;
  s.info = info;
  s.infoHasSize = 1;
  s.outSlot = out;
  return Decode(&s);
}

int32_t gGetYuv(const char* path, int32_t orientation, int32_t* info, uint8_t** out) {
  BEX_LOGI("gGetYuv  file=%s", path ? path : "(null)");
  FILE* f = path && info && out ? fopen(path, "rb") : nullptr;
  if (!f) {
    BEX_LOGE("Error opening jpeg file %s\n!", path ? path : "(null)");
    return kJpegNoData;
  }
  DecodeState s;
  memset(&s, 0, sizeof(s));
  s.texts = &kFileTexts;
  s.file = f;
  s.orientation = orientation;
  s.info = info;
  s.outSlot = out;
  return Decode(&s);
}

int32_t GetYuvIntoBuffer(const char* path, int32_t orientation, uint8_t* out, uint64_t capacity) {
  FILE* f = path && out ? fopen(path, "rb") : nullptr;
  if (!f) {
    BEX_LOGE("Error opening jpeg file %s\n!", path ? path : "(null)");
    return kJpegNoData;
  }
  DecodeState s;
  memset(&s, 0, sizeof(s));
  s.texts = &kArrayTexts;
  s.intoArray = 1;
  s.file = f;
  s.orientation = orientation;
  s.dest = out;
  s.capacity = capacity;
  return Decode(&s);
}

namespace {

struct InfoState {
  jpeg_decompress_struct cinfo;
  GlueErrorManager err;
  int created;
  FILE* file;
  int32_t* info;
};

int32_t InfoBody(InfoState* s) {
  if (setjmp(s->err.jump)) return kJpegNoData;
  BEX_LOGI("jniGetJpegInfo  jpeg_create_decompress");
  jpeg_create_decompress(&s->cinfo);
  s->created = 1;
  jpeg_stdio_src(&s->cinfo, s->file);
  jpeg_read_header(&s->cinfo, TRUE);
  s->info[0] = static_cast<int32_t>(GT_FORMAT_YUYV);
  s->info[1] = static_cast<int32_t>(s->cinfo.image_width & ~1u);
  s->info[2] = static_cast<int32_t>(s->cinfo.image_height);
  return kJpegOk;
}

}  // namespace

int32_t GetJpegInfo(const char* path, int32_t* info) {
  FILE* f = path && info ? fopen(path, "rb") : nullptr;
  if (!f) {
    BEX_LOGE("\tError opening jpeg file %s\n!", path ? path : "(null)");
    return kJpegNoData;
  }
  InfoState s;
  memset(&s, 0, sizeof(s));
  s.file = f;
  s.info = info;
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = GlueErrorExit;
  s.err.pub.emit_message = GlueEmitMessage;
  s.err.pub.output_message = GlueOutputMessage;
  int32_t result = InfoBody(&s);
  BEX_LOGI("jniGetJpegInfo  jpeg_destroy_decompress");
  if (s.created) jpeg_destroy_decompress(&s.cinfo);
  fclose(f);
  return result;
}
