/*
 * Turns the battery monitor's callbacks into desktop notifications. A tick compares the new
 * snapshot with the stored one and makes a text of each difference, while the low-power and
 * countdown callbacks make one text each and leave the stored snapshot alone. Send passes the
 * texts to the session bus without waiting. The monitor must outlive the notifier, which registers
 * itself on construction and unregisters on destruction.
 */
#include "manager/desktop/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <filesystem>

namespace tesl {
namespace {

const char* PackLetter(PackId pack) {
    switch (pack) {
        case PackId::A:
            return "A";
        case PackId::B:
            return "B";
        case PackId::C:
            return "C";
    }
    return "?";
}

bool Present(const PackReading& pack) {
    return pack.state != PackState::NotPresent;
}

}  // namespace

QDBusConnection SessionBusIfAny() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise an empty XDG_RUNTIME_DIR would make the test
    // look for /bus in the root directory.
    const bool userBus = runtime != nullptr && *runtime != '\0' &&
                         std::filesystem::exists(std::string(runtime) + "/bus");
    if ((address != nullptr && *address != '\0') || userBus)
        return QDBusConnection::sessionBus();
    // As long as no connection is registered under this name, Qt returns one that reports itself
    // as not connected, and Send then drops everything at its first check.
    return QDBusConnection(QStringLiteral("tesl-no-session-bus"));
}

// If the last reading had external power with packs A and B, and this one has none with A and C,
// the result is the "On battery" text followed by the texts for B removed and C inserted. Only
// presence is compared, so a pack swapped between two readings yields nothing.
std::vector<Notification> NotificationDecider::OnReading(const BatterySnapshot& snapshot) {
    std::vector<Notification> out;
    if (last_) {
        if (last_->externalPower && !snapshot.externalPower) {
            out.push_back({"On battery", "External power was lost; the packs hold " +
                                             std::to_string(snapshot.totalPercent) + " %."});
        } else if (!last_->externalPower && snapshot.externalPower) {
            out.push_back({"External power restored", "The unit runs on external power again."});
        }
        for (PackId pack : kAllPacks) {
            const bool was = Present(last_->pack(pack));
            const bool is = Present(snapshot.pack(pack));
            const std::string name = std::string("Battery ") + PackLetter(pack);
            if (!was && is) {
                out.push_back(
                    {name + " inserted",
                     name + " is at " + std::to_string(snapshot.pack(pack).percent) + " %."});
            } else if (was && !is) {
                out.push_back({name + " removed", name + " is no longer in its slot."});
            }
        }
    }
    // Stored even when nothing changed, and only after the comparison, so a change is reported
    // once and not again at the next reading.
    last_ = snapshot;
    return out;
}

Notification NotificationDecider::OnLowPower(const BatterySnapshot& snapshot,
                                             std::int32_t buzzerValue) const {
    return {"Battery low", "The packs hold " + std::to_string(snapshot.totalPercent) +
                               " % (under " + std::to_string(buzzerValue) +
                               " %). Plug in or find another power source."};
}

Notification NotificationDecider::OnCountdownOpened(std::int32_t showDownValue) const {
    return {"Shutting down in 30 seconds",
            "The charge is under " + std::to_string(showDownValue) +
                " %: the unit powers off unless external power returns or the countdown is "
                "cancelled."};
}

DesktopNotifier::DesktopNotifier(BatteryMonitor& monitor, QDBusConnection bus)
    : monitor_(monitor), bus_(std::move(bus)) {
    monitor_.AddObserver(this);
}

DesktopNotifier::~DesktopNotifier() {
    monitor_.RemoveObserver(this);
}

void DesktopNotifier::OnTick(TickOutcome outcome) {
    // Other outcomes leave the stored reading alone, so a change in the meantime is found at the
    // next tick that passes.
    if (outcome != TickOutcome::Worked && outcome != TickOutcome::AwaitingCountdown)
        return;
    for (const Notification& notification : decider_.OnReading(monitor_.Snapshot()))
        Send(notification);
}

void DesktopNotifier::OnLowPowerPopUp() {
    Send(decider_.OnLowPower(monitor_.Snapshot(), monitor_.Settings().iBuzzerValue));
}

void DesktopNotifier::OnCountdownOpened() {
    Send(decider_.OnCountdownOpened(monitor_.Settings().iShowDownValue));
}

void DesktopNotifier::Send(const Notification& notification) {
    if (!bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // No automatic start of a service: a desktop without one shows nothing.
    call.setAutoStartService(false);
    // Order and types follow the Notify signature: 0u replaces no earlier notification, and -1
    // leaves the display time to the service. A plain 0 would go out as a signed integer and not
    // match.
    call << QStringLiteral("Tesl") << 0u << QStringLiteral("tesl")
         << QString::fromStdString(notification.summary)
         << QString::fromStdString(notification.body) << QStringList() << QVariantMap() << -1;
    // Asynchronous: the reply (or the error of a missing service) is never waited for.
    bus_.asyncCall(call);
    ++sent_;
}

}  // namespace tesl
