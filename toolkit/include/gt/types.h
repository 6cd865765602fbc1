// Types and codes shared by every component of the face imaging library:
// result codes, pixel-format codes, rectangles, points and the image
// descriptor.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Result codes. Every operation returns 0 or one of these (components may add
// their own negative codes, documented where they are returned).
enum ZbResult : int32_t {
  ZB_OK = 0,
  ZB_FAILED = -1,
  ZB_ABORTED = -2,             // stopped by a progress callback
  ZB_NO_MEMORY = -3,
  ZB_INVALID_ARGUMENT = -4,
  ZB_UNSUPPORTED = -6,
  ZB_UNSUPPORTED_FORMAT = -7,
  ZB_NOT_REQUESTED = 96,       // informational statuses
  ZB_NOT_APPLICABLE = 97,
  ZB_CANCELLED = 98,
  ZB_PARTIAL = 99,
};

// Progress callback: (context, phase, value); phase 0 announces the total
// work, 1 reports progress, 2 ends the call. A non-zero answer cancels.
typedef int32_t (*ZbProgressCallback)(void* context, int32_t phase, int32_t value);

// ---------------------------------------------------------------------------
// Pixel-format codes.
//   bits 28-31 family, 24-27 sample size (0 = 8 bit, 1 = 16 bit),
//   20-23 plane layout (bits 20-21: planes in use minus one), 0-19 order.
typedef uint32_t GtFormat;

enum GtFormatFamily : uint32_t {
  GT_FAMILY_YUV444 = 1,
  GT_FAMILY_YUV422 = 2,
  GT_FAMILY_YUV420 = 3,
  GT_FAMILY_GRAY = 4,
  GT_FAMILY_RGB = 5,
};

inline constexpr uint32_t kGtFamilyShift = 28;
inline constexpr uint32_t kGtFamilyMask = 0xF;
inline constexpr uint32_t kGtSampleShift = 24;
inline constexpr uint32_t kGtSampleMask = 0xF;
inline constexpr uint32_t kGtLayoutShift = 20;
inline constexpr uint32_t kGtPlaneCountMask = 0x3;
inline constexpr uint32_t kGtOrderMask = 0xFFFFF;

constexpr uint32_t GtFormatFamilyOf(GtFormat f) { return (f >> kGtFamilyShift) & kGtFamilyMask; }
constexpr uint32_t GtFormatSampleSizeOf(GtFormat f) { return (f >> kGtSampleShift) & kGtSampleMask; }
constexpr int32_t GtFormatPlaneCount(GtFormat f) {
  return static_cast<int32_t>((f >> kGtLayoutShift) & kGtPlaneCountMask) + 1;
}
constexpr uint32_t GtFormatOrderOf(GtFormat f) { return f & kGtOrderMask; }

// Codes the system processes; the rest of the vocabulary is known to
// GtBytesPerPixel only.
inline constexpr GtFormat GT_FORMAT_YUV444 = 0x10000001;           // Y U V per pixel
inline constexpr GtFormat GT_FORMAT_YUV444_PLANAR = 0x10200001;    // planes Y, U, V
inline constexpr GtFormat GT_FORMAT_YUYV = 0x20000001;             // Y0 U Y1 V
inline constexpr GtFormat GT_FORMAT_UYVY = 0x20000002;             // U Y0 V Y1
inline constexpr GtFormat GT_FORMAT_YVYU = 0x20000003;             // Y0 V Y1 U
inline constexpr GtFormat GT_FORMAT_YUV422_SEMIPLANAR = 0x20100001;
inline constexpr GtFormat GT_FORMAT_YUV422_PLANAR = 0x20200001;    // planes Y, U, V
inline constexpr GtFormat GT_FORMAT_NV12 = 0x30100001;             // plane 1: U V pairs
inline constexpr GtFormat GT_FORMAT_NV21 = 0x30100002;             // plane 1: V U pairs
inline constexpr GtFormat GT_FORMAT_I420 = 0x30200001;             // planes Y, U, V
inline constexpr GtFormat GT_FORMAT_GRAY = 0x40000001;
inline constexpr GtFormat GT_FORMAT_RGB24 = 0x50000001;            // R G B bytes
inline constexpr GtFormat GT_FORMAT_RGBX32 = 0x50000004;           // R G B and a spare byte

// ---------------------------------------------------------------------------
// Geometry. A rectangle covers columns x .. x + width - 1 and rows
// y .. y + height - 1.
struct GtRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct GtPoint {
  int32_t x;
  int32_t y;
};

// ---------------------------------------------------------------------------
// Image descriptor. Owns nothing: whoever allocated the planes frees them
// through the same Heap. Planes beyond the format's count are zero.
struct GtPlane {
  int32_t stride;  // bytes from one row to the next
  uint8_t* data;   // first byte of row 0
};

struct GtImage {
  GtFormat format;
  int32_t width;
  int32_t height;
  GtPlane planes[4];
};

// An image together with where its pixel (0, 0) lies in the caller's frame,
// and the full frame size (0 when not set). Made by the working copies, read
// by the resamplers.
struct GtImageView {
  GtImage image;
  int32_t originX;
  int32_t originY;
  int32_t fullWidth;
  int32_t fullHeight;
};

// Reads Y, U and V of pixel (x, y) of an image of one format (the pixel
// readers of gt/pixel.h; the beautifier keeps the one of its bound format).
typedef void (*PixelReader)(const GtImage* image, int32_t x, int32_t y, uint8_t* Y, uint8_t* U,
                            uint8_t* V);
