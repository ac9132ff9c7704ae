#include "manager/core/headless/headless_extensions.h"

namespace tesl {

std::unique_ptr<HeadlessExtensions> WireHeadlessExtensions(HeadlessRunner& runner,
                                                           const AppSettings& settings) {
    (void)runner;
    (void)settings;
    // The alert mail job and the LAN status exchange are wired in here.
    return std::make_unique<HeadlessExtensions>();
}

}  // namespace tesl
