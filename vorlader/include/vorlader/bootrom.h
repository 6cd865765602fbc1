// Boot ROM link: the start handshake, register access, the uploads of the
// external-RAM parameter loader (EPP) and of the download agent, the jump into
// the agent, and the chip preparation steps built on them.
#pragma once

#include <stdint.h>

#include "vorlader/config.h"
#include "vorlader/image.h"
#include "vorlader/session.h"

// Boot ROM commands; each byte is answered by its echo.
constexpr uint8_t BROM_CMD_READ16 = 0xA2;
constexpr uint8_t BROM_CMD_READ32 = 0xD1;
constexpr uint8_t BROM_CMD_WRITE16 = 0xD2;
constexpr uint8_t BROM_CMD_WRITE32 = 0xD4;
constexpr uint8_t BROM_CMD_JUMP_DA = 0xD5;
constexpr uint8_t BROM_CMD_SEND_DA = 0xD7;
constexpr uint8_t BROM_CMD_SEND_EPP = 0xD9;

// Time limits of the boot ROM stage.
constexpr uint32_t kVlBromStartLimitMs = 9999;  // start handshake
constexpr uint32_t kVlRtcPollLimitMs = 9999;    // one wait for the RTC block's busy bit
constexpr uint32_t kVlEppSettleMs = 1000;       // after the EPP upload

// The chip model that needs the external-RAM parameter step.
constexpr uint16_t kVlEppChipCode = 0x6295;

// Each returns 0 or the code of its failing step (see results.def).
int32_t brom_send_cmd(VlSession* s, uint8_t cmd);
int32_t brom_send_dword(VlSession* s, uint32_t v);
int32_t brom_write32(VlSession* s, uint32_t addr, const uint32_t* values, uint32_t count);
int32_t brom_read32(VlSession* s, uint32_t addr, uint32_t* values, uint32_t count);
int32_t brom_read16(VlSession* s, uint32_t addr, uint16_t* value);
int32_t brom_write16(VlSession* s, uint32_t addr, uint16_t value);
int32_t bootrom_connect(VlSession* s);
int32_t brom_disable_watchdog(VlSession* s);
int32_t brom_get_bb_code(VlSession* s, uint16_t* code);
int32_t brom_latch_powerkey(VlSession* s);
// `xip` 1 for a chip that executes from serial flash.
int32_t brom_set_remap(VlSession* s, int xip);
int32_t brom_send_epp(VlSession* s, const SwImage* epp, const ExternalMemorySetting* mem,
                      int nandBoot);
int32_t brom_send_da(VlSession* s, const SwImage* da);
int32_t brom_jump_da(VlSession* s, const SwImage* da);
// 16-bit XOR of big-endian byte pairs, byte-swapped; an odd last byte is
// paired with a zero byte.
uint16_t VlBromChecksum(const uint8_t* data, uint32_t size);
// Builds the 256-byte parameter block from the chosen DRAM entry.
constexpr uint32_t kVlEppParamSize = 256;
int32_t VlBuildEppParam(const ExternalMemorySetting* mem, uint32_t entry,
                        uint8_t out[kVlEppParamSize]);
