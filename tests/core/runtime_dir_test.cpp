// The runtime folder's fallback (XDG_RUNTIME_DIR unset) with its usual name taken by what is not
// this user's private folder: another account's folder, a folder open to everyone, a link, a
// file. Tesl's one-instance lock goes to a folder of its own instead, and what was there is
// left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace tesl {
namespace {

// chown takes a bare number, so no account with this id has to exist.
constexpr uid_t kOtherUid = 41020;

// Sets or unsets a variable for one test, restoring it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before the variable changes, since the pointer from getenv may
        // not survive that. An empty optional records "was not set", which the destructor treats
        // differently from an empty text.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object. The callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct SquatCase {
    const char* name;
    // Giving a folder to another user takes root's rights. Without them the case is passed over.
    bool needsRoot;
    // Puts the obstacle at path. The second argument is a spare place, which only the link case
    // uses, as its target.
    std::function<void(const std::string& path, const std::string& elsewhere)> plant;
};

const SquatCase kSquats[] = {
    {"another account's folder", true,
     [](const std::string& path, const std::string&) {
         mkdir(path.c_str(), 0700);
         ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
     }},
    {"another account's folder open to everyone", true,
     [](const std::string& path, const std::string&) {
         mkdir(path.c_str(), 0777);
         // The mode given to mkdir is reduced by the umask, so chmod sets the full 0777.
         chmod(path.c_str(), 0777);
         ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
     }},
    {"a link to a folder", false,
     [](const std::string& path, const std::string& elsewhere) {
         // The target is a real folder of this user's, so a check that followed the link would
         // accept it. Only the link itself gives it away.
         std::filesystem::create_directory(elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, path);
     }},
    {"a file", false,
     [](const std::string& path, const std::string&) { std::ofstream(path) << "x"; }},
};

TEST(RuntimeFolder, AFallbackNameTakenByWhatIsNotOursIsPassedOver) {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    for (const SquatCase& c : kSquats) {
        if (c.needsRoot && geteuid() != 0)
            continue;
        testing::TempDir tmp;
        // Declared after the temporary folder, so TMPDIR is restored before that folder is
        // removed. Each round gets a fresh folder and starts with no names taken.
        const ScopedEnv tmpdir("TMPDIR", tmp.Path());
        const std::string usual = tmp / ("orvane-" + std::to_string(getuid()));
        c.plant(usual, tmp / "elsewhere");
        struct stat before {};
        // lstat looks at the link itself, not at its target, so the comparison further down would
        // notice a replaced link.
        ASSERT_EQ(lstat(usual.c_str(), &before), 0) << c.name;

        const std::string dir = platform::RuntimeDir();
        // The usual name is taken, so the first numbered one is chosen.
        EXPECT_EQ(dir, usual + "-1") << c.name;
        struct stat chosen {};
        ASSERT_EQ(lstat(dir.c_str(), &chosen), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(chosen.st_mode)) << c.name;
        EXPECT_EQ(chosen.st_uid, getuid()) << c.name;
        EXPECT_EQ(chosen.st_mode & 0777, 0700u) << c.name;

        // The lock goes there; the planted thing keeps its owner and mode and gets nothing.
        platform::SingleInstance instance("", "tesl");
        EXPECT_EQ(instance.Acquire(platform::InstanceMode::Headless),
                  platform::SingleInstance::Result::Acquired)
            << c.name << ": " << instance.Error();
        EXPECT_TRUE(std::filesystem::exists(dir + "/tesl.lock")) << c.name;
        struct stat after {};
        ASSERT_EQ(lstat(usual.c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        // This matters for the link case: a lock written through the link would land here.
        EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere/tesl.lock")) << c.name;
    }
}

TEST(RuntimeFolder, AFolderOfOursWithLooseBitsIsTightenedAndUsed) {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    testing::TempDir tmp;
    const ScopedEnv tmpdir("TMPDIR", tmp.Path());
    const std::string usual = tmp / ("orvane-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(usual.c_str(), 0700), 0);
    // An explicit chmod gives exactly 0755 whatever the umask is.
    ASSERT_EQ(chmod(usual.c_str(), 0755), 0);
    // The folder belongs to this user, so its mode is corrected in place and no numbered name is
    // tried.
    EXPECT_EQ(platform::RuntimeDir(), usual);
    struct stat status {};
    ASSERT_EQ(stat(usual.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(RuntimeFolder, WithEveryNameTakenTheLockIsRefusedAndSaysWhy) {
    const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    testing::TempDir tmp;
    const ScopedEnv tmpdir("TMPDIR", tmp.Path());
    const std::string usual = tmp / ("orvane-" + std::to_string(getuid()));
    // Plain files take the usual name and "-1" to "-7", eight in all, which leaves no candidate to
    // fall back on.
    for (int i = 0; i < 8; ++i)
        std::ofstream(i == 0 ? usual : usual + "-" + std::to_string(i)) << "x";
    std::string problem;
    // An empty path means that there is no folder. The optional argument receives the reason,
    // which names the usual path.
    EXPECT_EQ(platform::RuntimeDir(&problem), "");
    EXPECT_NE(problem.find(usual), std::string::npos) << problem;
    platform::SingleInstance instance("", "tesl");
    // The lock asks for the folder itself and must fail, not go ahead without a lock.
    EXPECT_EQ(instance.Acquire(platform::InstanceMode::Headless),
              platform::SingleInstance::Result::Failed);
    EXPECT_NE(instance.Error().find("no private runtime folder"), std::string::npos)
        << instance.Error();
}

}  // namespace
}  // namespace tesl
