// Program entry: the download over the numbered USB serial device.
#include "vorlader/vorlader.h"

int main(int argc, char** argv) {
  VlSerialPort port;
  VlSerialPortInit(&port);
  int32_t code = VorladerMain(argc, argv, &port.base);
  port.base.ops->Release(&port.base);
  return VorladerExitStatus(code);
}
