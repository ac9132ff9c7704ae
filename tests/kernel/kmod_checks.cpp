// The driver checks that run inside the test kernel against orvane.ko: through libquenta.so
// (which takes /dev/ORVANE) and, for what the library never sends, as bare ioctls.
//
//   ORVANE_KTEST_BUILD=counted|timed   which waits the module was loaded with
//   --gtest_filter=Sim.*               module loaded with backend=sim
//   --gtest_filter=NoEc.*              module on the machine's raw ports, no EC behind them
//   --bench                            the round-trip and tick measurements (no tests)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane_ioctl.h"
#include "quenta.h"

namespace {

// The two codes show up at different levels: the first comes back in the status field of a bare
// ioctl, the second from Quenta_GetLastError after a library call has failed.
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000Du;
constexpr std::uint32_t kErrorGenFailure = 31;

// An unset variable, or a value other than "timed", counts as the counted build, so the
// expectations of that build apply unless the environment says otherwise.
bool TimedBuild() {
    const char* build = std::getenv("ORVANE_KTEST_BUILD");
    return build != nullptr && std::string(build) == "timed";
}

// rc and error describe the system call itself, status and information what the driver wrote back
// into the call structure. The last two mean something only when rc is 0, because a request the
// driver refuses is still a successful ioctl.
struct IoctlResult {
    int rc = 0;
    int error = 0;
    std::uint32_t status = 0;
    std::uint32_t information = 0;
};

// Each call opens and closes its own descriptor, so nothing is carried from one call to the next
// through an open file. The announced lengths are separate from the buffers, which lets a test
// announce a size that its buffer does not have.
IoctlResult Ioctl(unsigned long request, const void* input, std::uint32_t inputLength, void* output,
                  std::uint32_t outputLength) {
    IoctlResult result;
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        result.rc = -1;
        result.error = errno;
        return result;
    }
    orvane_ioc_call call{};
    call.input_length = inputLength;
    call.output_length = outputLength;
    call.input = reinterpret_cast<std::uintptr_t>(input);
    call.output = reinterpret_cast<std::uintptr_t>(output);
    result.rc = ioctl(fd, request, &call);
    // errno is taken before close, which could overwrite it, and only on failure, because a
    // successful call does not reset it.
    result.error = result.rc < 0 ? errno : 0;
    result.status = call.status;
    result.information = call.information;
    close(fd);
    return result;
}

// The aliases Sim and NoEc both name this fixture. TEST_F makes the alias the suite's name, and
// that is what --gtest_filter selects by, so one class serves two module configurations.
class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = Quenta_Open();
        ASSERT_NE(handle_, nullptr) << Quenta_GetLastError();
    }
    void TearDown() override {
        if (handle_ != nullptr)
            Quenta_Close(handle_);
    }
    // The record holds the address high byte first: 0x0120 goes out as 0x01, 0x20. A failed
    // assertion here returns from this helper only; the test is marked as failed but its body goes
    // on.
    void Write(std::uint16_t address, std::uint8_t value) {
        EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF), value};
        ASSERT_NE(WriteByte(handle_, &record), 0) << Quenta_GetLastError();
    }
    // Returns the library's own result so that a caller can expect a failure as well as a success.
    // On failure value keeps what the caller put in it.
    int Read(std::uint16_t address, std::uint8_t& value) {
        EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF), 0};
        const int ok = ReadByte(handle_, &record);
        if (ok != 0)
            value = record.Data;
        return ok;
    }
    // Stays null when the open fails. GoogleTest still runs TearDown after a fatal failure in
    // SetUp, hence the null check there.
    QuentaHandle handle_ = nullptr;
};

using Sim = Library;
using NoEc = Library;

// The library buffer has room for exactly four characters and the terminating zero. Only the
// driver's version depends on the build; the library's is the same in both.
TEST_F(Sim, AnswersTheBuildsVersion) {
    char driver[10] = {};
    char library[5] = {};
    ASSERT_NE(GetECDriverDllVersion(handle_, driver, library), 0) << Quenta_GetLastError();
    EXPECT_STREQ(driver, TimedBuild() ? "V1.2" : "V1.4");
    EXPECT_STREQ(library, "V1.2");
}

// The addresses go up to 0x7FFF, the last one below the range where a read times out in the
// counted build. Each value is read back before the next write.
TEST_F(Sim, WritesAndReadsBackEveryByteOfATable) {
    const std::array<std::pair<std::uint16_t, std::uint8_t>, 5> cases{
        {{0x0000, 0x5A}, {0x0010, 0x0F}, {0x0120, 0x0B}, {0x07FF, 0xFF}, {0x7FFF, 0x01}}};
    for (const auto& [address, value] : cases) {
        Write(address, value);
        std::uint8_t read = 0;
        ASSERT_NE(Read(address, read), 0) << Quenta_GetLastError();
        EXPECT_EQ(read, value) << "EC 0x" << std::hex << address;
    }
}

// The mark is the top bit of the first byte in the returned record: 0x01 comes back as 0x81 in the
// counted build and unchanged in the timed one. The later read at 0x0120 shows that the mark did
// not change where the value was stored.
TEST_F(Sim, WriteCarriesTheMarkOnlyInTheCountedBuild) {
    const std::array<std::uint8_t, 3> record{0x01, 0x20, 0x0A};
    std::array<std::uint8_t, 3> back{};
    // Input and output are separate buffers here, so the marked byte in back is the driver's
    // answer and not a leftover of what was sent.
    const IoctlResult r = Ioctl(ORVANE_IOC_WRITE_BYTE, record.data(), 3, back.data(), 3);
    ASSERT_EQ(r.rc, 0) << std::strerror(r.error);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.information, 3u);
    EXPECT_EQ(back[0], TimedBuild() ? 0x01 : 0x81);
    EXPECT_EQ(back[1], 0x20);
    EXPECT_EQ(back[2], 0x0A);
    std::uint8_t value = 0;
    ASSERT_NE(Read(0x0120, value), 0);
    EXPECT_EQ(value, 0x0A);
    // With no output buffer the write succeeds and returns nothing.
    const IoctlResult quiet = Ioctl(ORVANE_IOC_WRITE_BYTE, record.data(), 3, nullptr, 0);
    EXPECT_EQ(quiet.status, 0u);
    EXPECT_EQ(quiet.information, 0u);
}

TEST_F(Sim, BlocksCarryTheirRegistersAndZeroPads) {
    // The two blocks order their words differently. 0x34 at 0x0020 and 0x12 at 0x0021 give 0x1234,
    // low byte first; 0x12 at 0x0250 and 0x34 at 0x0251 also give 0x1234, high byte first.
    // Swapping either pair would make the expectations below fail.
    Write(0x0020, 0x34);
    Write(0x0021, 0x12);
    Write(0x0250, 0x12);
    Write(0x0251, 0x34);
    Write(0x0120, 0x0B);
    Write(0x0100, 0x77);
    SysPowerInfo sys;
    // The structure is filled with 0xEE first, so a pad that reads 0 must have been written by the
    // call and was not zero by chance.
    std::memset(&sys, 0xEE, sizeof sys);
    ASSERT_NE(GetECSysPowerInfo(handle_, &sys), 0) << Quenta_GetLastError();
    EXPECT_EQ(sys.Bat1FullCap, 0x1234);
    EXPECT_EQ(sys.Pad1, 0);
    EXPECT_EQ(sys.Pad2, 0);
    HWMonitorInfo hw;
    std::memset(&hw, 0xEE, sizeof hw);
    ASSERT_NE(GetECHWMonitorInfo(handle_, &hw), 0) << Quenta_GetLastError();
    EXPECT_EQ(hw.ShuntVoltage, 0x1234);
    EXPECT_EQ(hw.Pad1, 0);
    FunDevInfo fun;
    ASSERT_NE(GetECFunDevInfo(handle_, &fun), 0) << Quenta_GetLastError();
    EXPECT_EQ(fun.FDSC[0], 0x0B);
    EXPECT_EQ(fun.FDSR[0], 0x77);
}

// The caller offers 200 bytes and information must name the block's own size. The byte just past
// the block, for example out[42] for system power, must still hold the filler.
TEST(SimIoctl, ABlockIntoALargerBufferReturnsExactlyItsSize) {
    const std::array<std::pair<unsigned long, std::uint32_t>, 3> cases{
        {{ORVANE_IOC_SYS_POWER_INFO, 42},
         {ORVANE_IOC_FUN_DEV_INFO, 73},
         {ORVANE_IOC_HW_MONITOR_INFO, 52}}};
    // Nothing is sent in: a block request takes no input, so the null pointer goes with a length
    // of 0.
    for (const auto& [request, size] : cases) {
        std::vector<std::uint8_t> out(200, 0xEE);
        const IoctlResult r = Ioctl(request, nullptr, 0, out.data(), 200);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.information, size);
        EXPECT_EQ(out[size], 0xEE);
    }
}

// Requests the library never sends: each gets the socket's answer, and none writes a byte.
struct BadCase {
    const char* name;
    unsigned long request;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
};

TEST(SimIoctl, ShortBuffersBadCodesAndLengthsGetInvalidParameter) {
    // Announced lengths over the limit are refused before any byte is copied either way.
    const std::array<BadCase, 14> cases{{
        {"read into 2 bytes", ORVANE_IOC_READ_BYTE, 3, 2},
        {"version into 4 bytes", ORVANE_IOC_GET_VERSION, 0, 4},
        {"system power into 41", ORVANE_IOC_SYS_POWER_INFO, 0, 41},
        {"function/device into 72", ORVANE_IOC_FUN_DEV_INFO, 0, 72},
        {"hardware monitor into 51", ORVANE_IOC_HW_MONITOR_INFO, 0, 51},
        {"write of 2 bytes", ORVANE_IOC_WRITE_BYTE, 2, 3},
        {"function 0x808", ORVANE_IOC(0x08), 0, 8},
        {"list of no address", ORVANE_IOC_READ_BYTES, 0, 8},
        {"list of 3 bytes", ORVANE_IOC_READ_BYTES, 3, 8},
        {"list of 257 addresses", ORVANE_IOC_READ_BYTES, 514, 514},
        {"list into 7 bytes for 4 addresses", ORVANE_IOC_READ_BYTES, 8, 7},
        {"function 0x800", ORVANE_IOC(0x00), 0, 8},
        {"output length over 64 KiB", ORVANE_IOC_READ_BYTE, 3, ORVANE_IOC_MAX_LENGTH + 1},
        {"input length over 64 KiB", ORVANE_IOC_READ_BYTE, ORVANE_IOC_MAX_LENGTH + 1, 3},
    }};
    for (const BadCase& c : cases) {
        // 600 bytes cover the longest list in the table, 514, but not the lengths above 64 KiB.
        // Those two cases depend on the refusal coming before the copy. The 0x10 makes the first
        // record name address 0x0010.
        std::array<std::uint8_t, 600> in{};
        in[1] = 0x10;
        std::array<std::uint8_t, 600> out;
        out.fill(0xEE);
        const IoctlResult r =
            Ioctl(c.request, in.data(), c.inputLength, out.data(), c.outputLength);
        // The system call must succeed even for a refused request: the refusal is reported in
        // status, with information 0 and the output untouched.
        ASSERT_EQ(r.rc, 0) << c.name << ": " << std::strerror(r.error);
        EXPECT_EQ(r.status, kStatusInvalidParameter) << c.name;
        EXPECT_EQ(r.information, 0u) << c.name;
        EXPECT_EQ(out[0], 0xEE) << c.name;
    }
}

// Two bytes per address, high byte first: {0x0010, 0x8000} becomes 00 10 80 00. The length is
// therefore always even, and odd lists have to be built by hand as in the table above.
std::vector<std::uint8_t> ListOf(const std::vector<std::uint16_t>& addresses) {
    std::vector<std::uint8_t> input;
    for (const std::uint16_t a : addresses) {
        input.push_back(static_cast<std::uint8_t>(a >> 8));
        input.push_back(static_cast<std::uint8_t>(a & 0xFF));
    }
    return input;
}

// The list read: one ioctl gives the bytes of the single reads, in the list's order.
TEST(SimIoctl, AListReadGivesTheBytesOfSingleReads) {
    std::vector<std::uint16_t> addresses;
    // 7 has no factor in common with 256, so the 256 steps visit every address from 0x0600 to
    // 0x06FF once, out of order: 0x0600, 0x0607, and at i = 37 0x0603. No write replaces an
    // earlier one. The values i * 13 + 1 are distinct modulo 256 too, so an answer in the wrong
    // order shows up.
    for (unsigned i = 0; i < 256; ++i) {
        const auto address = static_cast<std::uint16_t>(0x0600 + (i * 7) % 0x100);
        addresses.push_back(address);
        const std::array<std::uint8_t, 3> record{static_cast<std::uint8_t>(address >> 8),
                                                 static_cast<std::uint8_t>(address & 0xFF),
                                                 static_cast<std::uint8_t>(i * 13 + 1)};
        ASSERT_EQ(Ioctl(ORVANE_IOC_WRITE_BYTE, record.data(), 3, nullptr, 0).status, 0u);
    }
    const std::vector<std::uint8_t> input = ListOf(addresses);
    // The buffer is longer than the 512 bytes that 256 addresses yield, which leaves filler at
    // out[512] to show where the driver stopped writing.
    std::vector<std::uint8_t> out(600, 0xEE);
    const IoctlResult r =
        Ioctl(ORVANE_IOC_READ_BYTES, input.data(), static_cast<std::uint32_t>(input.size()),
              out.data(), static_cast<std::uint32_t>(out.size()));
    ASSERT_EQ(r.rc, 0) << std::strerror(r.error);
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.information, 512u);
    EXPECT_EQ(out[512], 0xEE);
    // Each address has a pair in the output: a result code at 2 * i and the byte read at 2 * i +
    // 1. The single read uses one record for both input and output, and its third byte is the
    // value to compare.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::array<std::uint8_t, 3> record{static_cast<std::uint8_t>(addresses[i] >> 8),
                                           static_cast<std::uint8_t>(addresses[i] & 0xFF), 0};
        ASSERT_EQ(Ioctl(ORVANE_IOC_READ_BYTE, record.data(), 3, record.data(), 3).status, 0u);
        EXPECT_EQ(out[2 * i], 0x00) << "read " << i;  // read
        EXPECT_EQ(out[2 * i + 1], record[2]) << "read " << i;
    }
}

// An address at or above 0x8000 looks like a write to the counted build's EC, so the read
// times out: there the list stops, the later reads not run. The timed build reads it.
TEST(SimIoctl, AListReadStopsAtAReadThatTimesOut) {
    // The address that times out stands between two ordinary ones, so one call shows a read done
    // before the stop and a read skipped after it.
    const std::vector<std::uint8_t> input = ListOf({0x0010, 0x8000, 0x0011});
    std::array<std::uint8_t, 6> out;
    out.fill(0xEE);
    const IoctlResult r = Ioctl(ORVANE_IOC_READ_BYTES, input.data(), 6, out.data(), 6);
    ASSERT_EQ(r.rc, 0) << std::strerror(r.error);
    // The request as a whole succeeds with its full length even when a read in it fails. A caller
    // has to look at the result code of each pair, not only at status.
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.information, 6u);
    EXPECT_EQ(out[0], 0x00);
    // Only the result codes are checked in this branch, since this test has not set the registers
    // it reads.
    if (TimedBuild()) {
        EXPECT_EQ(out[2], 0x00);
        EXPECT_EQ(out[4], 0x00);
    } else {
        EXPECT_EQ(out[2], 0x01);  // failed
        EXPECT_EQ(out[3], 0x00);
        EXPECT_EQ(out[4], 0x02);  // not run
        EXPECT_EQ(out[5], 0x00);
    }
}

// The descriptor is opened here and not through Ioctl, because the test must pass pointers which
// that helper would never build.
TEST(SimIoctl, ForeignIoctlsAndBadPointersFailCleanly) {
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int value = 0;
    // FIONREAD is not one of the driver's requests, so it gets the kernel's usual ENOTTY and not a
    // status.
    EXPECT_EQ(ioctl(fd, FIONREAD, &value), -1);
    EXPECT_EQ(errno, ENOTTY);
    // Here the call structure itself cannot be copied in, as address 8 lies in the first page,
    // which a process normally has not mapped. The second attempt below has a readable structure
    // but bad buffer pointers inside it; both must end in EFAULT.
    EXPECT_EQ(ioctl(fd, ORVANE_IOC_READ_BYTE, reinterpret_cast<void*>(8)), -1);
    EXPECT_EQ(errno, EFAULT);
    orvane_ioc_call call{};
    call.input_length = 3;
    call.output_length = 3;
    call.input = 8;
    call.output = 8;
    EXPECT_EQ(ioctl(fd, ORVANE_IOC_READ_BYTE, &call), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
}

// Random calls: any number of this type, any lengths, good and bad addresses (the simulated
// EC's registers take whatever the random writes bring). Each ends with a status or EFAULT,
// never a crash, a hang or a byte past the announced output.
TEST(SimIoctl, RandomCallsEndWithAStatusOrEfault) {
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The fixed seed makes the sequence the same on each run, so the call number in a failure
    // message is enough to find the call again. The lowest eight bits are dropped because in a
    // generator of this kind they repeat after short periods.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Both buffers are longer than the largest length in the table, 128, so at least 32 bytes of
    // filler remain behind the output of such a call.
    std::array<std::uint8_t, 160> in{};
    std::array<std::uint8_t, 160> out{};
    for (int i = 0; i < 3000; ++i) {
        for (auto& b : in)
            b = static_cast<std::uint8_t>(next());
        out.fill(0xA5);
        orvane_ioc_call call{};
        // The table mixes the exact block sizes with lengths around them, so that random pairs hit
        // accepted as well as refused requests.
        const std::uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 41, 42, 52, 73, 80, 128};
        call.input_length = lengths[next() % 12];
        call.output_length = lengths[next() % 12];
        // About one call in fifty announces the limit itself or one or two bytes more, which tries
        // both sides of the length check.
        if (next() % 50 == 0)
            call.output_length = ORVANE_IOC_MAX_LENGTH + next() % 3;
        call.input = next() % 20 == 0 ? 16 : reinterpret_cast<std::uintptr_t>(in.data());
        call.output = next() % 20 == 0 ? 16 : reinterpret_cast<std::uintptr_t>(out.data());
        // Numbers 0 to 9 include 0x00 and 0x08, which the table of bad requests expects to be
        // refused, next to the working ones.
        const unsigned nr = next() % 10;
        const int rc = ioctl(fd, ORVANE_IOC(nr), &call);
        // EFAULT is the only failure accepted from the system call. It is not demanded for a bad
        // pointer, since a request refused for its lengths may never touch the buffer.
        if (rc != 0) {
            ASSERT_EQ(errno, EFAULT) << "call " << i;
            continue;
        }
        // From information onward the buffer must still hold the filler; a refused call with
        // information 0 is thus checked over the whole buffer. The check is skipped when the
        // output pointer was the bad one, because nothing could have arrived in out.
        ASSERT_LE(call.information, call.output_length) << "call " << i;
        if (call.output == reinterpret_cast<std::uintptr_t>(out.data())) {
            for (std::size_t b = call.information; b < out.size(); ++b)
                ASSERT_EQ(out[b], 0xA5) << "call " << i << " byte " << b;
        }
    }
    close(fd);
}

TEST_F(Sim, ReadAbove0x7FFFTimesOutOnlyInTheCountedBuild) {
    // Data starts at 0x5A so that the counted build's failure can be seen to leave the caller's
    // record alone.
    EcByteRecord record{0x80, 0x00, 0x5A};
    const int ok = ReadByte(handle_, &record);
    if (TimedBuild()) {
        EXPECT_NE(ok, 0) << Quenta_GetLastError();
    } else {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(Quenta_GetLastError(), kErrorGenFailure);
        EXPECT_EQ(record.Data, 0x5A);  // untouched
    }
    // A timed-out read must not leave the device stuck: an ordinary address has to answer right
    // afterwards, in both builds.
    std::uint8_t value = 0;
    EXPECT_NE(Read(0x0010, value), 0) << "the next transaction recovers";
}

// The module exposes its count of interleaved transfers as a parameter in decimal text. If the
// file cannot be opened, the extraction does nothing and the largest value stays.
std::uint32_t SimInterleaved() {
    std::ifstream in("/sys/module/orvane/parameters/sim_interleaved");
    std::uint32_t count = 0xFFFFFFFFu;
    in >> count;
    return count;
}

// Four processes with handles of their own write and read back at 0x3000 to 0x3003, one address
// per client. As no other client in this test writes that address, a wrong value read back points
// to mixed transactions. The block read adds a longer request for the others to collide with.
TEST(SimConcurrency, ClientsInSeveralProcessesNeverInterleave) {
    constexpr int kClients = 4;
    constexpr int kRounds = 150;
    const std::uint32_t before = SimInterleaved();
    std::vector<pid_t> children;
    for (int c = 0; c < kClients; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit code, since an assertion failing in its copy of the
        // test program would never reach the parent. _exit also keeps it from running the
        // remaining tests and from flushing output buffers inherited from the parent.
        if (pid == 0) {
            QuentaHandle handle = Quenta_Open();
            int failures = handle == nullptr ? 1 : 0;
            for (int i = 0; handle != nullptr && i < kRounds; ++i) {
                // The sum wraps to eight bits: client 3 in round 149 writes 299 - 256 = 43.
                // Consecutive rounds of a client still differ, so a stale value is noticed.
                const auto value = static_cast<std::uint8_t>(c * 50 + i);
                EcByteRecord write{0x30, static_cast<std::uint8_t>(c), value};
                EcByteRecord read{0x30, static_cast<std::uint8_t>(c), 0};
                SysPowerInfo block;
                if (WriteByte(handle, &write) == 0 || ReadByte(handle, &read) == 0 ||
                    read.Data != value || GetECSysPowerInfo(handle, &block) == 0) {
                    ++failures;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The children are all collected before the counter is read again; otherwise transfers could
    // still be under way at the comparison.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Compared with the count from before the fork and not with 0, so the test judges only its own
    // transfers.
    EXPECT_EQ(SimInterleaved(), before);
}

// Without an EC the list's first read fails within one wait's limit and the rest never run.
TEST(NoEcIoctl, AListReadStopsAtItsFirstRead) {
    // The longest accepted list, 256 times address 0x0000. Reads that were each left to time out
    // would add up, which is why the driver stops at the first.
    std::vector<std::uint8_t> input(2 * 256, 0x00);
    std::vector<std::uint8_t> out(512, 0xEE);
    const IoctlResult r = Ioctl(ORVANE_IOC_READ_BYTES, input.data(), 512, out.data(), 512);
    ASSERT_EQ(r.rc, 0) << std::strerror(r.error);
    EXPECT_EQ(r.status, 0u);
    // The full length is returned although nothing was read: the first pair says failed, the other
    // 255 say not run, and their data bytes are 0.
    ASSERT_EQ(r.information, 512u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x00);
    for (std::size_t i = 1; i < 256; ++i) {
        ASSERT_EQ(out[2 * i], 0x02) << "read " << i;
        ASSERT_EQ(out[2 * i + 1], 0x00) << "read " << i;
    }
}

// The version must be answered without a working EC, so a client can tell a loaded driver from a
// machine whose EC does not respond.
TEST_F(NoEc, OpensAndAnswersTheVersionWithoutAnEc) {
    char driver[10] = {};
    char library[5] = {};
    ASSERT_NE(GetECDriverDllVersion(handle_, driver, library), 0) << Quenta_GetLastError();
    EXPECT_STREQ(driver, TimedBuild() ? "V1.2" : "V1.4");
}

TEST_F(NoEc, EveryEcRequestFailsWithItsStatusAndLeavesTheBufferAlone) {
    using Clock = std::chrono::steady_clock;
    // Wraps library calls with different structure types behind one signature, so the loop can run
    // them on a plain byte buffer. size must equal the structure's real size, because the call
    // treats the buffer as that structure.
    struct Case {
        const char* name;
        std::function<int(std::uint8_t*)> call;
        std::size_t size;
    };
    const std::array<Case, 5> cases{{
        {"read",
         [&](std::uint8_t* b) { return ReadByte(handle_, reinterpret_cast<EcByteRecord*>(b)); }, 3},
        {"write",
         [&](std::uint8_t* b) { return WriteByte(handle_, reinterpret_cast<EcByteRecord*>(b)); },
         3},
        {"system power",
         [&](std::uint8_t* b) {
             return GetECSysPowerInfo(handle_, reinterpret_cast<SysPowerInfo*>(b));
         },
         42},
        {"function/device",
         [&](std::uint8_t* b) {
             return GetECFunDevInfo(handle_, reinterpret_cast<FunDevInfo*>(b));
         },
         73},
        {"hardware monitor",
         [&](std::uint8_t* b) {
             return GetECHWMonitorInfo(handle_, reinterpret_cast<HWMonitorInfo*>(b));
         },
         52},
    }};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(c.size, 0x5A);
        // With the first byte cleared, the read and write records name address 0x005A, below
        // 0x8000.
        buffer[0] = 0x00;
        const std::vector<std::uint8_t> before = buffer;
        const auto start = Clock::now();
        EXPECT_EQ(c.call(buffer.data()), 0) << c.name;
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        EXPECT_EQ(Quenta_GetLastError(), kErrorGenFailure) << c.name;
        // Compares the whole buffer: a failed call must not leave a partial block in it, nor the
        // counted build's mark in the write record.
        EXPECT_EQ(buffer, before) << c.name;
        // The duration is printed for the log and not judged, since it depends on the build's
        // waits and on the machine.
        std::printf("KTEST-INFO no EC, %s build: %s failed after %lld us\n",
                    TimedBuild() ? "timed" : "counted", c.name,
                    static_cast<long long>(took.count()));
    }
}

}  // namespace

// Measurements, pinned to the guest's one CPU: a library read through the module, a bare
// ioctl that the module refuses at once, and a library read through the daemon's socket.
namespace bench {

using Clock = std::chrono::steady_clock;

// CPU time of all threads of a process, from the scheduler's nanosecond accounts.
std::uint64_t CpuNanoseconds(pid_t pid) {
    // The first number in a task's schedstat is its time on the CPU in nanoseconds. If the process
    // does not exist, the iterator reports through error and yields nothing, so the sum is 0.
    // Threads that have ended no longer count, so a difference of two sums assumes the same
    // threads at both ends.
    std::uint64_t total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0;
        in >> ns;
        total += ns;
    }
    return total;
}

// Takes the work as a template parameter, so the compiler can inline it into the loop. The result
// is wall time including the loop itself, and rounds must be above 0.
template <typename Work>
double NanosecondsPer(int rounds, Work work) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

// One row of scripts/bench.sh's table: "KTEST-GOAL row cpus measured goal verdict", tab
// separated; a limit of 0 reports the ratio without judging it.
void Goal(const char* row, double measured, double baseline, double limit) {
    // With a limit of 1.3, 1200 against 1000 ns gives 1.20x and "ok", 1400 against 1000 gives
    // 1.40x and "MISSED". The baseline must not be 0.
    const double ratio = measured / baseline;
    char target[32] = "-";
    if (limit > 0)
        std::snprintf(target, sizeof target, "<= %.2fx", limit);
    const char* verdict = limit <= 0 ? "info" : ratio <= limit ? "ok" : "MISSED";
    std::printf("KTEST-GOAL\t%s\t1 (guest)\t%.2fx (%.0f vs %.0f ns)\t%s\t%s\n", row, ratio,
                measured, baseline, target, verdict);
}

// One working tick of the battery manager: its 73 EC reads (the status byte and each pack's
// registers and name, as bench/core/monitor_tick_bench.cpp counts them).
constexpr int kReadsPerTick = 73;

// The daemon's process number serves only for the CPU accounts; the socket handle is opened by the
// library. The result is 1 when the device or one of the two handles cannot be opened.
int Run(pid_t daemon) {
    constexpr int kRounds = 20000;
    const int fd = open(ORVANE_KERNEL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 1;
    int dummy = 0;
    // The transport is chosen through the environment, so the variable has to be set before each
    // open. This gives one process a handle for either path, and both are measured in the same
    // run.
    setenv("ORVANE_TRANSPORT", "kernel", 1);
    QuentaHandle kernel = Quenta_Open();
    setenv("ORVANE_TRANSPORT", "socket", 1);
    QuentaHandle socket = Quenta_Open();
    if (kernel == nullptr || socket == nullptr)
        return 1;
    EcByteRecord record{0x00, 0x10, 0};
    // This structure goes with function 0x808, which the driver refuses with a status. It measures
    // the way through the driver's dispatch without any EC transfer.
    orvane_ioc_call refused{};
    refused.output_length = 8;
    // Input and output are the same three-byte record, as in the single reads of the tests.
    orvane_ioc_call read{};
    read.input_length = 3;
    read.output_length = 3;
    read.input = reinterpret_cast<std::uintptr_t>(&record);
    read.output = reinterpret_cast<std::uintptr_t>(&record);
    constexpr int kPasses = 5;
    double bare = 0, invalidCode = 0, rawRead = 0, viaKernel = 0, viaSocket = 0;
    // Interleaved passes, so that a disturbance of the guest touches all of them alike.
    for (int pass = 0; pass < kPasses; ++pass) {
        // A foreign request number is refused at once, so this is close to the bare cost of
        // entering and leaving the kernel and serves as baseline for the rows below.
        bare += NanosecondsPer(kRounds, [&] { ioctl(fd, FIONREAD, &dummy); });
        invalidCode += NanosecondsPer(kRounds, [&] { ioctl(fd, ORVANE_IOC(0x08), &refused); });
        rawRead += NanosecondsPer(kRounds, [&] { ioctl(fd, ORVANE_IOC_READ_BYTE, &read); });
        viaKernel += NanosecondsPer(kRounds, [&] { ReadByte(kernel, &record); });
        // The socket path gets a quarter of the rounds, 5000 instead of 20000. NanosecondsPer
        // already divides by the rounds, so the figures stay comparable.
        viaSocket += NanosecondsPer(kRounds / 4, [&] { ReadByte(socket, &record); });
    }
    // Each pass added a mean, so dividing by the number of passes gives the mean over them.
    bare /= kPasses;
    invalidCode /= kPasses;
    rawRead /= kPasses;
    viaKernel /= kPasses;
    viaSocket /= kPasses;
    std::printf(
        "KTEST-BENCH per call: bare ioctl (refused at once) %.0f ns, dispatched unknown "
        "code %.0f ns, read ioctl %.0f ns, library read via /dev/ORVANE %.0f ns, via the "
        "daemon %.0f ns\n",
        bare, invalidCode, rawRead, viaKernel, viaSocket);
    // The only row with a limit: the library may add at most 30 percent to a bare ioctl. The
    // others pass 0 and are reported as information.
    Goal("library read via /dev/ORVANE vs bare ioctl", viaKernel, bare, 1.3);
    Goal("dispatched ioctl without EC work vs bare ioctl", invalidCode, bare, 0);
    Goal("read ioctl (no library) vs bare ioctl", rawRead, bare, 0);
    Goal("library read via the daemon vs via /dev/ORVANE", viaSocket, viaKernel, 0);

    constexpr int kTicks = 500;
    // Counts CPU time of client and daemon together, so work that the socket path moves into the
    // daemon is not lost. On the module path the daemon adds only what it uses while idle. 500
    // ticks of 73 reads make 36500 reads per path.
    auto tickCpu = [&](QuentaHandle handle) {
        const std::uint64_t before = CpuNanoseconds(getpid()) + CpuNanoseconds(daemon);
        for (int t = 0; t < kTicks; ++t) {
            for (int r = 0; r < kReadsPerTick; ++r)
                ReadByte(handle, &record);
        }
        return static_cast<double>(CpuNanoseconds(getpid()) + CpuNanoseconds(daemon) - before) /
               kTicks;
    };
    const double tickKernel = tickCpu(kernel);
    const double tickSocket = tickCpu(socket);
    std::printf(
        "KTEST-BENCH tick CPU (%d reads, client and daemon) module %.1f us, daemon %.1f "
        "us, ratio daemon/module %.2f\n",
        kReadsPerTick, tickKernel / 1000, tickSocket / 1000, tickSocket / tickKernel);
    Goal("tick CPU (73 reads, client + daemon): daemon path vs module path", tickSocket, tickKernel,
         0);
    Quenta_Close(kernel);
    Quenta_Close(socket);
    close(fd);
    return 0;
}

}  // namespace bench

int main(int argc, char** argv) {
    // --bench needs the daemon's process number as its second argument; any other number of
    // arguments goes on to the tests.
    if (argc == 3 && std::string(argv[1]) == "--bench")
        return bench::Run(static_cast<pid_t>(std::atoi(argv[2])));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
