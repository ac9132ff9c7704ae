// Serves one device connection: its opening and its end run create and close through the
// dispatch routine; in between, each message is one request and gets one reply.
#pragma once

#include "device/orvane_device.h"

namespace orvane {

void ServeDeviceConnection(OrvaneDevice& device, int fd);

}  // namespace orvane
