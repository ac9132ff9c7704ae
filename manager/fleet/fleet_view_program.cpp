/*
 * Runs the fleet view as a command: parses its arguments, loads the broker settings and produces
 * one of three outputs. RunFleetView builds a single FleetWatcher and hands it to WriteHealthCsv,
 * PrintStateOnce or RunLiveView, which drive it by calling Pump in short slices and look for a
 * stop request in between. The two one-time outputs go through WaitSettled first and give up on a
 * failed connection; the live view keeps running and shows the connection's state in its header.
 * Messages for the user go to the standard error, so the standard output carries only the view or
 * the data.
 */
#include "manager/fleet/fleet_view_program.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "manager/fleet/fleet_settings.h"
#include "manager/fleet/fleet_view_text.h"
#include "manager/fleet/fleet_watcher.h"
#include "platform/data_protection.h"
#include "platform/terminal.h"

namespace tesl::fleet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Handed to each Pump call. Stop requests and frame times are looked at between calls, so a larger
// value can delay both.
constexpr int kPumpSliceMs = 100;
// The ages shown move every second; a burst of messages redraws at most this often.
constexpr std::chrono::milliseconds kFramePeriod{1000};
// Applies when something changed: at most four terminal frames a second, while an unchanged view
// waits for kFramePeriod.
constexpr std::chrono::milliseconds kShortestFrameGap{250};
// Into a pipe or a file a frame is written only when something changed, and at least this
// often, so a log of the view stays readable.
constexpr std::chrono::seconds kPipedFramePeriod{60};

// Alternate screen and hidden cursor while the view runs; the terminal comes back as it was.
constexpr const char* kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Undoes kEnterScreen in reverse order: the cursor is shown again, then the normal screen returns.
constexpr const char* kLeaveScreen = "\x1b[?25h\x1b[?1049l";

std::int64_t WallSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Flushed each time because standard output into a pipe is buffered in blocks, and a frame would
// otherwise wait there until later ones filled the buffer.
void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::optional<FleetSettings> LoadViewSettings(const FleetViewOptions& options) {
    platform::UserKeyDataProtection protection;
    FleetSettingsLoad load = LoadFleetSettings(protection);
    // Tested before the missing settings below, since a file that was found but is unusable leaves
    // settings empty as well and deserves its own reason.
    if (!load.problem.empty()) {
        std::cerr << "tesl: Fleet: " << load.problem << "\n";
        return std::nullopt;
    }
    // A warning only: the view goes on without a password, which a broker that asks for none will
    // accept.
    if (load.passwordUnsealable)
        std::cerr << "tesl: Fleet: " << load.path << ": " << kFleetPasswordUnsealableText << "\n";
    if (!load.settings) {
        std::cerr << "tesl: no broker to watch: name one with URL=mqtt://host:port in the [Fleet] "
                     "section of "
                  << UserFleetSettingsPath() << " or " << SystemFleetSettingsPath() << "\n";
        return std::nullopt;
    }
    FleetSettings settings = std::move(*load.settings);
    // Empty means that --prefix was not given; a given prefix has already passed IsTopicLevel in
    // ParseFleetViewArguments.
    if (!options.prefix.empty())
        settings.prefix = options.prefix;
    return settings;
}

// Until the retained statuses are in; false (said) when the broker cannot be reached.
bool WaitSettled(FleetWatcher& watcher, const FleetSettings& settings) {
    while (!watcher.Settled()) {
        // A stop ends the wait without a message, and both callers turn the false into exit status
        // 1.
        if (platform::StopRequested())
            return false;
        // One failed attempt is enough to give up, so a script asking for JSON or CSV gets an
        // answer and does not hang on an unreachable broker.
        if (watcher.FailedAttempts() > 0) {
            std::cerr << "tesl: cannot watch " << settings.url << ": " << watcher.Problem() << "\n";
            return false;
        }
        watcher.Pump(kPumpSliceMs);
    }
    return true;
}

// The CSV into the file by way of FILE.part, renamed over it when complete, so that a
// spreadsheet never opens half a file; "-" writes to the standard output.
int WriteHealthCsv(FleetWatcher& watcher, const FleetSettings& settings, const std::string& file) {
    if (!WaitSettled(watcher, settings))
        return 1;
    const std::string csv = FleetHealthCsv(watcher.State(), WallSeconds());
    if (file == "-") {
        Write(csv);
        return 0;
    }
    // Placed beside the target, so the rename stays within one directory and can replace the old
    // file in a single step.
    const std::string part = file + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    bool ok = out != nullptr;
    // errno is copied right after each failing call, because the later calls, fclose and remove
    // among them, may change it before the message is printed.
    int error = ok ? 0 : errno;
    if (ok) {
        ok = std::fwrite(csv.data(), 1, csv.size(), out) == csv.size();
        if (!ok)
            error = errno;
        // Closed even after a failed write, to release the stream. Buffered bytes may reach the
        // file only here, so a full disk can first show up as a failing fclose; an earlier error
        // keeps its place as the one reported.
        if (std::fclose(out) != 0 && ok) {
            ok = false;
            error = errno;
        }
    }
    if (ok && std::rename(part.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // Whatever was written is removed, and an existing target keeps its old content because
        // the rename did not happen.
        std::remove(part.c_str());
        std::cerr << "tesl: cannot write " << file << ": " << std::strerror(error) << "\n";
        return 1;
    }
    std::cerr << "tesl: the health of " << watcher.State().Size() << " units written to " << file
              << "\n";
    return 0;
}

int PrintStateOnce(FleetWatcher& watcher, const FleetSettings& settings, bool pretty) {
    if (!WaitSettled(watcher, settings))
        return 1;
    // Indenting needs the whole document in memory, so this form is built as one string, while the
    // compact one below is written piece by piece as the units are formatted.
    if (pretty) {
        Write(FleetStateJson(watcher.State(), WallSeconds(), true));
        return 0;
    }
    WriteFleetStateJson(watcher.State(), WallSeconds(), [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    std::fflush(stdout);
    return 0;
}

int RunLiveView(FleetWatcher& watcher, const FleetSettings& settings) {
    const bool terminal = platform::IsTerminal(STDOUT_FILENO);
    if (terminal)
        Write(kEnterScreen);
    // All bits set, a count the watcher does not reach in practice, so the first frame counts as
    // changed.
    std::uint64_t drawnChanges = ~std::uint64_t{0};
    std::string drawnConnection;
    // What the terminal shows, so that a frame rewrites only the lines that changed; a new
    // terminal size draws everything afresh.
    std::string drawnTable;
    platform::TerminalSize drawnSize{};
    // Set back by the longest period, so the first frame is due at once on a terminal and in a
    // pipe alike.
    auto lastFrame = SteadyClock::now() - kPipedFramePeriod;
    while (!platform::StopRequested()) {
        watcher.Pump(kPumpSliceMs);
        const auto now = SteadyClock::now();
        const std::string connection = watcher.ConnectionText();
        // The connection text is compared separately, so a frame is drawn for a new connection
        // state even when the watcher's count stands still.
        const bool changed = watcher.Changes() != drawnChanges || connection != drawnConnection;
        // On a terminal, a change 300 ms after the last frame is drawn at once and one after 100
        // ms waits until 250 ms have passed; without changes the next frame comes after 1000 ms.
        // In a pipe the same two limits are 1 second and 60 seconds.
        const bool due = terminal ? (now - lastFrame >= kFramePeriod ||
                                     (changed && now - lastFrame >= kShortestFrameGap))
                                  : (now - lastFrame >= kPipedFramePeriod ||
                                     (changed && now - lastFrame >= kFramePeriod));
        // Before the retained statuses are in, a half-filled table would only flicker.
        const bool ready = watcher.Phase() != WatcherPhase::Receiving || watcher.Settled();
        if (!due || !ready)
            continue;
        ViewFrame frame;
        frame.header = "Fleet " + settings.prefix + " on " + settings.url + ": " + connection;
        platform::TerminalSize size{};
        // Without a terminal, rows and columns keep the frame's defaults, as there is no screen to
        // fit.
        if (terminal) {
            size = platform::TerminalSizeOf(STDOUT_FILENO);
            frame.rows = size.rows;
            frame.columns = size.columns;
        }
        std::string table = RenderFleetTable(watcher.State(), WallSeconds(), frame);
        if (terminal) {
            // An empty drawnTable makes TerminalUpdate clear the screen and write each line, which
            // is needed because the terminal may have moved or wrapped the old text.
            if (size.rows != drawnSize.rows || size.columns != drawnSize.columns)
                drawnTable.clear();
            Write(TerminalUpdate(drawnTable, table));
            drawnTable = std::move(table);
            drawnSize = size;
        } else {
            Write(table + "\n");
        }
        // No Pump runs between rendering and this line, so the recorded count belongs to the state
        // just drawn.
        drawnChanges = watcher.Changes();
        drawnConnection = connection;
        lastFrame = now;
    }
    // Reached because stop signals are caught and merely end the loop; a signal that killed the
    // process would leave the alternate screen on and the cursor hidden.
    if (terminal)
        Write(kLeaveScreen);
    return 0;
}

}  // namespace

std::optional<FleetViewOptions> ParseFleetViewArguments(const std::vector<std::string>& args,
                                                        std::string* problem) {
    FleetViewOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--pretty") {
            options.pretty = true;
        } else if (args[i] == "--health-csv") {
            // An empty name is refused because an empty healthCsv stands for an option not given,
            // and the request would be lost without a word.
            if (i + 1 == args.size() || args[i + 1].empty()) {
                *problem = "--health-csv needs a file (- for the standard output)";
                return std::nullopt;
            }
            options.healthCsv = args[++i];
        } else if (args[i] == "--prefix") {
            if (i + 1 == args.size()) {
                *problem = "--prefix needs a prefix";
                return std::nullopt;
            }
            options.prefix = args[++i];
            // Refuses '+' and '#', which MQTT reads as wildcards in a subscription, and the empty
            // text, which means "use the file's prefix" in the options.
            if (!IsTopicLevel(options.prefix)) {
                *problem = "the prefix is not a single topic level: " + options.prefix;
                return std::nullopt;
            }
        } else {
            *problem = "unknown argument: " + args[i];
            return std::nullopt;
        }
    }
    // The combinations are checked after the loop, so the order of the arguments makes no
    // difference: "--pretty --json" is as good as "--json --pretty".
    if (options.pretty && !options.json) {
        *problem = "--pretty goes with --json";
        return std::nullopt;
    }
    if (!options.healthCsv.empty() && options.json) {
        *problem = "--health-csv and --json are two outputs: give one";
        return std::nullopt;
    }
    return options;
}

int RunFleetView(const FleetViewOptions& options) {
    const std::optional<FleetSettings> settings = LoadViewSettings(options);
    if (!settings)
        return 2;
    // Done before the watcher connects and before the live view changes the screen, so a Ctrl-C
    // from here on ends the loops in an orderly way.
    platform::CatchStopSignals();
    FleetWatcher watcher(*settings);
    if (!options.healthCsv.empty())
        return WriteHealthCsv(watcher, *settings, options.healthCsv);
    return options.json ? PrintStateOnce(watcher, *settings, options.pretty)
                        : RunLiveView(watcher, *settings);
}

}  // namespace tesl::fleet
