// The real daemon's device server under accounts that misbehave: one account holding hundreds
// of idle, half-sent and never-read connections locks nobody out, an account at its connection
// limit gets its next connection ended at once, every connection the server ends is seen
// closed by its peer, and many clients of several accounts still never interleave their EC
// transactions. Accounts are forked children under uids of their own; the tests need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account_process.h"
#include "device_client.h"
#include "orvane_wire.h"
#include "server/ec_turns.h"
#include "server/unix_socket.h"
#include "sim_daemon.h"

namespace orvane::testing {
namespace {

constexpr uid_t kHogUid = 41001;
constexpr uid_t kGuestUid = 41002;
constexpr uid_t kGreedyUid = 41003;
constexpr uid_t kFirstWorkerUid = 41010;

constexpr int kIdleConnections = 200;
constexpr int kHalfSentConnections = 200;
constexpr int kDeafConnections = 200;
// Requests a deaf connection sends without reading a reply, at most (it stops when the
// socket takes no more).
constexpr int kDeafRequests = 2000;
constexpr int kEndOfFileWaitMs = 10000;

bool IsRoot() {
    return geteuid() == 0;
}

// The daemon's folder and socket for every account, as the group would give them on a unit.
// A first request answered shows that the daemon has set the socket's own mode already.
void OpenToEveryAccount(const SimDaemon& daemon) {
    DeviceClient first;
    EXPECT_TRUE(first.Connect(daemon.DevicePath()) && first.ReadEcByte(0x0010));
    chmod(daemon.Folder().c_str(), 0711);
    chmod(daemon.DevicePath().c_str(), 0666);
}

std::vector<std::uint8_t> ReadRequest(std::uint16_t address) {
    const std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), 0};
    return wire::EncodeRequest(wire::kMajorDeviceControl, wire::kIoctlEcReadByte, 3, record);
}

// True once the peer ended the connection (end-of-file), false when a message came instead or
// nothing happened within the wait.
bool SeesEndOfFile(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kEndOfFileWaitMs) <= 0)
        return false;
    std::uint8_t byte;
    return recv(fd, &byte, sizeof byte, MSG_DONTWAIT) == 0;
}

// A well-behaved client's first calls: the version, a write read back, a block.
bool ServedAsUsual(const std::string& device) {
    DeviceClient client;
    if (!client.Connect(device))
        return false;
    const auto version = client.DeviceControl(wire::kIoctlEcGetVersion, 5);
    const bool written = client.WriteEcByte(0x3456, 0x5A);
    const auto back = client.ReadEcByte(0x3456);
    const auto block = client.DeviceControl(wire::kIoctlEcSysPowerInfo, 42);
    return version && version->status == wire::kStatusSuccess && version->output.size() == 5 &&
           written && back == 0x5A && block && block->status == wire::kStatusSuccess &&
           block->output.size() == 42;
}

// A request the daemon answers without an EC transaction.
std::vector<std::uint8_t> VersionRequest() {
    return wire::EncodeRequest(wire::kMajorDeviceControl, wire::kIoctlEcGetVersion, 10, {});
}

// Opens the hog's connections: idle ones, ones that sent half a request header, and ones that
// send `request` again and again but never read a reply. Returns how many it holds, or -1.
int OpenStalledConnections(const std::string& device, std::vector<int>& fds,
                           const std::vector<std::uint8_t>& request = ReadRequest(0x0010)) {
    const std::vector<std::uint8_t> half(wire::kRequestHeaderSize / 2, 0);
    for (int i = 0; i < kIdleConnections + kHalfSentConnections + kDeafConnections; ++i) {
        const int fd = ConnectUnix(device, SOCK_SEQPACKET);
        if (fd < 0)
            return -1;
        fds.push_back(fd);
        if (i < kIdleConnections)
            continue;
        if (i < kIdleConnections + kHalfSentConnections) {
            if (send(fd, half.data(), half.size(), MSG_NOSIGNAL) < 0)
                return -1;
            continue;
        }
        for (int n = 0; n < kDeafRequests; ++n) {
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                break;
        }
    }
    return static_cast<int>(fds.size());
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

TEST(DeviceServer, AnAccountHoldingHundredsOfStalledConnectionsLocksNobodyOut) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    SimDaemon daemon(DriverBuild::X64);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    OpenToEveryAccount(daemon);
    const std::string device = daemon.DevicePath();

    AccountProcess hog(kHogUid, [&](AccountProcess::Link& link) {
        std::vector<int> fds;
        link.Report("holding " + std::to_string(OpenStalledConnections(device, fds)));
        link.Hold();
        return 0;
    });
    ASSERT_TRUE(hog.Started());
    ASSERT_EQ(
        hog.ReadReport(),
        "holding " + std::to_string(kIdleConnections + kHalfSentConnections + kDeafConnections));

    AccountProcess guest(kGuestUid, [&](AccountProcess::Link& link) {
        link.Report(ServedAsUsual(device) ? "served" : "not served");
        return 0;
    });
    EXPECT_EQ(guest.ReadReport(), "served");
    EXPECT_EQ(guest.Finish(), 0);
    // The daemon's own account is not held up either, and the daemon ends cleanly with all of
    // them still open.
    EXPECT_TRUE(ServedAsUsual(device));
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    EXPECT_EQ(hog.Finish(), 0);
}

TEST(DeviceServer, AnAccountAtItsLimitHasItsNextConnectionEndedAtOnce) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    constexpr int kLimit = 40;
    SimDaemonOptions options;
    options.extraArgs = {"--connections-per-account", std::to_string(kLimit)};
    SimDaemon daemon(options);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    OpenToEveryAccount(daemon);
    const std::string device = daemon.DevicePath();

    AccountProcess greedy(kGreedyUid, [&](AccountProcess::Link& link) {
        std::vector<std::unique_ptr<DeviceClient>> clients;
        for (int i = 0; i < kLimit; ++i) {
            clients.push_back(std::make_unique<DeviceClient>());
            if (!clients.back()->Connect(device) || !clients.back()->ReadEcByte(0x0010))
                return 10;
        }
        const int over = ConnectUnix(device, SOCK_SEQPACKET);
        if (over < 0 || !SeesEndOfFile(over))
            return 11;
        close(over);
        // A connection given back makes room for a new one.
        clients.front()->Close();
        DeviceClient again;
        if (!again.Connect(device))
            return 12;
        for (int attempt = 0; attempt < 100 && !again.ReadEcByte(0x0010); ++attempt) {
            // The close may reach the server just after the new connection; try once more.
            usleep(10000);
            if (!again.Connect(device))
                return 13;
        }
        if (!again.ReadEcByte(0x0010))
            return 14;
        link.Report("at its limit");
        link.Hold();
        return 0;
    });
    ASSERT_EQ(greedy.ReadReport(), "at its limit")
        << "the greedy account's exit code: " << greedy.Finish();
    AccountProcess guest(kGuestUid, [&](AccountProcess::Link& link) {
        link.Report(ServedAsUsual(device) ? "served" : "not served");
        return 0;
    });
    EXPECT_EQ(guest.ReadReport(), "served");
    EXPECT_EQ(guest.Finish(), 0);
    EXPECT_EQ(greedy.Finish(), 0);
}

struct EndingCase {
    const char* name;
    void (*end)(int fd);
};

const EndingCase kEndings[] = {
    {"an empty message", [](int fd) { send(fd, "", 0, MSG_NOSIGNAL); }},
    {"the client's writing side shut", [](int fd) { shutdown(fd, SHUT_WR); }},
};

TEST(DeviceServer, AConnectionTheServerEndsIsSeenClosedAtOnce) {
    SimDaemon daemon(DriverBuild::X64);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    for (const EndingCase& c : kEndings) {
        DeviceClient client;
        ASSERT_TRUE(client.Connect(daemon.DevicePath())) << c.name;
        ASSERT_TRUE(client.ReadEcByte(0x0010)) << c.name;
        c.end(client.Fd());
        EXPECT_TRUE(SeesEndOfFile(client.Fd())) << c.name;
    }
    // An oversized message is refused, but the connection goes on.
    DeviceClient client;
    ASSERT_TRUE(client.Connect(daemon.DevicePath()));
    ASSERT_TRUE(client.SendRaw(std::vector<std::uint8_t>(wire::kMaxMessageSize + 100, 0)));
    const auto refused = client.ReceiveRaw();
    ASSERT_TRUE(refused);
    EXPECT_EQ(wire::DecodeReply(*refused)->status, wire::kStatusInvalidParameter);
    EXPECT_TRUE(client.ReadEcByte(0x0010));
}

// On one processor the daemon has one serving thread, which waits in the receive of its only
// connection while that one is all it has; a new connection, other clients and the stop must
// still get through.
TEST(DeviceServer, OnOneProcessorTheWaitOnTheOnlyConnectionLetsOthersIn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    SimDaemon daemon(DriverBuild::X64);  // inherits the one processor
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    ASSERT_TRUE(daemon.Running()) << daemon.Error();

    DeviceClient first;
    ASSERT_TRUE(first.Connect(daemon.DevicePath()));
    ASSERT_TRUE(first.WriteEcByte(0x1234, 0x42));
    for (int round = 0; round < 3; ++round) {
        DeviceClient next;
        ASSERT_TRUE(next.Connect(daemon.DevicePath()));
        EXPECT_EQ(next.ReadEcByte(0x1234), 0x42);
        EXPECT_EQ(first.ReadEcByte(0x1234), 0x42);
    }
    EXPECT_TRUE(ServedAsUsual(daemon.DevicePath()));
    EXPECT_EQ(first.ReadEcByte(0x1234), 0x42);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    EXPECT_FALSE(first.ReadEcByte(0x1234));  // the stop closed it
}

// Many clients of several accounts, with a hog's stalled connections beside them: each client
// writes its own bytes and reads them back, and the simulated EC counts every port access that
// does not fit the transaction in progress.
class ManyClientsTest : public ::testing::TestWithParam<DriverBuild> {};

constexpr int kAccounts = 4;
constexpr int kClientsPerAccount = 16;
constexpr int kRounds = 150;
// The timed build's waits are limited by wall time, so a preempted request may time out on a
// loaded machine (several times in a row under the sanitizers with every CPU busy); it is tried
// again, and the EC may count the abandoned transfer.
constexpr int kAttempts = 20;

// One client: its bytes written and read back, a block now and then. Returns its retries, or
// -1 on a wrong answer or a broken connection.
int RunClient(const std::string& device, int account, int index) {
    DeviceClient client;
    if (!client.Connect(device))
        return -1;
    int retries = 0;
    const auto call = [&](std::uint32_t code, std::uint32_t length,
                          std::span<const std::uint8_t> input) {
        std::optional<wire::Reply> reply;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            retries += attempt > 0 ? 1 : 0;
            reply = client.DeviceControl(code, length, input);
            if (!reply || reply->status != wire::kStatusUnsuccessful)
                break;
        }
        return reply;
    };
    for (int i = 0; i < kRounds; ++i) {
        const auto address =
            static_cast<std::uint16_t>(0x2000 + account * 0x100 + index * 16 + i % 16);
        const auto value = static_cast<std::uint8_t>(i * 3 + index + account);
        const std::uint8_t record[3] = {static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address & 0xFF), value};
        const auto written = call(wire::kIoctlEcWriteByte, 0, record);
        const auto read = call(wire::kIoctlEcReadByte, 3, record);
        if (!written || written->status != wire::kStatusSuccess || !read ||
            read->status != wire::kStatusSuccess || read->output.size() != 3 ||
            read->output[2] != value) {
            return -1;
        }
        if (i % 25 == 0) {
            const auto block = call(wire::kIoctlEcSysPowerInfo, 42, {});
            if (!block || block->status != wire::kStatusSuccess || block->output.size() != 42)
                return -1;
        }
    }
    return retries;
}

TEST_P(ManyClientsTest, TransactionsOfManyAccountsNeverInterleave) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    SimDaemon daemon(GetParam(), SimDaemon::ScenarioPath("demo-discharge.scn"));
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    OpenToEveryAccount(daemon);
    const std::string device = daemon.DevicePath();

    AccountProcess hog(kHogUid, [&](AccountProcess::Link& link) {
        std::vector<int> fds;
        // Its requests are version queries: a timed-build EC read of the hog's that ran out of
        // time on a loaded machine would leave a transfer unfinished that no client retries.
        link.Report("holding " +
                    std::to_string(OpenStalledConnections(device, fds, VersionRequest())));
        link.Hold();
        return 0;
    });
    ASSERT_FALSE(hog.ReadReport().empty());

    std::vector<std::unique_ptr<AccountProcess>> accounts;
    for (int a = 0; a < kAccounts; ++a) {
        accounts.push_back(std::make_unique<AccountProcess>(
            kFirstWorkerUid + a, [&device, a](AccountProcess::Link& link) {
                std::atomic<int> retries{0};
                std::atomic<bool> failed{false};
                std::vector<std::thread> threads;
                for (int i = 0; i < kClientsPerAccount; ++i) {
                    threads.emplace_back([&, i] {
                        const int r = RunClient(device, a, i);
                        if (r < 0) {
                            failed = true;
                        } else {
                            retries += r;
                        }
                    });
                }
                for (auto& t : threads)
                    t.join();
                link.Report(failed ? "failed" : "retries " + std::to_string(retries.load()));
                return 0;
            }));
    }
    std::uint64_t retries = 0;
    for (auto& account : accounts) {
        const std::string report = account->ReadReport();
        ASSERT_TRUE(report.starts_with("retries ")) << report;
        retries += std::stoull(report.substr(8));
        EXPECT_EQ(account->Finish(), 0);
    }
    const std::string stats = daemon.Control("stats");
    ASSERT_TRUE(stats.starts_with("ok ")) << stats;
    EXPECT_LE(StatValue(stats, "interleaved"), retries) << stats;
    constexpr auto kClients = static_cast<std::uint64_t>(kAccounts * kClientsPerAccount);
    EXPECT_GE(StatValue(stats, "writes"), kClients * kRounds);
    EXPECT_GE(StatValue(stats, "reads"), kClients * kRounds);
    EXPECT_EQ(hog.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, ManyClientsTest,
                         ::testing::Values(DriverBuild::X64, DriverBuild::X86),
                         [](const auto& param) {
                             return param.param == DriverBuild::X64 ? std::string("x64")
                                                                    : std::string("x86");
                         });

// One account floods the EC with reads that time out (each holds the EC for a whole wait: 0x9000
// on the counted build, an address whose byte never comes on the timed one, where a wait is
// 20 ms) from 1024 connections spread over every serving thread. Another account's reads each
// wait behind at most one of them: the EC counts the flood's abandoned transfers while the
// guest always has a read waiting.
class FloodTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(FloodTest, AFloodOfOneAccountCostsAnotherAtMostOneTransactionPerTransaction) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    constexpr int kFloodConnections = 1024;
    constexpr int kGuestReads = 200;
    constexpr uid_t kFloodUid = 41004;
    SimDaemon daemon(GetParam());
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    if (GetParam() == DriverBuild::X86) {
        ASSERT_EQ(daemon.Control("fault data-lost 0x9000"), "ok");
    }
    OpenToEveryAccount(daemon);
    const std::string device = daemon.DevicePath();

    AccountProcess flood(kFloodUid, [&](AccountProcess::Link& link) {
        const auto request = ReadRequest(0x9000);
        std::vector<pollfd> fds;
        for (int i = 0; i < kFloodConnections; ++i) {
            const int fd = ConnectUnix(device, SOCK_SEQPACKET);
            if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
                return 10;
            fds.push_back({fd, POLLIN, 0});
        }
        link.Report("flooding");
        std::uint8_t reply[64];
        // Each connection sends its next read as soon as its reply is in, until the test ends.
        for (;;) {
            if (poll(fds.data(), fds.size(), 100) < 0)
                return 11;
            for (pollfd& p : fds) {
                if ((p.revents & POLLIN) == 0)
                    continue;
                if (recv(p.fd, reply, sizeof reply, MSG_DONTWAIT) <= 0)
                    return 0;  // the daemon stopped
                send(p.fd, request.data(), request.size(), MSG_NOSIGNAL);
            }
            if (getppid() == 1)
                return 0;
        }
    });
    ASSERT_EQ(flood.ReadReport(), "flooding");
    // Alone, the flood has the EC whenever it asks; it is held back beside another account
    // once its EC time counts as heavy. On the counted build, where its reads are short, a
    // few of the book's half-lives of flooding make sure of that; on the timed build its
    // first few 20 ms waits do. The guest's process may be off the processor between two of
    // its reads.
    if (GetParam() == DriverBuild::X64)
        std::this_thread::sleep_for(3 * orvane::EcTurns::kUseHalfLife);

    // The guest counts for itself, after its first read has shown it to the daemon. It keeps
    // a read waiting at all times, two connections in turn, so that every flood transaction
    // the EC counts ran while the guest waited.
    chmod(daemon.ControlPath().c_str(), 0666);
    AccountProcess guest(kGuestUid, [&](AccountProcess::Link& link) {
        DeviceClient client;
        if (!client.Connect(device) || !client.ReadEcByte(0x0010))
            return 10;
        const int fds[2] = {ConnectUnix(device, SOCK_SEQPACKET),
                            ConnectUnix(device, SOCK_SEQPACKET)};
        const auto ask = [&](int i) {
            const auto request = ReadRequest(static_cast<std::uint16_t>(0x0700 + i % 73));
            return send(fds[i % 2], request.data(), request.size(), MSG_NOSIGNAL) > 0;
        };
        if (fds[0] < 0 || fds[1] < 0 || !ask(0))
            return 11;
        const std::string before = daemon.Control("stats");
        if (!ask(1))
            return 11;
        for (int i = 0; i < kGuestReads; ++i) {
            std::uint8_t reply[64];
            const ssize_t n = recv(fds[i % 2], reply, sizeof reply, 0);
            const auto decoded =
                n > 0 ? wire::DecodeReply({reply, static_cast<std::size_t>(n)}) : std::nullopt;
            if (!decoded || decoded->status != wire::kStatusSuccess)
                return 12;
            if (i + 2 < kGuestReads && !ask(i + 2))
                return 11;
        }
        const std::string after = daemon.Control("stats");
        link.Report(std::to_string(StatValue(after, "abandoned") - StatValue(before, "abandoned")));
        return 0;
    });
    const std::string report = guest.ReadReport();
    ASSERT_FALSE(report.empty()) << "the guest's exit code: " << guest.Finish();
    // At most one of the flood's per guest read (without turns, about a thousand), and a margin
    // for the guest's being off the processor on a loaded machine while the flood takes its
    // bounded share.
    fprintf(stderr, "REPORT %s\n", report.c_str());
    EXPECT_LE(std::stoull(report), 4u * kGuestReads + 100)
        << "flood transactions while the guest read";
    EXPECT_EQ(guest.Finish(), 0);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
    flood.Finish();
}

// A list read holds the EC for one read at a time: another account's read, sent once the reads
// of a list have begun, runs between two of them, long before the list is done. The EC counts
// the reads up to the guest's reply: the guest's and fewer than the list's 256.
class ListTurnsTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(ListTurnsTest, AnotherAccountsReadRunsBetweenTwoReadsOfAList) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    constexpr uid_t kListUid = 41005;
    SimDaemon daemon(GetParam());
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    OpenToEveryAccount(daemon);
    chmod(daemon.ControlPath().c_str(), 0666);
    // Every byte takes thousands of status polls (within a wait's limit), so the list is long.
    ASSERT_EQ(daemon.Control("fault slow 4000"), "ok");
    ASSERT_EQ(daemon.Control("set 0x0010 0x3C"), "ok");
    ASSERT_EQ(daemon.Control("stats reset"), "ok");
    const std::string device = daemon.DevicePath();
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);

    AccountProcess guest(kGuestUid, [&](AccountProcess::Link& link) {
        close(go[1]);
        DeviceClient client;
        if (!client.Connect(device, 60000))
            return 10;
        link.Report("ready");
        char byte;
        if (read(go[0], &byte, 1) != 1)
            return 11;
        if (client.ReadEcByte(0x0010) != 0x3C)
            return 12;
        link.Report(std::to_string(StatValue(daemon.Control("stats"), "reads")));
        return 0;
    });
    close(go[0]);
    ASSERT_EQ(guest.ReadReport(), "ready");

    AccountProcess lister(kListUid, [&](AccountProcess::Link& link) {
        close(go[1]);
        std::vector<std::uint8_t> input;
        for (unsigned i = 0; i < wire::kReadListMax; ++i) {
            input.push_back(0x07);
            input.push_back(static_cast<std::uint8_t>(i));
        }
        DeviceClient client;
        if (!client.Connect(device, 60000))
            return 10;
        link.Report("listing");
        const auto reply = client.DeviceControl(wire::kIoctlEcReadBytes, 512, input);
        if (!reply || reply->status != wire::kStatusSuccess || reply->output.size() != 512)
            return 11;
        for (unsigned i = 0; i < wire::kReadListMax; ++i) {
            if (reply->output[2 * i] != wire::kReadOk)
                return 12;
        }
        return 0;
    });
    ASSERT_EQ(lister.ReadReport(), "listing");
    std::uint64_t begun = 0;
    for (int i = 0; i < 100000 && begun < 2; ++i)
        begun = StatValue(daemon.Control("stats"), "reads");
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    ASSERT_GE(begun, 2u) << "the list never began";
    ASSERT_LT(begun, wire::kReadListMax) << "the list was done before the guest could read";

    const std::string report = guest.ReadReport();
    ASSERT_FALSE(report.empty()) << "the guest's exit code: " << guest.Finish();
    EXPECT_LT(std::stoull(report), wire::kReadListMax)
        << "reads done when the guest's read was answered";
    EXPECT_EQ(guest.Finish(), 0);
    EXPECT_EQ(lister.Finish(), 0);
    EXPECT_EQ(StatValue(daemon.Control("stats"), "reads"), wire::kReadListMax + 1);
    EXPECT_EQ(StatValue(daemon.Control("stats"), "interleaved"), 0u);
    EXPECT_TRUE(daemon.Stop()) << daemon.Log();
}

// The counted build only: the turns are the same on both builds, and the timed build's waits
// are limited by wall time, so on a loaded machine one of the list's slowed reads may run out
// of time and end the list early.
INSTANTIATE_TEST_SUITE_P(Builds, ListTurnsTest, ::testing::Values(DriverBuild::X64),
                         [](const auto& param) {
                             return param.param == DriverBuild::X64 ? std::string("x64")
                                                                    : std::string("x86");
                         });

INSTANTIATE_TEST_SUITE_P(Builds, FloodTest, ::testing::Values(DriverBuild::X64, DriverBuild::X86),
                         [](const auto& param) {
                             return param.param == DriverBuild::X64 ? std::string("x64")
                                                                    : std::string("x86");
                         });

// The daemon's descriptors bound its connections. Ordinary accounts that fill them get their
// next connection ended with a clean end-of-file (no reset, even with a request already sent)
// and a trace line, and root still gets in: the last connections are kept for root and the
// service accounts.
TEST(DeviceServer, ConnectionsFillingTheDaemonLeaveRoomForRoot) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to run clients under other accounts";
    constexpr rlim_t kDescriptors = 300;
    constexpr int kMostTried = 400;
    setenv("ORVANE_TRACE", "stderr", 1);
    SimDaemon daemon(DriverBuild::X64);
    unsetenv("ORVANE_TRACE");
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    // A unit whose limit is low, or the system's table nearly full.
    const rlimit low{kDescriptors, kDescriptors};
    ASSERT_EQ(prlimit(daemon.Pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
    OpenToEveryAccount(daemon);
    const std::string device = daemon.DevicePath();

    // Two ordinary accounts take every connection they are given.
    const auto fill = [&](AccountProcess::Link& link) {
        std::vector<std::unique_ptr<DeviceClient>> clients;
        for (int i = 0; i < kMostTried; ++i) {
            auto client = std::make_unique<DeviceClient>();
            if (!client->Connect(device))
                return 10;
            const auto version = client->DeviceControl(wire::kIoctlEcGetVersion, 5);
            if (!version)
                break;
            clients.push_back(std::move(client));
        }
        link.Report("holding " + std::to_string(clients.size()));
        link.Hold();
        return 0;
    };
    AccountProcess first(kHogUid, fill);
    const std::string firstReport = first.ReadReport();
    ASSERT_TRUE(firstReport.starts_with("holding ")) << first.Finish();
    EXPECT_LT(std::stoi(firstReport.substr(8)), kMostTried);

    // Its request is usually queued before the daemon takes the connection; a daemon quicker
    // than that has closed it before the send (EPIPE): both are an end, neither a reset.
    AccountProcess late(kGuestUid, [&](AccountProcess::Link& link) {
        const int fd = ConnectUnix(device, SOCK_SEQPACKET);
        if (fd < 0) {
            link.Report("connect: " + std::string(std::strerror(errno)));
            return 0;
        }
        const auto request = VersionRequest();
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            link.Report(errno == EPIPE ? "end-of-file" : std::string(std::strerror(errno)));
            return 0;
        }
        pollfd p{fd, POLLIN, 0};
        std::uint8_t reply[64];
        const ssize_t n = poll(&p, 1, kEndOfFileWaitMs) > 0 ? recv(fd, reply, sizeof reply, 0) : -1;
        link.Report(n == 0  ? "end-of-file"
                    : n > 0 ? "served"
                            : "receive: " + std::string(std::strerror(errno)));
        return 0;
    });
    EXPECT_EQ(late.ReadReport(), "end-of-file")
        << "the late account's exit code: " << late.Finish();
    EXPECT_TRUE(ServedAsUsual(device)) << "root was refused";
    EXPECT_TRUE(daemon.Stop());
    EXPECT_NE(daemon.Log().find("refused: the daemon holds"), std::string::npos) << daemon.Log();
    EXPECT_EQ(late.Finish(), 0);
    EXPECT_EQ(first.Finish(), 0);
}

}  // namespace
}  // namespace orvane::testing
