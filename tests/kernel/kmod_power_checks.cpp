// orvane.ko's power supplies, run inside the test guest (guest-init.sh) with backend=sim: the
// registers are set through /dev/ORVANE, the supplies are read from /sys/class/power_supply,
// their change events are taken from the kernel's uevent socket (what udev listens to), and
// every value is held to what Tesl's own monitor cycle shows for the same registers, read
// through the real library and the module.
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manager/core/monitor_cycle.h"
#include "manager/core/pack_registers.h"
#include "manager/core/quenta_ec_access.h"
#include "orvane_ioctl.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/recording_host.h"

namespace tesl {
namespace {

namespace r = registers;

// Ends in a slash, so a supply's name can be appended directly.
constexpr const char* kClass = "/sys/class/power_supply/";
// Neither this text nor "<missing>" can be a real sysfs value, so a comparison tells a property
// without data from a file that cannot be opened.
constexpr const char* kNoData = "<no data>";

// One register write through the module, as any client of /dev/ORVANE sends it.
void WriteRegister(std::uint16_t address, std::uint8_t value) {
    // A failed assertion ends only this helper, and the caller carries on with the test marked as
    // failed. The --unit mode relies on that mark for its exit code.
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                              static_cast<std::uint8_t>(address & 0xFF), value};
    std::uint8_t reply[3] = {};
    orvane_ioc_call call{};
    call.input_length = sizeof(record);
    call.output_length = sizeof(reply);
    call.input = reinterpret_cast<std::uintptr_t>(record);
    call.output = reinterpret_cast<std::uintptr_t>(reply);
    ASSERT_EQ(ioctl(fd, ORVANE_IOC_WRITE_BYTE, &call), 0);
    ASSERT_EQ(call.status, 0u);
    close(fd);
}

// The low byte goes to the lower address: 7800 is 0x1E78, so 0x78 is written first and 0x1E after
// it. These are two separate transfers, so a refresh of the supplies may fall between them and see
// half of the new value; the tests wait for a later refresh before they compare.
void WriteWord(std::uint16_t address, std::uint16_t value) {
    WriteRegister(address, static_cast<std::uint8_t>(value & 0xFF));
    WriteRegister(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
}

// A property as sysfs gives it, without the newline; kNoData where the supply has none.
std::string Property(const std::string& supply, const std::string& property) {
    // The two failures are told apart by when they happen: a supply without the file fails at the
    // open, while a property with no value at present opens but gives no line to read.
    std::ifstream in(kClass + supply + "/" + property);
    if (!in)
        return "<missing>";
    std::string value;
    if (!std::getline(in, value))
        return kNoData;
    return value;
}

// The defaults describe a full pack with no time estimates: 7800 of 7800 is 100 percent, and 65535
// minutes is the value the comparison below treats as no data. Tests override single fields with
// designated initializers, which must follow the order of declaration.
struct Pack {
    std::uint16_t remaining = 7800;
    std::uint16_t full = 7800;
    std::uint16_t current = 5;
    std::uint16_t status = 0x20;
    std::uint8_t temperature = 30;
    std::uint16_t cycles = 12;
    std::uint16_t minutesToEmpty = 65535;
    std::uint16_t minutesToFull = 65535;
};

// Packs share one layout, so a field's register is the pack's base plus a fixed offset. Full words
// go through WriteWord; temperature and name length are single bytes.
void SetPack(PackId pack, const Pack& p) {
    const std::uint16_t base = r::PackBase(pack);
    WriteWord(base + r::kRemainingCapacity, p.remaining);
    WriteWord(base + r::kFullChargeCapacity, p.full);
    WriteWord(base + r::kCurrent, p.current);
    WriteWord(base + r::kPackStatus, p.status);
    WriteRegister(base + r::kTemperature, p.temperature);
    WriteWord(base + r::kCycleCount, p.cycles);
    WriteWord(base + r::kTimeToEmpty, p.minutesToEmpty);
    WriteWord(base + r::kTimeToFull, p.minutesToFull);
    // 6 is the length of "ZAV780", the name these checks write with SetName. A name of another
    // length needs this number changed too.
    WriteRegister(base + r::kNameLength, 6);
}

// Writes the whole name field and pads with zeros, so nothing of a longer earlier name remains. A
// name longer than the field is cut. The address has no pack base in it: one set of characters
// serves whichever pack is asked for.
void SetName(const std::string& name) {
    for (int i = 0; i < r::kPackNameBytes; ++i) {
        WriteRegister(static_cast<std::uint16_t>(r::kPackNameChars + i),
                      i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[i]) : 0);
    }
}

// As the tests use the byte, bit 0 is the mains and bits 1, 2 and 3 are packs A, B and C. 0x0F is
// everything present, 0x0B takes B out, 0x07 takes C out, and 0x0E leaves the three packs without
// mains.
void SetPower(std::uint8_t status) {
    WriteRegister(r::kPowerStatus, status);
}

// The supplies refresh from the EC at most once a second: past that, they show the registers.
void LetTheCacheAge() {
    // The 200 ms above the one-second refresh interval are a margin. Without this wait a property
    // may still show the registers from before the last write.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

// There is no default case, so a compiler that checks enumerations can warn when a pack is added.
// The return behind the switch covers values outside it.
const char* SupplyName(PackId pack) {
    switch (pack) {
        case PackId::A:
            return "ORVANE-A";
        case PackId::B:
            return "ORVANE-B";
        case PackId::C:
            return "ORVANE-C";
    }
    return "";
}

// The kernel's status for what Tesl shows: standby counts as full at 100 percent.
std::string StatusFor(const PackReading& tesl) {
    // Only standby needs the percentage: 7800 of 7800 gives "Full", 5000 of 7800 is 64 percent and
    // gives "Not charging". An absent pack falls through to "?", which no supply reports; the
    // comparison never asks for it, because absent packs are handled before.
    switch (tesl.state) {
        case PackState::Charging:
            return "Charging";
        case PackState::InUse:
            return "Discharging";
        case PackState::Standby:
            return tesl.percent >= 100 ? "Full" : "Not charging";
        case PackState::NotPresent:
            break;
    }
    return "?";
}

// Holds two views of the same registers against each other: Tesl's monitor, reading through the
// library, and the supplies in sysfs. Tests set the registers, let the cache age and then compare.
class PowerSupply : public ::testing::Test {
  protected:
    // The registers live in the module and outlast a test, so the packs are put back to the
    // defaults each time. The power status is not set here; each test has to write it before it
    // reads a supply.
    void SetUp() override {
        SetName("ZAV780");
        for (PackId pack : kAllPacks)
            SetPack(pack, Pack{});
    }
    // One working tick of Tesl's monitor over the library and the module.
    const BatterySnapshot& TeslTick() {
        // A second call follows only when the first one leaves tickPhase false, so the snapshot
        // returned is that of a working tick whichever phase the cycle was in.
        cycle_.MonitorTick(kCycleTimerId);
        if (!cycle_.Latches().tickPhase)
            cycle_.MonitorTick(kCycleTimerId);
        return snapshot_;
    }
    // Call it after LetTheCacheAge: the monitor reads the registers now, while the supplies may
    // lag by up to a second. The monitor must also not have shown a message box, which would mean
    // that its own reading ran into trouble.
    void ExpectMatchesTesl() {
        const BatterySnapshot& tesl = TeslTick();
        ASSERT_TRUE(boxes_.Shown().empty());
        EXPECT_EQ(Property("ORVANE-AC", "online"), tesl.externalPower ? "1" : "0");
        for (PackId pack : kAllPacks) {
            SCOPED_TRACE(SupplyName(pack));
            const PackReading& p = tesl.pack(pack);
            const std::string name = SupplyName(pack);
            EXPECT_EQ(Property(name, "present"), p.present ? "1" : "0");
            // A pack that is out still has its supply, with present at 0 and no data for capacity
            // and status. The remaining properties are not compared for it.
            if (!p.present) {
                EXPECT_EQ(Property(name, "capacity"), kNoData);
                EXPECT_EQ(Property(name, "status"), kNoData);
                continue;
            }
            EXPECT_EQ(Property(name, "capacity"), std::to_string(p.percent));
            EXPECT_EQ(Property(name, "status"), StatusFor(p));
            EXPECT_EQ(Property(name, "model_name"), p.packName);
            // The kernel's power supply class uses finer units than the registers: charge in
            // microampere-hours (7800 becomes 7800000), temperature in tenths of a degree (30
            // becomes 300), and times in seconds (113 minutes become 6780).
            EXPECT_EQ(Property(name, "charge_now"), std::to_string(p.remainingCapacity * 1000));
            EXPECT_EQ(Property(name, "charge_full"), std::to_string(p.fullChargeCapacity * 1000));
            EXPECT_EQ(Property(name, "cycle_count"), std::to_string(p.cycleCount));
            EXPECT_EQ(Property(name, "temp"), std::to_string(p.temperature * 10));
            // 65535 stands for no estimate. Multiplying it would give a time that looks real, so
            // the supply must report no data instead.
            EXPECT_EQ(Property(name, "time_to_empty_now"),
                      p.timeToEmpty == 65535 ? kNoData : std::to_string(p.timeToEmpty * 60));
            EXPECT_EQ(Property(name, "time_to_full_now"),
                      p.timeToFull == 65535 ? kNoData : std::to_string(p.timeToFull * 60));
        }
    }

    platform::testing::MessageBoxRecorder boxes_;
    QuentaEcAccess ec_;
    testing::FakeClock clock_;
    testing::RecordingHost host_;
    BatterySnapshot snapshot_;
    AppSettings settings_;
    PowerEventFanOut events_;
    // Declared last because it is constructed from the members above and holds on to them while it
    // runs; it is also destroyed before them.
    MonitorCycle cycle_{snapshot_, settings_, ec_, clock_, host_, events_};
};

// These properties do not come from the registers that SetPack writes. The design charge is 7800
// mAh in microampere-hours, whatever the full charge is at present.
TEST_F(PowerSupply, FourSuppliesOfTheSystem) {
    SetPower(0x0F);
    LetTheCacheAge();
    for (const char* name : {"ORVANE-A", "ORVANE-B", "ORVANE-C"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Property(name, "type"), "Battery");
        EXPECT_EQ(Property(name, "scope"), "System");
        EXPECT_EQ(Property(name, "technology"), "Li-ion");
        EXPECT_EQ(Property(name, "charge_full_design"), "7800000");
    }
    EXPECT_EQ(Property("ORVANE-AC", "type"), "Mains");
}

TEST_F(PowerSupply, FullChargingDischargingAbsentAndLowPacksShowWhatTeslShows) {
    // The same cycle runs through the three situations below, so the monitor also has to follow
    // the changes between them and not only start well in each.
    cycle_.StartMonitor();
    // Three full packs on the mains.
    SetPower(0x0F);
    LetTheCacheAge();
    ExpectMatchesTesl();
    // The literal values stand beside the comparison with Tesl, so an error that both sides share
    // would still be noticed.
    EXPECT_EQ(Property("ORVANE-A", "status"), "Full");
    EXPECT_EQ(Property("ORVANE-A", "capacity"), "100");
    EXPECT_EQ(Property("ORVANE-AC", "online"), "1");

    // A charging, B idle, partly charged, C absent.
    SetPack(
        PackId::A,
        {.remaining = 3121, .current = 1500, .status = 0, .temperature = 36, .minutesToFull = 113});
    // A at 3121 of 7800 is 40.01 percent and shows 40. B at 5000 of 7800 has external power but no
    // charging current to speak of, which Tesl shows as standby, so it must read "Not charging".
    SetPack(PackId::B, {.remaining = 5000, .current = 10, .status = 0});
    SetPower(0x07);
    LetTheCacheAge();
    ExpectMatchesTesl();
    EXPECT_EQ(Property("ORVANE-A", "status"), "Charging");
    EXPECT_EQ(Property("ORVANE-A", "capacity"), "40");
    EXPECT_EQ(Property("ORVANE-A", "time_to_full_now"), "6780");
    EXPECT_EQ(Property("ORVANE-A", "current_now"), "1500000");
    EXPECT_EQ(Property("ORVANE-B", "status"), "Not charging");
    EXPECT_EQ(Property("ORVANE-C", "present"), "0");

    // On battery: A discharging, B low, C back with the half percent that rounds up.
    SetPack(
        PackId::A,
        {.remaining = 5850, .full = 7700, .current = 800, .status = 0x40, .minutesToEmpty = 439});
    // The capacities exercise the rounding: A at 5850 of 7700 is 75.97 and shows 76, B at 234 of
    // 7800 is exactly 3, and C at 39 of 7800 is 0.5 and shows 1.
    SetPack(PackId::B, {.remaining = 234, .current = 600, .status = 0x40, .minutesToEmpty = 23});
    SetPack(PackId::C, {.remaining = 39, .current = 300, .status = 0x40, .minutesToEmpty = 4});
    SetPower(0x0E);
    LetTheCacheAge();
    ExpectMatchesTesl();
    EXPECT_EQ(Property("ORVANE-AC", "online"), "0");
    EXPECT_EQ(Property("ORVANE-A", "status"), "Discharging");
    EXPECT_EQ(Property("ORVANE-A", "capacity"), "76");
    // The register holds 800 without a sign; the supply reports a discharging current as negative
    // and, as with A above, a charging one as positive.
    EXPECT_EQ(Property("ORVANE-A", "current_now"), "-800000");
    EXPECT_EQ(Property("ORVANE-B", "capacity"), "3");
    EXPECT_EQ(Property("ORVANE-B", "time_to_empty_now"), "1380");
    EXPECT_EQ(Property("ORVANE-C", "capacity"), "1");
    EXPECT_EQ(Property("ORVANE-C", "model_name"), "ZAV780");
}

// The kernel's uevent socket, as udev reads it.
class UeventListener {
  public:
    // Create the listener before causing the change: the kernel does not repeat earlier events for
    // a new socket. From then on events queue in the socket, so a change may well happen before
    // WaitForChange is called.
    UeventListener() {
        fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        // 0 lets the kernel choose the socket's address, and group 1 is the one on which it sends
        // its own uevents.
        address.nl_pid = 0;
        address.nl_groups = 1;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            // A socket that cannot be bound is closed at once and marked with -1, so Ok() reports
            // it and the destructor does not close it a second time.
            close(fd_);
            fd_ = -1;
        }
    }
    ~UeventListener() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Waits (at most 15 s) for a change event of the supply that carries `line`.
    bool WaitForChange(const std::string& supply, const std::string& line) {
        // Events are taken from the queue in order, and those that do not match are dropped. Waits
        // therefore have to follow the order of the changes; an event passed over by one wait
        // cannot be found by the next.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Polling in steps of half a second lets the loop look at its deadline even when no
            // event arrives.
            if (poll(&p, 1, 500) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = recv(fd_, buffer, sizeof(buffer) - 1, 0);
            if (n <= 0)
                continue;
            std::vector<std::string> fields;
            // A message is a run of strings that each end in a zero byte. "ACTION=change" has 13
            // characters, so the next string starts 14 bytes further on.
            for (ssize_t i = 0; i < n;) {
                fields.emplace_back(buffer + i);
                i += static_cast<ssize_t>(fields.back().size()) + 1;
            }
            // The three conditions must hold within one message. Whole fields are compared, so an
            // event of ORVANE-AC is not taken for one of ORVANE-A.
            bool change = false, named = false, carries = false;
            for (const std::string& field : fields) {
                change = change || field == "ACTION=change";
                named = named || field == "POWER_SUPPLY_NAME=" + supply;
                carries = carries || field == line;
            }
            if (change && named && carries)
                return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
};

TEST_F(PowerSupply, APackRemovedAndInsertedAndTheMainsFlippingRaiseChangeEvents) {
    SetPower(0x0F);
    // The supplies must have seen all packs present first; only then is the next write a change
    // that raises an event.
    LetTheCacheAge();
    ASSERT_EQ(Property("ORVANE-B", "present"), "1");
    UeventListener events;
    ASSERT_TRUE(events.Ok()) << "no uevent socket";

    SetPower(0x0B);  // B out
    EXPECT_TRUE(events.WaitForChange("ORVANE-B", "POWER_SUPPLY_PRESENT=0"));
    // No wait is needed here, since the event means that the module has already taken in the new
    // state.
    EXPECT_EQ(Property("ORVANE-B", "present"), "0");
    SetPower(0x0F);  // B in
    EXPECT_TRUE(events.WaitForChange("ORVANE-B", "POWER_SUPPLY_PRESENT=1"));
    // The capacity after the insertion is given time for a fresh reading, because the event waited
    // for only has to carry the presence.
    LetTheCacheAge();
    EXPECT_EQ(Property("ORVANE-B", "capacity"), "100");

    SetPower(0x0E);  // the mains off
    EXPECT_TRUE(events.WaitForChange("ORVANE-AC", "POWER_SUPPLY_ONLINE=0"));
    SetPower(0x0F);
    EXPECT_TRUE(events.WaitForChange("ORVANE-AC", "POWER_SUPPLY_ONLINE=1"));

    // The uevent file carries the same.
    std::ifstream uevent(std::string(kClass) + "ORVANE-AC/uevent");
    std::stringstream text;
    text << uevent.rdbuf();
    // The line break is part of the search, so the value must be 1 and nothing longer.
    EXPECT_NE(text.str().find("POWER_SUPPLY_ONLINE=1\n"), std::string::npos) << text.str();
}

// The supplies' reads take the device's mutex per transaction as every client's requests do:
// with both under way, the simulated EC sees no transfer interleaved.
TEST_F(PowerSupply, ReadsAndClientsNeverInterleaveOnTheEc) {
    SetPower(0x0F);
    // A child reads the supplies while the parent writes registers, each for its own four seconds.
    // That spans several of the once-a-second refreshes, the moments at which the supplies reach
    // the EC.
    const pid_t reader = fork();
    if (reader == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end) {
            for (const char* name : {"ORVANE-A", "ORVANE-B", "ORVANE-C"})
                Property(name, "uevent");
        }
        // Leaves without running the rest of the tests in the child or flushing output copied from
        // the parent.
        _exit(0);
    }
    ASSERT_GT(reader, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int writes = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The temperature runs from 20 to 29, so the writes keep changing a register that the
        // supplies read.
        WriteRegister(r::kPackBaseA + r::kTemperature, static_cast<std::uint8_t>(20 + writes % 10));
        ++writes;
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    // A status of 0 means that the child ended by itself with exit code 0; a signal would give
    // another value.
    EXPECT_EQ(status, 0);
    EXPECT_GT(writes, 0);
    std::ifstream interleaved("/sys/module/orvane/parameters/sim_interleaved");
    std::string count;
    interleaved >> count;
    // Compared with 0 and not with an earlier count, so this also covers the transfers since the
    // module was loaded. If the file cannot be read, the text stays empty and the check fails.
    EXPECT_EQ(count, "0");
}

// A simulated unit on battery, for the README's picture: A and B discharging, C out.
void SetUnitForThePicture() {
    // 0x06 sets the bits of A and B only. A then holds 4524 of 7800, which is 58 percent, and B
    // 3432 of 7710, about 44.5 percent.
    SetName("ZAV780");
    SetPack(PackId::A, {.remaining = 4524,
                        .current = 1280,
                        .status = 0x40,
                        .temperature = 33,
                        .cycles = 41,
                        .minutesToEmpty = 212});
    SetPack(PackId::B, {.remaining = 3432,
                        .full = 7710,
                        .current = 1290,
                        .status = 0x40,
                        .temperature = 34,
                        .cycles = 57,
                        .minutesToEmpty = 160});
    SetPower(0x06);
}

// --bench: a reader that reads a pack's capacity back to back (the once-a-second refresh from
// the EC included) beside a plain sysfs attribute of the module (no EC behind it) and one
// read ioctl, in interleaved passes; rows of scripts/bench.sh's table.
double NanosecondsPer(int rounds, const std::function<void()>& work) {
    // The call through std::function adds the same small cost to the three things measured in
    // Bench.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           rounds;
}

// Writes the tab-separated form of a table row with no limit, so the verdict is always "info".
void Goal(const char* row, double measured, double baseline) {
    std::printf("KTEST-GOAL\t%s\t1 (guest)\t%.2fx (%.0f vs %.0f ns)\t-\tinfo\n", row,
                measured / baseline, measured, baseline);
}

int Bench() {
    SetName("ZAV780");
    for (PackId pack : kAllPacks)
        SetPack(pack, Pack{});
    SetPower(0x0F);
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    // Reading 100 for the full pack first makes sure that the supply answers with a value, so the
    // loops below do not time a failing read.
    if (fd < 0 || Property("ORVANE-A", "capacity") != "100")
        return 1;
    std::uint8_t record[3] = {0x00, 0x10, 0};
    orvane_ioc_call read{};
    read.input_length = 3;
    read.output_length = 3;
    read.input = reinterpret_cast<std::uintptr_t>(record);
    read.output = reinterpret_cast<std::uintptr_t>(record);
    // Opens the file anew each time, as a monitoring program would, because sysfs produces the
    // text for a read from the start of the file. The open and close are thus part of both sysfs
    // figures. The :: is needed because the local variable read hides the function.
    auto readFile = [](const char* path) {
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        char buffer[64];
        if (file >= 0) {
            [[maybe_unused]] const ssize_t n = ::read(file, buffer, sizeof(buffer));
            close(file);
        }
    };
    constexpr int kRounds = 4000;
    constexpr int kPasses = 5;
    double capacity = 0, plain = 0, ioctlRead = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        capacity +=
            NanosecondsPer(kRounds, [&] { readFile("/sys/class/power_supply/ORVANE-A/capacity"); });
        plain +=
            NanosecondsPer(kRounds, [&] { readFile("/sys/module/orvane/parameters/timed_waits"); });
        // The descriptor stays open across the rounds, so unlike the two file reads this figure
        // contains no open or close.
        ioctlRead += NanosecondsPer(kRounds, [&] { ioctl(fd, ORVANE_IOC_READ_BYTE, &read); });
    }
    close(fd);
    capacity /= kPasses;
    plain /= kPasses;
    ioctlRead /= kPasses;
    std::printf(
        "KTEST-BENCH per read: pack capacity from sysfs %.0f ns, plain module attribute %.0f "
        "ns, one EC read ioctl %.0f ns\n",
        capacity, plain, ioctlRead);
    // The first row shows what the supply adds to an ordinary attribute of the same module, the
    // second how its cached reading compares with one transfer to the EC.
    Goal("power supply property read (refresh included) vs plain sysfs attribute", capacity, plain);
    Goal("power supply property read vs one EC read ioctl", capacity, ioctlRead);
    return 0;
}

}  // namespace
}  // namespace tesl

// --unit: only sets the registers of the picture's unit; --bench: the read costs.
int main(int argc, char** argv) {
    // GoogleTest is not initialised in this mode, but it still records assertions that fail
    // outside a test. HasFailure turns them into the exit code, so a script learns when a register
    // could not be written.
    if (argc == 2 && std::string(argv[1]) == "--unit") {
        tesl::SetUnitForThePicture();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--bench")
        return tesl::Bench();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
