// Linked into every test program of the battery manager: before any test runs, the power-off
// command becomes harmless, the LAN exchange is switched off, the buzzer plays into ALSA's
// null device, no machine-wide fleet settings file (/etc/Zav/Fleet.ini) can name a broker, a
// driver service the library registers runs the simulated EC and the event log writes nothing
// to the system log, however the program is started (through CTest or by hand). A test that
// needs the exchange (inside a network namespace of its own) switches it on for its child
// only; a test that reads the event log binds a log socket of its own
// (platform/testing/syslog_socket.h).
//
// Every test program also gets a runtime folder of its own: Tesl allows one instance per user
// (its lock lives in $XDG_RUNTIME_DIR), and test programs that run side by side each start
// their own Tesl.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct SafeTestEnvironment {
    SafeTestEnvironment() {
        setenv("TESL_POWEROFF_COMMAND", "/bin/true", 1);
        setenv("TESL_LAN", "off", 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
        // A driver service the library registers on its own runs the simulated EC.
        setenv("ORVANE_DRIVER_BACKEND", "sim", 1);
        // Power events go to a test's own log socket, never to the machine's system log.
        setenv("ORVANE_SYSLOG_SOCKET", "off", 1);
        // A unit's broker named in the machine's own fleet file never hears from a test.
        setenv("TESL_FLEET_SYSTEM_FILE", "/nonexistent/tesl-test/Fleet.ini", 1);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesl-test-run-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            runtimeDir = pattern;
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        }
    }
    ~SafeTestEnvironment() {
        if (runtimeDir.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(runtimeDir, ec);
    }
    std::string runtimeDir;
};

const SafeTestEnvironment g_safeTestEnvironment;

}  // namespace
