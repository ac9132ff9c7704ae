// The packs' health the unit's fleet link publishes, read from a real battery history file.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/history/history_store.h"
#include "manager/host/unit_services.h"
#include "tests/core/support/temp_dir.h"

namespace tesl {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kStart = 1'800'000'000 / kDay * kDay;

history::HistoryRow Row(std::int64_t line, std::int64_t time, double fcc, double cycles) {
    history::HistoryRow row;
    row.lineId = line;
    row.time = time;
    row.fullChargeCapacity = {fcc, fcc, fcc};
    row.cycleCount = {cycles, cycles, cycles};
    row.temperature = {30, 30, 30};
    row.percent = {80, 80, 80};
    row.state = PackState::InUse;
    return row;
}

TEST(FleetHealthSource, EachSlotGivesTheFiguresOfItsLatestPack) {
    testing::TempDir dir;
    const std::string path = dir.Path() + "/history.sqlite";
    {
        auto opened = history::HistoryStore::Open(path, history::OpenMode::ReadWrite);
        ASSERT_TRUE(opened.store) << opened.problem;
        history::HistoryStore& store = *opened.store;
        // Slot A: a worn pack, then the fresh one that replaced it.
        const std::int64_t worn = store.AddLine(PackId::A, "ZAV780", kStart);
        const std::int64_t fresh = store.AddLine(PackId::A, "ZAV781", kStart + 20 * kDay);
        // Slot B: a pack losing 1 % of the nominal capacity a day for 30 days.
        const std::int64_t fading = store.AddLine(PackId::B, "ZAV780", kStart);
        std::vector<history::HistoryRow> rows = {Row(worn, kStart, 3000, 900),
                                                 Row(worn, kStart + kDay, 2990, 901),
                                                 Row(fresh, kStart + 21 * kDay, 7722, 2)};
        for (int day = 0; day <= 30; ++day)
            rows.push_back(Row(fading, kStart + day * kDay, 7800 - 78.0 * day, 100 + day));
        ASSERT_TRUE(store.AppendMinuteRows(rows)) << store.LastError();
    }
    const fleet::PackHealthSet health = ReadFleetHealth(path, 50);
    ASSERT_TRUE(health[0]);
    EXPECT_NEAR(*health[0]->capacityPercent, 99.0, 1e-9) << "the fresh pack's, not the worn one's";
    EXPECT_FALSE(health[0]->alreadyUnderFccUnder);
    ASSERT_TRUE(health[1]);
    EXPECT_NEAR(*health[1]->capacityPercent, 70.0, 1e-9);
    ASSERT_TRUE(health[1]->fadePerMonth);
    EXPECT_NEAR(*health[1]->fadePerMonth, 30.44, 0.01);
    ASSERT_TRUE(health[1]->crossesFccUnderAt);
    // From 70 % at the last row, 20 points more at 1 a day.
    EXPECT_NEAR(static_cast<double>(*health[1]->crossesFccUnderAt - (kStart + 30 * kDay)),
                20.0 * kDay, 60.0);
    EXPECT_FALSE(health[2]) << "slot C never held a pack";

    // No history (not recorded yet, or switched off): nothing, and no file made.
    const std::string none = dir.Path() + "/none/history.sqlite";
    const fleet::PackHealthSet nothing = ReadFleetHealth(none, 50);
    EXPECT_FALSE(nothing[0] || nothing[1] || nothing[2]);
    EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
}  // namespace tesl
