// Which driver Quenta_Open picks: the kernel driver's character device when it is one that the
// caller may open, else the daemon's socket; ORVANE_TRANSPORT forces either. The character
// device here is /dev/null, which answers every ioctl with "not a typewriter": a handle on it
// shows that the call went to the character device and not to the daemon.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device_call.h"
#include "platform/testing/fake_service_manager.h"
#include "platform/testing/message_box_recorder.h"
#include "quenta.h"
#include "sim_daemon.h"

namespace {

using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;

enum class KernelDevice { Missing, RegularFile, CharacterDevice };

struct ChoiceCase {
    const char* name;
    const char* transport;  // ORVANE_TRANSPORT, or nullptr for unset
    KernelDevice device;
    bool opens;
    std::uint32_t readError;  // 0: the read succeeds (through the daemon)
};

class TransportChoice : public ::testing::TestWithParam<ChoiceCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Running()) << daemon_.Error();
        setenv("ORVANE_DEVICE", daemon_.DevicePath().c_str(), 1);
        const std::filesystem::path folder =
            std::filesystem::path(daemon_.DevicePath()).parent_path();
        std::string kernelPath = (folder / "no-such-device").string();
        if (GetParam().device == KernelDevice::RegularFile) {
            kernelPath = (folder / "ORVANE.file").string();
            std::ofstream(kernelPath) << "not a device\n";
        } else if (GetParam().device == KernelDevice::CharacterDevice) {
            kernelPath = "/dev/null";
        }
        setenv("ORVANE_KERNEL_DEVICE", kernelPath.c_str(), 1);
        if (GetParam().transport != nullptr) {
            setenv("ORVANE_TRANSPORT", GetParam().transport, 1);
        } else {
            unsetenv("ORVANE_TRANSPORT");
        }
    }
    void TearDown() override {
        unsetenv("ORVANE_KERNEL_DEVICE");
        unsetenv("ORVANE_TRANSPORT");
    }

    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::FakeServiceManager services_;
    SimDaemon daemon_{DriverBuild::X64, SimDaemon::ScenarioPath("static-blocks.scn")};
};

TEST_P(TransportChoice, OpensTheChosenDriver) {
    const ChoiceCase& c = GetParam();
    QuentaHandle handle = Quenta_Open();
    ASSERT_EQ(handle != nullptr, c.opens) << Quenta_GetLastError();
    if (handle == nullptr)
        return;
    EcByteRecord record{0x00, 0x10, 0x00};
    const int ok = ReadByte(handle, &record);
    if (c.readError == 0) {
        EXPECT_NE(ok, 0) << Quenta_GetLastError();
    } else {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(Quenta_GetLastError(), c.readError);
        EXPECT_EQ(record.AddrLow, 0x10);  // untouched
    }
    EXPECT_NE(Quenta_Close(handle), 0);
}

// The quiet probe of a program waiting for its driver sees the driver Quenta_Open would take.
TEST_P(TransportChoice, TheProbeSeesTheSameDriver) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(platform::DeviceAnswers(), c.opens);
    setenv("ORVANE_DEVICE", "/nonexistent/ORVANE", 1);  // no daemon
    const bool kernelChosen = c.device == KernelDevice::CharacterDevice &&
                              (c.transport == nullptr || std::string(c.transport) != "socket");
    EXPECT_EQ(platform::DeviceAnswers(), kernelChosen);
}

// A kernel handle closed behind the library's back leaves its number to the next handle, which
// is a socket connection here and must be served as one.
TEST(TransportReuse, ASocketHandleOnTheNumberOfAClosedKernelHandleUsesTheSocket) {
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::FakeServiceManager services;
    SimDaemon daemon{DriverBuild::X64, SimDaemon::ScenarioPath("static-blocks.scn")};
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    setenv("ORVANE_DEVICE", daemon.DevicePath().c_str(), 1);
    setenv("ORVANE_KERNEL_DEVICE", "/dev/null", 1);
    setenv("ORVANE_TRANSPORT", "kernel", 1);
    QuentaHandle kernel = Quenta_Open();
    ASSERT_NE(kernel, nullptr);
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(kernel)));
    setenv("ORVANE_TRANSPORT", "socket", 1);
    QuentaHandle socket = Quenta_Open();
    ASSERT_NE(socket, nullptr);
    EcByteRecord record{0x00, 0x10, 0x00};
    EXPECT_NE(ReadByte(socket, &record), 0) << Quenta_GetLastError();
    Quenta_Close(socket);
    unsetenv("ORVANE_KERNEL_DEVICE");
    unsetenv("ORVANE_TRANSPORT");
}

constexpr std::uint32_t kInvalidFunction = 1;

INSTANTIATE_TEST_SUITE_P(
    Environments, TransportChoice,
    ::testing::Values(
        ChoiceCase{"AutoWithoutDeviceUsesTheSocket", nullptr, KernelDevice::Missing, true, 0},
        ChoiceCase{"AutoSkipsAFileThatIsNoDevice", "auto", KernelDevice::RegularFile, true, 0},
        ChoiceCase{"AutoTakesTheCharacterDevice", nullptr, KernelDevice::CharacterDevice, true,
                   kInvalidFunction},
        ChoiceCase{"SocketForcedPassesTheDeviceBy", "socket", KernelDevice::CharacterDevice, true,
                   0},
        ChoiceCase{"KernelForcedTakesTheDevice", "kernel", KernelDevice::CharacterDevice, true,
                   kInvalidFunction},
        ChoiceCase{"KernelForcedWithoutDeviceFails", "kernel", KernelDevice::Missing, false, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& p) { return p.param.name; });

}  // namespace
