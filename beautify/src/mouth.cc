// Mouth and teeth analysis: the opening between the lips and the columns
// where the teeth show, found on the red-difference chroma (Cr) of a small
// upright patch around the mouth that the eye boxes predict. Lips are redder
// than the opening and the teeth, so the mouth shows as two bands of high Cr
// with a band of low Cr between them.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "analysis.h"
#include "gt/boxfilter.h"
#include "gt/faceregions.h"
#include "gt/fixmath.h"
#include "gt/image.h"
#include "gt/masks.h"
#include "gt/rotate.h"

namespace {

int32_t Round10(int64_t v) { return static_cast<int32_t>(RoundShift64(v, 10)); }

// v / scale in Q10, rounded: round10((v * 1024) / scale).
int32_t DivideByScale(int32_t v, int32_t scale) {
  // The product is widened to 64 bits and carries ten fraction bits, so the quotient is rounded
  // rather than cut: 11 at scale 4 gives 2816 in Q10, which is 2.75, and returns 3. The scale must
  // not be zero.
  return Round10((static_cast<int64_t>(v) * 1024) / scale);
}

// Comparing a value with its own clamp tests its range. The order matters: f.x is checked first,
// so W - f.x is at least 1 when it becomes the upper bound of the width, and std::clamp needs
// ordered bounds. W and H must be at least 1 for the same reason. A face of zero width or height
// passes.
bool FaceInsideImage(const GtRect& f, int32_t W, int32_t H) {
  return f.x == std::clamp(f.x, 0, W - 1) && f.y == std::clamp(f.y, 0, H - 1) &&
         f.width == std::clamp(f.width, 0, W - f.x) && f.height == std::clamp(f.height, 0, H - f.y);
}

// An empty box passes here so that the caller can report it as not applicable instead of invalid.
// Other boxes must lie inside the image and overlap or touch the face: a box covering columns 10
// to 19 still passes with a face starting at 20, because both limits are then 20.
bool EyeBoxAcceptable(const GtRect& e, const GtRect& f, int32_t W, int32_t H) {
  if (e.width == 0 || e.height == 0) return true;
  if (e.x < 0 || e.y < 0 || e.width < 1 || e.height < 1) return false;
  if (int64_t{e.x} + e.width > W || int64_t{e.y} + e.height > H) return false;
  const int64_t l = std::max<int64_t>(e.x, f.x), r = std::min<int64_t>(int64_t{e.x} + e.width, int64_t{f.x} + f.width);
  const int64_t t = std::max<int64_t>(e.y, f.y), btm = std::min<int64_t>(int64_t{e.y} + e.height, int64_t{f.y} + f.height);
  return l <= r && t <= btm;
}

struct Candidate {
  int32_t row;
  int32_t above;  // lip row above
  int32_t below;  // lip row below
};

struct Kept {
  // The rows are copied from the Candidate; score, left and right are placeholders until
  // ScoreCandidate fills them.
  int32_t row, above, below;
  // A lower score is better, since it means an opening less red than its lips.
  int32_t score;  // mean Cr ratio over the span, Q10; 1024 when empty
  int32_t left, right;
};

// The per-column working arrays of one candidate.
struct Paths {
  int32_t* centre;  // C: dark line of the opening
  int32_t* upper;   // U: upper lip line
  int32_t* lower;   // L: lower lip line
};

// Both accessors index without bounds checks and assume rows packed at w bytes. The cr pointer is
// borrowed from the extracted patch, while g is released separately at the end of AnalyzeMouth.
struct Patch {
  int32_t w, h;
  const uint8_t* cr;  // unsmoothed Cr, row step w
  GtImage g;          // smoothed copy
  uint8_t G(int32_t r, int32_t c) const { return g.planes[0].data[static_cast<size_t>(r) * w + c]; }
  int32_t Cr(int32_t r, int32_t c) const { return cr[static_cast<size_t>(r) * w + c]; }
};

// Traces the centre, upper and lower paths of a kept candidate.
void TracePaths(const Patch& p, const Kept& k, const Paths& out) {
  const int32_t w = p.w;
  // Seeds come from the middle three fifths of the row, away from the mouth corners: for w = 100
  // the columns are 20 to 79. In a one-column patch hi is -1, the loops do not run and the seeds
  // stay at column 0.
  const int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(w) / 5);
  const int32_t hi = static_cast<int32_t>(static_cast<uint32_t>(4 * w) / 5) - 1;
  int32_t seed = lo;
  for (int32_t c = lo; c <= hi; ++c) {
    if (c == lo || p.G(k.row, c) < p.G(k.row, seed)) seed = c;
  }
  // The centre path must be traced first, because the seed search below reads it to decide which
  // columns are allowed.
  TraceDarkPath(&p.g, seed, k.row, w - 1, out.centre);
  int32_t upperSeed = lo, lowerSeed = lo;
  // Starting at -1 lets a Cr of 0 still win. If the centre path leaves no usable column, the seed
  // remains at lo.
  int32_t bestU = -1, bestL = -1;
  for (int32_t c = lo; c <= hi; ++c) {
    // A lip seed counts only where the centre path runs on the correct side of the lip row, so
    // that a lip line does not start from a point across the opening.
    if (out.centre[c] > k.above && p.G(k.above, c) > bestU) {
      bestU = p.G(k.above, c);
      upperSeed = c;
    }
    if (out.centre[c] < k.below && p.G(k.below, c) > bestL) {
      bestL = p.G(k.below, c);
      lowerSeed = c;
    }
  }
  TraceBrightPath(&p.g, upperSeed, k.above, w - 1, out.upper);
  TraceBrightPathUpper(&p.g, lowerSeed, k.below, w - 1, out.lower);
}

// Working arrays for the scoring of one candidate.
struct ScoreWork {
  int32_t* profile;  // h
  int32_t* eu;       // w
  int32_t* el;       // w
  int32_t* ratio;    // w, Q10
};

// The teeth span of a candidate whose paths are traced, and its score.
void ScoreCandidate(const Patch& p, const Paths& path, const ScoreWork& s, Kept* k) {
  const int32_t w = p.w, h = p.h;
  // Half height of the step kernel, about a twentieth of the patch: 49 rows give 60 / 20 = 3.
  const int32_t n = (h + 11) / 20;
  for (int32_t c = 0; c < w; ++c) {
    const int32_t U = path.upper[c], C = path.centre[c], L = path.lower[c];
    // The less red lip is the reference. With lips at 140 and 148 and the centre at 134, the ratio
    // is 6 * 1024 / 12 = 512, half as red as the weaker lip. A reference at neutral 128 would
    // divide by zero, so it counts as 1024, equal redness.
    const int32_t m = std::min(p.Cr(L, c), p.Cr(U, c));
    s.ratio[c] = m == 128 ? 1024
                          : static_cast<int32_t>((static_cast<int64_t>(p.Cr(C, c) - 128) * 1024) /
                                                 (m - 128));
    // Raw Cr outside the rows the step kernel reaches; its response inside.
    for (int32_t r = 0; r < h; ++r) s.profile[r] = p.Cr(r, c) - 128;
    // The response is the n rows below minus the n rows above, so it is negative where redness
    // falls going down, as from upper lip to opening, and positive where it rises again. The loop
    // limits keep r - n and r + n inside the patch.
    for (int32_t r = n; r <= h - n - 1; ++r) {
      int32_t v = 0;
      for (int32_t i = 1; i <= n; ++i) v += p.G(r + i, c) - p.G(r - i, c);
      s.profile[r] = v;
    }
    // The strongest fall between upper lip and centre is sought, the lowest row winning a tie. Row
    // U itself stands when the paths are crossed and there is nothing to search.
    int32_t upperRow = U;
    if (U <= C) {
      for (int32_t r = U; r <= C; ++r) {
        if (s.profile[r] <= s.profile[upperRow]) upperRow = r;
      }
    }
    // The sign is turned so that a strong edge is a large positive number, comparable with the
    // lower edge.
    s.eu[c] = -s.profile[upperRow];
    if (C > L) {
      s.el[c] = s.profile[upperRow];
    } else {
      int32_t best = s.profile[C];
      for (int32_t r = C; r <= L; ++r) best = std::max(best, s.profile[r]);
      s.el[c] = best;
    }
  }
  int32_t maxU = s.eu[0], maxL = s.el[0];
  for (int32_t c = 1; c < w; ++c) {
    maxU = std::max(maxU, s.eu[c]);
    maxL = std::max(maxL, s.el[c]);
  }
  // An edge is strong above two thirds of the best one on its side: a maximum of 90 asks for more
  // than 60. If the maximum is zero or negative, no column can pass on that side.
  const int32_t tU = 2 * maxU / 3, tL = 2 * maxL / 3;
  auto between = [&](int32_t c) {
    return path.upper[c] < path.centre[c] && path.centre[c] < path.lower[c];
  };
  auto strong = [&](int32_t c) { return s.eu[c] > tU || s.el[c] > tL; };

  // The outer limits are the first and last columns, edge columns partly excluded, where the three
  // paths are in their proper order. The defaults w - 1 and 0 are chosen so that a failed search
  // normally yields left > right, an empty span.
  int32_t left0 = w - 1;
  for (int32_t c = 0; c <= w - 2; ++c) {
    if (between(c)) {
      left0 = c;
      break;
    }
  }
  int32_t right0 = 0;
  if (w - 2 < 1) {
    right0 = w - 2;
  } else {
    for (int32_t c = w - 2; c >= 1; --c) {
      if (between(c)) {
        right0 = c;
        break;
      }
    }
  }
  // The ends then move inward to the first column with a strong upper or lower edge. The left scan
  // does not stop at right0, so the two ends may cross; that too is an empty span.
  int32_t left = w - 1;
  for (int32_t c = left0; c <= w - 2; ++c) {
    if (strong(c)) {
      left = c;
      break;
    }
  }
  int32_t right = 0;
  if (right0 < 1) {
    right = right0;
  } else {
    for (int32_t c = right0; c >= 1; --c) {
      if (strong(c)) {
        right = c;
        break;
      }
    }
  }
  // Widen each end while the neighbouring columns are clearly red openings
  // (only an end whose ratio is above 819 can widen).
  if (left >= 0 && left < w) {
    // A ratio of 900 gives t = min(1800, 819) = 819 and may widen; 500 also gives 819 and may not;
    // 300 gives 600 and may not; a negative ratio gives 0. The threshold stays that of the
    // starting end while the span grows.
    const int32_t t = std::min(s.ratio[left] + abs(s.ratio[left]), 819);
    if (left > 0 && s.ratio[left] > t && between(left)) {
      while (left > 0 && s.ratio[left - 1] > t && between(left - 1)) --left;
    }
  }
  if (right >= 0 && right < w) {
    const int32_t t = std::min(s.ratio[right] + abs(s.ratio[right]), 819);
    if (right < w - 1 && s.ratio[right] > t && between(right)) {
      while (right < w - 1 && s.ratio[right + 1] > t && between(right + 1)) ++right;
    }
  }
  k->left = left;
  k->right = right;
  k->score = 1024;
  // The mean is taken after widening, so the added columns count. An empty span keeps 1024 and
  // avoids a division by zero or a negative count.
  if (left <= right && left >= 0) {
    int64_t sum = 0;
    for (int32_t c = left; c <= right; ++c) sum += s.ratio[c];
    k->score = static_cast<int32_t>(sum / (right - left + 1));
  }
}

// Drop test of one candidate row (the six-row table of the opening's shape
// and redness against the lips).
bool CandidateDropped(const int64_t* S, int32_t w, int32_t h, const Candidate& c) {
  // S holds row sums of Cr - 128, so a0 is the mean redness of the candidate row. The same divisor
  // D scales the opening and both lip rows, which keeps their proportions apart from integer
  // truncation.
  const int64_t a0 = S[c.row] / w;
  const int64_t D = w - a0 + 20;
  int64_t a = 0, lo = 0, hi = 0;
  // When D is zero the three levels stay 0, every rule below holds through 0 >= 0, and the
  // candidate is dropped.
  if (D != 0) {
    a = S[c.row] / D;
    const int64_t p = S[c.above] / D, q = S[c.below] / D;
    lo = std::min(p, q);
    hi = std::max(p, q);
  }
  const int64_t span = 100 * (int64_t{c.below} - c.above);
  const int64_t a100 = 100 * a;
  struct Rule {
    // Lip distance limit in percent of the patch height, then redness limits in percent of the
    // weaker lip (loA, loB) and of the stronger lip (hiB).
    int32_t spanH, loA, loB, hiB;  // loB = 0: no two-part clause
  };
  static const Rule kRules[6] = {
      {48, 80, 75, 66}, {38, 82, 77, 70}, {30, 88, 80, 78},
      {56, 56, 0, 0},   {53, 70, 0, 0},   {66, 58, 0, 0},
  };
  // A rule holds when the lips are too far apart or the opening is too red, and a drop needs all
  // six; one failing rule keeps the candidate. With w = 80, h = 50, lip rows 10 and 30 and sums
  // 320, 960 and 768, D is 96 and the levels are 3, 10 and 8. For the first rule 2000 < 2400, 300
  // < 640 and 300 < 600, so the row is kept.
  for (const Rule& r : kRules) {
    const bool holds = span >= r.spanH * int64_t{h} || a100 >= r.loA * lo ||
                       (r.loB != 0 && a100 >= r.loB * lo && a100 >= r.hiB * hi);
    if (!holds) return false;
  }
  return true;
}

// Equal neighbours are allowed, so each row of a flat top qualifies. The window is cut off at the
// patch ends.
bool IsLocalMax(const int64_t* S, int32_t h, int32_t i, int32_t k) {
  for (int32_t j = std::max(i - k, 0); j <= std::min(i + k, h - 1); ++j) {
    if (S[j] > S[i]) return false;
  }
  return true;
}

}  // namespace

// Returns ZB_OK when a teeth span is found, ZB_NOT_APPLICABLE when there is no usable mouth, or an
// error. The record is untouched on the early exits, but once a best candidate has been retraced
// its paths and measurements are stored even if the span is too short and the result is
// ZB_NOT_APPLICABLE.
int32_t AnalyzeMouth(ZbBeautifier* b, const GtImage* image, const FaceWork* face,
                     FaceAnalysis* record) {
  if (b == nullptr || image == nullptr || face == nullptr || record == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  const int32_t W = image->width, H = image->height;
  const ZbFaceInput& in = face->input;
  if (W < 1 || H < 1 || !FaceInsideImage(in.face, W, H)) return ZB_INVALID_ARGUMENT;
  if (!EyeBoxAcceptable(in.leftEye, in.face, W, H) ||
      !EyeBoxAcceptable(in.rightEye, in.face, W, H)) {
    return ZB_INVALID_ARGUMENT;
  }
  if (face->isFace == 0 || in.leftEye.width == 0 || in.leftEye.height == 0 ||
      in.rightEye.width == 0 || in.rightEye.height == 0) {
    return ZB_NOT_APPLICABLE;
  }

  // Patch: a power-of-two scale keeps it near the size it has on a
  // 1024-pixel image.
  const int32_t scale = MouthPatchScale(W, H);
  const int32_t angle = MouthPatchAngle(in.leftEye, in.rightEye, in.roll);
  GtPoint centre = {0, 0}, size = {0, 0};
  EstimateMouthFromEyes(&in.face, &in.leftEye, &in.rightEye, angle, &centre, &size);
  const GtPoint c = {DivideByScale(centre.x, scale), DivideByScale(centre.y, scale)};
  const GtPatchSize ps = {DivideByScale(size.x, scale), DivideByScale(size.y, scale)};
  Heap* heap = b->heap;
  uint8_t* luma = nullptr;
  uint8_t* cr = nullptr;
  int32_t result = ExtractRotatedPatch(&b->heap, image, &c, &ps, angle, scale, &luma, &cr);
  if (result != ZB_OK) {
    HeapFree(heap, luma);
    HeapFree(heap, cr);
    return result;
  }
  const int32_t w = ps.width, h = ps.height;
  if (w < 1 || h < 1) {
    HeapFree(heap, luma);
    HeapFree(heap, cr);
    return ZB_INVALID_ARGUMENT;
  }

  // These are declared and nulled before the first goto, because C++ forbids jumping past an
  // initialised local in the same scope and the cleanup passes each of them to HeapFree. The
  // braces around later steps keep their locals out of that scope.
  int64_t* S = nullptr;
  Candidate* cands = nullptr;
  Kept* kept = nullptr;
  int32_t* work = nullptr;
  int32_t* finalPaths = nullptr;
  Patch p = {w, h, cr, {}};
  int32_t candCount = 0, keptCount = 0;

  // Sizes are computed in 64 bits and checked before being narrowed to the 32-bit argument of
  // HeapAlloc. The list size, h entries of Kept, also serves the smaller Candidate; candidates are
  // distinct rows, so h entries are enough.
  const uint64_t sBytes = static_cast<uint64_t>(h) * sizeof(int64_t);
  const uint64_t listBytes = static_cast<uint64_t>(h) * sizeof(Kept);
  const uint64_t workBytes = (6 * static_cast<uint64_t>(w) + static_cast<uint64_t>(h)) * 4;
  const uint64_t pathBytes = 3 * static_cast<uint64_t>(w) * 4;
  if (sBytes > UINT32_MAX || listBytes > UINT32_MAX || workBytes > UINT32_MAX ||
      pathBytes > UINT32_MAX) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  S = static_cast<int64_t*>(HeapAlloc(heap, static_cast<uint32_t>(sBytes)));
  if (S == nullptr) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  for (int32_t r = 0; r < h; ++r) {
    int64_t sum = 0;
    for (int32_t x = 0; x < w; ++x) sum += p.Cr(r, x);
    // Subtracting neutral 128 per pixel leaves the redness of the row: 50 pixels summing to 6800
    // give 400, a mean excess of 8.
    S[r] = sum - 128 * int64_t{w};
  }

  {
    // Candidate rows: local minima of the row profile, one per flat run.
    const int32_t k = std::max(h / 10, 1);
    cands = static_cast<Candidate*>(HeapAlloc(heap, static_cast<uint32_t>(listBytes)));
    if (cands == nullptr) {
      result = ZB_NO_MEMORY;
      goto done;
    }
    // Staying k rows from both ends keeps the window of r - k to r + k inside S.
    for (int32_t r = k; r < h - k;) {
      int64_t m = S[r - k];
      for (int32_t j = r - k; j <= r + k; ++j) m = std::min(m, S[j]);
      if (S[r] != m) {
        ++r;
        continue;
      }
      cands[candCount++] = {r, 0, 0};
      const int64_t v = S[r];
      ++r;
      while (r < h - k && S[r] == v) ++r;
    }
    if (candCount == 0) {
      result = ZB_NOT_APPLICABLE;
      goto done;
    }
    // The lip rows above and below, carried from one candidate to the next.
    int32_t above = cands[0].row, below = cands[candCount - 1].row;
    for (int32_t ci = 0; ci < candCount; ++ci) {
      Candidate& cd = cands[ci];
      // First choice for the upper lip is the reddest row above with a positive sum; without one,
      // the value carried from the previous candidate stays. The loop after it does the same for
      // the lower lip.
      int64_t best = 0;
      for (int32_t i = cd.row; i >= k; --i) {
        if (S[i] > best) {
          best = S[i];
          above = i;
        }
      }
      best = 0;
      for (int32_t i = cd.row + 1; i < h - k; ++i) {
        if (S[i] > best) {
          best = S[i];
          below = i;
        }
      }
      // The nearest local maximum clearly redder than the candidate then overrides the reddest
      // row, which may belong to something farther away. For a candidate sum of 90, the peak must
      // exceed 100.
      for (int32_t i = cd.row; i >= k; --i) {
        if (IsLocalMax(S, h, i, k) && 9 * S[i] > 10 * S[cd.row]) {
          above = i;
          break;
        }
      }
      for (int32_t i = cd.row + 1; i < h - k; ++i) {
        if (IsLocalMax(S, h, i, k) && 9 * S[i] > 10 * S[cd.row]) {
          below = i;
          break;
        }
      }
      cd.above = above;
      cd.below = below;
    }
  }

  kept = static_cast<Kept*>(HeapAlloc(heap, static_cast<uint32_t>(listBytes)));
  if (kept == nullptr) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  for (int32_t ci = 0; ci < candCount; ++ci) {
    if (CandidateDropped(S, w, h, cands[ci])) continue;
    kept[keptCount++] = {cands[ci].row, cands[ci].above, cands[ci].below, 1024, 0, 0};
  }
  if (keptCount == 0) {
    result = ZB_NOT_APPLICABLE;
    goto done;
  }

  result = CreateGrayImage(heap, &p.g, w, h);
  if (result != ZB_OK) goto done;
  // Raw Cr is copied in first, so any pixel the smoothing does not write still holds a valid
  // value. The plain copy relies on the gray image having rows of w bytes.
  memcpy(p.g.planes[0].data, cr, static_cast<size_t>(w) * static_cast<size_t>(h));
  VerticalMean5(cr, p.g.planes[0].data, w, h);

  work = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(workBytes)));
  if (work == nullptr) {
    result = ZB_NO_MEMORY;
    goto done;
  }
  {
    const Paths path = {work, work + w, work + 2 * w};
    // The block holds six arrays of w entries, three paths then eu, el and ratio, followed by the
    // profile of h entries.
    const ScoreWork sw = {work + 6 * w, work + 3 * w, work + 4 * w, work + 5 * w};
    for (int32_t ki = 0; ki < keptCount; ++ki) {
      // The path arrays are reused, so a candidate must be scored before the next is traced. This
      // is also why the winner is traced again below.
      TracePaths(p, kept[ki], path);
      ScoreCandidate(p, path, sw, &kept[ki]);
    }
  }
  {
    int32_t best = 0;
    for (int32_t ki = 1; ki < keptCount; ++ki) {
      // On equal scores the earlier, higher row wins: 700, 512, 512 selects the second candidate.
      if (kept[ki].score < kept[best].score) best = ki;
    }
    // Three separate blocks, not one, because the record frees its paths one by one.
    finalPaths = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(pathBytes / 3)));
    int32_t* lowerPath = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(pathBytes / 3)));
    int32_t* centrePath = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(pathBytes / 3)));
    if (finalPaths == nullptr || lowerPath == nullptr || centrePath == nullptr) {
      HeapFree(heap, lowerPath);
      HeapFree(heap, centrePath);
      result = ZB_NO_MEMORY;
      goto done;
    }
    TracePaths(p, kept[best], Paths{centrePath, finalPaths, lowerPath});
    // The old paths are released only after the new allocations have succeeded, so running out of
    // memory leaves the record as it was.
    HeapFree(heap, record->mouthCentrePath);
    HeapFree(heap, record->mouthUpperPath);
    HeapFree(heap, record->mouthLowerPath);
    record->mouthUpperPath = finalPaths;
    record->mouthLowerPath = lowerPath;
    record->mouthCentrePath = centrePath;
    // The record owns this block now; clearing the pointer stops the cleanup from freeing it.
    finalPaths = nullptr;
    record->teethLeft = kept[best].left;
    record->teethRight = kept[best].right;
    record->mouthPatchWidth = w;
    // The face width is brought to patch scale, the unit of the teeth columns and the patch width.
    record->mouthFaceWidth = DivideByScale(in.face.width, scale);
    // A span of a single column does not count as found.
    record->teethFound = kept[best].left < kept[best].right ? 1 : 0;
    result = record->teethFound == 1 ? ZB_OK : ZB_NOT_APPLICABLE;
  }

done:
  HeapFree(heap, finalPaths);
  HeapFree(heap, work);
  if (p.g.planes[0].data != nullptr) HeapFree(heap, p.g.planes[0].data);
  HeapFree(heap, kept);
  HeapFree(heap, cands);
  HeapFree(heap, S);
  HeapFree(heap, luma);
  HeapFree(heap, cr);
  return result;
}
