// The device call against a device that misbehaves: every fault ends in a last-error value,
// never in a hang, a crash or bytes past the caller's buffer.
#include "platform/device_call.h"

#include <gtest/gtest.h>
#include <pthread.h>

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
    EXPECT_FALSE(platform::DeviceIoControl(handle, wire::kIoctlEcReadByte, input.data(), 3,
                                           output.data(), 3, nullptr));
    EXPECT_EQ(platform::GetLastError(), 109u);
    EXPECT_EQ(output[2], 0);
    platform::CloseDevice(handle);
    // A fresh handle works again.
    const platform::DeviceHandle again = platform::OpenDevice();
    ASSERT_NE(again, platform::kInvalidDeviceHandle);
    EXPECT_TRUE(platform::DeviceIoControl(again, wire::kIoctlEcReadByte, input.data(), 3,
                                          output.data(), 3, nullptr));
    platform::CloseDevice(again);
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
