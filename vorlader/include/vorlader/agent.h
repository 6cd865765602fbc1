// Download-agent protocol: connection, CBR format, boot-loader feature query,
// speed change and resynchronisation, the boot-loader write and the firmware
// image write (and its NAND-boot variant).
#pragma once

#include <stdint.h>

#include "vorlader/image.h"
#include "vorlader/session.h"

// Protocol bytes.
constexpr uint8_t ACK = 0x5A;
constexpr uint8_t NACK = 0xA5;
constexpr uint8_t CONT_CHAR = 0x69;
constexpr uint8_t SYNC_CHAR = 0xC0;
constexpr uint8_t STOP_CHAR = 0x96;
constexpr uint8_t RX_CLEAN_CHAR = 0xE1;

// Agent commands.
constexpr uint8_t DA_SPEED_CMD = 0xD2;
constexpr uint8_t DA_WRITE_CMD = 0xD5;
constexpr uint8_t DA_SET_MEM_BLOCK_CMD = 0xD3;
constexpr uint8_t DA_DOWNLOAD_BLOADER_CMD = 0x51;
constexpr uint8_t DA_READ_CBR_INFO_CMD = 0x52;
constexpr uint8_t DA_CREATE_CBR_CMD = 0x53;
constexpr uint8_t DA_FORMAT_HB_CMD = 0x55;
constexpr uint8_t DA_FORMAT_CBR_CMD = 0x56;
constexpr uint8_t DA_ERASE_KORU_INFO = 0x5B;
constexpr uint8_t DA_GET_BL_FEATURE_CMD = 0xB6;
constexpr uint8_t DA_NFB_MEM_BLOCK_CMD = 0xDD;
constexpr uint8_t DA_NFB_WRITE_CMD = 0xDE;

// Error codes of the agent that the program acts on.
constexpr int32_t kVlAgentNoCbr = 3152;         // the flash holds no control block
constexpr int32_t kVlAgentFirstRetryError = 3061;  // 3061..3065: send the packet again
constexpr int32_t kVlAgentRxCleanError = 3065;     // ... after the agent's RX_CLEAN_CHAR run

// Flash device bytes of the boot-loader write.
constexpr uint8_t kVlBlDevSerialFlash = 7;
constexpr uint8_t kVlBlDevSpiNand = 9;

constexpr uint32_t kVlPacketLength = 4096;
constexpr uint32_t kVlNorRecordSize = 36;
constexpr uint32_t kVlNandRecordSize = 52;
constexpr uint32_t kVlMaxBootLoaders = 4;
constexpr uint32_t kVlMaxPacketRetries = 3;

// Time limits of the agent stage.
constexpr uint32_t kVlDaSyncLimitMs = 10000;        // agent announcing itself after the jump
constexpr uint32_t kVlBootLoaderAckLimitMs = 9999;  // agent answer to a boot-loader packet
constexpr uint32_t kVlRxCleanLimitMs = 10000;       // agent emptying its receive buffer
constexpr uint32_t kVlFormatWaitLimitMs = 600000;   // one image's format progress bytes
constexpr uint32_t kVlNfbAnswerLimitMs = 10000;     // NAND-boot write: answer to one packet
constexpr uint32_t kVlNfbRegionLimitMs = 30000;     // NAND-boot write: the region report

// Each returns 0, an error code of the agent, or the code of its own failing
// step (see results.def).
int32_t da_connect(VlSession* s, const SwImage* nor, const SwImage* nand, uint32_t nandDetect);
int32_t da_send_flash_table(VlSession* s, const SwImage* table, uint32_t recordSize);
int32_t da_format_cbr(VlSession* s);
int32_t da_get_bl_feature(VlSession* s, uint32_t index);
int32_t da_change_speed(VlSession* s);
int32_t da_resync(VlSession* s);
int32_t da_write_boot_loader(VlSession* s, const SwImageList* boot, int nandBoot);
int32_t da_write_nor_images(VlSession* s, const SwImageList* images, uint32_t packetLength);
int32_t da_write_nfb_images(VlSession* s, const SwImageList* images, uint32_t packetLength);
// 16-bit sum of unsigned bytes.
uint16_t VlByteSum16(const uint8_t* data, uint32_t size);
