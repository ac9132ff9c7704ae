// `tesl --fleet` against a real Mosquitto on loopback and 50 simulated units in a process of
// their own: the live table follows them (and their last wills when the process is killed),
// the JSON output holds them all worst first.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "manager/core/clock.h"
#include "manager/fleet/fleet_link.h"
#include "tests/core/support/child_process.h"
#include "tests/core/support/temp_dir.h"
#include "tests/fleet/simulated_units.h"
#include "tests/fleet/support/mosquitto_broker.h"

namespace tesl::fleet {
namespace {

using fleettest::MosquittoBroker;
using testing::ChildProcess;
using testing::Joined;

// Passed to the units' process as its COUNT and used for the expected figures, so both sides speak
// of the same units.
constexpr int kUnits = 50;

// What the view should say of the simulated units: the summary line and the worst unit.
struct Expected {
    std::string summary;
    std::string worst;
};

// Runs the same helpers as the units' process, FillSnapshot and CountdownFor with the same
// indices, so the expectation follows any change to the simulated batteries. Each unit is counted
// in one class at most: an open countdown wins over low power, and low power over plain battery. A
// unit on external power that is neither counting down nor low appears only in the total.
Expected ExpectedOfSimulatedUnits() {
    int countdown = 0, low = 0, battery = 0;
    // A start value above the countdowns expected here; one of 1000 seconds or more would not be
    // picked. With no open countdown the worst name stays empty.
    int worstRemaining = 1000;
    std::string worst;
    for (int i = 0; i < kUnits; ++i) {
        BatterySnapshot snapshot;
        fleettest::FillSnapshot(snapshot, i);
        const auto view = fleettest::CountdownFor(snapshot, i);
        if (view.open) {
            ++countdown;
            // The strict comparison keeps the lowest index when two units have the same time left.
            if (view.remaining < worstRemaining) {
                worstRemaining = view.remaining;
                worst = fleettest::UnitName("panel", i);
            }
        } else if (snapshot.lowPower) {
            ++low;
        } else if (!snapshot.externalPower) {
            ++battery;
        }
    }
    return {std::to_string(kUnits) + " units, " + std::to_string(countdown) + " counting down, " +
                std::to_string(low) + " low, " + std::to_string(battery) + " on battery",
            worst};
}

// The line after the column heads that follows the given summary line.
std::string FirstRowAfter(const std::vector<std::string>& lines, const std::string& summary) {
    // With the summary at i, a blank line follows at i + 1, the column heads at i + 2 and the
    // first unit at i + 3. Adding 3 to i, rather than taking it from the size, keeps the unsigned
    // arithmetic from wrapping on a short list. An unknown summary, or one without a row yet,
    // gives an empty string.
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] == summary)
            return lines[i + 3];
    }
    return {};
}

// Gives each test its own folders and broker, with a Fleet.ini that points the view at that
// broker. A skip or a failed assertion in SetUp keeps the test body from running. The folders are
// declared before the broker and so outlive it.
class FleetView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fleettest::MosquittoAvailable())
            GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.Running()) << broker.Error();
        WriteFleetFile(broker.Url());
    }

    void WriteFleetFile(const std::string& url) {
        const std::string ini = folders.Dir() / "config/Zav/Fleet.ini";
        std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a child process reads it.
        std::ofstream(ini) << "[Fleet]\nURL=" << url << "\nPrefix=site\nUnit=service-desk\n";
    }

    testing::UserFolders folders;
    MosquittoBroker broker;
};

TEST_F(FleetView, TheLiveTableFollowsFiftyUnitsAndTheirLastWills) {
    ChildProcess view({TESL_BINARY, "--fleet"});
    // The units start only after the view is connected, so the table has to pick them up while it
    // runs.
    ASSERT_TRUE(view.WaitForLine("Fleet site on " + broker.Url() + ": connected"))
        << Joined(view.Lines());
    // The stem "panel" must match the one in ExpectedOfSimulatedUnits, or the name of the worst
    // unit would differ.
    ChildProcess units({FLEET_UNITS_BINARY, broker.Url(), "site", std::to_string(kUnits), "panel"});
    // "ready" means that the broker has acknowledged a message of each unit, so from here on only
    // the view can be late.
    ASSERT_TRUE(units.WaitForLine("ready", std::chrono::seconds(60))) << Joined(units.Lines());

    const Expected expected = ExpectedOfSimulatedUnits();
    ASSERT_TRUE(view.WaitForLine(expected.summary)) << Joined(view.Lines());
    const std::string first = FirstRowAfter(view.Lines(), expected.summary);
    // The row must start with the name and a space; the space keeps panel-1 from matching a row of
    // panel-10.
    EXPECT_EQ(first.rfind(expected.worst + " ", 0), 0u) << Joined(view.Lines());
    EXPECT_NE(first.find("COUNTDOWN"), std::string::npos) << first;

    // SIGKILL cannot be handled, so no link is stopped and the broker publishes the last wills
    // when the connections break.
    units.Signal(SIGKILL);
    // The summary names no other class now: the offline status has replaced what each unit said
    // before, countdowns included.
    EXPECT_TRUE(
        view.WaitForLine(std::to_string(kUnits) + " units, " + std::to_string(kUnits) + " offline"))
        << Joined(view.Lines());
    view.Signal(SIGTERM);
    EXPECT_EQ(view.WaitForExit(), 0);
}

TEST_F(FleetView, JsonHoldsEveryUnitOnceWorstFirst) {
    ChildProcess units({FLEET_UNITS_BINARY, broker.Url(), "site", std::to_string(kUnits), "panel"});
    ASSERT_TRUE(units.WaitForLine("ready", std::chrono::seconds(60))) << Joined(units.Lines());
    // Started while the units are still running; each entry is checked below for being online.
    ChildProcess json({TESL_BINARY, "--fleet", "--json"});
    ASSERT_EQ(json.WaitForExit(std::chrono::seconds(60)), 0) << Joined(json.Lines());

    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Joined(json.Lines())), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << Joined(json.Lines());
    const QJsonArray list = document.object().value("units").toArray();
    // Fatal on a mismatch, because list[0] is read next.
    ASSERT_EQ(list.size(), kUnits);
    EXPECT_EQ(list[0].toObject().value("unit").toString().toStdString(),
              ExpectedOfSimulatedUnits().worst);
    // The standings from worst to best; the index in this list serves as the rank.
    const std::vector<QString> order = {"countdown",  "low",     "offline", "silent",
                                        "unreadable", "battery", "mains"};
    // The rank may stay or rise from entry to entry but not fall: "battery" (5) after "low" (1)
    // passes, "low" after "battery" fails.
    std::size_t rank = 0;
    // A set drops repeats, so 50 entries with 50 different names mean that each unit is listed
    // once.
    std::set<QString> names;
    for (const QJsonValue& entry : list) {
        const QString standing = entry.toObject().value("standing").toString();
        const auto at = std::find(order.begin(), order.end(), standing);
        ASSERT_NE(at, order.end()) << standing.toStdString();
        EXPECT_GE(static_cast<std::size_t>(at - order.begin()), rank) << standing.toStdString();
        rank = static_cast<std::size_t>(at - order.begin());
        names.insert(entry.toObject().value("unit").toString());
        EXPECT_TRUE(entry.toObject().value("status").toObject().value("online").toBool());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kUnits));
}

TEST_F(FleetView, TheHealthCsvOfASmallFleetIsWrittenForASpreadsheet) {
    // Three units in this process: one with a pack under the limit, one whose pack is
    // projected to cross it, one without a battery history.
    const PackHealth under{47.6, 6.25, 1.5, 1766000000, true, 20.0, 12.0};
    // The values are positional, in the order of the CSV columns: capacity percent, fade per 100
    // cycles, fade per month, date under the limit, already under, cycles per month, hours above
    // 45 C.
    const PackHealth fading{81.2, 2.5, 0.75, 1804204800, false, 14.0, 0.5};
    SystemClock clock;
    struct Unit {
        std::string name;
        std::optional<PackHealthSet> health;
    };
    // The units start as late, bare, worn, while the CSV must give worn, late, bare, so the rows
    // checked below pass only if they were ranked. unit-late has figures for pack B alone,
    // unit-worn for pack A alone.
    const std::vector<Unit> fleet = {{"unit-late", PackHealthSet{std::nullopt, fading}},
                                     {"unit-bare", std::nullopt},
                                     {"unit-worn", PackHealthSet{under}}};
    std::vector<std::unique_ptr<FleetLink>> links;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        FleetSettings settings;
        settings.url = broker.Url();
        settings.endpoint = *ParseBrokerUrl(settings.url, nullptr);
        settings.prefix = "site";
        settings.unit = fleet[i].name;
        links.push_back(std::make_unique<FleetLink>(settings, clock));
        FleetLink& link = *links.back();
        if (fleet[i].health)
            link.SetHealthSource([health = *fleet[i].health](std::int32_t) { return health; });
        link.Start();
        // One deadline covers both waits below, so a unit takes about 30 seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The link must hold the health figures before the snapshot is observed. A unit without a
        // history skips the wait.
        while (fleet[i].health && link.Health() != *fleet[i].health &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        BatterySnapshot snapshot;
        fleettest::FillSnapshot(snapshot, 4 * static_cast<int>(i + 1));  // A and B present
        link.Observe(snapshot, {}, fleettest::UnitAddress(static_cast<int>(i)));
        // A unit with health figures is expected to have two messages acknowledged, one without
        // them a single one.
        const std::uint64_t messages = fleet[i].health ? 2 : 1;
        while (link.Publisher().Counters().acknowledged < messages &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The loop above also ends at the deadline, so the count has to be checked again here.
        ASSERT_EQ(link.Publisher().Counters().acknowledged, messages) << fleet[i].name;
    }

    const std::string file = folders.Dir() / "fleet-health.csv";
    // The shell takes the first argument after the script as $0 and the others as $@, so it runs
    // the binary with its arguments unchanged. Because of exec the exit status is the binary's
    // own, and 2>&1 lets the test read both streams together.
    ChildProcess csv(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", TESL_BINARY, "--fleet", "--health-csv", file});
    ASSERT_EQ(csv.WaitForExit(std::chrono::seconds(60)), 0) << Joined(csv.Lines());
    EXPECT_NE(Joined(csv.Lines()).find("the health of 3 units written to " + file),
              std::string::npos)
        << Joined(csv.Lines());
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    // getline cuts at the line feed and leaves the carriage return, which is checked and then
    // removed so that it does not end up in the last cell.
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.back(), '\r') << "CRLF line ends";
        line.pop_back();
        std::vector<std::string> cells;
        std::istringstream split(line);
        // Splitting at plain commas is enough here, as the cells of these units contain none.
        for (std::string cell; std::getline(split, cell, ',');)
            cells.push_back(cell);
        // getline yields no cell after a final comma: "a,b," gives two. The empty last cell is
        // added so that the count of 11 holds for such a row too.
        if (line.back() == ',')
            cells.emplace_back();
        ASSERT_EQ(cells.size(), 11u) << line;
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 7u) << text;  // the head, and packs A and B of each unit
    EXPECT_EQ(rows[0][0], "unit");
    EXPECT_EQ(rows[0][6], "fcc_under_date");
    // The pack to replace first leads, then the one projected, then the unit without figures.
    const std::vector<std::string> units = {"unit-worn", "unit-worn", "unit-late",
                                            "unit-late", "unit-bare", "unit-bare"};
    // Row 0 is the head, so unit i of the list stands in row i + 1.
    for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(rows[i + 1][0], units[i]) << text;
    EXPECT_EQ(rows[1][2], "A");
    EXPECT_EQ(rows[1][3], "47.6");
    EXPECT_EQ(rows[1][7], "yes");
    EXPECT_EQ(rows[2][3], "") << "pack B of unit-worn: no figures";
    // Rows 3 and 4 are packs A and B of unit-late; the projected figures belong to B, and 14.0 is
    // written without decimals as 14.
    EXPECT_EQ(rows[4][2], "B");
    EXPECT_EQ(rows[4][6], "2027-03-05");
    EXPECT_EQ(rows[4][8], "14");
    EXPECT_EQ(rows[5][3], "");

    // Into a folder that does not exist: said, nothing left behind.
    const std::string nowhere = folders.Dir() / "no-such-folder/fleet.csv";
    ChildProcess refused({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", TESL_BINARY, "--fleet",
                          "--health-csv", nowhere});
    // Status 1 stands for a run that failed; wrong settings or arguments give 2 in the test below.
    EXPECT_EQ(refused.WaitForExit(std::chrono::seconds(60)), 1);
    EXPECT_NE(Joined(refused.Lines()).find("cannot write " + nowhere), std::string::npos)
        << Joined(refused.Lines());
    // The links are kept running until here so that both runs of the program find the units on the
    // broker.
    for (auto& link : links)
        link->Stop();
}

TEST_F(FleetView, WithoutAUsableBrokerItSaysWhyAndEnds) {
    struct Case {
        std::string file;  // the Fleet.ini; empty: none
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // A loopback port picked as free, so that with no broker behind it the connection fails.
    const std::string closed = "mqtt://127.0.0.1:" + std::to_string(fleettest::FreeLoopbackPort());
    // Status 2 goes with settings or arguments that cannot be used, status 1 with a valid broker
    // address that cannot be reached. In the last case the bad prefix is reported first, although
    // its broker is closed as well.
    const Case cases[] = {
        {"", {"--fleet"}, 2, "no broker to watch"},
        {"[Fleet]\nURL=http://x\n", {"--fleet"}, 2, "URL must start with mqtt://"},
        {"[Fleet]\nURL=" + closed + "\n", {"--fleet", "--json"}, 1, "cannot watch " + closed},
        {"[Fleet]\nURL=" + closed + "\n", {"--fleet", "--prefix", "a/b"}, 2, "single topic"},
    };
    const std::string ini = folders.Dir() / "config/Zav/Fleet.ini";
    for (const Case& c : cases) {
        // SetUp has written a file that names the running broker. Left in place, it would give the
        // first case a broker to watch. The folder remains, so the later cases can create their
        // own file in it.
        std::filesystem::remove(ini);
        if (!c.file.empty())
            std::ofstream(ini) << c.file;
        // The reasons go to the standard error: read with the output.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", TESL_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess tesl(argv);
        EXPECT_EQ(tesl.WaitForExit(std::chrono::seconds(30)), c.status) << c.file;
        EXPECT_NE(Joined(tesl.Lines()).find(c.says), std::string::npos) << Joined(tesl.Lines());
    }
}

}  // namespace
}  // namespace tesl::fleet
