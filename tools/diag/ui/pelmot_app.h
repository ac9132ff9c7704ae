// The application: Qt start-up, the dialog's start and modal run, and the hidden screenshot
// options used to produce the README's pictures.
#pragma once

#include <string>
#include <vector>

#include "tools/diag/core/ec_access.h"

namespace pelmot::ui {

struct AppOptions {
    std::string screenshot;  // --screenshot FILE: save the dialog as PNG and end
    std::string pageShot;    // --screenshot-page sys|fun|hw FILE: save that page's box
    std::string pageShotFile;
};

// Parses the dialog's own options; false (with `error` set) for anything else.
bool ParseAppOptions(const std::vector<std::string>& args, AppOptions& options, std::string& error);

class CPelmotApp {
  public:
    CPelmotApp(int& argc, char** argv);
    ~CPelmotApp();
    CPelmotApp(const CPelmotApp&) = delete;
    CPelmotApp& operator=(const CPelmotApp&) = delete;

    // Starts and runs the dialog; returns the process exit code (1 when the device cannot be
    // opened or the blocks cannot be allocated).
    int Run(EcAccess& ec, const AppOptions& options);

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace pelmot::ui

using pelmot::ui::CPelmotApp;
