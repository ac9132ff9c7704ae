// Desktop notifications of the unit's power events: external power lost and restored, a pack
// inserted or removed, the low-power episode and the shutdown countdown, each once when it
// happens, with the program's icon, through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications). Nothing is shown, and nothing waits, when no
// session bus or no notification service is there.
//
// NotificationDecider is the pure part: from the monitor's readings and its events to the
// notifications' texts. DesktopNotifier observes the monitor and sends what it decides.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/battery_monitor.h"
#include "manager/core/battery_snapshot.h"

namespace tesl {

// The session bus when the session has one (DBUS_SESSION_BUS_ADDRESS, or the user bus at
// $XDG_RUNTIME_DIR/bus); else a connection that is not connected. No bus is ever launched.
QDBusConnection SessionBusIfAny();

struct Notification {
    std::string summary;
    std::string body;

    bool operator==(const Notification&) const = default;
};

class NotificationDecider {
  public:
    // A working tick's readings: the changes since the last one. The first reading only sets
    // what the next ones are compared with.
    std::vector<Notification> OnReading(const BatterySnapshot& snapshot);
    Notification OnLowPower(const BatterySnapshot& snapshot, std::int32_t buzzerValue) const;
    Notification OnCountdownOpened(std::int32_t showDownValue) const;

  private:
    std::optional<BatterySnapshot> last_;
};

class DesktopNotifier final : public QObject, private MonitorObserver {
    Q_OBJECT

  public:
    // `bus` is the session's bus (SessionBusIfAny) unless a test gives its own.
    explicit DesktopNotifier(BatteryMonitor& monitor, QDBusConnection bus = SessionBusIfAny());
    ~DesktopNotifier() override;

    // Notifications sent so far (asked of the service; whether it showed them is its own).
    int Sent() const { return sent_; }

  private:
    // MonitorObserver
    void OnTick(TickOutcome outcome) override;
    void OnLowPowerPopUp() override;
    void OnCountdownOpened() override;

    void Send(const Notification& notification);

    BatteryMonitor& monitor_;
    QDBusConnection bus_;
    NotificationDecider decider_;
    int sent_ = 0;
};

}  // namespace tesl
