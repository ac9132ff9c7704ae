// What a unit publishes: the status record and its JSON, the events, when a status is due.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "manager/fleet/fleet_event.h"
#include "manager/fleet/fleet_link.h"
#include "manager/fleet/json_text.h"
#include "manager/fleet/unit_status.h"
#include "tests/core/support/fake_clock.h"

namespace tesl::fleet {
namespace {

// The tests' common reading: a discharging pack in A, a charging one in C with a name warning, and
// slot B left at its defaults to stand for an empty slot. The total of 57 is 45 + 12. Several
// tests search the resulting JSON for these exact figures, and Version1Sample spells them out, so
// a value changed here has to be changed there too.
void FillSample(BatterySnapshot& snapshot) {
    PackReading& a = snapshot.pack(PackId::A);
    a.present = true;
    a.state = PackState::InUse;
    a.percent = 45;
    a.temperature = 31;
    a.timeToEmpty = 96;
    PackReading& c = snapshot.pack(PackId::C);
    c.present = true;
    c.state = PackState::Charging;
    c.percent = 12;
    c.temperature = 30;
    c.timeToFull = 40;
    c.nameWarning = true;
    snapshot.totalPercent = 57;
    snapshot.lowPower = true;
    snapshot.libraryVersion = "V1.2";
    snapshot.driverVersion = "V1.4";
}

// Built on the first call and never deleted, so the reference holds until the process ends. The
// tests share this one object and get it as const; a test that needs another value fills a
// snapshot of its own with FillSample.
const BatterySnapshot& Sample() {
    static BatterySnapshot* sample = [] {
        auto* s = new BatterySnapshot;
        FillSample(*s);
        return s;
    }();
    return *sample;
}

// Parses with Qt rather than with the project's own reader, so the writer is checked against an
// independent parser. A parse error is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value; the caller then goes on with an empty object, and its lookups
// fail as well.
QJsonObject AsObject(const std::string& json) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

TEST(StatusJson, CarriesTheSchemaAndReadsBackAsItWasWritten) {
    // The pair is the countdown: open, with 23 remaining. The last argument is the time that has
    // to come back unchanged below.
    const UnitStatus status =
        StatusFromSnapshot(Sample(), {true, 23}, "panel-07", "192.168.1.7", 1766322339);
    const std::string json = StatusJson(status);
    const QJsonObject object = AsObject(json);
    EXPECT_EQ(object.value("schema").toString(), "tesl-fleet-status");
    EXPECT_EQ(object.value("version").toInt(), kStatusSchemaVersion);
    // Figures that were not read go out as null, not as 0 and not left out: the pack in A is
    // discharging and has no time to full, and the empty slot B has no temperature.
    EXPECT_TRUE(object.value("packs").toArray().at(0).toObject().value("timeToFull").isNull());
    EXPECT_TRUE(object.value("packs").toArray().at(1).toObject().value("temperature").isNull());
    EXPECT_EQ(object.value("countdown").toObject().value("remaining").toInt(), 23);

    std::string problem;
    const auto back = ParseStatusJson(json, &problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_TRUE(SameView(*back, status));
    // The time is compared by itself, so this check does not depend on whether SameView takes the
    // time into account.
    EXPECT_EQ(back->time, status.time);
    EXPECT_EQ(back->packs[2].timeToFull, 40);
    EXPECT_FALSE(back->packs[0].timeToFull);
    EXPECT_EQ(back->programVersion, ProgramVersion());
    EXPECT_EQ(object.value("ec").toString(), "live");
}

// A blind monitor's status says so: its values are the last ones read. A status of a reader
// that knows no "ec", or a value this one does not know, reads as live.
TEST(StatusJson, CarriesWhetherTheReadingsAreLive) {
    // Each value is written and read back, so one that the writer or the parser does not handle
    // shows up here, with its text in the failure message.
    for (const EcLink ec : {EcLink::Live, EcLink::NotResponding, EcLink::DriverNotRunning}) {
        const UnitStatus status = StatusFromSnapshot(Sample(), {}, "panel-07", "", 1, ec);
        const auto back = ParseStatusJson(StatusJson(status), nullptr);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ec, ec) << EcLinkText(ec);
    }
    EXPECT_EQ(
        AsObject(StatusJson(StatusFromSnapshot(Sample(), {}, "u", "", 1, EcLink::NotResponding)))
            .value("ec")
            .toString(),
        "not-responding");
    std::string json = StatusJson(StatusFromSnapshot(Sample(), {}, "u", "", 1));
    // The 11 characters are the whole of "ec":"live" with its quotes and colon. If the writer no
    // longer produced that text, find would give npos and replace would throw, so the test cannot
    // pass on an unaltered document.
    json.replace(json.find("\"ec\":\"live\""), 11, "\"ec\":\"odd\"");
    ASSERT_TRUE(ParseStatusJson(json, nullptr));
    EXPECT_EQ(ParseStatusJson(json, nullptr)->ec, EcLink::Live);
}

TEST(StatusJson, PackStatesGoOutByNameAndAStrayValueAsNotPresent) {
    BatterySnapshot snapshot;
    FillSample(snapshot);
    // The value is forced in by a cast to stand for a state without a name. Slot B is otherwise at
    // its defaults, and its neighbours have to keep their own names.
    snapshot.pack(PackId::B).state = static_cast<PackState>(7);
    const QJsonArray packs =
        AsObject(StatusJson(StatusFromSnapshot(snapshot, {}, "u", "", 1))).value("packs").toArray();
    EXPECT_EQ(packs.at(0).toObject().value("state").toString(), "InUse");
    EXPECT_EQ(packs.at(1).toObject().value("state").toString(), "NotPresent");
    EXPECT_EQ(packs.at(2).toObject().value("state").toString(), "Charging");
}

TEST(StatusJson, NamesAndVersionsWithQuotesOrBadBytesStayValidJson) {
    BatterySnapshot snapshot;
    FillSample(snapshot);
    // The length is given so that exactly these 8 bytes are taken: V, quote, 1, backslash, 4, line
    // feed, 0x01 and 0xff. The first seven can be escaped in JSON, while 0xff is never valid in
    // UTF-8.
    snapshot.driverVersion = std::string("V\"1\\4\n\x01\xff", 8);
    const UnitStatus status = StatusFromSnapshot(snapshot, {}, "Halle \"3\" ü", "", 1);
    const auto back = ParseStatusJson(StatusJson(status), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->unit, "Halle \"3\" ü");
    // What can be escaped comes back byte for byte. Only 0xff is altered, to EF BF BD, which is
    // U+FFFD, the replacement character.
    EXPECT_EQ(back->driverVersion, "V\"1\\4\n\x01\xef\xbf\xbd");
}

TEST(StatusJson, OfflineStatusIsAStatusThatSaysOffline) {
    // The offline text goes through the same parser as a live status, so a subscriber needs no
    // second format for it.
    const auto back = ParseStatusJson(OfflineStatusJson("panel-07", 99), nullptr);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->online);
    EXPECT_EQ(back->unit, "panel-07");
    EXPECT_EQ(back->time, 99);
}

// The sample's status as version 1 wrote it (the program's version aside).
std::string Version1Sample() {
    // Written out by hand instead of made by StatusJson, so that a change to the writer cannot
    // change the expectation along with it. The program's version is put in at run time, which
    // keeps the comparison valid when that version goes up.
    return std::string(
               "{\"schema\":\"tesl-fleet-status\",\"version\":1,\"unit\":\"panel-07\","
               "\"online\":true,\"time\":1766322339,\"packs\":["
               "{\"id\":\"A\",\"present\":true,\"state\":\"InUse\",\"percent\":45,"
               "\"temperature\":31,\"timeToFull\":null,\"timeToEmpty\":96,\"nameWarning\":false},"
               "{\"id\":\"B\",\"present\":false,\"state\":\"NotPresent\",\"percent\":0,"
               "\"temperature\":null,\"timeToFull\":null,\"timeToEmpty\":null,"
               "\"nameWarning\":false},"
               "{\"id\":\"C\",\"present\":true,\"state\":\"Charging\",\"percent\":12,"
               "\"temperature\":30,\"timeToFull\":40,\"timeToEmpty\":null,\"nameWarning\":true}],"
               "\"totalPercent\":57,\"externalPower\":false,\"lowPower\":true,\"ec\":\"live\","
               "\"countdown\":{\"open\":true,\"remaining\":23},\"address\":\"192.168.1.7\","
               "\"versions\":{\"program\":\"") +
           ProgramVersion() + "\",\"library\":\"V1.2\",\"driver\":\"V1.4\"}}";
}

TEST(StatusJson, Version2AddsThePacksHealthAndAVersion1ReaderSeesTheSameStatus) {
    UnitStatus status =
        StatusFromSnapshot(Sample(), {true, 23}, "panel-07", "192.168.1.7", 1766322339);
    // Slots A and C get different figures, so a mix-up between slots would show. C's record also
    // has a missing figure next to one that is zero, and the two must not be confused on the way
    // back. Slot B gets none, for the null case.
    status.packs[0].health = PackHealth{91.3, 2.1, 0.4, 1861920000, false, 14.2, 3.5};
    status.packs[2].health = PackHealth{48.0, 6.25, 1.5, 1766000000, true, std::nullopt, 0.0};
    const std::string json = StatusJson(status);

    // A version 1 reader takes the members it knows, and reads a higher version as far as it
    // knows it: apart from the packs' health and the version, the document is version 1's.
    QJsonObject known = AsObject(json);
    EXPECT_EQ(known.value("version").toInt(), 2);
    QJsonArray packs = known.value("packs").toArray();
    for (qsizetype i = 0; i < packs.size(); ++i) {
        // toObject gives a copy, so the shortened pack has to be stored back into the array, and
        // the array into the object after the loop. Without both steps the health would still be
        // there in the comparison.
        QJsonObject pack = packs[i].toObject();
        EXPECT_TRUE(pack.contains("health"));
        pack.remove("health");
        packs[i] = pack;
    }
    known["packs"] = packs;
    known["version"] = 1;
    // Qt compares the objects by their members and values, so the order of members and the spacing
    // do not matter, but one member added, missing or renamed outside the health fails here.
    EXPECT_EQ(known, AsObject(Version1Sample())) << json;
    EXPECT_TRUE(AsObject(json).value("packs").toArray().at(1).toObject().value("health").isNull());

    const auto back = ParseStatusJson(json, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->packs[0].health, status.packs[0].health);
    EXPECT_EQ(back->packs[2].health, status.packs[2].health);
    EXPECT_FALSE(back->packs[1].health);
    // A unit of version 1: its packs have no health.
    const auto old = ParseStatusJson(Version1Sample(), nullptr);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->packs[0].health);
    // The version 1 text has no health to give, so it is cleared on this side before the two are
    // compared. The rest has to match.
    UnitStatus withoutHealth = status;
    for (PackStatus& pack : withoutHealth.packs)
        pack.health.reset();
    EXPECT_TRUE(SameView(*old, withoutHealth));
    // A health object with a figure out of range is passed over; the status is still read.
    std::string strange = json;
    // The 22 characters are "capacityPercent":91.3 in full, and a string takes the number's place.
    // That one wrong figure costs slot A its whole health record, while slot C's is kept.
    strange.replace(strange.find("\"capacityPercent\":91.3"), 22, "\"capacityPercent\":\"x\"");
    const auto read = ParseStatusJson(strange, nullptr);
    ASSERT_TRUE(read) << strange;
    EXPECT_FALSE(read->packs[0].health);
    EXPECT_EQ(read->packs[2].health, status.packs[2].health);
}

TEST(StatusJson, WhatIsNotAStatusIsRefusedWithAReason) {
    const std::string good = StatusJson(StatusFromSnapshot(Sample(), {}, "u", "", 5));
    // Each call alters a fresh copy of the good text in one place. A search text that is not found
    // makes replace throw, so a case that has gone stale fails instead of testing the unaltered
    // status.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The cases cover empty text, a wrong top level, a foreign schema, text cut in half, wrong
    // types and values out of range, such as a total of 301. The last is valid JSON behind 20000
    // spaces, so only its size can have it refused.
    for (const std::string& bad :
         {std::string(), std::string("[]"), std::string("{\"schema\":\"other\",\"version\":1}"),
          good.substr(0, good.size() / 2), replaced("\"version\":2", "\"version\":\"2\""),
          replaced("\"version\":2", "\"version\":0"),
          replaced("\"totalPercent\":57", "\"totalPercent\":301"),
          replaced("\"percent\":45", "\"percent\":4.5"),
          replaced("\"lowPower\":true", "\"lowPower\":1"), std::string(20000, ' ') + good}) {
        // Declared inside the loop, so a reason left by an earlier case cannot satisfy the check
        // for this one.
        std::string problem;
        EXPECT_FALSE(ParseStatusJson(bad, &problem)) << bad;
        EXPECT_FALSE(problem.empty());
    }
    // Members a later version adds are ignored.
    EXPECT_TRUE(
        ParseStatusJson(replaced("\"version\":2", "\"version\":3,\"fans\":[1,2]"), nullptr));
}

TEST(EventJson, EveryKindHasItsNameAndTheResultOnlyWhereItBelongs) {
    for (FleetEvent event : kAllFleetEvents) {
        const std::string name = FleetEventName(event);
        EXPECT_EQ(FleetEventFromName(name), event);
        // Only this event is given an outcome and a detail. The others pass an empty detail and no
        // outcome, and both members must then be absent, not empty or null.
        const bool result = event == FleetEvent::PowerOffResult;
        const QJsonObject object =
            AsObject(EventJson("u", 7, event,
                               {4, false, result ? "exit status 1" : "",
                                result ? std::optional<bool>(false) : std::nullopt}));
        EXPECT_EQ(object.value("schema").toString(), "tesl-fleet-event");
        EXPECT_EQ(object.value("event").toString().toStdString(), name);
        EXPECT_EQ(object.contains("result"), result);
        EXPECT_EQ(object.contains("detail"), result);
        if (result) {
            EXPECT_EQ(object.value("result").toString(), "failed");
        }
    }
    EXPECT_FALSE(FleetEventFromName("power-on"));
}

TEST(EventJson, EveryEventOfTheEventLogHasItsFleetEvent) {
    // Collects what the log's events map to. The size check after the loop then shows that no
    // fleet event is left without a log event leading to it.
    std::set<FleetEvent> reached;
    for (tesl::PowerEvent event : tesl::kAllPowerEvents) {
        reached.insert(FleetEventFor(event));
        // The power-off result is left out of the name comparison. Its outcome travels as a value,
        // which PowerOffAcceptedFor supplies.
        if (FleetEventFor(event) != FleetEvent::PowerOffResult) {
            // The wire names are the event log's keys.
            EXPECT_STREQ(FleetEventName(FleetEventFor(event)),
                         tesl::DescribePowerEvent(event).name);
        }
    }
    EXPECT_EQ(reached.size(), std::size(kAllFleetEvents));
    EXPECT_EQ(PowerOffAcceptedFor(tesl::PowerEvent::PowerOffAccepted), true);
    // An empty optional does not equal false, so this demands a real "not accepted". A request has
    // no outcome yet and gives no value at all.
    EXPECT_EQ(PowerOffAcceptedFor(tesl::PowerEvent::PowerOffFailed), false);
    EXPECT_FALSE(PowerOffAcceptedFor(tesl::PowerEvent::PowerOffRequested));
}

TEST(JsonReader, ReadsOverAnyValidTextAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The nesting cases enclose the depth limit: 3000 arrays inside the object are read, 5000 are
    // refused although their brackets match. A line break is accepted as an escape but not raw
    // inside a string.
    const Case cases[] = {
        {"{}", true},
        {" {\"a\" : [1, -2.5e+3, 0, true, false, null, \"x\", {}, []]}\n", true},
        {"{\"a\":" + std::string(3000, '[') + std::string(3000, ']') + "}", true},
        {"{\"a\":\"\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", true},
        {"", false},
        {"{", false},
        {"{\"a\":1,}", false},
        {"{,\"a\":1}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":[1,]}", false},
        {"{\"a\":[1 2]}", false},
        {"{\"a\":01}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":.5}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":\"\\x\"}", false},
        {"{\"a\":\"\\u12\"}", false},
        {"{\"a\":\"line\nbreak\"}", false},
        {"{\"a\":\"open}", false},
        {"{} {}", false},
        {"{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false},  // too deep
    };
    for (const Case& c : cases) {
        JsonReader reader(c.text);
        // Skip reads over a single value, so "{} {}" gets past it and is refused only by AtEnd.
        // Both are needed to say that the whole text is valid.
        const bool read = reader.Skip() && reader.AtEnd();
        EXPECT_EQ(read, c.valid) << c.text.substr(0, 80);
    }
}

TEST(JsonReader, DecodesStringsToUtf8AndReplacesWhatIsNotText) {
    // D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, four bytes in UTF-8. A
    // half without its partner becomes U+FFFD, and the "!" after it must survive. The literals
    // with 0xff are split because a "b" directly behind would be read as part of the hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"\"plain\"", "plain"},
        {"\"\\u00fc\\u20ac\"", "\xc3\xbc\xe2\x82\xac"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\ud83d!\"", "\xef\xbf\xbd!"},  // a lone half of a pair
        {"\"\\ude00\"", "\xef\xbf\xbd"},
        {"\"\xc3\xbc\"", "\xc3\xbc"},
        {"\"a\xff"
         "b\"",
         "a\xef\xbf\xbd"
         "b"},  // not UTF-8
    };
    for (const auto& [text, expected] : cases) {
        JsonReader reader(text);
        std::string out;
        ASSERT_TRUE(reader.ReadString(out)) << text;
        EXPECT_EQ(out, expected) << text;
        EXPECT_TRUE(reader.AtEnd());
    }
}

// The clock starts at 1000 and moves only through Advance. Statuses are queued at 1000 (the
// first), twice at 1059 (the percentage, then the countdown) and at 1119 (a minute without
// change).
TEST(FleetLink, QueuesAStatusWhenTheViewChangesAndOnceAMinuteOtherwise) {
    FleetSettings settings;
    settings.url = "mqtt://127.0.0.1:1";
    settings.unit = "u";
    testing::FakeClock clock(1000);
    FleetLink link(settings, clock);  // not started: nothing leaves the queue
    BatterySnapshot snapshot;
    FillSample(snapshot);

    link.Observe(snapshot, {}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 1u);
    // One second short of the minute with the same view, so nothing new may be queued.
    clock.Advance(59);
    link.Observe(snapshot, {}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 1u);
    snapshot.pack(PackId::A).percent = 44;
    link.Observe(snapshot, {}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 2u);
    link.Observe(snapshot, {true, 30}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 3u);
    link.Observe(snapshot, {true, 30}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 3u);
    // The last status was queued at 1059, so this reaches exactly 60 seconds, which already counts
    // as due.
    clock.Advance(60);
    link.Observe(snapshot, {true, 30}, "10.0.0.1");
    EXPECT_EQ(link.StatusesQueued(), 4u);
}

}  // namespace
}  // namespace tesl::fleet
