// The real `tesl --headless` with its fleet link, against the real daemon on the simulated EC
// and a real Mosquitto on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "manager/fleet/unit_status.h"
#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/fleet/support/mosquitto_broker.h"
#include "tests/fleet/support/test_subscriber.h"

namespace tesl::fleet {
namespace {

using fleettest::MosquittoBroker;
using fleettest::TestSubscriber;
using testing::Joined;
using Messages = std::vector<fleettest::ReceivedMessage>;

// Made up of the Prefix and Unit that the tests write into Fleet.ini; the two must change
// together.
constexpr const char* kStatusTopic = "site/e2e-unit/status";

// Searches the raw text of messages on every topic, so it relies on JSON written without spaces
// around the colon. The closing quote keeps a name from matching a longer one that begins with it.
bool HasEvent(const Messages& messages, const std::string& name) {
    for (const auto& m : messages) {
        if (m.payload.find("\"event\":\"" + name + "\"") != std::string::npos)
            return true;
    }
    return false;
}

// The latest retained-or-live status of the unit matches the condition.
template <typename Condition>
bool LatestStatus(const Messages& messages, Condition condition) {
    // Goes from the newest message back and lets the first status found decide. An older status
    // that matches does not count, and a newest one that cannot be parsed makes the result false.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->topic != kStatusTopic)
            continue;
        const auto status = ParseStatusJson(it->payload, nullptr);
        return status && condition(*status);
    }
    return false;
}

// Gives each test its own simulated environment, user folders and broker. They are built before
// SetUp(), which then points the program at them; the program itself is started by each test, so a
// test can still change the file or the broker first.
class TeslFleet : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fleettest::MosquittoAvailable())
            GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        ASSERT_TRUE(broker.Running()) << broker.Error();
        // The power-off command only creates a file in the test's folder, so a countdown that runs
        // out leaves a trace to check and the machine stays on. It must be set before the program
        // starts and takes over the environment.
        setenv("TESL_POWEROFF_COMMAND", ("touch " + (folders.Dir() / "powered-off")).c_str(), 1);
        const std::string ini = folders.Dir() / "config/Zav/Fleet.ini";
        std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a program can read it.
        std::ofstream(ini) << "[Fleet]\nURL=" << broker.Url() << "\nPrefix=site\nUnit=e2e-unit\n";
    }

    // Packs at 3 and 2 percent without external power give the total of 5 percent that the tests
    // look for, low enough to open the countdown. Pack C is absent, so checks on index 2 cover a
    // missing pack.
    testing::SimEcEnvironment env{
        "pack A percent 3\npack B percent 2\npack C remove\nexternal off\nbattery on\n"};
    testing::UserFolders folders;
    MosquittoBroker broker;
};

TEST_F(TeslFleet, PublishesThePacksHealthFromItsBatteryHistory) {
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.WaitForLine("Fleet: connected to " + broker.Url() + " as e2e-unit"))
        << Joined(tesl.Lines());
    // Read from the history the program itself records, once its first rows are written.
    TestSubscriber subscriber(broker.Port(), "site/e2e-unit/+");
    // Only the newest health message is judged, since early ones may come before there is enough
    // history. It must list all three packs, with a capacity for the first and null for the absent
    // third.
    ASSERT_TRUE(subscriber.WaitFor(
        [](const Messages& m) {
            for (auto it = m.rbegin(); it != m.rend(); ++it) {
                if (it->topic != "site/e2e-unit/health")
                    continue;
                const QJsonArray packs =
                    QJsonDocument::fromJson(QByteArray::fromStdString(it->payload))
                        .object()
                        .value("packs")
                        .toArray();
                return packs.size() == 3 &&
                       packs[0].toObject().value("health").toObject().contains("capacityPercent") &&
                       packs[2].toObject().value("health").isNull();
            }
            return false;
        },
        std::chrono::seconds(60)))
        << Joined(tesl.Lines());
    // The same figures must also reach the status message, where the absent pack again has none.
    EXPECT_TRUE(subscriber.WaitFor([](const Messages& m) {
        return LatestStatus(m, [](const UnitStatus& s) {
            return s.packs[0].health && s.packs[0].health->capacityPercent && !s.packs[2].health;
        });
    })) << Joined(tesl.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());
}

TEST_F(TeslFleet, PublishesItsStatusAndPowerEventsAndGoesOfflineOnSigterm) {
    // Subscribed and acknowledged before the program starts, so its first events cannot pass
    // unseen.
    TestSubscriber subscriber(broker.Port(), "site/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.WaitForLine("Fleet: connected to " + broker.Url() + " as e2e-unit"))
        << Joined(tesl.Lines());
    // Events may have arrived at any time, but the status conditions must hold together in the
    // newest status.
    ASSERT_TRUE(subscriber.WaitFor([](const Messages& m) {
        return HasEvent(m, "low-power-started") && HasEvent(m, "countdown-opened") &&
               LatestStatus(m, [](const UnitStatus& s) {
                   return s.online && s.countdownOpen && s.totalPercent == 5 &&
                          s.packs[0].present && !s.packs[2].present && s.driverVersion == "V1.4";
               });
    })) << Joined(tesl.Lines());

    // This signal makes the program cancel its open countdown, which must show both as an event
    // and in the status.
    tesl.Signal(SIGUSR1);
    ASSERT_TRUE(subscriber.WaitFor([](const Messages& m) {
        return HasEvent(m, "countdown-cancelled") &&
               LatestStatus(m, [](const UnitStatus& s) { return !s.countdownOpen; });
    })) << Joined(tesl.Lines());
    // rfind with position 0 tests whether the reply begins with "ok".
    ASSERT_EQ(env.Control("external on").rfind("ok", 0), 0u);
    ASSERT_TRUE(subscriber.WaitFor([](const Messages& m) {
        return HasEvent(m, "low-power-ended") &&
               LatestStatus(m, [](const UnitStatus& s) { return s.externalPower; });
    })) << Joined(tesl.Lines());

    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());
    // A broker sets the retained flag on a stored message it hands to a new subscription, not on
    // live delivery to an existing one. A new subscriber is therefore needed to show that the
    // offline status was left behind for later readers.
    TestSubscriber fresh(broker.Port(), kStatusTopic);
    EXPECT_TRUE(fresh.WaitFor([](const Messages& m) {
        return !m.empty() && m.back().retained &&
               LatestStatus(m, [](const UnitStatus& s) { return !s.online; });
    }));
}

// How the broker fails the unit: it stalls after the connection (it is open, nothing is read
// or answered), it is not there at all, or it refuses the unit's (missing) login.
enum class BrokerTrouble { Stalled, Down, Refusing };

// Serves both the failure output and the names of the generated tests, so each name must be unique
// and made of letters, digits or underscores. The final return is reached only by a value outside
// the enumeration.
const char* TroubleName(BrokerTrouble trouble) {
    switch (trouble) {
        case BrokerTrouble::Stalled:
            return "Stalled";
        case BrokerTrouble::Down:
            return "Down";
        case BrokerTrouble::Refusing:
            return "Refusing";
    }
    return "";
}

// GoogleTest finds this through the enum's namespace and prints the name in place of raw bytes.
void PrintTo(BrokerTrouble trouble, std::ostream* out) {
    *out << TroubleName(trouble);
}

class TeslFleetTrouble : public TeslFleet, public ::testing::WithParamInterface<BrokerTrouble> {};

// Runs the countdown to the power-off while the broker fails in one of three ways. Trouble on the
// link must not delay the status line, the countdown or the power-off command, and the program
// must still end normally.
TEST_P(TeslFleetTrouble, HoldsUpNeitherTheTicksNorTheCountdownNorThePowerOff) {
    TestSubscriber subscriber(broker.Port(), "site/+/event");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    // Declared before the program's process, so this broker is still there when that process is
    // cleaned up.
    std::unique_ptr<MosquittoBroker> refusing;
    if (GetParam() == BrokerTrouble::Refusing) {
        // The fields are TLS, certificate, key, user, password and client CA. Naming a user turns
        // anonymous logins off, and the Fleet.ini written below has no login, so the broker
        // refuses the unit.
        refusing = std::make_unique<MosquittoBroker>(
            fleettest::BrokerOptions{false, "", "", "unit7", "correct horse", ""});
        ASSERT_TRUE(refusing->Running()) << refusing->Error();
        std::ofstream(folders.Dir() / "config/Zav/Fleet.ini")
            << "[Fleet]\nURL=" << refusing->Url() << "\nPrefix=site\nUnit=e2e-unit\n";
    }
    // Stopped before the program starts, so that not even its first attempt succeeds.
    if (GetParam() == BrokerTrouble::Down)
        broker.Stop();
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    // Each case waits for the line that proves its trouble has set in; otherwise the checks below
    // could pass on a link that still works.
    switch (GetParam()) {
        case BrokerTrouble::Stalled:
            ASSERT_TRUE(tesl.WaitForLine("Fleet: connected")) << Joined(tesl.Lines());
            broker.Pause();  // the connection stays open; nothing is read or answered any more
            break;
        case BrokerTrouble::Down:
            ASSERT_TRUE(tesl.WaitForLine("Fleet: cannot connect to")) << Joined(tesl.Lines());
            break;
        case BrokerTrouble::Refusing:
            ASSERT_TRUE(tesl.WaitForLine("the broker refused the connection"))
                << Joined(tesl.Lines());
            break;
    }
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   30")) << Joined(tesl.Lines());
    // The status line keeps its rhythm and the countdown runs to its end.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(tesl.WaitForLine("| total 5% |")) << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Shutdown Countdown   0", std::chrono::seconds(60)))
        << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("Power-off requested")) << Joined(tesl.Lines());
    // The line may appear before the command has created its file, so this looks up to 50 times,
    // 100 ms apart, for about 5 seconds.
    for (int i = 0; i < 50 && !std::filesystem::exists(folders.Dir() / "powered-off"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(folders.Dir() / "powered-off"));

    // Only this case can check delivery: the broker comes back and the subscriber's connection to
    // it has outlived the stall. In the others the unit's broker stays down or keeps refusing.
    if (GetParam() == BrokerTrouble::Stalled) {
        // Back from the stall, the events of the meantime arrive after a reconnect.
        broker.Resume();
        EXPECT_TRUE(subscriber.WaitFor(
            [](const Messages& m) {
                return HasEvent(m, "power-off-requested") && HasEvent(m, "power-off-result");
            },
            std::chrono::seconds(150)))
            << Joined(tesl.Lines());
    }
    // In the other two cases the link is still failing here, and the exit must be normal all the
    // same.
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());
}

INSTANTIATE_TEST_SUITE_P(Brokers, TeslFleetTrouble,
                         ::testing::Values(BrokerTrouble::Stalled, BrokerTrouble::Down,
                                           BrokerTrouble::Refusing),
                         [](const ::testing::TestParamInfo<BrokerTrouble>& trouble) {
                             return std::string(TroubleName(trouble.param));
                         });

TEST_F(TeslFleet, ABadFleetFileIsReportedAndTheMonitorRunsWithoutTheLink) {
    // Replaces the valid file from SetUp() with an unsupported scheme. The error must be reported,
    // and the status line after it shows that monitoring goes on.
    std::ofstream(folders.Dir() / "config/Zav/Fleet.ini") << "[Fleet]\nURL=tcp://nowhere\n";
    testing::ChildProcess tesl({TESL_BINARY, "--headless"});
    ASSERT_TRUE(tesl.WaitForLine("URL must start with mqtt:// or mqtts://"))
        << Joined(tesl.Lines());
    ASSERT_TRUE(tesl.WaitForLine("| total 5% |")) << Joined(tesl.Lines());
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), 0);
}

}  // namespace
}  // namespace tesl::fleet
