// Creation of the daemon's listening sockets: who may connect, and what is never taken over.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/unix_socket.h"

namespace orvane {
namespace {

// Each test gets its own folder, so a socket file that outlives its close() cannot meet another
// test.
class UnixSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "/orvane-sock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Only the nine permission bits are kept, so the file type does not enter the comparison. info
    // starts zeroed: a failed stat gives 0, which matches neither 0660 nor 0600.
    mode_t Mode(const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    std::string folder_;
};

TEST_F(UnixSocketTest, ExistingGroupSharesTheSocket) {
    // The process's own group, because an unprivileged process may hand a file only to a group it
    // belongs to.
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    const std::string path = folder_ + "/dev";
    SocketAccess access;
    std::string error;
    const int fd = ListenUnix(path, SOCK_SEQPACKET, access, error, own->gr_name);
    ASSERT_GE(fd, 0) << error;
    EXPECT_TRUE(access.groupShared);
    EXPECT_EQ(Mode(path), 0660u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, own->gr_gid);
    close(fd);
}

TEST_F(UnixSocketTest, MissingGroupLeavesTheSocketToItsUser) {
    const std::string path = folder_ + "/nested/dev";  // the folder is created too
    SocketAccess access;
    std::string error;
    // A missing group is no error: the call still listens, and access.note says why the socket is
    // not shared.
    const int fd = ListenUnix(path, SOCK_SEQPACKET, access, error, "orvane-no-such-group");
    ASSERT_GE(fd, 0) << error;
    EXPECT_FALSE(access.groupShared);
    EXPECT_NE(access.note.find("does not exist"), std::string::npos);
    EXPECT_EQ(Mode(path), 0600u);
    close(fd);
}

TEST_F(UnixSocketTest, StaleSocketIsReplacedLiveOneAndPlainFileAreNot) {
    const std::string path = folder_ + "/dev";
    SocketAccess access;
    std::string error;
    // This descriptor stays open during the second call, which therefore meets a live listener.
    int fd = ListenUnix(path, SOCK_SEQPACKET, access, error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ListenUnix(path, SOCK_SEQPACKET, access, error), -1);  // still answers
    EXPECT_NE(error.find("already serves"), std::string::npos);
    // Closing a Unix socket does not unlink its path, which is how the stale file comes about.
    close(fd);  // the file stays behind, nobody answers
    fd = ListenUnix(path, SOCK_SEQPACKET, access, error);
    EXPECT_GE(fd, 0) << error;
    close(fd);

    const std::string plain = folder_ + "/plain";
    // The temporary stream closes at once, so the file is on disk before ListenUnix sees it.
    std::ofstream(plain) << "data";
    EXPECT_EQ(ListenUnix(plain, SOCK_SEQPACKET, access, error), -1);
    EXPECT_NE(error.find("not a socket"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(plain));
}

TEST_F(UnixSocketTest, OverlongPathIsRefused) {
    SocketAccess access;
    std::string error;
    // A Unix socket address on Linux holds a path of at most 108 bytes, so 200 characters after
    // the folder cannot fit.
    EXPECT_EQ(ListenUnix(folder_ + "/" + std::string(200, 'x'), SOCK_SEQPACKET, access, error), -1);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace orvane
