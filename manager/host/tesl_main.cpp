// Tesl, the battery manager. `tesl` opens the desktop program (tray, main window and pages);
// `tesl --headless` runs the battery monitor without a display. Either is the one Tesl of its
// user: a second start of either kind ends. `tesl --fleet` watches the units on a broker (it is
// no monitor and runs beside either).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "manager/core/clock.h"
#include "manager/core/monitor_ec_access.h"
#include "manager/core/settings_store.h"
#include "manager/fleet/fleet_view_program.h"
#include "manager/history/history_cli.h"
#include "manager/host/headless_runner.h"
#include "manager/host/signal_waiter.h"
#include "manager/host/unit_services.h"
#include "platform/data_protection.h"
#include "platform/power_off.h"
#include "platform/single_instance.h"
#include "platform/sound.h"
#ifdef TESL_WITH_DESKTOP
#include "manager/host/desktop_host.h"
#endif
#ifdef TESL_WITH_HISTORY_PLOT
#include "manager/history/view/history_plot.h"
#endif

namespace {

// The link /proc/self/exe names the running program even when it was started through PATH or a
// relative name; argv0, then "tesl", stand in when it cannot be read. The headless and history
// modes derive the settings profile from this path.
std::string ProgramPath(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0 != nullptr ? argv0 : "tesl") : self.string();
}

// What draws `tesl --history --plot FILE.png`: the History page's render step, where the
// build has one; without it --plot says it is not available.
tesl::history::PlotWriter HistoryPlotWriter(std::int32_t fccUnderPercent, std::int32_t language) {
#ifdef TESL_WITH_HISTORY_PLOT
    // Both numbers are captured by value, so the writer stays usable after this function returns.
    // PlotLinesToFile takes lines and rows apart: packLines[i] and rows[i] must describe the same
    // pack line, which filling both in one pass ensures.
    return [fccUnderPercent, language](const std::vector<tesl::history::LineRows>& lines,
                                       const std::string& file, std::string* problem) {
        std::vector<tesl::history::PackLine> packLines;
        std::vector<std::vector<tesl::history::HistoryRow>> rows;
        for (const auto& line : lines) {
            packLines.push_back(line.line);
            rows.push_back(line.rows);
        }
        // The time is read when the plot is drawn, not when the writer is made, so the axis ends
        // at the moment of drawing.
        return tesl::history::PlotLinesToFile(packLines, rows, fccUnderPercent, language,
                                              tesl::SystemClock().NowSeconds(), file, problem);
    };
#else
    static_cast<void>(fccUnderPercent);
    static_cast<void>(language);
    return {};
#endif
}

void PrintUsage() {
    std::cerr
        << "usage: tesl [--headless | --fleet [--json [--pretty] | --health-csv FILE]\n"
           "                                   [--prefix PREFIX]]\n"
           "       tesl --history [--pack A|B|C] [--since DATE] [--format csv|json]\n"
           "                      [--resolution minute|hourly|daily|finest] [--plot FILE.png]\n"
           "                      [--file DATABASE]\n"
           "       tesl --health [--pack A|B|C] [--format text|json] [--file DATABASE]\n"
           "  Without an argument: the battery manager on the desktop, in the tray.\n"
           "  --headless: the battery monitor without a display: one status line per\n"
           "  second, the low-battery buzzer and the shutdown countdown.\n"
           "  SIGTERM or SIGINT ends it; SIGUSR1 cancels an open countdown.\n"
           "  Only one Tesl runs per user; a second start ends (exit 1 while the first\n"
           "  runs headless).\n"
           "  --fleet: every unit on the broker of Fleet.ini, worst first, refreshed\n"
           "  live until Ctrl-C; --json prints the fleet state once as compact JSON\n"
           "  (--pretty: indented); --health-csv writes every pack's health as CSV\n"
           "  into FILE (- for the standard output); --prefix watches another prefix\n"
           "  than the file's.\n"
           "  --history: the recorded readings of every pack line (minute rows for 30\n"
           "  days, hourly aggregates for 5 years, daily ones beyond); DATE is\n"
           "  2026-12-21, 2026-12-21T08:30Z or days back (30d). --health: the health\n"
           "  figures per pack line. DATABASE: the history's file, by default\n"
           "  $XDG_DATA_HOME/Zav/history.sqlite.\n";
}

void LoadAndSaveSettings(tesl::SettingsStore& store, tesl::AppSettings& settings) {
    const tesl::SettingsLoadReport report = store.LoadSettings(settings);
    for (const auto& message : tesl::SettingsLoadMessages(report, store.Path()))
        std::cerr << "tesl: " << message << "\n";
    // The settings in force are written back after the load, also when it gave messages; those go
    // to standard error first.
    store.SaveSettings(settings);
}

// The settings, read without writing anything.
tesl::AppSettings SettingsForHistory(const std::string& programPath) {
    platform::UserKeyDataProtection protection;
    tesl::SettingsStore store(
        tesl::SettingsPathForProfile(tesl::ProfileNameForProgram(programPath)), protection);
    tesl::AppSettings settings;
    // The load report is dropped: --history and --health run with whatever settings result,
    // without a message.
    static_cast<void>(store.LoadSettings(settings));
    return settings;
}

// Serves both --history and --health. The caller must have checked that argc is at least 2, since
// the arguments parsed start at argv + 2; for `tesl --health --pack A` they are "--pack" and "A".
// Arguments that do not parse end with the reason, the usage and status 2 before any settings are
// read.
int RunHistory(bool health, int argc, char** argv) {
    std::string problem;
    const auto command = tesl::history::ParseHistoryArguments(
        health, {argv + 2, argv + argc}, tesl::SystemClock().NowSeconds(), &problem);
    if (!command) {
        std::cerr << "tesl: " << problem << "\n";
        PrintUsage();
        return 2;
    }
    const tesl::AppSettings settings = SettingsForHistory(ProgramPath(argv[0]));
    return tesl::history::RunHistoryCommand(
        *command, settings.iFCCUnder, std::cout, std::cerr,
        HistoryPlotWriter(settings.iFCCUnder, settings.iLanguage));
}

// Runs the monitor until SIGTERM or SIGINT. The order of the locals matters: the instance guard
// comes first, so a second start ends before it touches the settings or the EC, and it lives until
// the function returns. What the runner works with is declared before it and so outlives it.
int RunHeadless(const std::string& programPath) {
    platform::SingleInstance instance;
    switch (instance.Acquire(platform::InstanceMode::Headless)) {
        case platform::SingleInstance::Result::Acquired:
            break;
        case platform::SingleInstance::Result::HeldByOther:
            std::cerr << "tesl: another Tesl runs (pid " << instance.Holder().pid << ")\n";
            return 1;
        case platform::SingleInstance::Result::Failed:
            // Monitoring matters more than the guard: run, and say why the guard is off.
            std::cerr << "tesl: cannot make sure that only one Tesl runs (" << instance.Error()
                      << ")\n";
            break;
    }
    // The handlers are in place before the setup below: a SIGTERM during it waits in the pipe and
    // ends the loop at its first WaitUntil, instead of killing the process halfway.
    tesl::SignalWaiter waiter;

    platform::UserKeyDataProtection protection;
    tesl::SettingsStore store(
        tesl::SettingsPathForProfile(tesl::ProfileNameForProgram(programPath)), protection);
    tesl::AppSettings settings;
    LoadAndSaveSettings(store, settings);

    const auto ec = tesl::MakeMonitorEcAccess();
    tesl::SystemClock clock;
    platform::CommandPowerOff powerOff;
    tesl::HeadlessRunner runner({{settings, *ec, clock, powerOff,
                                  [] { return platform::MakeSoundOutput(); }, tesl::RealSleep},
                                 [](const std::string& line) {
                                     // Line and newline go out in one call, and the flush makes
                                     // the line appear at once when standard output is a pipe or a
                                     // file, where it would otherwise be buffered.
                                     std::fputs((line + "\n").c_str(), stdout);
                                     std::fflush(stdout);
                                 }});
    tesl::UnitServiceOptions options;
    options.mailErrorsToLog = true;
    options.fleet = tesl::LoadFleetSettingsFor(runner);
    options.history = tesl::HistoryOptionsFromEnvironment();
    // Attached before Start, so the tasks the services add begin with the monitor. `services`
    // stays in scope until after runner.Stop(), whose hooks may still need them.
    const auto services = tesl::AttachUnitServices(runner, settings, std::move(options));

    runner.Start(tesl::MonotonicMs());
    for (;;) {
        // With the next timer due at 12000 ms and the clock at 11400, WaitUntil sleeps up to 600
        // ms. A cancel signal wakes it early; the loop then comes back here and asks for the
        // deadline anew.
        const std::int64_t due = runner.FireDueTimers(tesl::MonotonicMs());
        const tesl::WakeReason reason = waiter.WaitUntil(due);
        if (reason == tesl::WakeReason::Stop)
            break;
        if (reason == tesl::WakeReason::CancelCountdown)
            runner.CancelCountdown();
    }
    runner.PrintLine("Tesl headless: stopping");
    runner.Stop();
    return 0;
}

}  // namespace

// Picks the mode by the first argument. --headless and --help count only when they stand alone:
// `tesl --headless x` falls through to the usage and status 2, while --fleet, --history and
// --health hand the rest to their own parsers. A build without the desktop also answers a bare
// `tesl` with the usage and status 2.
int main(int argc, char** argv) {
#ifdef TESL_WITH_DESKTOP
    if (argc == 1) {
        return tesl::RunDesktopHost(argc, argv, ProgramPath(argv[0]));
    }
#endif
    if (argc == 2 && std::strcmp(argv[1], "--headless") == 0) {
        return RunHeadless(ProgramPath(argv[0]));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--fleet") == 0) {
        std::string problem;
        const auto options =
            tesl::fleet::ParseFleetViewArguments({argv + 2, argv + argc}, &problem);
        if (!options) {
            std::cerr << "tesl: " << problem << "\n";
            PrintUsage();
            return 2;
        }
        return tesl::fleet::RunFleetView(*options);
    }
    if (argc >= 2 &&
        (std::strcmp(argv[1], "--history") == 0 || std::strcmp(argv[1], "--health") == 0)) {
        return RunHistory(std::strcmp(argv[1], "--health") == 0, argc, argv);
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage();
        return 0;
    }
    PrintUsage();
    return 2;
}
