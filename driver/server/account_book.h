// The device connections each account (the peer's uid) holds, shared by the serving threads:
// a connection is admitted only while its account is under its limit and the daemon under its
// total. The last connections of the total are kept for root and the service accounts, so
// that ordinary accounts together can never lock them out.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace orvane {

class AccountBook {
  public:
    AccountBook(std::size_t perAccount, std::size_t total)
        : perAccount_(perAccount), total_(total) {}

    enum class Admission { Admitted, AccountFull, DaemonFull };

    // The connections of the total that only service accounts may take.
    static std::size_t ServiceReserve(std::size_t total) {
        return std::clamp<std::size_t>(total / 8, 1, 64);
    }

    // Counts the connection in, or counts nothing and says which limit it met: its account's,
    // or the daemon's total (`total` when smaller than the book's own, as the descriptors
    // left allow now). `held` tells what the account held, `open` what the daemon held.
    Admission TryAdmit(uid_t uid, bool service, std::size_t total, std::size_t& held,
                       std::size_t& open) {
        std::lock_guard lock(mutex_);
        total = std::min(total, total_);
        std::size_t& count = connections_[uid];
        held = count;
        open = open_;
        if (count >= perAccount_)
            return Admission::AccountFull;
        const std::size_t room = service ? total : total - std::min(total, ServiceReserve(total));
        if (open_ >= room)
            return Admission::DaemonFull;
        ++count;
        ++open_;
        return Admission::Admitted;
    }

    void Leave(uid_t uid) {
        std::lock_guard lock(mutex_);
        --connections_[uid];
        --open_;
    }

    std::size_t PerAccount() const { return perAccount_; }
    std::size_t Total() const { return total_; }
    std::size_t Open() {
        std::lock_guard lock(mutex_);
        return open_;
    }

  private:
    const std::size_t perAccount_;
    const std::size_t total_;
    std::mutex mutex_;
    std::unordered_map<uid_t, std::size_t> connections_;
    std::size_t open_ = 0;
};

}  // namespace orvane
