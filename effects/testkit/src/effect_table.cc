// The effect table runner (contract in fxkit/effect_table.h).
#include "fxkit/effect_table.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include "fxkit/analysis.h"
#include "fxkit/beautifier.h"

namespace fxkit {

const char* MetricName(Metric m) {
  switch (m) {
    case Metric::kHighPass: return "high-pass";
    case Metric::kSaturation: return "saturation";
    case Metric::kMeanY: return "mean Y";
    case Metric::kMeanCb: return "mean Cb";
    case Metric::kMeanCr: return "mean Cr";
    case Metric::kIrisRadius: return "iris radius";
    case Metric::kShiftX: return "shift x";
    case Metric::kDisplacement: return "displacement";
    case Metric::kCbToward: return "Cb toward";
    case Metric::kCrToward: return "Cr toward";
    case Metric::kPeakY: return "peak Y";
    case Metric::kLargestRiseY: return "largest rise Y";
  }
  return "?";
}

// The order matters: the three 4:2:0 layouts come first, so the first completed run is the
// reference that RunEffectTable compares the others with.
const std::vector<GtFormat>& TableFormats() {
  static const std::vector<GtFormat> formats = {GT_FORMAT_NV12, GT_FORMAT_NV21, GT_FORMAT_I420,
                                                GT_FORMAT_YUYV, GT_FORMAT_YUV444_PLANAR};
  return formats;
}

// Runs one effect on a converted copy of the fixture and keeps the pixels from before and after.
// The record works directly on run.after, so run must stay in place until Release.
EffectRun RunEffect(const EffectUnderTest& e, uint8_t level, const uint8_t colour[3],
                    const Fixture& f, GtFormat format, Heap* heap) {
  EffectRun run;
  run.fixture = f.name;
  run.format = format;
  run.before = ConvertTo(f.image, format);
  run.after = run.before;
  HandBuiltBeautifier b(heap, &run.after.img, {FaceFromAnnotation(f.annotation)});
  b.SetFaceAnalysis({AnnotatedFaceAnalysis(f.annotation, 0)});
  // Covers both the constructor and SetFaceAnalysis; on failure the effect is not applied and the
  // kit's status is returned.
  if (b.status() != ZB_OK) {
    run.status = b.status();
    return run;
  }
  e.configure(b.get(), level, colour);
  run.status = e.apply(b.get());
  // Asked before Release, while the record's faces still exist.
  if (e.mayTouch != nullptr) run.mayTouch = e.mayTouch(b.get());
  // Called before the return so that run.after has its NV21 byte order back when the caller gets
  // it.
  b.Release();
  return run;
}

namespace {

// The part of a region that meets a row least.
double Weakest(const std::vector<double>& changes, Direction d) {
  // Rising rows take the smallest change, falling rows the largest, and rows that should keep take
  // the largest magnitude. For a fall, -0.3 and -0.05 give -0.05, so one strong eye cannot hide a
  // weak one. The list must not be empty.
  double w = changes[0];
  for (double c : changes) {
    if (d == Direction::kRises ? c < w : d == Direction::kFalls ? c > w : fabs(c) > fabs(w)) w = c;
  }
  return w;
}

// The per-part metrics; pixels receives the region's size.
double PartChange(const EffectRow& row, const EffectRun& run, const Annotation& a,
                  const Mask& mask, int64_t* pixels) {
  std::vector<double> changes;
  if (row.metric == Metric::kIrisRadius) {
    for (const Circle& c : {a.leftIris, a.rightIris}) {
      if (c.radius <= 0) continue;
      // A scale of 1.08 becomes a change of 0.08, comparable with the other relative metrics.
      changes.push_back(ContentScale(run.before, run.after, c) - 1);
    }
    *pixels = changes.empty() ? 0 : mask.Count();
    return changes.empty() ? 0 : Weakest(changes, row.direction);
  }
  *pixels = mask.Count();
  if (*pixels == 0) return 0;
  // Shifts across up to an eighth of the face; motion in both directions up
  // to 8 pixels (a part expected to stay put that moved farther matches
  // nowhere and fails all the same).
  int32_t reach = a.face.width / 8 > 3 ? a.face.width / 8 : 3;
  // A 200-pixel face allows shifts of 25, but displacement searches no more than 8; faces narrower
  // than 32 pixels still get 3.
  if (row.metric == Metric::kDisplacement && reach > 8) reach = 8;
  // The mask marks the two parts of a region as 1 and 2. Each is matched on its own, and a part
  // without pixels is skipped.
  for (uint8_t part = 1; part <= 2; ++part) {
    bool any = false;
    for (uint8_t v : mask.inside) any = any || v == part;
    if (!any) continue;
    const bool horizontal = row.metric == Metric::kShiftX;
    const Shift s = ContentShift(run.before, run.after, mask, part, reach, horizontal);
    // Horizontal shift is a fraction of the face width and keeps its sign; displacement is a
    // length in pixels.
    changes.push_back(horizontal ? s.x / a.face.width : hypot(s.x, s.y));
  }
  return Weakest(changes, row.direction);
}

}  // namespace

// Measures the one number a row is judged by, and reports the region's size in pixels. Geometric
// metrics go to PartChange; the rest come from one MeasureRegion call. A zero pixel count means
// there was nothing to measure, and CheckRow then skips the row.
double RowChange(const EffectRow& row, const EffectRun& run, const Annotation& a,
                 int64_t* pixels) {
  const Mask mask = RegionMask(a, row.region, run.before.width(), run.before.height());
  if (row.metric == Metric::kIrisRadius || row.metric == Metric::kShiftX ||
      row.metric == Metric::kDisplacement) {
    return PartChange(row, run, a, mask, pixels);
  }
  const RegionMetrics m = MeasureRegion(run.before, run.after, mask);
  *pixels = m.pixels;
  switch (row.metric) {
    case Metric::kHighPass:
      // Relative to the value before: 0.5 falling to 0.4 gives -0.2. A flat region has nothing to
      // divide by and counts as unchanged.
      return m.highPassBefore > 0 ? (m.highPassAfter - m.highPassBefore) / m.highPassBefore : 0;
    case Metric::kSaturation:
      return m.saturationBefore > 0
                 ? (m.saturationAfter - m.saturationBefore) / m.saturationBefore
                 : 0;
    case Metric::kMeanY: return m.meanChangeY;
    case Metric::kMeanCb: return m.meanChangeCb;
    case Metric::kMeanCr: return m.meanChangeCr;
    case Metric::kCbToward: {
      // The fraction of the way to the target chroma. From 110 with target 150, a mean change of
      // 10 gives 0.25; 1 reaches the target and a negative value moves away. A region already at
      // the target gives 0 instead of dividing by almost nothing.
      const double d = row.colour[1] - m.meanCbBefore;
      return fabs(d) > 1e-9 ? m.meanChangeCb / d : 0;
    }
    case Metric::kCrToward: {
      const double d = row.colour[2] - m.meanCrBefore;
      return fabs(d) > 1e-9 ? m.meanChangeCr / d : 0;
    }
    case Metric::kPeakY:
      return m.peakYBefore > 0 ? static_cast<double>(m.peakYAfter - m.peakYBefore) / m.peakYBefore : 0;
    case Metric::kLargestRiseY: return m.largestRiseY;
    default: return 0;
  }
}

namespace {

// Rows for which this holds are judged from a single run of the effect. Effects are compared by
// address, so rows must point at the same object to share one.
bool SameRun(const EffectRow& a, const EffectRow& b) {
  return a.effect == b.effect && a.level == b.level && a.colour[0] == b.colour[0] &&
         a.colour[1] == b.colour[1] && a.colour[2] == b.colour[2];
}

// The first match wins, so an entry for one fixture has to stand before a "*" entry for the same
// row. Level and format are not compared: one entry covers them all.
const KnownMiss* FindMiss(const std::vector<KnownMiss>& misses, const EffectRow& row,
                          const std::string& fixture) {
  for (const KnownMiss& m : misses) {
    if (m.effect == row.effect && m.region == row.region && m.metric == row.metric &&
        (std::string(m.fixture) == "*" || fixture == m.fixture)) {
      return &m;
    }
  }
  return nullptr;
}

// size is a positive magnitude and the bounds are inclusive. With size 0.1, a fall needs -0.1 or
// lower, and a row that keeps accepts -0.1 to 0.1. A NaN change fails each comparison.
bool Meets(Direction d, double change, double size) {
  switch (d) {
    case Direction::kFalls: return change <= -size;
    case Direction::kRises: return change >= size;
    case Direction::kKeeps: return fabs(change) <= size;
  }
  return false;
}

void CheckRow(const EffectRow& row, const EffectRun& run, const Annotation& a,
              const std::vector<KnownMiss>& misses) {
  // Tests whether the fixture's name begins with onlyOn, so one prefix can select a family of
  // fixtures.
  if (row.onlyOn != nullptr && run.fixture.rfind(row.onlyOn, 0) != 0) return;
  int64_t pixels = 0;
  const double change = RowChange(row, run, a, &pixels);
  // Affects the printed line alone: 0.05 is shown as 5 %, while leastSize and bound are compared
  // with the fraction.
  const bool relative = row.metric == Metric::kHighPass || row.metric == Metric::kSaturation ||
                        row.metric == Metric::kIrisRadius || row.metric == Metric::kShiftX ||
                        row.metric == Metric::kCbToward || row.metric == Metric::kCrToward ||
                        row.metric == Metric::kPeakY;
  const KnownMiss* miss = FindMiss(misses, row, run.fixture);
  const bool met = Meets(row.direction, change, row.leastSize);
  printf("  %-10s %-16s %-5s %-10s %-10s %+8.3f%s (%lld px)%s\n", row.effect->name,
         run.fixture.c_str(), FormatName(run.format), RegionName(row.region),
         MetricName(row.metric), relative ? 100 * change : change, relative ? " %" : "   ",
         static_cast<long long>(pixels), pixels > 0 && !met && miss ? "  MISSED" : "");
  if (pixels == 0) return;  // the fixture has no such region
  const std::string where = std::string(row.effect->name) + " on " + run.fixture + " " +
                            FormatName(run.format) + ", " + RegionName(row.region) + " " +
                            MetricName(row.metric);
  // A known miss is held to its own bound in place of leastSize, so getting worse than that bound
  // still fails the test.
  if (miss != nullptr) {
    EXPECT_TRUE(Meets(row.direction, change, miss->bound)) << where << " (known miss): " << change;
  } else {
    EXPECT_TRUE(met) << where << ": " << change << " against " << row.leastSize;
  }
}

// Compares the chroma after expansion to 4:4:4, so packed, interleaved and planar layouts go
// through the same test.
bool ChromaEqual(const Image& a, const Image& b) {
  const Image x = As444(a), y = As444(b);
  return x.planes[1] == y.planes[1] && x.planes[2] == y.planes[2];
}

}  // namespace

// Runs each distinct effect, level and colour once per fixture and format, then judges all rows
// that share the run. Besides the rows it checks the status, the pixels outside the permitted
// rectangles, luma-only effects, and agreement between the 4:2:0 layouts. Expectations do not stop
// the loop, so one call reports every failure.
void RunEffectTable(const std::vector<EffectRow>& rows, const std::vector<KnownMiss>& misses,
                    const std::vector<Fixture>* fixtures) {
  std::vector<size_t> leaders;  // first row of each distinct run
  for (size_t i = 0; i < rows.size(); ++i) {
    bool seen = false;
    for (size_t l : leaders) seen = seen || SameRun(rows[l], rows[i]);
    if (!seen) leaders.push_back(i);
  }
  for (size_t l : leaders) {
    const EffectRow& lead = rows[l];
    const EffectUnderTest& e = *lead.effect;
    printf("%s at level %d:\n", e.name, lead.level);
    for (const Fixture& f : fixtures != nullptr ? *fixtures : AllFixtures()) {
      std::vector<EffectRun> runs;
      for (GtFormat format : TableFormats()) {
        EffectRun run = RunEffect(e, lead.level, lead.colour, f, format);
        const std::string where = std::string(e.name) + " on " + f.name + " " + FormatName(format);
        bool unsupported = false;
        for (GtFormat u : e.unsupportedFormats) unsupported = unsupported || u == format;
        // A refused format must give the agreed status and leave the image untouched. It is not
        // added to runs, so it takes no part in the comparison between layouts.
        if (unsupported) {
          printf("  %-10s %-16s %-5s not supported: status %d\n", e.name, f.name.c_str(),
                 FormatName(format), run.status);
          EXPECT_EQ(run.status, e.unsupportedStatus) << where;
          EXPECT_TRUE(SameBytes(run.before, run.after)) << where << ": image changed";
          continue;
        }
        bool allowed = false;
        for (int32_t s : e.statuses) allowed = allowed || s == run.status;
        EXPECT_TRUE(allowed) << where << ": status " << run.status;
        // An empty list switches this check off, whether the effect supplies no mayTouch function
        // or its function returned nothing.
        if (!run.mayTouch.empty()) {
          EXPECT_EQ(ChangedOutside(run.before, run.after, run.mayTouch), 0) << where;
        }
        if (e.lumaOnly) {
          EXPECT_TRUE(ChromaEqual(run.before, run.after)) << where;
        }
        // Rows are measured on planar 4:4:4 views made once per run.
        EffectRun view;
        // Name and format are copied because CheckRow needs them for onlyOn, the known misses and
        // its messages; format still names the layout the effect ran on.
        view.fixture = run.fixture;
        view.format = run.format;
        view.before = As444(run.before);
        view.after = As444(run.after);
        for (const EffectRow& row : rows) {
          if (SameRun(row, lead)) CheckRow(row, view, f.annotation, misses);
        }
        // Moved only after the views and checks above have read it.
        runs.push_back(std::move(run));
      }
      // NV12, NV21 and I420 hold the same samples: the results must agree.
      const Image* reference = nullptr;
      for (const EffectRun& run : runs) {
        if (run.format != GT_FORMAT_NV12 && run.format != GT_FORMAT_NV21 &&
            run.format != GT_FORMAT_I420) {
          continue;
        }
        const Image view = As444(run.after);
        if (reference == nullptr) {
          // Points into runs, which no longer grows here, so the pointer stays valid through the
          // loop.
          reference = &run.after;
          continue;
        }
        const Image ref = As444(*reference);
        // Luma must match exactly for each pair. runs[0] names the reference in the message
        // because TableFormats puts the 4:2:0 layouts first.
        EXPECT_EQ(view.planes[0], ref.planes[0])
            << e.name << " on " << f.name << ": luma of " << FormatName(run.format)
            << " differs from " << FormatName(runs[0].format);
        // NV12 and NV21 must agree in chroma for every effect, since the record sees both as NV12.
        // I420 is compared only for effects that declare sameChromaAcross420.
        if (e.sameChromaAcross420 || run.format != GT_FORMAT_I420) {
          EXPECT_TRUE(view.planes[1] == ref.planes[1] && view.planes[2] == ref.planes[2])
              << e.name << " on " << f.name << ": chroma of " << FormatName(run.format);
        }
      }
    }
  }
}

}  // namespace fxkit
