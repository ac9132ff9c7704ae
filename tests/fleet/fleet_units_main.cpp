// A process of simulated units for the tests: N fleet links to one broker, each observing its
// own simulated battery every 500 ms. Prints "ready" once every unit's first status was
// acknowledged. SIGTERM stops every link cleanly (offline statuses); SIGKILL leaves the wills.
//
//   fleet_units URL PREFIX COUNT [STEM]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "manager/core/clock.h"
#include "manager/fleet/fleet_link.h"
#include "tests/fleet/simulated_units.h"

namespace {

// Written by the signal handler and polled by the main loop. A volatile sig_atomic_t is a type a
// handler may portably write, so OnTerm only sets it and leaves stopping the links to main.
volatile sig_atomic_t g_stop = 0;

void OnTerm(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fleet_units URL PREFIX COUNT [STEM]\n");
        return 2;
    }
    signal(SIGTERM, OnTerm);
    signal(SIGINT, OnTerm);
    std::string problem;
    const auto endpoint = tesl::fleet::ParseBrokerUrl(argv[1], &problem);
    if (!endpoint) {
        std::fprintf(stderr, "fleet_units: %s\n", problem.c_str());
        return 2;
    }
    // A COUNT that is not a number gives 0 here. No links are then made, and "ready" is printed on
    // the first pass because no unit is left to wait for.
    const int count = std::atoi(argv[3]);
    const std::string stem = argc > 4 ? argv[4] : "unit";
    // Declared before the links that are built with it, so it is destroyed after them.
    tesl::SystemClock clock;
    tesl::fleet::PublisherTimings timings;
    timings.firstRetry = std::chrono::milliseconds(100);
    timings.longestRetry = std::chrono::milliseconds(2000);

    std::vector<std::unique_ptr<tesl::fleet::FleetLink>> links;
    std::vector<std::unique_ptr<tesl::BatterySnapshot>> snapshots;
    for (int i = 0; i < count; ++i) {
        tesl::fleet::FleetSettings settings;
        settings.url = argv[1];
        settings.endpoint = *endpoint;
        settings.prefix = argv[2];
        settings.unit = fleettest::UnitName(stem, i);
        links.push_back(std::make_unique<tesl::fleet::FleetLink>(settings, clock, timings));
        snapshots.push_back(std::make_unique<tesl::BatterySnapshot>());
        fleettest::FillSnapshot(*snapshots.back(), i);
        links.back()->Start();
    }
    bool ready = false;
    while (!g_stop) {
        // Starts true on each pass and is cleared by a unit without an acknowledged message, so
        // "ready" needs the whole set in one pass.
        bool all = true;
        for (int i = 0; i < count; ++i) {
            const auto& snapshot = *snapshots[static_cast<std::size_t>(i)];
            links[static_cast<std::size_t>(i)]->Observe(
                snapshot, fleettest::CountdownFor(snapshot, i), fleettest::UnitAddress(i));
            all =
                all && links[static_cast<std::size_t>(i)]->Publisher().Counters().acknowledged > 0;
        }
        if (all && !ready) {
            ready = true;
            std::printf("ready\n");
            // Standard output is buffered in blocks when it is a pipe; without the flush a waiting
            // parent would not see the line while the loop runs.
            std::fflush(stdout);
        }
        // A stop request is acted on at the next test of g_stop, so up to about half a second
        // later.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto& link : links)
        link->Stop();
    std::printf("stopped\n");
    return 0;
}
