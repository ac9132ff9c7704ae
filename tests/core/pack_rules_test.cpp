// The packs' rules of the kernel module's power supplies (driver/core/orvane_pack.c) held to
// Tesl's: the same registers, the same percent, state and name as the monitor cycle shows.
#include "orvane_pack.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "manager/core/monitor_cycle.h"
#include "manager/core/pack_registers.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/core/support/fake_clock.h"
#include "tests/core/support/fake_ec.h"
#include "tests/core/support/recording_host.h"

namespace tesl {
namespace {

namespace r = registers;

// One register map, written down twice.
static_assert(ORVANE_POWER_STATUS == r::kPowerStatus);
static_assert(ORVANE_POWER_EXTERNAL == r::kExternalPowerBit);
static_assert(ORVANE_PACK_PRESENT(ORVANE_PACK_A) == r::PresentBit(PackId::A));
static_assert(ORVANE_PACK_PRESENT(ORVANE_PACK_B) == r::PresentBit(PackId::B));
static_assert(ORVANE_PACK_PRESENT(ORVANE_PACK_C) == r::PresentBit(PackId::C));
// Each per-pack register sits at a base plus an offset, as Load forms base + kPackStatus, so one
// wrong base would shift a whole pack even while the offsets below still matched.
static_assert(ORVANE_PACK_BASE_A == r::kPackBaseA);
static_assert(ORVANE_PACK_BASE_B == r::kPackBaseB);
static_assert(ORVANE_PACK_BASE_C == r::kPackBaseC);
static_assert(ORVANE_PACK_CURRENT == r::kCurrent);
static_assert(ORVANE_PACK_REMAINING == r::kRemainingCapacity);
static_assert(ORVANE_PACK_FULL_CHARGE == r::kFullChargeCapacity);
static_assert(ORVANE_PACK_TIME_TO_EMPTY == r::kTimeToEmpty);
static_assert(ORVANE_PACK_TIME_TO_FULL == r::kTimeToFull);
static_assert(ORVANE_PACK_STATUS == r::kPackStatus);
static_assert(ORVANE_PACK_CYCLE_COUNT == r::kCycleCount);
static_assert(ORVANE_PACK_TEMPERATURE == r::kTemperature);
static_assert(ORVANE_PACK_NAME_LENGTH == r::kNameLength);
static_assert(ORVANE_PACK_DISCHARGING == r::kDischargingBit);
static_assert(ORVANE_PACK_NAME_CHARS == r::kPackNameChars);
static_assert(ORVANE_PACK_NAME_BYTES == r::kPackNameBytes);
static_assert(ORVANE_PACK_NOMINAL_MAH == kNominalPackCapacity);
static_assert(ORVANE_PACK_STANDBY_CURRENT == kStandbyCurrentLimit);
// The tests compare the two state enums by integer value, so these numbers must stay equal;
// renumbering either side stops the build here.
static_assert(ORVANE_PACK_IN_USE == static_cast<int>(PackState::InUse));
static_assert(ORVANE_PACK_STANDBY == static_cast<int>(PackState::Standby));
static_assert(ORVANE_PACK_CHARGING == static_cast<int>(PackState::Charging));

// One row feeds the same raw registers to both readers and also holds the expected answers, so the
// two agreeing on a wrong value still fails.
struct PackCase {
    const char* what;
    PackId pack;
    std::uint16_t remaining;
    std::uint16_t full;
    std::uint16_t current;
    std::uint16_t status;
    std::uint8_t temperature;
    // 65535 minutes stands for no estimate. 65534 is still a time: the hot pack row's
    // minutesToFull has to come out as 3932040 seconds.
    std::uint16_t minutesToEmpty;
    std::uint16_t minutesToFull;
    // May disagree with the text in name: a length of 9 over "ZAV7801" still yields six
    // characters, and a length of 0 yields none, whatever bytes are there.
    std::uint8_t nameLength;
    const char* name;  // Latin-1 bytes at 0x0400
    // What the power supply reports.
    int percent;
    orvane_pack_supply_status supplyStatus;
    const char* modelName;
};

const PackCase kPackCases[] = {
    {"full on mains", PackId::A, 7800, 7800, 4, 0x20, 27, 65535, 65535, 6, "ZAV780", 100,
     ORVANE_SUPPLY_FULL, "ZAV780"},
    {"charging", PackId::B, 3120, 7800, 1500, 0x00, 35, 65535, 112, 6, "ZAV780", 40,
     ORVANE_SUPPLY_CHARGING, "ZAV780"},
    {"discharging", PackId::C, 5850, 7700, 800, 0x40, 31, 439, 65535, 6, "ZAV780", 76,
     ORVANE_SUPPLY_DISCHARGING, "ZAV780"},
    {"low", PackId::A, 234, 7800, 600, 0x40, 29, 23, 65535, 6, "ZAV780", 3,
     ORVANE_SUPPLY_DISCHARGING, "ZAV780"},
    {"idle, partly charged", PackId::B, 5000, 7800, 10, 0x40, 25, 65535, 65535, 6, "ZAV780", 64,
     ORVANE_SUPPLY_NOT_CHARGING, "ZAV780"},
    {"just above the idle current", PackId::C, 5000, 7800, 11, 0x00, 25, 65535, 900, 6, "ZAV780",
     64, ORVANE_SUPPLY_CHARGING, "ZAV780"},
    {"half a percent rounds up", PackId::A, 1, 200, 300, 0x40, 20, 1, 65535, 6, "ZAV780", 1,
     ORVANE_SUPPLY_DISCHARGING, "ZAV780"},
    {"where single precision rounds down", PackId::B, 21, 40, 300, 0x40, 20, 5, 65535, 6, "ZAV780",
     52, ORVANE_SUPPLY_DISCHARGING, "ZAV780"},
    {"remaining above full", PackId::C, 7900, 7800, 3, 0x00, 45, 65535, 65535, 6, "ZAV780", 100,
     ORVANE_SUPPLY_FULL, "ZAV780"},
    {"hot pack, status high byte set", PackId::A, 3900, 7800, 2000, 0xFF00, 200, 65535, 65534, 6,
     "ZAV780", 50, ORVANE_SUPPLY_CHARGING, "ZAV780"},
    {"a Latin-1 name", PackId::B, 3900, 7800, 700, 0x40, 30, 300, 65535, 5, "Z\xC4V\xFF\x41", 50,
     ORVANE_SUPPLY_DISCHARGING,
     "Z\xC3\x84V\xC3\xBF"
     "A"},
    {"a name cut at six", PackId::C, 3900, 7800, 700, 0x40, 30, 300, 65535, 9, "ZAV7801", 50,
     ORVANE_SUPPLY_DISCHARGING, "ZAV780"},
    {"a zero ends the name", PackId::A, 3900, 7800, 700, 0x40, 30, 300, 65535, 6, "ZA", 50,
     ORVANE_SUPPLY_DISCHARGING, "ZA"},
    {"no name", PackId::B, 3900, 7800, 700, 0x40, 30, 300, 65535, 0, "ZAV780", 50,
     ORVANE_SUPPLY_DISCHARGING, ""},
};

class PackRulesTest : public ::testing::TestWithParam<PackCase> {
  protected:
    void Load(const PackCase& c) {
        const std::uint16_t base = r::PackBase(c.pack);
        ec.SetPack(c.pack, c.remaining, c.full, c.current, false);
        // Written after SetPack so that the row's whole status word stands, including bits a
        // single flag can't express: 0xFF00 must still read as charging.
        ec.SetWord(base + r::kPackStatus, c.status);
        ec.SetByte(base + r::kTemperature, c.temperature);
        ec.SetWord(base + r::kTimeToEmpty, c.minutesToEmpty);
        ec.SetWord(base + r::kTimeToFull, c.minutesToFull);
        // The count is the same in each row but not zero, so a side that left its field at 0 would
        // differ from one that read the register.
        ec.SetWord(base + r::kCycleCount, 417);
        ec.SetByte(base + r::kNameLength, c.nameLength);
        ec.SetName(c.name);
        ec.SetExternalPower(c.supplyStatus == ORVANE_SUPPLY_CHARGING);
    }
    // One working tick of Tesl's monitor.
    const PackReading& TeslReads(PackId pack) {
        // A tick may be an idle one, which tickPhase tells, and then a second tick does the
        // reading. The returned reference points into the fixture's snapshot, so copy a value out
        // before ticking again if the old one is needed.
        cycle.StartMonitor();
        cycle.MonitorTick(kCycleTimerId);
        if (!cycle.Latches().tickPhase)
            cycle.MonitorTick(kCycleTimerId);
        return snapshot.pack(pack);
    }
    // The module's read of the same registers.
    bool ModuleReads(PackId pack, orvane_pack_regs& regs) {
        // A lambda without captures converts to a plain function pointer, so the fake travels
        // through ctx instead. The pack crosses over by number, which requires PackId and
        // orvane_pack_id to number the packs alike.
        return orvane_pack_read(
            [](void* ctx, std::uint16_t address, std::uint8_t* value) {
                return static_cast<testing::FakeEc*>(ctx)->ReadByte(address, *value);
            },
            &ec, static_cast<orvane_pack_id>(pack), &regs);
    }

    platform::testing::MessageBoxRecorder boxes;
    testing::FakeEc ec;
    testing::FakeClock clock;
    testing::RecordingHost host;
    BatterySnapshot snapshot;
    AppSettings settings;
    PowerEventFanOut events;
    // Built from the members above it. Members are initialised in the order they are declared, so
    // this one has to stay last.
    MonitorCycle cycle{snapshot, settings, ec, clock, host, events};
};

TEST_P(PackRulesTest, TheModuleReportsWhatTeslShows) {
    const PackCase& c = GetParam();
    Load(c);
    const PackReading& tesl = TeslReads(c.pack);
    ASSERT_TRUE(tesl.present);

    orvane_pack_regs regs{};
    ASSERT_TRUE(ModuleReads(c.pack, regs));
    orvane_pack_values values{};
    // The 0 is the last known percent, used when the registers give none. No row expects 0, so a
    // fallback taken by mistake would show.
    orvane_pack_evaluate(&regs, 0, &values);

    EXPECT_EQ(values.percent, tesl.percent);
    EXPECT_EQ(static_cast<int>(values.state), static_cast<int>(tesl.state));
    EXPECT_EQ(std::string(values.model_name), tesl.packName);
    EXPECT_EQ(values.cycle_count, tesl.cycleCount);
    // Tenths of a degree: 27 becomes 270. The hot pack's 200 has to become 2000, which a signed
    // byte would turn negative.
    EXPECT_EQ(values.temp_tenths, tesl.temperature * 10);
    EXPECT_EQ(values.charge_now_uah, tesl.remainingCapacity * 1000);
    EXPECT_EQ(values.charge_full_uah, tesl.fullChargeCapacity * 1000);
    EXPECT_EQ(values.has_time_to_empty, tesl.timeToEmpty != 65535);
    EXPECT_EQ(values.has_time_to_full, tesl.timeToFull != 65535);
    // The seconds are compared only when the flag says there is an estimate; without one their
    // value is left open.
    if (values.has_time_to_empty) {
        EXPECT_EQ(values.time_to_empty_s, tesl.timeToEmpty * 60);
    }
    if (values.has_time_to_full) {
        EXPECT_EQ(values.time_to_full_s, tesl.timeToFull * 60);
    }

    EXPECT_EQ(values.percent, c.percent);
    EXPECT_EQ(values.supply_status, c.supplyStatus);
    EXPECT_STREQ(values.model_name, c.modelName);
    // The design charge ignores the pack's own full capacity: rows with a full charge of 200 or 40
    // mAh expect 7800000 too.
    EXPECT_EQ(values.charge_full_design_uah, 7800000);
    // Only a pack in use has a negative current: 800 mA discharging gives -800000, 1500 mA
    // charging gives 1500000, and the idle row's 10 mA stays positive although its status is 0x40.
    EXPECT_EQ(values.current_now_ua,
              (values.state == ORVANE_PACK_IN_USE ? -1000 : 1000) * static_cast<int>(c.current));
}

INSTANTIATE_TEST_SUITE_P(Registers, PackRulesTest, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& param) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores here, and the
                             // names must be unique, so two descriptions may not differ in
                             // punctuation alone. The cast is needed because isalnum is undefined
                             // for a negative char.
                             for (const char* ch = param.param.what; *ch; ++ch)
                                 name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                             return name;
                         });

// A full-charge capacity of 0 gives no percent: Tesl keeps the last one, as the module does.
TEST_F(PackRulesTest, AZeroFullChargeCapacityKeepsTheLastPercent) {
    // 2730 of 7800 is exactly 35 percent. This test has no parameter, so GetParam can't be called
    // in it.
    ec.SetPack(PackId::C, 2730, 7800, 500, true);
    const int before = TeslReads(PackId::C).percent;
    ASSERT_EQ(before, 35);
    ec.SetWord(r::kPackBaseC + r::kFullChargeCapacity, 0);
    // Two ticks, since one alone may be idle and would leave the percent untouched without proving
    // anything.
    cycle.MonitorTick(kCycleTimerId);
    cycle.MonitorTick(kCycleTimerId);
    EXPECT_EQ(snapshot.pack(PackId::C).percent, before);

    orvane_pack_regs regs{};
    ASSERT_TRUE(ModuleReads(PackId::C, regs));
    orvane_pack_values values{};
    orvane_pack_evaluate(&regs, before, &values);
    EXPECT_EQ(values.percent, before);
    // -1 marks "no percent", which keeps it apart from an empty pack's 0.
    EXPECT_EQ(orvane_pack_percent(2730, 0), -1);
}

// A read that fails fails the whole read, as it fails Tesl's tick.
TEST_F(PackRulesTest, AFailedReadFailsThePack) {
    ec.ForceOpen();
    ec.SetPack(PackId::B, 3900, 7800, 500, true);
    // The fault sits on the second byte of the current's word, so checking only the first byte's
    // result would miss it.
    ec.Fail(r::kPackBaseB + r::kCurrent + 1);
    orvane_pack_regs regs{};
    EXPECT_FALSE(ModuleReads(PackId::B, regs));
    EXPECT_FALSE(ModuleReads(PackId::B, regs));
    ec.Heal(r::kPackBaseB + r::kCurrent + 1);
    EXPECT_TRUE(ModuleReads(PackId::B, regs));
    // 500 is 0x01F4: both bytes are non-zero, so losing either one changes the value.
    EXPECT_EQ(regs.current_ma, 500);
}

// The integer percent is Tesl's single-precision one bit for bit, over every pair of
// capacities up to 2000 mAh and a spread of larger ones (where the ratio stays at or below 1,
// and a little above).
TEST(PackPercentTest, MatchesTeslsPercent) {
    int compared = 0;
    auto check = [&](int full) {
        // Going 8 past full covers the cap at 100. The 65535 limit matters for the largest
        // capacity, where 65543 would wrap to 7 in the cast.
        for (int remaining = 0; remaining <= full + 8 && remaining <= 65535; ++remaining) {
            // A failed ASSERT returns from the lambda only, so the remaining capacities are still
            // checked.
            ASSERT_EQ(orvane_pack_percent(static_cast<std::uint16_t>(remaining),
                                          static_cast<std::uint16_t>(full)),
                      PackPercent(remaining, full))
                << remaining << " of " << full;
            ++compared;
        }
    };
    for (int full = 1; full <= 2000; ++full)
        check(full);
    for (int full = 2001; full <= 65535; full += 4999)
        check(full);
    // The steps of 4999 from 2001 miss both the nominal capacity and the largest 16-bit one.
    check(7800);
    check(65535);
    // The first loop alone makes 2019000 comparisons, so cutting it short noticeably can fail
    // here.
    EXPECT_GT(compared, 2000000);
}

}  // namespace
}  // namespace tesl
