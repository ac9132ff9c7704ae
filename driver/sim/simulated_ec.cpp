#include "sim/simulated_ec.h"

namespace orvane::sim {
namespace {

// A host that sends a write's data byte polls the status once after the address and then
// sends it. One that keeps polling this often with the EC ready for the data is waiting for a
// read byte instead: it took the address for a read, and will give the transfer up.
constexpr std::uint32_t kReadyPollsOfAHostThatReads = 16;

}  // namespace

std::uint8_t SimulatedEc::ReadPort(std::uint16_t port) {
    if (InTransaction())
        return ReadPortHeld(port);
    std::lock_guard lock(mutex_);
    return ReadPortHeld(port);
}

void SimulatedEc::WritePort(std::uint16_t port, std::uint8_t value) {
    if (InTransaction()) {
        WritePortHeld(port, value);
        return;
    }
    std::lock_guard lock(mutex_);
    WritePortHeld(port, value);
}

void SimulatedEc::BeginTransaction() {
    while (controlWaiting_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    mutex_.lock();
    transactionThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void SimulatedEc::EndTransaction() {
    transactionThread_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

SimulatedEc::ControlGuard::ControlGuard(SimulatedEc& ec) : ec_(ec) {
    ec_.controlWaiting_.fetch_add(1, std::memory_order_acq_rel);
    ec_.mutex_.lock();
    ec_.controlWaiting_.fetch_sub(1, std::memory_order_acq_rel);
}

SimulatedEc::ControlGuard::~ControlGuard() {
    ec_.mutex_.unlock();
}

std::uint8_t SimulatedEc::ReadPortHeld(std::uint16_t port) {
    if (port == kEcCommandPort)
        return ReadStatus();
    if (port == kEcDataPort)
        return ReadData();
    return 0xFF;  // nothing else decodes on this bus
}

void SimulatedEc::WritePortHeld(std::uint16_t port, std::uint8_t value) {
    if (port == kEcCommandPort) {
        WriteCommand(value);
    } else if (port == kEcDataPort) {
        WriteData(value);
    }
}

bool SimulatedEc::Muted() const {
    return faults_.silentAfterReads.has_value() && deliveredReads_ >= *faults_.silentAfterReads;
}

// The EC takes a byte or delivers one only after the configured number of status polls and
// the configured real time.
bool SimulatedEc::Ready(std::uint32_t& pollsLeft, Clock::time_point since) {
    if (pollsLeft > 0) {
        --pollsLeft;
        return false;
    }
    if (faults_.delayMicros == 0)
        return true;
    return Clock::now() - since >= std::chrono::microseconds(faults_.delayMicros);
}

// Only a delay fault needs to know when a byte arrived, so without one the EC never reads the
// clock. A byte taken before a delay was set counts as long arrived.
SimulatedEc::Clock::time_point SimulatedEc::ArrivalTime() const {
    return faults_.delayMicros > 0 ? Clock::now() : Clock::time_point{};
}

std::uint8_t SimulatedEc::ReadStatus() {
    if (inputFull_ && !inputStuck_ && Ready(inputPolls_, inputSince_))
        inputFull_ = false;
    if (outputPending_ && !outputFull_ && Ready(outputPolls_, outputSince_)) {
        outputPending_ = false;
        outputFull_ = true;
        outputLatch_ = pendingByte_;
    }
    if (phase_ == Phase::AwaitWriteData && !inputFull_ &&
        ++readyPollsAwaitingData_ >= kReadyPollsOfAHostThatReads) {
        brokenByFault_ = true;
    }
    std::uint8_t status = 0;
    if (outputFull_ || faults_.outputStuckFull)
        status |= kEcStatusOutputBufferFull;
    if (inputFull_)
        status |= kEcStatusInputBufferFull;
    return status;
}

std::uint8_t SimulatedEc::ReadData() {
    if (faults_.outputStuckFull)
        return 0xFF;
    if (!outputFull_) {
        Misfit();
        return outputLatch_;
    }
    outputFull_ = false;
    if (phase_ == Phase::ReadPending) {
        phase_ = Phase::Idle;
        ++stats_.reads;
        ++deliveredReads_;
    }
    return outputLatch_;
}

void SimulatedEc::Misfit() {
    if (brokenByFault_) {
        ++stats_.abandoned;
    } else {
        ++stats_.interleaved;
    }
}

void SimulatedEc::AcceptHostByte() {
    inputFull_ = true;
    inputStuck_ = Muted();
    inputPolls_ = faults_.slowPolls;
    inputSince_ = ArrivalTime();
    // A host that gives up on a slow EC leaves the transfer unfinished through no fault of
    // its own.
    if (faults_.slowPolls > 0 || faults_.delayMicros > 0)
        brokenByFault_ = true;
}

void SimulatedEc::WriteCommand(std::uint8_t value) {
    // A command in mid-transfer restarts the exchange, as the firmware would; it only counts
    // as an interleaving when nothing the sim injected explains why the last transfer stopped.
    if (phase_ != Phase::Idle)
        Misfit();
    brokenByFault_ = false;
    AcceptHostByte();
    if (faults_.commandIgnored)
        inputStuck_ = true;
    if (inputStuck_)
        brokenByFault_ = true;
    outputPending_ = false;
    phase_ = value == kEcCommandByteTransfer && !inputStuck_ ? Phase::AwaitAddrHigh : Phase::Idle;
}

void SimulatedEc::WriteData(std::uint8_t value) {
    AcceptHostByte();
    if (inputStuck_)
        brokenByFault_ = true;
    switch (phase_) {
        case Phase::AwaitAddrHigh:
            addrHigh_ = value;
            phase_ = Phase::AwaitAddrLow;
            return;
        case Phase::AwaitAddrLow:
            addrLow_ = value;
            AddressComplete();
            return;
        case Phase::AwaitWriteData:
            StoreWrite(address_, value);
            return;
        case Phase::ReadPending:
            if (!writesMarked_) {
                // Unmarked build: a data byte instead of a read makes this transfer a write.
                outputPending_ = false;
                outputFull_ = false;
                StoreWrite(address_, value);
                return;
            }
            Misfit();
            return;
        case Phase::Idle:
            Misfit();
            return;
    }
}

void SimulatedEc::AddressComplete() {
    if (writesMarked_ && (addrHigh_ & 0x80) != 0) {
        address_ = static_cast<std::uint16_t>(((addrHigh_ & 0x7F) << 8) | addrLow_);
        phase_ = Phase::AwaitWriteData;
        readyPollsAwaitingData_ = 0;
        return;
    }
    address_ = static_cast<std::uint16_t>((addrHigh_ << 8) | addrLow_);
    phase_ = Phase::ReadPending;
    if (Muted() || faults_.dataLost || faults_.dataLostAt.contains(address_)) {
        brokenByFault_ = true;
        return;
    }
    outputPending_ = true;
    pendingByte_ = registers_.Get(address_);
    outputPolls_ = faults_.slowPolls;
    outputSince_ = ArrivalTime();
}

void SimulatedEc::StoreWrite(std::uint16_t address, std::uint8_t value) {
    registers_.Set(address, value);
    ++stats_.writes;
    phase_ = Phase::Idle;
}

std::uint8_t SimulatedEc::Get(std::uint16_t address) {
    const ControlGuard guard(*this);
    return registers_.Get(address);
}

void SimulatedEc::Set(std::uint16_t address, std::uint8_t value) {
    const ControlGuard guard(*this);
    registers_.Set(address, value);
}

void SimulatedEc::WithRegisters(const std::function<void(RegisterFile&)>& work) {
    const ControlGuard guard(*this);
    work(registers_);
}

void SimulatedEc::WithFaults(const std::function<void(EcFaults&)>& work) {
    const ControlGuard guard(*this);
    const auto before = faults_.silentAfterReads;
    work(faults_);
    // "Silent after N reads" counts from the moment it is set.
    if (faults_.silentAfterReads != before)
        deliveredReads_ = 0;
    if (!Muted() && !faults_.commandIgnored)
        inputStuck_ = false;
}

void SimulatedEc::ClearFaults() {
    const ControlGuard guard(*this);
    faults_ = EcFaults{};
    inputStuck_ = false;
}

void SimulatedEc::InjectStaleByte(std::uint8_t value) {
    const ControlGuard guard(*this);
    outputFull_ = true;
    outputLatch_ = value;
}

EcStats SimulatedEc::Stats() {
    const ControlGuard guard(*this);
    return stats_;
}

void SimulatedEc::ResetStats() {
    const ControlGuard guard(*this);
    stats_ = EcStats{};
}

void SimulatedEc::Reset() {
    const ControlGuard guard(*this);
    registers_.Clear();
    faults_ = EcFaults{};
    stats_ = EcStats{};
    phase_ = Phase::Idle;
    brokenByFault_ = false;
    deliveredReads_ = 0;
    inputFull_ = inputStuck_ = outputFull_ = outputPending_ = false;
}

}  // namespace orvane::sim
