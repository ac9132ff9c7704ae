// The one UDP socket of the exchange (statusSocket): opened by the receiver, used by the
// sender on the event-loop thread at the same time, absent before the receiver opened it and
// after it closed it. A send in progress keeps the socket alive until it returns, so closing
// never pulls a descriptor from under a concurrent send.
#pragma once

#include <memory>
#include <mutex>

#include "platform/udp_socket.h"

namespace tesl::remote {

class StatusSocket {
  public:
    void Open(std::unique_ptr<platform::UdpSocket> socket) {
        std::lock_guard lock(mutex_);
        socket_ = std::move(socket);
    }
    void Close() {
        std::shared_ptr<platform::UdpSocket> last;
        {
            std::lock_guard lock(mutex_);
            last.swap(socket_);
        }
    }
    // The open socket, or nullptr while it is absent.
    std::shared_ptr<platform::UdpSocket> Get() const {
        std::lock_guard lock(mutex_);
        return socket_;
    }
    bool Present() const { return Get() != nullptr; }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::UdpSocket> socket_;
};

}  // namespace tesl::remote
