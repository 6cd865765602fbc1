// Fuzz target: the download agent's answers. Input: 4 control bytes, then the
// chip's answers (stream_peer.h). Either every step of the agent stage runs in
// the driver's order, whatever the steps before it returned, or the whole
// driver runs (boot ROM stage first).
//   byte 0: bit 0 NAND boot; bit 1 speed change (the driver without open
//           retries); bit 2 empty boot region; bit 3 empty main region; bit 4
//           the whole driver; bit 5 main images of types 256 and 260 (else 256
//           and 1280); bit 6 the device does not open
//   bytes 1-2: write fault (little-endian, see stream_peer.h)
//   byte 3: packet length of the image write: 0 gives 4096, n gives 16 n
#include <string.h>

#include <memory>

#include "quiet.h"
#include "dialogues.h"
#include "stream_peer.h"
#include "vorlader/agent.h"
#include "vorlader/driver.h"

namespace {

constexpr size_t kControl = 4;

const RunInputs* Inputs(bool otherTypes) {
  static const RunInputs* standard = StandardInputs().release();
  static const RunInputs* other = [] {
    RunInputs* in = StandardInputs().release();
    in->mainSpecs[1].fileType = 260;
    BindInputs(in);
    return in;
  }();
  return otherTypes ? other : standard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlader_fuzz::QuietInput();
  if (size < kControl) return 0;
  const uint8_t c0 = data[0];
  const uint16_t writeFault = static_cast<uint16_t>(data[1] | (data[2] << 8));
  const uint32_t packetLength = data[3] == 0 ? kVlPacketLength : 16u * data[3];
  const RunInputs* in = Inputs(c0 & 0x20);
  const SwImageList none = {0, nullptr};
  const SwImageList* boot = (c0 & 0x04) ? &none : &in->bootList;
  const SwImageList* main = (c0 & 0x08) ? &none : &in->mainList;
  const int nandBoot = c0 & 1;
  const bool speedChange = c0 & 2;
  if (c0 & 0x10) {
    StreamLink link(data + kControl, size - kControl, writeFault, /*open=*/false, c0 & 0x40);
    RunSpec spec;
    spec.nandBoot = nandBoot;
    spec.speedChange = speedChange;
    DownloadRun run = RunArgs(spec, *in);
    run.boot = boot;
    run.main = main;
    run_download(&link.s, &run);
    return 0;
  }
  StreamLink link(data + kControl, size - kControl, writeFault);
  VlSession* s = &link.s;
  da_connect(s, &in->norImage, &in->nandImage, 0);
  if (speedChange) {
    da_change_speed(s);
    da_resync(s);
  }
  da_format_cbr(s);
  if (boot->count > 0) {
    da_write_boot_loader(s, boot, nandBoot);
  } else {
    da_get_bl_feature(s, 0);
  }
  if (main->count > 0) {
    if (nandBoot) {
      da_write_nfb_images(s, main, packetLength);
    } else {
      da_write_nor_images(s, main, packetLength);
    }
  }
  return 0;
}
