// Linked into every test program of the battery manager: before any test runs, the power-off
// command becomes harmless, the LAN exchange is switched off, the buzzer plays into ALSA's
// null device and the event log writes nothing to the system log, however the program is
// started (through CTest or by hand). A test that needs the exchange (inside a network
// namespace of its own) switches it on for its child only; a test that reads the event log
// binds a log socket of its own (platform/testing/syslog_socket.h).
#include <stdlib.h>

namespace {

struct SafeTestEnvironment {
    SafeTestEnvironment() {
        setenv("TESL_POWEROFF_COMMAND", "/bin/true", 1);
        setenv("TESL_LAN", "off", 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
        // Power events go to a test's own log socket, never to the machine's system log.
        setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
    }
};

const SafeTestEnvironment g_safeTestEnvironment;

}  // namespace
