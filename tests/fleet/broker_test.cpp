// The fleet link against a real Mosquitto on loopback: retained status, events, last will,
// logins, TLS, a restarted broker and a stalled one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "manager/core/power_events.h"
#include "manager/fleet/fleet_link.h"
#include "manager/fleet/unit_status.h"
#include "tests/core/support/child_process.h"
#include "tests/core/support/fake_clock.h"
#include "tests/fleet/simulated_units.h"
#include "tests/fleet/support/mosquitto_broker.h"
#include "tests/fleet/support/test_subscriber.h"
#include "tests/mail/support/test_pki.h"

namespace tesl::fleet {
namespace {

using fleettest::MosquittoBroker;
using fleettest::ReceivedMessage;
using fleettest::TestSubscriber;
using Messages = std::vector<ReceivedMessage>;
using namespace std::chrono_literals;

// Short limits, so that failures show well within the 30 s that Eventually allows: retries start
// at 100 ms and stay at or below 1 s, and a connection or acknowledgement is awaited for 2 s.
// Fields not set here keep their defaults, and tests change single ones on the returned copy.
PublisherTimings QuickTimings() {
    PublisherTimings timings;
    timings.firstRetry = 100ms;
    timings.longestRetry = 1000ms;
    timings.connectTimeout = 2000ms;
    timings.ackTimeout = 2000ms;
    timings.keepAliveSeconds = 5;
    return timings;
}

// The URL has to parse, because the result is dereferenced directly; call this only once the
// broker is running. Login and certificate fields keep their defaults and are filled in by the
// tests that need them.
FleetSettings SettingsFor(const MosquittoBroker& broker, const std::string& unit) {
    FleetSettings settings;
    settings.url = broker.Url();
    settings.endpoint = *ParseBrokerUrl(settings.url, nullptr);
    settings.unit = unit;
    return settings;
}

// Collects the link's log lines.
struct LogLines {
    // The returned callable holds a pointer to this object, so the LogLines must outlive the link
    // that logs into it: declare it before the link. The mutex is there because the link may log
    // from its own thread while the test reads.
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Polls every 20 ms on the steady clock, independent of the fixture's fake clock. The last call
// after the deadline catches a condition that became true during the final sleep. The condition
// can run many times, and one test relies on that to feed ticks to its link.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Searches the whole history, so an earlier match counts even when a later message says the
// opposite. An ordinary MQTT subscription gets the retain flag on the stored copy sent when it
// begins, not on messages published afterwards; pass the messages of a fresh subscriber to prove
// that the broker stored the status. Payloads that do not parse are passed over.
bool HasRetainedStatus(const Messages& messages, const std::string& topic, bool online) {
    for (const auto& m : messages) {
        if (m.topic == topic && m.retained) {
            const auto status = ParseStatusJson(m.payload, nullptr);
            if (status && status->online == online)
                return true;
        }
    }
    return false;
}

class FleetBroker : public ::testing::Test {
  protected:
    // Skipping in SetUp keeps the test body from running, so the tests themselves need no check
    // for Mosquitto.
    void SetUp() override {
        if (!fleettest::MosquittoAvailable())
            GTEST_SKIP() << "mosquitto is not installed";
    }
    testing::FakeClock clock{1'800'000'000};
};

TEST_F(FleetBroker, StatusIsRetainedAndReadBackByAFreshSubscriber) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    FleetLink link(SettingsFor(broker, "panel-07"), clock, QuickTimings());
    link.Start();
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 7);
    link.Observe(snapshot, {}, "10.0.0.7");
    // Once the broker has acknowledged the status, a subscriber that connects afterwards can get
    // it only from the broker's store.
    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= 1; }));

    TestSubscriber fresh(broker.Port(), "tesl/+/status");
    ASSERT_TRUE(fresh.WaitFor([](const Messages& m) { return !m.empty(); }));
    const ReceivedMessage message = fresh.Messages().front();
    EXPECT_EQ(message.topic, "tesl/panel-07/status");
    EXPECT_TRUE(message.retained);
    const auto status = ParseStatusJson(message.payload, nullptr);
    ASSERT_TRUE(status) << message.payload;
    EXPECT_TRUE(SameView(*status, StatusFromSnapshot(snapshot, {}, "panel-07", "10.0.0.7", 0)));
    EXPECT_EQ(status->time, clock.NowSeconds());

    // Stop has to leave an offline status behind; otherwise later subscribers would still read the
    // retained online one.
    link.Stop();
    TestSubscriber afterStop(broker.Port(), "tesl/+/status");
    EXPECT_TRUE(afterStop.WaitFor(
        [](const Messages& m) { return HasRetainedStatus(m, "tesl/panel-07/status", false); }));
}

TEST_F(FleetBroker, EachPacksHealthIsReadBackByAFreshSubscriberFromTheStatusAndItsOwnTopic) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    const PackHealth fading{83.4, 2.75, 0.5, 1861920000, false, 12.5, 3.0};
    // Atomic, because the health source may be called from the link's thread while the test reads
    // the values.
    std::atomic<int> reads{0};
    std::atomic<std::int32_t> limit{0};
    PublisherTimings timings = QuickTimings();
    timings.healthAfterPackChange = 200ms;
    FleetLink link(SettingsFor(broker, "aged"), clock, timings);
    link.SetFccUnderPercent(60);
    link.SetHealthSource([&](std::int32_t fccUnder) {
        ++reads;
        limit = fccUnder;
        // Three different cases, one for each pack: real figures, no figures at all, and a record
        // without figures. The second must arrive as a JSON null, while the third must stay a
        // record of its own.
        return PackHealthSet{fading, std::nullopt, PackHealth{}};
    });
    link.Start();
    // Waiting for the figures before the first Observe lets the first status carry them already.
    ASSERT_TRUE(Eventually([&] { return link.Health()[0].has_value(); }));
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 1);  // packs A, B and C present
    link.Observe(snapshot, {}, "10.0.0.1");
    // Two acknowledgements, because the status and the health message travel on separate topics.
    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= 2; }));
    // The first snapshot must not count as packs being put in, which would ask the source again.
    EXPECT_EQ(reads.load(), 1) << "read once at the start";
    EXPECT_EQ(limit.load(), 60);

    TestSubscriber fresh(broker.Port(), "tesl/aged/+");
    // The + stands for exactly one topic level, so this one subscription takes in both the status
    // and the health topic of the unit.
    ASSERT_TRUE(fresh.WaitFor([](const Messages& m) { return m.size() >= 2; }));
    const auto latest = fresh.Latest();
    ASSERT_EQ(latest.count("tesl/aged/status"), 1u);
    const auto status = ParseStatusJson(latest.at("tesl/aged/status"), nullptr);
    ASSERT_TRUE(status) << latest.at("tesl/aged/status");
    EXPECT_EQ(status->packs[0].health, fading);
    EXPECT_FALSE(status->packs[1].health);
    EXPECT_EQ(status->packs[2].health, PackHealth{});

    ASSERT_EQ(latest.count("tesl/aged/health"), 1u);
    const QJsonObject health =
        QJsonDocument::fromJson(QByteArray::fromStdString(latest.at("tesl/aged/health"))).object();
    EXPECT_EQ(health.value("schema").toString(), "tesl-fleet-health");
    EXPECT_EQ(health.value("unit").toString(), "aged");
    EXPECT_EQ(health.value("fccUnder").toInt(), 60);
    const QJsonArray packs = health.value("packs").toArray();
    ASSERT_EQ(packs.size(), 3);
    const QJsonObject a = packs[0].toObject().value("health").toObject();
    EXPECT_DOUBLE_EQ(a.value("capacityPercent").toDouble(), 83.4);
    EXPECT_DOUBLE_EQ(a.value("fadePer100Cycles").toDouble(), 2.75);
    EXPECT_EQ(a.value("crossesFccUnderAt").toInteger(), 1861920000);
    EXPECT_TRUE(packs[1].toObject().value("health").isNull());
    for (const auto& m : fresh.Messages())
        EXPECT_TRUE(m.retained) << m.topic;

    // A pack taken out and put back: its figures are read again (after a short wait), and in
    // the meantime the status carries none for it.
    snapshot.pack(PackId::A).present = false;
    // The absence has to be observed in a tick of its own; setting present to false and back
    // between two Observe calls would leave the link nothing to notice.
    link.Observe(snapshot, {}, "10.0.0.1");
    snapshot.pack(PackId::A).present = true;
    // Taken before the pack returns, so the new reading cannot slip in ahead of the count. The
    // wait of 200 ms set above leaves time to see the empty figures on the next lines.
    const int readsBefore = reads;
    link.Observe(snapshot, {}, "10.0.0.1");
    EXPECT_FALSE(link.Health()[0]);
    EXPECT_TRUE(Eventually([&] { return reads > readsBefore && link.Health()[0]; }));
    link.Stop();
}

TEST_F(FleetBroker, TheHealthFiguresAreReadAgainEveryPeriod) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    std::atomic<int> reads{0};
    PublisherTimings timings = QuickTimings();
    timings.healthPeriod = 300ms;
    FleetLink link(SettingsFor(broker, "hourly"), clock, timings);
    link.SetHealthSource([&](std::int32_t) {
        ++reads;
        // The counter is raised first, so successive readings give 89, 88, 87 and so on, and no
        // reading equals the one before it.
        return PackHealthSet{PackHealth{90.0 - reads, {}, {}, {}, false, {}, {}}};
    });
    link.Start();
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 1);
    // In place before the first Observe, so the health messages sent out by the ticks are all seen
    // by this subscriber.
    TestSubscriber subscriber(broker.Port(), "tesl/hourly/health");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    // Each reading goes out as a health message (the host's ticks take it up).
    EXPECT_TRUE(Eventually([&] {
        link.Observe(snapshot, {}, "10.0.0.1");
        return subscriber.Messages().size() >= 3;
    }));
    EXPECT_GE(reads.load(), 3);
    link.Stop();
}

// The times every thread of this process but the calling one went to sleep so far.
std::uint64_t SleepsOfOtherThreads() {
    std::uint64_t sleeps = 0;
    // The folders under /proc/self/task are named by thread id. The calling thread is left out
    // because its own sleeping would be counted too.
    const std::string own = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == own)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // A line such as "voluntary_ctxt_switches:", a tab and 12 adds 12, since stoull skips
            // the white space after the colon. Matching only at the start of the line keeps out
            // the nonvoluntary counter, which contains the same words. A thread adds one each time
            // it blocks, so a thread that wakes and sleeps again shows up as one more.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return sleeps;
}

TEST_F(FleetBroker, AConnectedUnitAtRestSleepsUntilItsKeepAlive) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    PublisherTimings timings;  // the unit's own: keep-alive 30 s
    FleetLink link(SettingsFor(broker, "resting"), clock, timings);
    link.Start();
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 3);
    link.Observe(snapshot, {}, "10.0.0.3");
    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= 1; }));
    // Gives the publisher thread time to finish its work after the acknowledgement and go back to
    // sleep, so that this does not fall into the measured period.
    std::this_thread::sleep_for(200ms);

    // No polling timer: over three seconds the publisher thread does not wake once (one
    // wake-up of slack for a straggling packet; a timer of four a second would make twelve).
    const std::uint64_t before = SleepsOfOtherThreads();
    std::this_thread::sleep_for(3s);
    // The set of threads has to stay the same between the two counts: a thread that ended would
    // take its share with it, and the unsigned difference would wrap to a huge number.
    EXPECT_LE(SleepsOfOtherThreads() - before, 1u);

    // And a status still leaves at once.
    fleettest::FillSnapshot(snapshot, 4);
    // The snapshot was filled with 4 instead of 3, so there is a new status to send.
    link.Observe(snapshot, {}, "10.0.0.4");
    EXPECT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= 2; }));
    link.Stop();
}

TEST_F(FleetBroker, EveryEventKindIsPublishedOnceAndNotRetained) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    // Events are not retained, so the subscription must be confirmed before the link starts; a
    // late subscriber would miss them for good.
    TestSubscriber subscriber(broker.Port(), "tesl/+/event");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    FleetLink link(SettingsFor(broker, "u1"), clock, QuickTimings());
    link.Start();
    // Every power event, raised into a fan-out through the forwarder the hosts add to theirs.
    PowerEventForwarder forwarder(link);
    tesl::PowerEventFanOut events;
    events.Add(&forwarder);
    for (tesl::PowerEvent event : tesl::kAllPowerEvents)
        events.Raise(event, "test");
    const std::size_t logged = std::size(tesl::kAllPowerEvents);
    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= logged; }));
    // The acknowledgements show that the broker took the events, and this second wait that it
    // passed them on. Both are needed before the messages are counted.
    ASSERT_TRUE(subscriber.WaitFor([&](const Messages& m) { return m.size() >= logged; }));
    link.Stop();

    std::map<std::string, int> seen;
    for (const auto& m : subscriber.Messages()) {
        EXPECT_EQ(m.topic, "tesl/u1/event");
        EXPECT_FALSE(m.retained);
        const auto at = m.payload.find("\"event\":\"");
        ASSERT_NE(at, std::string::npos) << m.payload;
        // The searched text is nine characters long, so the name starts at at + 9 and runs to the
        // next quote. With the text found at 10, the name begins at 19; if the next quote is at
        // 24, five characters are taken.
        ++seen[m.payload.substr(at + 9, m.payload.find('"', at + 9) - at - 9)];
    }
    // Compared before the loop, because seen[...] adds a missing name with a count of 0 and would
    // change the size.
    ASSERT_EQ(seen.size(), std::size(kAllFleetEvents));
    for (FleetEvent event : kAllFleetEvents) {
        // The two outcomes of a power-off are one event with a result.
        EXPECT_EQ(seen[FleetEventName(event)], event == FleetEvent::PowerOffResult ? 2 : 1)
            << FleetEventName(event);
    }
    // The power-off result counts twice, so there is one more message than there are names.
    EXPECT_EQ(subscriber.Messages().size(), logged);
    EXPECT_EQ(link.Publisher().Counters().eventsDropped, 0u);
}

TEST_F(FleetBroker, AKilledUnitIsMarkedOfflineByItsLastWill) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    // The unit runs in a process of its own, because SIGKILL has to end it without a chance to
    // disconnect or to send an offline status. The broker then notices the lost connection and
    // publishes the last will in its place.
    tesl::testing::ChildProcess unit({FLEET_UNITS_BINARY, broker.Url(), "site", "1", "doomed"});
    ASSERT_TRUE(unit.WaitForLine("ready")) << tesl::testing::Joined(unit.Lines());
    TestSubscriber subscriber(broker.Port(), "site/+/status");
    ASSERT_TRUE(subscriber.WaitFor(
        [](const Messages& m) { return HasRetainedStatus(m, "site/doomed-000/status", true); }));
    unit.Signal(SIGKILL);
    // The will reaches this existing subscription as a live message, normally without the retain
    // flag, so the status is parsed here instead of using HasRetainedStatus. The fresh subscriber
    // below then shows that the broker also stored it.
    ASSERT_TRUE(subscriber.WaitFor([](const Messages& m) {
        for (const auto& message : m) {
            const auto status = ParseStatusJson(message.payload, nullptr);
            if (status && !status->online && status->unit == "doomed-000")
                return true;
        }
        return false;
    })) << "no offline status after the kill";
    TestSubscriber fresh(broker.Port(), "site/+/status");
    EXPECT_TRUE(fresh.WaitFor(
        [](const Messages& m) { return HasRetainedStatus(m, "site/doomed-000/status", false); }));
}

class FleetLogin : public FleetBroker {};

TEST_F(FleetLogin, ThePasswordFileLetsTheRightLoginInAndRefusesAWrongOne) {
    // The fields go by position: TLS on or off, server certificate and key, user and password, and
    // the CA for client certificates.
    MosquittoBroker broker({false, "", "", "unit7", "correct horse", ""});
    ASSERT_TRUE(broker.Running()) << broker.Error();
    FleetSettings settings = SettingsFor(broker, "u7");
    settings.user = "unit7";
    settings.password = "correct horse";
    FleetLink good(settings, clock, QuickTimings());
    good.Start();
    good.Report(FleetEvent::LowPowerStarted);
    EXPECT_TRUE(Eventually([&] { return good.Publisher().Counters().acknowledged >= 1; }));
    good.Stop();

    settings.password = "wrong";
    LogLines log;
    FleetLink bad(settings, clock, QuickTimings(), log.Sink());
    bad.Start();
    bad.Report(FleetEvent::LowPowerStarted);
    // Two failures mean that at least one retry has taken place, without which the check for a
    // single log line would prove nothing.
    ASSERT_TRUE(Eventually([&] { return bad.Publisher().Counters().connectFailures >= 2; }));
    EXPECT_EQ(bad.Publisher().Counters().connects, 0u);
    EXPECT_EQ(bad.Publisher().Counters().acknowledged, 0u);
    // Stopped before the lines are counted, since their number is read below without the mutex.
    bad.Stop();
    EXPECT_NE(log.All().find("refused the connection"), std::string::npos) << log.All();
    // Said once, not once per retry.
    EXPECT_EQ(log.lines.size(), 1u) << log.All();
}

// A client certificate of the test CA, made once beside its other files.
bool MakeClientCertificate(const mailtest::TestPki& pki, std::string& cert, std::string& key) {
    cert = pki.dir + "/unit-client.pem";
    key = pki.dir + "/unit-client.key";
    // A readable certificate from an earlier call is reused together with the key beside it, so
    // openssl runs only when the certificate is not there yet.
    if (access(cert.c_str(), R_OK) == 0)
        return true;
    const std::string ext = pki.dir + "/unit-client.ext";
    // The extensions mark an end certificate meant for TLS clients. The temporary stream closes
    // here, so openssl finds the whole file.
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n";
    const std::string csr = pki.dir + "/unit-client.csr";
    // Two openssl runs joined by &&, so status 0 needs both: the first makes a P-256 key and a
    // request, the second signs the request with the test CA for 30 days. -nodes leaves the key
    // unencrypted, so it loads without a passphrase. The paths stand in single quotes for the
    // shell and must not contain one themselves.
    return std::system(("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                        "-nodes -keyout '" +
                        key + "' -out '" + csr +
                        "' -subj /CN=unit-client 2>/dev/null && openssl x509 -req -in '" + csr +
                        "' -CA '" + pki.caCert + "' -CAkey '" + pki.dir +
                        "/ca.key' -CAcreateserial -days 30 -sha256 -extfile '" + ext + "' -out '" +
                        cert + "' 2>/dev/null")
                           .c_str()) == 0;
}

class FleetTls : public FleetBroker {
  protected:
    void SetUp() override {
        FleetBroker::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the certificates are prepared.
        if (IsSkipped())
            return;
        pki = mailtest::SharedTestPki();
        ASSERT_NE(pki, nullptr);
    }
    // Connects one link and says whether its event got through.
    bool Delivers(const MosquittoBroker& broker, const std::string& caFile, LogLines& log,
                  const std::string& cert = "", const std::string& key = "") {
        FleetSettings settings = SettingsFor(broker, "tls-unit");
        settings.caFile = caFile;
        settings.certFile = cert;
        settings.keyFile = key;
        FleetLink link(settings, clock, QuickTimings(), log.Sink());
        link.Start();
        link.Report(FleetEvent::EcAccessLost);
        // Ends on either outcome, one acknowledgement or two failed connections, so that a refusal
        // is known after a few tries and does not use up the 30 s.
        const bool delivered = Eventually(
            [&] {
                const auto c = link.Publisher().Counters();
                return c.acknowledged >= 1 || c.connectFailures >= 2;
            },
            30s);
        // Two failures also end the wait with true, so the acknowledgement itself has to be asked
        // for again.
        const bool acknowledged = delivered && link.Publisher().Counters().acknowledged >= 1;
        link.Stop();
        return acknowledged;
    }
    const mailtest::TestPki* pki = nullptr;
};

TEST_F(FleetTls, TheTestCaFromCaFileIsTrusted) {
    MosquittoBroker broker({true, pki->serverCert, pki->serverKey, "", "", ""});
    ASSERT_TRUE(broker.Running()) << broker.Error();
    LogLines log;
    EXPECT_TRUE(Delivers(broker, pki->caCert, log)) << log.All();
}

TEST_F(FleetTls, WithoutCaFileTheSystemRootsAreUsed) {
    MosquittoBroker broker({true, pki->serverCert, pki->serverKey, "", "", ""});
    ASSERT_TRUE(broker.Running()) << broker.Error();
    LogLines log;
    {
        mailtest::TrustTestCa trust(*pki);  // the "system roots" are the test CA
        EXPECT_TRUE(Delivers(broker, "", log)) << log.All();
    }
    // The same broker and the same empty caFile as before, now outside the trust scope. The
    // refusal shows that the success above came from the roots and not from a certificate check
    // that was left out.
    LogLines untrusted;
    EXPECT_FALSE(Delivers(broker, "", untrusted)) << "the test CA is not a system root";
}

TEST_F(FleetTls, ABrokerSignedByAnotherCaOrForAnotherNameIsRefused) {
    // Both rounds give the link the right CA file, so the first is refused for its signer and the
    // second only for the name in its certificate.
    for (const auto& [cert, key] : {std::pair{pki->rogueCert, pki->rogueKey},
                                    std::pair{pki->wrongNameCert, pki->wrongNameKey}}) {
        MosquittoBroker broker({true, cert, key, "", "", ""});
        ASSERT_TRUE(broker.Running()) << broker.Error();
        LogLines log;
        EXPECT_FALSE(Delivers(broker, pki->caCert, log)) << cert;
        EXPECT_NE(log.All().find("cannot connect"), std::string::npos) << log.All();
    }
}

TEST_F(FleetTls, ABrokerThatAsksForAClientCertificateGetsTheUnitsOwn) {
    MosquittoBroker broker({true, pki->serverCert, pki->serverKey, "", "", pki->caCert});
    ASSERT_TRUE(broker.Running()) << broker.Error();
    std::string cert, key;
    ASSERT_TRUE(MakeClientCertificate(*pki, cert, key));
    // Both links meet the same broker with the same CA file and differ only in the client
    // certificate, so that alone decides between delivery and refusal.
    LogLines withCert, withoutCert;
    EXPECT_TRUE(Delivers(broker, pki->caCert, withCert, cert, key)) << withCert.All();
    EXPECT_FALSE(Delivers(broker, pki->caCert, withoutCert));
    {
        mailtest::TrustTestCa trust(*pki);  // a client certificate beside the system roots
        LogLines systemRoots;
        EXPECT_TRUE(Delivers(broker, "", systemRoots, cert, key)) << systemRoots.All();
    }
}

TEST_F(FleetBroker, TwentyUnitsComeBackRetainedAfterTheBrokerRestarts) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    constexpr int kUnits = 20;
    std::vector<std::unique_ptr<FleetLink>> links;
    std::vector<BatterySnapshot> snapshots(kUnits);
    for (int i = 0; i < kUnits; ++i) {
        links.push_back(std::make_unique<FleetLink>(
            SettingsFor(broker, fleettest::UnitName("r", i)), clock, QuickTimings()));
        links.back()->Start();
        fleettest::FillSnapshot(snapshots[static_cast<std::size_t>(i)], i);
        links.back()->Observe(snapshots[static_cast<std::size_t>(i)], {}, "");
    }
    // Each status must be acknowledged before the restart. Otherwise a unit could come back by
    // delivering a first status still waiting in its queue, which would not show that an old one
    // is sent again.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& link : links) {
            if (link->Publisher().Counters().acknowledged < 1)
                return false;
        }
        return true;
    }));

    ASSERT_TRUE(broker.Restart()) << broker.Error();  // the retained statuses are gone with it
    // The first connection counts as 1, so 2 means that the link has come back. Nothing calls
    // Observe after the restart: the links have to send their last status again by themselves.
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& link : links) {
                if (link->Publisher().Counters().connects < 2)
                    return false;
            }
            return true;
        },
        60s));
    TestSubscriber fresh(broker.Port(), "tesl/+/status");
    // Topics are gathered in a set, so a unit heard twice counts once, and all 20 must be there as
    // retained and online.
    ASSERT_TRUE(fresh.WaitFor([&](const Messages& m) {
        std::set<std::string> online;
        for (const auto& message : m) {
            if (HasRetainedStatus({message}, message.topic, true))
                online.insert(message.topic);
        }
        return online.size() == kUnits;
    })) << fresh.Messages().size()
        << " retained statuses";
    for (auto& link : links)
        link->Stop();
}

TEST_F(FleetBroker, AStalledBrokerNeverHoldsUpTheHostAndIsLeftForANewConnection) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    TestSubscriber subscriber(broker.Port(), "tesl/+/event");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    PublisherTimings timings = QuickTimings();
    // Room for four waiting statuses against 200 changed ones, so the queue must overflow during
    // the stall and drop some.
    timings.statusCapacity = 4;
    FleetLink link(SettingsFor(broker, "stall"), clock, timings);
    link.Start();
    BatterySnapshot snapshot;
    fleettest::FillSnapshot(snapshot, 1);
    link.Observe(snapshot, {}, "");
    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().acknowledged >= 1; }));

    broker.Pause();
    // The host keeps ticking: every call returns while nothing is answered.
    for (int tick = 0; tick < 200; ++tick) {
        // The percentage runs from 0 to 99 twice and differs from the tick before, so each tick
        // has something new to report. The fake clock moves on by 200 s in all, without any real
        // waiting.
        snapshot.pack(PackId::A).percent = tick % 100;
        clock.Advance(1);
        link.Observe(snapshot, {}, "");
        // True at ticks 0, 50, 100 and 150, which gives the four different details that the
        // subscriber waits for below.
        if (tick % 50 == 0)
            link.Report(FleetEvent::CountdownOpened, "tick " + std::to_string(tick));
    }
    // The broker is still paused here, so the link has to give up the connection by itself when
    // its acknowledgement stays out.
    ASSERT_TRUE(Eventually([&] { return !link.Publisher().Counters().connected; }));
    EXPECT_GT(link.Publisher().Counters().statusesDropped, 0u);
    broker.Resume();

    ASSERT_TRUE(Eventually([&] { return link.Publisher().Counters().connected; }, 60s));
    // Each event arrives (at least once: QoS 1 may repeat what the stalled broker later read).
    EXPECT_TRUE(subscriber.WaitFor([](const Messages& m) {
        // The set holds the payload from "detail" onwards, so an event delivered twice counts
        // once. Each payload must contain that key, because substr throws when the search finds
        // nothing.
        std::set<std::string> got;
        for (const auto& message : m)
            got.insert(message.payload.substr(message.payload.find("\"detail\"")));
        return got.size() == 4;
    })) << subscriber.Messages().size();
    // Statuses may be dropped in a stall, as the check above expects, but the four events must all
    // be kept until the broker is back.
    EXPECT_EQ(link.Publisher().Counters().eventsDropped, 0u);
    link.Stop();
}

TEST_F(FleetBroker, AListenerThatNeverAnswersIsGivenUpAfterTheConnectTimeout) {
    // Accepts connections in the kernel's backlog and never reads a byte.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one at bind; getsockname then reads it
    // back for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough for TCP connections to succeed without accept, so the failure can come
    // only from the missing MQTT answer. Nothing takes connections off the backlog, and 16 places
    // leave room for the retries.
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    FleetSettings settings;
    settings.url = "mqtt://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    settings.endpoint = *ParseBrokerUrl(settings.url, nullptr);
    settings.unit = "silent";
    LogLines log;
    FleetLink link(settings, clock, QuickTimings(), log.Sink());
    link.Start();
    link.Report(FleetEvent::EcAccessLost);
    // With the quick timings two failures take about 4 s: twice the connect timeout of 2 s and a
    // first retry pause of 100 ms.
    EXPECT_TRUE(Eventually([&] { return link.Publisher().Counters().connectFailures >= 2; }));
    link.Stop();  // returns although the broker never answered
    close(listener);
    EXPECT_NE(log.All().find("no answer from the broker"), std::string::npos) << log.All();
}

}  // namespace
}  // namespace tesl::fleet
