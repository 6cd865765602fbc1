// Fixtures made by the tests (configuration file, agent files, GFH images)
// and runners of the whole program against the simulated chip.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "modem_sim.h"

using Bytes = std::vector<uint8_t>;

struct GfhSpec {
  uint16_t fileType = 256;
  uint32_t loadAddress = 0x08000000;
  uint32_t size = 10000;  // whole file
  uint32_t maxSize = 0xFFFFFFFF;
  uint32_t attribute = 0x11;
  bool blInfo = false;
  uint32_t blAttribute = 0x1234;
  bool cbrInfo = false;
  uint8_t cbrVersion = 2;
  uint32_t cbrAt8 = 0xAB00, cbrAt12 = 0xCD00;
  uint32_t seed = 1;
};
Bytes MakeGfhImage(const GfhSpec& spec);
Bytes RandomBytes(size_t n, uint32_t seed);

std::string MakeTempDir();
void RemoveTree(const std::string& dir);
void WriteFile(const std::string& path, const Bytes& data);
void WriteText(const std::string& path, const std::string& text);

// A complete set of inputs in a temporary folder: <dir>/cfg/modem.cfg with
// its images beside it, and the agent's files in <dir>/da.
struct Fixture {
  std::string dir, cfgDir, cfgPath, daDir;
  std::vector<std::string> bootNames, mainNames;
  std::vector<Bytes> boot, main;
  Bytes da1, da2, epp, nor, nand;
  std::string memoryText;  // external memory part of the configuration
  ~Fixture();
};
// Boot loaders and main images as given; writes every file and the
// configuration (regions, then the memory description).
void MakeFixture(Fixture* f, const std::vector<GfhSpec>& boot, const std::vector<GfhSpec>& main);
std::string RegionText(const Fixture& f);
// The simulator settings that match the fixture's CBR.
SimConfig SimFor(const Fixture& f);
std::vector<std::string> StdArgs(const Fixture& f);

struct RunResult {
  int32_t code = -9999;
  int exitStatus = -1;
  std::vector<std::string> props;  // every progress value, in order
  std::vector<std::string> logs;   // every log message
  std::string finalProp() const { return props.empty() ? "" : props.back(); }
  bool Logged(const std::string& text) const;
};

// The driver in this process with the chip on a thread.
RunResult RunThreaded(const std::vector<std::string>& args, const SimConfig& cfg, SimRecord* rec);
// The program as a child process over the pseudo-terminal; the chip runs
// here. Logs and properties come back through the stand-ins' files.
RunResult RunForked(const std::vector<std::string>& args, const SimConfig& cfg, SimRecord* rec);

// Runs `fn` in a child process and returns its result; -2 when it did not end
// within `seconds` (it is killed), -3 when it crashed.
int32_t RunInChild(unsigned seconds, const std::function<int32_t()>& fn);
