// JPEG encoders of packed RGB888 on libjpeg: to a file and into a caller's
// buffer. As in the decoders, libjpeg errors jump back into this file and the
// frames in between own nothing with a destructor.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "bex_log.h"
#include "jpeg_glue.h"

namespace {

struct EncodeErrorManager {
  jpeg_error_mgr pub;  // first member
  jmp_buf jump;
};

void EncodeErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<EncodeErrorManager*>(cinfo->err)->jump, 1);
}
void EncodeOutputMessage(j_common_ptr) {}

// Memory destination over the caller's buffer. libjpeg asks for room as soon
// as a buffer is full, before it knows whether more bytes follow, so the
// caller's buffer is followed by a small scratch area of our own: any byte
// that lands there means the JPEG did not fit. libjpeg never writes past the
// caller's size into the caller's memory.
struct BufferDestination {
  jpeg_destination_mgr pub;  // first member
  uint8_t* buffer;
  uint64_t size;
  int inScratch;             // the caller's buffer is full
  uint8_t scratch[64];
};

void BufferInit(j_compress_ptr cinfo) {
  BufferDestination* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
  if (d->size == 0) {
    d->inScratch = 1;
    d->pub.next_output_byte = d->scratch;
    d->pub.free_in_buffer = sizeof(d->scratch);
    return;
  }
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = static_cast<size_t>(d->size);
}
boolean BufferFull(j_compress_ptr cinfo) {
  BufferDestination* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
  if (d->inScratch) ERREXIT(cinfo, JERR_BUFFER_SIZE);  // bytes beyond the caller's size
  d->inScratch = 1;
  d->pub.next_output_byte = d->scratch;
  d->pub.free_in_buffer = sizeof(d->scratch);
  return TRUE;
}
void BufferTerm(j_compress_ptr) {}

// Bytes of JPEG in the caller's buffer, or -1 when some did not fit.
int64_t BufferUsed(const BufferDestination* d) {
  if (d->inScratch) return d->pub.next_output_byte == d->scratch ? static_cast<int64_t>(d->size) : -1;
  return static_cast<int64_t>(d->size - d->pub.free_in_buffer);
}

struct EncodeState {
  const uint8_t* rgb;
  const uint8_t* yuyv;     // when set: rows converted one at a time into row
  uint8_t* row;
  int width, height, quality;
  FILE* file;              // stdio destination when set
  BufferDestination dest;  // else the memory destination
  jpeg_compress_struct cinfo;
  EncodeErrorManager err;
  int created;
};

int EncodeBody(EncodeState* s) {
  jpeg_compress_struct* c = &s->cinfo;
  if (setjmp(s->err.jump)) return -1;
  jpeg_create_compress(c);
  s->created = 1;
  if (s->file) {
    jpeg_stdio_dest(c, s->file);
  } else {
    s->dest.pub.init_destination = BufferInit;
    s->dest.pub.empty_output_buffer = BufferFull;
    s->dest.pub.term_destination = BufferTerm;
    c->dest = &s->dest.pub;
  }
  c->image_width = static_cast<JDIMENSION>(s->width);
  c->image_height = static_cast<JDIMENSION>(s->height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, s->quality, TRUE);
  c->dct_method = JDCT_IFAST;
  jpeg_start_compress(c, TRUE);
  const uint64_t rowBytes = 3ull * static_cast<uint64_t>(s->width);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row;
    if (s->yuyv) {
      ConvertYuyvRowsRgb888(s->yuyv + 2ull * s->width * c->next_scanline, s->width, 1, s->row);
      row = s->row;
    } else {
      row = const_cast<JSAMPROW>(s->rgb + c->next_scanline * rowBytes);
    }
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return 0;
}

int Encode(EncodeState* s) {
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = EncodeErrorExit;
  s->err.pub.output_message = EncodeOutputMessage;
  // Sizes libjpeg cannot take (and a negative size would turn huge) are
  // refused by libjpeg's own checks through the error exit.
  if (s->width <= 0 || s->height <= 0) return -1;
  int result = EncodeBody(s);
  if (s->created) jpeg_destroy_compress(&s->cinfo);
  return result;
}

// Sizes a JPEG can carry; checked before anything is opened.
bool EncodableSize(int width, int height) {
  return width > 0 && height > 0 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

}  // namespace

extern "C" int saveRGBAsJpeg(const uint8_t* rgb, int width, int height, const char* path,
                             int quality) {
  // An existing file is not touched for arguments that cannot be encoded.
  if (!rgb || static_cast<unsigned>(quality) > 100u || !EncodableSize(width, height)) {
    BEX_LOGI("saveRGBAsJpeg invalid arguments");
    return kJpegEncodeInvalidArguments;
  }
  FILE* f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    BEX_LOGI("saveRGBAsJpeg invalid file name");
    return kJpegEncodeHandleOrFile;
  }
  BEX_LOGI("saveRGBAsJpeg %dX%d quality:%d buffer:0x%p", width, height, quality,
           static_cast<const void*>(rgb));
  EncodeState s;
  memset(&s, 0, sizeof(s));
  s.rgb = rgb;
  s.width = width;
  s.height = height;
  s.quality = quality;
  s.file = f;
  int result = Encode(&s);
  if (fclose(f) != 0) result = kJpegEncodeHandleOrFile;
  return result;
}

extern "C" int saveRGBAsJpegMem(const uint8_t* rgb, int width, int height, uint8_t* out,
                                int outSize, int quality) {
  if (!out || !rgb || static_cast<unsigned>(quality) > 100u || !EncodableSize(width, height)) {
    BEX_LOGI("saveRGBAsJpegMem invalid arguments");
    return kJpegEncodeInvalidArguments;
  }
  BEX_LOGI("saveRGBAsJpegMem %dX%d quality:%d buffer:0x%p", width, height, quality,
           static_cast<const void*>(rgb));
  EncodeState s;
  memset(&s, 0, sizeof(s));
  s.rgb = rgb;
  s.width = width;
  s.height = height;
  s.quality = quality;
  s.dest.buffer = out;
  s.dest.size = outSize > 0 ? static_cast<uint64_t>(outSize) : 0;
  if (Encode(&s) != 0) return kJpegEncodeInvalidArguments;
  const int64_t used = BufferUsed(&s.dest);
  return used < 0 ? kJpegEncodeInvalidArguments : static_cast<int>(used);
}

int EncodeYuyvAsJpegMem(const uint8_t* yuyv, int width, int height, uint8_t* out, int outSize,
                        int quality) {
  if (!yuyv || !EncodableSize(width, height)) {
    BEX_LOGI("saveRGBAsJpegMem invalid arguments");
    return kJpegEncodeInvalidArguments;
  }
  uint8_t* row = static_cast<uint8_t*>(malloc(3ull * static_cast<uint64_t>(width)));
  if (!row) return kJpegEncodeInvalidArguments;
  // The RGB888 rows are made one at a time as the encoder takes them; the
  // conversion's two lines come first, as for a whole-image conversion, and
  // the encoder's line after them.
  BEX_LOGI("convert_yuyv_rgb888 WxH=%dx%d outputbuffer=%x", width, height, LogHex(row));
  BEX_LOGI("convert_yuyv_rgb888 done");
  if (!out || static_cast<unsigned>(quality) > 100u) {
    free(row);
    BEX_LOGI("saveRGBAsJpegMem invalid arguments");
    return kJpegEncodeInvalidArguments;
  }
  BEX_LOGI("saveRGBAsJpegMem %dX%d quality:%d buffer:0x%p", width, height, quality,
           static_cast<void*>(row));
  EncodeState s;
  memset(&s, 0, sizeof(s));
  s.yuyv = yuyv;
  s.row = row;
  s.width = width;
  s.height = height;
  s.quality = quality;
  s.dest.buffer = out;
  s.dest.size = outSize > 0 ? static_cast<uint64_t>(outSize) : 0;
  int result = Encode(&s);
  free(row);
  if (result != 0) return kJpegEncodeInvalidArguments;
  const int64_t used = BufferUsed(&s.dest);
  return used < 0 ? kJpegEncodeInvalidArguments : static_cast<int>(used);
}
