#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "platform/testing/event_capture.h"
#include "platform/testing/syslog_socket.h"

namespace {

using platform::PowerEvent;

TEST(EventLog, EveryEventHasItsOwnNameAndMessage) {
    std::set<std::string> names;
    std::set<std::string> messages;
    for (PowerEvent event : platform::kAllPowerEvents) {
        const auto& info = platform::DescribePowerEvent(event);
        names.insert(info.name);
        messages.insert(info.message);
    }
    EXPECT_EQ(names.size(), std::size(platform::kAllPowerEvents));
    EXPECT_EQ(messages.size(), std::size(platform::kAllPowerEvents));
    EXPECT_STREQ(platform::DescribePowerEvent(PowerEvent::EcAccessLost).message, "EC access lost");
    EXPECT_STREQ(platform::DescribePowerEvent(PowerEvent::EcAccessRestored).message,
                 "EC access restored");
}

TEST(EventLog, DatagramHasPriorityTimeProgramAndPid) {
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
    platform::LogPowerEvent(PowerEvent::CountdownOpened, "total 5 %");
    platform::LogPowerEvent(PowerEvent::EcAccessLost);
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

TEST(EventLog, ALogSocketThatAppearsLaterIsPickedUp) {
    // The log is missing first (as before journald is up): the event is only traced.
    setenv("ORVANE_SYSLOG_SOCKET", "/nonexistent/orvane/log", 1);
    platform::testing::EventCapture capture;
    platform::LogPowerEvent(PowerEvent::LowPowerStarted, "early");
    EXPECT_EQ(capture.Count(PowerEvent::LowPowerStarted), 1) << "listeners see it anyway";

    platform::testing::SyslogSocket syslog;
    platform::LogPowerEvent(PowerEvent::LowPowerEnded, "later");
    EXPECT_NE(syslog.WaitForLine("low-power episode ended: later"), "");
    setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
}

TEST(EventLog, ARestartedLogIsReconnected) {
    platform::testing::SyslogSocket syslog;
    platform::LogPowerEvent(PowerEvent::CountdownCancelled, "one");
    EXPECT_NE(syslog.WaitForLine("shutdown countdown cancelled: one"), "");
    syslog.Rebind();  // the old connection now leads nowhere
    platform::LogPowerEvent(PowerEvent::CountdownCancelled, "two");
    EXPECT_NE(syslog.WaitForLine("shutdown countdown cancelled: two"), "");
}

TEST(EventLog, OffWritesNothingButListenersStillHearIt) {
    setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
    platform::testing::EventCapture capture;
    platform::LogPowerEvent(PowerEvent::PowerOffFailed, "no command");
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].event, PowerEvent::PowerOffFailed);
    EXPECT_EQ(capture.Entries()[0].detail, "no command");
}

}  // namespace
