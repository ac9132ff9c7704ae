// The system log: the lines an operator or a site's log collector must be able to find
// afterwards (the battery manager's power events), written to syslog (read by journald or
// rsyslog) under the program's name.
//
// Unlike the debug trace it is always on. Lines go as RFC 3164 datagrams to the system log
// socket:
//   ORVANE_SYSLOG_SOCKET   the socket's path, default /dev/log; "off" writes nothing
// A write never blocks its caller: when the system log is missing or does not take the
// datagram at once, the line is only traced.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The syslog severities.
enum class EventSeverity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Writes one line to the system log; false when the log did not take it (then it is traced
// with the reason). Safe from any thread. The text never carries a secret.
bool WriteSystemLog(EventSeverity severity, std::string_view text);

// One datagram in the system log's format, "<PRI>Mmm dd hh:mm:ss program[pid]: text", facility
// user. Exposed for the tests of the format.
std::string SyslogDatagram(EventSeverity severity, std::string_view program, int pid,
                           std::string_view text);

// The program name the log lines carry: the running program's file name unless set.
void SetEventLogProgramName(std::string name);

}  // namespace platform
