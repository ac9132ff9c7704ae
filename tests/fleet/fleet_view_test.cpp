// The fleet view's logic: which messages it takes, how it ranks the units, what it prints.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <sstream>

#include "manager/fleet/fleet_event.h"
#include "manager/fleet/fleet_state.h"
#include "manager/fleet/fleet_view_program.h"
#include "manager/fleet/fleet_view_text.h"
#include "manager/fleet/unit_status.h"

namespace tesl::fleet {
namespace {

// 2027-01-15T08:00:00Z. The tests pass this time in place of a clock, so ages, clock texts and
// dates come out the same on each run.
constexpr std::int64_t kNow = 1'800'000'000;

// What a test varies in a status. The tests fill it by position, as in {false, true, 12, 9, 3}: on
// battery, low, 12 seconds left, 9 percent in total, 3 seconds old. A new field therefore belongs
// at the end. The defaults give a healthy unit on battery.
struct Picture {
    bool externalPower = false;
    bool lowPower = false;
    std::int32_t countdown = 0;  // seconds left; 0: closed
    std::int32_t total = 150;
    std::int64_t age = 5;
    EcLink ec = EcLink::Live;
};

// Makes the payload a unit would publish. Only pack A is present, and the age is turned into a
// timestamp before kNow.
std::string StatusOf(const std::string& unit, const Picture& p) {
    UnitStatus status;
    status.unit = unit;
    status.time = kNow - p.age;
    // A pack holds at most 100 percent while the total may be higher: a total of 180 gives a pack
    // of 100, a total of 9 a pack of 9.
    status.packs[0] = {true, PackState::InUse, std::min(p.total, 100), 30, std::nullopt, 90, false,
                       {}};
    status.totalPercent = p.total;
    status.externalPower = p.externalPower;
    status.lowPower = p.lowPower;
    // Derived from the seconds left, so a picture cannot have an open countdown with 0 seconds.
    status.countdownOpen = p.countdown > 0;
    status.countdownRemaining = p.countdown;
    status.ec = p.ec;
    return StatusJson(status);
}

// Reduces the ranking at kNow to the names, so that a whole order can be compared in one check.
std::vector<std::string> NamesOf(const FleetState& state) {
    std::vector<std::string> names;
    for (const FleetUnit* unit : state.WorstFirst(kNow))
        names.push_back(unit->name);
    return names;
}

TEST(FleetState, TakesOnlyTheStatusesAndEventsOfItsPrefix) {
    struct Case {
        std::string topic;
        bool taken;
    };
    // A topic is taken only as prefix, one unit name, then "status" or "event". "sites" shows that
    // the prefix is compared as a whole level, and the others cover an empty name, a wildcard, an
    // escape sequence, an extra level and missing ones.
    const Case cases[] = {
        {"site/a/status", true},   {"site/a/event", true},     {"other/a/status", false},
        {"sites/a/status", false}, {"site/a/b/status", false}, {"site/a/config", false},
        {"site//status", false},   {"site/a+b/status", false}, {"site/\x1b[2Jx/status", false},
        {"site", false},           {"site/a", false},          {"", false},
    };
    for (const Case& c : cases) {
        FleetState state("site");
        // The payload suits the kind of topic, so a refusal is due to the topic and not to its
        // content. An event alone is enough to make a unit known.
        const std::string payload =
            c.topic.ends_with("/event")
                ? EventJson("a", kNow, FleetEvent::CountdownOpened, {9, false, {}, {}})
                : StatusOf("a", {});
        EXPECT_EQ(state.Apply(c.topic, payload), c.taken) << c.topic;
        EXPECT_EQ(state.Size(), c.taken ? 1u : 0u) << c.topic;
    }
}

// The messages arrive in an order unlike the expected one. Within a class the tests cover three
// tie rules: countdowns by seconds left, units on mains by total charge, and units with equal
// charge by name.
TEST(FleetState, RanksTheWorstFirstAndAClearedStatusForgetsTheUnit) {
    FleetState state("site");
    state.Apply("site/mains-low/status", StatusOf("mains-low", {true, false, 0, 20}));
    state.Apply("site/mains/status", StatusOf("mains", {true, false, 0, 250}));
    state.Apply("site/battery-b/status", StatusOf("battery-b", {false, false, 0, 90}));
    state.Apply("site/battery-a/status", StatusOf("battery-a", {false, false, 0, 90}));
    // A payload that cannot be read still lists its unit, since the topic names it; it ranks after
    // the silent unit and before those on battery.
    state.Apply("site/unreadable/status", "{\"schema\":\"something else\"}");
    // A status that does not say offline but is 600 seconds old counts as silent.
    state.Apply("site/silent/status", StatusOf("silent", {false, false, 0, 200, 600}));
    state.Apply("site/offline/status", OfflineStatusJson("offline", kNow - 30));
    state.Apply("site/low/status", StatusOf("low", {false, true, 0, 30}));
    // On mains with 250 percent, yet ranked right after the low unit because its EC does not
    // respond.
    state.Apply("site/blind/status",
                StatusOf("blind", {true, false, 0, 250, 5, EcLink::NotResponding}));
    // This unit has less charge than count-soon, 8 against 9 percent, but more time left, 25
    // seconds against 4. It comes second, so the time decides.
    state.Apply("site/count-late/status", StatusOf("count-late", {false, true, 25, 8}));
    state.Apply("site/count-soon/status", StatusOf("count-soon", {false, true, 4, 9}));
    state.Apply("site/gone/status", StatusOf("gone", {}));
    // An empty payload on the status topic removes the unit, so "gone" is missing from the
    // expected names.
    state.Apply("site/gone/status", "");
    const std::vector<std::string> expected = {
        "count-soon", "count-late", "low",       "blind",     "offline", "silent",
        "unreadable", "battery-a",  "battery-b", "mains-low", "mains"};
    EXPECT_EQ(NamesOf(state), expected);
}

TEST(FleetState, AnEventIsShownWithItsResultAndAStrangeOneIsIgnored) {
    FleetState state("site");
    state.Apply("site/u/status", StatusOf("u", {}));
    EventFacts facts{30, false, {}, false};
    EXPECT_TRUE(
        state.Apply("site/u/event", EventJson("u", kNow - 90, FleetEvent::PowerOffResult, facts)));
    const FleetUnit* unit = state.WorstFirst(kNow).front();
    EXPECT_EQ(unit->lastEvent, "power-off-result (failed)");
    EXPECT_EQ(unit->lastEventTime, kNow - 90);

    // An event name outside the known set, here with a terminal escape sequence in it, must not
    // replace the last event, or it would be printed to the terminal.
    state.Apply("site/u/event", "{\"event\":\"\x1b]0;owned\x07\",\"time\":1}");
    state.Apply("site/u/event", "not json at all");
    EXPECT_EQ(state.WorstFirst(kNow).front()->lastEvent, "power-off-result (failed)");
    // A message of this size is refused outright, which Apply reports with false.
    EXPECT_FALSE(state.Apply("site/u/event", std::string(100000, 'x')));
}

TEST(FleetTable, ListsEveryUnitWithPacksTotalPowerAgeAndLastEvent) {
    FleetState state("site");
    // Charge 9 shows up twice in the row, as the total and as pack A. The age of 3 seconds is
    // printed as "3s".
    state.Apply("site/panel-1/status", StatusOf("panel-1", {false, true, 12, 9, 3}));
    state.Apply("site/panel-2/status", StatusOf("panel-2", {true, false, 0, 180, 150}));
    // 150 seconds before kNow is printed as "2m": minutes are rounded down.
    state.Apply("site/panel-1/event",
                EventJson("panel-1", kNow - 150, FleetEvent::CountdownOpened, {9, false, {}, {}}));
    const std::string table = RenderFleetTable(state, kNow, {"Fleet site on mqtt://b: connected"});
    std::istringstream lines(table);
    std::string header, summary, blank, columns, first, second;
    std::getline(lines, header);
    std::getline(lines, summary);
    std::getline(lines, blank);
    std::getline(lines, columns);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(header, "Fleet site on mqtt://b: connected   08:00:00 UTC");
    // A unit on mains has no count of its own in the summary; panel-2 is only part of the total.
    EXPECT_EQ(summary, "2 units, 1 counting down");
    // rfind with position 0 compares only the start of the line, so the name and its padding are
    // checked from the first column.
    EXPECT_EQ(first.rfind("panel-1          COUNTDOWN 12s", 0), 0u) << first;
    EXPECT_NE(first.find("  9%  9% use 30C"), std::string::npos) << first;
    EXPECT_NE(first.find("battery    3s  countdown-opened 2m"), std::string::npos) << first;
    // Older than a minute's heartbeat but not yet silent.
    EXPECT_EQ(second.rfind("panel-2          mains         180%", 0), 0u) << second;
    EXPECT_NE(second.find("mains      2m"), std::string::npos) << second;
}

TEST(FleetTable, AShortTerminalShowsTheWorstAndCountsTheRest) {
    FleetState state("site");
    for (int i = 0; i < 30; ++i) {
        const std::string name = "u" + std::to_string(100 + i);
        // The charge rises with the number, so u100 is the worst and must lead. Names from 100 to
        // 129 have equal length.
        state.Apply("site/" + name + "/status", StatusOf(name, {false, false, 0, 100 + i}));
    }
    // The options are the header, 10 lines and 40 columns. Four lines go to the header, summary,
    // blank and column heads and one to the closing note, which leaves five for units: 30 - 5 = 25
    // are only counted.
    const std::string table = RenderFleetTable(state, kNow, {"h", 10, 40});
    std::istringstream lines(table);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        // Cutting to the width matters because a longer line would wrap and push the table beyond
        // its height.
        EXPECT_LE(line.size(), 40u) << line;
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 10u) << table;
    EXPECT_EQ(all[4].rfind("u100 ", 0), 0u) << all[4];
    EXPECT_EQ(all[9], "... 25 more units (better ones)");
}

TEST(FleetJson, PrintsEveryUnitWorstFirstWithItsStatusAsRead) {
    FleetState state("site");
    state.Apply("site/ok/status", StatusOf("ok", {true, false, 0, 250}));
    state.Apply("site/bad/status", "{broken");
    state.Apply("site/cd/status", StatusOf("cd", {false, true, 7, 5}));
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(FleetStateJson(state, kNow)));
    ASSERT_TRUE(document.isObject());
    const QJsonObject root = document.object();
    EXPECT_EQ(root.value("schema").toString(), "tesl-fleet-view");
    EXPECT_EQ(root.value("prefix").toString(), "site");
    const QJsonArray units = root.value("units").toArray();
    // Fatal on a mismatch, because the entries are read by index below.
    ASSERT_EQ(units.size(), 3);
    EXPECT_EQ(units[0].toObject().value("standing").toString(), "countdown");
    EXPECT_EQ(units[0].toObject().value("status").toObject().value("totalPercent").toInt(), 5);
    EXPECT_EQ(units[0].toObject().value("age").toInt(), 5);
    EXPECT_EQ(units[1].toObject().value("unit").toString(), "bad");
    EXPECT_EQ(units[1].toObject().value("standing").toString(), "unreadable");
    // An unreadable unit has a null status and a problem text that says why.
    EXPECT_TRUE(units[1].toObject().value("status").isNull());
    EXPECT_FALSE(units[1].toObject().value("problem").toString().isEmpty());
    EXPECT_EQ(units[2].toObject().value("standing").toString(), "mains");
    // isNull is false for a missing member in Qt, so the key must be present with an explicit
    // null.
    EXPECT_TRUE(units[2].toObject().value("lastEvent").isNull());
}

// A publisher may add what it likes to its messages; the view passes on only the schema's
// members, written anew on one line, so neither a deep nesting nor a bulky extra reaches the
// reader of `tesl --fleet --json`.
TEST(FleetJson, PassesOnOnlyTheSchemasMembersCompactOrIndented) {
    const std::string plain = StatusOf("u", {false, false, 0, 120});
    // 900 arrays inside each other: valid JSON that a reader with a small nesting limit could
    // refuse.
    const std::string deep = std::string(900, '[') + std::string(900, ']');
    std::string padded = plain;
    // Inserting before the last character puts the extra members inside the closing brace, so the
    // message stays valid JSON.
    padded.insert(padded.size() - 1, ",\"extra\":" + deep + ",\"bulk\":\"" +
                                         std::string(8000, 'x') + "\",\"versions2\":{\"a\":1}");
    std::string event = EventJson("u", kNow - 5, FleetEvent::CountdownOpened, {9, false, {}, {}});
    event.insert(event.size() - 1, ",\"extra\":" + deep);
    FleetState state("site");
    ASSERT_TRUE(state.Apply("site/u/status", padded));
    ASSERT_TRUE(state.Apply("site/u/event", event));
    // The extras must not make the status unreadable, or the checks below would pass without
    // anything having been filtered.
    ASSERT_TRUE(state.WorstFirst(kNow).front()->status) << state.WorstFirst(kNow).front()->problem;

    const std::string compact = FleetStateJson(state, kNow);
    // The only line feed is the last character, so a reader can take the output line by line.
    EXPECT_EQ(compact.find('\n'), compact.size() - 1) << "one line";
    EXPECT_EQ(compact.find("extra"), std::string::npos) << compact;
    EXPECT_EQ(compact.find("xxxx"), std::string::npos);
    // The filler alone is over 8000 characters, so a copy of it in the output would break this
    // bound.
    EXPECT_LT(compact.size(), plain.size() + 600) << compact;
    const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString(compact));
    ASSERT_TRUE(read.isObject());
    const QJsonObject unit = read.object().value("units").toArray()[0].toObject();
    EXPECT_EQ(unit.value("status").toObject().value("totalPercent").toInt(), 120);
    EXPECT_EQ(unit.value("lastEvent").toObject().value("event").toString(), "countdown-opened");
    EXPECT_EQ(read.object().value("dropped").toInt(), 0);

    const std::string pretty = FleetStateJson(state, kNow, true);
    EXPECT_GT(std::count(pretty.begin(), pretty.end(), '\n'), 20);
    // The indented form must parse to the same document; only the spacing may differ.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(pretty)), read);
}

TEST(FleetState, HoldsAtMostItsUnitsAndSaysHowManyMessagesItDropped) {
    FleetState state("site");
    // Three units more than the state may hold. The first ones keep their places and the three
    // late ones are dropped.
    for (std::size_t i = 0; i < kMaxViewUnits + 3; ++i) {
        const std::string name = "u" + std::to_string(i);
        state.Apply("site/" + name + "/status", StatusOf(name, {}));
    }
    // The limit applies to new units. A known one is still updated when the state is full, so the
    // count of dropped messages stays at 3.
    state.Apply("site/u0/status", StatusOf("u0", {true, false, 0, 200}));  // a known unit: kept
    EXPECT_EQ(state.Size(), kMaxViewUnits);
    EXPECT_EQ(state.Dropped(), 3u);
    const QJsonDocument read =
        QJsonDocument::fromJson(QByteArray::fromStdString(FleetStateJson(state, kNow)));
    EXPECT_EQ(read.object().value("dropped").toInt(), 3);
    // With only 10 lines for thousands of units the note about dropped messages must still find
    // room.
    const std::string table = RenderFleetTable(state, kNow, {"h", 10, 0});
    EXPECT_NE(table.find("3 messages of units beyond 20000 dropped"), std::string::npos) << table;
}

TEST(FleetState, AStatusWithOverlongTextsIsUnreadableAndKeepsNothingOfThem) {
    std::string status = StatusOf("u", {});
    const std::string address = "\"address\":\"";
    // The insertion point is just after the opening quote of the value, so the status stays valid
    // JSON with an address that is far too long.
    status.insert(status.find(address) + address.size(), std::string(5000, 'a'));
    FleetState state("site");
    // Apply returns true because the topic was valid; the unit is kept and marked unreadable.
    ASSERT_TRUE(state.Apply("site/u/status", status));
    const FleetUnit* unit = state.WorstFirst(kNow).front();
    EXPECT_FALSE(unit->status);
    EXPECT_EQ(StandingOf(*unit, kNow), UnitStanding::Unreadable);
    // The problem text must not quote the long value back, or its size would reach the table and
    // the JSON output.
    EXPECT_LT(unit->problem.size(), 100u);
}

// A unit on battery with packs A and B, each with the health given.
std::string StatusWithHealth(const std::string& unit, std::int32_t total,
                             std::optional<PackHealth> a, std::optional<PackHealth> b,
                             bool online = true) {
    // An offline status takes neither charge nor health, so those arguments have no effect in this
    // case.
    if (!online)
        return OfflineStatusJson(unit, kNow - 30);
    UnitStatus status;
    status.unit = unit;
    status.time = kNow - 5;
    // Each pack gets half the total: 60 gives 30 and 30. The health is the last member of a pack.
    status.packs[0] = {true, PackState::InUse, total / 2, 30, std::nullopt, 90, false, a};
    status.packs[1] = {true, PackState::Standby, total / 2, 31, std::nullopt, 90, false, b};
    status.totalPercent = total;
    return StatusJson(status);
}

constexpr std::int64_t kMarch2027 = 1804204800;  // 2027-03-05T00:00:00Z
constexpr std::int64_t kJune2028 = 1843948800;   // 2028-06-07T00:00:00Z

// The date lies an hour before kNow and the flag says already under, so this pack ranks ahead of
// any that is only projected.
const PackHealth kUnder{47.6, 6.25, 1.5, kNow - 3600, true, 20.0, 12.0};
const PackHealth kFadingSoon{81.2, 2.5, 0.75, kMarch2027, false, 14.0, 0.5};
// Without cycles per month, which the CSV must leave empty, while its 0.0 hours are written as 0.
const PackHealth kFadingLater{91.0, 1.0, 0.25, kJune2028, false, std::nullopt, 0.0};
// Capacity only: with no fade and no projected date there is nothing to replace, so the unit ranks
// by its charge.
const PackHealth kSteady{97.0, std::nullopt, std::nullopt, std::nullopt, false, 3.0, 0.0};

TEST(FleetHealth, PacksToReplaceComeAfterTheAlarmsSoonestFirstAndShowInTheirColumn) {
    FleetState state("site");
    // The charges run against the expected order: "under" with 180 and "soon" with 190 percent
    // come before "none" with 50, so health outweighs charge. Between "none" and "steady", without
    // a date, the charge decides again, 50 before 60. The low unit stays ahead of them as an
    // alarm.
    state.Apply("site/steady/status", StatusWithHealth("steady", 60, kSteady, std::nullopt));
    state.Apply("site/later/status", StatusWithHealth("later", 150, kFadingLater, kSteady));
    state.Apply("site/none/status", StatusWithHealth("none", 50, std::nullopt, std::nullopt));
    state.Apply("site/soon/status", StatusWithHealth("soon", 190, kSteady, kFadingSoon));
    state.Apply("site/under/status", StatusWithHealth("under", 180, kFadingLater, kUnder));
    state.Apply("site/low/status", StatusOf("low", {false, true, 0, 30}));
    EXPECT_EQ(NamesOf(state),
              (std::vector<std::string>{"low", "under", "soon", "later", "none", "steady"}));

    const std::string table = RenderFleetTable(state, kNow, {"h"});
    // Cuts out the row of one unit. The line feed before the name and the space after it keep the
    // search from matching inside another word or a longer name.
    auto lineOf = [&table](const std::string& unit) {
        const auto at = table.find("\n" + unit + " ");
        return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(table.find("HEALTH"), std::string::npos) << table;
    // Both packs of this unit have a date, and the column shows the more urgent one, B. Its 47.6
    // percent is rounded to 48.
    EXPECT_NE(lineOf("under").find("B under 48%"), std::string::npos) << table;
    EXPECT_NE(lineOf("soon").find("B 2027-03 81%"), std::string::npos) << table;
    EXPECT_NE(lineOf("steady").find("A 97%"), std::string::npos) << table;
    // The columns line up: POWER starts at the same place in every line.
    const auto power = lineOf("later").rfind("battery");
    EXPECT_EQ(lineOf("none").rfind("battery"), power) << table;
    // The line feed before UNIT marks the start of the heading line, so the difference minus 1 is
    // the column of POWER, counted from 0 like the positions in the rows.
    EXPECT_EQ(table.find("POWER") - table.find("\nUNIT") - 1, power) << table;
}

TEST(FleetHealth, TheCsvHoldsEveryPackOfTheFleetInTheViewsOrder) {
    FleetState state("site");
    // The comma in the name forces quotes around the cell, or the row would gain a column.
    state.Apply("site/hall,3/status", StatusWithHealth("hall,3", 120, kFadingSoon, kUnder));
    // A cell that starts with "=" would be taken for a formula by a spreadsheet, so the CSV puts
    // an apostrophe before it.
    state.Apply("site/=cmd/status", StatusWithHealth("=cmd", 100, std::nullopt, kFadingLater));
    state.Apply("site/gone/status", StatusWithHealth("gone", 0, std::nullopt, std::nullopt, false));
    state.Apply("site/bad/status", "{broken");
    const std::string csv = FleetHealthCsv(state, kNow);
    // Offline and unreadable units get a single row with an empty pack cell, the others one row
    // for each pack, figures or not. "hall,3" leads the two on battery because its pack B is
    // already under the limit; that date, an hour before kNow, still falls on 2027-01-15.
    EXPECT_EQ(csv,
              "unit,standing,pack,capacity_percent,fade_per_100_cycles,fade_per_month,"
              "fcc_under_date,already_under_fcc_under,cycles_per_month,hours_above_45c,"
              "status_time\r\n"
              "gone,offline,,,,,,,,,2027-01-15T07:59:30Z\r\n"
              "bad,unreadable,,,,,,,,,\r\n"
              "\"hall,3\",battery,A,81.2,2.5,0.75,2027-03-05,no,14,0.5,2027-01-15T07:59:55Z\r\n"
              "\"hall,3\",battery,B,47.6,6.25,1.5,2027-01-15,yes,20,12,2027-01-15T07:59:55Z\r\n"
              "'=cmd,battery,A,,,,,,,,2027-01-15T07:59:55Z\r\n"
              "'=cmd,battery,B,91,1,0.25,2028-06-07,no,,0,2027-01-15T07:59:55Z\r\n");
}

TEST(FleetTerminal, AFrameRewritesOnlyTheLinesThatChanged) {
    const std::string first = "head 12:00:01\nsummary\n\nunit-a 50%\nunit-b 60%\nunit-c 70%\n";
    // An empty previous frame stands for a screen of unknown content.
    const std::string whole = TerminalUpdate("", first);
    EXPECT_EQ(whole.rfind("\x1b[H\x1b[J", 0), 0u) << "a first frame clears the screen";
    // Rows are counted from 1, so unit-c on the sixth line is addressed as 6;1. The closing \x1b[K
    // erases the rest of the row, so a shorter text leaves no old characters behind.
    EXPECT_NE(whole.find("\x1b[6;1Hunit-c 70%\x1b[K"), std::string::npos) << whole;

    EXPECT_EQ(TerminalUpdate(first, first), "");
    const std::string second = "head 12:00:02\nsummary\n\nunit-a 50%\nunit-b 61%\nunit-c 70%\n";
    EXPECT_EQ(TerminalUpdate(first, second),
              "\x1b[1;1Hhead 12:00:02\x1b[K\x1b[5;1Hunit-b 61%\x1b[K");
    // A shorter table clears what is left below it.
    EXPECT_EQ(TerminalUpdate(first, "head 12:00:01\nsummary\n\nunit-a 50%\n"), "\x1b[5;1H\x1b[J");
}

TEST(FleetViewArguments, TakesJsonAndAPrefixAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool json;
        std::string prefix;
    };
    // --pretty is accepted only together with --json, and --health-csv excludes --json. --prefix
    // and --health-csv need a value, and a prefix must be one topic level without wildcards. For
    // refused cases the json and prefix columns are not read.
    const Case cases[] = {
        {{}, true, false, ""},
        {{"--json"}, true, true, ""},
        {{"--prefix", "plant-3", "--json"}, true, true, "plant-3"},
        {{"--json", "--pretty"}, true, true, ""},
        {{"--pretty"}, false, false, ""},
        {{"--prefix"}, false, false, ""},
        {{"--prefix", "a/b"}, false, false, ""},
        {{"--prefix", "#"}, false, false, ""},
        {{"--jsn"}, false, false, ""},
        {{"--health-csv", "fleet.csv", "--prefix", "plant-3"}, true, false, "plant-3"},
        {{"--health-csv"}, false, false, ""},
        {{"--health-csv", "fleet.csv", "--json"}, false, false, ""},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto options = ParseFleetViewArguments(c.args, &problem);
        // Fatal on a mismatch and printed with the arguments, so the failing case can be told from
        // the others.
        ASSERT_EQ(options.has_value(), c.ok) << ::testing::PrintToString(c.args);
        if (options) {
            EXPECT_EQ(options->json, c.json);
            EXPECT_EQ(options->prefix, c.prefix);
        } else {
            // A refusal must come with a reason.
            EXPECT_FALSE(problem.empty());
        }
    }
}

}  // namespace
}  // namespace tesl::fleet
