// Allocates an image of every allocatable pixel format through the default
// heap and prints the plane layout it made.
#include <cstdio>

#include "gt/image.h"

// Each format in the table gets a 641x481 image that is allocated, described by its size and plane
// strides, and freed before the next one; a failure is counted without stopping the loop, and
// turns the exit status to 1.
int main() {
  const struct {
    GtFormat format;
    const char* name;
  } kFormats[] = {
      {GT_FORMAT_YUV444, "YUV444"},          {GT_FORMAT_YUV444_PLANAR, "YUV444_PLANAR"},
      {GT_FORMAT_YUYV, "YUYV"},              {GT_FORMAT_UYVY, "UYVY"},
      {GT_FORMAT_YUV422_SEMIPLANAR, "YUV422_SEMIPLANAR"},
      {GT_FORMAT_YUV422_PLANAR, "YUV422_PLANAR"},
      {GT_FORMAT_NV12, "NV12"},              {GT_FORMAT_NV21, "NV21"},
      {GT_FORMAT_I420, "I420"},              {GT_FORMAT_GRAY, "GRAY"},
      {GT_FORMAT_RGB24, "RGB24"},            {GT_FORMAT_RGBX32, "RGBX32"},
  };
  int failures = 0;
  for (const auto& f : kFormats) {
    GtImage image;
    // The odd sides do not divide by two, so formats with halved chroma have to round.
    int32_t r = GtImageAlloc(&DefaultHeap, &image, 641, 481, f.format);
    if (r != ZB_OK) {
      std::printf("%-18s 0x%08x: allocation failed (%d)\n", f.name, f.format, r);
      ++failures;
      // Skips the free below, since no image was made for this format.
      continue;
    }
    std::printf("%-18s 0x%08x: %dx%d, %d plane(s):", f.name, f.format, image.width, image.height,
                GtFormatPlaneCount(f.format));
    for (int32_t p = 0; p < GtFormatPlaneCount(f.format); ++p) {
      std::printf(" [stride %d]", image.planes[p].stride);
    }
    std::printf("\n");
    GtImageFree(&DefaultHeap, &image);
  }
  return failures == 0 ? 0 : 1;
}
