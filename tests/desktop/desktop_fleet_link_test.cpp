// The desktop program's fleet link: the main window publishes the battery page's status and
// its power events to a real Mosquitto on loopback, and its offline status when it goes.
#include <gtest/gtest.h>

#include <QTest>

#include "manager/desktop/tesl_dlg.h"
#include "manager/fleet/unit_status.h"
#include "manager/host/desktop_host.h"
#include "tests/desktop/support/battery_page_fixture.h"
#include "tests/fleet/support/mosquitto_broker.h"
#include "tests/fleet/support/test_subscriber.h"

namespace tesl {
namespace {

using testing::BatteryPageWorld;
using testing::kWaitMs;

constexpr const char* kStatusTopic = "desk/panel-9/status";

// The latest status the subscriber heard, read.
std::optional<fleet::UnitStatus> LatestStatus(fleettest::TestSubscriber& subscriber) {
    const auto latest = subscriber.Latest();
    const auto it = latest.find(kStatusTopic);
    if (it == latest.end())
        return std::nullopt;
    return fleet::ParseStatusJson(it->second, nullptr);
}

bool HeardEvent(fleettest::TestSubscriber& subscriber, const std::string& name) {
    for (const auto& message : subscriber.Messages()) {
        if (message.payload.find("\"event\":\"" + name + "\"") != std::string::npos)
            return true;
    }
    return false;
}

TEST(DesktopFleetLink, TheDesktopEnginePublishesThePageAndGoesOfflineWithTheProgram) {
    if (!fleettest::MosquittoAvailable())
        GTEST_SKIP() << "mosquitto is not installed";
    fleettest::MosquittoBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Error();
    fleettest::TestSubscriber subscriber(broker.Port(), "desk/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());

    BatteryPageWorld world;
    world.LowCharge();
    fleet::FleetSettings settings;
    settings.url = broker.Url();
    settings.endpoint = *fleet::ParseBrokerUrl(settings.url, nullptr);
    settings.prefix = "desk";
    settings.unit = "panel-9";
    auto window = std::make_unique<CTeslDlg>(MainWindowDependencies{
        world.Engine(DesktopServiceAttacher(settings)), world.Pages(), [] { return true; }});
    ASSERT_NE(window->FleetLink(), nullptr);

    // The page's own timers keep running while the test waits: qWaitFor spins the event loop.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto status = LatestStatus(subscriber);
            return status && status->online && status->countdownOpen && status->totalPercent == 5 &&
                   HeardEvent(subscriber, "countdown-opened");
        },
        kWaitMs));
    // The link belongs to the engine, which the program ends after the window.
    window.reset();
    world.engine.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto status = LatestStatus(subscriber);
            return status && !status->online;
        },
        kWaitMs));
}

TEST(DesktopFleetLink, WithoutABrokerNoLinkIsStarted) {
    BatteryPageWorld world;
    world.FullCharge();
    CTeslDlg window(MainWindowDependencies{world.Engine(), world.Pages(), [] { return true; }});
    EXPECT_EQ(window.FleetLink(), nullptr);
}

}  // namespace
}  // namespace tesl
