// Download-agent protocol: connection, flash tables, CBR format, boot-loader
// feature query, speed change and resynchronisation.
#include "internal.h"
#include "vorlader/agent.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

// Speaks the download agent's protocol from the host side, one strict exchange at a time.
// da_connect waits for the agent, checks its version and chip byte, sends the start parameters and
// flash tables, and reads the report; the other commands expect an agent that has got this far.
// Steps map to their own result codes where the protocol is long, so a failure tells where it
// stopped. Bytes the host has no use for are still received, because an unread one would be taken
// for the next answer.
constexpr uint32_t kConnectSettleMs = 300;
constexpr uint32_t kResyncSettleMs = 200;
constexpr uint32_t kDaStackTop = 0x7007FFFF;

// Field widths of the agent's report, with the code of each failed receive.
struct ReportField {
  uint8_t width;  // 1, 2 (u16), 4 (u32); kPair = two bytes received together
  uint8_t repeat;
  int16_t firstCode;
  bool oneCodePerRepeat;
};
constexpr uint8_t kPair = 3;
// Ties the numbers written in the table to the named result codes; the build stops if either end
// of the range moves.
static_assert(VL_DA_REPORT_FIELD == 614 && VL_DA_REPORT_FIELD_LAST == 667);
// The order is the order on the wire. Codes run without a gap from 614 to 667: {4, 2, 617, true}
// uses 617 and 618, so the next entry starts at 619, while {1, 6, 651, false} covers six bytes
// with one code.
const ReportField kDaReport[] = {
    {4, 1, 614, true},  {kPair, 1, 615, true}, {2, 1, 616, true},  {4, 2, 617, true},
    {2, 4, 619, true},  {4, 2, 623, true},     {2, 1, 625, true},  {4, 1, 626, true},
    {2, 4, 627, true},  {4, 3, 631, true},     {1, 1, 634, true},  {2, 1, 635, true},
    {4, 1, 636, true},  {2, 11, 637, true},    {kPair, 1, 648, true}, {4, 1, 649, true},
    {1, 1, 650, true},  {1, 6, 651, false},    {1, 1, 652, true},  {4, 11, 653, true},
    {kPair, 1, 664, true}, {4, 1, 665, true},  {1, 12, 666, false}, {1, 1, 667, true},
};

// Reads the report only to consume it and to notice where it breaks off; the values are dropped. A
// failure in the second value of {4, 2, 617, true} returns 618.
int32_t ReceiveReport(VlSession* s) {
  for (const ReportField& f : kDaReport) {
    for (int i = 0; i < f.repeat; ++i) {
      uint8_t buf[4];
      uint32_t n = f.width == kPair ? 2 : f.width;
      int32_t code = f.oneCodePerRepeat ? f.firstCode + i : f.firstCode;
      if (com_recv_data(s, buf, n) != COM_OK) return code;
    }
  }
  return 0;
}

}  // namespace

// Sends the record count, waits for ACK, then offers the records one by one. Bytes after the last
// whole record are not sent, and a record size of 0 announces an empty table. Returns 0 even if no
// record was acknowledged, so success does not mean that a flash was found.
int32_t da_send_flash_table(VlSession* s, const SwImage* table, uint32_t recordSize) {
  uint32_t records = recordSize ? table->size / recordSize : 0;
  uint8_t b = 0;
  if (com_send_dword(s, records) != COM_OK) return VL_FLASH_TABLE_COUNT;
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return VL_FLASH_TABLE_ACK_RECV;
  if (b != ACK) return VL_FLASH_TABLE_ACK;
  for (uint32_t i = 0; i < records; ++i) {
    if (com_send_data(s, table->data + static_cast<uint64_t>(i) * recordSize, recordSize) != COM_OK) {
      return VL_FLASH_TABLE_RECORD;
    }
    if (com_recv_byte(s, &b) != COM_OK) return VL_FLASH_TABLE_ANSWER;
    if (b == ACK) break;  // the agent found its flash
  }
  return 0;
}

int32_t da_connect(VlSession* s, const SwImage* nor, const SwImage* nand, uint32_t nandDetect) {
  VlSleep(s, kConnectSettleMs);
  // The agent announces itself with SYNC_CHAR; anything before it is noise.
  // The wait is bounded so a chip that never starts the agent ends the run.
  uint32_t start = VlNowMs(s);
  for (;;) {
    uint8_t b = 0;
    log_printf("Get SYNC_CHAR ");
    int32_t r = com_recv_byte_without_retry(s, &b);
    // Only a port failure ends the wait at once. An empty read falls through to the time check and
    // is tried again.
    if (r == COM_ERROR) return VL_DA_SYNC;
    if (r == COM_OK) {
      log_printf("%02X ", b);
      if (b == SYNC_CHAR) break;
    }
    if (VlNowMs(s) - start > kVlDaSyncLimitMs) return VL_DA_SYNC;
  }
  uint8_t ver[2];
  if (com_recv_data(s, ver, 2) != COM_OK) return VL_DA_SYNC;
  // A different agent version may expect other fields, so nothing is sent until both bytes match.
  if (ver[0] != 0x03 || ver[1] != 0x02) return VL_DA_VERSION;
  uint8_t bb = 0;
  if (com_recv_byte(s, &bb) != COM_OK) return VL_DA_CHIP_RECV;
  log_printf("DA return BB = %d \n", bb);
  if (bb != 0x8B && bb != 0x8E) return VL_DA_UNKNOWN_CHIP;
  static const uint8_t kStartParams[] = {0xA5, 0x05, 0xFE, 0x00, 0x08, 0x00};
  for (int i = 0; i < 6; ++i) {
    // The index is added to the code, so a failure on the third byte returns VL_DA_START_PARAM +
    // 2.
    if (com_send_byte(s, kStartParams[i]) != COM_OK) return VL_DA_START_PARAM + i;
  }
  if (com_send_dword(s, kDaStackTop) != COM_OK) return VL_DA_START_STACK;
  if (com_send_byte(s, 0x02) != COM_OK) return VL_DA_START_END;
  log_printf("DA starts to detect NOR/SF flash \n");
  int32_t ret = da_send_flash_table(s, nor, kVlNorRecordSize);
  if (ret != 0) return ret;
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK) return VL_DA_NAND_ASK_RECV;
  // The agent decides whether NAND detection runs. With another answer the NAND steps are skipped
  // and the report is read next.
  if (b == ACK) {
    uint32_t w = 0;
    log_printf("DA starts to detect NAND flash \n");
    if (com_send_dword(s, nandDetect) != COM_OK) return VL_DA_NAND_DETECT;
    // The same function sent the NOR table, so its detailed codes are folded into one here to tell
    // the two tables apart.
    if (da_send_flash_table(s, nand, kVlNandRecordSize) != 0) return VL_DA_NAND_TABLE;
    if (com_recv_dword(s, &w) != COM_OK) return VL_DA_NAND_RESULT;
  }
  log_printf("Get DA report from target. \n");
  ret = ReceiveReport(s);
  if (ret != 0) return ret;
  log_printf("Get DA report done. \n");
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK || b != ACK) return VL_DA_REPORT_ACK;
  // These last values are read and ignored, which leaves the line empty for the next command.
  uint32_t w = 0;
  if (com_recv_dword(s, &w) != COM_OK) return VL_DA_REPORT_TAIL1;
  if (com_recv_dword(s, &w) != COM_OK) return VL_DA_REPORT_TAIL2;
  if (com_recv_byte(s, &b) != COM_OK) return VL_DA_REPORT_TAIL3;
  log_printf("Sync with DA is done. \n");
  return 0;
}

int32_t da_format_cbr(VlSession* s) {
  uint8_t b = 0;
  if (com_send_byte(s, DA_FORMAT_CBR_CMD) != COM_OK) return VL_FORMAT_CBR_CMD;
  if (com_recv_byte(s, &b) != COM_OK) return VL_FORMAT_CBR_RECV;
  if (b == ACK) return 0;
  return VlAgentError(s, VL_FORMAT_CBR_ERROR);
}

int32_t da_get_bl_feature(VlSession* s, uint32_t index) {
  uint32_t v = 0;
  if (com_send_byte(s, DA_GET_BL_FEATURE_CMD) != COM_OK) return VL_BL_FEATURE_CMD;
  if (com_send_dword(s, index) != COM_OK) return VL_BL_FEATURE_INDEX;
  if (com_recv_dword(s, &v) != COM_OK) return VL_BL_FEATURE_RECV;
  // A nonzero answer means that no feature data follows. That counts as success, and the two reads
  // below must be skipped or they would wait for data that is not sent.
  if (v != 0) {
    log_printf("Feature info(%d) not found, target flash is empty \n", static_cast<int>(index));
    return 0;
  }
  if (com_recv_dword(s, &v) != COM_OK) return VL_BL_FEATURE_INFO1;
  if (com_recv_dword(s, &v) != COM_OK) return VL_BL_FEATURE_INFO2;
  return 0;
}

// Only asks the agent to change. The host's own baud rate is not touched here; com_set_baudrate
// does that.
int32_t da_change_speed(VlSession* s) {
  uint8_t b = 0;
  if (com_send_byte(s, DA_SPEED_CMD) != COM_OK || com_send_byte(s, 0x01) != COM_OK ||
      com_send_byte(s, 0x00) != COM_OK || com_recv_byte(s, &b) != COM_OK || b != ACK) {
    return VL_DA_SPEED;
  }
  return 0;
}

// Handshake: SYNC_CHAR out, SYNC_CHAR back, ACK out, a pause, then ACK back. The && and || order
// matters, since each step runs only if the one before it succeeded.
int32_t da_resync(VlSession* s) {
  uint8_t b = 0;
  if (com_send_byte(s, SYNC_CHAR) != COM_OK || com_recv_byte(s, &b) != COM_OK || b != SYNC_CHAR ||
      com_send_byte(s, ACK) != COM_OK) {
    return VL_DA_SPEED;
  }
  VlSleep(s, kResyncSettleMs);
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return VL_DA_SPEED;
  return 0;
}

// Adds the bytes modulo 65536: 300 bytes of 0xFF sum to 76500 and return 10964. A wrap of the
// 32-bit sum would not change the low 16 bits.
uint16_t VlByteSum16(const uint8_t* data, uint32_t size) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}
