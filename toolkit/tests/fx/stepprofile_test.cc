#include "gt/stepprofile.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The definition, summed window by window.
int32_t Direct(const std::vector<uint8_t>& p, int32_t w, int32_t i) {
  const int32_t n = static_cast<int32_t>(p.size());
  auto at = [&](int32_t k) { return p[k < 0 ? 0 : (k >= n ? n - 1 : k)]; };
  int32_t d = 0;
  for (int32_t k = 1; k <= w; ++k) d += at(i + k) - at(i - k);
  return d;
}

TEST(StepResponseRow, RunningSumsEqualTheDefinition) {
  std::mt19937 rng(7);
  for (int32_t n : {1, 2, 5, 9, 37, 100}) {
    std::vector<uint8_t> p(n);
    for (auto& v : p) v = static_cast<uint8_t>(rng());
    for (int32_t w : {1, 4, 5, 12}) {
      for (int32_t first = 0; first < n; first += 3) {
        const int32_t end = first + (n - first + 1) / 2;
        std::vector<int32_t> out(end - first, 12345);
        StepResponseRow(p.data(), n, w, first, end, out.data());
        for (int32_t i = first; i < end; ++i) {
          ASSERT_EQ(out[i - first], Direct(p, w, i)) << n << " " << w << " " << i;
        }
      }
    }
  }
}

TEST(StepProfileArgMax, ConstantRowGivesZerosAndIndexZero) {
  std::vector<uint8_t> p(30, 77);
  std::vector<int32_t> out(10, -1);
  int32_t idx = -1;
  EXPECT_EQ(StepProfileArgMax(p.data(), p.data() + p.size(), out.data(), 10, 20, &idx), ZB_OK);
  for (int32_t v : out) EXPECT_EQ(v, 0);
  EXPECT_EQ(idx, 0);
}

TEST(StepProfileArgMax, SingleBrightPixel) {
  const int32_t k = 15, v = 200;
  std::vector<uint8_t> p(30, 0);
  p[k] = v;
  std::vector<int32_t> out(12, 0);
  int32_t idx = -1;
  ASSERT_EQ(StepProfileArgMax(p.data(), p.data() + p.size(), out.data(), k - 6, k + 6, &idx), ZB_OK);
  // Positions k-6 .. k+5.
  const int32_t expected[12] = {0, 0, v, v, v, v, 0, -v, -v, -v, -v, 0};
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(idx, 2);  // the first of the equal maxima
}

TEST(StepProfileArgMax, RowEndsRepeatTheEndBytes) {
  // A row ending in a bright byte v: D4 at n - 1 sees v four times on the
  // right and its own left window on the left.
  std::vector<uint8_t> p = {10, 20, 30, 40, 50, 60, 70, 250};
  const int32_t n = 8;
  std::vector<int32_t> out(3, 0);
  int32_t idx = -1;
  ASSERT_EQ(StepProfileArgMax(p.data(), p.data() + n, out.data(), n - 3, n, &idx), ZB_OK);
  EXPECT_EQ(out[2], 4 * 250 - (70 + 60 + 50 + 40));
  // And at the start the first byte repeats on the left.
  ASSERT_EQ(StepProfileArgMax(p.data(), p.data() + n, out.data(), 0, 1, &idx), ZB_OK);
  EXPECT_EQ(out[0], (20 + 30 + 40 + 50) - 4 * 10);
  EXPECT_EQ(idx, 0);
}

TEST(StepProfileArgMax, RefusalsTouchNothing) {
  std::vector<uint8_t> p(10, 5);
  const uint8_t* e = p.data() + p.size();
  struct Case {
    const uint8_t* row;
    const uint8_t* end;
    int32_t first, last;
    bool out, index;
  } cases[] = {
      {p.data(), e, 0, 0, true, true},    // end < 1
      {p.data(), e, -1, 3, true, true},   // first < 0
      {p.data(), e, 5, 4, true, true},    // first > end
      {p.data(), e, 8, 11, true, true},   // past the row
      {nullptr, e, 1, 3, true, true},
      {p.data(), e, 1, 3, false, true},
      {p.data(), e, 1, 3, true, false},
  };
  for (const Case& c : cases) {
    int32_t out[4] = {9, 9, 9, 9};
    int32_t idx = 9;
    EXPECT_EQ(StepProfileArgMax(c.row, c.end, c.out ? out : nullptr, c.first, c.last,
                                c.index ? &idx : nullptr),
              ZB_NOT_APPLICABLE);
    EXPECT_EQ(idx, 9);
    for (int32_t v : out) EXPECT_EQ(v, 9);
  }
  // An empty range writes no response and index 0.
  int32_t out[2] = {9, 9};
  int32_t idx = 9;
  EXPECT_EQ(StepProfileArgMax(p.data(), e, out, 4, 4, &idx), ZB_OK);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(out[0], 9);
}

}  // namespace
