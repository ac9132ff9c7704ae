// The raw backend steps aside for the kernel driver: it reads the kernel's I/O port table and
// never asks for the ports while orvane.ko holds them. Only table files are read here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "port/raw_port_access.h"

namespace orvane::testing {
namespace {

struct IoportsCase {
    const char* table;
    bool held;
};

class KernelDriverPorts : public ::testing::TestWithParam<IoportsCase> {};

TEST_P(KernelDriverPorts, AreSeenInThePortTable) {
    const std::string path = ::testing::TempDir() + "ioports-" + std::to_string(getpid());
    std::ofstream(path) << GetParam().table;
    EXPECT_EQ(KernelDriverHoldsEcPorts(path), GetParam().held) << GetParam().table;
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KernelDriverPorts,
    ::testing::Values(
        IoportsCase{"0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n  0068-006c : orvane\n",
                    true},
        IoportsCase{"0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n  0064-0064 : keyboard\n",
                    false},
        IoportsCase{"  006c-006c : orvane\n", true},
        IoportsCase{"  0068-006c : orvane-other\n", false},
        IoportsCase{"  0070-0077 : orvane\n", false}, IoportsCase{"", false}));

TEST(KernelDriverPortsFile, MissingTableMeansNotHeld) {
    EXPECT_FALSE(KernelDriverHoldsEcPorts("/nonexistent/ioports"));
}

}  // namespace
}  // namespace orvane::testing
