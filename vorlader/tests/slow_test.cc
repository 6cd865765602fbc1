// Faults that are only noticed when a time limit runs out: a silent or
// babbling chip, a missing byte, an agent that never starts, a device that
// never appears.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fault_cases.h"
#include "platform/test_hooks.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

namespace {

// Each row pairs a simulated fault with the outcome expected of it. The string ends in the error
// code padded to four digits, and the last number is that code's low eight bits, as an exit status
// can carry no more: 2005 - 7 * 256 = 213, while 1 stays 1. Keep all three in step when a code
// changes.
const FaultCase kSlowCases[] = {
    {"silent chip", [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kSilent; },
     2005, "010_2005", 213},
    {"garbage start answers",
     [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kHandshakeGarbage; },
     2006, "010_2006", 214},
    {"dropped byte", [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kDropByte; },
     441, "015_0441", 185},
    {"RTC busy forever",
     [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kRtcBusyForever; },
     492, "015_0492", 236},
    {"agent never announces itself",
     [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kNoSync; }, 4004,
     "030_4004", 164},
    {"agent silent after a boot-loader packet",
     [](Fixture&, SimConfig& s, std::vector<std::string>&) { s.fault = SimFault::kBlSilentAfterPacket; },
     1, "040_0001", 1},
};

// The parameter is an index into kSlowCases.
class SlowFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(SlowFaults, Run) { RunFaultCase(kSlowCases[GetParam()]); }

// The range's end comes from the table's size, so a new row runs without a change here.
INSTANTIATE_TEST_SUITE_P(Vorlader, SlowFaults,
                         ::testing::Range<size_t>(0, sizeof(kSlowCases) / sizeof(kSlowCases[0])));

// The shipped program with a device number whose node never appears.
TEST(ShippedProgram, DeviceNeverAppears) {
  Fixture f;
  MakeFixture(&f, {BootSpec(3000, 1)}, {RomSpec(5000, 256, 2)});
  std::string prop = f.dir + "/prop", log = f.dir + "/log";
  // The shell applies the two assignments to this one command only. The paths are unquoted, so
  // they must not contain spaces.
  std::string cmd = "BEX_PLATFORM_PROPERTY_FILE=" + prop + " BEX_PLATFORM_LOG_FILE=" + log + " " +
                    VORLADER_BINARY + " -i " + f.cfgPath + " -a " + f.daDir + " -c 250";
  uint32_t start = get_tick_ms();
  int status = system(cmd.c_str());
  // Unsigned subtraction keeps the difference right even if the tick counter wraps during the run.
  uint32_t elapsed = get_tick_ms() - start;
  // The exit status below has meaning only if the process ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // 1011 - 3 * 256 = 243 is what the parent sees.
  EXPECT_EQ(1011 & 0xFF, WEXITSTATUS(status));
  EXPECT_GE(elapsed, 20000u);
  EXPECT_LT(elapsed, 40000u);
  std::ifstream p(prop);
  std::string line, last;
  while (std::getline(p, line)) last = line;
  // Only the final line counts; earlier progress values are overwritten in the loop.
  EXPECT_EQ("persist.sys.extmddlprogress=005_1011", last);
  std::ifstream l(log);
  int opens = 0;
  bool timeout = false;
  while (std::getline(l, line)) {
    // A match adds 1. The total is exact, so a change to the retry pace or the time limit alters
    // it.
    opens += line == "E/Vorlader: [com] Opening the communication device path: /dev/ttyACM250";
    timeout |= line == "E/Vorlader: ERROR : Failed to open the communication port, Timeout (20 sec)";
  }
  EXPECT_EQ(202, opens);
  EXPECT_TRUE(timeout);
}

// Receives that run into the 5-second limit.
TEST(ComTimeouts, ShortAndLateReceives) {
  Pty pty;
  ASSERT_TRUE(PtyOpen(&pty));
  VlPort* port = VlSerialPortCreateForPath(pty.path.c_str());
  ASSERT_NE(nullptr, port);
  VlSession s;
  VlSessionInit(&s, port, VlSystemClock());
  ASSERT_EQ(0, com_open(&s, kVlBaudrate, 0));
  uint8_t first = 0x12;
  // The byte waits in the pty, so the first receive gets one of its two bytes at once and then
  // runs dry.
  ASSERT_EQ(1, write(pty.master, &first, 1));
  PlatformLogCaptureBegin();
  uint16_t w = 0;
  EXPECT_EQ(COM_ERROR, com_recv_word(&s, &w));  // a part of the length
  uint8_t b = 0;
  EXPECT_EQ(COM_NOTHING_READ, com_recv_byte(&s, &b));  // nothing at all
  // The bytes arrive about 3.0 and 5.3 seconds after the thread starts, so the second one misses
  // the 5-second mark. The receive must still succeed, with one timeout line logged. Nothing may
  // return before the join: destroying a joinable thread ends the process.
  std::thread late([&pty, first] {
    usleep(3000 * 1000);
    (void)!write(pty.master, &first, 1);
    usleep(2300 * 1000);
    uint8_t second = 0x34;
    (void)!write(pty.master, &second, 1);
  });
  EXPECT_EQ(COM_OK, com_recv_word(&s, &w));  // complete, though late
  late.join();
  // The high byte comes first: 0x12, then 0x34.
  EXPECT_EQ(0x1234, w);
  auto logs = PlatformLogCaptureEnd();
  std::vector<std::string> texts;
  for (auto& x : logs) texts.push_back(x.text);
  // Two lines belong to the partial word, two to the empty read and the last to the late word.
  EXPECT_EQ((std::vector<std::string>{"ERROR : com_recv_data() read timeout.\n",
                                      "ERROR : com_recv_data() total_bytes_read != len.\n",
                                      "ERROR : com_recv_data() read timeout.\n",
                                      "ERROR : com_recv_data() read length is 0.\n",
                                      "ERROR : com_recv_data() read timeout.\n"}),
            texts);
  com_close(&s);
  port->ops->Release(port);
  PtyClose(&pty);
}

}  // namespace
