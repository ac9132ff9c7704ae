/*
 * Runs a single pelmot command against an EcAccess and turns its outcome into printed text and an
 * exit status. RunCommandLine looks the first argument up in a table of Session member functions
 * and calls the match with the full argument list. Each handler checks its arguments before it
 * opens the device, so a mistyped command ends with the usage status without touching the driver.
 * Results go to one stream and errors to the other. The session remembers whether the open
 * succeeded, and RunCommandLine closes the device on that basis after the handler returns.
 */
#include "tools/diag/core/command_line.h"

#include <functional>
#include <map>

#include "platform/debug_trace.h"
#include "platform/paths.h"
#include "platform/win32_errors.h"
#include "tools/diag/core/access_failure.h"
#include "tools/diag/core/device_switch.h"
#include "tools/diag/core/ec_diagnostics.h"
#include "tools/diag/core/hex_parse.h"
#include "tools/diag/core/page_text.h"

namespace pelmot {
namespace {

using Args = std::vector<std::string>;

// The driver build that marks writes in bit 15, and the highest address it can write.
constexpr const char* kMarkedWriteDriver = "V1.4";
// The largest address with bit 15 clear.
constexpr std::uint32_t kHighestMarkedWrite = 0x7FFF;

// Pads to at least four digits, so 0x120 becomes "0120". The buffer has room for the eight digits
// a 32-bit value can need.
std::string Hex4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", address);
    return text;
}

// One command with the EC already open.
struct Session {
    EcAccess& ec;
    std::ostream& out;
    std::ostream& err;
    // Set by a successful Open() and read by RunCommandLine to decide whether there is a device to
    // close.
    bool opened = false;

    // Returns the exit status so that a handler can report and leave in one statement; Usage()
    // does the same with the other status.
    int Fail(const std::string& message) {
        err << "pelmot: " << message << "\n";
        return kExitFailure;
    }
    // Opens the device once the arguments have been understood.
    bool Open() {
        if (opened)
            return true;
        if (!ec.Open()) {
            platform::DebugTrace(kTraceNoDevice);
            err << "pelmot: " << kTraceNoDevice << ": cannot open the driver's device "
                << platform::DevicePath() << " (" << FailureReason(ec.LastError()) << ")\n";
            return false;
        }
        opened = true;
        return true;
    }
    int Usage(const std::string& message) {
        err << "pelmot: " << message << "\nTry 'pelmot --help'.\n";
        return kExitUsage;
    }

    int Read(const Args& args) {
        if (args.size() != 2)
            return Usage("read takes one address, e.g. 'pelmot read 0x0208'");
        // The upper limit is what makes the cast to 16 bits below lossless.
        const auto address = ParseHexStrict(args[1], 0xFFFF);
        if (!address)
            return Usage("'" + args[1] + "' is not an EC address (hex, 0 to ffff)");
        if (!Open())
            return kExitFailure;
        EcByteRecord record = MakeRecord(static_cast<std::uint16_t>(*address));
        if (!ec.ReadByte(record)) {
            return Fail("read of EC 0x" + Hex4(*address) +
                        " failed: " + FailureReason(ec.LastError()));
        }
        out << ReadResultText(record.Data) << "\n";
        return kExitOk;
    }

    int Write(const Args& args) {
        if (args.size() != 3) {
            return Usage("write takes an address and a byte, e.g. 'pelmot write 0x0120 0x0b'");
        }
        const auto address = ParseHexStrict(args[1], 0xFFFF);
        if (!address)
            return Usage("'" + args[1] + "' is not an EC address (hex, 0 to ffff)");
        const auto data = ParseHexStrict(args[2], 0xFF);
        if (!data)
            return Usage("'" + args[2] + "' is not a byte (hex, 00 to ff)");
        EcByteRecord record =
            MakeRecord(static_cast<std::uint16_t>(*address), static_cast<std::uint8_t>(*data));
        if (!Open())
            return kExitFailure;
        // The version is queried only for addresses above 0x7FFF, and after Open() because the
        // query needs the device. With the marking driver, a write to 0x8120 would change 0x0120,
        // the radio register.
        if (*address > kHighestMarkedWrite && !WritesReachEveryAddress()) {
            return Fail("write to EC 0x" + Hex4(*address) + " refused: the x64 driver (" +
                        kMarkedWriteDriver +
                        ") marks writes in bit 15 of the address and writes only 0000-7fff");
        }
        if (!ec.WriteByte(record)) {
            return Fail("Write EC command fail! (EC 0x" + Hex4(*address) + ": " +
                        FailureReason(ec.LastError()) + ")");
        }
        return kExitOk;
    }

    // The x64 driver marks a write by setting bit 15 of the address on the port, so a write
    // above 0x7FFF would land 0x8000 lower and still succeed. Only a driver known to send the
    // address unchanged may take it.
    bool WritesReachEveryAddress() {
        char driverVersion[kVersionBufferSize] = {};
        char libraryVersion[kVersionBufferSize] = {};
        // A driver whose version cannot be read counts as one that marks writes, so the high write
        // is refused.
        if (!ec.GetVersions(driverVersion, libraryVersion))
            return false;
        // Ends the text inside the buffer even if all 16 bytes were filled; the string built below
        // reads up to the first zero byte.
        driverVersion[kVersionBufferSize - 1] = '\0';
        return std::string(driverVersion) != kMarkedWriteDriver;
    }

    int Dump(const Args& args) {
        if (args.size() != 2)
            return Usage("dump takes one of sys, fun, hw");
        const std::string& which = args[1];
        // Checked before the device is opened, so an unknown block name gives status 2 and not a
        // device failure.
        if (which != "sys" && which != "fun" && which != "hw") {
            return Usage("unknown block '" + which + "' (sys, fun or hw)");
        }
        if (!Open())
            return kExitFailure;
        if (which == "sys") {
            SysPowerInfo info{};
            if (!ec.GetSysPowerInfo(info))
                return Fail("power block read failed: " + FailureReason(ec.LastError()));
            // One box after the other; the "N/A" box is the one without a final line break.
            for (const std::string& box : SysPowerPage(info)) {
                out << box;
                // The empty test must come first, because back() on an empty string is undefined.
                if (box.empty() || box.back() != '\n')
                    out << "\n";
            }
        } else if (which == "fun") {
            FunDevInfo info{};
            if (!ec.GetFunDevInfo(info))
                return Fail("function block read failed: " + FailureReason(ec.LastError()));
            out << FunDevPage(info);
        } else if (which == "hw") {
            HWMonitorInfo info{};
            if (!ec.GetHwMonitorInfo(info)) {
                return Fail("hardware monitor block read failed: " + FailureReason(ec.LastError()));
            }
            out << HwMonitorPage(info);
        }
        return kExitOk;
    }

    int Version(const Args& args) {
        if (args.size() != 1)
            return Usage("version takes no arguments");
        if (!Open())
            return kExitFailure;
        char driverVersion[kVersionBufferSize] = {};
        char libraryVersion[kVersionBufferSize] = {};
        if (!ec.GetVersions(driverVersion, libraryVersion)) {
            return Fail(std::string(kVersionsMissing) + "(" + FailureReason(ec.LastError()) + ")");
        }
        driverVersion[kVersionBufferSize - 1] = '\0';
        libraryVersion[kVersionBufferSize - 1] = '\0';
        out << VersionText(driverVersion, libraryVersion) << "\n";
        return kExitOk;
    }

    // With no further argument it prints the states, with a name and a state it switches. A name
    // alone, as in "radio wifi", is a usage error.
    int Radio(const Args& args) {
        if (args.size() == 1)
            return RadioStatus();
        if (args.size() != 3)
            return Usage("radio takes a name and on or off");
        const auto radio = RadioByKeyword(args[1]);
        if (!radio)
            return Usage("unknown radio '" + args[1] + "' (wifi, bluetooth, 3.5g, rfid)");
        // The match is exact, so "On" is refused. Past this point anything other than "on" can
        // only be "off".
        if (args[2] != "on" && args[2] != "off")
            return Usage("radio state is 'on' or 'off'");
        if (!Open())
            return kExitFailure;
        switch (SwitchRadio(ec, *radio, args[2] == "on")) {
            case SwitchOutcome::Written:
                return kExitOk;
            case SwitchOutcome::ReadFailed:
                return Fail("device switch register EC 0x0120 unreadable, nothing written: " +
                            FailureReason(ec.LastError()));
            // Leaves the switch for the shared failure return below. SwitchRadio makes no further
            // EC call after the one that failed, so LastError() still belongs to it.
            case SwitchOutcome::WriteFailed:
                break;
        }
        return Fail("Write EC command fail! (EC 0x0120: " + FailureReason(ec.LastError()) + ")");
    }

    int RadioStatus() {
        if (!Open())
            return kExitFailure;
        // One read serves all four lines, so they show the same moment. A byte of 0x05 prints wifi
        // on, bluetooth off, 3.5g on and rfid off.
        EcByteRecord record = MakeRecord(kDeviceSwitchAddress);
        if (!ec.ReadByte(record)) {
            return Fail("device switch register EC 0x0120 unreadable: " +
                        FailureReason(ec.LastError()));
        }
        for (const RadioInfo& info : kRadios) {
            out << info.keyword << " " << (RadioIsOn(record.Data, info.radio) ? "on" : "off")
                << "\n";
        }
        return kExitOk;
    }
};

using Handler = int (Session::*)(const Args&);
// Built on first use and shared by IsCommandLineRequest and RunCommandLine, so both know the same
// commands.
const std::map<std::string, Handler>& Commands() {
    static const std::map<std::string, Handler> commands{
        {"read", &Session::Read},       {"write", &Session::Write}, {"dump", &Session::Dump},
        {"version", &Session::Version}, {"radio", &Session::Radio},
    };
    return commands;
}

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h" || arg == "help";
}

}  // namespace

std::string UsageText() {
    return "Usage: Pelmot                  open the EC diagnostic dialog (needs a display)\n"
           "       pelmot COMMAND [ARGS]   run one command and exit\n"
           "\n"
           "Commands (numbers are hex, with or without 0x):\n"
           "  read ADDR             read the EC byte at ADDR (0-ffff); prints it as hex\n"
           "  write ADDR DATA       write the byte DATA (00-ff) to ADDR (0-7fff with the\n"
           "                        x64 driver V1.4, which marks writes in bit 15)\n"
           "  dump sys|fun|hw       print the system power, function/device or hardware\n"
           "                        monitor page\n"
           "  version               print the library and driver versions\n"
           "  radio                 print the state of the four radios (EC 0x0120)\n"
           "  radio NAME on|off     switch a radio: wifi, bluetooth, 3.5g, rfid\n"
           "  --help                show this text\n"
           "\n"
           "Pelmot and pelmot are the same program; it runs the command line whenever a\n"
           "command is given.\n"
           "\n"
           "Exit status: 0 done; 1 the device could not be opened or the EC call failed;\n"
           "2 the command line was not understood.\n"
           "\n"
           "Environment:\n"
           "  ORVANE_DEVICE   the driver's device socket (default /run/orvane/ORVANE)\n"
           "  ORVANE_TRACE    stderr or syslog: where the debug trace goes (default off)\n";
}

bool IsCommandLineRequest(const std::vector<std::string>& args) {
    if (args.empty())
        return false;
    // A first word without a leading dash counts even when it is no command, so a typo such as
    // "raed" gets an error message instead of the dialog. An unknown option such as "-x" does not
    // count. An empty first argument does, since index 0 then yields the terminating zero.
    return IsHelp(args[0]) || Commands().count(args[0]) != 0 || args[0][0] != '-';
}

int RunCommandLine(const std::vector<std::string>& args, EcAccess& ec, std::ostream& out,
                   std::ostream& err) {
    if (args.empty() || IsHelp(args[0])) {
        out << UsageText();
        return kExitOk;
    }
    const auto command = Commands().find(args[0]);
    if (command == Commands().end()) {
        err << "pelmot: unknown command '" << args[0] << "'\nTry 'pelmot --help'.\n";
        return kExitUsage;
    }
    Session session{ec, out, err};
    // The handler receives the command name as args[0], so its size checks count it: "read ADDR"
    // has size 2.
    const int result = (session.*(command->second))(args);
    // Usage errors and failed opens leave nothing to close.
    if (session.opened)
        ec.Close();
    return result;
}

}  // namespace pelmot
