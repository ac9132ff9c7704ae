// The device connections each account (the peer's uid) holds, shared by the serving threads:
// a connection is admitted only while its account is under its limit and the daemon under its
// total.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace orvane {

class AccountBook {
  public:
    AccountBook(std::size_t perAccount, std::size_t total)
        : perAccount_(perAccount), total_(total) {}

    // Counts the connection in and returns true, or returns false (and counts nothing) when
    // its account or the daemon is at its limit. `held` tells what the account held.
    bool TryAdmit(uid_t uid, std::size_t& held) {
        std::lock_guard lock(mutex_);
        std::size_t& count = connections_[uid];
        held = count;
        if (count >= perAccount_ || open_ >= total_)
            return false;
        ++count;
        ++open_;
        return true;
    }

    void Leave(uid_t uid) {
        std::lock_guard lock(mutex_);
        --connections_[uid];
        --open_;
    }

    std::size_t PerAccount() const { return perAccount_; }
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
