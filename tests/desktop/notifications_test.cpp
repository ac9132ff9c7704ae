// Desktop notifications: what is said when (a table over the pure decider), and the real
// notifier sending to a notification service of the test's own on a private session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/desktop/desktop_notifier.h"
#include "tests/core/support/temp_dir.h"
#include "tests/desktop/support/battery_page_fixture.h"
#include "tests/desktop/support/program_run.h"

namespace tesl {

// What a desktop's notification daemon offers: Notify, recorded.
class TestNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // One recorded call. The arguments left out (the id to replace, actions, hints and timeout)
    // are dropped, so no test here can check them.
    struct Shown {
        QString app, icon, summary, body;
    };
    // In order of arrival. It grows while the test's event loop runs, because the slot is called
    // from there.
    std::vector<Shown> shown;

  public slots:
    // Qt builds the D-Bus signature from these parameter types, and a caller must match it.
    // Changing a type, even of an unused parameter, would leave the notifier's call without a
    // slot.
    uint Notify(const QString& app, uint /*replaces*/, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/,
                int /*timeout*/) {
        shown.push_back({app, icon, summary, body});
        // The count after the push serves as the id, so the first notification gets 1 and none
        // gets 0.
        return static_cast<uint>(shown.size());
    }
};

namespace {

using testing::kWaitMs;

// A present A is in use and a present B is on standby. Both packs stand at 45 % whatever the total
// is, so `total` alone decides the figure expected in the texts.
BatterySnapshot Unit(bool mains, bool packA, bool packB, std::int32_t total = 90) {
    BatterySnapshot s;
    s.externalPower = mains;
    s.totalPercent = total;
    s.pack(PackId::A).state = packA ? PackState::InUse : PackState::NotPresent;
    s.pack(PackId::A).percent = 45;
    s.pack(PackId::B).state = packB ? PackState::Standby : PackState::NotPresent;
    s.pack(PackId::B).percent = 45;
    return s;
}

// Keeps the order of the list, so a comparison also checks which notification comes first.
std::vector<std::string> Summaries(const std::vector<Notification>& list) {
    std::vector<std::string> out;
    for (const auto& n : list)
        out.push_back(n.summary);
    return out;
}

// One decider takes the whole sequence, and each expectation rests on the reading before it.
// Moving or removing a step changes what the later ones should say.
TEST(NotificationDecider, TellsEachChangeOnceAndNothingAtTheFirstReading) {
    NotificationDecider decider;
    EXPECT_TRUE(decider.OnReading(Unit(true, true, false)).empty()) << "the first sets the base";
    EXPECT_TRUE(decider.OnReading(Unit(true, true, false)).empty());
    EXPECT_EQ(Summaries(decider.OnReading(Unit(false, true, false))),
              std::vector<std::string>{"On battery"});
    EXPECT_TRUE(decider.OnReading(Unit(false, true, false)).empty()) << "once per episode";
    // Mains stay off here, so the new pack is the one change and "On battery" is not repeated.
    EXPECT_EQ(Summaries(decider.OnReading(Unit(false, true, true))),
              std::vector<std::string>{"Battery B inserted"});
    // Two changes in one reading give two notifications, the one about power before the one about
    // the pack.
    EXPECT_EQ(Summaries(decider.OnReading(Unit(true, false, true))),
              (std::vector<std::string>{"External power restored", "Battery A removed"}));
    // Power came back in between, so this loss is a new episode. The packs are as before, which
    // leaves one entry, and the total of 45 goes into its body.
    const auto lost = decider.OnReading(Unit(false, false, true, 45));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].body, "External power was lost; the packs hold 45 %.");
    EXPECT_EQ(decider.OnLowPower(Unit(false, true, false, 8), 10).body,
              "The packs hold 8 % (under 10 %). Plug in or find another power source.");
    EXPECT_EQ(decider.OnCountdownOpened(7).summary, "Shutting down in 30 seconds");
}

// A private session bus for one test, ended with it.
class PrivateBus {
  public:
    PrivateBus() {
        address_ = "unix:path=" + (std::filesystem::path(dir_.Path()) / "bus").string();
        daemon_ = std::make_unique<testing::RunningProgram>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
        // Waits for the daemon's socket, at most 200 times 20 ms, about 4 seconds. If it does not
        // appear the constructor still returns, and Running() then tells the test to skip.
        for (int i = 0;
             i < 200 && !std::filesystem::exists(std::filesystem::path(dir_.Path()) / "bus"); ++i)
            usleep(20000);
    }
    bool Running() const {
        return daemon_->Started() &&
               std::filesystem::exists(std::filesystem::path(dir_.Path()) / "bus");
    }
    // Qt keeps connections by name and hands back the existing one for a name already in use.
    // Server and sender therefore need different names, and TearDown must drop both before another
    // test reuses them on its own bus.
    QDBusConnection Connect(const char* name) const {
        return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                             QString::fromLatin1(name));
    }

  private:
    // Declared before the daemon, so it is destroyed after it: the folder with the socket goes
    // once the daemon has been ended.
    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<testing::RunningProgram> daemon_;
};

class Notifications : public ::testing::Test {
  protected:
    void TearDown() override {
        // The notifier goes first, while the connection it sends on is still registered.
        notifier.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tesl-test-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tesl-test-sender"));
    }
    // Full packs on external power, the notifier on the bus, the monitor started; then the
    // mains go.
    void StartOnMainsThenUnplug(const PrivateBus& bus) {
        // With full packs the loss of mains brings up "On battery" alone, without a low battery
        // notice beside it.
        world.FullCharge();
        world.ec.SetExternalPower(true);
        // Made before monitoring starts, so that a reading with mains on can be its base. If its
        // first reading were one without mains, that would be the base and nothing would be said.
        notifier = std::make_unique<DesktopNotifier>(world.Engine().Monitor(),
                                                     bus.Connect("tesl-test-sender"));
        page = std::make_unique<CBatteryMonitorDlg>(world.Engine(), world.Pages());
        page->StartMonitor();
        world.ec.SetExternalPower(false);
    }

    // Declared first, so it outlives the notifier and the page, which are both built on its
    // engine.
    testing::BatteryPageWorld world;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<CBatteryMonitorDlg> page;
};

TEST_F(Notifications, TheServiceShowsEachEpisodeOnceWithTheProgramsIcon) {
    PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QDBusConnection server = bus.Connect("tesl-test-server");
    ASSERT_TRUE(server.isConnected());
    TestNotificationService service;
    // The object is exported before the name is claimed, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    StartOnMainsThenUnplug(bus);
    // qWaitFor runs the event loop while it waits. A plain sleep would keep the service in this
    // same thread from receiving the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.shown.size() == 1; }, kWaitMs));
    EXPECT_EQ(service.shown[0].summary, QStringLiteral("On battery"));
    EXPECT_EQ(service.shown[0].app, QStringLiteral("Tesl"));
    EXPECT_EQ(service.shown[0].icon, QStringLiteral("tesl"));

    world.LowCharge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.shown.size() == 3; }, kWaitMs));
    EXPECT_EQ(service.shown[1].summary, QStringLiteral("Battery low"));
    EXPECT_EQ(service.shown[2].summary, QStringLiteral("Shutting down in 30 seconds"));
    // Three more ticks in the same low state give a repeated notice the chance to show up before
    // the count is checked again.
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 3));
    EXPECT_EQ(service.shown.size(), 3u) << "each once per episode";
}

TEST_F(Notifications, WithoutAServiceOrABusNothingWaitsAndMonitoringGoesOn) {
    PrivateBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // This bus runs, but no one has claimed the notification name on it.
    StartOnMainsThenUnplug(bus);
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 3));
    // Sent() counts what was asked for, not what was shown.
    EXPECT_EQ(notifier->Sent(), 1) << "asked, with nobody to show it";

    // No connection was opened under this name, so Qt gives a disconnected one, and Sent() stays
    // at 0 although readings go on.
    DesktopNotifier unconnected(world.Engine().Monitor(),
                                QDBusConnection(QStringLiteral("tesl-test-nobus")));
    world.ec.SetExternalPower(true);
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 2));
    EXPECT_EQ(unconnected.Sent(), 0);
}

}  // namespace
}  // namespace tesl

#include "notifications_test.moc"
