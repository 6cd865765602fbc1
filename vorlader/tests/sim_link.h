// A session whose port reaches the simulated chip on a thread; for tests of
// single protocol operations.
#pragma once

#include <unistd.h>

#include <thread>

#include "modem_sim.h"
#include "vorlader/agent.h"
#include "vorlader/bootrom.h"
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"
#include "vorlader/transfer.h"

struct SimLink {
  Pty pty;
  int stop[2] = {-1, -1};
  SimRecord rec;
  ModemSim* sim = nullptr;
  std::thread chip;
  VlPort* port = nullptr;
  VlSession s;
  bool ok = false;

  explicit SimLink(const SimConfig& cfg) {
    if (!PtyOpen(&pty) || pipe(stop) != 0) return;
    sim = new ModemSim(pty.master, stop[0], cfg, &rec);
    chip = std::thread([this] { sim->Run(); });
    port = VlSerialPortCreateForPath(pty.path.c_str());
    if (!port) return;
    VlSessionInit(&s, port, VlSystemClock());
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
    if (port) port->ops->Release(port);
    delete sim;
    if (stop[0] >= 0) close(stop[0]);
    if (stop[1] >= 0) close(stop[1]);
    if (rec.hungUp) pty.master = -1;
    PtyClose(&pty);
  }
};
