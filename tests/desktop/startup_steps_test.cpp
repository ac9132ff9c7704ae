// The start-up steps without a window: program folder, Language listing and lookup, the image
// base folder with its fallback, and the driver file.
#include "manager/desktop/startup_steps.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/core/support/temp_dir.h"
#include "tests/lib/run_as_user.h"

namespace tesl {
namespace {

namespace fs = std::filesystem;
using tesl::testing::TempDir;

// Makes the missing parent folders first, because an ofstream creates only the file itself. The
// stream is a temporary, so the file is flushed and closed before the function returns; existing
// content is replaced.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// need absence ask fs::exists instead.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FolderCase {
    const char* program;
    const char* folder;
};

class ProgramFolder : public ::testing::TestWithParam<FolderCase> {};

// File names are appended straight to this folder, so a bare "tesl" has to give "./" and "/tesl"
// must give "/", not "//".
TEST_P(ProgramFolder, EndsWithExactlyOneSeparator) {
    EXPECT_EQ(ProgramFolderOf(GetParam().program), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramFolder,
                         ::testing::Values(FolderCase{"/opt/tesl/bin/tesl", "/opt/tesl/bin/"},
                                           FolderCase{"/tesl", "/"},
                                           FolderCase{"/usr/bin/tesl", "/usr/bin/"},
                                           FolderCase{"tesl", "./"}));

// Vietnamese is created before English, so the expected order cannot come from creation order. The
// stray README.txt stays in the list: entries are not filtered down to folders.
TEST(LanguageEntries, FilesAndFoldersSortedByNameWithoutDotEntries) {
    TempDir dir;
    fs::create_directories(dir / "Language/Vietnamese");
    fs::create_directories(dir / "Language/English");
    WriteFile(dir / "Language/README.txt", "a stray file");
    const std::vector<std::string> entries = ListLanguageEntries(dir / "Language");
    EXPECT_EQ(entries, (std::vector<std::string>{"English", "README.txt", "Vietnamese"}));
}

TEST(LanguageEntries, MissingFolderHasNone) {
    TempDir dir;
    EXPECT_TRUE(ListLanguageEntries(dir / "Language").empty());
}

// The index counts from zero, so 1 picks Vietnamese. The path is joined as text, which keeps the
// "/./" in the result.
TEST(ImageBaseFolder, LanguageOneReadsBelowTheSecondEntry) {
    const ImageBaseChoice choice =
        ChooseImageBaseFolder("/opt/tesl/./Language", {"English", "Vietnamese"}, 1);
    ASSERT_TRUE(choice.imageBaseFolder);
    EXPECT_EQ(*choice.imageBaseFolder, "/opt/tesl/./Language/Vietnamese");
    EXPECT_EQ(choice.entryIndex, 1);
    EXPECT_FALSE(choice.fellBack);
}

TEST(ImageBaseFolder, AStrayFileShiftsTheEntriesThatFollowIt) {
    TempDir dir;
    fs::create_directories(dir / "Language/English");
    fs::create_directories(dir / "Language/Vietnamese");
    WriteFile(dir / "Language/Notes", "x");  // sorts between the two
    const auto entries = ListLanguageEntries(dir / "Language");
    // The sorted list is English, Notes, Vietnamese, so index 1 now lands on Notes. It is a plain
    // file, yet it is chosen like any other entry.
    const ImageBaseChoice choice = ChooseImageBaseFolder(dir / "Language", entries, 1);
    ASSERT_TRUE(choice.imageBaseFolder);
    EXPECT_EQ(*choice.imageBaseFolder, dir / "Language/Notes");
}

// The expected entryIndex is 0 when the first entry stands in, and -1 when there is no entry to
// use.
struct FallbackCase {
    const char* name;
    std::vector<std::string> entries;
    std::int32_t iLanguage;
    int entryIndex;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageBaseFallback : public ::testing::TestWithParam<FallbackCase> {};

// A row with a non-negative entryIndex must have at least one entry, because the expected path is
// built from entries.front().
TEST_P(ImageBaseFallback, AnIndexWithoutEntryFallsBackToTheFirstOrToNoImages) {
    const FallbackCase& c = GetParam();
    const ImageBaseChoice choice = ChooseImageBaseFolder("/p/./Language", c.entries, c.iLanguage);
    EXPECT_TRUE(choice.fellBack);
    EXPECT_EQ(choice.entryIndex, c.entryIndex);
    if (c.entryIndex < 0) {
        EXPECT_FALSE(choice.imageBaseFolder);
    } else {
        // Stops the test here when no folder was chosen, since the next line dereferences the
        // optional.
        ASSERT_TRUE(choice.imageBaseFolder);
        EXPECT_EQ(*choice.imageBaseFolder, "/p/./Language/" + c.entries.front());
    }
}

// With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. In NoEntries
// even index 0 has nothing behind it. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBaseFallback,
    ::testing::Values(FallbackCase{"PastTheEnd", {"English", "Vietnamese"}, 2, 0},
                      FallbackCase{"Negative", {"English", "Vietnamese"}, -1, 0},
                      FallbackCase{"OneEntryOnly", {"English"}, 1, 0},
                      FallbackCase{"NoEntries", {}, 0, -1}),
    [](const auto& param) { return std::string(param.param.name); });

// The checks share one growing tree, so their order matters: the installed folder has to be looked
// up before a Language folder exists beside the program, because that one takes precedence.
TEST(LanguageFolder, BesideTheProgramFirstThenTheInstalledDataFolder) {
    TempDir dir;
    fs::create_directories(dir / "prefix/bin");
    fs::create_directories(dir / "prefix/share/tesl/Language/English");
    fs::create_directories(dir / "configured/Language/English");
    const std::string programFolder = dir / "prefix/bin/";
    // Installed: <prefix>/share/tesl/Language beside the program's bin folder.
    EXPECT_EQ(FindLanguageFolder(programFolder, dir / "configured/Language"),
              dir / "prefix/share/tesl/Language");
    // Build tree: the Language folder beside the program wins.
    fs::create_directories(dir / "prefix/bin/Language/English");
    EXPECT_EQ(FindLanguageFolder(programFolder, dir / "configured/Language"),
              programFolder + "./Language");
    // Neither beside the program nor in its prefix: the configured data folder.
    fs::create_directories(dir / "elsewhere/bin");
    EXPECT_EQ(FindLanguageFolder(dir / "elsewhere/bin/", dir / "configured/Language"),
              dir / "configured/Language");
    // With no candidate on disk the result is an empty string, not the configured path that was
    // passed in.
    EXPECT_EQ(FindLanguageFolder(dir / "elsewhere/bin/", dir / "missing"), "");
}

// Redirects the system folder into a temporary one through ORVANE_SYSTEM_DIR, so the copy step
// works on test files. Only bin/ is made here; System32 does not exist until a test or the step
// itself creates it.
class DriverFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = getenv("ORVANE_SYSTEM_DIR");
        // Copied into a string before setenv runs, because changing the variable may invalidate
        // the pointer that getenv returned.
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("ORVANE_SYSTEM_DIR", (dir_ / "System32").c_str(), 1);
        programFolder_ = dir_ / "bin/";
        fs::create_directories(programFolder_);
    }
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was unset is removed again rather than left empty.
    void TearDown() override {
        if (saved_)
            setenv("ORVANE_SYSTEM_DIR", saved_->c_str(), 1);
        else
            unsetenv("ORVANE_SYSTEM_DIR");
    }
    // The target name is lower case whichever spelling the source file had.
    std::string Target() const { return dir_ / "System32/Drivers/orvane.sys"; }

    TempDir dir_;
    std::string programFolder_;
    std::optional<std::string> saved_;
};

TEST_F(DriverFile, MissingFileIsCopiedFromTheProgramFolder) {
    WriteFile(programFolder_ + "ORVANE.sys", "driver image");
    const DriverFileResult result = CopyDriverFileIfMissing(programFolder_);
    EXPECT_EQ(result, DriverFileResult::Copied);
    EXPECT_EQ(ReadFile(Target()), "driver image");
    EXPECT_STREQ(DriverFileMessage(result), "copy ORVANE.sys to drivers");
}

TEST_F(DriverFile, TheBuildsLowerCaseNameIsTakenWhenTheUpperCaseOneIsMissing) {
    WriteFile(programFolder_ + "orvane.sys", "built daemon");
    EXPECT_EQ(CopyDriverFileIfMissing(programFolder_), DriverFileResult::Copied);
    EXPECT_EQ(ReadFile(Target()), "built daemon");
}

// bin/ holds neither spelling here, so the file comes from sbin/, the sibling of the program
// folder.
TEST_F(DriverFile, AnInstalledTreeCopiesTheDaemonOfItsSbinFolder) {
    WriteFile(dir_ / "sbin/orvane.sys", "installed daemon");
    EXPECT_EQ(CopyDriverFileIfMissing(programFolder_), DriverFileResult::Copied);
    EXPECT_EQ(ReadFile(Target()), "installed daemon");
}

TEST_F(DriverFile, AnExistingFileIsLeftUntouchedEvenWhenItDiffers) {
    WriteFile(programFolder_ + "ORVANE.sys", "new driver");
    WriteFile(Target(), "installed driver");
    // The time stamp is taken before the step so that a rewrite of the target shows up as well as
    // changed content.
    const auto before = fs::last_write_time(Target());
    const DriverFileResult result = CopyDriverFileIfMissing(programFolder_);
    EXPECT_EQ(result, DriverFileResult::AlreadyPresent);
    EXPECT_EQ(ReadFile(Target()), "installed driver");
    EXPECT_EQ(fs::last_write_time(Target()), before);
    EXPECT_STREQ(DriverFileMessage(result), "");
}

TEST_F(DriverFile, NoSourceFailsWithTheFailText) {
    const DriverFileResult result = CopyDriverFileIfMissing(programFolder_);
    EXPECT_EQ(result, DriverFileResult::CopyFailed);
    EXPECT_STREQ(DriverFileMessage(result), "copy ORVANE.sys to drivers Fail!");
    // A failed copy must not leave a target behind, or the next run would report AlreadyPresent.
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(DriverFile, AnOperatorWithoutWriteAccessGetsTheFailText) {
    // The system folder as an administrator leaves it: everyone reads, only its owner writes.
    WriteFile(programFolder_ + "ORVANE.sys", "driver image");
    fs::create_directories(dir_ / "System32/Drivers");
    // Read and execute stay open to everyone, so another account can still reach the source file
    // and the step fails on writing, not on reading.
    const auto readOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    for (const std::string& folder :
         {dir_.Path(), dir_ / "System32", dir_ / "System32/Drivers", dir_ / "bin"})
        fs::permissions(folder, readOnly);
    const auto copyStep = [this] {
        return std::string(DriverFileMessage(CopyDriverFileIfMissing(programFolder_)));
    };
    std::optional<std::string> message;
    // Root passes over permission bits, so under root the step has to run as another account for
    // the read-only folders to have any effect.
    if (geteuid() == 0) {
        message = quenta::testing::RunAsNobody(copyStep);  // the operator's account
    } else {
        // Without root the test owns the folders, and readOnly still lets the owner write. Taking
        // that bit from Drivers produces the same refusal.
        fs::permissions(dir_ / "System32/Drivers", fs::perms::owner_write,
                        fs::perm_options::remove);
        message = copyStep();
    }
    // An empty optional means the step never ran, which is kept apart from a step that ran and
    // gave the wrong text.
    ASSERT_TRUE(message.has_value()) << "could not run the step as another account";
    EXPECT_EQ(*message, "copy ORVANE.sys to drivers Fail!");
    // Checks the whole folder rather than the target alone, so a partly written file under another
    // name would be noticed too.
    EXPECT_TRUE(fs::is_empty(dir_ / "System32/Drivers"));
}

// An empty driver file would copy nothing and be taken for the driver from then on.
TEST_F(DriverFile, AnEmptySourceCopiesNothingAndFails) {
    // The source exists with zero bytes, which is a different case from having no source at all.
    WriteFile(programFolder_ + "ORVANE.sys", "");
    const DriverFileResult result = CopyDriverFileIfMissing(programFolder_);
    EXPECT_EQ(result, DriverFileResult::CopyFailed);
    EXPECT_STREQ(DriverFileMessage(result), "copy ORVANE.sys to drivers Fail!");
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(DriverFile, AnUnusableSystemFolderFailsWithoutHarm) {
    // A file where the system folder should be: nothing can be made below it, whoever runs.
    WriteFile(dir_ / "System32", "not a folder");
    WriteFile(programFolder_ + "ORVANE.sys", "driver image");
    EXPECT_EQ(CopyDriverFileIfMissing(programFolder_), DriverFileResult::CopyFailed);
    // The file standing in the way keeps its content: the step neither deletes it nor replaces it
    // with a folder.
    EXPECT_EQ(ReadFile(dir_ / "System32"), "not a folder");
}

}  // namespace
}  // namespace tesl
