// Firmware image write through the download agent: control block check,
// memory blocks, firmware-information erase, packet stream with
// retransmission, whole-image checksums; and the NAND-boot variant.
#include <string.h>

#include "internal.h"
#include "vorlader/agent.h"
#include "vorlader/log.h"
#include "vorlader/progress.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

constexpr uint32_t kCbrInfoSize = kGfhCbrInfoSize;
// The same byte value as a refusal, here sent by the host as a marker after the memory block
// command: once in SV5_CMD_SetMemBlock, three times in da_write_nfb_images.
constexpr uint8_t kMemBlockMagic = NACK;
constexpr uint8_t kWriteModeNor = 0x01;
constexpr uint8_t kNfbBlockStart = 0x01;
// Keeps the low 27 bits of a load address, so 0x10020000 is sent as 0x00020000. Only the NOR path
// masks; the NAND-boot path sends the address as its header gives it.
constexpr uint32_t kMemAddressMask = 0x07FFFFFF;
// Created CBR: the fifth word and the flag byte.
constexpr uint32_t kCbrCreateWord5 = 16;
constexpr uint8_t kCbrCreateFlag = 0;
// Wait after the write command per unchanged data block: 32K words of 70 ns.
constexpr unsigned long kUnchangedBlockWaitNum = 229376;  // 0x38000
constexpr unsigned long kUnchangedBlockWaitDen = 100000;

// The field order is not the order on the line: d[0] to d[5] arrive first, then b, then d[6].
// get_CBRinfo compares only d[1], d[3] and d[6].
struct FlashCbr {
  uint32_t d[7];  // d1..d6 and d7 (version)
  uint8_t b;
};

// Keeps two failures apart: no byte at all gives recvCode, while a byte other than ACK hands the
// decision to VlAgentError, with errCode as the caller's code for this step.
int32_t ExpectAck(VlSession* s, int32_t recvCode, int32_t errCode) {
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK) return recvCode;
  if (b == ACK) return 0;
  return VlAgentError(s, errCode);
}

// Finds the CBR information of the (last) image of file type 256; all zero
// when the list has none.
int32_t ImageCbrInfo(const SwImageList* list, uint8_t cbr[kCbrInfoSize], int32_t notFound) {
  // The parameter is really a pointer, so the size has to come from the constant and not from
  // sizeof. Clearing first gives get_CBRinfo defined zeros when the loop finds no matching image.
  memset(cbr, 0, kCbrInfoSize);
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    if (image->fileType != kGfhFileTypePrimaryKoru) continue;
    uint32_t at = 0;
    // A matching image without this header fails the whole search, even if an earlier image had
    // already filled cbr.
    if (!GfhFindHeader(image, kGfhTypeCbrInfo, kCbrInfoSize, &at)) return notFound;
    memcpy(cbr, image->data + at, kCbrInfoSize);
  }
  return 0;
}

// Reads the control block found by the agent. On a failed receive, out may be partly filled, so
// callers may use it only after a result of 0.
int32_t da_read_cbr_info(VlSession* s, FlashCbr* out) {
  uint8_t b = 0;
  if (com_send_byte(s, DA_READ_CBR_INFO_CMD) != COM_OK) return VL_CBR_READ_CMD;
  if (com_recv_byte(s, &b) != COM_OK) return VL_CBR_READ_RECV;
  if (b != ACK) return VlAgentError(s, VL_CBR_READ_ERROR);
  for (int i = 0; i < 6; ++i) {
    // The index is added to the code to show which word was lost: a failure on the third word
    // returns VL_CBR_READ_WORD + 2.
    if (com_recv_dword(s, &out->d[i]) != COM_OK) return VL_CBR_READ_WORD + i;
  }
  if (com_recv_byte(s, &out->b) != COM_OK) return VL_CBR_READ_BYTE;
  if (com_recv_dword(s, &out->d[6]) != COM_OK) return VL_CBR_READ_VERSION;
  return 0;
}

// Sends five words, the flag byte and the version without waiting in between; the agent answers
// once, after the last of them. Changing the order would shift the values the agent reads.
int32_t da_create_cbr(VlSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                      uint8_t f, uint32_t v) {
  const uint32_t words[5] = {a, b, c, d, e};
  uint8_t ans = 0;
  if (com_send_byte(s, DA_CREATE_CBR_CMD) != COM_OK) return VL_CBR_CREATE_CMD;
  for (int i = 0; i < 5; ++i) {
    if (com_send_dword(s, words[i]) != COM_OK) return VL_CBR_CREATE_WORD + i;
  }
  if (com_send_byte(s, f) != COM_OK) return VL_CBR_CREATE_FLAG;
  if (com_send_dword(s, v) != COM_OK) return VL_CBR_CREATE_VERSION;
  if (com_recv_byte(s, &ans) != COM_OK) return VL_CBR_CREATE_RECV;
  if (ans == ACK) return 0;
  return VlAgentError(s, VL_CBR_CREATE_ERROR);
}

// Compares the image's control block information with the block in flash, and has one created if
// the agent reports none. An existing block is not altered: any difference ends the download with
// an error.
int32_t get_CBRinfo(VlSession* s, const uint8_t cbr[kCbrInfoSize]) {
  FlashCbr flash;
  memset(&flash, 0, sizeof(flash));
  // The version is the single byte at offset 3, widened to 32 bits, so a flash version word above
  // 255 cannot match it.
  const uint32_t version = cbr[3];
  const uint32_t at8 = VlGetLe32(cbr + 8);
  const uint32_t at12 = VlGetLe32(cbr + 12);
  int32_t ret = da_read_cbr_info(s, &flash);
  if (ret == 0) {
    if (version != flash.d[6]) return VL_CBR_VERSION;
    if (at8 != flash.d[1] || at12 != flash.d[3]) return VL_CBR_MISMATCH;
    return 0;
  }
  // This code is not an error here but the case of a flash without a control block. It must be
  // tested before ret is passed on.
  if (ret == kVlAgentNoCbr) {
    // A zero word at offset 8 means there is nothing to create. This covers the cleared buffer
    // that ImageCbrInfo leaves when no image has the searched file type.
    if (at8 == 0) return 0;
    return da_create_cbr(s, at8, 0, at12, at12, kCbrCreateWord5, kCbrCreateFlag, version);
  }
  return ret;
}

// Announces the address range and type of each image, one ACK per image, then collects the agent's
// format progress. The byte stored in blocks is needed later by da_write_images to compute its
// wait.
int32_t SV5_CMD_SetMemBlock(VlSession* s, const SwImageList* list, uint8_t* blocks) {
  if (com_send_byte(s, DA_SET_MEM_BLOCK_CMD) != COM_OK) return VL_MEM_BLOCK_CMD;
  if (com_send_byte(s, kMemBlockMagic) != COM_OK) return VL_MEM_BLOCK_MAGIC;
  if (com_send_byte(s, static_cast<uint8_t>(list->count)) != COM_OK) return VL_MEM_BLOCK_COUNT;
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    uint32_t begin = image->loadAddress & kMemAddressMask;
    // The end address is inclusive: begin 0x00020000 with size 0x1000 gives 0x00020FFF.
    uint32_t end = begin + image->size - 1;
    log_printf("send MEM_BEGIN_ADDR(0x%08X)\n", begin);
    if (com_send_dword(s, begin) != COM_OK) return VL_MEM_BLOCK_BEGIN;
    log_printf("send MEM_END_ADDR(0x%08X)\n", end);
    if (com_send_dword(s, end) != COM_OK) return VL_MEM_BLOCK_END;
    log_printf("send IMAGE_TYPE(0x%08X)\n", image->fileType);
    if (com_send_dword(s, image->fileType) != COM_OK) return VL_MEM_BLOCK_TYPE;
    int32_t ret = ExpectAck(s, VL_MEM_BLOCK_RECV, VL_MEM_BLOCK_ERROR);
    if (ret != 0) return ret;
  }
  if (com_recv_byte(s, blocks) != COM_OK) return VL_MEM_BLOCK_UNCHANGED;
  log_printf("UNCHANED_DATA_BLOCKS=(0x%02X)\n", *blocks);
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK) return VL_MEM_BLOCK_FORMAT_RECV;
  // Format times follow only after an ACK. With another byte the code goes straight to the closing
  // byte, without reading any times.
  if (b == ACK) {
    for (uint32_t i = 0; i < list->count; ++i) {
      uint32_t formatTime = 0;
      if (com_recv_dword(s, &formatTime) != COM_OK) return VL_MEM_BLOCK_FORMAT_TIME;
      log_printf("bin index = %d format time = %d\n", static_cast<int>(i),
                 static_cast<int>(formatTime));
      // The count comes from the chip: a chip that keeps sending would make
      // it any number, so the wait for the progress bytes is bounded in time.
      const uint32_t start = VlNowMs(s);
      for (uint32_t t = 0; t < formatTime; ++t) {
        if (VlNowMs(s) - start > kVlFormatWaitLimitMs) {
          log_printf("ERROR : bin[%d] format not done within %u ms\n", static_cast<int>(i),
                     kVlFormatWaitLimitMs);
          return VL_MEM_BLOCK_FORMAT_WAIT;
        }
        log_printf("Wait bin[%d] format time %d/%d\n", static_cast<int>(i), static_cast<int>(t),
                   static_cast<int>(formatTime));
        // Each progress byte counts by its arrival alone; its value is not examined. A formatTime
        // of 0 means that no progress byte is read for this image.
        if (com_recv_byte(s, &b) != COM_OK) return VL_MEM_BLOCK_FORMAT_WAIT;
      }
    }
  }
  // Closes the command. Only the arrival matters, but the byte must be taken off the line or the
  // next command would read it as its own answer.
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return VL_MEM_BLOCK_DONE_RECV;
  return 0;
}

int32_t SV5_CMD_ERASE_KORU_INFO(VlSession* s) {
  uint32_t infoAddr = 0, romAddr = 0, blkAddr = 0, pcRomAddr = 0;
  uint8_t b = 0;
  log_printf("Send DA_ERASE_KORU_INFO(0x%02X).\n", DA_ERASE_KORU_INFO);
  if (com_send_byte(s, DA_ERASE_KORU_INFO) != COM_OK) return VL_ERASE_CMD;
  if (com_recv_dword(s, &infoAddr) != COM_OK) return VL_ERASE_INFO_ADDR;
  log_printf("get the target_KoruInfo_addr: 0x%x\n", infoAddr);
  if (com_recv_dword(s, &romAddr) != COM_OK) return VL_ERASE_ROM_ADDR;
  log_printf("get the target_rom_addr: 0x%x\n", romAddr);
  if (com_recv_dword(s, &blkAddr) != COM_OK) return VL_ERASE_BLOCK_ADDR;
  log_printf("get the target_blk_addr: 0x%x\n", blkAddr);
  // With a zero address the exchange ends after three words. Reading the fourth word before this
  // test would wait for data that this case does not expect.
  if (romAddr == 0) {
    log_printf("Target address is zero. Do nothing!\n");
    return 0;
  }
  if (com_recv_dword(s, &pcRomAddr) != COM_OK) return VL_ERASE_PC_ROM_ADDR;
  log_printf("get the pc_rom_addr: 0x%x\n", pcRomAddr);
  if (com_recv_byte(s, &b) != COM_OK) return VL_ERASE_ACK1_RECV;
  // The two answers are treated differently: a first byte other than ACK ends the command with 0
  // and no further read, while after a first ACK the second byte must be ACK too.
  if (b != ACK) return 0;
  if (com_recv_byte(s, &b) != COM_OK) return VL_ERASE_ACK2_RECV;
  if (b != ACK) return VL_ERASE_ACK2;
  log_printf("ERASE DONE!\n");
  return 0;
}

// Receives the agent's RX_CLEAN_CHAR bytes until another byte, a failed
// receive or the time limit ends them.
void DrainRxClean(VlSession* s) {
  uint32_t start = VlNowMs(s);
  for (;;) {
    uint8_t b = 0;
    int32_t r = com_recv_byte(s, &b);
    if (r != COM_OK) {
      log_printf("fail, Err(%d)\n", r);
      return;
    }
    // The byte that ends the run is consumed and not passed back, so the caller's next receive
    // starts behind it.
    if (b != RX_CLEAN_CHAR) return;
    if (VlNowMs(s) - start > kVlRxCleanLimitMs) return;
  }
}

// Sends one packet with its retransmissions; 0 when the agent accepted it.
int32_t SendImagePacket(VlSession* s, const uint8_t* packet, uint32_t n, uint64_t offset) {
  uint32_t retry = 0;
  for (;;) {
    if (com_send_byte(s, ACK) != COM_OK) {
      log_printf("Fail to Send ACK !!\n");
      return VL_WRITE_PACKET_ACK;
    }
    // A failed send of data or sum is only logged, and the sum is skipped if the data failed. The
    // agent's answer below decides what happens, so such a packet can still be retransmitted.
    if (com_send_data(s, packet, n) != COM_OK) {
      log_printf("Fail to Send Packet Frame !!\n");
    } else if (com_send_word(s, VlByteSum16(packet, n)) != COM_OK) {
      log_printf("Fail to Send Packet checksum !!\n");
    }
    uint8_t b = 0;
    if (com_recv_data_chk_len(s, &b, 1) != COM_OK) {
      log_printf("Fail to Read CONT_CHAR !!\n");
      return VL_WRITE_PACKET_ANSWER;
    }
    if (b == CONT_CHAR) return 0;
    uint32_t code = 0;
    if (com_recv_dword(s, &code) != COM_OK) {
      log_printf("Fail to Read Error code from DA !!\n");
      return VL_WRITE_PACKET_ERROR_RECV;
    }
    int32_t err = static_cast<int32_t>(code);
    // Only codes from kVlAgentFirstRetryError to kVlAgentRxCleanError, both included, are worth a
    // retransmission. Others are returned as they are, except 0, which the caller would take for
    // an accepted packet and which is therefore replaced.
    if (err < kVlAgentFirstRetryError || err > kVlAgentRxCleanError) {
      log_printf("(%d): abort transmission!", err);
      return err != 0 ? err : VL_WRITE_PACKET_ERROR_RECV;
    }
    if (err == kVlAgentRxCleanError) DrainRxClean(s);
    // Counts retransmissions, not sends: a limit of 3 would allow four sends, as retry reaches 3
    // after the third repeat and the next refusal stops here.
    if (retry >= kVlMaxPacketRetries) {
      uint8_t nack = NACK;
      log_printf("Retry(%u): send NACK(0x%02X) to wakeup DA to stop!\n", retry, nack);
      // Takes the place of the ACK that would open another round. A failed send changes nothing in
      // the result, because the packet is given up either way.
      if (com_send_byte(s, nack) != COM_OK) {
        log_printf("Retry(%u): %lu bytes sent.\n", retry, static_cast<unsigned long>(0));
      }
      return VL_WRITE_RETRIES;
    }
    ++retry;
    log_printf("Retry(%u): (%d): start to re-transmit.\n", retry, err);
    log_printf("Retry(%u): wait for DA clean it's RX buffer\n", retry);
    // The agent must first confirm with ACK that its buffer is clean, then gets CONT_CHAR, and
    // only then does the loop start a new round with its own ACK. Data sent earlier could fall
    // into the buffer being cleaned.
    int32_t r = com_recv_byte(s, &b);
    if (r != COM_OK) {
      log_printf("fail, Err(%d)\n", r);
      return VL_WRITE_RETRY_RECV;
    }
    if (b != ACK) {
      log_printf("Retry(%u): wrong ack(0x%02X) return!", retry, b);
      return VL_WRITE_RETRY_ACK;
    }
    log_printf("send CONT_CHAR to wakeup DA to start recieving again.\n");
    if (com_send_byte(s, CONT_CHAR) != COM_OK) {
      log_printf("Fail to Send CONT_CHAR !!\n");
      return VL_WRITE_RETRY_WAKE;
    }
    log_printf("Retry(%u): re-transmission this frame, offset(%lu).", retry,
               static_cast<unsigned long>(offset));
  }
}

// Streams the images in list order, waits for the agent's work on the flash, then compares
// whole-image checksums. The ranges must have been announced by SV5_CMD_SetMemBlock, which also
// supplies blocks.
int32_t da_write_images(VlSession* s, const SwImageList* list, uint32_t packetLength,
                        uint8_t blocks) {
  uint8_t b = 0;
  int32_t ret = 0;
  // A zero length would never advance the packet loop below, so it is refused before the write
  // command goes out.
  if (packetLength == 0) return VL_WRITE_PACKET_LENGTH;
  log_printf("Send DA_WRITE_CMD(0x%02X).\n", DA_WRITE_CMD);
  if (com_send_byte(s, DA_WRITE_CMD) != COM_OK) return VL_WRITE_CMD;
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return VL_WRITE_CMD_RECV;
  if (b != ACK) return VlAgentError(s, VL_WRITE_CMD_ERROR);
  if (com_send_byte(s, kWriteModeNor) != COM_OK) return VL_WRITE_MODE;
  log_printf("Packet Length: %d\n", static_cast<int>(packetLength));
  if (com_send_dword(s, packetLength) != COM_OK) return VL_WRITE_PACKET_LENGTH;
  log_printf("wait for DA to save unchanged data\n");
  if (blocks != 0) {
    // Multiplying first keeps the fraction: 10 blocks give 2293760 / 100000 = 22 ms, where
    // dividing first would give 20. The largest count, 255, gives 584 ms and stays within 32 bits.
    unsigned long ms =
        static_cast<unsigned long>(blocks) * kUnchangedBlockWaitNum / kUnchangedBlockWaitDen;
    log_printf("Sleep(%lums)=UNCHANED_DATA_BLOCKS(%d)x32KWx70ns.\n", ms, blocks);
    VlSleep(s, static_cast<uint32_t>(ms));
  }
  // Two separate ACKs are due before the first packet, one for saving the unchanged data and one
  // for being ready. Taking only one would leave the other to be read as a packet answer.
  if ((ret = ExpectAck(s, VL_WRITE_SAVE_RECV, VL_WRITE_SAVE_ERROR)) != 0) return ret;
  if ((ret = ExpectAck(s, VL_WRITE_READY_RECV, VL_WRITE_READY_ERROR)) != 0) return ret;
  set_progress_stage(&s->progress, kVlStageImageData);

  // The sum is 64 bits wide because several 32-bit image sizes may add up to more than 32 bits
  // hold.
  uint64_t total = 0;
  for (uint32_t i = 0; i < list->count; ++i) total += list->items[i].size;
  uint64_t sent = 0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    for (uint32_t off = 0; off < image->size; off += packetLength) {
      // The last packet of an image carries the rest: a size of 2500 with packets of 1024 gives
      // 1024, 1024 and 452 bytes. A packet does not run on into the next image.
      uint32_t n = image->size - off < packetLength ? image->size - off : packetLength;
      ret = SendImagePacket(s, image->data + off, n, off);
      if (ret != 0) return ret;
      sent += n;
      // Maps the bytes sent over all images onto the stage's span: half of total gives the start
      // value plus half the span, cut to a whole number. The total cannot be zero here, as a
      // packet has just been sent.
      float stage = static_cast<float>(kVlStageImageData) +
                    static_cast<float>(sent) / static_cast<float>(total) *
                        static_cast<float>(kVlStageImageDataSpan);
      set_progress_stage(&s->progress, static_cast<int32_t>(static_cast<unsigned>(stage)));
    }
    log_printf("Image[%d]: %lu bytes sent\n", static_cast<int>(i),
               static_cast<unsigned long>(image->size));
  }

  log_printf("wait for DA to write all data to flash\n");
  // This byte only marks the end of the flash write and its value is not tested; the two answers
  // after it must be ACK.
  if (com_recv_byte(s, &b) != COM_OK) return VL_WRITE_FLASH_RECV;
  log_printf("wait for DA to perform unchanged data recovery.\n");
  if ((ret = ExpectAck(s, VL_WRITE_RECOVERY_RECV, VL_WRITE_RECOVERY_ERROR)) != 0) return ret;
  log_printf("wait for DA to perform ProcessInfo.\n");
  if (com_recv_byte(s, &b) != COM_OK) return VL_WRITE_PROCESS_INFO_RECV;
  if (b != ACK) {
    ret = VlAgentError(s, VL_WRITE_PROCESS_INFO_ERROR);
    log_printf("DA ProcessInfo fail, da_ret = %d.\n", ret);
    return ret;
  }

  set_progress_stage(&s->progress, kVlStageVerify);
  log_printf("verify image checksum. for normal chip\n");
  for (uint32_t i = 0; i < list->count; ++i) {
    const SwImage* image = &list->items[i];
    // No checksum is exchanged for this file type, so the logged image index can skip a number.
    // The NAND-boot variant has no such exception.
    if (image->fileType == kGfhFileTypeBootCert) continue;
    uint16_t sum = VlByteSum16(image->data, image->size);
    log_printf("Verifying %s\n", image->typeName);
    log_printf("Sending ckecksum (0x%04X)\n", sum);
    if (com_send_word(s, sum) != COM_OK) return VL_WRITE_CHECKSUM_SEND;
    if (com_recv_byte(s, &b) != COM_OK) {
      log_printf("Get checksum from DA failed !!\n");
      return VL_WRITE_CHECKSUM_RECV;
    }
    if (b != ACK) {
      uint16_t onFlash = 0;
      log_printf("Checksum mismatched! res = 0x%02x\n", b);
      // After a mismatch the agent sends its own sum, which is read for the log. If it does not
      // arrive, the result is the receive code instead of VL_ERR_IMAGE_CHECKSUM.
      if (com_recv_word(s, &onFlash) != COM_OK) return VL_WRITE_FLASH_CHECKSUM_RECV;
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
  uint32_t start = VlNowMs(s);
  for (;;) {
    uint8_t b = 0;
    // Failed receives and unknown bytes are passed over, so this loop's own time limit decides
    // when to give up. A STOP_CHAR counts as a refusal like NACK.
    if (com_recv_byte_without_retry(s, &b) == COM_OK) {
      if (b == CONT_CHAR) return 1;
      if (b == NACK || b == STOP_CHAR) return 0;
    }
    if (VlNowMs(s) - start > kVlNfbAnswerLimitMs) return -1;
  }
}

}  // namespace

// Runs the NOR sequence and stops at the first failure. The control block comparison comes first
// so that a mismatch ends the download before memory blocks are announced or the firmware
// information is erased.
int32_t da_write_nor_images(VlSession* s, const SwImageList* images, uint32_t packetLength) {
  uint8_t cbr[kCbrInfoSize];
  uint8_t blocks = 0;
  int32_t ret = ImageCbrInfo(images, cbr, VL_IMG_NO_CBR_INFO);
  if (ret != 0) return ret;
  log_printf("get_CBRinfo...\n");
  if ((ret = get_CBRinfo(s, cbr)) != 0) return ret;
  log_printf("SV5_CMD_SetMemBlock...\n");
  if ((ret = SV5_CMD_SetMemBlock(s, images, &blocks)) != 0) return ret;
  log_printf("SV5_CMD_ERASE_KORU_INFO...\n");
  if ((ret = SV5_CMD_ERASE_KORU_INFO(s)) != 0) return ret;
  set_progress_stage(&s->progress, kVlStageInfoErased);
  return da_write_images(s, images, packetLength, blocks);
}

// The NAND-boot counterpart of the NOR sequence, with its own commands and no separate erase step.
// It announces ranges, streams packets, reads the region report and then checks one sum per image.
int32_t da_write_nfb_images(VlSession* s, const SwImageList* images, uint32_t packetLength) {
  uint8_t cbr[kCbrInfoSize];
  int32_t ret = ImageCbrInfo(images, cbr, VL_NFB_NO_CBR_INFO);
  if (ret != 0) return ret;
  if ((ret = get_CBRinfo(s, cbr)) != 0) return ret;
  // Zero would keep the packet loop at the same offset forever. The test stands after the control
  // block exchange but before the first NAND-boot command.
  if (packetLength == 0) return VL_NFB_PACKET_LENGTH;
  if (com_send_byte(s, DA_NFB_MEM_BLOCK_CMD) != COM_OK) return VL_NFB_CMD;
  for (int i = 0; i < 3; ++i) {
    if (com_send_byte(s, kMemBlockMagic) != COM_OK) return VL_NFB_MAGIC + i;
  }
  uint8_t count = static_cast<uint8_t>(images->count);
  if (com_send_byte(s, count) != COM_OK) return VL_NFB_COUNT1;
  if (com_send_byte(s, count) != COM_OK) return VL_NFB_COUNT2;
  for (uint32_t i = 0; i < images->count; ++i) {
    GfhFileInfo fi;
    // The range is taken from the image's own header, not from the SwImage fields used on the NOR
    // path. A missing header returns the same code as missing CBR information, so the code alone
    // does not tell them apart.
    if (!GfhReadFileInfo(&images->items[i], &fi)) return VL_NFB_NO_CBR_INFO;
    if (com_send_byte(s, kNfbBlockStart) != COM_OK) return VL_NFB_BLOCK_START;
    if (com_send_dword(s, fi.loadAddress) != COM_OK) return VL_NFB_BLOCK_LOAD;
    if (com_send_dword(s, fi.loadAddress + fi.fileLen - 1) != COM_OK) return VL_NFB_BLOCK_END;
    if (com_send_dword(s, fi.maxSize) != COM_OK) return VL_NFB_BLOCK_MAX;
    if (com_send_dword(s, fi.fileType) != COM_OK) return VL_NFB_BLOCK_TYPE;
    if ((ret = ExpectAck(s, VL_NFB_BLOCK_RECV, VL_NFB_BLOCK_ERROR)) != 0) return ret;
  }
  if (com_send_byte(s, DA_NFB_WRITE_CMD) != COM_OK) return VL_NFB_WRITE_CMD;
  if ((ret = ExpectAck(s, VL_NFB_WRITE_ACK, VL_NFB_WRITE_ACK)) != 0) return ret;
  if (com_send_dword(s, packetLength) != COM_OK) return VL_NFB_PACKET_LENGTH;
  uint8_t b = 0;
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return VL_NFB_PACKET_LENGTH_ACK;
  for (uint32_t i = 0; i < images->count; ++i) {
    const SwImage* image = &images->items[i];
    for (uint32_t off = 0; off < image->size; off += packetLength) {
      uint32_t n = image->size - off < packetLength ? image->size - off : packetLength;
      const uint8_t* packet = image->data + off;
      // Counts refusals of this one packet; with a limit of 3 the fourth refusal would end the
      // download. In contrast to SendImagePacket, no ACK opens a round and a failed send is final.
      for (uint32_t refused = 0;; ++refused) {
        log_printf(".");
        if (com_send_data(s, packet, n) != COM_OK) return VL_NFB_PACKET_DATA;
        if (com_send_word(s, VlByteSum16(packet, n)) != COM_OK) return VL_NFB_PACKET_SUM;
        int answer = NfbPacketAnswer(s);
        if (answer == 1) break;
        // No answer in time, or the agent kept refusing this packet.
        if (answer < 0 || refused >= kVlMaxPacketRetries) return VL_NFB_PACKET_ERROR;
        uint32_t err = 0;
        // The error code is read to clear it off the line but not evaluated, so any refusal is
        // retried. The agent's ACK and the host's CONT_CHAR must follow before the packet is
        // repeated.
        if (com_recv_dword(s, &err) != COM_OK) return VL_NFB_PACKET_ERROR;
        if (com_recv_byte(s, &b) != COM_OK) return VL_NFB_RETRY_RECV;
        if (b != ACK) return VL_NFB_RETRY_ACK;
        if (com_send_byte(s, CONT_CHAR) != COM_OK) return VL_NFB_RETRY_WAKE;
      }
    }
  }
  log_printf("\n");
  uint32_t regions = 0;
  if (com_recv_dword(s, &regions) != COM_OK) return VL_NFB_REGION_COUNT;
  // The count comes from the chip: the report is bounded in time.
  const uint32_t start = VlNowMs(s);
  for (uint32_t r = 0; r < regions; ++r) {
    if (VlNowMs(s) - start > kVlNfbRegionLimitMs) {
      log_printf("ERROR : region report not done within %u ms\n", kVlNfbRegionLimitMs);
      return VL_NFB_REGION_WORD;
    }
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
      if (com_recv_dword(s, &v[k]) != COM_OK) return VL_NFB_REGION_WORD + k;
    }
    log_printf("Region[%d] {Binary Type: 0x%X, Start Page: 0x%X, Bound Page: 0x%X}\n",
               static_cast<int>(r), v[0], v[1], v[2]);
  }
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return VL_NFB_REGIONS_ACK;
  for (uint32_t i = 0; i < images->count; ++i) {
    const SwImage* image = &images->items[i];
    if (com_send_word(s, VlByteSum16(image->data, image->size)) != COM_OK) return VL_NFB_CHECKSUM_SEND;
    if (com_recv_byte(s, &b) != COM_OK || b != ACK) return VL_NFB_CHECKSUM_ACK;
  }
  // One more ACK closes the download after those for the individual checksums; without it the
  // result is an error even if each sum matched.
  if (com_recv_byte(s, &b) != COM_OK || b != ACK) return VL_NFB_FINAL_ACK;
  return 0;
}
