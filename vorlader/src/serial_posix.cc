// POSIX serial device: termios set-up, select-limited reads and writes.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "vorlader/log.h"
#include "vorlader/serial.h"

namespace {

// Drives a terminal device through the port interface, with a select wait before each transfer.
// Open sets up a raw 8-bit line and then calls the speed change, which records the attributes it
// finds so that close can put them back. A transfer returns 0 for a failed call and 1 otherwise,
// with the bytes moved in *count, so 1 with a count of 0 means nothing moved and the caller may
// try again. While the port is closed, fd is -1.
struct VlSerialPort {
  VlPort base;
  int fd;
  bool saved;
  struct termios savedAttrs;  // in force before the last speed change
  char* fixedPath;            // null: the numbered ACM device
};
static_assert(offsetof(VlSerialPort, base) == 0, "the port interface comes first");

VlSerialPort* Self(VlPort* p) { return reinterpret_cast<VlSerialPort*>(p); }

// 9600 has no case of its own and takes the default, as does any unlisted speed: 460800 also gives
// B9600.
speed_t MapSpeed(uint32_t baud) {
  switch (baud) {
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 921600: return B921600;
    default: return B9600;
  }
}

int32_t SerialSetBaudrate(VlPort* p, uint32_t baud) {
  VlSerialPort* port = Self(p);
  log_printf("[com] Changing baudrate of the communication port: baudrate=%u\n", baud);
  struct termios t;
  memset(&t, 0, sizeof(t));
  // If the attributes cannot be read, t stays zeroed and saved keeps its earlier value, so close
  // never restores attributes that were not read.
  if (tcgetattr(port->fd, &port->savedAttrs) == 0) {
    port->saved = true;
    t = port->savedAttrs;
  }
  cfmakeraw(&t);
  // Set after cfmakeraw, which may assign these two itself. VTIME counts tenths of a second, so 5
  // is half a second.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  speed_t sp = MapSpeed(baud);
  cfsetispeed(&t, sp);
  cfsetospeed(&t, sp);
  // Drops bytes received but not yet read, which came in under the old settings.
  tcflush(port->fd, TCIFLUSH);
  if (tcsetattr(port->fd, TCSANOW, &t) != 0) log_printf("[com] Set tty attributes error\n");
  return 0;
}

int32_t SerialOpen(VlPort* p, uint32_t baud, int32_t number) {
  VlSerialPort* port = Self(p);
  log_printf("[com] Opening the communication port: baudrate=%u\n", baud);
  char path[64];
  VlSerialDevicePath(number, path, sizeof(path));
  const char* use = port->fixedPath ? port->fixedPath : path;
  log_printf("[com] Opening the communication device path: %s\n", use);
  // O_NONBLOCK keeps open from waiting for a carrier. It stays set afterwards, which is why reads
  // and writes have to expect EAGAIN.
  port->fd = open(use, O_RDWR | O_NOCTTY | O_NONBLOCK | O_SYNC);
  if (port->fd < 0) {
    port->fd = -1;
    log_errno("open");
    return kVlPortOpenFailed;
  }
  struct termios t;
  memset(&t, 0, sizeof(t));
  tcgetattr(port->fd, &t);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IXON | IXANY | IXOFF);
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | PARODD);
  // CLOCAL ignores the modem control lines and CREAD enables the receiver; without CREAD no input
  // would arrive.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VTIME] = 5;
  t.c_cc[VMIN] = 0;
  tcsetattr(port->fd, TCSANOW, &t);
  // Runs after the line set-up, so the attributes it saves for close are the ones just applied,
  // not those found at open.
  SerialSetBaudrate(p, baud);
  return 0;
}

int32_t SerialClose(VlPort* p) {
  VlSerialPort* port = Self(p);
  log_printf("[com] Closing the communication port\n");
  if (port->fd < 0) return 0;
  // Has to come before close, while the descriptor is still valid.
  if (port->saved) tcsetattr(port->fd, TCSANOW, &port->savedAttrs);
  close(port->fd);
  port->fd = -1;
  return 0;
}

// Waits at most 5 s for the descriptor; 1 when ready, 0 after a time-out or
// a select error (both count as "nothing transferred").
int WaitReady(int fd, bool forWrite) {
  // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set. A closed port (-1)
  // also ends here and counts as nothing transferred.
  if (fd < 0 || fd >= FD_SETSIZE) return 0;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  // Filled anew for each call, since Linux select changes the timeval to the time left.
  struct timeval tv;
  tv.tv_sec = kVlSelectWaitMs / 1000;
  tv.tv_usec = (kVlSelectWaitMs % 1000) * 1000;
  int r = forWrite ? select(fd + 1, nullptr, &set, nullptr, &tv)
                   : select(fd + 1, &set, nullptr, nullptr, &tv);
  return r > 0 ? 1 : 0;
}

int32_t SerialWriteTimed(VlPort* p, const uint8_t* data, uint32_t len, uint32_t* count) {
  VlSerialPort* port = Self(p);
  *count = 0;
  if (!WaitReady(port->fd, true)) return 1;
  ssize_t n = write(port->fd, data, len);
  if (n < 0) {
    // A full buffer on a non-blocking device transfers nothing; not an error.
    return (errno == EAGAIN || errno == EINTR) ? 1 : 0;
  }
  *count = static_cast<uint32_t>(n);
  return 1;
}

int32_t SerialReadTimed(VlPort* p, uint8_t* data, uint32_t len, uint32_t* count) {
  VlSerialPort* port = Self(p);
  *count = 0;
  if (!WaitReady(port->fd, false)) return 1;
  ssize_t n = read(port->fd, data, len);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 1 : 0;
  // Ready but nothing to read: the device hung up (unplugged, or the far end
  // of the line closed). That is a read error, not an empty read to retry.
  if (n == 0) return 0;
  *count = static_cast<uint32_t>(n);
  return 1;
}

int32_t SerialHandle(const VlPort* p) {
  return reinterpret_cast<const VlSerialPort*>(p)->fd;
}

// Closes a port that is still open, but without restoring its attributes; only SerialClose does
// that. The port pointer is invalid afterwards.
void SerialRelease(VlPort* p) {
  VlSerialPort* port = Self(p);
  if (port->fd >= 0) close(port->fd);
  free(port->fixedPath);
  free(port);
}

const VlPortOps kSerialPortOps = {
    SerialRelease, SerialOpen, SerialClose, SerialSetBaudrate,
    SerialWriteTimed, SerialReadTimed, SerialHandle,
};

VlSerialPort* NewPort() {
  VlSerialPort* port = static_cast<VlSerialPort*>(calloc(1, sizeof(VlSerialPort)));
  if (!port) return nullptr;
  port->base.ops = &kSerialPortOps;
  // calloc leaves 0, which is a valid descriptor, so the closed state has to be set explicitly.
  port->fd = -1;
  return port;
}

}  // namespace

// A number out of range, such as -1, falls back to device 0.
void VlSerialDevicePath(int32_t number, char* out, uint32_t size) {
  if (number >= 0 && number <= kVlMaxDeviceNumber) {
    snprintf(out, size, "/dev/ttyACM%d", static_cast<int>(number));
  } else {
    snprintf(out, size, "%s", "/dev/ttyACM0");
  }
}

VlPort* VlSerialPortCreate() {
  VlSerialPort* port = NewPort();
  return port ? &port->base : nullptr;
}

VlPort* VlSerialPortCreateForPath(const char* path) {
  VlSerialPort* port = NewPort();
  if (!port) return nullptr;
  // The port keeps its own copy, freed on release, so the caller's string need not outlive this
  // call.
  port->fixedPath = strdup(path);
  if (!port->fixedPath) {
    free(port);
    return nullptr;
  }
  return &port->base;
}
