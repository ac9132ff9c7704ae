// A register image behind the EcAccess interface, for tests of the diagnostics.
//
// Blocks are assembled from the image with the driver's layout, so a write to EC 0x0120 shows
// up in FDSC entry 0 as it does on the device. Faults are switched per kind of call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/diag/core/ec_access.h"

namespace pelmot::testing {

// The mutex guards the open state, the counters and the logs, because the monitor's worker calls
// in from its own thread. The image and the fault switches are public and plain, so tests set them
// directly. A failing call leaves the image and the caller's data bytes or blocks as they were.
class FakeEc final : public EcAccess {
  public:
    // Covers the full 16-bit address range, so no address built from two bytes can fall outside
    // it.
    std::array<std::uint8_t, 0x10000> regs{};
    bool failOpen = false;
    bool failReads = false;
    bool failWrites = false;
    bool failBlocks = false;
    bool failVersions = false;
    std::uint32_t failureCode = 31;
    // Copied with its terminating zero into the caller's buffer, which must have room for it.
    const char* driverVersion = "V1.4";
    // Called on every ReadByte, on the caller's thread, before the image is read.
    std::function<void(std::uint16_t)> onRead;

    // Bypasses the open check, the faults and the write log, so preparing an image leaves no trace
    // in Writes.
    void Set(std::uint16_t address, std::uint8_t value) { regs[address] = value; }
    // The terminating zero is not stored, so the byte after the text keeps its value. The text
    // must fit between the address and the end of the image.
    void SetText(std::uint16_t address, const char* text) {
        std::memcpy(&regs[address], text, std::strlen(text));
    }

    bool Open() override {
        std::lock_guard lock(mutex_);
        // Counted before the fault is checked, so failed attempts are included.
        ++opens_;
        if (failOpen)
            return Fail();
        open_ = true;
        return true;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        // Closing a device that is not open does not count.
        if (open_)
            ++closes_;
        open_ = false;
    }
    bool ReadByte(EcByteRecord& record) override {
        const auto address = static_cast<std::uint16_t>(record.AddrHigh << 8 | record.AddrLow);
        // The hook runs before the lock is taken, so it may call the fake's locking methods; the
        // mutex is not recursive and would otherwise deadlock.
        if (onRead)
            onRead(address);
        std::lock_guard lock(mutex_);
        // Logged before the checks, so Reads also holds the addresses of failed calls.
        reads_.push_back(address);
        if (!open_)
            ++callsWhileClosed_;
        if (!open_ || failReads)
            return Fail();
        record.Data = regs[address];
        return true;
    }
    bool WriteByte(EcByteRecord& record) override {
        std::lock_guard lock(mutex_);
        const auto address = static_cast<std::uint16_t>(record.AddrHigh << 8 | record.AddrLow);
        // Attempts are logged even when refused. Tests rely on this to prove that nothing was sent
        // at all.
        writes_.emplace_back(address, record.Data);
        if (!open_ || failWrites)
            return Fail();
        regs[address] = record.Data;
        return true;
    }
    bool GetVersions(char* driver, char* library) override {
        std::lock_guard lock(mutex_);
        // The library version is filled in even when the call then fails; the driver version is
        // written only on success.
        std::strcpy(library, "V1.2");
        if (!open_ || failVersions)
            return Fail();
        std::strcpy(driver, driverVersion);
        return true;
    }
    bool GetSysPowerInfo(SysPowerInfo& info) override {
        std::lock_guard lock(mutex_);
        if (!open_ || failBlocks)
            return Fail();
        // Cleared only once the call is sure to succeed, so a failed read keeps the block's
        // previous content.
        info = SysPowerInfo{};
        // Copies eight bytes with no terminator, so a text of full length has no zero after it.
        std::memcpy(info.FwVersionText, &regs[0x0000], 8);
        info.PowerStatus = regs[0x0010];
        info.Bat1Cap = regs[0x0011];
        info.Bat2Cap = regs[0x0012];
        // Six words for each battery, low byte first: registers 0x20 and 0x21 holding 0x20 and
        // 0x21 give 0x2120.
        std::uint16_t words[12];
        for (int i = 0; i < 6; ++i)
            words[i] = LittleWord(0x0020 + 2 * i);
        for (int i = 0; i < 6; ++i)
            words[6 + i] = LittleWord(0x0030 + 2 * i);
        // The words go in as one run over bytes 12 to 35 of the block. Its twelve word fields must
        // therefore lie there without gaps and in register order.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&info) + 12, words, sizeof words);
        info.WdgFlag = regs[0x0040];
        info.WdgCount = regs[0x0041];
        info.DimmingCount = regs[0x0042];
        info.DimmingRising = regs[0x0043];
        info.DimmingFalling = regs[0x0044];
        return true;
    }
    // Unlike the other two block reads, this one does not zero the block first; it overwrites just
    // the fields copied below.
    bool GetFunDevInfo(FunDevInfo& info) override {
        std::lock_guard lock(mutex_);
        if (!open_ || failBlocks)
            return Fail();
        std::memcpy(info.FDSR, &regs[0x0100], 32);
        std::memcpy(info.FDSC, &regs[0x0120], 32);
        info.Reg140 = regs[0x0140];
        std::memcpy(info.Reg148, &regs[0x0148], 4);
        std::memcpy(info.Reg14C, &regs[0x014C], 4);
        return true;
    }
    bool GetHwMonitorInfo(HWMonitorInfo& info) override {
        std::lock_guard lock(mutex_);
        if (!open_ || failBlocks)
            return Fail();
        info = HWMonitorInfo{};
        info.PeciTemp = regs[0x0200];
        std::memcpy(info.CpuTemp, &regs[0x0208], 4);
        std::memcpy(info.SystemTemp, &regs[0x020C], 4);
        // These words have the high byte first, the reverse of the battery words: 0x10 and 0x11
        // give 0x1011.
        for (int k = 0; k < 8; ++k)
            info.Adc[k] = BigWord(0x0210 + 2 * k);
        info.FanConfig[0] = regs[0x0220];
        info.FanConfig[1] = regs[0x0221];
        info.FanTachometer[0] = BigWord(0x0226);
        info.FanTachometer[1] = BigWord(0x0228);
        info.FanPwmCtrl[0] = regs[0x022E];
        info.FanPwmCtrl[1] = regs[0x022F];
        // Fills eight one-byte fields in a row, four for each fan, so their order in the struct
        // must match the registers.
        std::memcpy(&info.Fan1TempLimOff, &regs[0x0230], 8);
        info.Brigtness = regs[0x0240];
        info.Volume = regs[0x0241];
        info.ShuntVoltage = BigWord(0x0250);
        info.BusVoltage = BigWord(0x0252);
        info.Power = BigWord(0x0254);
        info.CpuPwrLimit[0] = regs[0x0256];
        info.CpuPwrLimit[1] = regs[0x0257];
        return true;
    }
    std::uint32_t LastError() const override { return lastError_; }

    // Returns a copy made under the lock, so a test can look through it while a worker goes on
    // calling.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<std::uint16_t> Reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool IsOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    int Opens() const { return opens_; }
    int Closes() const { return closes_; }
    int CallsWhileClosed() const { return callsWhileClosed_; }

  private:
    // Returns false so that a caller can set the error and leave in one statement. It takes no
    // lock, since its callers already hold it.
    bool Fail() {
        lastError_ = failureCode;
        return false;
    }
    // Low byte at the lower address; the caller holds the lock.
    std::uint16_t LittleWord(int a) const {
        return static_cast<std::uint16_t>(regs[a + 1] << 8 | regs[a]);
    }
    std::uint16_t BigWord(int a) const {
        return static_cast<std::uint16_t>(regs[a] << 8 | regs[a + 1]);
    }

    mutable std::mutex mutex_;
    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
    int callsWhileClosed_ = 0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes_;
    std::vector<std::uint16_t> reads_;
    // Kept per thread, so a failure in the worker does not change the code the test's thread sees.
    // A success does not reset it.
    inline static thread_local std::uint32_t lastError_ = 0;
};

// The register image the page tests use: every field holds a distinct value.
inline void LoadKnownImage(FakeEc& ec) {
    // Six characters in an eight-byte field; the two zeros left in a new image end the text.
    ec.SetText(0x0000, "ZAV780");
    ec.Set(0x0010, 0x05);
    ec.Set(0x0011, 0x50);
    ec.Set(0x0012, 0x3c);
    // Rising bytes make swapped or shifted words visible: the first word reads 0x2120 and the next
    // 0x2322.
    for (int i = 0; i < 12; ++i)
        ec.Set(0x0020 + i, static_cast<std::uint8_t>(0x20 + i));
    for (int i = 0; i < 12; ++i)
        ec.Set(0x0030 + i, static_cast<std::uint8_t>(0x40 + i));
    for (int i = 0; i < 5; ++i)
        ec.Set(0x0040 + i, static_cast<std::uint8_t>(0x60 + i));
    for (int i = 0; i < 32; ++i)
        ec.Set(0x0100 + i, static_cast<std::uint8_t>(0x80 + i));
    for (int i = 0; i < 32; ++i)
        ec.Set(0x0120 + i, static_cast<std::uint8_t>(0xa0 + i));
    // Must follow the loop above, which has just put 0xa0 here. Bits 0 and 3 turn wifi and rfid
    // on.
    ec.Set(0x0120, 0x09);
    ec.Set(0x0200, 0x31);
    // Runs across two fields: 0x2d to 0x30 for the CPU temperatures and 0x31 to 0x34 for the
    // system ones.
    for (int i = 0; i < 8; ++i)
        ec.Set(0x0208 + i, static_cast<std::uint8_t>(0x2d + i));
    for (int i = 0; i < 16; ++i)
        ec.Set(0x0210 + i, static_cast<std::uint8_t>(0x10 + i));
    ec.Set(0x0220, 0x01);
    ec.Set(0x0221, 0x02);
    ec.Set(0x0226, 0x0b);
    ec.Set(0x0227, 0xb8);
    ec.Set(0x0228, 0x0c);
    ec.Set(0x0229, 0x1c);
    ec.Set(0x022E, 0x40);
    ec.Set(0x022F, 0x41);
    for (int i = 0; i < 8; ++i)
        ec.Set(0x0230 + i, static_cast<std::uint8_t>(0x70 + i));
    ec.Set(0x0240, 0x64);
    ec.Set(0x0241, 0x0a);
    // Three words, 0xc0c1, 0xc2c3 and 0xc4c5, followed by the two power limit bytes 0xc6 and 0xc7.
    for (int i = 0; i < 8; ++i)
        ec.Set(0x0250 + i, static_cast<std::uint8_t>(0xc0 + i));
}

}  // namespace pelmot::testing
