// The real `tesl --headless` recording the real daemon on an ageing simulated EC, and the real
// `tesl --history` and `tesl --health` reading what it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "manager/history/history_store.h"
#include "tests/core/support/child_process.h"
#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"

namespace tesl::history {
namespace {

using testing::ChildProcess;
using testing::Joined;

// Reads the whole scenario into a string, because the simulated environment is given the text and
// not a path. A file that cannot be opened gives an empty string without an error here.
std::string AgeingScenario() {
    std::ifstream in(orvane::testing::SimDaemon::ScenarioPath("ageing.scn"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Steps on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Counts lines and not matches: a line that holds the text twice adds one.
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& what) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(what) != std::string::npos ? 1 : 0;
    return count;
}

// Runs the real programs against a simulated daemon that lives as long as the test, so a second
// start within one test meets the same packs. Settings reach the programs through the environment
// they inherit, which is why they are set before a child starts.
class HistoryProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        setenv("TESL_HISTORY_PERIOD", "1", 1);
        // A value from the caller's own environment would reach the child as well, so it is
        // cleared for the test.
        unsetenv("TESL_HISTORY");
    }
    void TearDown() override { unsetenv("TESL_HISTORY_PERIOD"); }

    // Runs a `tesl` command to its end; its standard output.
    std::string Run(const std::vector<std::string>& args, int* status = nullptr) {
        std::vector<std::string> argv{TESL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv);
        // The output is collected after this wait. When there is no exit code, the status becomes
        // -1, which no check for success accepts.
        const auto exit = child.WaitForExit(std::chrono::seconds(30));
        if (status != nullptr)
            *status = exit.value_or(-1);
        return Joined(child.Lines());
    }
    // Waits until `count` more status lines came.
    static bool StatusLines(ChildProcess& tesl, int count) {
        // The status lines serve as the clock of these tests: waiting for output instead of a
        // fixed time lets a slow machine take longer without failing.
        for (int i = 0; i < count; ++i) {
            if (!tesl.WaitForLine("| total "))
                return false;
        }
        return true;
    }
    std::string Path() const { return folders.Dir() / "data/Zav/history.sqlite"; }

    testing::SimEcEnvironment env{AgeingScenario()};
    testing::UserFolders folders;
};

// A wearing pack's falling capacity is recorded, the swap of a pack starts a new line, and the
// command line prints both, the figures included.
TEST_F(HistoryProgram, RecordsTheWearAndStartsANewLineForASwappedPack) {
    {
        // The inner block ends the recording program before its database is read.
        ChildProcess tesl({TESL_BINARY, "--headless"});
        // 12 lines here and 3 and 4 below make 19, which leaves room for the 10 or more rows asked
        // of pack A.
        ASSERT_TRUE(StatusLines(tesl, 12)) << Joined(tesl.Lines());
        ASSERT_EQ(env.Control("pack B remove"), "ok");
        // The program has to see the empty slot for a while, or the removal would leave no row
        // with the cause "removed", which the JSON check looks for.
        ASSERT_TRUE(StatusLines(tesl, 3)) << Joined(tesl.Lines());
        // The pack is changed while it is out and inserted last, so the first reading after the
        // insertion already shows the new pack and not a mix of both.
        for (const char* command :
             {"pack B cycles 0", "pack B full 7800", "pack B wear 0", "pack B insert"})
            ASSERT_EQ(env.Control(command), "ok") << command;
        ASSERT_TRUE(StatusLines(tesl, 4)) << Joined(tesl.Lines());
        tesl.Signal(SIGTERM);
        ASSERT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());
        // Lines that begin with "History:" report trouble with the recording, so a normal run must
        // print none.
        EXPECT_EQ(CountLines(tesl.Lines(), "History:"), 0u) << Joined(tesl.Lines());
    }

    auto opened = HistoryStore::Open(Path(), OpenMode::ReadOnly);
    ASSERT_TRUE(opened.store) << opened.problem;
    const auto lines = opened.store->Lines();
    ASSERT_EQ(lines.size(), 4u);  // A, B, C, the new B
    EXPECT_EQ(lines[3].slot, PackId::B);
    // The range from 0 to INT64_MAX takes in the rows of all times.
    const auto a = opened.store->Rows({lines[0].id, 0, INT64_MAX, Resolution::Minute});
    ASSERT_GE(a.size(), 10u);
    EXPECT_LT(a.back().fullChargeCapacity.mean, a.front().fullChargeCapacity.mean)
        << "pack A wears 40 mAh a cycle";
    EXPECT_GT(a.back().cycleCount.mean, a.front().cycleCount.mean);
    const auto newB = opened.store->Rows({lines[3].id, 0, INT64_MAX, Resolution::Minute});
    ASSERT_FALSE(newB.empty());
    EXPECT_EQ(newB.front().cause, RowCause::Inserted);
    // Not exactly 0, because the ageing simulation may add to the count before the first row is
    // taken.
    EXPECT_LE(newB.front().cycleCount.mean, 1);

    int status = -1;
    const std::string json = Run({"--history", "--pack", "B", "--format", "json"}, &status);
    EXPECT_EQ(status, 0) << json;
    // One "line" key for the old pack B and one for the new.
    EXPECT_EQ(Count(json, "\"line\":"), 2u) << json;
    EXPECT_NE(json.find("\"cause\":\"removed\""), std::string::npos) << json;
    const std::string csv = Run({"--history", "--pack", "A"}, &status);
    EXPECT_EQ(status, 0);
    // Each stored row and the header end in a newline. The numbers can agree because the recorder
    // has exited and adds nothing between the two reads.
    EXPECT_EQ(Count(csv, "\n"), a.size() + 1) << csv;
    const std::string health = Run({"--health"}, &status);
    EXPECT_EQ(status, 0) << health;
    EXPECT_EQ(Count(health, "Pack B ("), 2u) << health;
    EXPECT_NE(health.find("capacity:"), std::string::npos) << health;
}

// Killed while it records: the database opens cleanly afterwards, holds what was written up
// to the kill, and the next start goes on with the same lines.
TEST_F(HistoryProgram, AKilledProgramLeavesADatabaseThatOpensCleanly) {
    std::size_t rowsBeforeKill = 0;
    {
        ChildProcess tesl({TESL_BINARY, "--headless"});
        ASSERT_TRUE(StatusLines(tesl, 6)) << Joined(tesl.Lines());
        // A reader beside the running writer.
        auto reading = HistoryStore::Open(Path(), OpenMode::ReadOnly);
        ASSERT_TRUE(reading.store) << reading.problem;
        // Counted while the program still writes, so the sum is a lower bound: more rows may
        // arrive before the kill. That is why the later comparison is "at least" and not "equal".
        for (const PackLine& line : reading.store->Lines())
            rowsBeforeKill +=
                reading.store->Rows({line.id, 0, INT64_MAX, Resolution::Minute}).size();
        // SIGKILL cannot be caught, so the program gets no chance to flush or close anything. A
        // death by signal gives no exit code, hence the empty result.
        tesl.Signal(SIGKILL);
        EXPECT_FALSE(tesl.WaitForExit().has_value());
    }
    // With no rows before the kill, the comparison after it would hold whatever was lost.
    ASSERT_GT(rowsBeforeKill, 0u);

    sqlite3* db = nullptr;
    // Opened with SQLite itself and for writing, so that it can recover what the killed writer
    // left. Without the create flag a file that is not there is an error, not a new empty database
    // that would pass the check.
    ASSERT_EQ(sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string check;
    // A sound database gives the single row "ok", a damaged one gives rows that describe the
    // faults. All rows are joined, so further text spoils the comparison, and a failed call leaves
    // the string empty and fails it too.
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
            // Any other value would make SQLite stop the query.
            return 0;
        },
        &check, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(check, "ok");

    auto opened = HistoryStore::Open(Path(), OpenMode::ReadOnly);
    ASSERT_TRUE(opened.store) << opened.problem;
    std::size_t rowsAfter = 0;
    for (const PackLine& line : opened.store->Lines())
        rowsAfter += opened.store->Rows({line.id, 0, INT64_MAX, Resolution::Minute}).size();
    EXPECT_GE(rowsAfter, rowsBeforeKill);
    const std::size_t linesBefore = opened.store->Lines().size();
    // Closes the reader before the next program starts on the file.
    opened.store.reset();

    ChildProcess next({TESL_BINARY, "--headless"});
    ASSERT_TRUE(StatusLines(next, 3)) << Joined(next.Lines());
    next.Signal(SIGTERM);
    ASSERT_EQ(next.WaitForExit(), 0) << Joined(next.Lines());
    EXPECT_EQ(CountLines(next.Lines(), "History:"), 0u) << Joined(next.Lines());
    auto again = HistoryStore::Open(Path(), OpenMode::ReadOnly);
    ASSERT_TRUE(again.store) << again.problem;
    // The packs stayed in their slots, so the restarted program must recognise them; a pack it
    // failed to match would add a line.
    EXPECT_EQ(again.store->Lines().size(), linesBefore) << "the packs' lines go on";
}

// On a read-only or a full file system (a small tmpfs in a mount namespace of the test's own)
// the history's trouble is said once, and the status lines, the monitoring, go on.
TEST_F(HistoryProgram, AReadOnlyOrFullFileSystemKeepsMonitoringGoing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const std::string zav = folders.Dir() / "data/Zav";
    // The mount point has to exist before the script mounts over it.
    std::filesystem::create_directories(zav);
    struct Case {
        const char* mode;
        const char* said;
    };
    for (const Case c : {Case{"ro", "Read-only file system"}, Case{"full", "disk is full"}}) {
        SCOPED_TRACE(c.mode);
        // `set -e` stops the script when a mount fails, so the program never starts on the plain
        // folder. Making the mounts private keeps the tmpfs from spreading outside the namespace.
        // dd runs until no space is left and then fails, which `|| true` allows. `exec` puts the
        // program in the shell's place, so SIGTERM and the exit code belong to it.
        const std::string script =
            std::string("set -e; mount --make-rprivate /; mount -t tmpfs -o size=128k tmpfs \"") +
            zav + "\"; " +
            (std::string(c.mode) == "ro"
                 ? "mount -o remount,ro \"" + zav + "\"; "
                 : "dd if=/dev/zero of=\"" + zav + "/filler\" bs=4k 2>/dev/null || true; ") +
            "exec \"" + TESL_BINARY + "\" --headless";
        ChildProcess tesl({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", script});
        ASSERT_TRUE(tesl.WaitForLine("History: ")) << Joined(tesl.Lines());
        ASSERT_TRUE(StatusLines(tesl, 6)) << Joined(tesl.Lines());
        tesl.Signal(SIGTERM);
        ASSERT_EQ(tesl.WaitForExit(), 0) << Joined(tesl.Lines());
        // Six status lines passed since the message, so a count of one shows that it is not
        // repeated as the ticks go on.
        EXPECT_EQ(CountLines(tesl.Lines(), "History: "), 1u) << Joined(tesl.Lines());
        EXPECT_EQ(CountLines(tesl.Lines(), "monitoring goes on without recording"), 1u)
            << Joined(tesl.Lines());
        // The reason has to be in the message, which tells the read-only case from the full one.
        EXPECT_EQ(CountLines(tesl.Lines(), c.said), 1u) << Joined(tesl.Lines());
        EXPECT_GE(CountLines(tesl.Lines(), "| total "), 6u);
    }
    EXPECT_FALSE(std::filesystem::exists(zav + "/history.sqlite"))
        << "nothing of the namespace's tmpfs reached the test's folder";
}

}  // namespace
}  // namespace tesl::history
