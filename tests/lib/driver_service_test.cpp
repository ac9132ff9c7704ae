// The start and installation procedures over a scripted service manager: which boxes the user
// sees, in which order and with which icon, what reaches the trace, and the result.
#include "driver_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fake_service_manager.h"
#include "platform/testing/message_box_recorder.h"
#include "platform/testing/trace_capture.h"
#include "service_texts.h"
#include "temp_root.h"

namespace {

namespace texts = quenta::texts;
using platform::testing::FakeServiceManager;
using quenta::testing::TempRoot;

// The relative name puts the file in the current directory, so tests call this once their TempRoot
// exists. The temporary stream closes at the end of the statement, so the text is on disk before
// the procedure under test looks for it.
void PutDriverFile() {
    std::ofstream("orvane.sys") << "driver image";
}

// One scripted run of StartDriverService: how the service manager answers, whether there is a
// driver file to copy, and what must come out.
struct Case {
    const char* name;
    // Runs on the fresh fake before the procedure starts; an empty lambda keeps the fake's
    // defaults, under which the service is not registered yet.
    std::function<void(FakeServiceManager&)> script;
    bool driverInWorkDir;
    // The complete list in order: an extra box fails the case, and an empty list means that no box
    // may appear.
    std::vector<std::string> boxes;
    std::vector<std::string> trace;  // lines that must appear, in this order
    bool started;
};

// The kM texts are expected in message boxes, the kD texts in the trace. As std::string they
// compare by content with the recorded texts.
const std::string kM1 = texts::kNoManagerRights, kM2 = texts::kNoServiceRights,
                  kM3 = texts::kInvalidServiceName, kM4 = texts::kInstalling, kM5 = texts::kCopying,
                  kM6 = texts::kInstalled, kM7 = texts::kAlreadyInstalled,
                  kM8 = texts::kCreateFailed, kM9 = texts::kDone, kM10 = texts::kAlreadyRunning,
                  kM11 = texts::kStartFailed, kD1 = texts::kNoSystemDirectory,
                  kD2 = texts::kCopyFailed, kD3 = texts::kStarted;

// GoogleTest builds a new fixture for each case, so boxes, trace lines and service state never
// carry over to the next one. Members are built in the order declared and destroyed in reverse, so
// root_ exists before the others and outlasts them.
class StartProcedure : public ::testing::TestWithParam<Case> {
  protected:
    TempRoot root_;
    platform::testing::MessageBoxRecorder boxes_;
    platform::testing::TraceCapture trace_;
    FakeServiceManager services_;
};

TEST_P(StartProcedure, ShowsItsStepsAndEnds) {
    const Case& c = GetParam();
    c.script(services_);
    if (c.driverInWorkDir)
        PutDriverFile();

    EXPECT_EQ(quenta::StartDriverService(), c.started);

    EXPECT_EQ(boxes_.Texts(), c.boxes);
    for (const auto& box : boxes_.Shown()) {
        EXPECT_EQ(box.caption, "Quenta");
        EXPECT_EQ(box.buttons, platform::MessageButtons::Ok);
        // Only the failed start asks with a question mark; the other boxes, failures such as kM1
        // included, carry the information icon.
        const auto icon =
            box.text == kM11 ? platform::MessageIcon::Question : platform::MessageIcon::Information;
        EXPECT_EQ(box.icon, icon) << box.text;
    }
    const auto lines = trace_.Lines();
    // Each search begins at the previous match, which enforces the order but lets other lines
    // stand in between. After a missing line the position stays at the end, so the expected lines
    // that follow are reported missing too.
    auto from = lines.begin();
    for (const auto& expected : c.trace) {
        from = std::find(from, lines.end(), expected);
        EXPECT_NE(from, lines.end()) << "missing trace line: " << expected;
    }
    EXPECT_EQ(services_.OpenHandles(), 0u) << "a service handle was left open";
}

// NeverInstalled shows the full path: kM4 and kM9 come from the start procedure and enclose kM5
// and kM6 from the installation, then the start leaves kD3 in the trace.
INSTANTIATE_TEST_SUITE_P(
    Flows, StartProcedure,
    ::testing::Values(
        Case{"NeverInstalled", [](FakeServiceManager&) {}, true, {kM4, kM5, kM6, kM9}, {kD3}, true},
        Case{"ManagerRefusesAccess",
             [](FakeServiceManager& s) { s.managerError = 5; },
             true,
             {kM1},
             {},
             false},
        Case{"ManagerUnavailableOtherwise",
             [](FakeServiceManager& s) { s.managerError = 1065; },
             true,
             {},
             {std::string(texts::kManagerUnavailable) + "1065"},
             false},
        Case{"ServiceRefusesAccess",
             [](FakeServiceManager& s) {
                 s.registered = true;
                 // A refused open ends the procedure: neither an installation nor a start is
                 // tried, so kM2 is the only box.
                 s.openServiceErrors = {5};
             },
             true,
             {kM2},
             {},
             false},
        Case{"ServiceNameRejected",
             [](FakeServiceManager& s) { s.openServiceErrors = {123}; },
             true,
             {kM3},
             {},
             false},
        Case{"RegisteredButStopped",
             [](FakeServiceManager& s) { s.registered = true; },
             true,
             {},
             {kD3},
             true},
        Case{"AlreadyRunning",
             [](FakeServiceManager& s) {
                 s.registered = true;
                 // Error 1056 from the start still counts as started: the user sees kM10 and the
                 // result is true.
                 s.startError = 1056;
             },
             true,
             {kM10},
             {},
             true},
        Case{"StartFailsUnexpectedly",
             [](FakeServiceManager& s) {
                 s.registered = true;
                 s.startError = 1067;
             },
             true,
             {kM11},
             {},
             false},
        // Nothing copied: no "Driver successfully installed".
        Case{"DriverFileMissing",
             [](FakeServiceManager& s) { s.startError = 2; },
             false,
             {kM4, kM5, kM9, kM11},
             {kD2},
             false},
        // Another process registered the service between our open and our create, and
        // started it before us.
        Case{"LoserOfTheRace",
             [](FakeServiceManager& s) {
                 s.registered = true;
                 // The open answers 1060 although the service is registered, which sends the
                 // procedure into the installation. The create then finds the service there (kM7),
                 // and the start answers 1056, so kM10 follows and the result is true.
                 s.openServiceErrors = {1060};
                 s.startError = 1056;
             },
             true,
             {kM4, kM5, kM7, kM9, kM10},
             {},
             true},
        Case{"CreateFailsOtherwise",
             [](FakeServiceManager& s) { s.createError = 1072; },
             true,
             {kM4, kM5, kM8, kM9},
             {std::string(texts::kStillNotInstalled) + "1060"},
             false},
        Case{"ServiceUnavailableOtherwise",
             [](FakeServiceManager& s) { s.openServiceErrors = {1072}; },
             true,
             {},
             {std::string(texts::kServiceUnavailable) + "1072"},
             false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(InstallProcedure, CopiesTheDriverAndRegistersTheKernelDriverService) {
    TempRoot root;
    platform::testing::MessageBoxRecorder boxes;
    FakeServiceManager services;
    PutDriverFile();
    quenta::InstallDriverService();
    std::ifstream copied(root.DriverFile());
    std::string content;
    std::getline(copied, content);
    EXPECT_EQ(content, "driver image");
    // An assertion that stops the test, because the lines below dereference the optional.
    ASSERT_TRUE(services.created.has_value());
    EXPECT_EQ(services.created->name, "ORVANE");
    EXPECT_EQ(services.created->displayName, "ORVANE");
    EXPECT_EQ(services.created->desiredAccess, platform::kServiceAllAccess);
    EXPECT_EQ(services.created->serviceType, platform::kServiceKernelDriver);
    EXPECT_EQ(services.created->startType, 3u);
    EXPECT_EQ(services.created->errorControl, platform::kServiceErrorNormal);
    EXPECT_EQ(services.created->binaryPath, "System32\\Drivers\\orvane.sys");
    // Called directly, the installation shows just its own boxes, without kM4 and kM9.
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{kM5, kM6}));
}

// The copy target is built in a 261-character buffer: a system directory that does not fit,
// or that leaves no room for the file name, skips the copy with D1 instead of overrunning it;
// the service is registered, but nothing copied is not reported installed.
TEST(InstallProcedure, ASystemDirectoryTooLongForTheBufferSkipsTheCopy) {
    // With 250 characters the directory itself fits, but a separator, the 10 characters of
    // orvane.sys and the terminator already make 262, one more than the buffer holds. With 300 the
    // directory alone is too long.
    for (const std::size_t length : {250u, 300u}) {
        TempRoot root;
        platform::testing::MessageBoxRecorder boxes;
        platform::testing::TraceCapture trace;
        FakeServiceManager services;
        std::string longDir = root.Root() + "/";
        // Pads the path to exactly the wanted length: a root of 30 characters with its slash gets
        // 220 more for 250. The root must be shorter than that, or the unsigned subtraction wraps.
        longDir += std::string(length - longDir.size(), 'd');
        setenv("ORVANE_SYSTEM_DIR", longDir.c_str(), 1);
        PutDriverFile();
        quenta::InstallDriverService();
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{kD1}) << length;
        // Not even kM5 appears, so the length is checked before the copy is announced.
        EXPECT_TRUE(boxes.Texts().empty()) << length;
        EXPECT_TRUE(services.created.has_value());
    }
}

// An empty driver file (a failed download, a full disk) copies nothing: the driver in place
// stays, and the installation is not reported a success.
TEST(InstallProcedure, AnEmptyDriverFileCopiesNothingAndReportsNoSuccess) {
    TempRoot root;
    platform::testing::MessageBoxRecorder boxes;
    platform::testing::TraceCapture trace;
    FakeServiceManager services;
    // An output stream creates a file but no folders, so the target's parent must exist before the
    // earlier driver is written.
    std::filesystem::create_directories(std::filesystem::path(root.DriverFile()).parent_path());
    std::ofstream(root.DriverFile()) << "earlier driver\n";
    std::ofstream(quenta::kDriverSourceFile).flush();  // empty
    quenta::InstallDriverService();
    std::ifstream kept(root.DriverFile());
    std::string content;
    // Had the copy truncated the target, this read would leave the string empty.
    std::getline(kept, content);
    EXPECT_EQ(content, "earlier driver");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{kD2});
    // The copy is announced before it fails, so kM5 appears, but kM6 does not follow.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kM5});
    EXPECT_TRUE(services.created.has_value()) << "registered for the driver in place";
}

}  // namespace
