// Pelmot: the EC diagnostic tool. Without arguments it opens the dialog; with a command it runs
// the command line (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "tools/diag/core/command_line.h"
#include "tools/diag/core/quenta_ec_access.h"
#ifdef PELMOT_WITH_DIALOG
#include "platform/qt/qt_display.h"
#include "tools/diag/ui/pelmot_app.h"
#endif

// Tries the command line first, so those commands need neither a display nor a dialog build. The
// EC object lives here and is lent to either path, which keeps it alive until the dialog is gone.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    pelmot::QuentaEcAccess ec;
    if (pelmot::IsCommandLineRequest(args)) {
        return pelmot::RunCommandLine(args, ec, std::cout, std::cerr);
    }
#ifdef PELMOT_WITH_DIALOG
    pelmot::ui::AppOptions options;
    std::string error;
    if (!pelmot::ui::ParseAppOptions(args, options, error)) {
        std::cerr << "Pelmot: " << error << "\nTry 'pelmot --help'.\n";
        return pelmot::kExitUsage;
    }
    // Checked before the application object is created, so a missing display ends in a message and
    // the usage exit code.
    if (!platform::DisplayNamed()) {
        std::cerr << "Pelmot: no display for the dialog; use the command line, "
                     "see 'pelmot --help'.\n";
        return pelmot::kExitUsage;
    }
    // Has to come before the application object, which connects to the display; whether the
    // fallback was used is asked only afterwards.
    platform::AllowOffscreenFallback();
    CPelmotApp app(argc, argv);
    if (platform::DisplayFellBack()) {
        std::cerr << "Pelmot: cannot open the display; use the command line, "
                     "see 'pelmot --help'.\n";
        return pelmot::kExitUsage;
    }
    return app.Run(ec, options);
#else
    std::cerr << "Pelmot: built without the dialog; use the command line, see 'pelmot --help'.\n";
    return pelmot::kExitUsage;
#endif
}
