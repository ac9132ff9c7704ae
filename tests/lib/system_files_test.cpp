// The system folder query and the file copy the driver installation relies on.
#include "platform/system_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/last_error.h"
#include "temp_root.h"

namespace {

using quenta::testing::TempRoot;

// Runs the system folder query and the file copy inside a TempRoot, whose constructor points the
// environment at a fresh folder and moves the current directory into its work folder, so a bare
// "orvane.sys" is looked up there. Results are read back from disk as permission bits, contents
// and folder listings. After a refused copy, GetLastError is read before any other platform call
// can replace the code.
mode_t ModeOf(const std::string& path) {
    struct stat s {};
    stat(path.c_str(), &s);
    return s.st_mode & 07777;
}

TEST(SystemDirectory, FitsOrTellsTheSizeNeededAndMakesTheDriversFolder) {
    TempRoot root;
    // Four bytes cannot hold the path, so the buffer must keep "abc". The size returned then
    // counts the terminating null, while a call that fits returns the length without it.
    char small[4] = "abc";
    const std::uint32_t needed = platform::GetSystemDirectory(small, sizeof small);
    EXPECT_EQ(needed, root.SystemDir().size() + 1);
    EXPECT_STREQ(small, "abc");
    char buffer[261];
    EXPECT_EQ(platform::GetSystemDirectory(buffer, sizeof buffer), root.SystemDir().size());
    EXPECT_EQ(std::string(buffer), root.SystemDir());
    EXPECT_TRUE(std::filesystem::is_directory(root.SystemDir() + "/Drivers"));
}

TEST(CopyFile, ReplacesTheTargetAndNeverHandsOnWriteRightsForOthers) {
    TempRoot root;
    const std::string source = root.WorkDir() + "/orvane.sys";
    const std::string target = root.Root() + "/copy";
    // Each round replaces the copy of the round before. The mask turns 0777 and 04755 into 0755
    // and leaves 0644 alone, so the set-user-ID bit is dropped too.
    for (const mode_t mode : {mode_t{0777}, mode_t{04755}, mode_t{0644}}) {
        std::ofstream(source, std::ios::trunc) << "image " << mode;
        chmod(source.c_str(), mode);
        ASSERT_TRUE(platform::CopyFile(source, target, false)) << platform::GetLastError();
        EXPECT_EQ(ModeOf(target), mode & 0755) << std::oct << mode;
        std::ifstream copied(target);
        std::string text;
        std::getline(copied, text);
        EXPECT_EQ(text, "image " + std::to_string(mode));
    }
    // The loop left a target behind, so with the last argument true the copy has to refuse.
    EXPECT_FALSE(platform::CopyFile(source, target, true));
    EXPECT_EQ(platform::GetLastError(), 80u);
}

TEST(CopyFile, SaysWhichSideIsMissing) {
    TempRoot root;
    EXPECT_FALSE(platform::CopyFile("orvane.sys", root.Root() + "/copy", false));
    EXPECT_EQ(platform::GetLastError(), 2u);
    std::ofstream("orvane.sys") << "image";
    // The source exists by now, which leaves the target's folder as the only missing part.
    EXPECT_FALSE(platform::CopyFile("orvane.sys", root.Root() + "/no/such/folder/copy", false));
    EXPECT_EQ(platform::GetLastError(), 3u);
}

// Where the copy's temporary name used to be predictable (the process id), someone who can
// write the folder plants a symlink and a hard link to files of others there.
TEST(CopyFile, NothingPlantedBesideTheTargetIsFollowedOrTruncated) {
    TempRoot root;
    const std::string source = root.WorkDir() + "/orvane.sys";
    const std::string target = root.Root() + "/copy";
    const std::string victim = root.Root() + "/victim";
    std::ofstream(source) << "image";
    std::ofstream(victim) << "precious";
    const std::string planted = target + ".tmp." + std::to_string(getpid());
    std::filesystem::create_symlink(victim, planted);
    std::filesystem::create_hard_link(victim, target + ".tmp.XXXXXX");

    ASSERT_TRUE(platform::CopyFile(source, target, false)) << platform::GetLastError();
    std::string text;
    std::getline(std::ifstream(victim), text);
    EXPECT_EQ(text, "precious");
    std::getline(std::ifstream(target), text);
    EXPECT_EQ(text, "image");
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << "left as it was";
    int beside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.Root()))
        beside += entry.path().filename().string().starts_with("copy.tmp.");
    EXPECT_EQ(beside, 2) << "only the two planted names";
}

}  // namespace
