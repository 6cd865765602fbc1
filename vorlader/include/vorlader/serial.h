// The USB serial device "/dev/ttyACM%d" as a port: 8 data bits, no parity,
// one stop bit, raw, select-limited reads and writes.
#pragma once

#include <stdint.h>

#include "vorlader/port.h"

// A port on the numbered ACM device; null when out of memory. Released
// through its Release operation.
VlPort* VlSerialPortCreate();
// A port that opens `path` whatever the device number, for links set up by
// the caller (a pseudo-terminal in tests). Not reachable from the command line.
VlPort* VlSerialPortCreateForPath(const char* path);
// The device path for a device number: "/dev/ttyACM%d" for 0..255 (see
// kVlMaxDeviceNumber), else "/dev/ttyACM0".
void VlSerialDevicePath(int32_t number, char* out, uint32_t size);
