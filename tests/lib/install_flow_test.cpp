// The driver installation end to end: Quenta_Open in a temporary machine root with the real
// built-in service manager starting the real orvane.sys on the simulated EC.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/trace_capture.h"
#include "quenta.h"
#include "service_texts.h"
#include "sim_daemon.h"
#include "temp_root.h"

namespace {

namespace texts = quenta::texts;
using orvane::testing::DriverBuild;
using orvane::testing::SimDaemon;
using quenta::testing::TempRoot;

// Matches a whole trace line, so a line that merely contains the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A failed call gives the text "failed" instead of a version, so a comparison with "V1.4" fails
// with a readable message. Both buffers start zeroed, and the conversion to a string stops at the
// first zero byte.
std::string DriverVersion(QuentaHandle handle) {
    char driver[10] = {};
    char library[5] = {};
    if (GetECDriverDllVersion(handle, driver, library) == 0)
        return "failed";
    return driver;
}

class InstallFlow : public ::testing::Test {
  protected:
    // Installs and starts the driver once, silently, as a first Quenta_Open would.
    void InstallAndStart() {
        // Takes the installation messages of this first open. A test that checks boxes creates its
        // own recorder after this helper returns, so these are not among the ones it sees.
        platform::testing::MessageBoxRecorder quiet;
        root_.PlaceDriverInWorkDir(SimDaemon::DaemonBinary(DriverBuild::X64));
        const QuentaHandle handle = Quenta_Open();
        ASSERT_NE(handle, nullptr);
        // Closing the handle does not stop the service. One test depends on finding it still
        // running, and another has to stop it explicitly.
        Quenta_Close(handle);
    }

    // gtest builds a new fixture object for each test, so every test gets its own root and no
    // installation carries over.
    TempRoot root_;
};

TEST_F(InstallFlow, NeverInstalledDriverIsCopiedRegisteredStartedAndOpened) {
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::TraceCapture trace;
    root_.PlaceDriverInWorkDir(SimDaemon::DaemonBinary(DriverBuild::X64));

    const QuentaHandle handle = Quenta_Open();
    ASSERT_NE(handle, nullptr) << Quenta_GetLastError();

    // Comparing the whole list fixes the number and the order of the boxes: an extra question box
    // or a missing step fails here.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{texts::kInstalling, texts::kCopying,
                                                       texts::kInstalled, texts::kDone}));
    for (const auto& box : boxes.Shown()) {
        EXPECT_EQ(box.icon, platform::MessageIcon::Information);
        EXPECT_EQ(box.caption, "Quenta");
    }
    const auto lines = trace.Lines();
    EXPECT_EQ(lines.front(), texts::kOpening);
    EXPECT_TRUE(Contains(lines, texts::kStarted));
    EXPECT_FALSE(Contains(lines, texts::kOpenFailed));
    EXPECT_TRUE(std::filesystem::exists(root_.DriverFile()));
    EXPECT_TRUE(std::filesystem::exists(root_.ServiceDb() + "/ORVANE.service"));
    EXPECT_EQ(DriverVersion(handle), "V1.4");
    // The fields are address high, address low and data, so this reads address 0x0000. The test
    // asks for a successful read and leaves the value open.
    EcByteRecord record{0x00, 0x00, 0x00};
    EXPECT_NE(ReadByte(handle, &record), 0) << Quenta_GetLastError();
    Quenta_Close(handle);
}

TEST_F(InstallFlow, RegisteredButStoppedDriverStartsWithoutAnyMessage) {
    InstallAndStart();
    TempRoot::StopDriverService();
    platform::testing::MessageBoxRecorder boxes;
    const QuentaHandle handle = Quenta_Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(DriverVersion(handle), "V1.4");
    Quenta_Close(handle);
}

TEST_F(InstallFlow, RunningServiceWithoutItsDeviceShowsM10AndTheOpenFails) {
    InstallAndStart();
    // Takes away the path but does not stop the service. The open then finds no device, and the
    // attempt to start the driver ends at "already running" instead of creating the device again.
    std::filesystem::remove(root_.DevicePath());
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::TraceCapture trace;
    EXPECT_EQ(Quenta_Open(), nullptr);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{texts::kAlreadyRunning});
    EXPECT_EQ(trace.Lines().back(), texts::kOpenFailed);
}

TEST_F(InstallFlow, MissingDriverFileIsTracedAndTheStartFailsWithTheQuestionBox) {
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::TraceCapture trace;
    EXPECT_EQ(Quenta_Open(), nullptr);
    // Nothing was copied: the installation is not reported a success.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{texts::kInstalling, texts::kCopying,
                                                       texts::kDone, texts::kStartFailed}));
    EXPECT_EQ(boxes.Shown().back().icon, platform::MessageIcon::Question);
    EXPECT_TRUE(Contains(trace.Lines(), texts::kCopyFailed));
    // The entry stays registered: once a driver file is in place, the next open starts it.
    std::filesystem::copy_file(SimDaemon::DaemonBinary(DriverBuild::X64), root_.DriverFile());
    // Created after the first open, so it holds the boxes of the second open alone. Its empty list
    // shows that the entry was found and no new installation began.
    platform::testing::MessageBoxRecorder later;
    const QuentaHandle handle = Quenta_Open();
    EXPECT_NE(handle, nullptr);
    EXPECT_TRUE(later.Shown().empty());
    Quenta_Close(handle);
}

TEST_F(InstallFlow, ADriverFileThatIsNoProgramFailsTheStartWithM11) {
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before its permissions change and before the open uses it.
    std::ofstream(root_.WorkDir() + "/orvane.sys") << "this is not a driver\n";
    // Gives the file its execute permission, so the start fails on the content and not on a
    // missing permission bit.
    std::filesystem::permissions(root_.WorkDir() + "/orvane.sys",
                                 std::filesystem::perms::owner_all);
    platform::testing::MessageBoxRecorder boxes;
    EXPECT_EQ(Quenta_Open(), nullptr);
    // Must stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(boxes.Shown().empty());
    EXPECT_EQ(boxes.Shown().back().text, texts::kStartFailed);
    EXPECT_EQ(boxes.Shown().back().icon, platform::MessageIcon::Question);
}

// Holds every process at M4 until both have seen the service missing, so that both really
// race on the registration and on the start.
class GateAtM4 final : public platform::MessageBoxBackend {
  public:
    // Keeps the two pipe ends without owning them: arrived_ is written to, go_ is read from, and
    // neither is closed here.
    GateAtM4(int arrived, int go) : arrived_(arrived), go_(go) {}
    // Records every text but stops at kInstalling alone. There it sends one byte to report its
    // arrival and waits for one byte back. It takes exactly one, so the other process finds its
    // own. After 20 seconds without a release it goes on, so a child cannot hang here forever.
    platform::MessageResult Show(const platform::MessageBoxRequest& request) override {
        texts_.push_back(request.text);
        if (request.text == texts::kInstalling) {
            const char byte = 'a';
            (void)!write(arrived_, &byte, 1);
            pollfd p{go_, POLLIN, 0};
            if (poll(&p, 1, 20000) > 0) {
                char ignored;
                (void)!read(go_, &ignored, 1);
            }
        }
        return platform::MessageResult::Ok;
    }
    // Public because the child reads it directly, after the open, to build its report.
    std::vector<std::string> texts_;

  private:
    int arrived_;
    int go_;
};

// The process to reap and the read end of its report pipe. Collect uses up both, so it may be
// called once for each run.
struct ChildRun {
    pid_t pid;
    int report;
};

// Forks a child that opens the library through the gate and reports in one string: "open" or
// "null", then each box text after a "|", then "|D3" if the trace has kStarted. The parent returns
// at once, which lets two installers run side by side.
ChildRun StartInstaller(int arrived, int go) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        GateAtM4 gate(arrived, go);
        // Set after the fork, so the parent keeps its own backend.
        platform::SetMessageBoxBackend(&gate);
        platform::testing::TraceCapture trace;
        const QuentaHandle handle = Quenta_Open();
        // A handle alone is not enough for "open": the driver behind it must also answer the
        // version query.
        std::string out = handle != nullptr && DriverVersion(handle) == "V1.4" ? "open" : "null";
        for (const auto& t : gate.texts_)
            out += "|" + t;
        if (Contains(trace.Lines(), texts::kStarted))
            out += "|D3";
        (void)!write(report[1], out.data(), out.size());
        // Leaves without unwinding, so the child does not run the rest of the test or the
        // destructors of its copy of the fixture.
        _exit(0);
    }
    // The parent must drop its write end, or Collect would not see the end of the pipe when the
    // child exits. It also keeps the next child from inheriting it.
    close(report[1]);
    return {pid, report[0]};
}

// Reads until the child closes the pipe, a read fails, or 30 seconds pass without data; the limit
// starts anew with each poll. The child is reaped after the reading, because one blocked on a full
// pipe could not exit.
std::string Collect(const ChildRun& run) {
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{run.report, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t n = read(run.report, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(run.report);
    int status = 0;
    waitpid(run.pid, &status, 0);
    return out;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The needle must not be empty,
// as the search would then stay at the same position.
int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

TEST_F(InstallFlow, TwoProcessesInstallingAtOnceBothEndWithTheDeviceOpen) {
    root_.PlaceDriverInWorkDir(SimDaemon::DaemonBinary(DriverBuild::X64));
    int arrived[2], go[2];
    ASSERT_EQ(pipe(arrived), 0);
    ASSERT_EQ(pipe(go), 0);
    const ChildRun first = StartInstaller(arrived[1], go[0]);
    const ChildRun second = StartInstaller(arrived[1], go[0]);
    int seen = 0;
    // Takes one byte per round, so two arrivals already waiting in the pipe still count as two. A
    // timeout leaves the loop with fewer, and the test goes on to release whoever is waiting.
    while (seen < 2) {
        pollfd p{arrived[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char byte;
        if (read(arrived[0], &byte, 1) == 1)
            ++seen;
    }
    EXPECT_EQ(seen, 2);
    // One byte for each child, written in a single call so that both are released together.
    const char release[2] = {'g', 'g'};
    ASSERT_EQ(write(go[1], release, 2), 2);
    const std::string a = Collect(first);
    const std::string b = Collect(second);
    for (int fd : {arrived[0], arrived[1], go[0], go[1]})
        close(fd);

    EXPECT_TRUE(a.starts_with("open|")) << a;
    EXPECT_TRUE(b.starts_with("open|")) << b;
    // The counts run over both reports because either process may win each race. One must install
    // and the other find the entry present; one must start the driver and the other find it
    // running. The winner of the first race need not win the second.
    const std::string both = a + "\n" + b;
    EXPECT_EQ(Count(both, texts::kInstalled), 1) << both;
    EXPECT_EQ(Count(both, texts::kAlreadyInstalled), 1) << both;
    EXPECT_EQ(Count(both, "|D3"), 1) << both;
    EXPECT_EQ(Count(both, texts::kAlreadyRunning), 1) << both;
}

}  // namespace
