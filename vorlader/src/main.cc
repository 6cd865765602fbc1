// Program entry: the download over the numbered USB serial device.
#include "vorlader/driver.h"
#include "vorlader/log.h"
#include "vorlader/results.h"
#include "vorlader/serial.h"

int main(int argc, char** argv) {
  VlPort* port = VlSerialPortCreate();
  if (!port) {
    log_printf("Native Downloader end, ret = %d \n", VL_ERR_PORT_NOT_OPENED);
    return VorladerExitStatus(VL_ERR_PORT_NOT_OPENED);
  }
  int32_t code = VorladerMain(argc, argv, port, VlSystemClock());
  port->ops->Release(port);
  return VorladerExitStatus(code);
}
