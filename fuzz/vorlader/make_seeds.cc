// Writes the seed corpora of the download program's fuzz targets from the
// protocol tests' fixtures: configuration texts of the parser tests, the GFH
// images of the fault table, and the chip's answers of the fault table's
// dialogues in the stream peer's chunk form.
//   usage: vorlader_fuzz_seeds <corpus folder>   (fuzz/corpus)
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogues.h"
#include "stream_peer.h"

namespace {

std::vector<uint8_t> EncodeAnswers(const Dialogue& d) {
  std::vector<uint8_t> all;
  for (const Step& s : d.steps) {
    if (s.kind != Step::kAnswer) continue;
    for (uint64_t r = 0; r < s.repeat; ++r) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  }
  std::vector<uint8_t> out;
  for (size_t off = 0; off < all.size(); off += kChunkMax) {
    size_t n = std::min(kChunkMax, all.size() - off);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), all.begin() + off, all.begin() + off + n);
  }
  return out;
}

void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& b) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Control(uint8_t c0, uint16_t writeFault, uint8_t c3, const Dialogue& d) {
  std::vector<uint8_t> b = {c0, static_cast<uint8_t>(writeFault), static_cast<uint8_t>(writeFault >> 8), c3};
  std::vector<uint8_t> a = EncodeAnswers(d);
  b.insert(b.end(), a.begin(), a.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];

  // Configuration parser: the texts of the parser tests and the run fixture.
  const std::string regions =
      "boot_region:\n  - file: BL.bin\ncontrol_block_region:\n  - file: CBR.bin\nmain_region:\n"
      "  - file: ROM.bin  # the firmware\n  - file: DSP.bin\r\n";
  Write(root + "/vorlader_config", "v1_two_entries.cfg",
        Text(regions +
             "parameters_version: v1  # DDR\nPMIC: RX3303\n- flash_info:\n  flash_type: NOR\n"
             "  id_length: 4\n  flash_id: [0xC2, 0x125, 0x39,0x01]\n  memory_type: DDR2_200\n"
             "  EMI_CONI: 0x12345678\n  EMI_ODLG: 0xABC\n  EMI_ODLH: 0x999\n  EMI_IOCL: 7\n"
             "- flash_info:\n  id_length: 0\n  memory_type: PSRAM\n"));
  Write(root + "/vorlader_config", "v2_entry.cfg",
        Text(regions + "parameters_version: v2\n- flash_info:\n  memory_type: DDR_200\n"
                       "  EMI_ODLA: 0x5\n  EMI_ODLN: 0x6\n  EMI_DUTA: 0x7\n"));
  Write(root + "/vorlader_config", "v3_1_serial.cfg",
        Text("# modem images\nboot_region:\n  - file: BOOT_0.bin\ncontrol_block_region:\nmain_region:\n"
             "  - file: ROM_0.bin# image\nparameters_version: v3.1\nPMIC: RX3302\n- flash_info:\n"
             "  flash_type: SF\n  id_length: 3\n  flash_id: [0xC2, 0x25, 0x39]\n  memory_type: DDR_166\n"
             "  EMI_CONI: 0x11111111\n  EMI_IOCL: 0x22222222\n"));
  Write(root + "/vorlader_config", "empty_sections.cfg",
        Text("boot_region:\ncontrol_block_region:\nmain_region:\nparameters_version: v3\n"));

  // Image loader: the fault table's images, and a header cut short.
  auto in = StandardInputs();
  for (size_t i = 0; i < in->boot.size(); ++i) Write(root + "/vorlader_image", "boot" + std::to_string(i) + ".bin", in->boot[i]);
  for (size_t i = 0; i < in->main.size(); ++i) Write(root + "/vorlader_image", "main" + std::to_string(i) + ".bin", in->main[i]);
  std::vector<uint8_t> cut(in->main[0].begin(), in->main[0].begin() + 60);
  Write(root + "/vorlader_image", "cut.bin", cut);

  // Boot ROM answers: the boot ROM stage with the EPP step (a chip whose IDs
  // match entry 0), power key latched or not.
  for (bool latched : {false, true}) {
    RunSpec spec;
    spec.eppChip = true;
    spec.powerKeyLatched = latched;
    // XIP remap, one flash entry, EMI 5, DDR_166; 3 IDs, configuration v1.
    Write(root + "/vorlader_bootrom", latched ? "latched.bin" : "unlatched.bin",
          Control(0x06, kNoWriteFault, 0x03, BootRomStage(spec, *in)));
  }

  // Agent answers: the agent stage and whole runs, as the fault table's
  // variants play them.
  struct AgentSeed {
    const char* name;
    uint8_t c0;
    bool whole;
    void (*setup)(RunSpec*);
  } seeds[] = {
      {"stage", 0x00, false, nullptr},
      {"stage_nand_boot_speed", 0x03, false, [](RunSpec* s) { s->nandBoot = true; s->speedChange = true; }},
      {"stage_empty_boot", 0x04, false, [](RunSpec* s) { s->featureFound = true; }},
      {"stage_refused_packet", 0x00, false, [](RunSpec* s) { s->refusals = 2; s->refusalError = 3065; }},
      {"stage_no_cbr", 0x00, false, [](RunSpec* s) { s->flashHasCbr = false; }},
      {"whole_run", 0x10, true, nullptr},
      {"whole_run_speed_change", 0x12, true, [](RunSpec* s) { s->speedChange = true; }},
  };
  for (const AgentSeed& a : seeds) {
    RunSpec spec;
    if (a.setup) a.setup(&spec);
    auto run = StandardInputs();
    if (a.c0 & 0x04) {
      run->bootSpecs.clear();
      BindInputs(run.get());
    }
    Dialogue d = a.whole ? RunDialogue(spec, *run) : DaStage(spec, *run);
    Write(root + "/vorlader_agent", std::string(a.name) + ".bin", Control(a.c0, kNoWriteFault, 0, d));
  }
  printf("seeds written to %s\n", root.c_str());
  return 0;
}
