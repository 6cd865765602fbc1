// Serial port layer over a pseudo-terminal, the logger and the progress property.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "harness.h"
#include "platform/test_hooks.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

namespace {

// The fixture opens a port on the path PtyOpen provides and keeps the master end, so a test plays
// the device by reading and writing that end.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PtyOpen(&pty_));
    port_ = VlSerialPortCreateForPath(pty_.path.c_str());
    ASSERT_NE(nullptr, port_);
    VlSessionInit(&s_, port_, VlSystemClock());
    ASSERT_EQ(0, com_open(&s_, 115200, 7));
  }
  void TearDown() override {
    com_close(&s_);
    // GoogleTest runs TearDown after a failed SetUp too, when port_ may still be null. The session
    // uses the port, so it is closed before the release.
    if (port_) port_->ops->Release(port_);
    PtyClose(&pty_);
  }
  void Peer(const Bytes& b) { ASSERT_EQ(static_cast<ssize_t>(b.size()), write(pty_.master, b.data(), b.size())); }
  // A read may return fewer bytes than asked for, hence the loop. On end of input or an error the
  // result is cut to what arrived, so a comparison fails on length instead of seeing zero padding.
  Bytes FromPeer(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t k = read(pty_.master, b.data() + got, n - got);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    b.resize(got);
    return b;
  }
  Pty pty_;
  VlPort* port_ = nullptr;
  VlSession s_;
};

TEST_F(ComTest, OpenSetsRawEightBitLine) {
  struct termios t;
  ASSERT_EQ(0, tcgetattr(port_->ops->Handle(port_), &t));
  EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF));
  // VTIME counts tenths of a second. With VMIN at 0, a read with no input returns empty after half
  // a second instead of blocking.
  EXPECT_EQ(5, t.c_cc[VTIME]);
  EXPECT_EQ(0, t.c_cc[VMIN]);
  EXPECT_EQ(static_cast<speed_t>(B115200), cfgetospeed(&t));
  struct {
    uint32_t baud;
    // 230400 is a standard rate, yet it is expected to fall back to 9600 just like the odd 12345.
    speed_t speed;
  } speeds[] = {{921600, B921600}, {1800, B1800}, {9600, B9600}, {230400, B9600}, {12345, B9600}};
  for (auto& sp : speeds) {
    com_set_baudrate(&s_, sp.baud);
    ASSERT_EQ(0, tcgetattr(port_->ops->Handle(port_), &t));
    EXPECT_EQ(sp.speed, cfgetospeed(&t)) << sp.baud;
  }
}

TEST_F(ComTest, BigEndianValuesBothWays) {
  ASSERT_EQ(COM_OK, com_send_dword(&s_, 0x11223344));
  ASSERT_EQ(COM_OK, com_send_word(&s_, 0xA1B2));
  ASSERT_EQ(COM_OK, com_send_byte(&s_, 0x7F));
  EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0x7F}), FromPeer(7));
  // The seven bytes arrive in one write, so each receive must take exactly its own width: four,
  // then two, then one. A call that took too much would shift the values after it.
  Peer({0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56});
  uint32_t d = 0;
  uint16_t w = 0;
  uint8_t b = 0;
  ASSERT_EQ(COM_OK, com_recv_dword(&s_, &d));
  ASSERT_EQ(COM_OK, com_recv_word(&s_, &w));
  ASSERT_EQ(COM_OK, com_recv_byte_without_retry(&s_, &b));
  EXPECT_EQ(0xDEADBEEFu, d);
  EXPECT_EQ(0x1234u, w);
  EXPECT_EQ(0x56u, b);
}

TEST_F(ComTest, HangUpIsAReadErrorAtOnce) {
  close(pty_.master);
  // The descriptor is closed already and TearDown hands pty_ to PtyClose, so its number must not
  // stay behind.
  pty_.master = -1;
  PlatformLogCaptureBegin();
  uint32_t start = get_tick_ms();
  uint8_t b = 0x42;
  EXPECT_EQ(COM_ERROR, com_recv_byte(&s_, &b));
  EXPECT_EQ(0x42, b);  // written only on success
  EXPECT_EQ(COM_ERROR, com_recv_data_chk_len(&s_, &b, 1));
  EXPECT_EQ(COM_ERROR, com_send_byte(&s_, 1));
  // The limit covers all three calls together: a hang-up must end them as an error, not be waited
  // out like silence on the line.
  EXPECT_LT(get_tick_ms() - start, 2000u);
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(3u, logs.size());
  EXPECT_EQ("ERROR : com_recv_data() ReadFile fail.\n", logs[0].text);
  EXPECT_EQ("ERROR : com_recv_data_chk_len() ReadFile fail.\n", logs[1].text);
  EXPECT_EQ("ERROR : com_send_data() COM_STATUS_ERROR\n", logs[2].text);
}

TEST(SerialPath, DeviceNumbers) {
  struct {
    int32_t number;
    // Numbers from 0 to 255 name their own device and others fall back to 0. Keeping just the low
    // byte would not do, since it turns -1 into 255.
    const char* path;
  } cases[] = {{0, "/dev/ttyACM0"}, {255, "/dev/ttyACM255"}, {256, "/dev/ttyACM0"}, {-1, "/dev/ttyACM0"}};
  for (auto& c : cases) {
    VlPort* port = VlSerialPortCreate();
    ASSERT_NE(nullptr, port);
    VlSession s;
    VlSessionInit(&s, port, VlSystemClock());
    PlatformLogCaptureBegin();
    int32_t r = com_open(&s, 115200, c.number);
    auto logs = PlatformLogCaptureEnd();
    if (r == 0) {
      com_close(&s);  // a real modem on this machine
      port->ops->Release(port);
      continue;
    }
    EXPECT_EQ(3, r);
    EXPECT_EQ(-1, port->ops->Handle(port));
    ASSERT_EQ(3u, logs.size());
    EXPECT_EQ("[com] Opening the communication port: baudrate=115200\n", logs[0].text);
    EXPECT_EQ(std::string("[com] Opening the communication device path: ") + c.path + "\n", logs[1].text);
    // rfind from position 0 tests for a prefix. The errno after it depends on the machine and is
    // left open.
    EXPECT_EQ(0u, logs[2].text.rfind("func=open. errno=", 0));
    EXPECT_EQ(0, com_close(&s));  // nothing open, nothing closed
    port->ops->Release(port);
  }
}

TEST(Logger, OneLineCutAt511Characters) {
  PlatformLogCaptureBegin();
  // The formatted line would have 702 characters: 700 letters, the digit and the newline. The cut
  // at 511 loses the last two as well.
  std::string longText(700, 'x');
  log_printf("%s%d\n", longText.c_str(), 5);
  log_printf("100%% %s", "done");
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ(6, logs[0].priority);
  EXPECT_EQ("Vorlader", logs[0].tag);
  EXPECT_EQ(std::string(511, 'x'), logs[0].text);
  EXPECT_EQ("100% done", logs[1].text);
}

TEST(Progress, StagesAndErrors) {
  PlatformPropertyReset();
  VlProgress s;
  VlProgressInit(&s);
  PlatformLogCaptureBegin();
  EXPECT_EQ(0, set_progress_stage(&s, 0));  // unchanged: nothing written
  set_progress_stage(&s, 22);
  set_progress_stage(&s, 22);
  set_progress_error(&s, 2005);
  set_progress_error(&s, 2005);  // always written
  set_progress_stage(&s, 100);
  set_progress_error(&s, 0);
  set_progress_error(&s, -1073741823);  // an agent's 32-bit code, carried whole
  auto logs = PlatformLogCaptureEnd();
  // A stage change keeps the last error, so moving from 22 to 100 gives 100_2005 until the error
  // is set to 0. Stage and error are padded to three and four digits, and longer values are not
  // cut.
  EXPECT_EQ((std::vector<std::string>{"022_0000", "022_2005", "022_2005", "100_2005", "100_0000",
                                      "100_-1073741823"}),
            PlatformPropertyHistory(kVlProgressProperty));
  ASSERT_EQ(6u, logs.size());
  EXPECT_EQ("[System property] 022_2005, ret 0 \n", logs[1].text);
}

TEST(ExitStatus, NoFailureExitsWithZero) {
  struct {
    int32_t code;
    // An exit status carries eight bits: 4058 is 15 * 256 + 218 and gives 218. Multiples of 256,
    // such as 1280, would read as success and become 1.
    int status;
  } cases[] = {{0, 0}, {1, 1}, {4058, 218}, {1011, 243}, {1280, 1}, {256, 1}, {3328, 1}, {-1, 255}};
  for (auto& c : cases) EXPECT_EQ(c.status, VorladerExitStatus(c.code)) << c.code;
}

TEST(Checksums, WorkedExamples) {
  const uint8_t even[] = {0x01, 0x02, 0x03, 0x04};
  const uint8_t odd[] = {0x01, 0x02, 0x05};
  EXPECT_EQ(0x0602, VlBromChecksum(even, 4));  // 0x0102 ^ 0x0304 = 0x0206, swapped
  // 0x0102 ^ 0x0500 = 0x0402, and swapping the bytes gives 0x0204.
  EXPECT_EQ(0x0204, VlBromChecksum(odd, 3));   // last byte paired with 0: 0x0500
  EXPECT_EQ(0, VlBromChecksum(even, 0));
  Bytes ff(300, 0xFF);
  // 300 * 255 = 76500 exceeds 16 bits, and 10964 remains.
  EXPECT_EQ(76500 % 65536, VlByteSum16(ff.data(), 300));
}

}  // namespace
