/*
 * Reads the packs' registers byte by byte from the EC into a snapshot, and gathers one tick's
 * reads together with what failed. ReadTick fixes the order: power status first, since it decides
 * which packs are read at all, then each present pack's registers. ReadTickListed gets the same
 * result with fewer EC calls by running ReadTick against a replaying reader, which collects the
 * addresses it still lacks for the next list read. ReadTick's path must therefore depend only on
 * the previous snapshot and the bytes it reads.
 */
#include "manager/core/battery_readers.h"

#include <vector>

#include "manager/core/pack_registers.h"

namespace tesl {

namespace r = registers;

// One byte carries both the external power flag and each pack's presence. If it cannot be read,
// the snapshot keeps its old flags.
bool BatteryReaders::ReadPowerStatus() {
    std::uint8_t status = 0;
    if (!ec_.ReadByte(r::kPowerStatus, status))
        return false;
    snapshot_.externalPower = (status & r::kExternalPowerBit) != 0;
    for (PackId pack : kAllPacks) {
        snapshot_.pack(pack).present = (status & r::PresentBit(pack)) != 0;
    }
    return true;
}

bool BatteryReaders::ReadWord(PackId pack, std::uint16_t offset, std::int32_t& field,
                              std::uint8_t* lowByte) {
    const std::uint16_t address = static_cast<std::uint16_t>(r::PackBase(pack) + offset);
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    // Both bytes are read before either result is tested, so a failed low byte does not change
    // which address comes next, and a wholly failed word counts as two failed reads.
    const bool lowOk = ec_.ReadByte(address, low);
    const bool highOk = ec_.ReadByte(static_cast<std::uint16_t>(address + 1), high);
    if (!lowOk || !highOk)
        return false;
    // The low byte comes first and the value is unsigned, 0 to 65535: high 0x10 and low 0x68 give
    // 16 * 256 + 104 = 4200. After a failure the field keeps its earlier value.
    field = high * 256 + low;
    if (lowByte != nullptr)
        *lowByte = low;
    return true;
}

bool BatteryReaders::ReadTemperature(PackId pack) {
    std::uint8_t value = 0;
    if (!ec_.ReadByte(static_cast<std::uint16_t>(r::PackBase(pack) + r::kTemperature), value)) {
        return false;
    }
    snapshot_.pack(pack).temperature = value;  // unsigned: 200 stays 200
    return true;
}

bool BatteryReaders::ReadTimeToFull(PackId pack) {
    return ReadWord(pack, r::kTimeToFull, snapshot_.pack(pack).timeToFull);
}

bool BatteryReaders::ReadTimeToEmpty(PackId pack) {
    return ReadWord(pack, r::kTimeToEmpty, snapshot_.pack(pack).timeToEmpty);
}

bool BatteryReaders::ReadPackStatus(PackId pack) {
    std::int32_t word = 0;
    std::uint8_t low = 0;
    if (!ReadWord(pack, r::kPackStatus, word, &low))
        return false;
    // Only the low byte's flag is used, yet a failed high byte also leaves discharging as it was.
    snapshot_.pack(pack).discharging = (low & r::kDischargingBit) != 0;
    return true;
}

bool BatteryReaders::ReadCurrent(PackId pack) {
    return ReadWord(pack, r::kCurrent, snapshot_.pack(pack).current);
}

bool BatteryReaders::ReadRemainingCapacity(PackId pack) {
    return ReadWord(pack, r::kRemainingCapacity, snapshot_.pack(pack).remainingCapacity);
}

bool BatteryReaders::ReadFullChargeCapacity(PackId pack) {
    return ReadWord(pack, r::kFullChargeCapacity, snapshot_.pack(pack).fullChargeCapacity);
}

bool BatteryReaders::ReadCycleCount(PackId pack) {
    return ReadWord(pack, r::kCycleCount, snapshot_.pack(pack).cycleCount);
}

std::string BatteryReaders::ReadPackName(PackId pack) {
    unsigned char name[r::kPackNameBytes] = {};
    std::uint8_t length = 0;
    if (ec_.ReadByte(static_cast<std::uint16_t>(r::PackBase(pack) + r::kNameLength), length)) {
        // The length byte is capped at the buffer size. A character that fails to read stays zero
        // and so ends the name there; a failed length gives an empty name.
        for (int i = 0; i < length && i < r::kPackNameBytes; ++i) {
            std::uint8_t ch = 0;
            if (ec_.ReadByte(static_cast<std::uint16_t>(r::kPackNameChars + i), ch))
                name[i] = ch;
        }
    }
    // The EC speaks single-byte Latin-1; a zero byte ends the name.
    std::string text;
    for (unsigned char ch : name) {
        if (ch == 0)
            break;
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else {
            // Values from 0x80 become two UTF-8 bytes: 0xE9 turns into 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (ch >> 6));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return text;
}

void BatteryReaders::ResetPack(PackId pack) {
    snapshot_.pack(pack) = PackReading{};
}

namespace {

// Counts the reads that fail, for the tick's verdict.
class CountingReader final : public EcByteReader {
  public:
    // Keeps references to the caller's reader and counter, so both must outlive it.
    CountingReader(EcByteReader& inner, int& failed) : inner_(inner), failed_(failed) {}
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        const bool read = inner_.ReadByte(address, data);
        if (!read)
            ++failed_;
        return read;
    }

  private:
    EcByteReader& inner_;
    int& failed_;
};

}  // namespace

TickReads ReadTick(EcByteReader& ec, const BatterySnapshot& previous) {
    TickReads tick;
    // Starting from the previous values means a register that fails to read shows its last reading
    // instead of zero.
    tick.values = previous;
    CountingReader counting(ec, tick.failedReads);
    BatteryReaders readers(counting, tick.values);
    tick.powerStatusRead = readers.ReadPowerStatus();
    if (!tick.powerStatusRead)
        return tick;
    tick.failedReads = 0;
    for (PackId pack : kAllPacks) {
        // An absent pack keeps its previous values and its default PackTickReads.
        if (!tick.values.pack(pack).present)
            continue;
        PackTickReads& reads = tick.packs[static_cast<std::size_t>(pack)];
        reads.name = readers.ReadPackName(pack);
        readers.ReadCycleCount(pack);
        reads.alertCapacityRead = readers.ReadFullChargeCapacity(pack);
        // Taken now because the second full-charge read below may overwrite the field. When the
        // first read failed this is the previous tick's value, which alertCapacityRead tells
        // apart.
        reads.alertCapacity = tick.values.pack(pack).fullChargeCapacity;
        readers.ReadCurrent(pack);
        readers.ReadPackStatus(pack);
        readers.ReadTemperature(pack);
        readers.ReadTimeToFull(pack);
        readers.ReadTimeToEmpty(pack);
        const bool remainingRead = readers.ReadRemainingCapacity(pack);
        // The second full-charge capacity read only follows a remaining capacity that was read.
        reads.percentInputsRead = remainingRead && readers.ReadFullChargeCapacity(pack);
    }
    return tick;
}

namespace {

// Serves ReadTick's reads from the list results gathered so far while they follow its path;
// from the first read that leaves them on, it answers from the guess and notes the address.
class ReplayReader final : public EcByteReader {
  public:
    struct Served {
        std::uint16_t address = 0;
        ByteRead read;
    };

    ReplayReader(std::vector<Served>& served, const TickPlan& plan,
                 std::vector<std::uint16_t>& wanted)
        : served_(served), plan_(plan), wanted_(wanted) {}

    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        if (!guessing_) {
            // Results are matched by position as well as address, since ReadTick reads the
            // full-charge capacity twice and each read needs its own result. An entry that did not
            // run counts as missing and is asked for again.
            if (position_ < served_.size() && served_[position_].address == address &&
                served_[position_].read.status != ListRead::NotRun) {
                const ByteRead& read = served_[position_++].read;
                // A failed read is replayed as a failure, so ReadTick takes the branch it would
                // take on the EC itself.
                if (read.status != ListRead::Ok)
                    return false;
                data = read.value;
                return true;
            }
            // The path leaves what was read: what follows was asked on a wrong guess.
            served_.resize(position_);
            guessing_ = true;
        }
        wanted_.push_back(address);
        // An address never read before is guessed as 0. A wrong guess costs another list but never
        // reaches the caller, because a tick that guessed is thrown away.
        const auto last = plan_.lastValues.find(address);
        data = last != plan_.lastValues.end() ? last->second : 0;
        return true;
    }

    bool Guessed() const { return guessing_; }

  private:
    std::vector<Served>& served_;
    const TickPlan& plan_;
    std::vector<std::uint16_t>& wanted_;
    std::size_t position_ = 0;
    bool guessing_ = false;
};

}  // namespace

TickReads ReadTickListed(EcByteReader& ec, const BatterySnapshot& previous, TickPlan& plan,
                         int* lists) {
    std::vector<ReplayReader::Served> served;
    std::vector<std::uint16_t> wanted;
    std::vector<ByteRead> results;
    // With an empty plan the status is guessed as 0, no pack seems present, and the first list
    // holds that single address. Later passes replay it and go further. Once the plan knows the
    // values, one list is enough while the status and name lengths stay the same and no failure
    // changes the path.
    for (;;) {
        wanted.clear();
        ReplayReader replay(served, plan, wanted);
        // Each pass starts again from previous, so no guessed value carries over into the next.
        TickReads tick = ReadTick(replay, previous);
        if (!replay.Guessed())
            return tick;
        // Every list adds at least its first read to the real path, so this ends.
        results.assign(wanted.size(), ByteRead{});
        // The list is never empty here, since a guess always notes its address; results.front()
        // below relies on that.
        ec.ReadBytes(wanted, results);
        if (lists != nullptr)
            ++*lists;
        // The list's first read is on the real path: it always ran.
        if (results.front().status == ListRead::NotRun)
            results.front().status = ListRead::Failed;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            served.push_back({wanted[i], results[i]});
            // Only good reads update the plan, so after a failure the next tick still guesses from
            // the last value that was read.
            if (results[i].status == ListRead::Ok)
                plan.lastValues[wanted[i]] = results[i].value;
        }
    }
}

}  // namespace tesl
