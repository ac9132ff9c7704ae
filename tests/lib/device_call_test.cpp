// The device call against a device that misbehaves: every fault ends in a last-error value,
// never in a hang, a crash or bytes past the caller's buffer.
#include "platform/device_call.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "driver/ec/build_profile.h"
#include "orvane_wire.h"
#include "platform/last_error.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/trace_capture.h"
#include "quenta.h"

namespace {

namespace wire = orvane::wire;
using platform::testing::FakeDevice;

constexpr std::chrono::milliseconds kShortTimeout{200};

struct ShortDeviceTimeout {
    ShortDeviceTimeout() : previous(platform::SetDeviceTimeout(kShortTimeout)) {}
    ~ShortDeviceTimeout() { platform::SetDeviceTimeout(previous); }
    std::chrono::milliseconds previous;
};

std::vector<std::uint8_t> U32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FaultCase {
    const char* name;
    FakeDevice::Answer answer;
    std::uint32_t expectedError;
};

class DeviceFaults : public ::testing::TestWithParam<FaultCase> {};

// The caller asks for 3 bytes into a buffer with guard bytes on both sides.
TEST_P(DeviceFaults, FailWithTheirErrorAndWriteNothing) {
    const FaultCase& c = GetParam();
    ShortDeviceTimeout timeout;
    FakeDevice device([&](const wire::Request&) { return c.answer; });
    setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);

    std::array<std::uint8_t, 7> buffer{};
    buffer.fill(0xEE);
    const std::array<std::uint8_t, 3> input{0, 0x10, 0};
    std::uint32_t returned = 99;
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                           buffer.data() + 2, 3, &returned));
    EXPECT_EQ(platform::GetLastError(), c.expectedError);
    EXPECT_EQ(returned, 0u);
    for (std::uint8_t b : buffer)
        EXPECT_EQ(b, 0xEE);
    EXPECT_TRUE(platform::CloseDevice(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceFaults,
    ::testing::Values(
        FaultCase{"NoReply", FakeDevice::Silence(), 121},
        FaultCase{"Hangup", FakeDevice::Hangup(), 109},
        FaultCase{"MoreBytesThanAsked",
                  FakeDevice::Reply(wire::kStatusSuccess, {1, 2, 3, 4, 5, 6, 7, 8}), 122},
        FaultCase{"ShortHeader", FakeDevice::Raw({0, 0, 0}), 13},
        FaultCase{"CountDisagreesWithSize", FakeDevice::Raw(Concat(Concat(U32(0), U32(3)), {1, 2})),
                  13},
        FaultCase{"FailureWithBytes", FakeDevice::Reply(wire::kStatusUnsuccessful, {1, 2, 3}), 31},
        FaultCase{"UnknownFailureStatus", FakeDevice::Reply(0xC0000022u, {}), 31}),
    [](const auto& param) { return std::string(param.param.name); });

// A time-out costs the one call: the next one gets its own answer on a fresh connection, never
// the overdue answer to the call before.
TEST(DeviceCall, AnOverdueReplyIsNeverTakenForTheNextAnswer) {
    ShortDeviceTimeout timeout;
    int calls = 0;
    FakeDevice device([&](const wire::Request&) {
        // The first answer comes too late; a later one would be on time.
        if (calls++ == 0)
            std::this_thread::sleep_for(kShortTimeout * 2);
        return FakeDevice::Reply(wire::kStatusSuccess, {0, 0x10, static_cast<std::uint8_t>(calls)});
    });
    setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    const std::array<std::uint8_t, 3> input{0, 0x10, 0};
    std::array<std::uint8_t, 3> output{};
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                           output.data(), 3, nullptr));
    EXPECT_EQ(platform::GetLastError(), 121u);
    std::this_thread::sleep_for(kShortTimeout * 2);
    ASSERT_TRUE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                          output.data(), 3, nullptr))
        << platform::GetLastError();
    EXPECT_EQ(output[2], 2) << "the answer to the first, overdue request";
    platform::CloseDevice(handle);
}

// The time-out is there to notice a driver that hangs, never to give up on a slow one. The
// largest block on the timed-wait build is one transaction per byte, each of up to five waits
// of the timer's due time; a call may also queue behind such blocks of the other programs on
// the device (the battery manager, the diagnostic tool and its monitor worker). A call given
// up shuts its handle down, and the battery manager never opens another one.
TEST(DeviceCall, TheTimeOutOutlastsTheSlowestRequestsQueuedTogether) {
    constexpr int kWaitsPerTransaction = 5;
    constexpr int kRequestsInLine = 3;
    constexpr auto slowestBlock = sizeof(FunDevInfo) * kWaitsPerTransaction * orvane::kTimedWaitDue;
    EXPECT_GE(platform::kDefaultDeviceTimeout, kRequestsInLine * slowestBlock);
}

void IgnoreSignal(int) {}

// Signals that keep interrupting the wait (a profiler's timer, a busy parent) must not keep it
// going: a silent driver still fails the call within the device time-out.
TEST(DeviceCall, InterruptingSignalsDoNotStretchTheWaitForAReply) {
    ShortDeviceTimeout timeout;
    FakeDevice device([](const wire::Request&) { return FakeDevice::Silence(); });
    setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

    // The interruptions go on far longer than the time-out, but end on their own, so that a
    // wait that is restarted in full each time still ends and the test never hangs.
    constexpr int kInterruptions = 500;
    std::atomic<bool> returned{false};
    std::atomic<int> sent{0};
    const pthread_t caller = pthread_self();
    std::thread interrupter([&] {
        while (!returned && sent < kInterruptions) {
            pthread_kill(caller, SIGUSR2);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::array<std::uint8_t, 3> input{0, 0x10, 0};
    std::array<std::uint8_t, 3> output{};
    const bool ok = platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                              output.data(), 3, nullptr);
    const std::uint32_t error = platform::GetLastError();
    returned = true;
    interrupter.join();
    sigaction(SIGUSR2, &previous, nullptr);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, 121u);
    EXPECT_LT(sent.load(), kInterruptions) << "the wait outlasted every interruption";
    platform::CloseDevice(handle);
}

TEST(DeviceCall, OpenReportsWhyTheDeviceIsNotThere) {
    setenv("ORVANE_DEVICE", "/tmp/no-such-folder-for-orvane/ORVANE", 1);
    EXPECT_EQ(platform::OpenDevice(), platform::kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), 2u);
    setenv("ORVANE_DEVICE", ("/tmp/" + std::string(200, 'x')).c_str(), 1);
    EXPECT_EQ(platform::OpenDevice(), platform::kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), 206u);
}

TEST(DeviceCall, ADaemonThatWentAwayFailsTheCall) {
    auto device = std::make_unique<FakeDevice>(
        [](const wire::Request&) { return FakeDevice::Reply(wire::kStatusSuccess, {}); });
    setenv("ORVANE_DEVICE", device->Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    device.reset();
    const std::array<std::uint8_t, 3> input{0, 0, 1};
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcWriteByte, input.data(), 3,
                                           nullptr, 0, nullptr));
    EXPECT_EQ(platform::GetLastError(), 109u);
    EXPECT_EQ(platform::OpenDevice(), platform::kInvalidDeviceHandle);
    EXPECT_EQ(platform::GetLastError(), 2u);
    platform::CloseDevice(handle);
}

std::string TempFolder() {
    char pattern[] = "/tmp/orvane-call-XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
}

FakeDevice::Answer ReadAnswer(std::uint8_t data) {
    return FakeDevice::Reply(wire::kStatusSuccess, {0, 0x10, data});
}

TEST(DeviceCall, AHandleOutlivesARestartOfTheDriver) {
    platform::testing::TraceCapture trace;
    const std::string folder = TempFolder();
    const std::string path = folder + "/ORVANE";
    setenv("ORVANE_DEVICE", path.c_str(), 1);
    auto first =
        std::make_unique<FakeDevice>([](const wire::Request&) { return ReadAnswer(1); }, path);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    const std::array<std::uint8_t, 3> input{0, 0x10, 0};
    std::array<std::uint8_t, 3> output{};
    ASSERT_TRUE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                          output.data(), 3, nullptr));
    EXPECT_EQ(output[2], 1);

    first.reset();
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                           output.data(), 3, nullptr));
    EXPECT_EQ(platform::GetLastError(), 109u);
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                           output.data(), 3, nullptr));

    FakeDevice second(
        [](const wire::Request& r) {
            return r.controlCode == wire::kIoctlEcWriteByte
                       ? FakeDevice::Reply(wire::kStatusSuccess, {})
                       : ReadAnswer(2);
        },
        path);
    ASSERT_TRUE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                          output.data(), 3, nullptr))
        << platform::GetLastError();
    EXPECT_EQ(output[2], 2);
    // A write after the restart is sent once, on the new connection: the old one never had it.
    const std::array<std::uint8_t, 3> write{0, 0x10, 7};
    EXPECT_TRUE(platform::DeviceIoControl(handle, wire::kIoctlEcWriteByte, write.data(), 3, nullptr,
                                          0, nullptr));
    EXPECT_EQ(second.Requests().size(), 2u);
    platform::CloseDevice(handle);
    rmdir(folder.c_str());

    // One line for the loss, however many calls failed, and one for the return.
    std::vector<std::string> access;
    for (const std::string& line : trace.Lines()) {
        if (line.starts_with("EC access"))
            access.push_back(line);
    }
    EXPECT_EQ(access,
              (std::vector<std::string>{"EC access lost (error 109)", "EC access restored"}));
}

// The driver ends while it holds the request: a read goes out once more on a new connection,
// a write is reported failed and never repeated, since the first may have reached the EC.
TEST(DeviceCall, OnlyARequestThatReadsIsSentAgainAfterTheDriverEndedWithIt) {
    struct Case {
        std::uint32_t code;
        platform::ResendPolicy resend;
        bool succeeds;
        std::size_t requestsSeen;
    };
    const std::vector<Case> cases = {
        {wire::kIoctlEcReadByte, platform::ResendPolicy::OnceIfOnlyReading, true, 2},
        {wire::kIoctlEcWriteByte, platform::ResendPolicy::Never, false, 1},
    };
    for (const Case& c : cases) {
        int calls = 0;
        FakeDevice device([&](const wire::Request&) {
            return calls++ == 0 ? FakeDevice::Hangup() : ReadAnswer(9);
        });
        setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
        const platform::DeviceHandle handle = platform::OpenDevice();
        ASSERT_NE(handle, platform::kInvalidDeviceHandle);
        const std::array<std::uint8_t, 3> input{0, 0x10, 9};
        std::array<std::uint8_t, 3> output{};
        EXPECT_EQ(platform::DeviceIoControl(handle, c.code, input.data(), 3, output.data(), 3,
                                            nullptr, c.resend),
                  c.succeeds)
            << std::hex << c.code;
        if (!c.succeeds) {
            EXPECT_EQ(platform::GetLastError(), 109u);
        }
        EXPECT_EQ(device.Requests().size(), c.requestsSeen) << std::hex << c.code;
        // Either way the handle works on.
        EXPECT_TRUE(platform::DeviceIoControl(handle, c.code, input.data(), 3, output.data(), 3,
                                              nullptr, c.resend));
        platform::CloseDevice(handle);
    }
}

TEST(DeviceCall, ARequestTheDriverDropsTwiceFailsAfterOneResend) {
    FakeDevice device([](const wire::Request&) { return FakeDevice::Hangup(); });
    setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    std::array<std::uint8_t, 10> output{};
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcGetVersion, nullptr, 0,
                                           output.data(), 10, nullptr,
                                           platform::ResendPolicy::OnceIfOnlyReading));
    EXPECT_EQ(platform::GetLastError(), 109u);
    EXPECT_EQ(device.Requests().size(), 2u);
    platform::CloseDevice(handle);
}

// A closed handle's number may come back as some other file: a call on the stale number
// fails and never replaces that file by a connection.
TEST(DeviceCall, AClosedHandleIsNeverConnectedAgain) {
    FakeDevice device([](const wire::Request&) { return ReadAnswer(1); });
    setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
    const platform::DeviceHandle handle = platform::OpenDevice();
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    ASSERT_TRUE(platform::CloseDevice(handle));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);  // a broken connection that is not ours, likely under the old number
    const std::array<std::uint8_t, 3> input{0, 0x10, 0};
    std::array<std::uint8_t, 3> output{};
    EXPECT_FALSE(platform::DeviceIoControl(pair[0], wire::kIoctlEcReadByte, input.data(), 3,
                                           output.data(), 3, nullptr,
                                           platform::ResendPolicy::OnceIfOnlyReading));
    EXPECT_EQ(platform::GetLastError(), 109u);
    EXPECT_TRUE(device.Requests().empty());
    close(pair[0]);
}

TEST(DeviceCall, RefusesHandlesThatAreNoDevice) {
    for (platform::DeviceHandle handle :
         {platform::DeviceHandle{0}, platform::DeviceHandle{1}, platform::DeviceHandle{2},
          platform::kInvalidDeviceHandle}) {
        EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcGetVersion, nullptr, 0,
                                               nullptr, 0, nullptr));
        EXPECT_EQ(platform::GetLastError(), 6u);
        EXPECT_FALSE(platform::CloseDevice(handle));
        EXPECT_EQ(platform::GetLastError(), 6u);
    }
}

}  // namespace
