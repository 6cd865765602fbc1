// The table of fault scenarios run against the program as a process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

struct FaultCase {
  const char* name;
  std::function<void(Fixture& f, SimConfig& sim, std::vector<std::string>& args)> setup;
  int32_t code;
  const char* finalProp;
  int exitStatus;
};

GfhSpec BootSpec(uint32_t size, uint32_t seed);
GfhSpec RomSpec(uint32_t size, uint16_t type, uint32_t seed);
// Rewrites the configuration file from the fixture's names and memory text.
void RewriteConfig(const Fixture& f);
// Builds the standard fixture, applies the case and runs the program.
void RunFaultCase(const FaultCase& c);
