// One status broadcast: the three packs of the snapshot, to 255.255.255.255:5115.
#pragma once

#include "manager/core/battery_snapshot.h"
#include "manager/remote/status_socket.h"

namespace tesl::remote {

// Builds the datagram from `snapshot` and sends it on the status socket. Nothing is sent while
// the socket is absent; a failed send is left to the next tick. True when a copy left, for
// tests and the trace; the timer ignores it.
bool SendStatusOnce(const BatterySnapshot& snapshot, StatusSocket& statusSocket);

}  // namespace tesl::remote
