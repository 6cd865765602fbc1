// Deflash on the fixture photos with synthetic flash highlights painted on
// forehead and nose, through the effect table.
#include <gtest/gtest.h>

#include "fx/deflash.h"
#include "fxkit/effect_table.h"
#include "fxkit/paint.h"
#include "skin_test_support.h"

namespace {

using fxkit::Direction;
using fxkit::EffectRow;
using fxkit::Metric;
using fxkit::Region;

std::vector<fxkit::Fixture> Flashed() {
  std::vector<fxkit::Fixture> out;
  for (const fxkit::Fixture& f : fxkit::AllFixtures()) {
    const fxkit::Annotation& a = f.annotation;
    const int32_t sigma = a.face.width / 14;
    out.push_back(fxkit::WithFlashSpots(
        f, {{fxkit::ForeheadCentre(a), sigma, 0.8}, {fxkit::NoseTip(a), sigma, 0.7}}));
  }
  return out;
}

TEST(DeflashPhotos, FlashSpotsOnForeheadAndNose) {
  const fxkit::EffectUnderTest& e = skintest::DeflashEffect();
  const std::vector<fxkit::Fixture> fixtures = Flashed();
  std::vector<EffectRow> rows;
  for (uint8_t level : {128, 255}) {
    rows.push_back({&e, level, {0, 0, 0}, Region::kSpots, Metric::kPeakY, Direction::kFalls, 0.25});
    rows.push_back({&e, level, {0, 0, 0}, Region::kSpots, Metric::kMeanY, Direction::kFalls, 1.0});
    rows.push_back({&e, level, {0, 0, 0}, Region::kImage, Metric::kLargestRiseY, Direction::kKeeps, 0});
    rows.push_back({&e, level, {0, 0, 0}, Region::kBackground, Metric::kMeanY, Direction::kKeeps, 0});
  }
  fxkit::RunEffectTable(rows, {}, &fixtures);
}

}  // namespace
namespace {
TEST(DeflashScratch, WhereChanges) {
  const std::vector<fxkit::Fixture> fixtures = Flashed();
  for (const auto& f : fixtures) {
    fxkit::EffectRun run = fxkit::RunEffect(skintest::DeflashEffect(), 255, (const uint8_t[3]){0,0,0}, f, GT_FORMAT_YUV444_PLANAR);
    const fxkit::Image a = fxkit::As444(run.before), b = fxkit::As444(run.after);
    int x0=1<<30,y0=1<<30,x1=-1,y1=-1;
    for (int y=0;y<a.height();++y) for (int x=0;x<a.width();++x) for(int p=0;p<3;++p) if (a.Row(p,y)[x]!=b.Row(p,y)[x]) {x0=std::min(x0,x);x1=std::max(x1,x);y0=std::min(y0,y);y1=std::max(y1,y);}
    printf("%s changed %d..%d x %d..%d; face %d %d %d %d\n", f.name.c_str(), x0,x1,y0,y1, f.annotation.face.x, f.annotation.face.y, f.annotation.face.width, f.annotation.face.height);
    for (auto r : run.mayTouch) printf("  may %d %d %d %d\n", r.x, r.y, r.width, r.height);
    const fxkit::Fixture* orig = fxkit::FindFixture(f.name);
    for (const auto& c : f.annotation.spots) {
      int before=0, after=0, painted=0, base=0;
      for (int y=c.y-c.radius;y<=c.y+c.radius;++y) for (int x=c.x-c.radius;x<=c.x+c.radius;++x) {
        const int o = orig->image.Row(0,y)[x];
        before = std::max(before, a.Row(0,y)[x] - o); after = std::max(after, b.Row(0,y)[x] - o);
        painted = std::max(painted, (int)a.Row(0,y)[x]); base = std::max(base, (int)b.Row(0,y)[x]);
      }
      printf("  spot %d,%d r %d: peak %d -> %d (%.1f%%), excess %d -> %d (%.1f%%)\n", c.x, c.y, c.radius, painted, base, 100.0*(base-painted)/painted, before, after, 100.0*(after-before)/before);
    }
  }
}
}
