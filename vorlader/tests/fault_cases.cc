/*
 * Builds image specs and runs one row of the fault table as a forked process. The standard fixture
 * is made first, the row's setup then bends the files, the simulator or the arguments, and the
 * exit values, log and simulator record are checked last. A run with code 0 must also have
 * delivered the fixture's main images.
 */
#include "fault_cases.h"

#include <gtest/gtest.h>

GfhSpec BootSpec(uint32_t size, uint32_t seed) {
  GfhSpec s;
  s.fileType = 1;
  s.loadAddress = 0;
  s.size = size;
  s.blInfo = true;
  s.seed = seed;
  return s;
}

GfhSpec RomSpec(uint32_t size, uint16_t type, uint32_t seed) {
  GfhSpec s;
  s.fileType = type;
  s.loadAddress = 0x08000000 + seed * 0x100000;
  s.size = size;
  s.cbrInfo = type == 256;
  s.seed = seed;
  return s;
}

void RewriteConfig(const Fixture& f) { WriteText(f.cfgPath, RegionText(f) + f.memoryText); }

void RunFaultCase(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  Fixture f;
  MakeFixture(&f, {BootSpec(3000, 1)}, {RomSpec(3 * 4096, 256, 2)});
  SimConfig sim = SimFor(f);
  std::vector<std::string> args = StdArgs(f);
  if (c.setup) c.setup(f, sim, args);
  SimRecord rec;
  RunResult r = RunForked(args, sim, &rec);
  EXPECT_EQ(c.code, r.code);
  EXPECT_EQ(c.finalProp, r.finalProp());
  EXPECT_EQ(c.exitStatus, r.exitStatus);
  // The streamed front() is evaluated only when the check fails, so an empty list is not touched.
  EXPECT_TRUE(rec.errors.empty()) << rec.errors.front();
  if (std::string(c.finalProp) == "000_1002") {
    // Option failures end at once, before anything is loaded.
    EXPECT_TRUE(r.Logged("ERROR: Parse input arguments fail! ParseArguments() ret = 1"));
  } else {
    EXPECT_TRUE(r.Logged("Native Downloader end, ret = " + std::to_string(c.code) + " "));
  }
  for (const std::string& l : r.logs) EXPECT_LE(l.size(), 511u);
  if (c.code == 0) {
    EXPECT_TRUE(rec.finished);
    EXPECT_EQ(f.main, rec.images);
  }
}
