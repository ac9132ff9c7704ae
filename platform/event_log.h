// The event log: the power events an operator or a site's log collector must be able to find
// afterwards, written to the system log (syslog, read by journald or rsyslog) under the
// program's name, one stable message per kind of event.
//
// Unlike the debug trace it is always on. Messages go as RFC 3164 datagrams to the system log
// socket:
//   ORVANE_SYSLOG_SOCKET   the socket's path, default /dev/log; "off" writes nothing
// A message never blocks its caller: when the system log is missing or does not take the
// datagram at once, the event is only traced. Listeners (tests, other publishers of the same
// events) see every event whether or not the system log took it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class PowerEvent {
    LowPowerStarted,         // the charge fell under the low-power limit without mains
    LowPowerEnded,           // the charge recovered, or mains came back
    CountdownOpened,         // the shutdown countdown opened
    CountdownCancelled,      // the operator cancelled it
    CountdownClosedByMains,  // external power came back while it was open
    PowerOffRequested,       // the countdown ran out; the power-off command is being run
    PowerOffAccepted,        // a power-off command accepted the request
    PowerOffFailed,          // every power-off command failed; the machine stays up
    EcAccessLost,            // the EC could no longer be read
    EcAccessRestored,        // the EC answers again
};

inline constexpr PowerEvent kAllPowerEvents[] = {
    PowerEvent::LowPowerStarted,        PowerEvent::LowPowerEnded,
    PowerEvent::CountdownOpened,        PowerEvent::CountdownCancelled,
    PowerEvent::CountdownClosedByMains, PowerEvent::PowerOffRequested,
    PowerEvent::PowerOffAccepted,       PowerEvent::PowerOffFailed,
    PowerEvent::EcAccessLost,           PowerEvent::EcAccessRestored,
};

// The syslog severities the events are written with.
enum class EventSeverity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

struct PowerEventInfo {
    const char* name;     // a short key, e.g. "countdown-opened"
    const char* message;  // the stable message, e.g. "shutdown countdown opened"
    EventSeverity severity;
};

const PowerEventInfo& DescribePowerEvent(PowerEvent event);

// The log line of an event: its stable message, then ": " and the detail when there is one,
// e.g. "power-off request failed: systemctl poweroff: exit status 1".
std::string PowerEventText(PowerEvent event, std::string_view detail = {});

// Writes the event to the system log and hands it to every listener. Safe from any thread.
// The detail says what the event concerns (charge, command, error); it never carries a secret.
void LogPowerEvent(PowerEvent event, std::string_view detail = {});

// Listeners receive every event, on the thread that logs it, after the system log write; they
// must not log events themselves. AddPowerEventListener returns a key for the removal.
using PowerEventListener = std::function<void(PowerEvent event, std::string_view detail)>;
int AddPowerEventListener(PowerEventListener listener);
void RemovePowerEventListener(int key);

// One datagram in the system log's format, "<PRI>Mmm dd hh:mm:ss program[pid]: text", facility
// user. Exposed for the tests of the format.
std::string SyslogDatagram(EventSeverity severity, std::string_view program, int pid,
                           std::string_view text);

// The program name the log lines carry: the running program's file name unless set.
void SetEventLogProgramName(std::string name);

}  // namespace platform
