/*
 * Checks that the beautifier version of the colour measurement gives the same covariance and means
 * as the direct call on the same pixels, and that bad arguments are refused.
 */
#include "zbkit/colourstats.h"

#include <gtest/gtest.h>

#include <random>

#include "image_test_util.h"
#include "zb/beautifier.h"

namespace {

using imgtest::MakeImage;
using imgtest::OwnedImage;

// The working image is read in the bound image's format, whatever its own
// descriptor says.
TEST(MeasureRectColour, ReadsTheWorkingImageInTheBoundFormat) {
  std::mt19937 rng(5);
  for (GtFormat f : {GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_I420}) {
    OwnedImage img = MakeImage(f, 16, 10, &rng);
    ZbBeautifier b{};
    b.boundImage.format = f;
    b.workingImage = img.img;
    // A deliberately wrong format: using the working descriptor unchanged would read the pixels as
    // gray.
    b.workingImage.format = GT_FORMAT_GRAY;
    const GtRect r = {2, 2, 10, 6};
    // Both matrices start with the same non-zero values, so entries that depend on the starting
    // contents still compare equal.
    int32_t cov[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9}, means[3] = {};
    int32_t wantCov[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9}, wantMeans[3] = {};
    ASSERT_EQ(MeasureImageRectColour(&img.img, &r, wantCov, wantMeans), ZB_OK);
    ASSERT_EQ(MeasureRectColour(&b, &r, cov, means), ZB_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cov[i], wantCov[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(means[i], wantMeans[i]) << i;
  }
}

TEST(MeasureRectColour, Refusals) {
  OwnedImage img = MakeImage(GT_FORMAT_NV12, 16, 10, nullptr);
  ZbBeautifier b{};
  b.workingImage = img.img;
  const GtRect r = {0, 0, 4, 4};
  int32_t cov[9] = {}, means[3] = {};
  EXPECT_EQ(MeasureRectColour(nullptr, &r, cov, means), ZB_INVALID_ARGUMENT);
  // The working image itself is NV12, so this refusal can come from the bound format alone.
  b.boundImage.format = GT_FORMAT_NV21;
  EXPECT_EQ(MeasureRectColour(&b, &r, cov, means), ZB_UNSUPPORTED);
  b.boundImage.format = GT_FORMAT_NV12;
  EXPECT_EQ(MeasureRectColour(&b, nullptr, cov, means), ZB_INVALID_ARGUMENT);
  // Columns 10 to 17 run past the width of 16.
  const GtRect outside = {10, 0, 8, 4};
  EXPECT_EQ(MeasureRectColour(&b, &outside, cov, means), ZB_INVALID_ARGUMENT);
}

}  // namespace
