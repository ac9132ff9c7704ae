/*
 * Checks how power events become system log entries: the names and messages they carry, the
 * datagram built for them, and its delivery to a log socket. A test socket takes the place of the
 * log and is asked for lines by their text, while a capture on the fan-out shows what other sinks
 * hear. The socket path comes from an environment variable; that variable and the program name are
 * process-wide, so a value left set by one test carries into the next.
 */
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "manager/core/power_events.h"
#include "platform/testing/syslog_socket.h"
#include "tests/core/support/event_capture.h"

namespace {

using tesl::PowerEvent;
using tesl::PowerEventFanOut;
using tesl::SystemLogSink;

// Raises one event the way the hosts do: into a fan-out whose first sink is the system log.
void Log(PowerEvent event, std::string_view detail = {}) {
    // A new sink for each call, so nothing held in a sink object carries over from one event to
    // the next.
    SystemLogSink systemLog;
    systemLog.Raise(event, detail);
}

TEST(EventLog, EveryEventHasItsOwnNameAndMessage) {
    std::set<std::string> names;
    std::set<std::string> messages;
    for (PowerEvent event : tesl::kAllPowerEvents) {
        const auto& info = tesl::DescribePowerEvent(event);
        names.insert(info.name);
        messages.insert(info.message);
    }
    // A set drops duplicates, so a name or message used twice makes its set smaller than the event
    // list.
    EXPECT_EQ(names.size(), std::size(tesl::kAllPowerEvents));
    EXPECT_EQ(messages.size(), std::size(tesl::kAllPowerEvents));
    EXPECT_STREQ(tesl::DescribePowerEvent(PowerEvent::EcAccessLost).message, "EC access lost");
    EXPECT_STREQ(tesl::DescribePowerEvent(PowerEvent::EcAccessRestored).message,
                 "EC access restored");
}

TEST(EventLog, DatagramHasPriorityTimeProgramAndPid) {
    // The line break in the text has to come out as a space. Left in, it would also break the
    // match below, because a dot in the expression does not match a newline.
    const std::string datagram = platform::SyslogDatagram(
        platform::EventSeverity::Error, "tesl", 4242, "power-off request failed: a\nforged");
    // Facility user (1) and severity error (3): 1 * 8 + 3.
    EXPECT_TRUE(std::regex_match(
        datagram, std::regex(R"(<11>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d tesl\[4242\]: .*)")))
        << datagram;
    EXPECT_NE(datagram.find("power-off request failed: a forged"), std::string::npos)
        << "a line break cannot start a second log entry";
}

TEST(EventLog, EventsReachTheSystemLogSocketUnderTheProgramName) {
    platform::testing::SyslogSocket syslog;
    ASSERT_TRUE(syslog.Bound());
    platform::SetEventLogProgramName("tesl-test");
    Log(PowerEvent::CountdownOpened, "total 5 %");
    Log(PowerEvent::EcAccessLost);
    // The name is cleared once both events are logged, because it would otherwise stay in force
    // for later tests.
    platform::SetEventLogProgramName({});

    const std::string pid = std::to_string(getpid());
    const std::string opened = syslog.WaitForLine("shutdown countdown opened");
    EXPECT_NE(opened.find("<12>"), std::string::npos) << opened;  // user.warning
    EXPECT_NE(opened.find("tesl-test[" + pid + "]: shutdown countdown opened: total 5 %"),
              std::string::npos)
        << opened;
    const std::string lost = syslog.WaitForLine("EC access lost");
    EXPECT_NE(lost.find("tesl-test[" + pid + "]: EC access lost"), std::string::npos) << lost;
    EXPECT_EQ(lost.find("EC access lost:"), std::string::npos) << "no detail, no colon";
}

// An operator filters the journal by priority: `journalctl -p err` must show a failed power-off
// and a lost EC, `-p warning` the start of an episode, the countdown and the power-off request.
TEST(EventLog, EachEventGoesToTheSystemLogAtItsPriority) {
    struct Case {
        PowerEvent event;
        const char* detail;
        const char* priority;  // facility user (8) + severity
    };
    // The number is facility * 8 + severity: <11> is 8 + 3 for an error, <12> is 8 + 4 for a
    // warning, <13> is 8 + 5 for a notice.
    const Case cases[] = {
        {PowerEvent::LowPowerStarted, "p1", "<12>"},
        {PowerEvent::LowPowerEnded, "p2", "<13>"},
        {PowerEvent::CountdownOpened, "p3", "<12>"},
        {PowerEvent::CountdownCancelled, "p4", "<13>"},
        {PowerEvent::CountdownClosedByMains, "p5", "<13>"},
        {PowerEvent::PowerOffRequested, "p6", "<12>"},
        {PowerEvent::PowerOffAccepted, "p7", "<13>"},
        {PowerEvent::PowerOffFailed, "p8", "<11>"},
        {PowerEvent::EcAccessLost, "p9", "<11>"},
        {PowerEvent::EcAccessRestored, "p10", "<13>"},
    };
    // A new event without a row here stops the build; equal lengths do not prove that each event
    // appears once.
    static_assert(std::size(cases) == std::size(tesl::kAllPowerEvents));
    platform::testing::SyslogSocket syslog;
    ASSERT_TRUE(syslog.Bound());
    for (const Case& k : cases) {
        Log(k.event, k.detail);
        const std::string line = syslog.WaitForLine(tesl::PowerEventText(k.event, k.detail));
        // rfind with position 0 tests for a prefix, so the same digits later in the line do not
        // count.
        EXPECT_EQ(line.rfind(k.priority, 0), 0u) << line;
    }
}

TEST(EventLog, ALogSocketThatAppearsLaterIsPickedUp) {
    // The log is missing first (as before journald is up): the event is only traced.
    setenv("ORVANE_SYSLOG_SOCKET", "/nonexistent/orvane/log", 1);
    PowerEventFanOut events;
    SystemLogSink systemLog;
    events.Add(&systemLog);
    // The capture listens on the same fan-out as the system log sink, so its count shows that a
    // sink that cannot deliver does not stop the others.
    tesl::testing::EventCapture capture{events};
    events.Raise(PowerEvent::LowPowerStarted, "early");
    EXPECT_EQ(capture.Count(PowerEvent::LowPowerStarted), 1) << "the other sinks hear it anyway";

    platform::testing::SyslogSocket syslog;
    Log(PowerEvent::LowPowerEnded, "later");
    EXPECT_NE(syslog.WaitForLine("low-power episode ended: later"), "");
    setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
}

TEST(EventLog, ARestartedLogIsReconnected) {
    platform::testing::SyslogSocket syslog;
    Log(PowerEvent::CountdownCancelled, "one");
    EXPECT_NE(syslog.WaitForLine("shutdown countdown cancelled: one"), "");
    syslog.Rebind();  // the old connection now leads nowhere
    // The detail differs from the first one, so the line that arrived earlier cannot satisfy the
    // second wait.
    Log(PowerEvent::CountdownCancelled, "two");
    EXPECT_NE(syslog.WaitForLine("shutdown countdown cancelled: two"), "");
}

TEST(EventLog, OffWritesNothingButTheOtherSinksStillHearIt) {
    setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
    PowerEventFanOut events;
    SystemLogSink systemLog;
    events.Add(&systemLog);
    tesl::testing::EventCapture capture{events};
    events.Raise(PowerEvent::PowerOffFailed, "no command");
    // Asserted, since the next lines index the first entry.
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].event, PowerEvent::PowerOffFailed);
    EXPECT_EQ(capture.Entries()[0].detail, "no command");
}

}  // namespace
