// The link to the modem chip as a table of operations, and the clock that
// times every wait on it. The protocol layers see only these two interfaces,
// never the device behind them.
#pragma once

#include <stdint.h>

// A millisecond clock: the system's monotonic clock for a real device, a
// virtual one for a link in memory.
struct VlClock;
struct VlClockOps {
  // Milliseconds, wrapping at 32 bits; compare readings by unsigned difference.
  uint32_t (*NowMs)(VlClock* clock);
  void (*SleepMs)(VlClock* clock, uint32_t ms);
};
struct VlClock {
  const VlClockOps* ops;
};
// The process's monotonic clock (get_tick_ms and a sleep).
VlClock* VlSystemClock();
// Monotonic milliseconds, wrapping at 32 bits.
uint32_t get_tick_ms();

// One wait of the port for the device to become ready.
constexpr uint32_t kVlSelectWaitMs = 5000;
// Line speeds of the link.
constexpr uint32_t kVlBaudrate = 115200;
constexpr uint32_t kVlFastBaudrate = 921600;
// Open status.
constexpr int32_t kVlPortOpenFailed = 3;
// Device numbers the device naming supports (0..255).
constexpr int32_t kVlMaxDeviceNumber = 255;

struct VlPort;
struct VlPortOps {
  // Destroys the port object (closing the device when it is still open).
  void (*Release)(VlPort* port);
  // Opens device number `number` at `baud`: 0, or kVlPortOpenFailed.
  int32_t (*Open)(VlPort* port, uint32_t baud, int32_t number);
  // Restores the line settings saved at the last speed change and closes;
  // nothing happens when nothing is open. Always 0.
  int32_t (*Close)(VlPort* port);
  // Changes the line speed (unknown speeds give 9600); always 0.
  int32_t (*SetBaudrate)(VlPort* port, uint32_t baud);
  // One wait of at most kVlSelectWaitMs for the device, then one write (read)
  // of the whole length: 1 with the count (0 after a time-out), 0 on an I/O
  // error (count 0).
  int32_t (*WriteTimed)(VlPort* port, const uint8_t* data, uint32_t len, uint32_t* count);
  int32_t (*ReadTimed)(VlPort* port, uint8_t* data, uint32_t len, uint32_t* count);
  // The device handle, for the log (-1 when closed).
  int32_t (*Handle)(const VlPort* port);
};
struct VlPort {
  const VlPortOps* ops;
};
