/*
 * Turns a snapshot into a datagram only once it holds its own reference to the open socket, then
 * broadcasts it.
 */
#include "manager/remote/status_sender.h"

#include "manager/remote/status_datagram.h"

namespace tesl::remote {

bool SendStatusOnce(const BatterySnapshot& snapshot, StatusSocket& statusSocket) {
    const auto socket = statusSocket.Get();
    if (!socket) {
        return false;
    }
    const StatusDatagram datagram = BuildStatusDatagram(snapshot);
    return socket->SendToLimitedBroadcast(datagram, kStatusPort);
}

}  // namespace tesl::remote
