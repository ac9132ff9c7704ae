// A headless LAN unit for the end-to-end tests: it runs the real exchange (real socket, real
// neighbour table) with a fixed battery snapshot, broadcasts at a given interval and writes the
// peers it hears to a report file after every send. SIGTERM or SIGINT ends it cleanly.
//
//   tesl_lan_unit --report FILE [--interval-ms N] [--tick-scale K] [--marker T] [--flood R]
//
// --flood R makes it a host that floods the port: it sends its status R times a second (in a
// burst every 10 ms), writing its report after every burst.
// --tick-scale runs the ageing clock K times faster, so that 10-second ageing periods pass in
// a test's seconds; --marker sets pack A's temperature, by which the test tells units apart.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "manager/remote/lan_exchange.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) {
    stopRequested = 1;
}

struct Options {
    std::string report;
    int intervalMs = 2000;
    unsigned tickScale = 1;
    int marker = 25;
    int flood = 0;  // datagrams a second; 0: one per interval
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--report") {
            o.report = value;
        } else if (key == "--interval-ms") {
            o.intervalMs = std::atoi(value);
        } else if (key == "--tick-scale") {
            o.tickScale = static_cast<unsigned>(std::atoi(value));
        } else if (key == "--marker") {
            o.marker = std::atoi(value);
        } else if (key == "--flood") {
            o.flood = std::atoi(value);
        } else {
            return false;
        }
    }
    return !o.report.empty() && o.intervalMs > 0 && o.tickScale > 0;
}

// One line per peer: "ip mac heardCount marker", written whole and renamed into place.
void WriteReport(const Options& o, const tesl::remote::LanExchange& lan, bool stopped) {
    const std::string temp = o.report + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << (stopped ? "stopped\n" : "running\n");
        lan.Peers().ForEach([&](std::size_t, const tesl::remote::PeerEntry& e) {
            out << tesl::remote::Ipv4AddressText(e.ipAddress) << ' '
                << tesl::remote::MacAddressText(e.macAddress) << ' ' << e.heardCount << ' '
                << static_cast<int>(e.packs[0].temperature()) << '\n';
        });
    }
    std::rename(temp.c_str(), o.report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: tesl_lan_unit --report FILE [--interval-ms N] [--tick-scale K] "
                     "[--marker T] [--flood R]\n");
        return 2;
    }
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);

    tesl::BatterySnapshot snapshot;
    auto& a = snapshot.pack(tesl::PackId::A);
    a.present = true;
    a.temperature = o.marker;
    a.timeToEmpty = 90;
    a.state = tesl::PackState::InUse;

    tesl::remote::LanServices services = tesl::remote::SystemLanServices();
    const unsigned scale = o.tickScale;
    services.ticks = [scale] { return tesl::remote::MonotonicTickCount() * scale; };
    tesl::remote::LanExchange lan(services, tesl::remote::LanExchangeSwitchedOn());
    lan.Start();
    while (!stopRequested) {
        for (int i = 0; i < (o.flood > 0 ? o.flood / 100 : 1); ++i)
            lan.SendStatusOnce(snapshot);
        WriteReport(o, lan, false);
        if (o.flood > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (int waited = 0; waited < o.intervalMs && !stopRequested; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    lan.Stop();
    WriteReport(o, lan, true);
    return 0;
}
