// Port-level fakes: a port backend that records every access and answers status reads from a
// script, and a one-shot timer that fires only when the test says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "ec/oneshot_timer.h"
#include "port/port_access.h"

namespace orvane::testing {

struct PortAccessRecord {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortAccessRecord&) const = default;
};

inline PortAccessRecord In(std::uint16_t port, std::uint8_t value) {
    return {false, port, value};
}
inline PortAccessRecord Out(std::uint16_t port, std::uint8_t value) {
    return {true, port, value};
}

class RecordingPort final : public PortAccess {
  public:
    // Status reads consume `statusScript` front to back, then return `idleStatus`.
    std::deque<std::uint8_t> statusScript;
    std::uint8_t idleStatus = 0x00;
    std::deque<std::uint8_t> dataScript;
    std::uint8_t idleData = 0x00;
    // Called after each status read with its 1-based number, before the value is returned.
    std::function<void(std::size_t)> onStatusRead;

    std::vector<PortAccessRecord> trace;
    std::size_t statusReads = 0;

    void Script(std::uint8_t status, std::size_t times) {
        statusScript.insert(statusScript.end(), times, status);
    }

    std::uint8_t ReadPort(std::uint16_t port) override {
        std::uint8_t value = 0;
        if (port == kEcCommandPort) {
            value = Next(statusScript, idleStatus);
            ++statusReads;
            if (onStatusRead)
                onStatusRead(statusReads);
        } else {
            value = Next(dataScript, idleData);
        }
        trace.push_back(In(port, value));
        return value;
    }
    void WritePort(std::uint16_t port, std::uint8_t value) override {
        trace.push_back(Out(port, value));
    }

    std::vector<PortAccessRecord> Writes() const {
        std::vector<PortAccessRecord> writes;
        for (const auto& r : trace) {
            if (r.write)
                writes.push_back(r);
        }
        return writes;
    }
    std::size_t DataReads() const {
        std::size_t n = 0;
        for (const auto& r : trace)
            n += (!r.write && r.port == kEcDataPort) ? 1 : 0;
        return n;
    }

  private:
    static std::uint8_t Next(std::deque<std::uint8_t>& script, std::uint8_t idle) {
        if (script.empty())
            return idle;
        const std::uint8_t v = script.front();
        script.pop_front();
        return v;
    }
};

class ManualTimer final : public OneShotTimer {
  public:
    void Arm(std::chrono::microseconds due, Expiry expiry) override {
        lastDue = due;
        expiry_ = std::move(expiry);
        armed = true;
        ++arms;
    }
    void Cancel() override {
        armed = false;
        ++cancels;
    }
    // Expiry while armed.
    void Fire() {
        if (armed && expiry_) {
            armed = false;
            expiry_();
        }
    }
    // An expiry that was already under way when Cancel ran.
    void FireLate() {
        if (expiry_)
            expiry_();
    }

    bool armed = false;
    int arms = 0;
    int cancels = 0;
    std::chrono::microseconds lastDue{0};

  private:
    Expiry expiry_;
};

// Records the EC address of every transaction that passes through to `inner`.
class AddressLog final : public PortAccess {
  public:
    explicit AddressLog(PortAccess& inner) : inner_(inner) {}
    std::vector<std::uint16_t> addresses;

    std::uint8_t ReadPort(std::uint16_t port) override { return inner_.ReadPort(port); }
    void WritePort(std::uint16_t port, std::uint8_t value) override {
        if (port == kEcCommandPort && value == kEcCommandByteTransfer) {
            bytesAfterCommand_ = 0;
        } else if (port == kEcDataPort) {
            if (bytesAfterCommand_ == 0)
                high_ = value;
            if (bytesAfterCommand_ == 1)
                addresses.push_back(static_cast<std::uint16_t>((high_ << 8) | value));
            ++bytesAfterCommand_;
        }
        inner_.WritePort(port, value);
    }

  private:
    PortAccess& inner_;
    int bytesAfterCommand_ = 2;
    std::uint8_t high_ = 0;
};

}  // namespace orvane::testing
