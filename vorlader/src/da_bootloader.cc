// Boot-loader write through the download agent.
#include "internal.h"
#include "vorlader/agent.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/transfer.h"

namespace {

// Writes a set of boot loaders to flash through the download agent. da_write_boot_loader first
// reads a profile from each image, then has the agent format the header block, starts the download
// command, sends all profiles and finally streams the images in the same order. SendProfile,
// ExpectAck and SendLoaderData each cover one repeated part of that dialogue. Both sides move in
// lockstep, so an added, dropped or reordered field shifts the meaning of what follows. A refusal
// normally carries a 32-bit error code, which is returned in place of the local one.
constexpr uint8_t kBlExistMagic = 0x5A;
// ACK and NACK serve here as request values sent by the host, not as answers to the agent.
constexpr uint8_t kFormatHbRequest = ACK;
constexpr uint8_t kCheckHbRequest = NACK;

struct BootLoaderProfile {
  GfhFileInfo info;
  uint32_t blAttribute;
};

// Receives one byte and, when it is not ACK, the agent's error code.
// Returns 0 on ACK, `recvCode` when nothing came, else the agent's error.
int32_t ExpectAck(VlSession* s, int32_t recvCode, int32_t errCode, uint8_t* got) {
  // On a failed receive *got keeps its old value. A refusal cannot return 0 as long as errCode is
  // nonzero, because VlAgentError falls back to it when the agent's code is missing or 0.
  if (com_recv_byte(s, got) != COM_OK) return recvCode;
  if (*got == ACK) return 0;
  return VlAgentError(s, errCode);
}

// Sends the fields by position alone; nothing on the wire names them, so both order and width are
// fixed. The agent's answer is not read here: the caller waits for the ACK after each profile. j
// is used only in the log.
int32_t SendProfile(VlSession* s, int j, uint8_t dev, const BootLoaderProfile* p) {
  const GfhFileInfo& fi = p->info;
  log_printf("da_write_boot_loader : send BL[%d] - BL_EXIST_MAGIC(0x%02X).\n", j, kBlExistMagic);
  if (com_send_byte(s, kBlExistMagic) != COM_OK) return VL_BL_EXIST_MAGIC;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - BL_DEV(0x%02X).\n", j, dev);
  if (com_send_byte(s, dev) != COM_OK) return VL_BL_DEV;
  log_printf("da_write_boot_loader send BL[%d] - BL_TYPE(0x%04X).\n", j, fi.fileType);
  if (com_send_word(s, fi.fileType) != COM_OK) return VL_BL_TYPE;
  log_printf("da_write_boot_loader:: send BL[%d] - BL_BEGIN_DEV_ADDR(load addr)(0x%08X).\n", j,
             fi.loadAddress);
  if (com_send_dword(s, fi.loadAddress) != COM_OK) return VL_BL_BEGIN_ADDR;
  // The boundary is the load address plus the maximum size, or plus the file length when the
  // header sets no maximum. Load address 0x1000 and length 0x200 give 0x1200 without a maximum and
  // 0x1800 with a maximum of 0x800. The failure code shows which of the two was used.
  bool fromLen = fi.maxSize == kGfhNoMaxSize;
  uint32_t boundary = fi.loadAddress + (fromLen ? fi.fileLen : fi.maxSize);
  log_printf(
      "da_write_boot_loader:: send BL[%d] - BL_BOUNDARY_DEV_ADDR(load addr+file_len)(0x%08X).\n", j,
      boundary);
  if (com_send_dword(s, boundary) != COM_OK) return fromLen ? VL_BL_BOUNDARY_LEN : VL_BL_BOUNDARY_MAX;
  log_printf("da_write_boot_loader::: send BL[%d] - BL_ATTRIBUTE(0x%08X)\n.", j, p->blAttribute);
  if (com_send_dword(s, p->blAttribute) != COM_OK) return VL_BL_ATTRIBUTE;
  log_printf("da_write_boot_loader:::  send BL[%d] - BL_MAX_SIZE(0x%08X).\n", j, fi.maxSize);
  // Sends the header's value unchanged, so the "no maximum" marker itself goes out when there is
  // none; only the boundary above replaces it.
  if (com_send_dword(s, fi.maxSize) != COM_OK) return VL_BL_MAX_SIZE;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - AC_C enable (0).\n", j);
  if (com_send_byte(s, 0) != COM_OK) return VL_BL_AC_ENABLE;
  log_printf(
      "DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - AC Final Offset (0) = FILE_CONTENT_OFFSET "
      "(0x%08X) + AC Offset (0).\n",
      j, fi.contentOffset);
  if (com_send_dword(s, fi.contentOffset) != COM_OK) return VL_BL_AC_OFFSET;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - AC Length (0).\n", j);
  if (com_send_dword(s, 0) != COM_OK) return VL_BL_AC_LENGTH;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - BL_SIZE(0x%08X).", j, fi.fileLen);
  if (com_send_dword(s, fi.fileLen) != COM_OK) return VL_BL_SIZE;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - BL_RESERVED_BLOCK(0).\n", j);
  if (com_send_byte(s, 0) != COM_OK) return VL_BL_RESERVED_BLOCK;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - BL_ALIGN_TYPE(0).", j);
  if (com_send_byte(s, 0) != COM_OK) return VL_BL_ALIGN_TYPE;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): send BL[%d] - BL_FILEINFO_ATTR(0x%02X).\n", j,
             fi.attribute);
  if (com_send_dword(s, fi.attribute) != COM_OK) return VL_BL_FILEINFO_ATTR;
  return 0;
}

// Streams one loader in packets; 0, the failing step's code, or
// VL_BL_PACKET_TIMEOUT when the agent did not answer a packet in time.
int32_t SendLoaderData(VlSession* s, const SwImage* image) {
  // Each packet goes out as an ACK byte, the data and a 16-bit sum of the data alone. The last
  // packet may be short: an image of one full packet plus 10 bytes ends with a packet of 10. An
  // empty image sends nothing and returns 0.
  for (uint32_t off = 0; off < image->size; off += kVlPacketLength) {
    uint32_t n = image->size - off < kVlPacketLength ? image->size - off : kVlPacketLength;
    const uint8_t* packet = image->data + off;
    if (com_send_byte(s, ACK) != COM_OK) return VL_BL_PACKET_ACK;
    if (com_send_data(s, packet, n) != COM_OK) return VL_BL_PACKET_DATA;
    if (com_send_word(s, VlByteSum16(packet, n)) != COM_OK) return VL_BL_PACKET_SUM;
    // The time limit starts anew for each packet, so it bounds one answer and not the whole image.
    uint32_t start = VlNowMs(s);
    for (;;) {
      uint8_t b = 0;
      // Empty and failed reads are both retried until the limit, as are bytes with no meaning
      // here. Only CONT_CHAR releases the next packet, and only NACK or STOP_CHAR ends the
      // transfer early.
      if (com_recv_byte_without_retry(s, &b) == COM_OK) {
        if (b == CONT_CHAR) break;
        if (b == NACK || b == STOP_CHAR) return VL_BL_PACKET_REFUSED;
      }
      if (VlNowMs(s) - start > kVlBootLoaderAckLimitMs) {
        log_printf("[ERROR] Wait DA response timeout in write BLs!!\n");
        return VL_BL_PACKET_TIMEOUT;
      }
    }
  }
  return 0;
}

}  // namespace

int32_t da_write_boot_loader(VlSession* s, const SwImageList* boot, int nandBoot) {
  // The profiles array below has a fixed size, so the count must be checked before it is filled.
  if (boot->count > kVlMaxBootLoaders) return VL_BL_TOO_MANY;
  BootLoaderProfile profiles[kVlMaxBootLoaders];
  // All images are examined before the first byte is sent, so a malformed one ends the call before
  // the agent has been told to format anything.
  for (uint32_t i = 0; i < boot->count; ++i) {
    uint32_t at = 0;
    const SwImage* image = &boot->items[i];
    if (!GfhReadFileInfo(image, &profiles[i].info) || !GfhFindHeader(image, kGfhTypeBlInfo, kGfhBlInfoSize, &at)) {
      return VL_BL_NO_INFO;
    }
    // The attribute lies 8 bytes into the header that was found. It is little-endian in the image
    // but goes out big-endian through com_send_dword.
    profiles[i].blAttribute = VlGetLe32(image->data + at + 8);
  }
  // This one device code is sent for the format, for the download and inside each profile, so all
  // three name the same flash.
  uint8_t dev = nandBoot ? kVlBlDevSpiNand : kVlBlDevSerialFlash;
  uint8_t b = 0;
  int32_t ret = 0;

  log_printf("da_write_boot_loader:: send Format HB command\n");
  if (com_send_byte(s, DA_FORMAT_HB_CMD) != COM_OK) return VL_BL_FORMAT_HB_CMD;
  log_printf("da_write_boot_loader:: send Flash Dev\n");
  log_printf("%s", nandBoot ? "Set flash type: SPI NAND\n" : "Set flash type: SF\n");
  if (com_send_byte(s, dev) != COM_OK) return VL_BL_FORMAT_HB_DEV;
  log_printf("da_write_boot_loader 0x%x\n", dev);
  if (com_recv_byte(s, &b) != COM_OK) return VL_BL_FORMAT_HB_RECV;
  log_printf("da_write_boot_loader com_recv_byte response 0x%0x\n", b);
  // A refused format is only a warning and the download goes on. The error code still has to be
  // received, or its four bytes would be read as the answer to the next command; only failing to
  // receive it ends the call.
  if (b != ACK) {
    uint32_t err = 0;
    if (com_recv_dword(s, &err) != COM_OK) return VL_BL_FORMAT_HB_ERROR;
    log_printf("da_write_boot_loader com_recv_byte response 0x%04x\n", err);
    log_printf("[WARNING]Format HB error!!! err(%d)\n", static_cast<int>(err));
  }

  log_printf("da_write_boot_loader::DA_DOWNLOAD_BLOADER_CMD(0x%02X).\n", DA_DOWNLOAD_BLOADER_CMD);
  if (com_send_byte(s, DA_DOWNLOAD_BLOADER_CMD) != COM_OK) return VL_BL_DOWNLOAD_CMD;
  log_printf("da_write_boot_loader::  check code region access right..");
  if (com_recv_byte(s, &b) != COM_OK) return VL_BL_DOWNLOAD_RECV;
  log_printf("da_write_boot_loader DA_DOWNLOAD_BLOADER_CMD response 0x%0x\n", b);
  // From here on a refusal ends the call, unlike the one for the format command above.
  if (b != ACK) return VlAgentError(s, VL_BL_DOWNLOAD_ERROR);

  log_printf("da_write_boot_loader:: send PACKET SIZE(0x%08X)\n", kVlPacketLength);
  if (com_send_dword(s, kVlPacketLength) != COM_OK) return VL_BL_PACKET_SIZE;
  log_printf("da_write_boot_loader send Flash Device Type(0x%02X)\n", dev);
  if (com_send_byte(s, dev) != COM_OK) return VL_BL_DEV_TYPE;
  if (com_recv_byte(s, &b) != COM_OK) return VL_BL_DEV_TYPE_RECV;
  log_printf("da_write_boot_loader  check Flash Device Type... response 0x%x\n", b);
  if (b != ACK) {
    ret = VlAgentError(s, VL_BL_DEV_TYPE_ERROR);
    log_printf("da_write_boot_loader send 0x%x com_recv_dword 0x%4x\n", dev, ret);
    return ret;
  }

  log_printf("da_write_boot_loader:: check Header Block..\n");
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return VL_BL_HEADER_BLOCK_RECV;
  log_printf("da_write_boot_loader check Header Block response 0x%x\n", b);
  // Two answers allow the download to continue: ACK for a first download and CONT_CHAR for an
  // update. The steps that follow are the same for both.
  if (b == ACK) {
    log_printf("da_write_boot_loader:: 1st download ...\n");
  } else if (b == CONT_CHAR) {
    log_printf("da_write_boot_loader:: updating ... \n");
  } else {
    return VlAgentError(s, VL_BL_HEADER_BLOCK_ERROR);
  }

  log_printf("da_write_boot_loader: send BL Numers(0x%08X).\n", boot->count);
  if (com_send_dword(s, boot->count) != COM_OK) return VL_BL_COUNT;
  log_printf("da_write_boot_loader ask DA to format HB (0x%02X)\n", kFormatHbRequest);
  // The two header block requests go out back to back, and the single answer read after them
  // covers both.
  if (com_send_byte(s, kFormatHbRequest) != COM_OK) return VL_BL_HB_REQUEST;
  log_printf("da_write_boot_loader ask DA to check HB exist or not (0x%02X)\n", kCheckHbRequest);
  if (com_send_byte(s, kCheckHbRequest) != COM_OK) return VL_BL_HB_REQUEST;
  if (com_recv_byte(s, &b) != COM_OK) return VL_BL_HB_CHECK_RECV;
  log_printf("da_write_boot_loader  DA check HB... response 0x%x\n", b);
  if (b != ACK) {
    ret = VlAgentError(s, VL_BL_HB_CHECK_ERROR);
    log_printf("da_write_boot_loader DA check HB... response error (com_recv_dword 0x%4x)\n", ret);
    return ret;
  }
  set_progress_stage(&s->progress, kVlStageHeaderBlockChecked);

  // Profiles are acknowledged one at a time, and no image data is sent before all of them have
  // been accepted.
  for (uint32_t j = 0; j < boot->count; ++j) {
    ret = SendProfile(s, static_cast<int>(j), dev, &profiles[j]);
    if (ret != 0) return ret;
    log_printf("DA_cmd::CMD_DownloadBootLoader(): wait for ACK.");
    ret = ExpectAck(s, VL_BL_PROFILE_RECV, VL_BL_PROFILE_ERROR, &b);
    if (ret != 0) return ret;
    log_printf("DA_cmd::CMD_DownloadBootLoader(): ACK(0x%02X) OK!", b);
  }

  log_printf("DA_cmd::CMD_DownloadBootLoader(): Set BL Profiles - wait for ACK.");
  // This ACK is separate from those in the loop and answers the whole set; one more follows for
  // the self-update check. Leaving out either read would put the host one answer behind.
  ret = ExpectAck(s, VL_BL_PROFILES_RECV, VL_BL_PROFILES_ERROR, &b);
  if (ret != 0) return ret;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): Set BL Profiles - ACK(0x%02X) OK!\n", b);
  log_printf("DA_cmd::CMD_DownloadBootLoader(): BL Self Update Check - wait for ACK.\n");
  ret = ExpectAck(s, VL_BL_SELF_UPDATE_RECV, VL_BL_SELF_UPDATE_ERROR, &b);
  if (ret != 0) return ret;
  log_printf("DA_cmd::CMD_DownloadBootLoader(): BL Self Update Check - ACK(0x%02X) OK!\n", b);
  set_progress_stage(&s->progress, kVlStageSelfUpdateChecked);

  // An empty list is counted as one loader to avoid a division by zero. Integer division drops the
  // remainder: a span of 10 over 3 loaders would give steps of 3 and end at 9.
  const int32_t step =
      kVlStageBootLoaderSpan / static_cast<int32_t>(boot->count == 0 ? 1 : boot->count);
  for (uint32_t k = 0; k < boot->count; ++k) {
    // The images must follow the order in which their profiles were sent, since the data packets
    // carry no loader number.
    ret = SendLoaderData(s, &boot->items[k]);
    if (ret != 0) return ret;
    // Progress moves only when a whole loader has been accepted, not with each packet.
    set_progress_stage(&s->progress, kVlStageSelfUpdateChecked + static_cast<int32_t>(k + 1) * step);
  }

  log_printf("DA_cmd::CMD_DownloadBootLoader(): wait for post-process of download bootloader.\n");
  // After the last packet the agent still finishes its own work, and the write counts as done only
  // when this answer is ACK.
  if (com_recv_data_chk_len(s, &b, 1) != COM_OK) return VL_BL_FINISH_RECV;
  log_printf("da_write_boot_loader download finish response is 0x%0x\n", b);
  if (b == ACK) {
    uint32_t status = 0;
    // The status must arrive for the call to succeed, but its value is only logged and does not
    // change the result.
    if (com_recv_dword(s, &status) != COM_OK) return VL_BL_FINISH_STATUS;
    log_printf("da_write_boot_loader download finish response status is 0x%04x\n", status);
    return 0;
  }
  ret = VlAgentError(s, VL_BL_FINISH_ERROR);
  log_printf("DA_cmd::CMD_DownloadBootLoader(): error code: (%d). ", ret);
  return ret;
}
