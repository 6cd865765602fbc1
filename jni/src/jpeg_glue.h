// JPEG glue of the JNI binding: JPEG decoders that produce YUYV (optionally
// turned by 90 or 270 degrees), the header query, the two exported JPEG
// encoders of packed RGB888, and the fixed-point YUYV to RGB conversions.
//
// Every libjpeg failure returns a result code (the error manager jumps back
// into the glue); no call ends the process, and no output buffer is written
// past its size.
#pragma once

#include <stdint.h>

#include "gt/types.h"

// Decoder results.
inline constexpr int32_t kJpegOk = 0;
inline constexpr int32_t kJpegNoData = -1;    // no data, unopenable file or bad JPEG
inline constexpr int32_t kJpegNoMemory = -2;  // the output buffer cannot be allocated

// The decoders never make a buffer above this many bytes (it must fit the
// int32 sizes of the Java info array and of the handle's buffers).
inline constexpr uint64_t kJpegMaxYuyvBytes = 0x7FFFFFFF;

// Decodes info[3] bytes of JPEG at data into a new YUYV buffer (C library,
// stored in *out before it is checked); fills info[0..3] (format, width and
// height after rotation, buffer size). 0, -1 or -2.
int32_t getYUVFromJPEGMem(const uint8_t* data, int32_t orientation, int32_t* info, uint8_t** out);
// The same from a file; fills info[0..2].
int32_t gGetYuv(const char* path, int32_t orientation, int32_t* info, uint8_t** out);
// The decoder behind jniGetYuv: writes the file's YUYV image (stored height
// kept, 270 degrees with the 90-degree chroma rule) into out, refusing with -1
// before writing anything when capacity is below 2 x width x height bytes.
int32_t GetYuvIntoBuffer(const char* path, int32_t orientation, uint8_t* out, uint64_t capacity);
// Header only: info[0] = GT_FORMAT_YUYV, info[1] = stored width & ~1,
// info[2] = stored height. 0, or -1 when the file cannot be opened or read.
int32_t GetJpegInfo(const char* path, int32_t* info);

// Encoder results besides 0 and a byte count; the image output natives pass
// them on (-1 also for a missing or non-YUYV handle).
inline constexpr int kJpegEncodeHandleOrFile = -1;      // the file cannot be created or written
inline constexpr int kJpegEncodeInvalidArguments = -2;  // or the JPEG does not fit

// Encoders of packed RGB888 (rows of width x 3 bytes).
// 0 on success; -2 null rgb or quality outside 0..100; -1 file not created
// or not written.
extern "C" BEX_EXPORT int saveRGBAsJpeg(const uint8_t* rgb, int width, int height,
                                        const char* path, int quality);
// Number of JPEG bytes written into out; -2 for null buffers, a quality
// outside 0..100, or a JPEG that does not fit in outSize bytes (nothing is
// written past out + outSize).
extern "C" BEX_EXPORT int saveRGBAsJpegMem(const uint8_t* rgb, int width, int height,
                                           uint8_t* out, int outSize, int quality);

// YUYV to RGB of one pixel pair's shared chroma (exposed for tests).
struct YuvDelta {
  int32_t dR, dG, dB;
};
YuvDelta YuyvChromaDelta(uint8_t u, uint8_t v);
inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Walks width / 2 pixel pairs per row for height rows over packed YUYV
// (4 source bytes per pair) into packed RGB888 / ARGB outputs.
void convert_yuyv_rgb888(const uint8_t* yuyv, int32_t width, int32_t height, uint8_t* rgb);
void convert_yuyv_argb(const uint8_t* yuyv, int32_t width, int32_t height, uint32_t* argb);
// The same without log lines, for rows converted one at a time.
void ConvertYuyvRowsRgb888(const uint8_t* yuyv, int32_t width, int32_t height, uint8_t* rgb);
// saveRGBAsJpegMem of the RGB888 form of a YUYV image, converting one row at
// a time just before it is encoded (the bytes are those of converting the
// whole image first); same results. Logs the conversion's two lines, then the
// encoder's.
int EncodeYuyvAsJpegMem(const uint8_t* yuyv, int width, int height, uint8_t* out, int outSize,
                        int quality);
// Decimated draw into packed RGB_565: output (width / factor) x (height /
// factor) pixels from YUYV of width x height (stride 2 x width).
void convert_yuyv_rgb565(const uint8_t* yuyv, int32_t width, int32_t height, int32_t factor,
                         uint16_t* out);
// The RGB888 copy of a YUYV image, from the C library (null on failure);
// the caller frees it with free().
uint8_t* YuyvToNewRgb888(const uint8_t* yuyv, int32_t width, int32_t height);
