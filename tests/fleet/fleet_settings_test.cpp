// The fleet link's settings file: where it is found, what switches the link on, and the sealed
// password.
#include "manager/fleet/fleet_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/core/support/temp_dir.h"

namespace tesl::fleet {
namespace {

// One row of the table. The fields after ok are compared only when the URL is to be accepted; rows
// to be refused fill them with placeholders.
struct UrlCase {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    std::uint16_t port;
};

class BrokerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrl, ParsesOrSaysWhy) {
    const UrlCase& c = GetParam();
    std::string problem;
    const auto endpoint = ParseBrokerUrl(c.url, &problem);
    // Must be an ASSERT: if a URL that should parse did not, the lines below would read an empty
    // optional.
    ASSERT_EQ(endpoint.has_value(), c.ok) << c.url << ": " << problem;
    if (!c.ok) {
        EXPECT_FALSE(problem.empty());
        return;
    }
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
}

// Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. The brackets around an IPv6
// address are not part of the host, and a closing slash is accepted. 65536 is one more than a
// 16-bit port can hold and must be refused, not wrapped round to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokerUrl,
    ::testing::Values(UrlCase{"mqtt://broker.site:1884", true, false, "broker.site", 1884},
                      UrlCase{"mqtt://broker.site", true, false, "broker.site", 1883},
                      UrlCase{"mqtts://broker.site", true, true, "broker.site", 8883},
                      UrlCase{"mqtts://10.0.0.5:18883/", true, true, "10.0.0.5", 18883},
                      UrlCase{"mqtt://[::1]:1883", true, false, "::1", 1883},
                      UrlCase{"mqtts://[fd00::5]", true, true, "fd00::5", 8883},
                      UrlCase{"http://broker.site", false, false, "", 0},
                      UrlCase{"broker.site:1883", false, false, "", 0},
                      UrlCase{"mqtt://", false, false, "", 0},
                      UrlCase{"mqtt://broker.site:", false, false, "", 0},
                      UrlCase{"mqtt://broker.site:0", false, false, "", 0},
                      UrlCase{"mqtt://broker.site:65536", false, false, "", 0},
                      UrlCase{"mqtt://broker.site:12ab", false, false, "", 0},
                      UrlCase{"mqtt://user@broker.site", false, false, "", 0},
                      UrlCase{"mqtt://[::1", false, false, "", 0},
                      UrlCase{"mqtt://[::1]x", false, false, "", 0}));

TEST(TopicLevel, RefusesWhatWouldChangeTheTopic) {
    EXPECT_TRUE(IsTopicLevel("panel-07"));
    EXPECT_TRUE(IsTopicLevel("Halle 3 Einheit ü"));
    // The slash separates topic levels in MQTT, and + and # are its wildcards. The rest are an
    // empty name, a control character and a name of 129 characters.
    for (const std::string& bad :
         std::vector<std::string>{"", "a/b", "+", "a#", "a\nb", std::string(129, 'x')})
        EXPECT_FALSE(IsTopicLevel(bad)) << bad;
}

// Both settings files and the key file lie in the test's own temporary directory, so neither the
// user's real settings nor the real key is touched.
class FleetSettingsFile : public ::testing::Test {
  protected:
    // Replaces what the file held before. The stream is a temporary, closed at the end of its
    // statement, so the text is on disk before the next Load.
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    FleetSettingsLoad Load() { return LoadFleetSettingsFrom(user, system, protection); }

    // Has to stay the first member: members are initialised in the order they are declared, and
    // the paths below are built from it.
    testing::TempDir dir;
    std::string user = dir / "config/Zav/Fleet.ini";
    std::string system = dir / "etc/Zav/Fleet.ini";
    platform::UserKeyDataProtection protection{dir / "data/Zav/data-protection.key"};
};

TEST_F(FleetSettingsFile, NoFileOrNoUrlLeavesTheLinkOffWithoutComplaint) {
    // The two cases differ in the path: it is empty when no file exists, and names the file when
    // one was found that gives no URL.
    FleetSettingsLoad load = Load();
    EXPECT_FALSE(load.settings);
    EXPECT_TRUE(load.path.empty());
    EXPECT_TRUE(load.problem.empty());

    Write(user, "[Fleet]\nPrefix=site\n");
    load = Load();
    EXPECT_FALSE(load.settings);
    EXPECT_EQ(load.path, user);
    EXPECT_TRUE(load.problem.empty());
}

TEST_F(FleetSettingsFile, DefaultsForPrefixAndUnit) {
    // Only the system file exists here, so the path also shows that it is used when there is no
    // per-user file. The port comes from the scheme.
    Write(system, "[Fleet]\nURL=mqtt://broker.site\n");
    const FleetSettingsLoad load = Load();
    ASSERT_TRUE(load.settings) << load.problem;
    EXPECT_EQ(load.path, system);
    EXPECT_EQ(load.settings->prefix, "tesl");
    EXPECT_EQ(load.settings->unit, DefaultUnitName());
    EXPECT_EQ(load.settings->endpoint.port, 1883);
}

TEST_F(FleetSettingsFile, ThePerUserFileWinsOverTheSystemFile) {
    // Both files give a URL, with different hosts, so the host tells which of them was used.
    Write(system, "[Fleet]\nURL=mqtt://system.site\n");
    Write(user, "[Fleet]\nURL=mqtts://user.site\nPrefix=plant\nUnit=line-4\nCAFile=/x/ca.pem\n");
    const FleetSettingsLoad load = Load();
    ASSERT_TRUE(load.settings) << load.problem;
    EXPECT_EQ(load.settings->endpoint.host, "user.site");
    EXPECT_TRUE(load.settings->endpoint.tls);
    EXPECT_EQ(load.settings->prefix, "plant");
    EXPECT_EQ(load.settings->unit, "line-4");
    EXPECT_EQ(load.settings->caFile, "/x/ca.pem");
}

TEST_F(FleetSettingsFile, UnusableValuesKeepTheLinkOffAndSayWhy) {
    for (const char* text :
         {"[Fleet]\nURL=tcp://broker\n", "[Fleet]\nURL=mqtt://b\nPrefix=a/b\n",
          "[Fleet]\nURL=mqtt://b\nUnit=#\n", "[Fleet]\nURL=mqtt://b\nCertFile=/c.pem\n"}) {
        Write(user, text);
        const FleetSettingsLoad load = Load();
        EXPECT_FALSE(load.settings) << text;
        // The reason has to name the file, since there are two places where it could be.
        EXPECT_NE(load.problem.find(user), std::string::npos) << text << load.problem;
    }
}

TEST_F(FleetSettingsFile, APlainPasswordIsUsedAndSealedInTheFileAtOnce) {
    Write(user, "; the site's broker\n[Fleet]\nURL=mqtt://b\nUser=unit\nPassword=s3cret-pw\n");
    FleetSettingsLoad load = Load();
    ASSERT_TRUE(load.settings) << load.problem;
    EXPECT_EQ(load.settings->password, "s3cret-pw");
    EXPECT_TRUE(load.passwordSealedNow);
    const std::string text = Read(user);
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    // Sealing rewrites the file but must leave the user's own lines in it, comments included.
    EXPECT_NE(text.find("; the site's broker"), std::string::npos) << text;

    // This load finds only the sealed form. It has to give the same password and must not seal it
    // a second time.
    load = Load();
    ASSERT_TRUE(load.settings);
    EXPECT_EQ(load.settings->password, "s3cret-pw");
    EXPECT_FALSE(load.passwordSealedNow);
}

TEST_F(FleetSettingsFile, AFileThatCannotBeWrittenKeepsThePlainPasswordUsable) {
    // Root is not held back by the file's permissions, so the write would succeed and the case
    // would not arise.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    Write(user, "[Fleet]\nURL=mqtt://b\nUser=unit\nPassword=pw\n");
    // Readable but not writable: the settings load, and only the sealing fails, which must not
    // cost the link its password.
    std::filesystem::permissions(user, std::filesystem::perms::owner_read);
    const FleetSettingsLoad load = Load();
    ASSERT_TRUE(load.settings);
    EXPECT_EQ(load.settings->password, "pw");
    EXPECT_FALSE(load.passwordSealedNow);
}

// A sealed password that this user's key cannot open (the key file gone, or another one): the
// value is neither the password nor a plain text to seal, so it is reported and kept as stored,
// and the key restored from a backup opens it again.
TEST_F(FleetSettingsFile, ASealedPasswordWithoutItsKeyIsReportedAndKeptAsStored) {
    Write(user, "[Fleet]\nURL=mqtt://b\nUser=unit\nPassword=broker-secret\n");
    ASSERT_TRUE(Load().passwordSealedNow);
    // Both are copied before the key is removed: the file's text to show later that it was not
    // altered, the key's bytes to put back as from a backup.
    const std::string sealedFile = Read(user);
    const std::string keyBytes = Read(protection.KeyFile());
    std::filesystem::remove(protection.KeyFile());

    FleetSettingsLoad load = Load();
    // A password that cannot be opened does not switch the link off; the settings are still given,
    // with an empty password and the flag set.
    ASSERT_TRUE(load.settings) << load.problem;
    EXPECT_TRUE(load.passwordUnsealable);
    EXPECT_FALSE(load.passwordSealedNow);
    EXPECT_EQ(load.settings->password, "") << "the sealed value is never the password";
    EXPECT_EQ(Read(user), sealedFile);

    // Clears whatever key file may be there by now. Removing one that does not exist is not an
    // error.
    std::filesystem::remove(protection.KeyFile());
    Write(protection.KeyFile(), keyBytes);
    // Write leaves the file with the process's default permissions, so they are narrowed to the
    // owner before the key is used again.
    std::filesystem::permissions(protection.KeyFile(), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    load = Load();
    ASSERT_TRUE(load.settings);
    EXPECT_FALSE(load.passwordUnsealable);
    EXPECT_EQ(load.settings->password, "broker-secret");
}

}  // namespace
}  // namespace tesl::fleet
