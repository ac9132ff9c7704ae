// A small isolated LAN for end-to-end tests: a bridge in its own network namespace and one
// namespace per unit, each joined to the bridge by a veth pair with a fixed hardware address.
// Everything is removed again when the lab goes out of scope, also after a failed test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesl::remote::testing {

struct LabUnit {
    std::string netns;
    std::string ip;   // dotted text
    std::string mac;  // upper-case text with colons
    std::string report;
    pid_t pid = -1;
};

class NetnsLab {
  public:
    NetnsLab(int units, bool defaultRoute, const std::string& folder);
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Empty when the lab was built; else what failed.
    const std::string& Error() const { return error_; }
    std::vector<LabUnit>& Units() { return units_; }

    // Starts `program` inside unit i's namespace with the report argument and `args`.
    bool StartUnit(std::size_t i, const std::string& program, std::vector<std::string> args);
    // SIGTERM, then a bounded wait; SIGKILL if it does not end. True when it ended on its own.
    bool StopUnit(std::size_t i);

  private:
    bool Build(int units, bool defaultRoute, const std::string& folder);

    std::string prefix_;
    std::string bridgeNetns_;
    std::vector<LabUnit> units_;
    std::vector<std::string> namespaces_;
    std::string error_;
};

// Moves the calling thread (and the programs it starts from now on) into a network namespace of
// its own, with the loopback up and a veth pair lan0 / lan1, both up, lan0 carrying
// `addressWithPrefix` (e.g. "10.66.0.1/16"). Needs root. Empty when done, else what failed. The
// namespace goes away with the last thread in it, so a test runs this on a thread of its own.
std::string EnterPrivateLan(const std::string& addressWithPrefix);

// Runs a program with arguments and waits (bounded) for it; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

// Runs a program and returns its standard output (bounded wait; empty on failure).
std::string ProgramOutput(const std::vector<std::string>& argv);

}  // namespace tesl::remote::testing
