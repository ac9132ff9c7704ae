// The exports of libquenta.so against a scripted device: the handle and buffer checks in their
// order, what is copied back and what is left untouched, the last-error values.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "orvane_wire.h"
#include "platform/device_call.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/fake_service_manager.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/trace_capture.h"
#include "quenta.h"
#include "temp_root.h"

namespace {

namespace wire = orvane::wire;
using platform::testing::FakeDevice;

// A well-behaved driver: reads answer the low address byte plus one, the version is "V1.4",
// blocks are filled with their length.
FakeDevice::Answer GoodDriver(const wire::Request& request) {
    switch (request.controlCode) {
        case wire::kIoctlEcReadByte: {
            // Starts from the request so that the address bytes come back with the answer: {0x12,
            // 0x34, 0x00} is answered with {0x12, 0x34, 0x35}. The cast wraps the answer for a low
            // byte of 0xFF to 0.
            std::vector<std::uint8_t> out = request.input;
            out[2] = static_cast<std::uint8_t>(out[1] + 1);
            return FakeDevice::Reply(wire::kStatusSuccess, out);
        }
        case wire::kIoctlEcWriteByte:
            return FakeDevice::Reply(wire::kStatusSuccess, {});
        case wire::kIoctlEcGetVersion:
            return FakeDevice::Reply(wire::kStatusSuccess, {'V', '1', '.', '4', 0});
        case wire::kIoctlEcReadBytes: {
            // Each address answers its low byte plus one; 0xDEAD never answers.
            std::vector<std::uint8_t> out;
            // Once set, it stays set for the rest of the list. The status is worked out before the
            // flag is updated, so the dead address itself gets kReadFailed and those after it
            // kReadNotRun: 0x0010, 0xDEAD, 0x0300 give (ok, 0x11), (failed, 0), (not run, 0).
            bool failed = false;
            // Two bytes make one address, high byte first. Testing i + 1 against the size handles
            // an empty list without an unsigned underflow and ignores an odd last byte.
            for (std::size_t i = 0; i + 1 < request.input.size(); i += 2) {
                const bool dead = request.input[i] == 0xDE && request.input[i + 1] == 0xAD;
                const std::uint8_t status = failed ? wire::kReadNotRun
                                            : dead ? wire::kReadFailed
                                                   : wire::kReadOk;
                failed = failed || dead;
                out.push_back(status);
                out.push_back(status == wire::kReadOk
                                  ? static_cast<std::uint8_t>(request.input[i + 1] + 1)
                                  : 0);
            }
            return FakeDevice::Reply(wire::kStatusSuccess, out);
        }
        // The fill value equals the requested length, so a single byte of a block, such as 42,
        // shows that the right block was asked for with the right size.
        default:
            return FakeDevice::Reply(
                wire::kStatusSuccess,
                std::vector<std::uint8_t>(request.outputLength,
                                          static_cast<std::uint8_t>(request.outputLength)));
    }
}

// Opens a handle to the scripted device before each test body and closes it afterwards. Derived
// fixtures pass their own handler to change what the driver answers. The message box recorder and
// the fake service manager are built before SetUp, so they are in place for the open too.
class QuentaExports : public ::testing::Test {
  protected:
    explicit QuentaExports(FakeDevice::Handler handler = GoodDriver) : device_(std::move(handler)) {
        // Has to be set before SetUp opens the handle, because Quenta_Open is given no path and
        // finds the device through this variable.
        setenv("ORVANE_DEVICE", device_.Path().c_str(), 1);
    }
    void SetUp() override {
        handle_ = Quenta_Open();
        ASSERT_NE(handle_, nullptr);
    }
    // Runs before the members are destroyed, so the close still finds the device. The handle is
    // null here when the open failed or when a test closed it itself and cleared the member.
    void TearDown() override {
        if (handle_ != nullptr)
            Quenta_Close(handle_);
    }

    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::FakeServiceManager services_;
    FakeDevice device_;
    QuentaHandle handle_ = nullptr;
};

TEST_F(QuentaExports, OpenAtFirstAttemptTouchesNoServiceManagerAndShowsNothing) {
    EXPECT_TRUE(services_.Calls().empty());
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(QuentaExports, ReadByteCopiesAllThreeBytesBack) {
    // Data goes in as 0, so 0x35 afterwards can only be the driver's 0x34 + 1.
    EcByteRecord record{0x12, 0x34, 0x00};
    ASSERT_NE(ReadByte(handle_, &record), 0);
    EXPECT_EQ(record.AddrHigh, 0x12);
    EXPECT_EQ(record.AddrLow, 0x34);
    EXPECT_EQ(record.Data, 0x35);
    const auto requests = device_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].majorFunction, wire::kMajorDeviceControl);
    EXPECT_EQ(requests[0].controlCode, wire::kIoctlEcReadByte);
    // The record is both input and output: three bytes are sent, the still empty data byte
    // included, and three are asked for.
    EXPECT_EQ(requests[0].outputLength, 3u);
    EXPECT_EQ(requests[0].input, (std::vector<std::uint8_t>{0x12, 0x34, 0x00}));
}

TEST_F(QuentaExports, WriteByteSendsTheRecordAndAsksForNoOutput) {
    EcByteRecord record{0x01, 0x20, 0x0F};
    ASSERT_NE(WriteByte(handle_, &record), 0);
    EXPECT_EQ(record.Data, 0x0F);
    const auto requests = device_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].controlCode, wire::kIoctlEcWriteByte);
    EXPECT_EQ(requests[0].outputLength, 0u);
    EXPECT_EQ(requests[0].input, (std::vector<std::uint8_t>{0x01, 0x20, 0x0F}));
}

TEST_F(QuentaExports, VersionGivesDriverAndLibraryTexts) {
    char driver[10];
    char library[5];
    // With the buffer full of 'x', the comparison below holds only if the driver's fifth byte, the
    // terminator, is copied along with the four characters.
    std::memset(driver, 'x', sizeof driver);
    ASSERT_NE(GetECDriverDllVersion(handle_, driver, library), 0);
    EXPECT_STREQ(driver, "V1.4");
    EXPECT_STREQ(library, "V1.2");
    const auto requests = device_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The one request is for the driver's text alone. The library's text comes from the library
    // itself, so its five-byte buffer never shows up on the wire.
    EXPECT_EQ(requests[0].outputLength, 10u);
    EXPECT_TRUE(requests[0].input.empty());
}

TEST_F(QuentaExports, BlocksAreSentWholeAndCopiedBackWhole) {
    SysPowerInfo power{};
    FunDevInfo functions{};
    HWMonitorInfo monitor{};
    ASSERT_NE(GetECSysPowerInfo(handle_, &power), 0);
    ASSERT_NE(GetECFunDevInfo(handle_, &functions), 0);
    ASSERT_NE(GetECHWMonitorInfo(handle_, &monitor), 0);
    EXPECT_EQ(power.FwVersionText[0], 42);
    EXPECT_EQ(power.Pad2, 42);
    EXPECT_EQ(functions.Reg14C[3], 73);
    EXPECT_EQ(monitor.CpuPwrLimit[1], 52);
    const auto requests = device_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::array<std::pair<std::uint32_t, std::size_t>, 3> expected{
        {{wire::kIoctlEcSysPowerInfo, 42},
         {wire::kIoctlEcFunDevInfo, 73},
         {wire::kIoctlEcHwMonitorInfo, 52}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].controlCode, expected[i].first);
        EXPECT_EQ(requests[i].outputLength, expected[i].second);
        EXPECT_EQ(requests[i].input.size(), expected[i].second);
    }
}

// The invalid handle value is caught before the buffer check, and neither reaches the device.
TEST_F(QuentaExports, InvalidHandleComesBeforeNullBufferAndNeverReachesTheDevice) {
    // One call shape for exports with different signatures, so that the loop can put each through
    // the same three checks.
    struct Case {
        const char* name;
        int32_t (*call)(QuentaHandle, bool withBuffer);
    };
    // Static because the lambdas are turned into plain function pointers and so can capture
    // nothing; objects of static storage can be named without a capture.
    static EcByteRecord record{};
    static SysPowerInfo power{};
    static FunDevInfo functions{};
    static HWMonitorInfo monitor{};
    static char driver[10], library[5];
    const std::vector<Case> cases{
        {"ReadByte", [](QuentaHandle h, bool b) { return ReadByte(h, b ? &record : nullptr); }},
        {"WriteByte", [](QuentaHandle h, bool b) { return WriteByte(h, b ? &record : nullptr); }},
        {"GetECDriverDllVersion(driver)",
         [](QuentaHandle h, bool b) {
             return GetECDriverDllVersion(h, b ? driver : nullptr, library);
         }},
        {"GetECDriverDllVersion(library)",
         [](QuentaHandle h, bool b) {
             return GetECDriverDllVersion(h, driver, b ? library : nullptr);
         }},
        {"GetECSysPowerInfo",
         [](QuentaHandle h, bool b) { return GetECSysPowerInfo(h, b ? &power : nullptr); }},
        {"GetECFunDevInfo",
         [](QuentaHandle h, bool b) { return GetECFunDevInfo(h, b ? &functions : nullptr); }},
        {"GetECHWMonitorInfo",
         [](QuentaHandle h, bool b) { return GetECHWMonitorInfo(h, b ? &monitor : nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both arguments are wrong here: 6 rather than 1784 shows that the handle is checked
        // first. The second call has a good buffer, the third a good handle.
        EXPECT_EQ(c.call(QUENTA_INVALID_HANDLE, false), 0);
        EXPECT_EQ(Quenta_GetLastError(), 6u);
        EXPECT_EQ(c.call(QUENTA_INVALID_HANDLE, true), 0);
        EXPECT_EQ(Quenta_GetLastError(), 6u);
        EXPECT_EQ(c.call(handle_, false), 0);
        EXPECT_EQ(Quenta_GetLastError(), 1784u);
    }
    EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(QuentaExports, InvalidHandleLeavesTheRecordUntouched) {
    EcByteRecord record{0xAB, 0xCD, 0xEF};
    EXPECT_EQ(ReadByte(QUENTA_INVALID_HANDLE, &record), 0);
    EXPECT_EQ(Quenta_GetLastError(), 6u);
    EXPECT_EQ(record.AddrHigh, 0xAB);
    EXPECT_EQ(record.AddrLow, 0xCD);
    EXPECT_EQ(record.Data, 0xEF);
}

TEST_F(QuentaExports, NullDriverVersionBufferWritesNothingIntoTheLibraryBuffer) {
    // No terminator is stored, hence the comparison by length below. The null check on the driver
    // buffer has to come before the library text is written; once past the checks, that text is
    // written even if the device call fails.
    char library[5] = {'-', '-', '-', '-', '-'};
    EXPECT_EQ(GetECDriverDllVersion(handle_, nullptr, library), 0);
    EXPECT_EQ(Quenta_GetLastError(), 1784u);
    EXPECT_EQ(std::string(library, 5), "-----");
}

// A null handle is not the library's to catch: the device call refuses it, and never uses
// descriptor 0 (standard input) as a device.
TEST_F(QuentaExports, NullHandleFailsInTheDeviceCall) {
    EcByteRecord record{0, 1, 2};
    EXPECT_EQ(ReadByte(nullptr, &record), 0);
    EXPECT_EQ(Quenta_GetLastError(), 6u);
    EXPECT_EQ(record.Data, 2);
    EXPECT_EQ(Quenta_Close(nullptr), 0);
    EXPECT_EQ(Quenta_GetLastError(), 6u);
}

TEST_F(QuentaExports, CloseEndsTheHandle) {
    EXPECT_NE(Quenta_Close(handle_), 0);
    EcByteRecord record{0, 1, 0};
    EXPECT_EQ(ReadByte(handle_, &record), 0);
    // Keeps TearDown from closing the handle a second time.
    handle_ = nullptr;
}

// Each thread gets the answer to its own request even on one shared handle.
TEST_F(QuentaExports, ThreadsSharingAHandleGetTheirOwnAnswers) {
    constexpr int kThreads = 4;
    constexpr int kReads = 200;
    std::vector<std::thread> threads;
    // Each thread counts only in its own slot, so the counters need no lock; they are read after
    // all threads have been joined.
    std::array<int, kThreads> wrong{};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &wrong] {
            for (int i = 0; i < kReads; ++i) {
                // The address identifies the request: the high byte is the thread, the low byte
                // the read. The driver sends both back, so read 7 of thread 2 must return {2, 7,
                // 8}. With 200 reads the largest answer is 200, which still fits a byte.
                EcByteRecord record{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i), 0};
                if (ReadByte(handle_, &record) == 0 || record.AddrHigh != t ||
                    record.Data != static_cast<std::uint8_t>(i + 1)) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int w : wrong)
        EXPECT_EQ(w, 0);
}

// A driver whose every request fails with one status.
class FailingDriver : public QuentaExports {
  protected:
    // The base is built with a handler that reads status_, a member constructed only after the
    // base. This works because the first request comes from the test body, and because TearDown
    // closes the handle while the member still exists.
    FailingDriver()
        : QuentaExports(
              [this](const wire::Request&) { return FakeDevice::Reply(status_.load(), {}); }) {}
    std::atomic<std::uint32_t> status_{wire::kStatusUnsuccessful};
};

TEST_F(FailingDriver, StatusesMapToTheirLastErrors) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> table{
        {wire::kStatusUnsuccessful, 31},
        {wire::kStatusInvalidParameter, 87},
        {wire::kStatusNotImplemented, 1},
    };
    for (const auto& [status, error] : table) {
        status_ = status;
        EcByteRecord record{0, 0x10, 0x77};
        EXPECT_EQ(ReadByte(handle_, &record), 0);
        EXPECT_EQ(Quenta_GetLastError(), error) << std::hex << status;
        EXPECT_EQ(record.Data, 0x77);
    }
}

TEST_F(FailingDriver, FailedVersionCallStillLeavesTheLibraryVersion) {
    char driver[10] = "unchanged";
    char library[5] = {};
    EXPECT_EQ(GetECDriverDllVersion(handle_, driver, library), 0);
    EXPECT_EQ(Quenta_GetLastError(), 31u);
    // The library text is delivered whatever the outcome of the device call, while the driver
    // buffer is written only on success.
    EXPECT_STREQ(library, "V1.2");
    EXPECT_STREQ(driver, "unchanged");
}

TEST_F(FailingDriver, FailedBlockLeavesTheCallersBytes) {
    HWMonitorInfo monitor;
    // A pattern over the whole struct, compared byte by byte below, catches a partial copy
    // anywhere, padding included.
    std::memset(&monitor, 0x5A, sizeof monitor);
    EXPECT_EQ(GetECHWMonitorInfo(handle_, &monitor), 0);
    EXPECT_EQ(Quenta_GetLastError(), 31u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&monitor);
    for (std::size_t i = 0; i < sizeof monitor; ++i)
        EXPECT_EQ(bytes[i], 0x5A) << i;
}

// The list read: one request, the driver's statuses and bytes copied back.
TEST_F(QuentaExports, ListReadIsOneRequestAndStopsWhereTheDriverSaysARead) {
    const std::array<std::uint16_t, 4> addresses{0x0010, 0x0221, 0xDEAD, 0x0300};
    std::array<std::uint8_t, 4> values{};
    std::array<std::uint8_t, 4> statuses{};
    // The call succeeds although one read failed: failures of single addresses are reported in the
    // statuses, not in the return value.
    ASSERT_NE(Quenta_ReadBytes(handle_, addresses.data(), 4, values.data(), statuses.data()), 0);
    EXPECT_EQ(statuses, (std::array<std::uint8_t, 4>{QUENTA_READ_OK, QUENTA_READ_OK,
                                                     QUENTA_READ_FAILED, QUENTA_READ_NOT_RUN}));
    EXPECT_EQ(values, (std::array<std::uint8_t, 4>{0x11, 0x22, 0, 0}));
    const auto requests = device_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].controlCode, wire::kIoctlEcReadBytes);
    // Two bytes per address, a status and a value, so four addresses ask for 4 * 2 = 8.
    EXPECT_EQ(requests[0].outputLength, 8u);
    // Addresses travel high byte first whatever the host's byte order: 0x0221 goes out as 0x02,
    // 0x21.
    EXPECT_EQ(requests[0].input,
              (std::vector<std::uint8_t>{0x00, 0x10, 0x02, 0x21, 0xDE, 0xAD, 0x03, 0x00}));
}

TEST_F(QuentaExports, ListReadChecksItsArgumentsBeforeTheDevice) {
    const std::uint16_t addresses[QUENTA_READ_BYTES_MAX + 1] = {};
    std::uint8_t values[QUENTA_READ_BYTES_MAX + 1];
    std::uint8_t statuses[QUENTA_READ_BYTES_MAX + 1];
    std::memset(values, 0x77, sizeof values);
    std::memset(statuses, 0x77, sizeof statuses);
    struct Case {
        const char* name;
        QuentaHandle handle;
        const std::uint16_t* addresses;
        std::uint32_t count;
        std::uint8_t* values;
        std::uint8_t* statuses;
        std::uint32_t error;
    };
    // The first case breaks all the rules at once and must report 6, so the handle is checked
    // ahead of the pointers (1784) and the count (87).
    const Case cases[] = {
        {"invalid handle", QUENTA_INVALID_HANDLE, nullptr, 0, nullptr, nullptr, 6},
        {"no addresses", handle_, nullptr, 1, values, statuses, 1784},
        {"no values", handle_, addresses, 1, nullptr, statuses, 1784},
        {"no statuses", handle_, addresses, 1, values, nullptr, 1784},
        {"empty", handle_, addresses, 0, values, statuses, 87},
        {"too long", handle_, addresses, QUENTA_READ_BYTES_MAX + 1, values, statuses, 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Quenta_ReadBytes(c.handle, c.addresses, c.count, c.values, c.statuses), 0)
            << c.name;
        EXPECT_EQ(Quenta_GetLastError(), c.error) << c.name;
    }
    EXPECT_TRUE(device_.Requests().empty());
    EXPECT_EQ(values[0], 0x77);
    EXPECT_EQ(statuses[0], 0x77);
}

// A driver's reply that cannot be a list read's is an error, and the caller's bytes stay.
TEST(QuentaListRead, AMalformedReplyFailsAndLeavesTheCallersBytes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> output;
    };
    // Two addresses need four reply bytes, a status and a value for each. The first reply has only
    // two bytes, the second goes on reading after a failure, which the stop rule excludes, and the
    // third uses status 7.
    const Case cases[] = {
        {"short", {wire::kReadOk, 1}},
        {"read after a failure", {wire::kReadFailed, 0, wire::kReadOk, 2}},
        {"unknown status", {wire::kReadOk, 1, 7, 0}},
    };
    for (const Case& c : cases) {
        platform::testing::MessageBoxRecorder boxes;
        FakeDevice device([&](const wire::Request&) {
            return FakeDevice::Reply(wire::kStatusSuccess, c.output);
        });
        setenv("ORVANE_DEVICE", device.Path().c_str(), 1);
        QuentaHandle handle = Quenta_Open();
        ASSERT_NE(handle, nullptr);
        const std::uint16_t addresses[2] = {1, 2};
        std::uint8_t values[2] = {0x77, 0x77};
        std::uint8_t statuses[2] = {0x77, 0x77};
        EXPECT_EQ(Quenta_ReadBytes(handle, addresses, 2, values, statuses), 0) << c.name;
        EXPECT_EQ(Quenta_GetLastError(), 13u) << c.name;
        EXPECT_EQ(values[1], 0x77) << c.name;
        // Even a reply whose first pair is valid by itself, such as {ok, 1, 7, 0}, must leave the
        // first slot alone: the whole reply is checked before anything is copied to the caller.
        EXPECT_EQ(statuses[0], 0x77) << c.name;
        Quenta_Close(handle);
    }
}

// A driver from before the list read answers it as a code it does not serve: the list then
// runs as single reads with the same results, and that driver is not asked again on the
// handle. A new handle asks again.
class OlderDriver : public QuentaExports {
  protected:
    OlderDriver()
        : QuentaExports([this](const wire::Request& request) {
              if (request.controlCode == wire::kIoctlEcReadBytes)
                  return FakeDevice::Reply(wire::kStatusInvalidParameter, {});
              // Three bytes is the size of a single-byte record. Testing the size first also keeps
              // the indexing off requests with empty input, such as the version.
              if (request.input.size() == 3 && request.input[0] == 0xDE &&
                  request.input[1] == 0xAD) {
                  return FakeDevice::Reply(deadStatus_.load(), {});
              }
              return GoodDriver(request);
          }) {}
    // Counts over the life of the device, not of a handle, so reopening does not reset the number.
    std::size_t ListRequests() const {
        std::size_t lists = 0;
        for (const auto& request : device_.Requests())
            lists += request.controlCode == wire::kIoctlEcReadBytes ? 1 : 0;
        return lists;
    }
    std::atomic<std::uint32_t> deadStatus_{wire::kStatusUnsuccessful};
};

TEST_F(OlderDriver, ListRunsAsSingleReadsAndTheHandleRemembers) {
    const std::array<std::uint16_t, 4> addresses{0x0010, 0x0221, 0xDEAD, 0x0300};
    for (int call = 0; call < 2; ++call) {
        std::array<std::uint8_t, 4> values{};
        std::array<std::uint8_t, 4> statuses{};
        ASSERT_NE(Quenta_ReadBytes(handle_, addresses.data(), 4, values.data(), statuses.data()), 0)
            << call;
        EXPECT_EQ(statuses, (std::array<std::uint8_t, 4>{QUENTA_READ_OK, QUENTA_READ_OK,
                                                         QUENTA_READ_FAILED, QUENTA_READ_NOT_RUN}));
        EXPECT_EQ(values, (std::array<std::uint8_t, 4>{0x11, 0x22, 0, 0}));
    }
    EXPECT_EQ(ListRequests(), 1u);
    // Only the first call tries the list, 1 request; each call then reads 0x0010, 0x0221 and
    // 0xDEAD singly and leaves out 0x0300: 1 + 2 * 3 = 7.
    EXPECT_EQ(device_.Requests().size(), 1u + 2u * 3u) << "no read after the failed one";

    Quenta_Close(handle_);
    handle_ = Quenta_Open();
    ASSERT_NE(handle_, nullptr);
    std::uint8_t value = 0;
    std::uint8_t status = 0;
    ASSERT_NE(Quenta_ReadBytes(handle_, addresses.data(), 1, &value, &status), 0);
    EXPECT_EQ(ListRequests(), 2u);
}

// A single read the driver refuses for another reason than the EC's silence fails the call.
TEST_F(OlderDriver, ASingleReadRefusedByTheDriverFailsTheList) {
    // kStatusUnsuccessful on a single read counts as a failed address and the list still succeeds;
    // this status fails the whole call with its own last error, 1.
    deadStatus_ = wire::kStatusNotImplemented;
    const std::array<std::uint16_t, 2> addresses{0x0010, 0xDEAD};
    std::array<std::uint8_t, 2> values{0x77, 0x77};
    std::array<std::uint8_t, 2> statuses{0x77, 0x77};
    EXPECT_EQ(Quenta_ReadBytes(handle_, addresses.data(), 2, values.data(), statuses.data()), 0);
    EXPECT_EQ(Quenta_GetLastError(), 1u);
    // The first address was answered with 0x11 before the refusal, so the results have to be held
    // back until the list is complete.
    EXPECT_EQ(values[0], 0x77);
    EXPECT_EQ(statuses[0], 0x77);
}

TEST(QuentaOpen, MissingDeviceWithNoRightsGivesNullAndTracesBothSteps) {
    quenta::testing::TempRoot root;
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::TraceCapture trace;
    platform::testing::FakeServiceManager services;
    // Makes the service manager refuse with 5; the last error the caller sees must nevertheless be
    // 2.
    services.managerError = 5;
    EXPECT_EQ(Quenta_Open(), nullptr);
    EXPECT_EQ(Quenta_GetLastError(), 2u);
    const auto lines = trace.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "ECOpen");
    EXPECT_EQ(lines.back(), "CreateFile fail");
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

}  // namespace
