// The program as a process against the simulated chip: a table of fault
// scenarios with their result codes, final progress values and exit statuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "fault_cases.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

namespace {

using Args = std::vector<std::string>;

// Runs the program as a process against the simulated chip, once per row of a fault table, and
// checks how it ends. A row's function alters the fixture files, the chip configuration or the
// command line before the run; RunFaultCase then takes the whole row, with its expected result
// code, last progress value and exit status. A separate test starts the shipped binary through the
// shell without options and reads back its property and log files.
void SetArg(Args& a, const std::string& flag, const std::string& value) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == flag) a[i + 1] = value;
  }
}

// The extra text goes to the end of the memory description. The file on disk changes only through
// RewriteConfig, so any edit of the fixture's text or name lists must come before that call.
void BadConfig(Fixture& f, const std::string& extra) {
  f.memoryText += extra;
  RewriteConfig(f);
}

// Columns are the name, the change to make (nullptr for none), the result code, the last progress
// value and the exit status. The progress value joins the stage reached and the code, so it also
// fixes where the run stopped. The exit status is the low byte of the code: 1002 = 3 x 256 + 234
// gives 234.
const FaultCase kCases[] = {
    {"whole download", nullptr, 0, "100_0000", 0},
    {"header-block format only warns",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kFormatHbWarning; }, 0, "100_0000", 0},
    {"noise before the agent's sync",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kNoiseBeforeSync; }, 0, "100_0000", 0},
    {"missing EPP is fine for a chip without the step",
     [](Fixture& f, SimConfig&, Args&) { remove((f.daDir + "/EPP").c_str()); }, 0, "100_0000", 0},
    // Options.
    {"unknown option", [](Fixture&, SimConfig&, Args& a) { a.push_back("-x"); }, 1002, "000_1002", 234},
    {"-i without its path", [](Fixture&, SimConfig&, Args& a) { a = {"-i"}; }, 1002, "000_1002", 234},
    {"over-long configuration path",
     [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-i", "/" + std::string(300, 'p')); }, 1002,
     "000_1002", 234},
    {"device number above the device naming",
     [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-c", "300"); }, 1002, "000_1002", 234},
    {"negative device number", [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-c", "-1"); }, 1002,
     "000_1002", 234},
    {"device number not a number", [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-c", "abc"); },
     1002, "000_1002", 234},
    {"stray argument", [](Fixture&, SimConfig&, Args& a) { a.push_back("extra"); }, 1002,
     "000_1002", 234},
    {"agent folder too long for its file names",
     [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-a", "/" + std::string(240, 'd')); }, 1002,
     "000_1002", 234},
    // Files.
    {"missing configuration file",
     [](Fixture& f, SimConfig&, Args& a) { SetArg(a, "-i", f.dir + "/none.cfg"); }, 4058, "001_4058", 218},
    {"configuration is /dev/zero", [](Fixture&, SimConfig&, Args& a) { SetArg(a, "-i", "/dev/zero"); },
     4058, "001_4058", 218},
    {"configuration is a FIFO",
     [](Fixture& f, SimConfig&, Args& a) {
       // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
       // The row therefore also shows that the program returns an error instead of hanging.
       mkfifo((f.dir + "/fifo.cfg").c_str(), 0600);
       SetArg(a, "-i", f.dir + "/fifo.cfg");
     },
     4058, "001_4058", 218},
    {"agent file is a FIFO",
     [](Fixture& f, SimConfig&, Args&) {
       // The regular file has to go first, since mkfifo fails on a name that exists.
       remove((f.daDir + "/EXT_RAM").c_str());
       mkfifo((f.daDir + "/EXT_RAM").c_str(), 0600);
     },
     5008, "002_5008", 144},
    {"firmware image is a FIFO",
     [](Fixture& f, SimConfig&, Args&) {
       // Same error as for the agent file, but at stage 3: the agent files are loaded at stage 2,
       // before the firmware images.
       remove((f.cfgDir + "/" + f.mainNames[0]).c_str());
       mkfifo((f.cfgDir + "/" + f.mainNames[0]).c_str(), 0600);
     },
     5008, "003_5008", 144},
    {"configuration with a bad number",
     [](Fixture& f, SimConfig&, Args&) { BadConfig(f, "- flash_info:\n  id_length: z\n"); }, 4073,
     "001_4073", 233},
    {"configuration with an unknown version",
     [](Fixture& f, SimConfig&, Args&) {
       // Replaces the memory description instead of adding to it, so the unknown version is the
       // only one in the file.
       f.memoryText = "parameters_version: v9\n";
       RewriteConfig(f);
     },
     4073, "001_4073", 233},
    {"configuration with 17 names",
     [](Fixture& f, SimConfig&, Args&) {
       // The 16 copies and the name already present make 17. All of them point to an existing
       // file, so only their number can be at fault.
       for (int i = 0; i < 16; ++i) f.mainNames.push_back(f.mainNames[0]);
       RewriteConfig(f);
     },
     4073, "001_4073", 233},
    {"configuration with an over-long line",
     [](Fixture& f, SimConfig&, Args&) { BadConfig(f, "PMIC: " + std::string(400, 'R') + "\n"); },
     4073, "001_4073", 233},
    {"name reaching outside the firmware folder",
     [](Fixture& f, SimConfig&, Args&) {
       // Must be refused at stage 1, while the configuration is parsed. A name that got through
       // and failed to load would show 5008 at stage 3 instead.
       f.mainNames[0] = "../da/INT_SYSRAM";
       RewriteConfig(f);
     },
     4073, "001_4073", 233},
    {"missing first agent stage",
     [](Fixture& f, SimConfig&, Args&) { remove((f.daDir + "/INT_SYSRAM").c_str()); }, 5008,
     "002_5008", 144},
    {"missing NAND flash table",
     [](Fixture& f, SimConfig&, Args&) { remove((f.daDir + "/NAND_FLASH_TABLE").c_str()); }, 5008,
     "002_5008", 144},
    {"missing firmware image",
     [](Fixture& f, SimConfig&, Args&) { remove((f.cfgDir + "/" + f.mainNames[0]).c_str()); }, 5008,
     "003_5008", 144},
    {"unreadable firmware image (a folder)",
     [](Fixture& f, SimConfig&, Args&) {
       remove((f.cfgDir + "/" + f.mainNames[0]).c_str());
       // On Linux a folder can be opened for reading and fails only at the read, so this takes a
       // different path from the missing file above.
       mkdir((f.cfgDir + "/" + f.mainNames[0]).c_str(), 0700);
     },
     5008, "003_5008", 144},
    {"image without GFH header",
     [](Fixture& f, SimConfig&, Args&) { WriteFile(f.cfgDir + "/" + f.mainNames[0], RandomBytes(9000, 3)); },
     1, "003_0001", 1},
    {"image with a truncated GFH header",
     [](Fixture& f, SimConfig&, Args&) {
       // Works on a copy, so the fixture's own bytes stay whole. The 40 bytes left end inside the
       // header, and they replace the boot loader's file, whereas the row above spoils a main
       // image.
       Bytes b = f.main[0];
       b.resize(40);
       WriteFile(f.cfgDir + "/" + f.bootNames[0], b);
     },
     1, "003_0001", 1},
    {"boot loader without its information header",
     [](Fixture& f, SimConfig&, Args&) {
       GfhSpec s = BootSpec(3000, 1);
       // The header is otherwise complete, so the image loads at stage 3 and is refused only at
       // stage 35, when the loaders are to be written.
       s.blInfo = false;
       WriteFile(f.cfgDir + "/" + f.bootNames[0], MakeGfhImage(s));
     },
     801, "035_0801", 33},
    {"five boot loaders",
     [](Fixture& f, SimConfig&, Args&) {
       // Five names are few enough for the parser, unlike the 17 above, so the refusal comes from
       // the loader step at stage 35.
       for (int i = 0; i < 4; ++i) f.bootNames.push_back(f.bootNames[0]);
       RewriteConfig(f);
     },
     800, "035_0800", 32},
    {"EPP missing for a chip that needs it",
     [](Fixture& f, SimConfig& s, Args&) {
       remove((f.daDir + "/EPP").c_str());
       // The chip code makes the difference: with the default chip a missing EPP file does no
       // harm, as an earlier row shows. The loss is reported at stage 20, where the file is
       // needed, not at stage 2, where files are loaded.
       s.chipCode = kVlEppChipCode;
     },
     2036, "020_2036", 244},
    // The chip misbehaves.
    {"wrong echo of a register read",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kBadEcho;
       // arg names the command byte whose echo is spoiled. 0xA2 ends with 438 and 0xD1, in the
       // next row, with the general code 1, both at stage 15.
       s.arg = 0xA2;
     },
     438, "015_0438", 182},
    {"wrong echo in the remap read",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kBadEcho;
       s.arg = 0xD1;
     },
     1, "015_0001", 1},
    {"agent upload checksum differs",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kDaChecksum; }, 551, "022_0551", 39},
    {"EPP upload checksum differs",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kEppChecksum;
       // Without this chip code the parameter step does not run and the fault would have no place
       // to occur. A missing file, a wrong checksum and unmatched flash IDs all end in 2036.
       s.chipCode = kVlEppChipCode;
     },
     2036, "020_2036", 244},
    {"EPP flash IDs match no entry",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kEppFlashIdMismatch;
       s.chipCode = kVlEppChipCode;
     },
     2036, "020_2036", 244},
    {"wrong agent version", [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kBadDaVersion; },
     4003, "030_4003", 163},
    {"unknown chip type", [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kUnknownChip; },
     1016, "030_1016", 248},
    {"agent error code",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kFormatCbrError;
       // A nonzero agent error becomes the program's result unchanged; 3000 = 11 x 256 + 184 gives
       // the exit status.
       s.arg = 3000;
     },
     3000, "032_3000", 184},
    {"agent error code 0 is still a failure",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kFormatCbrError;
       // Zero from the agent would read as success, so the step's own code 382 takes its place.
       s.arg = 0;
     },
     382, "032_0382", 126},
    {"agent error code with low byte 0 does not exit 0",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kFormatCbrError;
       // 0x1100 is 4352 = 17 x 256, so its low byte is 0 and would look like success to the
       // calling process. The exit status must be 1 instead.
       s.arg = 0x1100;
     },
     4352, "032_4352", 1},
    {"boot-loader packet refused",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kBlPacketNack; }, 840, "040_0840", 72},
    {"boot-loader post-processing fails with code 0",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kBlFinishError; }, 842, "048_0842", 74},
    {"flash control block differs",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kCbrMismatch; }, 3158, "050_3158", 86},
    {"image packet refused four times",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kPacketError;
       s.arg = 3063;
       // One refusal more than the three retransmissions allowed. The stage stays at 70 because no
       // image packet was accepted.
       s.count = 4;
     },
     562, "070_0562", 50},
    {"hang-up mid-transfer",
     [](Fixture&, SimConfig& s, Args&) {
       s.fault = SimFault::kHangUp;
       // Stage 78 lies between 70 and 95, so the link breaks after part of the image data has gone
       // through.
       s.count = 1;
     },
     560, "078_0560", 48},
    {"ProcessInfo fails with code 0",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kProcessInfoError; }, 570, "095_0570",
     58},
    {"image checksum on the flash differs",
     [](Fixture&, SimConfig& s, Args&) { s.fault = SimFault::kImageChecksum; }, 4009, "098_4009",
     169},
};

// The parameter is an index into kCases, which both the test body and the name generator below use
// to find the row.
class FaultTable : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultTable, Run) { RunFaultCase(kCases[GetParam()]); }

// The range excludes its end and takes its length from the table, so a new row runs without
// further changes.
INSTANTIATE_TEST_SUITE_P(Vorlader, FaultTable,
                         ::testing::Range<size_t>(0, sizeof(kCases) / sizeof(kCases[0])),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           std::string n = kCases[p.param].name;
                           // Test names may hold only letters, digits and underscores: "-i without
                           // its path" becomes "_i_without_its_path". Names must also be unique,
                           // so two rows may not differ in punctuation alone. The cast is needed
                           // because isalnum is undefined for negative char values.
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// The shipped program itself: no options, the default configuration is
// missing on this machine.
TEST(ShippedProgram, DefaultsWithoutConfiguration) {
  std::string tmp = MakeTempDir();
  std::string prop = tmp + "/prop", log = tmp + "/log";
  // The assignments in front of the command apply to this one process and send its properties and
  // log into the temporary folder.
  std::string cmd = "BEX_PLATFORM_PROPERTY_FILE=" + prop + " BEX_PLATFORM_LOG_FILE=" + log + " " +
                    VORLADER_BINARY;
  int status = system(cmd.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, so a run killed by a signal must stop the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(4058 & 0xFF, WEXITSTATUS(status));
  std::ifstream p(prop);
  std::string line, last;
  while (std::getline(p, line)) last = line;
  EXPECT_EQ("persist.sys.extmddlprogress=001_4058", last);
  std::ifstream l(log);
  std::vector<std::string> lines;
  while (std::getline(l, line)) lines.push_back(line);
  // Guards the fixed indexes below; a shorter log would otherwise be read past its end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("E/Vorlader: enter main() : argc = [1]", lines[0]);
  EXPECT_EQ("E/Vorlader: ParseArguments() : no CFG path. def = [/system/etc/firmware/EXT_MODEM_BB.cfg]",
            lines[1]);
  bool ended = false;
  for (auto& s : lines) {
    // Searches the whole log, because the position of the closing line is not fixed.
    ended |= s == "E/Vorlader: Native Downloader end, ParseConfigFile() failed ,ret = 4058.";
  }
  EXPECT_TRUE(ended);
  RemoveTree(tmp);
}

}  // namespace
