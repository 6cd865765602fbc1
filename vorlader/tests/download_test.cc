// Whole downloads in this process: the driver over a pseudo-terminal port,
// the simulated chip on a thread.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_link.h"
#include "internal.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

namespace {

// Builds firmware fixtures, runs whole downloads against a simulated chip and compares what the
// chip recorded with the files it should have received. The usual path is MakeFixture for the
// images, SimFor for a matching chip configuration that the test then alters, and RunThreaded,
// which returns the result code, progress values and log lines and fills a SimRecord. One test
// calls run_download directly to reach two flags. Progress values have the form stage_code, so the
// stages of a healthy run end in 0000.
std::vector<std::string> Stages(std::initializer_list<int> stages) {
  std::vector<std::string> out;
  char b[16];
  for (int s : stages) {
    snprintf(b, sizeof(b), "%03d_0000", s);
    out.push_back(b);
  }
  return out;
}

// The attribute follows from the seed: seed 1 gives 0xB1, which WholeRunEndToEnd looks for in the
// profile the chip receives. No maximum size is set, so the profile's end address is load address
// plus file length.
GfhSpec Boot(uint32_t size, uint32_t seed) {
  GfhSpec s;
  s.fileType = 1;
  s.loadAddress = 0x00000000;
  s.size = size;
  s.blInfo = true;
  s.blAttribute = 0xB0 + seed;
  s.seed = seed;
  return s;
}

GfhSpec Rom(uint32_t size, uint16_t type, uint32_t seed) {
  GfhSpec s;
  s.fileType = type;
  // Seeds space the load addresses 0x100000 apart: seed 2 gives 0x08200000, seed 3 gives
  // 0x08300000. Images of one run need different seeds and sizes up to that distance to stay clear
  // of each other.
  s.loadAddress = 0x08000000 + seed * 0x100000;
  s.size = size;
  s.cbrInfo = type == 256;
  s.seed = seed;
  return s;
}

TEST(Download, WholeRunEndToEnd) {
  Fixture f;
  MakeFixture(&f, {Boot(9000, 1)}, {Rom(4096 * 3, 256, 2), Rom(5000, 260, 3), Rom(700, 1280, 4)});
  SimConfig cfg = SimFor(f);
  cfg.unchangedBlocks = 10;
  SimRecord rec;
  RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(0, r.exitStatus);
  EXPECT_TRUE(rec.finished);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(rec.errors.empty()) << rec.errors.front();
  // What the chip received equals the files byte for byte.
  EXPECT_EQ(f.da1, rec.uploads[0x70007000]);
  EXPECT_EQ(f.da2, rec.uploads[0x10020000]);
  ASSERT_EQ(1u, rec.bootLoaders.size());
  EXPECT_EQ(f.boot[0], rec.bootLoaders[0]);
  ASSERT_EQ(3u, rec.images.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.main[i], rec.images[i]) << i;
  EXPECT_EQ((std::vector<uint32_t>{256, 260, 1280}), rec.imageTypes);
  // The NOR table stops at the record the agent recognised; NAND is whole.
  ASSERT_EQ(2u, rec.norRecords.size());
  // A NOR record is 36 bytes, so the second one is bytes 36 to 71 of the table file.
  EXPECT_EQ(Bytes(f.nor.begin() + 36, f.nor.begin() + 72), rec.norRecords[1]);
  EXPECT_EQ(2u, rec.nandRecords.size());
  // Boot-loader profile fields.
  const Bytes& p = rec.blProfiles.at(0);
  EXPECT_EQ(0x5A, p[0]);
  // The NAND-boot run in DriverAlternatives expects 9 in this same byte.
  EXPECT_EQ(7, p[1]);
  EXPECT_EQ(1u, VlGetBe16(&p[2]));
  EXPECT_EQ(0u, VlGetBe32(&p[4]));
  EXPECT_EQ(9000u, VlGetBe32(&p[8]));  // load address + file_len (no maximum size)
  EXPECT_EQ(0xB1u, VlGetBe32(&p[12]));
  EXPECT_EQ(0xFFFFFFFFu, VlGetBe32(&p[16]));
  // A single byte at offset 20 shifts the fields after it to odd offsets (21, 29, 35), so they
  // cannot be read as aligned words.
  EXPECT_EQ(68u, VlGetBe32(&p[21]));  // content offset
  EXPECT_EQ(9000u, VlGetBe32(&p[29]));
  EXPECT_EQ(0x11u, VlGetBe32(&p[35]));
  // Progress: every stage once, in order, to 100 with result 0.
  std::vector<std::string> head(r.props.begin(), r.props.begin() + 18);
  EXPECT_EQ(Stages({1, 2, 3, 5, 10, 15, 20, 22, 25, 28, 30, 32, 35, 38, 40, 48, 50, 60}), head);
  EXPECT_EQ(Stages({98, 100}), std::vector<std::string>(r.props.end() - 2, r.props.end()));
  int last = -1;
  for (auto& v : r.props) {
    // atoi stops at the underscore and reads decimal, so "038_0000" gives 38. The strict
    // comparison catches repeats as well as wrong order, and it is the only check on the stages
    // between 60 and 98.
    int stage = atoi(v.c_str());
    EXPECT_GT(stage, last) << v;
    last = stage;
  }
  // 10 blocks x 32768 x 70 ns = 22.9 ms, logged as 22. The 10 is the unchangedBlocks set above.
  EXPECT_TRUE(r.Logged("Sleep(22ms)=UNCHANED_DATA_BLOCKS(10)x32KWx70ns."));
  EXPECT_TRUE(r.Logged("Checksum matched (image index = 1)"));
  EXPECT_TRUE(r.Logged("ERASE DONE!"));
  EXPECT_FALSE(r.Logged("Verifying BOOT_CERT"));  // type 1280 is not verified
  EXPECT_TRUE(r.Logged("Native Downloader end, ret = 0 "));
  for (auto& l : r.logs) EXPECT_LE(l.size(), 511u);
}

TEST(Download, ProgressOfSeveralBootLoadersAndEqualImages) {
  Fixture f;
  MakeFixture(&f, {Boot(100, 1), Boot(5000, 2), Boot(8192, 3)}, {Rom(8192, 256, 5), Rom(8192, 257, 6)});
  SimConfig cfg = SimFor(f);
  cfg.headerBlockPresent = true;
  cfg.romAddr = 0;
  SimRecord rec;
  RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
  ASSERT_EQ(0, r.code);
  EXPECT_TRUE(rec.finished);
  // The first 13 values, up to stage 35, are the same as in a run with one loader. Three loaders
  // move the stage from 40 to 46 in equal steps of 2, whatever their size, where a single loader
  // jumps from 40 to 48. The two images make four packets of 4096 bytes, which share the span from
  // 70 to 95: 76.25, 82.5 and 88.75 appear as 76, 82 and 88.
  EXPECT_EQ(Stages({38, 40, 42, 44, 46, 50, 60, 70, 76, 82, 88, 95, 98, 100}),
            std::vector<std::string>(r.props.begin() + 13, r.props.end()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.boot[i], rec.bootLoaders.at(i));
  EXPECT_TRUE(r.Logged("da_write_boot_loader:: updating ... "));
  EXPECT_TRUE(r.Logged("Target address is zero. Do nothing!"));
}

TEST(Download, EmptyRegions) {
  Fixture f;
  MakeFixture(&f, {}, {});
  SimConfig cfg;
  // The chip does not ask for the NAND table here, so no NAND record may arrive even though the
  // run succeeds.
  cfg.nandTable = false;
  SimRecord rec;
  RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(rec.finished);
  EXPECT_TRUE(rec.nandRecords.empty());
  EXPECT_TRUE(r.Logged("Get boot loader feature..."));
  EXPECT_TRUE(r.Logged("Feature info(0) not found, target flash is empty "));
  // With nothing to write, the run goes from 35 to 50 and on to 100, without the loader and image
  // stages in between.
  EXPECT_EQ(Stages({35, 50, 100}), std::vector<std::string>(r.props.end() - 3, r.props.end()));
}

TEST(Download, ControlBlockCreatedWhenTheFlashHasNone) {
  Fixture f;
  MakeFixture(&f, {Boot(3000, 1)}, {Rom(6000, 256, 2)});
  SimConfig cfg = SimFor(f);
  cfg.fault = SimFault::kFlashNoCbr;
  SimRecord rec;
  RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(rec.finished);
  EXPECT_EQ((std::vector<uint32_t>{0xAB00, 0, 0xCD00, 0xCD00, 16, 0, 2}), rec.createdCbr);
  // Without an image of file type 256 the CBR information is all zero:
  // nothing is created and the write goes on.
  Fixture g;
  // Rom() sets cbrInfo only for type 256, so changing the type to 260 is all it takes to leave the
  // control-block information empty.
  MakeFixture(&g, {Boot(3000, 1)}, {Rom(6000, 260, 2)});
  SimConfig cfg2 = SimFor(g);
  cfg2.fault = SimFault::kFlashNoCbr;
  SimRecord rec2;
  r = RunThreaded(StdArgs(g), cfg2, &rec2);
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(rec2.finished);
  EXPECT_TRUE(rec2.createdCbr.empty());
}

TEST(Download, PacketRetransmission) {
  // A packet may be sent again three times; the fourth refusal ends the run with 562 and the count
  // still at 3. An agent error that does not allow a retry, such as 4242, becomes the result at
  // once. Error 0 is replaced by 561, because returning it unchanged would read as success.
  struct Case {
    const char* what;
    SimFault fault;
    uint32_t arg;
    int count;
    int32_t result;
    int retransmissions;
  } cases[] = {
      {"three refusals", SimFault::kPacketError, 3061, 3, 0, 3},
      {"receive buffer cleaned", SimFault::kPacketError, 3065, 2, 0, 2},
      {"corrupted byte", SimFault::kCorruptPacket, 0, 1, 0, 1},
      {"fourth refusal", SimFault::kPacketError, 3064, 4, 562, 3},
      {"other error aborts", SimFault::kPacketError, 4242, 1, 4242, 0},
      {"error code 0 is still a failure", SimFault::kPacketError, 0, 1, 561, 0},
  };
  Fixture f;
  MakeFixture(&f, {Boot(3000, 1)}, {Rom(10000, 256, 2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig cfg = SimFor(f);
    cfg.fault = c.fault;
    cfg.arg = c.arg;
    cfg.count = c.count;
    SimRecord rec;
    RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
    EXPECT_EQ(c.result, r.code);
    EXPECT_EQ(c.retransmissions, rec.retransmissions);
    EXPECT_TRUE(rec.errors.empty());
    // The image is compared only after a successful run, since a refused one ends before the chip
    // has all of it.
    if (c.result == 0) {
      EXPECT_EQ(f.main[0], rec.images.at(0));
      EXPECT_EQ("100_0000", r.finalProp());
    }
  }
}

// The bytes of the image phase as they cross the link: per packet the
// program's leading ACK, the packet, its two sum bytes and the agent's answer;
// a refused packet adds the refusal, the error code, the agent's ACK, the
// program's wake-up byte and the packet again.
TEST(Download, ImagePhaseBytesAreCounted) {
  Fixture f;
  MakeFixture(&f, {Boot(3000, 1)}, {Rom(10000, 256, 2)});
  // 10000 bytes travel as packets of 4096, 4096 and 1808, each with 4 bytes around it, giving
  // 10012. One refusal adds 7 bytes of exchange and the full first packet again with its leading
  // ACK and two sum bytes, 4099 more, giving 14118.
  struct Case {
    const char* what;
    SimFault fault;
    uint64_t bytes;
  } cases[] = {
      {"clean", SimFault::kNone, 10000 + 3 * 4},
      {"first packet refused once", SimFault::kPacketError, 10000 + 3 * 4 + (1 + 4 + 1 + 1) + (1 + 4096 + 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig cfg = SimFor(f);
    cfg.fault = c.fault;
    cfg.arg = 3061;
    cfg.count = 1;
    SimRecord rec;
    RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(c.bytes, rec.imagePhaseBytes);
  }
}

TEST(Download, EppChipRunsTheParameterStep) {
  Fixture f;
  MakeFixture(&f, {Boot(3000, 1)}, {Rom(6000, 256, 2)});
  SimConfig cfg = SimFor(f);
  cfg.chipCode = kVlEppChipCode;
  SimRecord rec;
  RunResult r = RunThreaded(StdArgs(f), cfg, &rec);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(f.epp, rec.uploads[0x70008000]);
  ASSERT_EQ(256u, rec.eppParam.size());
  EXPECT_EQ(2u, VlGetLe32(&rec.eppParam[0]));  // CFG Ver of "v1"
  EXPECT_EQ(3u, VlGetLe32(&rec.eppParam[4]));  // DDR_166
  EXPECT_EQ(2u, VlGetLe32(&rec.eppParam[8]));  // RX3302
  EXPECT_EQ(0x11111111u, VlGetLe32(&rec.eppParam[16]));
}

// The driver with the two flags the program's entry never sets: no open
// retry (so the agent's speed change and resynchronisation run) and NAND boot
// (boot loaders on SPI NAND, images through the NAND-boot write).
TEST(Download, DriverAlternatives) {
  Fixture f;
  MakeFixture(&f, {Boot(5000, 1)}, {Rom(9000, 256, 2), Rom(4096, 260, 3)});
  CfgRegionImages names;
  ExternalMemorySetting mem;
  memset(&names, 0, sizeof(names));
  memset(&mem, 0, sizeof(mem));
  SwImage da[5];
  memset(da, 0, sizeof(da));
  SwImageList boot = {0, nullptr}, main = {0, nullptr};
  ASSERT_EQ(0, ParseConfigFile(f.cfgPath.c_str(), &names, &mem));
  const char* files[5] = {"INT_SYSRAM", "EXT_RAM", "NOR_FLASH_TABLE", "NAND_FLASH_TABLE", "EPP"};
  // The order must match the file names above, because the same index picks both. The three
  // nonzero addresses are where the other tests find the uploads in the chip's record; the two
  // flash tables get 0.
  const uint32_t addr[5] = {0x70007000, 0x10020000, 0, 0, 0x70008000};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(0, load_image_and_set_address(&da[i], (f.daDir + "/" + files[i]).c_str(), addr[i]));
  }
  ASSERT_EQ(0, load_SW_images(&boot, &names.boot));
  ASSERT_EQ(0, load_SW_images(&main, &names.main));
  SimConfig cfg = SimFor(f);
  cfg.speedChange = true;
  cfg.nandBoot = true;
  // Error 3000 is one of those that allow a retry. Two refusals stay under the limit of three, so
  // the run must still succeed.
  cfg.fault = SimFault::kPacketError;
  cfg.arg = 3000;
  cfg.count = 2;
  // Declared outside the block because the link ends with it; -1 keeps an unset result from
  // passing as success.
  int32_t ret = -1;
  {
    SimLink link(cfg);
    ASSERT_TRUE(link.ok);
    com_close(&link.s);  // the driver opens the device itself
    // The initialiser is positional, so it must follow the field order of DownloadRun. The run
    // holds pointers into da, boot, main and mem, which is why their buffers are released only at
    // the end of the test.
    DownloadRun run = {&da[0], &da[1], &da[2], &da[3], &da[4], &boot, &main, &mem, 0, 0, 1, 0};
    ret = run_download(&link.s, &run);
    // The simulated chip works on its own thread, so its record is read only after Finish.
    link.Finish();
    EXPECT_TRUE(link.rec.errors.empty()) << link.rec.errors.front();
    EXPECT_TRUE(link.rec.finished);
    EXPECT_EQ(2, link.rec.retransmissions);
    ASSERT_EQ(2u, link.rec.images.size());
    EXPECT_EQ(f.main[0], link.rec.images[0]);
    EXPECT_EQ(f.main[1], link.rec.images[1]);
    ASSERT_EQ(1u, link.rec.bootLoaders.size());
    EXPECT_EQ(f.boot[0], link.rec.bootLoaders[0]);
    EXPECT_EQ(9, link.rec.blProfiles.at(0)[1]);
  }
  EXPECT_EQ(0, ret);
  for (SwImage& d : da) release_image_buffer(&d);
  release_cfg_images_name(&names);
  release_image_list(&boot);
  release_image_list(&main);
}

}  // namespace
