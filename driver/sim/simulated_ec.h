// A software EC that answers the port protocol byte by byte, behind the same port interface
// as real hardware.
//
// Firmware behaviour: the command byte 0x88 opens a transfer, two data-port bytes give the
// address (high, low). How a write is told from a read depends on the driver build it serves:
//   - marked writes (counted build): bit 7 of the high byte marks a write; the next data byte
//     is stored at address & 0x7FFF. An unmarked address is a read.
//   - unmarked writes (timed build): every address is first taken as a read and its byte is
//     placed in the output buffer; when the host writes a data byte instead of reading, the EC
//     drops the pending byte and stores the data at the full 16-bit address.
// Any port access that does not fit the transfer in progress (a second command in mid-transfer,
// a data byte without a transfer, a data read with nothing to read) is counted as an
// interleaving, unless the EC can tell why that transfer was left unfinished: a fault injected
// by the sim broke it, or the host kept polling for a read byte after an address the firmware
// took as a write (a read at 0x8000 or above on the marked-write build); those count as
// abandoned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "port/port_access.h"
#include "sim/ec_faults.h"
#include "sim/register_file.h"

namespace orvane::sim {

struct EcStats {
    std::uint64_t reads = 0;        // read transfers completed
    std::uint64_t writes = 0;       // write transfers completed
    std::uint64_t interleaved = 0;  // accesses that did not fit the transfer in progress
    std::uint64_t abandoned = 0;    // transfers left unfinished for a reason the EC can tell
};

class SimulatedEc final : public PortAccess {
  public:
    explicit SimulatedEc(bool writesMarked) : writesMarked_(writesMarked) {}

    std::uint8_t ReadPort(std::uint16_t port) override;
    void WritePort(std::uint16_t port, std::uint8_t value) override;
    // The EC's lock is held from the first access of a transaction to its last, so the
    // accesses take no lock each. The control side goes first: a transaction that begins
    // while a control call waits for the lock lets it in before it takes the lock.
    void BeginTransaction() override;
    void EndTransaction() override;

    // Control side, safe from any thread.
    std::uint8_t Get(std::uint16_t address);
    void Set(std::uint16_t address, std::uint8_t value);
    void WithRegisters(const std::function<void(RegisterFile&)>& work);
    void WithFaults(const std::function<void(EcFaults&)>& work);
    void ClearFaults();
    // Places a byte in the output buffer now, as an EC that answered late would.
    void InjectStaleByte(std::uint8_t value);
    EcStats Stats();
    void ResetStats();
    // Back to power-on: registers zero, no faults, no transfer in progress.
    void Reset();

  private:
    // The control side's hold on the EC's lock, ahead of the next transaction.
    class ControlGuard {
      public:
        explicit ControlGuard(SimulatedEc& ec);
        ~ControlGuard();
        ControlGuard(const ControlGuard&) = delete;
        ControlGuard& operator=(const ControlGuard&) = delete;

      private:
        SimulatedEc& ec_;
    };

    enum class Phase { Idle, AwaitAddrHigh, AwaitAddrLow, ReadPending, AwaitWriteData };
    using Clock = std::chrono::steady_clock;

    std::uint8_t ReadStatus();
    std::uint8_t ReadData();
    void WriteCommand(std::uint8_t value);
    void WriteData(std::uint8_t value);
    void AcceptHostByte();
    void AddressComplete();
    void StoreWrite(std::uint16_t address, std::uint8_t value);
    bool Muted() const;
    bool Ready(std::uint32_t& pollsLeft, Clock::time_point since);
    Clock::time_point ArrivalTime() const;
    void Misfit();

    std::uint8_t ReadPortHeld(std::uint16_t port);
    void WritePortHeld(std::uint16_t port, std::uint8_t value);
    bool InTransaction() const {
        return transactionThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    const bool writesMarked_;
    std::mutex mutex_;
    std::atomic<std::thread::id> transactionThread_{};  // holds mutex_ for a transaction
    std::atomic<int> controlWaiting_{0};
    RegisterFile registers_;
    EcFaults faults_;
    EcStats stats_;

    Phase phase_ = Phase::Idle;
    std::uint8_t addrHigh_ = 0;
    std::uint8_t addrLow_ = 0;
    std::uint16_t address_ = 0;
    // The transfer in progress was left unfinished for a reason the EC can tell (an injected
    // fault, or a host that waits for a read byte instead of sending the data of a write).
    bool brokenByFault_ = false;
    std::uint32_t readyPollsAwaitingData_ = 0;
    std::uint64_t deliveredReads_ = 0;

    bool inputFull_ = false;  // IBF
    bool inputStuck_ = false;
    std::uint32_t inputPolls_ = 0;
    Clock::time_point inputSince_{};

    bool outputFull_ = false;  // OBF
    std::uint8_t outputLatch_ = 0;
    bool outputPending_ = false;  // a read byte on its way to the output buffer
    std::uint8_t pendingByte_ = 0;
    std::uint32_t outputPolls_ = 0;
    Clock::time_point outputSince_{};
};

}  // namespace orvane::sim
