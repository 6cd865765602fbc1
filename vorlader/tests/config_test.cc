// Modem configuration file parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "platform/test_hooks.h"
#include "vorlader/config.h"
#include "vorlader/results.h"

namespace {

// Tests parse text written into a fresh folder and inspect the two result structures. Both start
// zeroed. A test that parses again must first release the names and then clear images_: release
// leaves the counts standing, and clearing first would lose the pointers still to be freed.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    memset(&images_, 0, sizeof(images_));
    memset(&mem_, 0, sizeof(mem_));
  }
  void TearDown() override {
    release_cfg_images_name(&images_);
    RemoveTree(dir_);
  }
  // The file is overwritten on each call. Since it lies in dir_, the names read from it are
  // expected with dir_ in front.
  int32_t Parse(const std::string& text) {
    std::string path = dir_ + "/m.cfg";
    WriteText(path, text);
    return ParseConfigFile(path.c_str(), &images_, &mem_);
  }
  std::string dir_;
  CfgRegionImages images_;
  ExternalMemorySetting mem_;
};

// A valid set of the three regions, which tests extend with the lines they examine. It also holds
// two awkward endings: a comment after a name, and a CR LF line end.
const char kRegions[] =
    "boot_region:\n"
    "  - file: BL.bin\n"
    "control_block_region:\n"
    "  - file: CBR.bin\n"
    "main_region:\n"
    "  - file: ROM.bin  # the firmware\n"
    "  - file: DSP.bin\r\n";

TEST_F(ConfigTest, ReadsRegionsAndMemory) {
  // Two flash entries follow the version line. The first fills the ID and register fields, and the
  // second is nearly empty, to show that values land in the entry they stand under.
  std::string text = std::string(kRegions) +
                     "parameters_version: v1  # DDR\n"
                     "PMIC: RX3303\n"
                     "- flash_info:\n"
                     "  flash_type: NOR\n"
                     "  id_length: 4\n"
                     "  flash_id: [0xC2, 0x125, 0x39,0x01]\n"
                     "  memory_type: DDR2_200\n"
                     "  EMI_CONI: 0x12345678\n"
                     "  EMI_ODLG: 0xABC\n"
                     "  EMI_ODLH: 0x999\n"  // no such register in this layout
                     "  EMI_IOCL: 7\n"
                     "- flash_info:\n"
                     "  id_length: 0\n"
                     "  memory_type: PSRAM\n";
  ASSERT_EQ(0, Parse(text));
  ASSERT_EQ(1u, images_.boot.count);
  EXPECT_EQ(dir_ + "/BL.bin", images_.boot.names[0]);
  ASSERT_EQ(1u, images_.cbr.count);
  ASSERT_EQ(2u, images_.main.count);
  EXPECT_EQ(dir_ + "/ROM.bin  ", images_.main.names[0]);  // blanks before a comment stay
  EXPECT_EQ(dir_ + "/DSP.bin", images_.main.names[1]);     // CR LF removed
  EXPECT_EQ(1u, mem_.Valid);
  EXPECT_EQ(2u, mem_.CfgVer);
  EXPECT_EQ(5u, mem_.ramSetting.ver);
  EXPECT_EQ(3u, mem_.PMIC);
  EXPECT_EQ(2u, mem_.flashInfo.flashType);
  EXPECT_EQ(2u, mem_.flashInfo.number);
  // One flash_info line adds an entry to both tables, so the RAM count follows the flash count.
  EXPECT_EQ(2u, mem_.ramSetting.number);
  EXPECT_EQ(4u, mem_.flashInfo.entries[0].idNumber);
  // The second value, 0x125, does not fit a byte and keeps 0x25. The last two values have no blank
  // between them, which must not matter.
  const uint8_t ids[4] = {0xC2, 0x25, 0x39, 0x01};  // low byte of each value
  EXPECT_EQ(0, memcmp(ids, mem_.flashInfo.entries[0].id, 4));
  // The memory type is kept twice: once for the whole file, where the last line wins, and once per
  // entry. PSRAM gives 0x10000 in the first place but leaves its entry at 0, while DDR2_200 gives
  // the first entry 6.
  EXPECT_EQ(0x10000u, mem_.ramSetting.ramType);  // last memory_type line
  const DRAMSetting_v05& e0 = mem_.ramSetting.entries.v05[0];
  EXPECT_EQ(6u, e0.ramType);
  EXPECT_EQ(0x12345678u, e0.EMICONI);
  EXPECT_EQ(0xABCu, e0.EMIODLG);
  EXPECT_EQ(7u, e0.EMIIOCL);
  EXPECT_EQ(0u, mem_.ramSetting.entries.v05[1].ramType);  // PSRAM entry
}

TEST_F(ConfigTest, VersionLines) {
  struct Case {
    const char* line;
    int32_t result;
    // The two numbers do not rise together: v3.1 has the higher configuration version, 5, but the
    // layout of v2, 6. It must therefore be told apart from v3, whose text is its beginning. For
    // failing lines the numbers are not checked.
    uint32_t cfgVer, emiVer;
  } cases[] = {
      {"parameters_version: v1\n", 0, 2, 5}, {"parameters_version: v2\n", 0, 3, 6},
      {"parameters_version: v3.1\n", 0, 5, 6}, {"parameters_version: v3\n", 0, 4, 7},
      {"parameters_version: v3.2\n", 0, 4, 7}, {"parameters_version: v4\n", 4073, 0, 0},
      {"PMIC: RX3301\n", 4073, 0, 0},  // no version line at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The release comes before the clearing, as the previous round's names are reachable only
    // through these pointers.
    release_cfg_images_name(&images_);
    memset(&images_, 0, sizeof(images_));
    memset(&mem_, 0, sizeof(mem_));
    EXPECT_EQ(c.result, Parse(std::string(kRegions) + c.line));
    if (c.result == 0) {
      EXPECT_EQ(c.cfgVer, mem_.CfgVer);
      EXPECT_EQ(c.emiVer, mem_.ramSetting.ver);
    }
  }
}

TEST_F(ConfigTest, Version2LayoutAndLaterVersionsKeepNoRegisters) {
  std::string entry =
      "- flash_info:\n  memory_type: DDR_200\n  EMI_ODLA: 0x5\n  EMI_ODLN: 0x6\n  EMI_DUTA: 0x7\n";
  ASSERT_EQ(0, Parse(std::string(kRegions) + "parameters_version: v2\n" + entry));
  const DRAMSetting_v06& e = mem_.ramSetting.entries.v06[0];
  EXPECT_EQ(4u, e.ramType);
  EXPECT_EQ(6u, e.EMIODLN);
  EXPECT_EQ(7u, e.EMIDUTA);
  // The scan covers the storage as plain words, so the 5 given for EMI_ODLA would be found
  // wherever it had been put. The 4 is the memory type and 6 and 7 are the two registers that have
  // a field.
  for (uint32_t w : mem_.ramSetting.entries.words) {
    EXPECT_TRUE(w == 0 || w == 4 || w == 6 || w == 7);  // ODLA has no field here
  }
  release_cfg_images_name(&images_);
  memset(&images_, 0, sizeof(images_));
  memset(&mem_, 0, sizeof(mem_));
  // The same entry under v3 still sets the file-wide memory type to 4, but its entry words stay 0,
  // including the type kept per entry in v2.
  ASSERT_EQ(0, Parse(std::string(kRegions) + "parameters_version: v3\n" + entry));
  EXPECT_EQ(4u, mem_.ramSetting.ramType);
  for (uint32_t w : mem_.ramSetting.entries.words) EXPECT_EQ(0u, w);
}

TEST_F(ConfigTest, EmptySectionsAndStrayLines) {
  // A region heading with no names is valid and gives a count of 0, unlike a missing heading,
  // which Faults expects to fail. A file line ahead of the first heading belongs to no region and
  // is dropped.
  ASSERT_EQ(0, Parse("  - file: STRAY.bin\nboot_region:\ncontrol_block_region:\nmain_region:\n"
                     "parameters_version: v1\n  id_length: 5\n"));  // entry line before any entry
  EXPECT_EQ(0u, images_.boot.count);
  EXPECT_EQ(0u, images_.main.count);
  EXPECT_EQ(0u, mem_.flashInfo.entries[0].idNumber);
}

TEST_F(ConfigTest, LineOfExactly255CharactersIsOneLine) {
  // The prefix and 245 letters make 255 characters, not counting the newline. That is the longest
  // line accepted: NulByteDoesNotHideAnOverLongLine has a longer one refused.
  std::string name(255 - 10, 'n');  // "  - file: " is 10 characters
  ASSERT_EQ(0, Parse("boot_region:\n  - file: " + name + "\ncontrol_block_region:\nmain_region:\n"
                     "parameters_version: v1\n"));
  ASSERT_EQ(1u, images_.boot.count);
  EXPECT_EQ(dir_ + "/" + name, images_.boot.names[0]);
}

// A NUL byte early in an over-long line must not hide its length: the line
// is measured by the bytes read, so its tail is never taken as a line of its
// own (here a name).
TEST_F(ConfigTest, NulByteDoesNotHideAnOverLongLine) {
  // The visible part has 15 characters. The NUL makes 16 and 239 fillers bring the line to 255, so
  // a reader working in pieces of that size would start the next piece exactly at the TAIL entry.
  // Measured with strlen, the first piece would look like a complete short line.
  std::string line = "  - file: A.bin";
  line += '\0';
  line += std::string(255 - line.size(), 'x');
  line += "  - file: TAIL.bin\n";
  const std::string text = "boot_region:\n" + line + "control_block_region:\nmain_region:\n" +
                           "parameters_version: v1\n";
  EXPECT_EQ(4073, Parse(text));
  // A NUL in a line that fits ends what is read of that line, nothing more.
  release_cfg_images_name(&images_);
  memset(&images_, 0, sizeof(images_));
  memset(&mem_, 0, sizeof(mem_));
  // The NUL is appended as a character, because a string literal holding it would end there when
  // converted to std::string.
  std::string shortLine = "  - file: B.bin";
  shortLine += '\0';
  shortLine += "tail\n";
  ASSERT_EQ(0, Parse("boot_region:\n" + shortLine + "control_block_region:\nmain_region:\n" +
                     "parameters_version: v1\n"));
  ASSERT_EQ(1u, images_.boot.count);
  EXPECT_EQ(dir_ + "/B.bin", images_.boot.names[0]);
}

TEST_F(ConfigTest, PathWithoutFolderKeepsNamesAsWritten) {
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof(old)));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  WriteText("plain.cfg", std::string(kRegions) + "parameters_version: v1\n");
  int32_t r = ParseConfigFile("plain.cfg", &images_, &mem_);
  // The old folder is restored before the result is checked. A failed assertion would otherwise
  // leave the process inside the folder that TearDown removes.
  ASSERT_EQ(0, chdir(old));
  ASSERT_EQ(0, r);
  EXPECT_STREQ("BL.bin", images_.boot.names[0]);
}

// Each case changes one thing in an otherwise valid file and expects the same code, so the label
// given to SCOPED_TRACE is what tells failures apart. The name cases cover both separators and all
// three regions' shared rule through boot and main: a name must not leave the configuration's
// folder.
TEST_F(ConfigTest, Faults) {
  const std::string v = "parameters_version: v1\n";
  const std::string e = "- flash_info:\n";
  std::string many = "boot_region:\n";
  for (int i = 0; i < 17; ++i) many += "  - file: F" + std::to_string(i) + "\n";
  std::string entries;
  for (int i = 0; i < 9; ++i) entries += e;
  struct Case {
    const char* what;
    std::string text;
    int32_t result;
  } cases[] = {
      {"no boot region", "control_block_region:\nmain_region:\n" + v, 4073},
      {"no control block region", "boot_region:\nmain_region:\n" + v, 4073},
      {"no main region", "boot_region:\ncontrol_block_region:\n" + v, 4073},
      {"unknown version", std::string(kRegions) + "parameters_version: vX\n", 4073},
      {"id length not a digit", std::string(kRegions) + v + e + "  id_length: x\n", 4073},
      {"flash id not hexadecimal", std::string(kRegions) + v + e + "  id_length: 2\n  flash_id: [0x1, zz]\n", 4073},
      {"register value not hexadecimal", std::string(kRegions) + v + e + "  EMI_CONI: ghost\n", 4073},
      {"register value too large", std::string(kRegions) + v + e + "  EMI_CONI: 0x123456789\n", 4073},
      {"17 names", many + "control_block_region:\nmain_region:\n" + v, 4073},
      {"9 flash entries", std::string(kRegions) + v + entries, 4073},
      {"over-long line", std::string(kRegions) + "# " + std::string(300, 'c') + "\n" + v, 4073},
      {"over-long name", "boot_region:\n  - file: " + std::string(400, 'n') + "\ncontrol_block_region:\nmain_region:\n" + v, 4073},
      {"parent folder", "boot_region:\n  - file: ../x.bin\ncontrol_block_region:\nmain_region:\n" + v, 4073},
      {"inner parent folder", "boot_region:\ncontrol_block_region:\nmain_region:\n  - file: a/../../x\n" + v, 4073},
      {"absolute name", "boot_region:\ncontrol_block_region:\nmain_region:\n  - file: /etc/passwd\n" + v, 4073},
      {"backslash parent", "boot_region:\n  - file: ..\\x\ncontrol_block_region:\nmain_region:\n" + v, 4073},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A parse that failed midway may already have stored names, so they are released before the
    // next case.
    release_cfg_images_name(&images_);
    memset(&images_, 0, sizeof(images_));
    memset(&mem_, 0, sizeof(mem_));
    PlatformLogCaptureBegin();
    EXPECT_EQ(c.result, Parse(c.text));
    auto logs = PlatformLogCaptureEnd();
    // This must stop the test when it fails, as back() on an empty list is undefined.
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ("ParseConfigFile():  Failed, ret = " + std::to_string(c.result) + " \n", logs.back().text);
  }
}

TEST_F(ConfigTest, OpenFailures) {
  EXPECT_EQ(1002, ParseConfigFile(nullptr, &images_, &mem_));
  // Null and an over-long folder are refused with 1002, while a well-formed path to a missing file
  // gives 4058 and logs errno 2, which is ENOENT.
  std::string deep = "/" + std::string(300, 'd') + "/m.cfg";  // folder beyond 255 characters
  EXPECT_EQ(1002, ParseConfigFile(deep.c_str(), &images_, &mem_));
  PlatformLogCaptureBegin();
  EXPECT_EQ(4058, ParseConfigFile((dir_ + "/none.cfg").c_str(), &images_, &mem_));
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ(
      "Error : Open CFG file is failed. Please check CFG path is correct or CFG file exist. "
      "errno=2.\n",
      logs[0].text);
}

// A configuration path that names no regular file is refused as not opened,
// at once: a FIFO used to block in the open, /dev/zero to be read forever.
TEST_F(ConfigTest, NotARegularFile) {
  const std::string fifo = dir_ + "/fifo.cfg";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The list has a FIFO, two character devices and a folder. They share the code of a missing
  // file, so a caller sees one result for a path that cannot be used.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir_}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(4058, RunInChild(5, [&] {
                // The structures are local and just the result code is returned, so these runs
                // leave the fixture's own data untouched.
                CfgRegionImages images;
                ExternalMemorySetting mem;
                memset(&images, 0, sizeof(images));
                memset(&mem, 0, sizeof(mem));
                return ParseConfigFile(path.c_str(), &images, &mem);
              }));
  }
  // A link to a regular file is a regular file.
  WriteText(dir_ + "/real.cfg", std::string(kRegions) + "parameters_version: v1\n");
  // The file's type has to be judged after following the link, or this configuration would be
  // refused.
  ASSERT_EQ(0, symlink((dir_ + "/real.cfg").c_str(), (dir_ + "/link.cfg").c_str()));
  EXPECT_EQ(0, ParseConfigFile((dir_ + "/link.cfg").c_str(), &images_, &mem_));
}

TEST_F(ConfigTest, ReleaseFreesAndClears) {
  ASSERT_EQ(0, Parse(std::string(kRegions) + "parameters_version: v1\n"));
  PlatformLogCaptureBegin();
  release_cfg_images_name(&images_);
  auto logs = PlatformLogCaptureEnd();
  // The pointers must be cleared because the counts stay: TearDown releases images_ again and
  // would otherwise free the same names twice.
  EXPECT_EQ(nullptr, images_.main.names[0]);
  EXPECT_EQ(2u, images_.main.count);  // counts stay
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ("release_cfg_images_name():  free boot region entry 0 \n", logs[0].text);
  // The logged number is the length of the stored path: the folder plus the seven characters of
  // "/BL.bin".
  EXPECT_EQ("release_cfg_images_name():  free entry 0 [" + dir_ + "/BL.bin](" +
                std::to_string(dir_.size() + 7) + ")\n",
            logs[1].text);
}

}  // namespace
