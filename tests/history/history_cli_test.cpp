// `tesl --history` and `tesl --health`: their arguments, and their output over a small store.
#include "manager/history/history_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "manager/history/history_store.h"
#include "tests/core/support/temp_dir.h"

namespace tesl::history {
namespace {

// 1,800,000,000 s is 20833 whole days and 28800 s, that is 2027-01-15T08:00:00Z. The dates
// expected below, both parsed and printed, are worked out from it, so they must change together
// with it.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(HistoryArguments, BadArgumentsSayWhatIsWrong) {
    struct Case {
        bool health;
        std::vector<std::string> args;
        const char* problem;
    };
    // The same option can be right for one command and wrong for the other: csv is a format of the
    // history but not of the health report. 2026-02-30 and 25:00 have the right shape and still
    // must fail, so the parser has to check the calendar and the clock, not just the digits.
    const Case cases[] = {
        {false, {"--pack", "D"}, "--pack takes A, B or C, not D"},
        {false, {"--pack"}, "--pack needs a value"},
        {false, {"--since", "yesterday"}, "--since takes a date"},
        {false, {"--since", "2026-02-30"}, "--since takes a date"},
        {false, {"--since", "2026-12-21T25:00"}, "--since takes a date"},
        {false, {"--format", "xml"}, "--format takes csv or json, not xml"},
        {true, {"--format", "csv"}, "--format takes text or json, not csv"},
        {true, {"--plot", "x.png"}, "unknown option --plot"},
        {false, {"--resolution", "weekly"}, "--resolution takes minute, hourly, daily or finest"},
        {false, {"--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseHistoryArguments(c.health, c.args, kNow, &problem));
        // Looks for a part of the message, so the text around it may change without breaking the
        // test.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(HistoryArguments, DatesAndDaysBack) {
    struct Case {
        const char* since;
        std::int64_t expected;
    };
    // The integer division drops the time of day: 1,800,000,000 becomes 1,799,971,200, the
    // midnight before kNow. Adding 8 * 3600 gives kNow again. The third case has no Z and is still
    // expected in UTC, so the local time zone must not matter. "30d" counts back from the given
    // now and not from a midnight: 1,797,408,000.
    const Case cases[] = {
        {"2027-01-15", 1'800'000'000 / 86400 * 86400},
        {"2027-01-15T08:00Z", 1'800'000'000 / 86400 * 86400 + 8 * 3600},
        {"2027-01-15T08:00:30", 1'800'000'000 / 86400 * 86400 + 8 * 3600 + 30},
        {"30d", kNow - 30 * 86400},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto command = ParseHistoryArguments(false, {"--since", c.since}, kNow, &problem);
        ASSERT_TRUE(command) << c.since << ": " << problem;
        EXPECT_EQ(command->since, c.expected) << c.since << " " << IsoTime(command->since);
    }
    std::string problem;
    // The lower-case b must be taken as pack B too.
    const auto command = ParseHistoryArguments(
        false, {"--pack", "b", "--format", "json", "--resolution", "hourly"}, kNow, &problem);
    ASSERT_TRUE(command) << problem;
    EXPECT_EQ(command->pack, PackId::B);
    EXPECT_EQ(command->format, OutputFormat::Json);
    EXPECT_EQ(command->resolution, Resolution::Hourly);
}

class HistoryOutput : public ::testing::Test {
  protected:
    // Writes two lines of three rows, a minute apart, and closes the store again as `opened` goes
    // out of scope. The tests expect the ids 1 and 2, which a fresh file gives in the order of the
    // AddLine calls.
    HistoryOutput() {
        auto opened = HistoryStore::Open(path, OpenMode::ReadWrite);
        const std::int64_t a = opened.store->AddLine(PackId::A, "ZAV780", kNow);
        // The quote and the comma make the CSV output quote this name: it has to come out as
        // "ZAV""7,8".
        const std::int64_t c = opened.store->AddLine(PackId::C, "ZAV\"7,8", kNow);
        std::vector<HistoryRow> rows;
        for (const std::int64_t line : {a, c}) {
            for (int m = 0; m < 3; ++m) {
                HistoryRow row;
                row.lineId = line;
                row.time = kNow + m * 60;
                // The capacity falls by 1 mAh a row, 7000, 6999, 6998, so a printed row can be
                // told from its neighbours.
                row.fullChargeCapacity = {7000.0 - m, 7000.0 - m, 7000.0 - m};
                row.cycleCount = {12, 12, 12};
                row.temperature = {46, 46, 46};
                row.percent = {55, 55, 55};
                row.state = PackState::Charging;
                row.externalPowerShare = 1;
                // Three rows make 180 s for a line, or 0.05 h, which the health report rounds to
                // the 0.1 h expected below.
                row.secondsAbove45C = 60;
                row.cause = m == 0 ? RowCause::Inserted : RowCause::Periodic;
                rows.push_back(row);
            }
        }
        opened.store->AppendMinuteRows(rows);
    }
    // Adds `--file` with the present value of `path`, so a test can aim at another file by
    // assigning `path` first. Arguments that do not parse give -1, which differs from the statuses
    // 0, 1 and 2 the tests expect.
    int Run(std::vector<std::string> args, bool health = false) {
        args.push_back("--file");
        args.push_back(path);
        std::string problem;
        const auto command = ParseHistoryArguments(health, args, kNow, &problem);
        EXPECT_TRUE(command) << problem;
        // Emptied before each run, so the checks see the output of the latest command alone.
        out.str("");
        err.str("");
        return command ? RunHistoryCommand(*command, 50, out, err) : -1;
    }
    testing::TempDir dir;
    // Built from `dir`, so it has to be declared after it.
    std::string path = dir / "history.sqlite";
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(HistoryOutput, CsvHasAHeaderAndARowPerSample) {
    ASSERT_EQ(Run({}), 0) << err.str();
    std::istringstream lines(out.str());
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    // One header and two lines of three rows each.
    ASSERT_EQ(all.size(), 7u) << out.str();
    // rfind from position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(all[0].rfind("line,pack,name,time,resolution,samples,fcc_min,", 0), 0u);
    EXPECT_EQ(all[1],
              "1,A,ZAV780,2027-01-15T08:00:00Z,minute,1,7000,7000.0,7000,12,12.0,12,46,46.0,46,"
              "55,55.0,55,Charging,1.000,60,inserted");
    EXPECT_EQ(all[6].rfind("2,C,\"ZAV\"\"7,8\",2027-01-15T08:02:00Z,minute,1,6998,", 0), 0u)
        << all[6];

    // The start time is included: the rows of 08:01 and 08:02 stay, and with the header that makes
    // three line ends.
    ASSERT_EQ(Run({"--pack", "C", "--since", "2027-01-15T08:01Z"}), 0);
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST_F(HistoryOutput, JsonAndHealthAndTheirErrors) {
    ASSERT_EQ(Run({"--format", "json", "--pack", "A"}), 0);
    EXPECT_NE(out.str().find("\"line\":1,\"pack\":\"A\",\"name\":\"ZAV780\""), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\"fcc\":{\"min\":7000,\"mean\":7000.0,\"max\":7000}"),
              std::string::npos);

    ASSERT_EQ(Run({}, true), 0);
    EXPECT_NE(out.str().find("Pack A (ZAV780, line 1"), std::string::npos) << out.str();
    // 7000 / 7800 is 89.74 % and 6998 / 7800 is 89.72 %, so the first and the last row both round
    // to 89.7.
    EXPECT_NE(out.str().find("capacity:              89.7 % of 7800 mAh"), std::string::npos)
        << out.str();
    // Rows that span two minutes give no monthly rate: the text says unknown and the JSON below
    // says null.
    EXPECT_NE(out.str().find("fade per month:        unknown"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("hours above 45 C:      0.1 h"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"--format", "json"}, true), 0);
    EXPECT_NE(out.str().find("\"fade_per_month\":null"), std::string::npos) << out.str();

    // Holds for a build without plotting; status 2 is told apart from the 1 of a history that is
    // not there.
    ASSERT_EQ(Run({"--plot", dir / "x.png"}), 2);
    EXPECT_EQ(err.str(), "tesl: --plot is not available in this build\n");
    path = dir / "none.sqlite";
    ASSERT_EQ(Run({}), 1);
    EXPECT_NE(err.str().find("no battery history at " + path), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tesl::history
