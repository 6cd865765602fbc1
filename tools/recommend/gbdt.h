// Gradient-boosted decision trees on integer features for a two-class
// label, with the logistic loss, Newton leaf values and best-first growth,
// and their conversion to the run time's integer tables: leaf values in
// 0..4096 whose sum over the trees exceeds a given threshold exactly where
// the boosted log-odds are positive (up to the rounding of the leaves).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../beautify/src/recommend_internal.h"

namespace gbdt {

using Features = std::array<int32_t, kSlimmingFeatureCount>;

struct Settings {
  int32_t trees = kSlimmingTreeCount;
  int32_t maxLeaves = 16;  // leaves per tree (nodes = 2 leaves - 1)
  int32_t minLeafSamples = 10;
  double shrinkage = 0.3;
  double lambda = 1.0;  // ridge on the leaf values
};

struct Node {
  int32_t feature = 0, threshold = 0, left = -1, right = -1;
  double value = 0;  // leaf: the tree's log-odds step (shrinkage applied)
};
using Tree = std::vector<Node>;  // root at 0, children after their parent

struct Model {
  double base = 0;  // log-odds before the first tree
  std::vector<Tree> trees;
};

Model Train(const std::vector<Features>& x, const std::vector<int>& y, const Settings& s);
double LogOdds(const Model& m, const Features& f);

// The model as integer tables: leaf = round(a * value + c_tree), with the
// largest scale a for which every leaf fits 0..4096 and the sum of the
// c_tree makes the integer sum cross threshold where the log-odds cross 0.
struct Tables {
  std::vector<std::vector<SlimmingTreeNode>> trees;
  double scale = 0;
};
Tables ToTables(const Model& m, int32_t threshold);
std::vector<SlimmingTree> View(const Tables& t);

// Writes the tables as a C++ source with its first line naming the tool.
bool WriteTables(const Tables& t, const std::string& path, const std::string& header);

}  // namespace gbdt
