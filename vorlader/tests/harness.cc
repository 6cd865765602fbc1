/*
 * Builds the input files of a test and runs the whole program on them against a simulated chip at
 * the other end of a pseudo-terminal. MakeFixture writes the files and keeps their bytes in the
 * Fixture, SimFor derives matching chip settings from them, and StdArgs gives the command line. A
 * runner takes these and fills a RunResult, while the chip's side of the dialogue lands in the
 * SimRecord. RunThreaded puts the chip on a thread of this process, and RunForked puts the program
 * in a child. The Fixture must outlive the run, because its destructor deletes the folder.
 */
#include "harness.h"

#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/test_hooks.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

Fixture::~Fixture() { RemoveTree(dir); }

// The control block region is left without entries, and main entries have their comment sign right
// against the file name, so the parser meets both forms.
std::string RegionText(const Fixture& f) {
  std::ostringstream o;
  o << "# modem images\nboot_region:\n";
  for (auto& n : f.bootNames) o << "  - file: " << n << "\n";
  o << "control_block_region:\n";
  o << "main_region:\n";
  for (auto& n : f.mainNames) o << "  - file: " << n << "# image\n";
  return o.str();
}

// Expects a Fixture without images, since names and bytes are appended. Entry i of bootNames or
// mainNames belongs to entry i of boot or main.
void MakeFixture(Fixture* f, const std::vector<GfhSpec>& boot, const std::vector<GfhSpec>& main) {
  f->dir = MakeTempDir();
  f->cfgDir = f->dir + "/cfg";
  f->daDir = f->dir + "/da";
  std::filesystem::create_directories(f->cfgDir);
  std::filesystem::create_directories(f->daDir);
  for (size_t i = 0; i < boot.size(); ++i) {
    f->bootNames.push_back("BOOT_" + std::to_string(i) + ".bin");
    f->boot.push_back(MakeGfhImage(boot[i]));
    WriteFile(f->cfgDir + "/" + f->bootNames.back(), f->boot.back());
  }
  for (size_t i = 0; i < main.size(); ++i) {
    f->mainNames.push_back("ROM_" + std::to_string(i) + ".bin");
    f->main.push_back(MakeGfhImage(main[i]));
    WriteFile(f->cfgDir + "/" + f->mainNames.back(), f->main.back());
  }
  f->da1 = RandomBytes(3001, 11);  // odd: the checksum pairs the last byte with 0
  f->da2 = RandomBytes(5000, 12);
  f->epp = RandomBytes(1500, 13);
  // Three records of 36 bytes and two of 52, the record lengths the simulator reads for the two
  // tables.
  f->nor = RandomBytes(3 * 36, 14);
  f->nand = RandomBytes(2 * 52, 15);
  WriteFile(f->daDir + "/INT_SYSRAM", f->da1);
  WriteFile(f->daDir + "/EXT_RAM", f->da2);
  WriteFile(f->daDir + "/EPP", f->epp);
  WriteFile(f->daDir + "/NOR_FLASH_TABLE", f->nor);
  WriteFile(f->daDir + "/NAND_FLASH_TABLE", f->nand);
  // A test that sets memoryText before the call replaces this default description.
  if (f->memoryText.empty()) {
    f->memoryText =
        "parameters_version: v1\n"
        "PMIC: RX3302\n"
        "- flash_info:\n"
        "  flash_type: SF\n"
        "  id_length: 3\n"
        "  flash_id: [0xC2, 0x25, 0x39]\n"
        "  memory_type: DDR_166\n"
        "  EMI_CONI: 0x11111111\n"
        "  EMI_IOCL: 0x22222222\n";
  }
  f->cfgPath = f->cfgDir + "/modem.cfg";
  WriteText(f->cfgPath, RegionText(*f) + f->memoryText);
}

// Only images with file type 256 count, and the last one with a matching header wins. If there is
// none, the SimConfig defaults stay.
SimConfig SimFor(const Fixture& f) {
  SimConfig c;
  for (size_t i = 0; i < f.main.size(); ++i) {
    SwImage im = {const_cast<uint8_t*>(f.main[i].data()), static_cast<uint32_t>(f.main[i].size()), 0, 0, {0}};
    uint32_t at = 0;
    // The size test comes first because bytes 24 and 25, the little-endian file type, must exist
    // before they are read.
    if (f.main[i].size() >= 56 && (f.main[i][24] | (f.main[i][25] << 8)) == 256 &&
        GfhFindHeader(&im, 0x020E, 32, &at)) {
      const uint8_t* p = f.main[i].data() + at;
      c.cbrVersion = p[3];
      c.cbrAt8 = p[8] | (p[9] << 8) | (p[10] << 16) | (uint32_t{p[11]} << 24);
      c.cbrAt12 = p[12] | (p[13] << 8) | (p[14] << 16) | (uint32_t{p[15]} << 24);
    }
  }
  return c;
}

std::vector<std::string> StdArgs(const Fixture& f) {
  return {"-i", f.cfgPath, "-a", f.daDir, "-c", "3"};
}

bool RunResult::Logged(const std::string& text) const {
  for (auto& l : logs) {
    if (l == text) return true;
  }
  return false;
}

namespace {

// The returned pointers point into the strings of store, so store must outlive them and stay
// unchanged. The closing null is not an argument, hence the callers pass argv.size() - 1.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>* store) {
  store->clear();
  store->push_back("Vorlader");
  store->insert(store->end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : *store) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// Log capture and the property reset come before the chip starts, so the result holds this run
// only. If the terminal or pipe can't be made, the result keeps its defaults, code -9999.
RunResult RunThreaded(const std::vector<std::string>& args, const SimConfig& cfg, SimRecord* rec) {
  RunResult out;
  Pty pty;
  int stop[2] = {-1, -1};
  if (!PtyOpen(&pty) || pipe(stop) != 0) {
    PtyClose(&pty);
    return out;
  }
  PlatformPropertyReset();
  PlatformLogCaptureBegin();
  ModemSim sim(pty.master, stop[0], cfg, rec);
  std::thread chip([&sim] { sim.Run(); });
  VlPort* port = VlSerialPortCreateForPath(pty.path.c_str());
  std::vector<std::string> store;
  std::vector<char*> argv = Argv(args, &store);
  out.code = VorladerMain(static_cast<int>(argv.size() - 1), argv.data(), port, VlSystemClock());
  port->ops->Release(port);
  out.exitStatus = VorladerExitStatus(out.code);
  (void)!write(stop[1], "x", 1);
  // This process still holds the slave side, so the chip sees no hang-up when the port is
  // released. The byte in the stop pipe ends its wait; without it the join could take the full
  // read timeout.
  chip.join();
  for (auto& l : PlatformLogCaptureEnd()) {
    std::string t = l.text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    out.logs.push_back(t);
  }
  out.props = PlatformPropertyHistory(kVlProgressProperty);
  close(stop[0]);
  close(stop[1]);
  // The simulator has already closed the master; closing that number again could hit a descriptor
  // opened since.
  if (rec->hungUp) pty.master = -1;
  PtyClose(&pty);
  return out;
}

RunResult RunForked(const std::vector<std::string>& args, const SimConfig& cfg, SimRecord* rec) {
  RunResult out;
  Pty pty;
  if (!PtyOpen(&pty)) {
    PtyClose(&pty);
    return out;
  }
  std::string tmp = MakeTempDir();
  std::string logFile = tmp + "/log", propFile = tmp + "/prop";
  std::vector<std::string> store;
  std::vector<char*> argv = Argv(args, &store);
  pid_t pid = fork();
  if (pid == 0) {
    // Were this copy left open, a hang-up by the simulator would not reach the program, as the
    // master would still be open here.
    close(pty.master);
    setenv("BEX_PLATFORM_LOG_FILE", logFile.c_str(), 1);
    setenv("BEX_PLATFORM_PROPERTY_FILE", propFile.c_str(), 1);
    VlPort* port = VlSerialPortCreateForPath(pty.path.c_str());
    if (!port) _exit(VorladerExitStatus(VL_ERR_PORT_NOT_OPENED));
    int32_t code = VorladerMain(static_cast<int>(argv.size() - 1), argv.data(), port, VlSystemClock());
    port->ops->Release(port);
    _exit(VorladerExitStatus(code));
  }
  // With the slave open only in the child, its exit makes the simulator's read fail and Run
  // return, so no stop pipe is needed.
  close(pty.slave);
  pty.slave = -1;
  ModemSim sim(pty.master, -1, cfg, rec);
  sim.Run();
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal maps above any exit status: signal 6 gives 1006.
  out.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  if (rec->hungUp) pty.master = -1;
  PtyClose(&pty);
  const std::string key = std::string(kVlProgressProperty) + "=";
  for (auto& l : ReadLines(propFile)) {
    if (l.rfind(key, 0) == 0) out.props.push_back(l.substr(key.size()));
  }
  for (auto& l : ReadLines(logFile)) {
    const std::string tag = "E/Vorlader: ";
    out.logs.push_back(l.rfind(tag, 0) == 0 ? l.substr(tag.size()) : l);
  }
  // The full code travels in the property value after the stage.
  std::string last = out.finalProp();
  // An exit status carries just 8 bits, so a code such as 5008 is parsed from the text after the
  // first underscore. Without an underscore, code stays -9999.
  size_t us = last.find('_');
  if (us != std::string::npos) out.code = static_cast<int32_t>(strtol(last.c_str() + us + 1, nullptr, 10));
  RemoveTree(tmp);
  return out;
}
