// End to end: the real orvane.sys daemon on the simulated EC, over its real device socket.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_client.h"
#include "orvane_wire.h"
#include "sim_daemon.h"

namespace orvane::testing {
namespace {

using wire::kStatusInvalidParameter;
using wire::kStatusNotImplemented;
using wire::kStatusSuccess;
using wire::kStatusUnsuccessful;

// One row per daemon build under test: the version text it reports, and whether the record
// returned by a write has the top bit of its first byte set. SlowEcWithinAndBeyondTheWaitLimit
// also uses marksWrites to tell the counted build (true) from the timed one (false).
struct BuildCase {
    DriverBuild build;
    const char* version;
    bool marksWrites;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuildCase; without it a failure would show the struct as raw bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.version;
}

// GoogleTest builds a new fixture object for each test, so each Start gives a new daemon whose
// port counters begin at zero. The exact "stats" comparisons below depend on that.
class DaemonTest : public ::testing::TestWithParam<BuildCase> {
  protected:
    // Must return void, since the ASSERT_ macros leave the function with a plain return. Running
    // is checked before the connection is tried, so a daemon that failed to start shows its own
    // error rather than a failed Connect.
    void Start(const std::string& scenario = {}) {
        daemon_ = std::make_unique<SimDaemon>(GetParam().build, scenario);
        ASSERT_TRUE(daemon_->Running()) << daemon_->Error();
        ASSERT_TRUE(client_.Connect(daemon_->DevicePath()));
    }
    std::string Control(const std::string& command) { return daemon_->Control(command); }

    // Declared before client_ and so destroyed after it: the connection goes first, then the
    // daemon.
    std::unique_ptr<SimDaemon> daemon_;
    DeviceClient client_;
};

TEST_P(DaemonTest, VersionNeedsFiveBytesAndReturnsExactlyFive) {
    Start();
    // Asks for more than the five bytes, so the size check shows that the reply has the length of
    // the answer and not of the buffer.
    auto reply = client_.DeviceControl(wire::kIoctlEcGetVersion, 10);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusSuccess);
    ASSERT_EQ(reply->output.size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->output.data())), GetParam().version);
    // The terminator is part of the answer: "V1.4" is four characters, and 4 + 1 = 5.
    EXPECT_EQ(reply->output[4], 0);

    // Four bytes would hold the characters but not the terminator; the request is refused rather
    // than cut short.
    reply = client_.DeviceControl(wire::kIoctlEcGetVersion, 4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusInvalidParameter);
    EXPECT_TRUE(reply->output.empty());
}

TEST_P(DaemonTest, ReadsWhatTheEcHolds) {
    Start();
    ASSERT_EQ(Control("set 0x0715 0xC3"), "ok");
    // ReadEcByte gives an optional, and an empty one equals no byte, so a failed read fails this
    // line too.
    EXPECT_EQ(client_.ReadEcByte(0x0715), 0xC3);
    EXPECT_EQ(client_.ReadEcByte(0x0716), 0x00);  // without a scenario the EC is all zeros
}

TEST_P(DaemonTest, WriteLandsInTheEcAndReturnsTheRecordAsLeft) {
    Start();
    // A record is the address with its high byte first, then the value: 0x01, 0x20, 0x0A means
    // 0x0A at address 0x0120.
    const std::uint8_t record[3] = {0x01, 0x20, 0x0A};
    const auto reply = client_.DeviceControl(wire::kIoctlEcWriteByte, 3, record);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusSuccess);
    ASSERT_EQ(reply->output.size(), 3u);
    // The marking build hands the record back with 0x80 set in the high address byte: 0x01 | 0x80
    // = 0x81.
    EXPECT_EQ(reply->output[0], GetParam().marksWrites ? 0x81 : 0x01);
    EXPECT_EQ(reply->output[1], 0x20);
    EXPECT_EQ(reply->output[2], 0x0A);
    // The mark belongs to the returned record alone: the byte is found at 0x0120, first over the
    // control channel and then by a read through the device.
    EXPECT_EQ(Control("get 0x0120"), "ok 0x0A");
    EXPECT_EQ(client_.ReadEcByte(0x0120), 0x0A);
}

// Small requests travel to the thread that runs them in a different way from larger ones; the
// caller sees no difference at either side of the boundary.
TEST_P(DaemonTest, RepliesDoNotDependOnTheSizeOfTheOutputBuffer) {
    Start();
    ASSERT_EQ(Control("set 0x0715 0xC3"), "ok");
    const std::uint8_t read[3] = {0x07, 0x15, 0x00};
    const std::uint8_t write[3] = {0x01, 0x30, 0x5A};
    // 16 and 17 are neighbours on the two sides of the boundary and 300 lies far past it. Each is
    // larger than the replies, so the sizes below must come out the same in every round.
    for (const std::uint32_t output : {16u, 17u, 300u}) {
        SCOPED_TRACE(output);
        auto reply = client_.DeviceControl(wire::kIoctlEcReadByte, output, read);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusSuccess);
        // Comparing whole vectors checks the length as well: three bytes, even with a 300-byte
        // buffer.
        EXPECT_EQ(reply->output, (std::vector<std::uint8_t>{0x07, 0x15, 0xC3}));

        reply = client_.DeviceControl(wire::kIoctlEcWriteByte, output, write);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusSuccess);
        const std::uint8_t high = GetParam().marksWrites ? 0x81 : 0x01;
        EXPECT_EQ(reply->output, (std::vector<std::uint8_t>{high, 0x30, 0x5A}));

        reply = client_.DeviceControl(wire::kIoctlEcGetVersion, output);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusSuccess);
        ASSERT_EQ(reply->output.size(), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->output.data())),
                  GetParam().version);
    }
    EXPECT_EQ(Control("get 0x0130"), "ok 0x5A");
}

// A write does its work without room for the returned record, while a read with too little room is
// refused (see the next test). The status is then the caller's only sign that the write was done.
TEST_P(DaemonTest, WriteWithoutOutputBufferReturnsNoBytes) {
    Start();
    const std::uint8_t record[3] = {0x02, 0x40, 0x99};
    const auto reply = client_.DeviceControl(wire::kIoctlEcWriteByte, 0, record);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusSuccess);
    EXPECT_TRUE(reply->output.empty());
    EXPECT_EQ(Control("get 0x0240"), "ok 0x99");
}

TEST_P(DaemonTest, ShortOutputBuffersAreRefusedWithoutPortTraffic) {
    Start();
    struct Case {
        std::uint32_t code;
        std::uint32_t tooShort;
    };
    // Each length is one byte below what its code needs: 3, 5, 42, 73 and 52.
    const std::array<Case, 5> cases{{{wire::kIoctlEcReadByte, 2},
                                     {wire::kIoctlEcGetVersion, 4},
                                     {wire::kIoctlEcSysPowerInfo, 41},
                                     {wire::kIoctlEcFunDevInfo, 72},
                                     {wire::kIoctlEcHwMonitorInfo, 51}}};
    // A valid record for address 0x0010, so a refused read can be blamed on the output length
    // alone.
    const std::uint8_t record[3] = {0x00, 0x10, 0x00};
    for (const Case& c : cases) {
        const auto reply = client_.DeviceControl(c.code, c.tooShort, record);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusInvalidParameter) << std::hex << c.code;
        EXPECT_TRUE(reply->output.empty());
    }
    // Zero reads on a new daemon shows that the length is checked before the EC is touched, not
    // after the bytes have been fetched.
    EXPECT_EQ(Control("stats"), "ok reads 0 writes 0 interleaved 0 abandoned 0");
}

// Two different refusals: an unknown control code under a known major function is an invalid
// parameter, while a major function with no handler is not implemented.
TEST_P(DaemonTest, UnknownCodesAndMajorFunctions) {
    Start();
    auto reply = client_.DeviceControl(wire::ControlCode(0x808), 64);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusInvalidParameter);
    reply = client_.Call(3, 0, 0);  // IRP_MJ_READ is not routed
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusNotImplemented);
    for (std::uint32_t major : {wire::kMajorCreate, wire::kMajorClose}) {
        reply = client_.Call(major, 0, 0);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusSuccess);
    }
}

// Packs the addresses as a list read takes them, two bytes each with the high byte first: 0x0280
// becomes 0x02, 0x80. The order is kept, because the reply has its pair i for address i.
std::vector<std::uint8_t> ListInput(const std::vector<std::uint16_t>& addresses) {
    std::vector<std::uint8_t> input;
    for (const std::uint16_t a : addresses) {
        input.push_back(static_cast<std::uint8_t>(a >> 8));
        input.push_back(static_cast<std::uint8_t>(a & 0xFF));
    }
    return input;
}

TEST_P(DaemonTest, AListReadGivesTheBytesOfSingleReads) {
    Start(SimDaemon::ScenarioPath("static-blocks.scn"));
    std::vector<std::uint16_t> addresses;
    // Fills a list to its limit of 256 from two separate runs, 0x0000 to 0x007F and 0x0280 to
    // 0x02FF, so a reply that merely counted up from the first address would not do.
    for (unsigned i = 0; i < wire::kReadListMax; ++i)
        addresses.push_back(static_cast<std::uint16_t>(i < 128 ? i : 0x0200 + i));
    // 600 is more than the 512 bytes needed, so the size check below also shows that the spare
    // room is not returned.
    const auto reply = client_.DeviceControl(wire::kIoctlEcReadBytes, 600, ListInput(addresses));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusSuccess);
    ASSERT_EQ(reply->output.size(), 2 * addresses.size());
    // The reply holds two bytes per address, a status and then the value.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(reply->output[2 * i], wire::kReadOk) << i;
        EXPECT_EQ(reply->output[2 * i + 1], client_.ReadEcByte(addresses[i])) << i;
    }
    // 256 reads by the list and 256 single reads by the loop above make 512.
    EXPECT_EQ(Control("stats"), "ok reads 512 writes 0 interleaved 0 abandoned 0");

    // Not well formed: refused whole, no port touched.
    for (const auto& [input, output] :
         {std::pair{std::vector<std::uint8_t>{}, 16u}, std::pair{std::vector<std::uint8_t>(3), 16u},
          std::pair{std::vector<std::uint8_t>(514), 1024u},
          std::pair{std::vector<std::uint8_t>(8), 7u}}) {
        // The four inputs are an empty list, half an address (3 bytes), 257 addresses (514 bytes,
        // one over the limit), and four addresses with room for 7 of the 8 reply bytes.
        const auto refused = client_.DeviceControl(wire::kIoctlEcReadBytes, output, input);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, kStatusInvalidParameter) << input.size() << " " << output;
        EXPECT_TRUE(refused->output.empty());
    }
    // The count still stands at 512, so not even the leading addresses of a refused list were
    // read.
    EXPECT_EQ(Control("stats"), "ok reads 512 writes 0 interleaved 0 abandoned 0");
}

TEST_P(DaemonTest, AListReadAcrossAFailingAddressStopsThere) {
    Start();
    ASSERT_EQ(Control("set 0x0040 0x11"), "ok");
    ASSERT_EQ(Control("set 0x0041 0x22"), "ok");
    // The address after the failing one holds a nonzero byte, so the 0 expected for it below
    // cannot be mistaken for its content.
    ASSERT_EQ(Control("set 0x0043 0x44"), "ok");
    ASSERT_EQ(Control("fault data-lost 0x0042"), "ok");
    const auto reply =
        client_.DeviceControl(wire::kIoctlEcReadBytes, 8, ListInput({0x40, 0x41, 0x42, 0x43}));
    ASSERT_TRUE(reply);
    // The request as a whole succeeds although one address failed; a caller has to look at the
    // status of each pair. Both the failed pair and the one not run carry 0 as their value.
    EXPECT_EQ(reply->status, kStatusSuccess);
    EXPECT_EQ(reply->output,
              (std::vector<std::uint8_t>{wire::kReadOk, 0x11, wire::kReadOk, 0x22,
                                         wire::kReadFailed, 0, wire::kReadNotRun, 0}));
    // The next request finds the EC as usual: the failed read left nothing behind.
    EXPECT_EQ(client_.ReadEcByte(0x0043), 0x44);
}

TEST_P(DaemonTest, BlocksCarryTheRegisterImageInTheirByteOrders) {
    Start(SimDaemon::ScenarioPath("static-blocks.scn"));
    auto power = client_.DeviceControl(wire::kIoctlEcSysPowerInfo, 100);
    ASSERT_TRUE(power);
    ASSERT_EQ(power->status, kStatusSuccess);
    ASSERT_EQ(power->output.size(), 42u);
    // The eight characters have no terminator, hence the string is built from a range rather than
    // from a pointer.
    EXPECT_EQ(std::string(power->output.begin(), power->output.begin() + 8), "ZAVEC1.0");
    EXPECT_EQ(power->output[8], 0x0F);
    EXPECT_EQ(power->output[11], 0);     // pad
    EXPECT_EQ(power->output[12], 0x34);  // Bat1FullCap 0x1234, EC little-endian
    EXPECT_EQ(power->output[13], 0x12);
    EXPECT_EQ(power->output[41], 0);  // pad

    auto fun = client_.DeviceControl(wire::kIoctlEcFunDevInfo, 200);
    ASSERT_TRUE(fun);
    ASSERT_EQ(fun->output.size(), 73u);
    EXPECT_EQ(fun->output[0], 0x5A);
    EXPECT_EQ(fun->output[32], 0x0B);
    EXPECT_EQ(fun->output[64], 0x40);

    auto hw = client_.DeviceControl(wire::kIoctlEcHwMonitorInfo, 52);
    ASSERT_TRUE(hw);
    ASSERT_EQ(hw->output.size(), 52u);
    EXPECT_EQ(hw->output[9], 0);      // pad
    // The reply has the low byte first here too, as at offset 12 of the power block, although the
    // EC stores this value the other way round: the caller sees one byte order for both.
    EXPECT_EQ(hw->output[44], 0x34);  // ShuntVoltage 0x1234, EC big-endian
    EXPECT_EQ(hw->output[45], 0x12);
}

TEST_P(DaemonTest, EcTimeoutFailsTheRequestWithNoBytes) {
    Start(SimDaemon::ScenarioPath("static-blocks.scn"));
    ASSERT_EQ(Control("fault data-lost 0x0715"), "ok");
    // The neighbouring address still answers, so the fault is tied to 0x0715.
    EXPECT_EQ(client_.ReadEcByte(0x0714), 0x00);
    const std::uint8_t record[3] = {0x07, 0x15, 0x00};
    auto reply = client_.DeviceControl(wire::kIoctlEcReadByte, 3, record);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusUnsuccessful);
    EXPECT_TRUE(reply->output.empty());

    // Lifts the first fault, so that the next failure can come only from the second.
    ASSERT_EQ(Control("fault clear"), "ok");
    // The EC answers at first and then falls silent, so the block request fails midway. The bytes
    // gathered by then must not reach the caller.
    ASSERT_EQ(Control("fault silent-after 9"), "ok");
    reply = client_.DeviceControl(wire::kIoctlEcSysPowerInfo, 42);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusUnsuccessful);
    EXPECT_TRUE(reply->output.empty());
    ASSERT_EQ(Control("fault clear"), "ok");
    reply = client_.DeviceControl(wire::kIoctlEcSysPowerInfo, 42);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kStatusSuccess);  // the drain recovers the next transaction
}

TEST_P(DaemonTest, OpenAndCloseSucceedWhileTheEcIsDead) {
    Start();
    ASSERT_EQ(Control("fault command-ignored"), "ok");
    for (int i = 0; i < 3; ++i) {
        // A new connection in each round, so that an open, a failed read and a close are followed
        // by another open from a new client.
        DeviceClient other;
        ASSERT_TRUE(other.Connect(daemon_->DevicePath()));
        const auto create = other.Call(wire::kMajorCreate, 0, 0);
        ASSERT_TRUE(create);
        EXPECT_EQ(create->status, kStatusSuccess);
        EXPECT_EQ(other.ReadEcByte(0x0010), std::nullopt);  // the EC itself does not answer
        const auto close = other.Call(wire::kMajorClose, 0, 0);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->status, kStatusSuccess);
    }
}

TEST_P(DaemonTest, SlowEcWithinAndBeyondTheWaitLimit) {
    Start();
    // Set before the fault, so a slow read has a nonzero byte to bring back; an answer of 0 would
    // not pass as the right one.
    ASSERT_EQ(Control("set 0x0010 0x0F"), "ok");
    // Polls count against the counted build, real time against the timed one.
    ASSERT_EQ(Control(GetParam().marksWrites ? "fault slow 3000" : "fault delay 200"), "ok");
    EXPECT_EQ(client_.ReadEcByte(0x0010), 0x0F);
    ASSERT_EQ(Control(GetParam().marksWrites ? "fault slow 7000" : "fault delay 80000"), "ok");
    EXPECT_EQ(client_.ReadEcByte(0x0010), std::nullopt);
    ASSERT_EQ(Control("fault clear"), "ok");
    // After a read that timed out, the same connection gets the right byte again, with no
    // reconnect.
    EXPECT_EQ(client_.ReadEcByte(0x0010), 0x0F);
}

// Clients of one account share the lane. With every byte slow, a posted request waits behind
// the others' for far longer than the lane spins, and every client still gets its own bytes.
TEST_P(DaemonTest, ClientsOfOneAccountBehindASlowEcEachGetTheirOwnBytes) {
    Start();
    constexpr int kClients = 8;
    constexpr int kReads = 20;
    for (int i = 0; i < kClients; ++i) {
        char command[32];
        // Client i owns address 0x0700 + i with value 0x40 + i, so client 3 expects 0x43 from
        // 0x0703. As the values differ, a reply that went to the wrong client shows up as a wrong
        // byte.
        std::snprintf(command, sizeof command, "set 0x%04X 0x%02X", 0x0700 + i, 0x40 + i);
        ASSERT_EQ(Control(command), "ok");
    }
    ASSERT_EQ(Control("fault slow 3000"), "ok");  // within the wait limit of both builds
    // Each thread counts in its own element, so no lock is needed; the totals are read after the
    // joins.
    std::array<int, kClients> right{};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, &right] {
            DeviceClient client;
            // A client that cannot connect leaves its count at 0, which the check after the joins
            // reports under its number.
            if (!client.Connect(daemon_->DevicePath()))
                return;
            for (int k = 0; k < kReads; ++k) {
                if (client.ReadEcByte(static_cast<std::uint16_t>(0x0700 + i)) == 0x40 + i)
                    ++right[i];
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(right[i], kReads) << "client " << i;
}

TEST_P(DaemonTest, MalformedMessagesGetInvalidParameterAndTouchNoPort) {
    Start();
    std::vector<std::vector<std::uint8_t>> bad;
    bad.push_back({0x0E, 0x00, 0x00});  // shorter than the header
    // Starts from a well-formed request and then falsifies one field, so the length mismatch is
    // all that is wrong with it.
    auto lying =
        wire::EncodeRequest(14, wire::kIoctlEcReadByte, 3, std::vector<std::uint8_t>{0, 0x10, 0});
    lying[12] = 5;  // input length says 5, message carries 3
    bad.push_back(lying);
    // Asks for 65537 bytes of output, one more than 0x10000; the message is otherwise well formed.
    auto hugeOutput = wire::EncodeRequest(14, wire::kIoctlEcSysPowerInfo, 0x10001, {});
    bad.push_back(hugeOutput);
    std::vector<std::uint8_t> oversized = wire::EncodeRequest(14, wire::kIoctlEcReadByte, 3, {});
    oversized.resize(wire::kMaxMessageSize + 100, 0xEE);
    bad.push_back(oversized);
    // One message is sent and its reply taken before the next goes out, so each refusal is matched
    // to its message. A message left unanswered would stop the loop at ReceiveRaw.
    for (const auto& message : bad) {
        ASSERT_TRUE(client_.SendRaw(message));
        const auto raw = client_.ReceiveRaw();
        ASSERT_TRUE(raw);
        const auto reply = wire::DecodeReply(*raw);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kStatusInvalidParameter);
        EXPECT_TRUE(reply->output.empty());
    }
    // Must come before the read below, which would itself raise the count.
    EXPECT_EQ(Control("stats"), "ok reads 0 writes 0 interleaved 0 abandoned 0");
    // Tests that a byte came at all: an optional holding 0x00 still counts as true.
    EXPECT_TRUE(client_.ReadEcByte(0x0010));  // the connection still serves
}

TEST_P(DaemonTest, RandomMessagesAlwaysGetOneWellFormedReply) {
    Start(SimDaemon::ScenarioPath("static-blocks.scn"));
    // The seed is fixed so that the index printed by a failure leads to the same message when the
    // same binary runs again.
    std::mt19937 random(20261221);
    const std::array<std::uint32_t, 8> codes{wire::kIoctlEcReadByte,   wire::kIoctlEcWriteByte,
                                             wire::kIoctlEcGetVersion, wire::kIoctlEcSysPowerInfo,
                                             wire::kIoctlEcFunDevInfo, wire::kIoctlEcHwMonitorInfo,
                                             wire::ControlCode(0x807), 0xFFFFFFFFu};
    for (int i = 0; i < 1500; ++i) {
        std::vector<std::uint8_t> message;
        if (i % 3 == 0) {  // pure noise of any length but zero (an empty message ends the link)
            message.resize(1 + random() % 120);
            for (auto& b : message)
                b = static_cast<std::uint8_t>(random());
        } else {  // plausible headers with random lengths and codes
            std::vector<std::uint8_t> input(random() % 8);
            for (auto& b : input)
                b = static_cast<std::uint8_t>(random());
            // Writes stay in a scratch area so the register image remains known.
            if (input.size() >= 1)
                input[0] = 0x30;
            // The major function runs from 0 to 15, so device control (14) comes up along with the
            // others, and output lengths from 0 to 299 fall on both sides of what the codes need.
            message = wire::EncodeRequest(random() % 16, codes[random() % codes.size()],
                                          random() % 300, input);
            // Changes the low byte of the input length. The mask is 1 to 255 and never 0, so the
            // length is sure to differ from what the message carries.
            if (i % 7 == 0)
                message[12] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        ASSERT_TRUE(client_.SendRaw(message)) << i;
        const auto raw = client_.ReceiveRaw();
        ASSERT_TRUE(raw) << i;
        const auto reply = wire::DecodeReply(*raw);
        ASSERT_TRUE(reply) << i;
        // The output length is at offsets 8 to 11. A message shorter than 12 bytes does not carry
        // it whole, so its reply may hold no output.
        const std::uint32_t outputLength = message.size() >= 12 ? wire::GetU32(message, 8) : 0;
        EXPECT_LE(reply->output.size(), outputLength) << i;
    }
    // The numbers of reads and writes depend on the random mix, so only this counter is compared.
    // The spaces around the 0 keep a count such as 10 from matching.
    EXPECT_NE(Control("stats").find(" interleaved 0 "), std::string::npos);
    const auto version = client_.DeviceControl(wire::kIoctlEcGetVersion, 5);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, kStatusSuccess);
    // Signal 0 delivers nothing; it just asks whether the process exists.
    EXPECT_EQ(kill(daemon_->Pid(), 0), 0);
}

TEST_P(DaemonTest, BrokenClientsHarmNobodyElse) {
    Start();
    ASSERT_EQ(Control("set 0x0010 0x0B"), "ok");
    DeviceClient staller;  // connects and never sends
    ASSERT_TRUE(staller.Connect(daemon_->DevicePath()));
    DeviceClient vanisher;  // sends a request and leaves before the reply
    ASSERT_TRUE(vanisher.Connect(daemon_->DevicePath()));
    // Asks for the 73-byte block, the longest fixed one here, which gives the client time to leave
    // while the daemon is at work on it.
    ASSERT_TRUE(vanisher.SendRaw(wire::EncodeRequest(14, wire::kIoctlEcFunDevInfo, 73, {})));
    vanisher.Close();
    DeviceClient garbler;
    ASSERT_TRUE(garbler.Connect(daemon_->DevicePath()));
    const std::vector<std::uint8_t> garbage(777, 0xA5);
    ASSERT_TRUE(garbler.SendRaw(garbage));
    // The staller and the garbler are still connected here, the latter with its reply unread, as
    // both objects live until the test ends.
    EXPECT_EQ(client_.ReadEcByte(0x0010), 0x0B);
}

TEST_P(DaemonTest, StopRemovesTheDevice) {
    Start();
    client_.Close();
    const std::string device = daemon_->DevicePath();
    // Without this check, a device file that was never there would pass for one that Stop removed.
    ASSERT_TRUE(std::filesystem::exists(device));
    EXPECT_TRUE(daemon_->Stop());
    EXPECT_FALSE(std::filesystem::exists(device));
    EXPECT_FALSE(std::filesystem::exists(daemon_->ControlPath()));
}

// The expected mode depends on the machine: where a group named orvane exists, the socket belongs
// to it with 0660, otherwise it is 0600. Other accounts get no access in either case.
TEST_P(DaemonTest, DeviceIsForTheDaemonUserOrItsGroupOnly) {
    Start();
    struct stat info {};
    ASSERT_EQ(stat(daemon_->DevicePath().c_str(), &info), 0);
    if (const group* g = getgrnam("orvane"); g != nullptr) {
        // The mask drops the file type bits that st_mode carries beside the permissions.
        EXPECT_EQ(info.st_mode & 0777, 0660u);
        EXPECT_EQ(info.st_gid, g->gr_gid);
    } else {
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// Runs each test above once per build, with the version and write mark expected of that build.
INSTANTIATE_TEST_SUITE_P(Builds, DaemonTest,
                         ::testing::Values(BuildCase{DriverBuild::X64, "V1.4", true},
                                           BuildCase{DriverBuild::X86, "V1.2", false}),
                         [](const auto& param) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name comes from the build; the dot in "V1.4" would not be accepted.
                             return param.param.build == DriverBuild::X64 ? std::string("x64")
                                                                          : std::string("x86");
                         });

}  // namespace
}  // namespace orvane::testing
