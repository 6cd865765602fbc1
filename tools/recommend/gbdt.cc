// Gradient-boosted trees and their integer tables.
#include "gbdt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace gbdt {

namespace {

// Feature -1 means no split was found. Gain starts at 0, so only a split that strictly improves
// the loss is taken.
struct Split {
  double gain = 0;
  int32_t feature = -1, threshold = 0;
};

// Node is an index rather than a pointer because the tree's vector reallocates as it grows.
struct Leaf {
  int32_t node;
  std::vector<int32_t> rows;
  Split best;
};

// Measures how much a group of rows gains from its best single leaf value, up to a constant
// factor. Gradients that cancel give 0, and lambda damps groups with little curvature.
double Score(double g, double h, double lambda) { return g * g / (h + lambda); }

// For each feature, sorts the rows and sweeps the cut from left to right with running sums, so
// each candidate costs constant time. On equal gains the first one found stays, which favours the
// lower feature index.
Split BestSplit(const std::vector<Features>& x, const std::vector<double>& g,
                const std::vector<double>& h, const std::vector<int32_t>& rows, const Settings& s) {
  Split best;
  double G = 0, H = 0;
  for (int32_t r : rows) G += g[r], H += h[r];
  const double parent = Score(G, H, s.lambda);
  std::vector<int32_t> order(rows);
  for (int32_t f = 0; f < kSlimmingFeatureCount; ++f) {
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return x[a][f] < x[b][f]; });
    double gl = 0, hl = 0;
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      gl += g[order[i]];
      hl += h[order[i]];
      const int32_t v = x[order[i]][f], next = x[order[i + 1]][f];
      const int64_t nLeft = static_cast<int64_t>(i) + 1;
      // Equal neighbours cannot be separated by a threshold, and both sides need minLeafSamples
      // rows. The running sums are updated before this test, so skipped rows still count to the
      // left.
      if (v == next || nLeft < s.minLeafSamples ||
          static_cast<int64_t>(order.size()) - nLeft < s.minLeafSamples) {
        continue;
      }
      const double gain = Score(gl, hl, s.lambda) + Score(G - gl, H - hl, s.lambda) - parent;
      if (gain > best.gain) {
        best.gain = gain;
        best.feature = f;
        // left: value < threshold, so every value up to v goes left.
        best.threshold = static_cast<int32_t>(v + (int64_t{next} - v + 1) / 2);
      }
    }
  }
  return best;
}

}  // namespace

double LogOdds(const Model& m, const Features& f) {
  double sum = m.base;
  for (const Tree& t : m.trees) {
    // Walks from the root with the same "below threshold goes left" rule as training. Leaf values
    // already include the shrinkage, so they are simply added.
    int32_t i = 0;
    while (t[i].left != -1) i = f[t[i].feature] < t[i].threshold ? t[i].left : t[i].right;
    sum += t[i].value;
  }
  return sum;
}

Model Train(const std::vector<Features>& x, const std::vector<int>& y, const Settings& s) {
  Model m;
  const double positives = std::accumulate(y.begin(), y.end(), 0.0);
  // Labels are 0 or 1. The clamp keeps the logarithm finite when they are all of one class; 30
  // positives in 120 give log(1/3), about -1.1.
  const double p0 = std::clamp(positives / y.size(), 1e-6, 1 - 1e-6);
  m.base = std::log(p0 / (1 - p0));
  // F is the current log-odds of each row and carries over from round to round, so each tree fits
  // what the earlier ones left.
  std::vector<double> F(x.size(), m.base), g(x.size()), h(x.size());
  for (int32_t round = 0; round < s.trees; ++round) {
    for (size_t i = 0; i < x.size(); ++i) {
      const double p = 1 / (1 + std::exp(-F[i]));
      // Gradient and second derivative of the logistic loss in the log-odds. The floor on h keeps
      // confident rows from contributing zero curvature.
      g[i] = p - y[i];
      h[i] = std::max(p * (1 - p), 1e-12);
    }
    Tree tree(1);
    std::vector<Leaf> leaves(1);
    leaves[0].node = 0;
    leaves[0].rows.resize(x.size());
    std::iota(leaves[0].rows.begin(), leaves[0].rows.end(), 0);
    leaves[0].best = BestSplit(x, g, h, leaves[0].rows, s);
    while (static_cast<int32_t>(leaves.size()) < s.maxLeaves) {
      // Best first: the leaf whose split gains most.
      size_t pick = leaves.size();
      for (size_t k = 0; k < leaves.size(); ++k) {
        if (leaves[k].best.feature >= 0 &&
            (pick == leaves.size() || leaves[k].best.gain > leaves[pick].best.gain)) {
          pick = k;
        }
      }
      // No leaf has a useful split left, so the tree may end with fewer than maxLeaves leaves.
      if (pick == leaves.size()) break;
      // A copy, because the slot is overwritten by the left child below.
      Leaf parent = leaves[pick];
      Node& n = tree[parent.node];
      n.feature = parent.best.feature;
      n.threshold = parent.best.threshold;
      n.left = static_cast<int32_t>(tree.size());
      n.right = n.left + 1;
      // The child indices are copied out while n is still valid; the emplace_back calls may move
      // the nodes and leave the reference dangling.
      const int32_t leftNode = n.left, rightNode = n.right;
      tree.emplace_back();
      tree.emplace_back();
      Leaf l, r;
      l.node = leftNode;
      r.node = rightNode;
      for (int32_t row : parent.rows) {
        (x[row][parent.best.feature] < parent.best.threshold ? l.rows : r.rows).push_back(row);
      }
      l.best = BestSplit(x, g, h, l.rows, s);
      r.best = BestSplit(x, g, h, r.rows, s);
      // The left child takes the parent's slot and the right one is appended, so each split adds
      // exactly one leaf and the list holds only current leaves.
      leaves[pick] = l;
      leaves.push_back(r);
    }
    for (const Leaf& leaf : leaves) {
      double G = 0, H = 0;
      for (int32_t row : leaf.rows) G += g[row], H += h[row];
      // A Newton step, scaled down: G = -4, H = 3, lambda = 1 and shrinkage 0.3 give 0.3.
      tree[leaf.node].value = -s.shrinkage * G / (H + s.lambda);
      for (int32_t row : leaf.rows) F[row] += tree[leaf.node].value;
    }
    m.trees.push_back(tree);
  }
  return m;
}

// Each leaf becomes a * value + c, with the c of all trees adding up to threshold + a * base. The
// integer sum is then threshold + a * log-odds, apart from rounding.
Tables ToTables(const Model& m, int32_t threshold) {
  const size_t n = m.trees.size();
  std::vector<double> lo(n), hi(n);
  double widest = 0;
  for (size_t t = 0; t < n; ++t) {
    lo[t] = 1e300;
    hi[t] = -1e300;
    for (const Node& node : m.trees[t]) {
      if (node.left != -1) continue;
      lo[t] = std::min(lo[t], node.value);
      hi[t] = std::max(hi[t], node.value);
    }
    widest = std::max(widest, hi[t] - lo[t]);
  }
  // Feasible when each tree's leaves span at most 4096 and the offsets that
  // keep them in range can add up to threshold + a * base.
  auto feasible = [&](double a) {
    if (a * widest > 4096) return false;
    double minSum = 0, maxSum = 0;
    for (size_t t = 0; t < n; ++t) {
      // A tree's offset may lie between -a * lo, which puts its lowest leaf at 0, and 4096 - a *
      // hi, which puts its highest at 4096.
      minSum += -a * lo[t];
      maxSum += 4096 - a * hi[t];
    }
    const double want = threshold + a * m.base;
    return minSum <= want && want <= maxSum;
  };
  // Each limit is linear in a, so if 0 is feasible the feasible scales form one interval from 0
  // and bisection finds its end. That needs a threshold between 0 and 4096 times the number of
  // trees. The lower bound a0 is the one used, as it has passed the test.
  double a0 = 0, a1 = widest > 0 ? 4096 / widest : 1e6;
  for (int it = 0; it < 100; ++it) {
    const double mid = (a0 + a1) / 2;
    (feasible(mid) ? a0 : a1) = mid;
  }
  const double a = a0;
  // Offsets: each at its lowest, the rest shared in proportion to the room
  // each tree leaves.
  std::vector<double> c(n), room(n);
  double cSum = 0, roomSum = 0;
  for (size_t t = 0; t < n; ++t) {
    c[t] = -a * lo[t];
    room[t] = 4096 - a * hi[t] - c[t];
    cSum += c[t];
    roomSum += room[t];
  }
  // Feasibility puts extra between 0 and roomSum, so a proportional share never pushes a tree
  // beyond its own room.
  const double extra = threshold + a * m.base - cSum;
  for (size_t t = 0; t < n; ++t) c[t] += roomSum > 0 ? extra * room[t] / roomSum : 0;

  Tables out;
  out.scale = a;
  for (size_t t = 0; t < n; ++t) {
    std::vector<SlimmingTreeNode> nodes;
    for (const Node& node : m.trees[t]) {
      SlimmingTreeNode s{};
      if (node.left == -1) {
        s.left = s.right = -1;
        // The clamp catches floating-point error at the ends of the range.
        s.leaf = static_cast<int32_t>(std::clamp(std::lround(a * node.value + c[t]), 0L, 4096L));
      } else {
        s.feature = node.feature;
        s.threshold = node.threshold;
        // Nodes are copied in order, so child indices remain valid.
        s.left = node.left;
        s.right = node.right;
      }
      nodes.push_back(s);
    }
    out.trees.push_back(nodes);
  }
  return out;
}

// The views point into t, which must outlive them and stay unchanged.
std::vector<SlimmingTree> View(const Tables& t) {
  std::vector<SlimmingTree> v;
  for (const auto& nodes : t.trees) v.push_back({nodes.data(), static_cast<int32_t>(nodes.size())});
  return v;
}

bool WriteTables(const Tables& t, const std::string& path, const std::string& header) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%s", header.c_str());
  std::fprintf(f, "#include \"recommend_internal.h\"\n\nnamespace {\n\n");
  // The node arrays come first because the table written after them refers to them by name. The
  // values follow the field order of SlimmingTreeNode.
  for (size_t k = 0; k < t.trees.size(); ++k) {
    std::fprintf(f, "// {unused, feature, threshold, left, right, leaf}\n");
    std::fprintf(f, "const SlimmingTreeNode kTree%zu[%zu] = {\n", k, t.trees[k].size());
    for (const SlimmingTreeNode& n : t.trees[k]) {
      std::fprintf(f, "    {0, %d, %d, %d, %d, %d},\n", n.feature, n.threshold, n.left, n.right,
                   n.leaf);
    }
    std::fprintf(f, "};\n\n");
  }
  std::fprintf(f, "}  // namespace\n\nconst SlimmingTree kSlimmingTrees[kSlimmingTreeCount] = {\n");
  for (size_t k = 0; k < t.trees.size(); ++k) {
    std::fprintf(f, "    {kTree%zu, %zu},\n", k, t.trees[k].size());
  }
  std::fprintf(f, "};\n");
  // Buffered output may fail only when flushed, so the result of the close decides success.
  return std::fclose(f) == 0;
}

}  // namespace gbdt
