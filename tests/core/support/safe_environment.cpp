// Linked into every test program of the battery manager: before any test runs, the power-off
// command becomes harmless, the LAN exchange is switched off and the buzzer plays into ALSA's
// null device, however the program is started (through CTest or by hand). A test that needs
// the exchange (inside a network namespace of its own) switches it on for its child only.
#include <stdlib.h>

namespace {

struct SafeTestEnvironment {
    SafeTestEnvironment() {
        setenv("TESL_POWEROFF_COMMAND", "/bin/true", 1);
        setenv("TESL_LAN", "off", 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
    }
};

const SafeTestEnvironment g_safeTestEnvironment;

}  // namespace
