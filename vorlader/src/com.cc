// Byte transfers over the session's port: sends, time-limited receives and
// big-endian values.
#include "vorlader/transfer.h"

#include "internal.h"
#include "vorlader/log.h"

// Moves bytes between a session and its port and turns port results into COM_ codes. Sends go
// through com_send_data, and multi-byte values are packed big-endian first. Receives go through
// Receive, which collects partial reads until the length or the time limit is reached;
// com_recv_byte_without_retry instead makes a single read, for callers that run their own wait
// loop. The session keeps the port and clock pointers it is given here, so this must run before
// the other calls and both objects must outlive the session.
void VlSessionInit(VlSession* s, VlPort* port, VlClock* clock) {
  s->port = port;
  s->clock = clock;
  VlProgressInit(&s->progress);
  s->chipCode = 0;
}

int32_t com_open(VlSession* s, uint32_t baud, int32_t number) {
  return s->port->ops->Open(s->port, baud, number);
}

int32_t com_close(VlSession* s) { return s->port->ops->Close(s->port); }

int32_t com_set_baudrate(VlSession* s, uint32_t baud) {
  return s->port->ops->SetBaudrate(s->port, baud);
}

int32_t com_send_data(VlSession* s, const uint8_t* data, uint32_t len) {
  uint32_t count = 0;
  if (!s->port->ops->WriteTimed(s->port, data, len, &count)) {
    log_printf("ERROR : com_send_data() COM_STATUS_ERROR\n");
    return COM_ERROR;
  }
  if (count == 0) {
    log_printf("ERROR : com_send_data() num_bytes_written == 0\n");
    return COM_NOTHING_WRITTEN;
  }
  // A partial write is not resumed: the call fails although some bytes have already gone out.
  if (count != len) {
    log_printf("ERROR : com_send_data() num_bytes_written != len\n");
    return COM_ERROR;
  }
  return COM_OK;
}

int32_t com_send_byte(VlSession* s, uint8_t v) { return com_send_data(s, &v, 1); }

int32_t com_send_word(VlSession* s, uint16_t v) {
  uint8_t b[2];
  VlPutBe16(b, v);
  return com_send_data(s, b, 2);
}

int32_t com_send_dword(VlSession* s, uint32_t v) {
  uint8_t b[4];
  VlPutBe32(b, v);
  return com_send_data(s, b, 4);
}

namespace {

struct RecvTexts {
  const char* readFail;
  const char* timeout;
  const char* nothing;
  const char* shortRead;
};
const RecvTexts kRecvData = {
    "ERROR : com_recv_data() ReadFile fail.\n", "ERROR : com_recv_data() read timeout.\n",
    "ERROR : com_recv_data() read length is 0.\n",
    "ERROR : com_recv_data() total_bytes_read != len.\n"};
const RecvTexts kRecvChkLen = {"ERROR : com_recv_data_chk_len() ReadFile fail.\n",
                               "ERROR : com_recv_data_chk_len() read timeout.\n",
                               "ERROR : com_recv_data_chk_len() read length is 0.\n",
                               "ERROR : com_recv_data_chk_len() total_bytes_read != len.\n"};

// The buffer may be partly filled when this fails. A zero len skips the loop and returns
// COM_NOTHING_READ, not COM_OK.
int32_t Receive(VlSession* s, uint8_t* buf, uint32_t len, const RecvTexts& t) {
  uint32_t start = VlNowMs(s);
  uint32_t total = 0;
  while (total < len) {
    uint32_t count = 0;
    if (!s->port->ops->ReadTimed(s->port, buf + total, len - total, &count)) {
      log_printf("%s", t.readFail);
      return COM_ERROR;
    }
    total += count;
    // Unsigned subtraction survives the clock's wrap: start 0xFFFFFFF0 and now 0x10 give 32 ms.
    // The limit covers the whole transfer, not each read. If the read that completed the buffer
    // came late, the timeout is logged but total equals len, so the result is still COM_OK.
    if (VlNowMs(s) - start > kVlReceiveLimitMs) {
      log_printf("%s", t.timeout);
      break;
    }
  }
  if (total == 0) {
    log_printf("%s", t.nothing);
    return COM_NOTHING_READ;
  }
  if (total != len) {
    log_printf("%s", t.shortRead);
    return COM_ERROR;
  }
  return COM_OK;
}

}  // namespace

int32_t com_recv_data(VlSession* s, uint8_t* buf, uint32_t len) {
  return Receive(s, buf, len, kRecvData);
}

// Differs from com_recv_data only in the texts it logs.
int32_t com_recv_data_chk_len(VlSession* s, uint8_t* buf, uint32_t len) {
  return Receive(s, buf, len, kRecvChkLen);
}

int32_t com_recv_byte(VlSession* s, uint8_t* v) {
  uint8_t b = 0;
  int32_t r = com_recv_data(s, &b, 1);
  // The caller's value is written only on success, so a failed receive leaves it as it was; the
  // word and dword versions do the same.
  if (r == COM_OK) *v = b;
  return r;
}

int32_t com_recv_word(VlSession* s, uint16_t* v) {
  uint8_t b[2];
  int32_t r = com_recv_data(s, b, 2);
  if (r == COM_OK) *v = VlGetBe16(b);
  return r;
}

int32_t com_recv_dword(VlSession* s, uint32_t* v) {
  uint8_t b[4];
  int32_t r = com_recv_data(s, b, 4);
  if (r == COM_OK) *v = VlGetBe32(b);
  return r;
}

int32_t com_recv_byte_without_retry(VlSession* s, uint8_t* v) {
  uint32_t count = 0;
  uint8_t b = 0;
  if (!s->port->ops->ReadTimed(s->port, &b, 1, &count)) {
    log_printf("ERROR : com_recv_byte_without_retry() ReadFile fail.\n");
    return COM_ERROR;
  }
  if (count == 0) {
    log_printf("ERROR : com_recv_byte_without_retry() read length is 0.\n");
    return COM_NOTHING_READ;
  }
  *v = b;
  return COM_OK;
}

// Call this after the agent has refused a command, when its 32-bit error code is next on the line.
// A code of 0 is replaced by own, because returning it would look like success.
int32_t VlAgentError(VlSession* s, int32_t own) {
  uint32_t code = 0;
  if (com_recv_dword(s, &code) != COM_OK || code == 0) return own;
  return static_cast<int32_t>(code);
}
