// The C++ handle over the library's exports: ownership, the calls' results, and the one
// classification of the last-error values into "driver unreachable" and "refused".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "lib/cxx/quenta_error.h"
#include "lib/cxx/quenta_handle.h"
#include "orvane_wire.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/fake_service_manager.h"
#include "platform/testing/message_box_recorder.h"

namespace {

namespace wire = orvane::wire;
using platform::testing::FakeDevice;

TEST(QuentaErrors, EveryLastErrorOfTheLibraryIsUnreachableOrRefused) {
    struct Case {
        std::uint32_t lastError;
        bool unreachable;
    };
    for (const Case& c :
         {Case{2, true}, Case{5, true}, Case{6, true}, Case{13, true}, Case{109, true},
          Case{121, true}, Case{206, true}, Case{0, false}, Case{1, false}, Case{31, false},
          Case{87, false}, Case{122, false}, Case{1784, false}}) {
        EXPECT_EQ(quenta::DriverUnreachable(c.lastError), c.unreachable) << c.lastError;
        const quenta::Error error{c.lastError};
        EXPECT_EQ(error.DriverUnreachable(), c.unreachable) << c.lastError;
        // Refused is expected to be the exact opposite of unreachable for each value listed, 0
        // included, so an Error cannot stand for success; that is left to Result, tested below.
        EXPECT_EQ(error.Refused(), !c.unreachable) << c.lastError;
    }
}

TEST(QuentaErrors, ASuccessIsNeitherUnreachableNorRefused) {
    // A default-constructed Result is the success; one built from an Error converts to false and
    // keeps the code.
    const quenta::Result ok;
    EXPECT_TRUE(ok.Ok());
    EXPECT_EQ(ok.LastError(), 0u);
    EXPECT_FALSE(ok.DriverUnreachable());
    EXPECT_FALSE(ok.Refused());
    const quenta::Result failed{quenta::Error{31}};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Failure().Code(), 31u);
    EXPECT_TRUE(failed.Refused());
}

// A driver that answers reads with the low address byte plus one and the version "V1.4", and
// fails every request with `status` once it is set.
class QuentaHandleTest : public ::testing::Test {
  protected:
    QuentaHandleTest()
        : device_([this](const wire::Request& request) {
              // Checked first, so a failure status wins over hangup_. Either one applies to the
              // next request, whatever its control code.
              if (status_ != wire::kStatusSuccess)
                  return FakeDevice::Reply(status_, {});
              if (hangup_)
                  return FakeDevice::Hangup();
              if (request.controlCode == wire::kIoctlEcGetVersion)
                  return FakeDevice::Reply(wire::kStatusSuccess, {'V', '1', '.', '4', 0});
              // A read goes back as the request record with its data byte filled in; for 0x0211
              // that is {0x02, 0x11, 0x12}. Other codes, the write among them, succeed with no
              // bytes.
              std::vector<std::uint8_t> out = request.input;
              if (request.controlCode == wire::kIoctlEcReadByte)
                  out[2] = static_cast<std::uint8_t>(out[1] + 1);
              else
                  out.clear();
              return FakeDevice::Reply(wire::kStatusSuccess, out);
          }) {
        setenv("ORVANE_DEVICE", device_.Path().c_str(), 1);
    }

    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::FakeServiceManager services_;
    // status_ and hangup_ are declared ahead of device_, whose handler reads them: they exist
    // before the device can call it and are destroyed only after the device is gone.
    std::atomic<std::uint32_t> status_{wire::kStatusSuccess};
    std::atomic<bool> hangup_{false};
    FakeDevice device_;
};

TEST_F(QuentaHandleTest, AnOpenHandleReadsAndGivesTheVersions) {
    const quenta::Handle handle = quenta::Handle::Open();
    ASSERT_TRUE(handle.IsOpen());
    std::uint8_t data = 0;
    // The handle splits the address into the record's high byte 0x02 and low byte 0x11, so the
    // driver answers 0x11 + 1 = 0x12.
    EXPECT_TRUE(handle.ReadByte(0x0211, data));
    EXPECT_EQ(data, 0x12);
    std::string driver;
    std::string library;
    EXPECT_TRUE(handle.GetVersions(driver, library));
    EXPECT_EQ(driver, "V1.4");
    EXPECT_EQ(library, "V1.2");
    EcByteRecord record{0x01, 0x20, 0x0B};
    EXPECT_TRUE(handle.WriteByte(record));
}

TEST_F(QuentaHandleTest, ARefusalKeepsTheCallersDataAndSaysTheDriverAnswered) {
    const quenta::Handle handle = quenta::Handle::Open();
    ASSERT_TRUE(handle.IsOpen());
    // Set only after the open, so that the failure belongs to the read and not to opening the
    // device.
    status_ = wire::kStatusUnsuccessful;
    std::uint8_t data = 0x77;
    const quenta::Result result = handle.ReadByte(0x0010, data);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.LastError(), 31u);
    EXPECT_TRUE(result.Refused());
    EXPECT_EQ(data, 0x77);
}

TEST_F(QuentaHandleTest, ADriverThatHangsUpIsUnreachable) {
    const quenta::Handle handle = quenta::Handle::Open();
    ASSERT_TRUE(handle.IsOpen());
    // The connection ends without a reply. That gives 109, which counts as unreachable, while a
    // failure status sent back by the driver counts as refused.
    hangup_ = true;
    std::uint8_t data = 0;
    const quenta::Result result = handle.ReadByte(0x0010, data);
    EXPECT_EQ(result.LastError(), 109u);
    EXPECT_TRUE(result.DriverUnreachable());
}

TEST_F(QuentaHandleTest, AnEmptyHandleFailsAsUnreachable) {
    // An empty handle may be used without checking IsOpen first: the read comes back as an
    // ordinary failure with 6.
    const quenta::Handle handle;
    EXPECT_FALSE(handle.IsOpen());
    std::uint8_t data = 0;
    const quenta::Result result = handle.ReadByte(0x0010, data);
    EXPECT_EQ(result.LastError(), 6u);
    EXPECT_TRUE(result.DriverUnreachable());
}

TEST_F(QuentaHandleTest, AMoveHandsTheHandleOverAndTheLastOwnerClosesIt) {
    quenta::Handle first = quenta::Handle::Open();
    ASSERT_TRUE(first.IsOpen());
    const QuentaHandle native = first.Native();
    {
        // The inner scope ends second while first is still alive. First must be empty by then, or
        // two owners would close the same native handle.
        quenta::Handle second = std::move(first);
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is empty
        EXPECT_EQ(second.Native(), native);
    }
    // Closed by the destructor: the library no longer knows the handle.
    EXPECT_EQ(Quenta_Close(native), 0);
    EXPECT_EQ(quenta::LastError(), 6u);
}

}  // namespace
