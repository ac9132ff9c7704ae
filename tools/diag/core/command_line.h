// Pelmot's command-line mode, for scripts and panels without a display.
//
//   pelmot read ADDR            pelmot write ADDR DATA
//   pelmot dump sys|fun|hw      pelmot version
//   pelmot radio [NAME on|off]
//
// It prints the same texts as the dialog's pages and fields. Unlike the dialog it checks every
// EC call, so a script can rely on the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/diag/core/ec_access.h"

namespace pelmot {

enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The full --help text.
std::string UsageText();

// True when the arguments (without the program name) ask for the command-line mode rather
// than the dialog.
bool IsCommandLineRequest(const std::vector<std::string>& args);

// Runs one command; `out` gets the result, `err` every failure message.
int RunCommandLine(const std::vector<std::string>& args, EcAccess& ec, std::ostream& out,
                   std::ostream& err);

}  // namespace pelmot
