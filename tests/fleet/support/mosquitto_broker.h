// Debian's Mosquitto broker on a loopback port for one test: plain, TLS with given certificate
// files, and optionally a password file. Only the process started here is ever signalled;
// Restart() brings it back on the same port, Pause()/Resume() stall and release it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/core/support/temp_dir.h"

namespace fleettest {

struct BrokerOptions {
    bool tls = false;
    std::string cert, key;       // the broker's certificate and key (TLS)
    std::string user, password;  // with a user, anonymous logins are refused
    std::string clientCa;        // TLS: clients must show a certificate signed by this CA
};

// For benchmarks: log errors only instead of every packet, and more lines of mosquitto.conf
// (queue limits, say).
struct BrokerTuning {
    bool quiet = false;
    std::string extraConfig;
};

class MosquittoBroker {
  public:
    explicit MosquittoBroker(BrokerOptions options = {}, BrokerTuning tuning = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    // mqtt://127.0.0.1:<port> or mqtts://localhost:<port>
    std::string Url() const;

    // Stops the broker (SIGTERM, waited for) and starts it again on the same port; its
    // retained messages are gone (no persistence), as after a crash.
    bool Restart();
    void Stop();
    void Pause();   // SIGSTOP: connections stay open, nothing is answered
    void Resume();  // SIGCONT

  private:
    bool Launch();

    BrokerOptions options_;
    tesl::testing::TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool paused_ = false;
    std::string error_;
};

// Whether /usr/sbin/mosquitto is there.
bool MosquittoAvailable();
// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

}  // namespace fleettest
