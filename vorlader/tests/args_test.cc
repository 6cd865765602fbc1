// Command-line options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "vorlader/driver.h"

namespace {

// Feeds option lists to ParseArguments and checks the result code, the two paths and the device
// number. Parse builds an argv as main would get it and copies the outputs into a Parsed for the
// tests to compare. The starting values -1 and -99 match no expected value, so an output left
// unwritten shows up as a failure.
struct Parsed {
  int32_t result = -1;
  std::string cfg, da;
  int32_t number = -99;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "Vorlader");
  std::vector<char*> argv;
  // The pointers are taken only after the program name is inserted, because the insertion moves
  // the strings. args is a copy, so the parser gets writable text.
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer as in main, and the count passed on leaves it out.
  argv.push_back(nullptr);
  char cfg[kVlPathMax], da[kVlPathMax];
  Parsed p;
  p.result = ParseArguments(static_cast<int>(args.size()), argv.data(), cfg, da, &p.number);
  p.cfg = cfg;
  p.da = da;
  return p;
}

TEST(Arguments, DeviceNumbers) {
  // "007" has to read as decimal 7, and in the last row a valid first number does not excuse a bad
  // second one.
  struct Case {
    std::vector<std::string> args;
    int32_t result;
    int32_t number;
  } cases[] = {
      {{}, 0, 0},
      {{"-c", "0"}, 0, 0},
      {{"-c", "3"}, 0, 3},
      {{"-c", "255"}, 0, 255},
      {{"-c", "007"}, 0, 7},
      {{"-c3"}, 0, 3},
      // Not a decimal of the numbers the device naming supports: refused, not
      // turned into device 0.
      {{"-c", "256"}, 1, 0},
      {{"-c", "300"}, 1, 0},
      {{"-c", "-1"}, 1, 0},
      {{"-c", "abc"}, 1, 0},
      {{"-c", ""}, 1, 0},
      {{"-c", "3x"}, 1, 0},
      {{"-c", " 3"}, 1, 0},
      {{"-c", "+3"}, 1, 0},
      {{"-c", "0x3"}, 1, 0},
      {{"-c", "99999999999999999999"}, 1, 0},
      {{"-c", "3", "-c", "300"}, 1, 0},
  };
  for (const Case& c : cases) {
    std::string text;
    // The brackets make an empty argument visible in the trace, as in [-c][].
    for (auto& a : c.args) text += "[" + a + "]";
    SCOPED_TRACE(text);
    Parsed p = Parse(c.args);
    EXPECT_EQ(c.result, p.result);
    // For refused rows the number is only a filler and is not compared.
    if (c.result == 0) {
      EXPECT_EQ(c.number, p.number);
    }
  }
}

TEST(Arguments, StrayAndUnknownArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"extra"},
      {"-i", "/a.cfg", "extra"},
      {"extra", "-i", "/a.cfg"},
      {"-x"},
      {"-i"},
      {"-c"},
  };
  for (const auto& args : refused) {
    std::string text;
    for (auto& a : args) text += "[" + a + "]";
    SCOPED_TRACE(text);
    PlatformLogCaptureBegin();
    EXPECT_EQ(1, Parse(args).result);
    auto logs = PlatformLogCaptureEnd();
    ASSERT_FALSE(logs.empty());
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // reported flag open.
    EXPECT_EQ(0u, logs.back().text.rfind("ERROR : ParseArguments() : Invalid argument flag. flag = (", 0));
  }
}

TEST(Arguments, PathsAndDefaults) {
  Parsed p = Parse({"-i", "/x/m.cfg", "-a", "/y/da", "-c", "12"});
  ASSERT_EQ(0, p.result);
  EXPECT_EQ("/x/m.cfg", p.cfg);
  EXPECT_EQ("/y/da", p.da);
  EXPECT_EQ(12, p.number);
  // Without options both paths take their defaults; the second is a folder, with its closing
  // separator.
  p = Parse({});
  ASSERT_EQ(0, p.result);
  EXPECT_EQ("/system/etc/firmware/EXT_MODEM_BB.cfg", p.cfg);
  EXPECT_EQ("/system/etc/firmware/downloader_da_2201/", p.da);
}

}  // namespace
