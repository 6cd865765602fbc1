// The chip's side of whole downloads and of single operations, as dialogues
// for the script peer: what the program must send, what the chip answers, and
// the result code of every step when the link breaks there.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "harness.h"
#include "script_peer.h"
#include "vorlader/config.h"
#include "vorlader/driver.h"
#include "vorlader/image.h"

// What a run carries, in memory: the agent's files, the region images and the
// memory description, with the GFH specs the images were made from.
struct RunInputs {
  Bytes da1, da2, epp, nor, nand;
  std::vector<GfhSpec> bootSpecs, mainSpecs;
  std::vector<Bytes> boot, main;
  ExternalMemorySetting mem;
  // Records pointing into the bytes above.
  SwImage da1Image, da2Image, eppImage, norImage, nandImage;
  std::vector<SwImage> bootItems, mainItems;
  SwImageList bootList, mainList;
};
// Two boot loaders (one bounded by its file length, one by its maximum size),
// a main image of type 256 over two packets and one of type 1280, agent files
// with an odd DA1 and a DA2 over two upload chunks.
std::unique_ptr<RunInputs> StandardInputs();
void BindInputs(RunInputs* in);  // after changing the bytes or specs

// Branches of the dialogue a run takes.
struct RunSpec {
  bool eppChip = false;         // the chip asks for the external-RAM parameter step
  bool powerKeyLatched = false;
  int norFoundAt = 1;           // NOR record the agent recognises
  bool nandTable = true;        // the agent asks for the NAND table
  bool featureFound = false;    // empty boot region: the feature query finds one
  bool flashHasCbr = true;      // else the agent reports 3152 and one is created
  uint8_t unchangedBlocks = 0;
  uint32_t formatTime = 1;      // progress bytes per image while formatting
  uint32_t romAddr = 0x1000;    // 0: nothing to erase
  int refusals = 0;             // the first image packet is refused this often ...
  uint32_t refusalError = 3061; // ... with this agent error
  bool speedChange = false;     // the driver does not retry the open
  bool nandBoot = false;
};

// The chip's side of run_download with the inputs: the boot ROM stage, then
// the agent stage.
Dialogue RunDialogue(const RunSpec& spec, const RunInputs& in);
Dialogue BootRomStage(const RunSpec& spec, const RunInputs& in);
Dialogue DaStage(const RunSpec& spec, const RunInputs& in);
DownloadRun RunArgs(const RunSpec& spec, const RunInputs& in);

// Pieces, for single operations. `as`, when given, is the result every step
// of the piece ends with (the caller's own code for the whole exchange).
Dialogue BromCmd(uint8_t cmd, Code code);
Dialogue BromDword(uint32_t v, Code code);
Dialogue BromRead16(uint32_t addr, uint16_t value, const Code* as = nullptr);
Dialogue BromWrite16(uint32_t addr, uint16_t value, const Code* as = nullptr);
Dialogue BromRead32(uint32_t addr, const std::vector<uint32_t>& values, const Code* as = nullptr);
Dialogue BromWrite32(uint32_t addr, const std::vector<uint32_t>& values, const Code* as = nullptr);
Dialogue BromConnect();
Dialogue BromLatchPowerKey(bool latched);
Dialogue BromSendEpp(const RunInputs& in, int nandBoot, uint32_t entry, const Code* as = nullptr);
Dialogue BromSendDa(const Bytes& image, uint32_t loadAddress);
Dialogue DaConnect(const RunSpec& spec, const RunInputs& in);
Dialogue DaBootLoaders(const RunInputs& in, bool nandBoot);
Dialogue DaNorImages(const RunSpec& spec, const RunInputs& in);
Dialogue DaNfbImages(const RunSpec& spec, const RunInputs& in);

// The boot ROM's upload checksum and the agent's byte sum, from their
// definitions.
uint16_t BromUploadChecksum(const Bytes& b);
uint16_t ByteSum(const uint8_t* p, size_t n);
// The 256-byte parameter block the EPP step must send for `entry`.
Bytes EppParamBlock(const ExternalMemorySetting& mem, uint32_t entry);

// Index of the `nth` step that carries `code` (same name and value); aborts
// the test when there is none.
size_t FindStep(const Dialogue& d, Code code, int nth = 0);
Dialogue Head(const Dialogue& d, size_t end);   // steps [0, end)
Dialogue Tail(const Dialogue& d, size_t begin); // steps [begin, end)
