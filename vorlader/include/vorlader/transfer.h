// Byte transfers over the session's port: sends, time-limited receives and
// big-endian values.
#pragma once

#include <stdint.h>

#include "vorlader/session.h"

// Status of the byte-transfer primitives.
enum VlComStatus : int32_t {
  COM_OK = 0,
  COM_NOTHING_READ = 1,     // receives: nothing arrived
  COM_NOTHING_WRITTEN = 2,  // sends: nothing was written
  COM_ERROR = 3,            // read/write error or a short transfer
};

// A receive stops reading after more than this many milliseconds.
constexpr uint32_t kVlReceiveLimitMs = 4999;

int32_t com_open(VlSession* s, uint32_t baud, int32_t number);
int32_t com_close(VlSession* s);
int32_t com_set_baudrate(VlSession* s, uint32_t baud);
// One write of the whole length: 0, 2 nothing written, 3 error or short write.
int32_t com_send_data(VlSession* s, const uint8_t* data, uint32_t len);
int32_t com_send_byte(VlSession* s, uint8_t v);
int32_t com_send_word(VlSession* s, uint16_t v);    // most significant byte first
int32_t com_send_dword(VlSession* s, uint32_t v);   // most significant byte first
// Reads until the length is complete or the receive limit passed: 0 all
// bytes, 1 nothing, 3 a read error or a part of the length. Values are
// big-endian and written only on success.
int32_t com_recv_data(VlSession* s, uint8_t* buf, uint32_t len);
int32_t com_recv_byte(VlSession* s, uint8_t* v);
int32_t com_recv_word(VlSession* s, uint16_t* v);
int32_t com_recv_dword(VlSession* s, uint32_t* v);
int32_t com_recv_data_chk_len(VlSession* s, uint8_t* buf, uint32_t len);
// One read of one byte: 0, 1 nothing, 3 read error.
int32_t com_recv_byte_without_retry(VlSession* s, uint8_t* v);
