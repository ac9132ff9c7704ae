/*
 * Turns the daemon's argument list into one DaemonOptions and builds the help text.
 * ParseCommandLine makes a single pass over the arguments and then settles what depends on several
 * options together, so options may come in any order and the last of a repeated one wins. Parsing
 * opens no file or socket. A bad line yields nullopt with a message in error, which main prints
 * before it returns 2.
 */
#include "daemon/command_line.h"

namespace orvane {
namespace {

bool ParseCount(const std::string& text, std::size_t& out) {
    // At most seven characters, the length of 1000000, so stoul can neither throw nor overflow.
    // Leading zeros count towards the length: 0000012 gives 12, while 00000012 is refused. On
    // failure out keeps its old value.
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t value = std::stoul(text);
    if (value < 1 || value > 1000000)
        return false;
    out = value;
    return true;
}

}  // namespace

std::optional<DaemonOptions> ParseCommandLine(const std::vector<std::string>& args,
                                              const std::string& defaultDevice,
                                              std::string& error) {
    DaemonOptions options;
    options.device = defaultDevice;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](std::string& out) {
            // An empty value is refused like a missing one, so after the loop an empty control or
            // scenario can only mean that the option was not given.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs a value";
                return false;
            }
            // Moves the loop's own index, so the value is not read again as an option: in {prog,
            // --device, /tmp/ec} i goes from 1 to 2 here and the loop then ends at 3.
            out = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad option further along still fails the whole line.
            options.help = true;
        } else if (arg == "--foreground") {
            options.foreground = true;
        } else if (arg == "--backend") {
            std::string name;
            if (!value(name))
                return std::nullopt;
            if (name == "sim") {
                options.backend = Backend::Sim;
            } else if (name == "raw") {
                options.backend = Backend::Raw;
            } else {
                error = "--backend must be sim or raw, not '" + name + "'";
                return std::nullopt;
            }
        } else if (arg == "--device") {
            if (!value(options.device))
                return std::nullopt;
        } else if (arg == "--control") {
            if (!value(options.control))
                return std::nullopt;
        } else if (arg == "--scenario") {
            if (!value(options.scenario))
                return std::nullopt;
        } else if (arg == "--connections-per-account") {
            std::string text;
            if (!value(text))
                return std::nullopt;
            if (!ParseCount(text, options.connectionsPerAccount)) {
                error = "--connections-per-account needs a number from 1 to 1000000, not '" + text +
                        "'";
                return std::nullopt;
            }
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
    }
    // Has to wait for the end of the loop, since --backend may follow --scenario. Raw is the
    // default, so a scenario without --backend sim ends here too.
    if (options.backend == Backend::Raw && !options.scenario.empty()) {
        error = "--scenario needs the simulated EC (--backend sim)";
        return std::nullopt;
    }
    // Derived last so that --device counts wherever it stands: /tmp/ec gives /tmp/ec.ctl.
    if (options.control.empty())
        options.control = options.device + ".ctl";
    return options;
}

// Only the default count follows its constant; the option names and backends are written out here
// and must be kept in step with ParseCommandLine.
std::string UsageText(const std::string& program, const std::string& versionText) {
    return "Usage: " + program +
           " [--backend sim|raw] [--device PATH] [--scenario FILE] [--control PATH] "
           "[--connections-per-account N] [--foreground]\n"
           "\n"
           "ORVANE EC driver daemon " +
           versionText +
           ". Serves the EC byte read and write, version and information-block\n"
           "control codes on a Unix-domain SOCK_SEQPACKET device socket.\n"
           "\n"
           "  --backend sim|raw  raw: I/O ports 0x68/0x6C through ioperm (default; root or\n"
           "                     CAP_SYS_RAWIO, x86 only); sim: the simulated EC\n"
           "  --device PATH      device socket (default $ORVANE_DEVICE, else /run/orvane/ORVANE)\n"
           "  --scenario FILE    simulator commands run at start (registers, battery model,\n"
           "                     faults); without one the EC is a static file of zeros\n"
           "  --control PATH     simulator control socket (default: the device path + .ctl)\n"
           "  --connections-per-account N\n"
           "                     device connections one account (uid) may hold at once;\n"
           "                     more are closed at once (default " +
           std::to_string(kDefaultAccountConnections) +
           ")\n"
           "  --foreground       stay attached; otherwise detach once the device answers\n"
           "  --help             this text\n"
           "\n"
           "The device socket has mode 0660 and group orvane when that group exists, else 0600.\n"
           "SIGTERM or SIGINT ends the daemon and removes the device.\n";
}

}  // namespace orvane
