// Firmware image write through the download agent: control block check,
// memory blocks, firmware-information erase, packet stream with
// retransmission, whole-image checksums; and the NAND-boot variant.
#include <string.h>

#include "internal.h"
#include "vorlader/vorlader.h"

namespace {

constexpr uint8_t DA_WRITE_CMD = 0xD5;
constexpr uint8_t DA_SET_MEM_BLOCK_CMD = 0xD3;
constexpr uint8_t DA_READ_CBR_INFO_CMD = 0x52;
constexpr uint8_t DA_CREATE_CBR_CMD = 0x53;
constexpr uint8_t DA_ERASE_KORU_INFO = 0x5B;
constexpr uint8_t DA_NFB_MEM_BLOCK_CMD = 0xDD;
constexpr uint8_t DA_NFB_WRITE_CMD = 0xDE;
constexpr uint32_t kCbrInfoSize = 32;
constexpr int32_t kFirstRetryError = 3061;
constexpr int32_t kRxCleanError = 3065;
constexpr uint32_t kMaxRetries = 3;

struct FlashCbr {
  uint32_t d[7];  // d1..d6 and d7 (version)
  uint8_t b;
};

int32_t ExpectAck(VlSession* s, int32_t recvCode, int32_t errCode) {
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK) return recvCode;
  if (b == ACK) return 0;
  return VlAgentError(s, errCode);
}

// Finds the CBR information of the (last) image of file type 256; all zero
// when the list has none.
int32_t ImageCbrInfo(const SwImageList* list, uint8_t cbr[kCbrInfoSize], int32_t notFound) {
  memset(cbr, 0, kCbrInfoSize);
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    if (image->fileType != kGfhFileTypePrimaryKoru) continue;
    uint32_t at = 0;
    if (!GfhFindHeader(image, kGfhTypeCbrInfo, kCbrInfoSize, &at)) return notFound;
    memcpy(cbr, image->data + at, kCbrInfoSize);
  }
  return 0;
}

int32_t da_read_cbr_info(VlSession* s, FlashCbr* out) {
  uint8_t b = 0;
  if (com_send_byte(s, DA_READ_CBR_INFO_CMD) != COM_OK) return 940;
  if (com_recv_byte(s, &b) != COM_OK) return 941;
  if (b != ACK) return VlAgentError(s, VL_ERR_CBR_READ);
  for (int i = 0; i < 6; ++i) {
    if (com_recv_dword(s, &out->d[i]) != COM_OK) return 942 + i;
  }
  if (com_recv_byte(s, &out->b) != COM_OK) return 948;
  if (com_recv_dword(s, &out->d[6]) != COM_OK) return 949;
  return 0;
}

int32_t da_create_cbr(VlSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                      uint8_t f, uint32_t v) {
  const uint32_t words[5] = {a, b, c, d, e};
  uint8_t ans = 0;
  if (com_send_byte(s, DA_CREATE_CBR_CMD) != COM_OK) return 1;
  for (int i = 0; i < 5; ++i) {
    if (com_send_dword(s, words[i]) != COM_OK) return 4 + i;
  }
  if (com_send_byte(s, f) != COM_OK) return 10;
  if (com_send_dword(s, v) != COM_OK) return 11;
  if (com_recv_byte(s, &ans) != COM_OK) return 12;
  if (ans == ACK) return 0;
  return VlAgentError(s, 13);
}

int32_t get_CBRinfo(VlSession* s, const uint8_t cbr[kCbrInfoSize]) {
  FlashCbr flash;
  memset(&flash, 0, sizeof(flash));
  const uint32_t version = cbr[3];
  const uint32_t at8 = VlGetLe32(cbr + 8);
  const uint32_t at12 = VlGetLe32(cbr + 12);
  int32_t ret = da_read_cbr_info(s, &flash);
  if (ret == 0) {
    if (version != flash.d[6]) return VL_ERR_CBR_VERSION;
    if (at8 != flash.d[1] || at12 != flash.d[3]) return VL_ERR_CBR_MISMATCH;
    return 0;
  }
  if (ret == VL_ERR_FLASH_NO_CBR) {
    if (at8 == 0) return 0;
    return da_create_cbr(s, at8, 0, at12, at12, 16, 0, version);
  }
  return ret;
}

int32_t SV5_CMD_SetMemBlock(VlSession* s, const SwImageList* list, uint8_t* blocks) {
  if (com_send_byte(s, DA_SET_MEM_BLOCK_CMD) != COM_OK) return 470;
  if (com_send_byte(s, NACK) != COM_OK) return 471;
  if (com_send_byte(s, static_cast<uint8_t>(list->count)) != COM_OK) return 472;
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    uint32_t begin = image->loadAddress & 0x07FFFFFFu;
    uint32_t end = begin + image->size - 1;
    log_printf("send MEM_BEGIN_ADDR(0x%08X)\n", begin);
    if (com_send_dword(s, begin) != COM_OK) return 473;
    log_printf("send MEM_END_ADDR(0x%08X)\n", end);
    if (com_send_dword(s, end) != COM_OK) return 474;
    log_printf("send IMAGE_TYPE(0x%08X)\n", image->fileType);
    if (com_send_dword(s, image->fileType) != COM_OK) return 475;
    int32_t ret = ExpectAck(s, 476, 477);
    if (ret != 0) return ret;
  }
  if (com_recv_byte(s, blocks) != COM_OK) return 478;
  log_printf("UNCHANED_DATA_BLOCKS=(0x%02X)\n", *blocks);
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK) return 479;
  if (b == ACK) {
    for (uint32_t i = 0; i < list->count; ++i) {
      uint32_t formatTime = 0;
      if (com_recv_dword(s, &formatTime) != COM_OK) return 480;
      log_printf("bin index = %d format time = %d\n", static_cast<int>(i),
                 static_cast<int>(formatTime));
      for (uint32_t t = 0; t < formatTime; ++t) {
        log_printf("Wait bin[%d] format time %d/%d\n", static_cast<int>(i), static_cast<int>(t),
                   static_cast<int>(formatTime));
        if (com_recv_byte(s, &b) != COM_OK) return 481;
      }
    }
  }
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return 482;
  return 0;
}

int32_t SV5_CMD_ERASE_KORU_INFO(VlSession* s) {
  uint32_t infoAddr = 0, romAddr = 0, blkAddr = 0, pcRomAddr = 0;
  uint8_t b = 0;
  log_printf("Send DA_ERASE_KORU_INFO(0x%02X).\n", DA_ERASE_KORU_INFO);
  if (com_send_byte(s, DA_ERASE_KORU_INFO) != COM_OK) return 4062;
  if (com_recv_dword(s, &infoAddr) != COM_OK) return 490;
  log_printf("get the target_KoruInfo_addr: 0x%x\n", infoAddr);
  if (com_recv_dword(s, &romAddr) != COM_OK) return 491;
  log_printf("get the target_rom_addr: 0x%x\n", romAddr);
  if (com_recv_dword(s, &blkAddr) != COM_OK) return 492;
  log_printf("get the target_blk_addr: 0x%x\n", blkAddr);
  if (romAddr == 0) {
    log_printf("Target address is zero. Do nothing!\n");
    return 0;
  }
  if (com_recv_dword(s, &pcRomAddr) != COM_OK) return 493;
  log_printf("get the pc_rom_addr: 0x%x\n", pcRomAddr);
  if (com_recv_byte(s, &b) != COM_OK) return 494;
  if (b != ACK) return 0;
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return 496;
  log_printf("ERASE DONE!\n");
  return 0;
}

// Receives the agent's RX_CLEAN_CHAR bytes until another byte, a failed
// receive or the time limit ends them.
void DrainRxClean(VlSession* s) {
  uint32_t start = get_tick_ms();
  for (;;) {
    uint8_t b = 0;
    int32_t r = com_recv_byte(s, &b);
    if (r != COM_OK) {
      log_printf("fail, Err(%d)\n", r);
      return;
    }
    if (b != RX_CLEAN_CHAR) return;
    if (get_tick_ms() - start > kVlRxCleanLimitMs) return;
  }
}

// Sends one packet with its retransmissions; 0 when the agent accepted it.
int32_t SendImagePacket(VlSession* s, const uint8_t* packet, uint32_t n, uint64_t offset) {
  uint32_t retry = 0;
  for (;;) {
    if (com_send_byte(s, ACK) != COM_OK) {
      log_printf("Fail to Send ACK !!\n");
      return 559;
    }
    if (com_send_data(s, packet, n) != COM_OK) {
      log_printf("Fail to Send Packet Frame !!\n");
    } else if (com_send_word(s, VlByteSum16(packet, n)) != COM_OK) {
      log_printf("Fail to Send Packet checksum !!\n");
    }
    uint8_t b = 0;
    if (com_recv_data_chk_len(s, &b, 1) != COM_OK) {
      log_printf("Fail to Read CONT_CHAR !!\n");
      return 560;
    }
    if (b == CONT_CHAR) return 0;
    uint32_t code = 0;
    if (com_recv_dword(s, &code) != COM_OK) {
      log_printf("Fail to Read Error code from DA !!\n");
      return 561;
    }
    int32_t err = static_cast<int32_t>(code);
    if (err < kFirstRetryError || err > kRxCleanError) {
      log_printf("(%d): abort transmission!", err);
      return err != 0 ? err : 561;
    }
    if (err == kRxCleanError) DrainRxClean(s);
    if (retry >= kMaxRetries) {
      uint8_t nack = NACK;
      log_printf("Retry(%u): send NACK(0x%02X) to wakeup DA to stop!\n", retry, nack);
      if (com_send_byte(s, nack) != COM_OK) {
        log_printf("Retry(%u): %lu bytes sent.\n", retry, static_cast<unsigned long>(0));
      }
      return 562;
    }
    ++retry;
    log_printf("Retry(%u): (%d): start to re-transmit.\n", retry, err);
    log_printf("Retry(%u): wait for DA clean it's RX buffer\n", retry);
    int32_t r = com_recv_byte(s, &b);
    if (r != COM_OK) {
      log_printf("fail, Err(%d)\n", r);
      return 563;
    }
    if (b != ACK) {
      log_printf("Retry(%u): wrong ack(0x%02X) return!", retry, b);
      return 564;
    }
    log_printf("send CONT_CHAR to wakeup DA to start recieving again.\n");
    if (com_send_byte(s, CONT_CHAR) != COM_OK) {
      log_printf("Fail to Send CONT_CHAR !!\n");
      return 565;
    }
    log_printf("Retry(%u): re-transmission this frame, offset(%lu).", retry,
               static_cast<unsigned long>(offset));
  }
}

int32_t da_write_images(VlSession* s, const SwImageList* list, uint32_t packetLength,
                        uint8_t blocks) {
  uint8_t b = 0;
  int32_t ret = 0;
  if (packetLength == 0) return 554;
  log_printf("Send DA_WRITE_CMD(0x%02X).\n", DA_WRITE_CMD);
  if (com_send_byte(s, DA_WRITE_CMD) != COM_OK) return 550;
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return 551;
  if (b != ACK) return VlAgentError(s, 552);
  if (com_send_byte(s, 0x01) != COM_OK) return 553;
  log_printf("Packet Length: %d\n", static_cast<int>(packetLength));
  if (com_send_dword(s, packetLength) != COM_OK) return 554;
  log_printf("wait for DA to save unchanged data\n");
  if (blocks != 0) {
    unsigned long ms = static_cast<unsigned long>(blocks) * 229376ul / 100000ul;
    log_printf("Sleep(%lums)=UNCHANED_DATA_BLOCKS(%d)x32KWx70ns.\n", ms, blocks);
    VlSleepMs(static_cast<uint32_t>(ms));
  }
  if ((ret = ExpectAck(s, 555, 556)) != 0) return ret;
  if ((ret = ExpectAck(s, 557, 558)) != 0) return ret;
  set_progress_stage(s, 70);

  uint64_t total = 0;
  for (uint32_t i = 0; i < list->count; ++i) total += list->items[i].size;
  uint64_t sent = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    for (uint32_t off = 0; off < image->size; off += packetLength) {
      uint32_t n = image->size - off < packetLength ? image->size - off : packetLength;
      ret = SendImagePacket(s, image->data + off, n, off);
      if (ret != 0) return ret;
      sent += n;
      float stage = 70.0f + static_cast<float>(sent) / static_cast<float>(total) * 25.0f;
      set_progress_stage(s, static_cast<int32_t>(static_cast<unsigned>(stage)));
    }
    log_printf("Image[%d]: %lu bytes sent\n", static_cast<int>(i),
               static_cast<unsigned long>(image->size));
  }

  log_printf("wait for DA to write all data to flash\n");
  if (com_recv_byte(s, &b) != COM_OK) return 566;
  log_printf("wait for DA to perform unchanged data recovery.\n");
  if ((ret = ExpectAck(s, 567, 568)) != 0) return ret;
  log_printf("wait for DA to perform ProcessInfo.\n");
  if (com_recv_byte(s, &b) != COM_OK) return 569;
  if (b != ACK) {
    ret = VlAgentError(s, 570);
    log_printf("DA ProcessInfo fail, da_ret = %d.\n", ret);
    return ret;
  }

  set_progress_stage(s, 98);
  log_printf("verify image checksum. for normal chip\n");
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    if (image->fileType == kGfhFileTypeBootCert) continue;
    uint16_t sum = VlByteSum16(image->data, image->size);
    log_printf("Verifying %s\n", image->typeName);
    log_printf("Sending ckecksum (0x%04X)\n", sum);
    if (com_send_word(s, sum) != COM_OK) return 571;
    if (com_recv_byte(s, &b) != COM_OK) {
      log_printf("Get checksum from DA failed !!\n");
      return 572;
    }
    if (b != ACK) {
      uint16_t onFlash = 0;
      log_printf("Checksum mismatched! res = 0x%02x\n", b);
      if (com_recv_word(s, &onFlash) != COM_OK) return 573;
      log_printf("[ERROR]checksumOnFlash = 0x%04X\n", onFlash);
      return VL_ERR_IMAGE_CHECKSUM;
    }
    log_printf("Checksum matched (image index = %d)\n", static_cast<int>(i));
  }
  log_printf("write data OK\n");
  return 0;
}

// Waits for the agent's answer to a NAND-boot packet: 1 accepted, 0 refused,
// -1 no answer within the limit.
int NfbPacketAnswer(VlSession* s) {
  uint32_t start = get_tick_ms();
  for (;;) {
    uint8_t b = 0;
    if (com_recv_byte_without_retry(s, &b) == COM_OK) {
      if (b == CONT_CHAR) return 1;
      if (b == NACK || b == STOP_CHAR) return 0;
    }
    if (get_tick_ms() - start > kVlNfbAnswerLimitMs) return -1;
  }
}

}  // namespace

int32_t da_write_nor_images(VlSession* s, const SwImageList* images, uint32_t packetLength) {
  uint8_t cbr[kCbrInfoSize];
  uint8_t blocks = 0;
  int32_t ret = ImageCbrInfo(images, cbr, 410);
  if (ret != 0) return ret;
  log_printf("get_CBRinfo...\n");
  if ((ret = get_CBRinfo(s, cbr)) != 0) return ret;
  log_printf("SV5_CMD_SetMemBlock...\n");
  if ((ret = SV5_CMD_SetMemBlock(s, images, &blocks)) != 0) return ret;
  log_printf("SV5_CMD_ERASE_KORU_INFO...\n");
  if ((ret = SV5_CMD_ERASE_KORU_INFO(s)) != 0) return ret;
  set_progress_stage(s, 60);
  return da_write_images(s, images, packetLength, blocks);
}

int32_t da_write_nfb_images(VlSession* s, const SwImageList* images, uint32_t packetLength) {
  uint8_t cbr[kCbrInfoSize];
  int32_t ret = ImageCbrInfo(images, cbr, 900);
  if (ret != 0) return ret;
  if ((ret = get_CBRinfo(s, cbr)) != 0) return ret;
  if (packetLength == 0) return 917;
  if (com_send_byte(s, DA_NFB_MEM_BLOCK_CMD) != COM_OK) return 902;
  for (int i = 0; i < 3; ++i) {
    if (com_send_byte(s, NACK) != COM_OK) return 903 + i;
  }
  uint8_t count = static_cast<uint8_t>(images->count);
  if (com_send_byte(s, count) != COM_OK) return 906;
  if (com_send_byte(s, count) != COM_OK) return 907;
  for (uint32_t i = 0; i < images->count; ++i) {
    GfhFileInfo fi;
    if (!GfhReadFileInfo(&images->items[i], &fi)) return 900;
    if (com_send_byte(s, 0x01) != COM_OK) return 908;
    if (com_send_dword(s, fi.loadAddress) != COM_OK) return 909;
    if (com_send_dword(s, fi.loadAddress + fi.fileLen - 1) != COM_OK) return 910;
    if (com_send_dword(s, fi.maxSize) != COM_OK) return 911;
    if (com_send_dword(s, fi.fileType) != COM_OK) return 912;
    if ((ret = ExpectAck(s, 913, 914)) != 0) return ret;
  }
  if (com_send_byte(s, DA_NFB_WRITE_CMD) != COM_OK) return 915;
  if ((ret = ExpectAck(s, 916, 916)) != 0) return ret;
  if (com_send_dword(s, packetLength) != COM_OK) return 917;
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return 918;
  for (uint32_t i = 0; i < images->count; ++i) {
    const SwImage* image = &images->items[i];
    for (uint32_t off = 0; off < image->size; off += packetLength) {
      uint32_t n = image->size - off < packetLength ? image->size - off : packetLength;
      const uint8_t* packet = image->data + off;
      for (uint32_t refused = 0;; ++refused) {
        log_printf(".");
        if (com_send_data(s, packet, n) != COM_OK) return 919;
        if (com_send_word(s, VlByteSum16(packet, n)) != COM_OK) return 920;
        int answer = NfbPacketAnswer(s);
        if (answer == 1) break;
        // No answer in time, or the agent kept refusing this packet.
        if (answer < 0 || refused >= kMaxRetries) return 921;
        uint32_t err = 0;
        if (com_recv_dword(s, &err) != COM_OK) return 921;
        if (com_recv_byte(s, &b) != COM_OK) return 922;
        if (b != ACK) return 923;
        if (com_send_byte(s, CONT_CHAR) != COM_OK) return 924;
      }
    }
  }
  log_printf("\n");
  uint32_t regions = 0;
  if (com_recv_dword(s, &regions) != COM_OK) return 925;
  for (uint32_t r = 0; r < regions; ++r) {
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
      if (com_recv_dword(s, &v[k]) != COM_OK) return 926 + k;
    }
    log_printf("Region[%d] {Binary Type: 0x%X, Start Page: 0x%X, Bound Page: 0x%X}\n",
               static_cast<int>(r), v[0], v[1], v[2]);
  }
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return 929;
  for (uint32_t i = 0; i < images->count; ++i) {
    const SwImage* image = &images->items[i];
    if (com_send_word(s, VlByteSum16(image->data, image->size)) != COM_OK) return 930;
    if (com_recv_byte(s, &b) != COM_OK || b != ACK) return 931;
  }
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return 932;
  return 0;
}
