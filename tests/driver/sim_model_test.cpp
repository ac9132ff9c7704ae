// The battery model, the control language and the demo scenario, in simulated time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "sim/battery_model.h"
#include "sim/sim_controller.h"

namespace orvane::testing {
namespace {

using sim::Pack;

// Each test gets its own simulated EC and controller, so registers, packs and simulated time start
// afresh. ec_ is declared before sim_ because sim_ is built on it.
class ModelTest : public ::testing::Test {
  protected:
    ModelTest() : ec_(true), sim_(ec_) {}
    // Joins two registers into a 16-bit value, low byte at the lower address: 0x78 followed by
    // 0x1E gives 0x1E78, which is 7800.
    std::uint16_t Word(std::uint16_t address) {
        return static_cast<std::uint16_t>(ec_.Get(address) | (ec_.Get(address + 1) << 8));
    }
    std::string Run(const std::string& command) { return sim_.Execute(command); }
    // The charge of a pack as the battery manager computes it from the registers.
    int Percent(std::uint16_t base) {
        // Offset 0x20 holds the full-charge capacity and 0x1E the remaining charge. A removed pack
        // publishes a full capacity of 0, so the early return also keeps the division below from
        // dividing by zero.
        const std::uint16_t full = Word(base + 0x20);
        if (full == 0)
            return 0;
        // Adding 0.5 before the cast rounds to the nearest percent: 7700 of 7800 is 98.7 and gives
        // 99. The cap holds the result at 100 should the remaining charge exceed the full
        // capacity.
        const float p = static_cast<float>(Word(base + 0x1E)) / full * 100.0f;
        return std::min(100, static_cast<int>(static_cast<double>(p) + 0.5));
    }
    // This is the sum over packs A, B and C, not their average, so three full packs give 300.
    // Thresholds compared with it are on that scale.
    int TotalPercent() { return Percent(0x0700) + Percent(0x0780) + Percent(0x0740); }

    sim::SimulatedEc ec_;
    sim::SimController sim_;
};

TEST_F(ModelTest, PublishesTheRegisterMap) {
    ASSERT_EQ(Run("battery on"), "ok");
    EXPECT_EQ(ec_.Get(0x0010), 0x0F);  // external power, packs A, B and C
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ec_.Get(static_cast<std::uint16_t>(0x0400 + i)), sim::kProductPackName[i]);
    }
    // The three packs have register blocks of the same layout, at 0x0700 for A, 0x0780 for B and
    // 0x0740 for C; the offsets below hold for each.
    for (std::uint16_t base : {0x0700, 0x0780, 0x0740}) {
        EXPECT_EQ(Word(base + 0x20), 7800);  // low byte at the even address
        EXPECT_EQ(ec_.Get(base + 0x20), 7800 & 0xFF);
        EXPECT_EQ(Word(base + 0x1E), 7800);
        EXPECT_EQ(ec_.Get(base + 0x3B), 6);
        EXPECT_EQ(Word(base + 0x24), 0xFFFF);  // not discharging: no time to empty
        EXPECT_LE(Word(base + 0x14), 10);      // full on external power: standby
    }
}

TEST_F(ModelTest, DischargesWithoutExternalPower) {
    ASSERT_EQ(Run("battery load 3000"), "ok");
    ASSERT_EQ(Run("external off"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    ASSERT_EQ(Run("battery advance 360"), "ok");  // 1000 mA per pack for 0.1 h
    // Bit 0 is external power and bits 1 to 3 are the packs, so 0x0F without external power
    // becomes 0x0E.
    EXPECT_EQ(ec_.Get(0x0010), 0x0E);
    // 1000 mA for 0.1 h takes 100 mAh from the 7800 the pack started with.
    EXPECT_EQ(Word(0x071E), 7700);
    EXPECT_EQ(Word(0x0714), 1000);
    EXPECT_NE(ec_.Get(0x072C) & 0x40, 0);  // discharging
    // The time to empty is in minutes: 7.7 h is 462. The time to full at offset 0x26 has no
    // meaning while discharging and reads 0xFFFF.
    EXPECT_EQ(Word(0x0724), 462);          // 7700 mAh at 1000 mA
    EXPECT_EQ(Word(0x0726), 0xFFFF);
    EXPECT_GT(ec_.Get(0x073A), 25);  // warmer under load
}

TEST_F(ModelTest, ChangesShowAtOnceWithoutWaitingForTheClock) {
    ASSERT_EQ(Run("external off"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    // No time is advanced in this test, so the registers must follow the commands themselves. 2000
    // / 3 is 666.7, published rounded to 667.
    EXPECT_EQ(Word(0x0714), 667);  // the default 2000 mA load shared by three packs
    EXPECT_NE(ec_.Get(0x072C) & 0x40, 0);
    ASSERT_EQ(Run("pack C remove"), "ok");
    EXPECT_EQ(Word(0x0714), 1000);  // the load is shared by the two packs left
}

TEST_F(ModelTest, ChargesOnExternalPower) {
    ASSERT_EQ(Run("battery charge 1500"), "ok");
    ASSERT_EQ(Run("pack B percent 50"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    ASSERT_EQ(Run("battery advance 1"), "ok");
    // The current register holds a magnitude; bit 0x40 at offset 0x2C tells the direction, and it
    // is clear while charging.
    EXPECT_EQ(Word(0x0794), 1500);
    EXPECT_EQ(ec_.Get(0x07AC) & 0x40, 0);
    // 3900 / 1500 is 2.6 h, or 156 minutes. The one second already charged adds less than half a
    // mAh, which rounding absorbs.
    EXPECT_EQ(Word(0x07A6), 156);  // 3900 mAh missing at 1500 mA
    EXPECT_EQ(Word(0x07A4), 0xFFFF);
    EXPECT_LE(Word(0x0714), 10);  // pack A is full
}

TEST_F(ModelTest, PacksComeAndGo) {
    ASSERT_EQ(Run("battery on"), "ok");
    ASSERT_EQ(Run("pack B remove"), "ok");
    // Only bit 2, pack B's, goes out: 0x0F becomes 0x0B. Its capacity register drops to 0 as well
    // and comes back when the pack is inserted.
    EXPECT_EQ(ec_.Get(0x0010), 0x0B);
    EXPECT_EQ(Word(0x07A0), 0);
    ASSERT_EQ(Run("pack B insert"), "ok");
    EXPECT_EQ(ec_.Get(0x0010), 0x0F);
    EXPECT_EQ(Word(0x07A0), 7800);
}

TEST_F(ModelTest, CycleCountGrowsWithEachFullCapacityDelivered) {
    // Starting at 499 makes a single completed cycle visible as 500. With B and C out, pack A
    // carries the whole load, and 1000 mA for 3600 s delivers exactly its 1000 mAh.
    ASSERT_EQ(Run("pack A cycles 499"), "ok");
    ASSERT_EQ(Run("pack B remove"), "ok");
    ASSERT_EQ(Run("pack C remove"), "ok");
    ASSERT_EQ(Run("pack A full 1000"), "ok");
    ASSERT_EQ(Run("battery load 1000"), "ok");
    ASSERT_EQ(Run("external off"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    ASSERT_EQ(Run("battery advance 3600"), "ok");
    EXPECT_EQ(Word(0x072E), 500);
    EXPECT_EQ(Word(0x071E), 0);
    EXPECT_NE(ec_.Get(0x072C) & 0x10, 0);  // fully discharged
}

// Ageing: each completed cycle takes the pack's wear off its full-charge capacity (fractions
// add up), and the power swing keeps the packs cycling without anyone switching the power.
TEST_F(ModelTest, WearLowersTheFullChargeCapacityPerCycleWhileTheSwingCyclesThePacks) {
    // With A as the only pack, the full load and a small capacity complete a cycle in few
    // simulated hours.
    ASSERT_EQ(Run("pack B remove"), "ok");
    ASSERT_EQ(Run("pack C remove"), "ok");
    ASSERT_EQ(Run("pack A full 1000"), "ok");
    ASSERT_EQ(Run("pack A wear 2.5"), "ok");
    ASSERT_EQ(Run("battery load 1000"), "ok");
    ASSERT_EQ(Run("battery charge 1000"), "ok");
    ASSERT_EQ(Run("battery swing 10 90"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    bool sawCharging = false;
    bool sawDischarging = false;
    // Five simulated days in steps of an hour. External power is sampled only after each step, and
    // both states must turn up at least once.
    for (int hour = 0; hour < 5 * 24; ++hour) {
        ASSERT_EQ(Run("battery advance 3600"), "ok");
        sawCharging = sawCharging || (ec_.Get(0x0010) & 0x01) != 0;
        sawDischarging = sawDischarging || (ec_.Get(0x0010) & 0x01) == 0;
    }
    EXPECT_TRUE(sawCharging && sawDischarging);
    const int cycles = Word(0x072E);
    EXPECT_GT(cycles, 30);
    // The integer division drops the half mAh of an odd count: 31 cycles wear off 77.5 mAh, 77 are
    // taken off, and 923 remain.
    EXPECT_EQ(Word(0x0720), 1000 - cycles * 5 / 2);  // 2.5 mAh a cycle, whole mAh taken off
    ASSERT_EQ(Run("battery swing off"), "ok");
    ASSERT_EQ(Run("external on"), "ok");
    // Ten hours at 1000 mA fill a pack of at most 1000 mAh well past the swing's upper bound, so a
    // swing still at work would have had cause to cut the power.
    ASSERT_EQ(Run("battery advance 36000"), "ok");
    EXPECT_EQ(ec_.Get(0x0010) & 0x01, 1) << "without the swing the power stays as set";
}

TEST_F(ModelTest, AgeingScenarioWearsPackAUnderHalfItsCapacityInAQuarterOfAnHour) {
    std::string error;
    ASSERT_TRUE(sim_.LoadScenario(std::string(ORVANE_SCENARIO_DIR) + "/ageing.scn", error))
        << error;
    const auto fullA = [this] { return Word(0x0720); };
    const std::uint16_t start = fullA();
    // 1800 ticks of half a second make 15 minutes of real time; the speed factor decides how much
    // simulated time that covers.
    for (int i = 0; i < 15 * 60 * 2; ++i)
        sim_.Tick(0.5);
    EXPECT_LT(fullA(), 7800 / 2) << "from " << start;
    EXPECT_GT(Word(0x072E), 100);
}

TEST_F(ModelTest, TimelineRunsAtItsSimulatedMoment) {
    ASSERT_EQ(Run("external off"), "ok");
    ASSERT_EQ(Run("battery on"), "ok");
    ASSERT_EQ(Run("at 100 external on"), "ok");
    // The clock stops at 99 s, just short of the entry, and the next advance carries it to 101 s,
    // past it.
    ASSERT_EQ(Run("battery advance 99"), "ok");
    EXPECT_EQ(ec_.Get(0x0010) & 0x01, 0);
    ASSERT_EQ(Run("battery advance 2"), "ok");
    EXPECT_EQ(ec_.Get(0x0010) & 0x01, 1);
}

TEST_F(ModelTest, SpeedFactorScalesRealTime) {
    ASSERT_EQ(Run("battery speed 60"), "ok");
    sim_.Tick(0.5);
    // Half a real second at factor 60 is 30 simulated seconds. At factor 0 even a ten-second tick
    // adds nothing.
    EXPECT_DOUBLE_EQ(sim_.SimulatedSeconds(), 30.0);
    ASSERT_EQ(Run("battery speed 0"), "ok");  // paused
    sim_.Tick(10);
    EXPECT_DOUBLE_EQ(sim_.SimulatedSeconds(), 30.0);
}

TEST_F(ModelTest, DemoScenarioReachesWarningThenShutdownThenPowerReturns) {
    std::string error;
    ASSERT_TRUE(sim_.LoadScenario(std::string(ORVANE_SCENARIO_DIR) + "/demo-discharge.scn", error))
        << error;
    // -1 means not seen yet. Each variable keeps the first moment its condition held, and one that
    // never did fails the checks after the loop.
    double underTen = -1;
    double underSeven = -1;
    double powerBack = -1;
    for (double t = 0.5; t <= 200; t += 0.5) {
        sim_.Tick(0.5);
        const int total = TotalPercent();
        // The total is the sum of three percentages, so below 10 means packs at about 3 percent
        // each.
        if (underTen < 0 && total < 10)
            underTen = t;
        if (underSeven < 0 && total < 7)
            underSeven = t;
        if (powerBack < 0 && (ec_.Get(0x0010) & 0x01) != 0)
            powerBack = t;
    }
    EXPECT_GE(underTen, 20.0);
    EXPECT_LE(underTen, 90.0);
    // Strictly later: the total must spend at least one tick between the two thresholds, not fall
    // through both at once.
    EXPECT_GT(underSeven, underTen);
    EXPECT_LE(underSeven, 120.0);
    EXPECT_GT(powerBack, underSeven);
    EXPECT_EQ(ec_.Get(0x0010) & 0x0E, 0x0E);  // all three packs stayed in
}

TEST_F(ModelTest, BadCommandsAreRefusedWithAReason) {
    // Besides unknown words, these cover values out of range, writes running past 0xFFFF, reversed
    // bounds, missing arguments, an unclosed quote and an entry nested in another.
    for (const char* bad : {"frobnicate",
                            "set",
                            "set 0x10000 1",
                            "set 0x10 0x100",
                            "set 0xFFFF 1 2",
                            "get 0x10 0",
                            "get 0x10 5000",
                            "fill 0x20 0x10 0",
                            "fault",
                            "fault stale 300",
                            "fault silent-after -1",
                            "battery speed fast",
                            "battery speed 20000",
                            "battery advance 1e7",
                            "pack D insert",
                            "pack A percent 101",
                            "pack A wear -1",
                            "pack A wear lots",
                            "battery swing 90 10",
                            "battery swing 10 101",
                            "external maybe",
                            "at soon external on",
                            "at 5 at 6 ping",
                            "set 0x10 \"open",
                            "word 0xFFFF 1"}) {
        EXPECT_TRUE(Run(bad).starts_with("error ")) << bad;
    }
}

TEST_F(ModelTest, BytesTextWordsAndFills) {
    // Quoted text and numeric bytes mix in one command; the blank inside the quotes is kept as
    // 0x20, and the rest of the line after # is ignored.
    EXPECT_EQ(Run("set 0x0400 \"AB C\" 0x44  # comment"), "ok");
    EXPECT_EQ(Run("get 0x0400 5"), "ok 0x41 0x42 0x20 0x43 0x44");
    EXPECT_EQ(Run("word 0x0720 7800"), "ok");
    EXPECT_EQ(Run("get 0x0720 2"), "ok 0x78 0x1E");
    EXPECT_EQ(Run("fill 0x0100 0x0103 0xAA"), "ok");
    // The fill includes both ends, so four bytes change. Reading from 0x00FF shows the neighbours
    // on either side still 0.
    EXPECT_EQ(Run("get 0x00FF 6"), "ok 0x00 0xAA 0xAA 0xAA 0xAA 0x00");
    EXPECT_EQ(Run("   "), "ok");
    // Registers touched through the control language do not count as EC reads or writes.
    EXPECT_EQ(Run("stats"), "ok reads 0 writes 0 interleaved 0 abandoned 0");
}

TEST_F(ModelTest, RandomCommandLinesGetAnAnswerAndNeverBreakTheSimulator) {
    const std::vector<std::string> words = {
        "set",     "get",   "word", "fill", "fault", "battery", "external",  "pack",  "at",
        "stats",   "ping",  "A",    "B",    "on",    "off",     "advance",   "speed", "0x10",
        "0xFFFF",  "65536", "-1",   "1e9",  "\"",    "\"x\"",   "data-lost", "slow",  "stale",
        "percent", "nan",   "0x",   "",     "#",     "insert",  "remove",    "clear", "99999999"};
    // The fixed seed yields the same lines on every run, so a failure can be reproduced.
    std::mt19937 random(4);
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int count = static_cast<int>(random() % 6);
        for (int w = 0; w < count; ++w)
            line += words[random() % words.size()] + " ";
        const std::string reply = Run(line);
        EXPECT_TRUE(reply == "ok" || reply.starts_with("ok ") || reply.starts_with("error "))
            << line << " -> " << reply;
    }
    // Whatever state the random commands left behind, a reset has to clear the registers.
    EXPECT_EQ(Run("reset"), "ok");
    EXPECT_EQ(Run("get 0x0010"), "ok 0x00");
}

TEST_F(ModelTest, ScenarioErrorsNameTheLine) {
    const std::string path = ::testing::TempDir() + "/broken.scn";
    std::ofstream(path) << "# fine\nset 0x10 1\nset 0x10 nonsense\n";
    std::string error;
    EXPECT_FALSE(sim_.LoadScenario(path, error));
    EXPECT_NE(error.find("broken.scn:3:"), std::string::npos) << error;
    EXPECT_FALSE(sim_.LoadScenario(path + ".missing", error));
}

}  // namespace
}  // namespace orvane::testing
