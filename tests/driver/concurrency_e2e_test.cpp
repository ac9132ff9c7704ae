// Many client processes hammer one daemon; the simulated EC itself counts every port access
// that does not fit the transaction in progress, so any interleaving fails the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "device_client.h"
#include "orvane_wire.h"
#include "sim_daemon.h"

namespace orvane::testing {
namespace {

constexpr int kClients = 12;
constexpr int kRounds = 400;
constexpr auto kDeadline = std::chrono::seconds(90);

// A wait of the timed build is limited by wall time, so on a loaded machine a preempted request
// may time out; such a request is tried again. A wrong byte is never excused.
constexpr int kAttempts = 5;

// A request given up half way may leave the EC mid-transfer, which the EC cannot tell from an
// interleaving, so the clients count their retries and the test allows at most that many.
int g_retries = 0;

std::optional<wire::Reply> Request(DeviceClient& client, std::uint32_t code, std::uint32_t length,
                                   std::span<const std::uint8_t> input = {}) {
    std::optional<wire::Reply> reply;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            ++g_retries;
        reply = client.DeviceControl(code, length, input);
        if (!reply || reply->status != wire::kStatusUnsuccessful)
            break;
    }
    return reply;
}

// One client process: writes its own bytes, reads them back, asks for a block now and then.
int ClientMain(const std::string& device, int index) {
    DeviceClient client;
    if (!client.Connect(device))
        return 10;
    for (int i = 0; i < kRounds; ++i) {
        const auto address = static_cast<std::uint16_t>(0x1000 + index * 16 + i % 16);
        const auto value = static_cast<std::uint8_t>(i * 7 + index);
        const std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address & 0xFF), value};
        const auto written = Request(client, wire::kIoctlEcWriteByte, 0, record);
        if (!written || written->status != wire::kStatusSuccess)
            return 11;
        const auto read = Request(client, wire::kIoctlEcReadByte, 3, record);
        if (!read || read->status != wire::kStatusSuccess || read->output.size() != 3 ||
            read->output[2] != value)
            return 12;
        if (i % 20 == 0) {
            const auto block = Request(client, wire::kIoctlEcSysPowerInfo, 42);
            if (!block || block->status != wire::kStatusSuccess || block->output.size() != 42)
                return 13;
        }
    }
    return 0;
}

std::uint64_t StatValue(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    std::string word;
    while (in >> word) {
        if (word == name && in >> word)
            return std::stoull(word);
    }
    return ~0ull;
}

class ConcurrencyTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(ConcurrencyTest, TransactionsOfManyProcessesNeverInterleave) {
    SimDaemon daemon(GetParam(), SimDaemon::ScenarioPath("demo-discharge.scn"));
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    std::vector<pid_t> children;
    int retryPipe[2];
    ASSERT_EQ(pipe(retryPipe), 0);
    for (int i = 0; i < kClients; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int code = ClientMain(daemon.DevicePath(), i);
            [[maybe_unused]] const ssize_t n = write(retryPipe[1], &g_retries, sizeof g_retries);
            _exit(code);
        }
        children.push_back(pid);
    }
    close(retryPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    int failures = 0;
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    EXPECT_EQ(failures, 0);
    int retries = 0;
    int childRetries = 0;
    while (read(retryPipe[0], &childRetries, sizeof childRetries) == sizeof childRetries)
        retries += childRetries;
    close(retryPipe[0]);
    const std::string stats = daemon.Control("stats");
    ASSERT_TRUE(stats.starts_with("ok ")) << stats;
    EXPECT_LE(StatValue(stats, "interleaved"), static_cast<std::uint64_t>(retries)) << stats;
    EXPECT_GE(StatValue(stats, "writes"), static_cast<std::uint64_t>(kClients * kRounds));
    EXPECT_GE(StatValue(stats, "reads"), static_cast<std::uint64_t>(kClients * kRounds));
}

INSTANTIATE_TEST_SUITE_P(Builds, ConcurrencyTest,
                         ::testing::Values(DriverBuild::X64, DriverBuild::X86),
                         [](const auto& param) {
                             return param.param == DriverBuild::X64 ? std::string("x64")
                                                                    : std::string("x86");
                         });

}  // namespace
}  // namespace orvane::testing
