// A session whose port reaches the simulated chip on a thread; for tests of
// single protocol operations.
#pragma once

#include <unistd.h>

#include <thread>

#include "modem_sim.h"
#include "vorlader/vorlader.h"

struct SimLink {
  Pty pty;
  int stop[2] = {-1, -1};
  SimRecord rec;
  ModemSim* sim = nullptr;
  std::thread chip;
  VlSerialPort port;
  VlSession s;
  bool ok = false;

  explicit SimLink(const SimConfig& cfg) {
    if (!PtyOpen(&pty) || pipe(stop) != 0) return;
    sim = new ModemSim(pty.master, stop[0], cfg, &rec);
    chip = std::thread([this] { sim->Run(); });
    VlSerialPortInitPath(&port, pty.path.c_str());
    VlSessionInit(&s, &port.base);
    ok = com_open(&s, kVlBaudrate, 0) == 0;
  }
  // Stops the chip and waits for it; the record is complete afterwards.
  void Finish() {
    if (chip.joinable()) {
      com_close(&s);
      (void)!write(stop[1], "x", 1);
      chip.join();
    }
  }
  ~SimLink() {
    Finish();
    port.base.ops->Release(&port.base);
    delete sim;
    if (stop[0] >= 0) close(stop[0]);
    if (stop[1] >= 0) close(stop[1]);
    if (rec.hungUp) pty.master = -1;
    PtyClose(&pty);
  }
};
