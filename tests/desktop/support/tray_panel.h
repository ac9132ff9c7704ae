// An XEmbed system tray (trayer) on the test's virtual display, ended with the test. Its
// window has the class "panel"; a docked icon is a window below it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/desktop/support/program_run.h"
#include "tests/desktop/support/x_windows.h"

namespace tesl::testing {

class TrayPanel {
  public:
    // Starts trayer on the display that DISPLAY names; Available() once its panel is up.
    explicit TrayPanel(const XWindows& windows) : windows_(windows) {
        program_ = std::make_unique<RunningProgram>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "24", "--SetDockType", "true"});
        if (program_->Started())
            WaitUntil([this] { return Panel().has_value(); });
    }

    bool Available() const { return Panel().has_value(); }
    std::optional<xcb_window_t> Panel() const { return windows_.TopLevelOfClass("panel"); }

    // The icon that the program of this class docked, if it is there.
    std::optional<xcb_window_t> Icon(const std::string& programClass = "tesl") const {
        const std::optional<xcb_window_t> panel = Panel();
        if (!panel)
            return std::nullopt;
        const std::optional<xcb_window_t> icon = windows_.Descendant(*panel, programClass);
        if (icon && !windows_.Viewable(*icon))
            return std::nullopt;
        return icon;
    }

  private:
    const XWindows& windows_;
    std::unique_ptr<RunningProgram> program_;
};

}  // namespace tesl::testing
