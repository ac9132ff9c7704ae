/*
 * These tests drive the settings store against real files in a temporary folder: loading with
 * defaults, saving, and toggling a single key. The password takes its own path: it is opened
 * through a data protection object on load and sealed again on save, so the store and the key file
 * have to match. Damaged files yield whatever keys are still good, and a copy of the original is
 * put aside before a save replaces it. The load report carries what happened, and
 * SettingsLoadMessages turns it into text for the user. The last tests exercise the key file alone
 * and the limits for very large files.
 */
#include "manager/core/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/settings_file.h"
#include "platform/testing/fake_data_protection.h"
#include "platform/testing/trace_capture.h"
#include "tests/core/support/temp_dir.h"

namespace tesl {
namespace {

using testing::TempDir;

// Binary mode keeps every byte as stored, so files can be compared exactly. A file that cannot be
// opened reads as an empty text, not as an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the parent folders first. The stream is a temporary, so the file is flushed and closed
// before the function returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The store works through the protection object, so that is declared first and destroyed last. The
// settings file and the key live in separate folders, and tests can remove or replace one without
// the other.
class SettingsStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string iniPath = dir / "config/Zav/Tesl.ini";
    platform::UserKeyDataProtection protection{dir / "data/Zav/data-protection.key"};
    SettingsStore store{iniPath, protection};
};

TEST_F(SettingsStoreTest, EmptyStoreLoadsDefaultsAndFirstSaveWritesAllThirteenKeysInOrder) {
    AppSettings settings;
    // A value that is not the default shows that loading sets absent keys back to their defaults
    // and does not just leave them as they were.
    settings.iBuzzerValue = 99;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_FALSE(report.fileFound);
    EXPECT_EQ(settings.iBuzzerValue, 10);
    ASSERT_TRUE(store.SaveSettings(settings));

    const std::string text = ReadFile(iniPath);
    // The section headers are in the list too, so a key written under the wrong section breaks the
    // order. Some keys are listed without a value, because only their place is checked here.
    const char* expectedOrder[] = {
        "[Setting]",   "iBuzzerSwitch=1", "iBuzzerValue=10",      "iShowDownValue=7",
        "iLanguage=0", "[Email]",         "iChargeTimesOver=300", "iFCCUnder=50",
        "SMTP=",       "PORT=465",        "EMAILADDRESS=",        "ACCOUNT=ACCOUNT",
        "PASSWORD=",   "SECURE=TLS",      "iAutoSend=0"};
    std::size_t at = 0;
    for (const char* item : expectedOrder) {
        // Each search starts at the previous hit, so an item that occurs only earlier in the file
        // counts as missing.
        const std::size_t found = text.find(item, at);
        ASSERT_NE(found, std::string::npos) << item << " missing or out of order in\n" << text;
        at = found;
    }
    platform::SettingsFile file;
    ASSERT_EQ(file.Load(iniPath), platform::SettingsFile::LoadResult::Loaded);
    // Only the form of the default is checked: a host name has a dot and a mail address has an at
    // sign.
    EXPECT_NE(file.Get("Email", "SMTP")->find('.'), std::string::npos);
    EXPECT_NE(file.Get("Email", "EMAILADDRESS")->find('@'), std::string::npos);

    AppSettings again;
    store.LoadSettings(again);
    EXPECT_EQ(again.PASSWORD, "57204913");
    EXPECT_EQ(again.SMTP, AppSettings{}.SMTP);
}

TEST_F(SettingsStoreTest, PlainPasswordLoadsAsTextAndIsWrittenBackProtected) {
    WriteFile(iniPath, "[Email]\nPASSWORD=hunter2-secret\n");
    AppSettings settings;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_TRUE(report.passwordWasPlainText);
    EXPECT_EQ(settings.PASSWORD, "hunter2-secret");
    ASSERT_TRUE(store.SaveSettings(settings));

    const std::string text = ReadFile(iniPath);
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << text;
    AppSettings reloaded;
    // The second load finds a sealed value, so the flag is off although the password it yields is
    // the same.
    EXPECT_FALSE(store.LoadSettings(reloaded).passwordWasPlainText);
    EXPECT_EQ(reloaded.PASSWORD, "hunter2-secret");

    struct stat st {};
    ASSERT_EQ(stat(protection.KeyFile().c_str(), &st), 0);
    // Only the owner may read or write the key, since whoever can read it can open the sealed
    // password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, ThePasswordNeverReachesTheTrace) {
    platform::testing::TraceCapture trace;
    // The integer that cannot be read is there to make the load write to the trace. Without any
    // lines the loop at the end would check nothing.
    WriteFile(iniPath, "[Email]\nPASSWORD=trace-me-not\n[Setting]\niBuzzerValue=x\n");
    AppSettings settings;
    store.LoadSettings(settings);
    platform::testing::FakeDataProtection failing;
    // Saving without a working key takes a different path from a normal save. Both are run so that
    // the trace covers them together with the load.
    failing.protectFails = true;
    SettingsStore noKeyStore(iniPath, failing);
    noKeyStore.SaveSettings(settings);
    store.SaveSettings(settings);
    ASSERT_FALSE(trace.Lines().empty());
    for (const auto& line : trace.Lines()) {
        EXPECT_EQ(line.find("trace-me-not"), std::string::npos) << line;
    }
}

// The password here was never loaded or entered. A default has to pass through sealing like any
// other value.
TEST_F(SettingsStoreTest, DefaultPasswordIsNeverWrittenInTheClear) {
    AppSettings settings;
    ASSERT_TRUE(store.SaveSettings(settings));
    EXPECT_EQ(ReadFile(iniPath).find("57204913"), std::string::npos);
}

TEST_F(SettingsStoreTest, SealedValueOfAnotherKeyIsReportedAndNeverTakenAsPlainText) {
    platform::testing::TraceCapture trace;
    // The store's own key exists, so the value is unsealed under it and fails there on the
    // tag, not for want of a key.
    ASSERT_TRUE(protection.Protect("ours").has_value());
    ASSERT_TRUE(std::filesystem::exists(protection.KeyFile()));
    // Sealed under a different user's key: it does not authenticate here.
    platform::UserKeyDataProtection other(dir / "other/key");
    // The settings file is text, so the sealed bytes are stored as Base64. The value is therefore
    // well formed and fails only when it is opened.
    const std::string foreign = platform::EncodeBase64(*other.Protect("theirs"));
    WriteFile(iniPath, "[Email]\nPASSWORD=" + foreign + "\n");
    AppSettings settings;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_TRUE(report.passwordUnsealable);
    EXPECT_FALSE(report.passwordWasPlainText);
    EXPECT_EQ(settings.PASSWORD, "") << "the blob is never the password";
    EXPECT_EQ(SettingsLoadMessages(report, iniPath),
              std::vector<std::string>{"the mail password cannot be unsealed; enter it again"});
    bool traced = false;
    // Other lines may be traced as well, so one that holds the text is enough.
    for (const auto& line : trace.Lines())
        traced |= line.find(kPasswordUnsealableText) != std::string::npos;
    EXPECT_TRUE(traced);

    // Saved back as it was, not sealed again as the Base64 of the old blob.
    ASSERT_TRUE(store.SaveSettings(settings));
    platform::SettingsFile file;
    ASSERT_EQ(file.Load(iniPath), platform::SettingsFile::LoadResult::Loaded);
    EXPECT_EQ(file.Get("Email", "PASSWORD"), foreign);
    // Opening the stored value with its own key shows that the bytes came through the save whole.
    EXPECT_EQ(other.Unprotect(*platform::DecodeBase64Strict(foreign)), "theirs");

    // A password entered again replaces it, sealed under this user's key.
    settings.PASSWORD = "entered-again";
    // A password that is not empty tells the store to seal anew. With an empty one, as in the save
    // before, it kept the stored value.
    ASSERT_TRUE(store.SaveSettings(settings));
    AppSettings reloaded;
    EXPECT_FALSE(store.LoadSettings(reloaded).passwordUnsealable);
    EXPECT_EQ(reloaded.PASSWORD, "entered-again");
}

TEST_F(SettingsStoreTest, AMissingKeyFileWithASealedPasswordIsReportedAndTheBlobKept) {
    AppSettings settings;
    settings.PASSWORD = "mailbox-secret";
    ASSERT_TRUE(store.SaveSettings(settings));
    // The key's bytes are kept as a backup. Protect may make a new key, but only these bytes can
    // open what was sealed before.
    const std::string keyBytes = ReadFile(protection.KeyFile());
    std::filesystem::remove(protection.KeyFile());

    AppSettings loaded;
    const SettingsLoadReport report = store.LoadSettings(loaded);
    EXPECT_TRUE(report.passwordUnsealable);
    EXPECT_FALSE(report.passwordWasPlainText);
    EXPECT_EQ(loaded.PASSWORD, "");
    // The start-up save (which makes a fresh key) leaves the sealed value alone...
    ASSERT_TRUE(store.SaveSettings(loaded));
    // The old password must not show up in clear text after a save that could not open it.
    EXPECT_EQ(ReadFile(iniPath).find("mailbox-secret"), std::string::npos);

    // ...so the key restored from a backup opens it again.
    std::filesystem::remove(protection.KeyFile());
    WriteFile(protection.KeyFile(), keyBytes);
    // WriteFile creates the file with the default mode, so the restored key is put back to owner
    // read and write, which is 0600.
    std::filesystem::permissions(protection.KeyFile(), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    AppSettings restored;
    EXPECT_FALSE(store.LoadSettings(restored).passwordUnsealable);
    EXPECT_EQ(restored.PASSWORD, "mailbox-secret");
}

TEST_F(SettingsStoreTest, APlainPasswordThatLooksLikeNoSealedBlobStaysPlain) {
    // Valid Base64, but too short to be a sealed blob.
    WriteFile(iniPath, "[Email]\nPASSWORD=c2VjcmV0\n");
    AppSettings settings;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_TRUE(report.passwordWasPlainText);
    EXPECT_FALSE(report.passwordUnsealable);
    EXPECT_EQ(settings.PASSWORD, "c2VjcmV0");
}

TEST_F(SettingsStoreTest, WithoutDataProtectionThePasswordIsNotWrittenAtAll) {
    platform::testing::FakeDataProtection failing;
    failing.protectFails = true;
    SettingsStore noKeyStore(iniPath, failing);
    AppSettings settings;
    settings.PASSWORD = "clear-text-never";
    // Failing to seal is no reason to refuse the save: the password is left out and the other keys
    // are written, as the check for SECURE shows.
    ASSERT_TRUE(noKeyStore.SaveSettings(settings));
    const std::string text = ReadFile(iniPath);
    EXPECT_EQ(text.find("clear-text-never"), std::string::npos);
    EXPECT_NE(text.find("SECURE=TLS"), std::string::npos);
}

TEST_F(SettingsStoreTest, BuzzerSwitchTwoIsOffAndTheToggleWritesOne) {
    WriteFile(iniPath, "[Setting]\niBuzzerSwitch=2\n");
    AppSettings settings;
    store.LoadSettings(settings);
    // The odd value is loaded as it stands. Only the toggle brings it back to 0 or 1.
    EXPECT_EQ(settings.iBuzzerSwitch, 2);
    // The toggle changes the variable and the file together and returns the new value. Anything
    // other than 1 counts as off, so 2 becomes 1, and the second toggle turns 1 into 0.
    EXPECT_EQ(ToggleSetting(settings.iBuzzerSwitch, store, kSettingSection, "iBuzzerSwitch"), 1);
    AppSettings reloaded;
    store.LoadSettings(reloaded);
    EXPECT_EQ(reloaded.iBuzzerSwitch, 1);
    EXPECT_EQ(ToggleSetting(settings.iBuzzerSwitch, store, kSettingSection, "iBuzzerSwitch"), 0);
}

TEST_F(SettingsStoreTest, ToggleThenFullSaveKeepsTheToggledValue) {
    AppSettings settings;
    store.LoadSettings(settings);
    store.SaveSettings(settings);
    // If the toggle changed only the file, the full save below would write the old 1 from memory
    // over it.
    ToggleSetting(settings.iBuzzerSwitch, store, kSettingSection, "iBuzzerSwitch");
    settings.SMTP = "mail.plant.example";
    ASSERT_TRUE(store.SaveSettings(settings));
    AppSettings reloaded;
    store.LoadSettings(reloaded);
    EXPECT_EQ(reloaded.iBuzzerSwitch, 0);
    EXPECT_EQ(reloaded.SMTP, "mail.plant.example");
}

TEST_F(SettingsStoreTest, IntegersAreTakenAsStoredAndTextsRoundTrip) {
    AppSettings settings;
    // Neither number is a likely choice, and both come back unchanged: the store does not clamp
    // values, so code that uses them must cope with any integer.
    settings.iLanguage = 5;
    settings.iShowDownValue = -3;
    // Each of these would be lost or misread without quoting: the outer blanks, the equals sign,
    // the quotes, the backslash and the line break, which would end the entry early.
    settings.ACCOUNT = "  spaced = \"quoted\" \\ back\nslash  ";
    // A key stored as empty differs from an absent one, so it must not come back as the default
    // TLS.
    settings.SECURE = "";
    ASSERT_TRUE(store.SaveSettings(settings));
    AppSettings reloaded;
    store.LoadSettings(reloaded);
    EXPECT_EQ(reloaded.iLanguage, 5);
    EXPECT_EQ(reloaded.iShowDownValue, -3);
    EXPECT_EQ(reloaded.ACCOUNT, settings.ACCOUNT);
    EXPECT_EQ(reloaded.SECURE, "");
}

struct BadFileCase {
    const char* name;
    std::string contents;
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class UnreadableSettingsTest : public SettingsStoreTest,
                               public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(UnreadableSettingsTest, LoadsDefaultsAndKeepsACopyOfTheFile) {
    WriteFile(iniPath, GetParam().contents);
    AppSettings settings;
    // A value left over from earlier use must not pass for one that was read from the bad file.
    settings.iBuzzerValue = 55;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_EQ(settings.iBuzzerValue, 10);
    ASSERT_FALSE(report.keptUnreadableAs.empty());
    EXPECT_EQ(ReadFile(report.keptUnreadableAs), GetParam().contents);
    EXPECT_FALSE(report.problem.empty());
    ASSERT_TRUE(store.SaveSettings(settings));
    // The save replaces the settings file, so the copy is now the only place where the user's
    // original text remains.
    EXPECT_EQ(ReadFile(report.keptUnreadableAs), GetParam().contents);
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "config/Zav")) {
        kept += entry.path().filename().string().find(".unreadable-") != std::string::npos;
    }
    // Loading makes one copy and saving adds none.
    EXPECT_EQ(kept, 1);
    AppSettings reloaded;
    // The saved file is clean, so loading it again puts nothing aside.
    EXPECT_TRUE(store.LoadSettings(reloaded).keptUnreadableAs.empty());
}

// In none of these files does a key read well, so each load ends in the defaults. The binary case
// gives its length because a zero byte would end a plain C string: ten characters for the header
// line, the three bytes after it and the literal's closing zero make 14. The last case has the
// form of a number but lies beyond 2147483647, the largest 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettingsTest,
    ::testing::Values(BadFileCase{"Garbage", "this is not\x01 an ini file\n"},
                      BadFileCase{"Binary", std::string("[Setting]\n\0\0\xff", 14)},
                      BadFileCase{"KeyOutsideSection", "iBuzzerValue=20\n"},
                      BadFileCase{"BadInteger", "[Setting]\niBuzzerValue=ten\n"},
                      BadFileCase{"OverflowingInteger", "[Setting]\niBuzzerValue=99999999999\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SettingsStoreTest, BadIntegerDefaultsOnlyThatKey) {
    WriteFile(iniPath, "[Setting]\niBuzzerValue=ten\niShowDownValue=4\n");
    AppSettings settings;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_EQ(settings.iBuzzerValue, 10);
    EXPECT_EQ(settings.iShowDownValue, 4);
    // Only the key with the bad text is listed. The good key beside it is not affected.
    ASSERT_EQ(report.defaultedKeys.size(), 1u);
}

TEST_F(SettingsStoreTest, UnknownKeysAndCommentsSurviveASave) {
    WriteFile(iniPath,
              "; written by hand\n[Setting]\niBuzzerValue=12\nColour=blue\n[Other]\nx=1\n");
    AppSettings settings;
    store.LoadSettings(settings);
    // A save edits the text that is already there and does not write a new file from the known
    // keys alone. Comments, foreign keys and foreign sections depend on this.
    ASSERT_TRUE(store.SaveSettings(settings));
    const std::string text = ReadFile(iniPath);
    EXPECT_NE(text.find("; written by hand"), std::string::npos);
    EXPECT_NE(text.find("Colour=blue"), std::string::npos);
    EXPECT_NE(text.find("[Other]\nx=1"), std::string::npos);
    EXPECT_NE(text.find("iBuzzerValue=12"), std::string::npos);
}

// Counts the entries directly in the folder whose name contains the given part. Subfolders are not
// searched, and a folder that does not exist throws.
int FilesNamed(const std::string& folder, const std::string& part) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().find(part) != std::string::npos;
    return count;
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheOldFile) {
    AppSettings settings;
    ASSERT_TRUE(store.SaveSettings(settings));
    const std::string before = ReadFile(iniPath);
    // A file size limit makes the write of the temporary file fail, for root too.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights. Sixteen bytes are less than any saved settings file needs.
    tiny.rlim_cur = 16;
    // The default action of SIGXFSZ ends the process. While it is ignored, the write fails with an
    // error that the store can report.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    settings.iBuzzerValue = 42;
    const bool savedOk = store.SaveSettings(settings);
    // The limit is lifted before the checks, because it holds for the whole process and would also
    // cut off test output that goes to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(savedOk);
    EXPECT_EQ(ReadFile(iniPath), before);
    // The failed save leaves the user's change in memory, so a later save can still write it.
    EXPECT_EQ(settings.iBuzzerValue, 42);
    EXPECT_EQ(FilesNamed(dir / "config/Zav", ".tmp."), 0) << "no temporary file is left behind";
}

TEST_F(SettingsStoreTest, APlantedSymlinkAtTheTemporaryNameIsNeverFollowed) {
    AppSettings settings;
    ASSERT_TRUE(store.SaveSettings(settings));
    // Where a save's temporary file used to be predictable (the process id), someone who can
    // write the folder plants links to a file of the user's.
    const std::string victim = dir / "victim";
    WriteFile(victim, "precious\n");
    const std::string planted = iniPath + ".tmp." + std::to_string(getpid());
    std::filesystem::create_symlink(victim, planted);
    // The second link bears the literal template name, in case the pattern itself were ever opened
    // as a file. Its target does not exist, so following the link would create it.
    std::filesystem::create_symlink(dir / "new-victim", iniPath + ".tmp.XXXXXX");

    settings.iBuzzerValue = 33;
    ASSERT_TRUE(store.SaveSettings(settings));
    // The toggle writes the file by its own call, so it is checked as well as the full save. The
    // switch starts at its default of 1, which makes 0 the right result.
    ASSERT_TRUE(ToggleSetting(settings.iBuzzerSwitch, store, kSettingSection, "iBuzzerSwitch") ==
                0);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "new-victim"));
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << "left as it was";
    // The finished file must be a plain one and not a link that was moved into its place.
    EXPECT_FALSE(std::filesystem::is_symlink(iniPath));
    AppSettings reloaded;
    store.LoadSettings(reloaded);
    EXPECT_EQ(reloaded.iBuzzerValue, 33);
    EXPECT_EQ(reloaded.iBuzzerSwitch, 0);
    EXPECT_EQ(FilesNamed(dir / "config/Zav", ".tmp."), 2) << "only the two planted links";
}

// Damaged files: every key that reads well keeps its value; the next save writes a clean file.
struct DamagedFileCase {
    const char* name;
    std::string contents;
    std::int32_t iBuzzerValue;
    std::int32_t iShowDownValue;
    std::string SMTP;
    std::int32_t iAutoSend;
    bool damaged;  // a copy is kept and the damage reported
};

class DamagedSettingsTest : public SettingsStoreTest,
                            public ::testing::WithParamInterface<DamagedFileCase> {};

TEST_P(DamagedSettingsTest, KeepsTheGoodKeysAndSavesACleanFile) {
    const DamagedFileCase& k = GetParam();
    platform::testing::TraceCapture trace;
    WriteFile(iniPath, k.contents);
    AppSettings settings;
    const SettingsLoadReport report = store.LoadSettings(settings);
    EXPECT_EQ(settings.iBuzzerValue, k.iBuzzerValue);
    EXPECT_EQ(settings.iShowDownValue, k.iShowDownValue);
    EXPECT_EQ(settings.SMTP, k.SMTP);
    EXPECT_EQ(settings.iAutoSend, k.iAutoSend);
    EXPECT_EQ(settings.iChargeTimesOver, 300) << "absent keys take their defaults";
    // Damaged lines and a kept copy go together: a file has both or neither.
    EXPECT_EQ(!report.damagedLines.empty(), k.damaged);
    EXPECT_EQ(report.keptUnreadableAs.empty(), !k.damaged);
    if (k.damaged) {
        EXPECT_EQ(ReadFile(report.keptUnreadableAs), k.contents);
        // However many lines are damaged, the user gets a single message.
        ASSERT_EQ(SettingsLoadMessages(report, iniPath).size(), 1u);
        EXPECT_NE(SettingsLoadMessages(report, iniPath)[0].find("defaults used for "),
                  std::string::npos)
            << SettingsLoadMessages(report, iniPath)[0];
    }
    bool tracedDefaults = false;
    for (const auto& line : trace.Lines())
        tracedDefaults |= line.find("defaults for absent keys ") != std::string::npos &&
                          line.find("iChargeTimesOver") != std::string::npos;
    EXPECT_TRUE(tracedDefaults) << "the trace names the keys that took their defaults";

    ASSERT_TRUE(store.SaveSettings(settings));
    platform::SettingsFile clean;
    ASSERT_EQ(clean.Load(iniPath), platform::SettingsFile::LoadResult::Loaded);
    // This second check matters because a damaged file may still load: Loaded alone does not mean
    // that each line was good.
    EXPECT_TRUE(clean.Damage().empty()) << ReadFile(iniPath);
    const std::string text = ReadFile(iniPath);
    // The first and the last position agree only if the key occurs once, so a doubled key has been
    // merged.
    EXPECT_EQ(text.find("iBuzzerValue="), text.rfind("iBuzzerValue=")) << "one line per key";
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    AppSettings reloaded;
    const SettingsLoadReport again = store.LoadSettings(reloaded);
    EXPECT_TRUE(again.keptUnreadableAs.empty());
    EXPECT_EQ(reloaded.iBuzzerValue, k.iBuzzerValue);
    EXPECT_EQ(reloaded.SMTP, k.SMTP);
    // Counted after the second load, so it also shows that loading the clean file added no further
    // copy.
    EXPECT_EQ(FilesNamed(dir / "config/Zav", ".unreadable-"), k.damaged ? 1 : 0);
}

// Where a key is lost, the expected value is its default, such as 7 for iShowDownValue. A key
// given twice takes the later value, 15 over 12, and still counts as damage. An unclosed quote
// discards its value. After the broken header, SMTP belongs to no known section and is dropped
// until "[Email]" follows. A byte order mark with Windows line ends is not damage. The noise case
// spells out its 75 bytes because it contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSettingsTest,
    ::testing::Values(
        DamagedFileCase{"OneJunkLine",
                        "[Setting]\niBuzzerValue=12\nthis line is junk\niShowDownValue=4\n"
                        "[Email]\nSMTP=mail.plant.example\niAutoSend=1\n",
                        12, 4, "mail.plant.example", 1, true},
        DamagedFileCase{"KeyTwice",
                        "[Setting]\niBuzzerValue=12\niShowDownValue=4\niBuzzerValue=15\n"
                        "[Email]\nSMTP=mail.plant.example\n",
                        15, 4, "mail.plant.example", 0, true},
        DamagedFileCase{"TruncatedLastLine",
                        "[Setting]\niBuzzerValue=12\n[Email]\nSMTP=mail.plant.example\niAutoS", 12,
                        7, "mail.plant.example", 0, true},
        DamagedFileCase{"TruncatedQuotedValue",
                        "[Setting]\niBuzzerValue=12\n[Email]\nSMTP=\"mail.pla", 12, 7,
                        AppSettings{}.SMTP, 0, true},
        DamagedFileCase{"BinaryNoise",
                        std::string("[Setting]\niBuzzerValue=12\n\0\x13\xff\xfe noise\x01\n"
                                    "iShowDownValue=4\n[Email]\niAutoSend=1\n",
                                    75),
                        12, 4, AppSettings{}.SMTP, 1, true},
        DamagedFileCase{"DamagedSectionHeader",
                        "[Setting]\niBuzzerValue=12\n[Ema\nSMTP=lost.example\n[Email]\n"
                        "iAutoSend=1\n",
                        12, 7, AppSettings{}.SMTP, 1, true},
        DamagedFileCase{"ByteOrderMark",
                        "\xEF\xBB\xBF[Setting]\r\niBuzzerValue=12\r\n[Email]\r\n"
                        "SMTP=mail.plant.example\r\n",
                        12, 7, "mail.plant.example", 0, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SettingsPaths, ProfileComesFromTheProgramName) {
    // The profile is the last part of the path without ".exe" and with its first letter made a
    // capital. A program started under another name, such as "tesl-lab", therefore gets a settings
    // file of its own.
    EXPECT_EQ(ProfileNameForProgram("/usr/bin/tesl"), "Tesl");
    EXPECT_EQ(ProfileNameForProgram("/opt/zav/Tesl.exe"), "Tesl");
    EXPECT_EQ(ProfileNameForProgram("tesl-lab"), "Tesl-lab");
    // Stands in for the user's folders while it lives, so the expected path lies under its folder.
    testing::UserFolders folders;
    EXPECT_EQ(SettingsPathForProfile("Tesl"), folders.Dir() / "config/Zav/Tesl.ini");
}

TEST(DataProtection, TamperedBlobDoesNotAuthenticate) {
    TempDir dir;
    platform::UserKeyDataProtection protection(dir / "key");
    auto sealed = *protection.Protect("secret");
    EXPECT_EQ(protection.Unprotect(sealed), "secret");
    // One flipped bit in the middle must make the whole value fail. Unprotect gives nothing back
    // and never a partly changed text.
    sealed[sealed.size() / 2] ^= 1;
    EXPECT_FALSE(protection.Unprotect(sealed).has_value());
    // Three bytes are too short to be a sealed value, so they must be turned down without reading
    // past their end.
    EXPECT_FALSE(protection.Unprotect({1, 2, 3}).has_value());
}

// A name planted where the new key used to be written first (the process id) neither blocks
// the key nor receives it.
TEST(DataProtection, ANamePlantedBesideTheKeyFileIsLeftAlone) {
    TempDir dir;
    const std::string planted = dir / ("key.new." + std::to_string(getpid()));
    std::filesystem::create_symlink(dir / "elsewhere", planted);
    platform::UserKeyDataProtection protection(dir / "key");
    // No key exists yet, so this first call has to create one, next to the planted name.
    const auto sealed = protection.Protect("secret");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(protection.Unprotect(*sealed), "secret");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    // The key is written whole, 32 bytes, under its own name.
    EXPECT_EQ(std::filesystem::file_size(dir / "key"), 32u);
}

TEST(DataProtection, ACorruptKeyFileIsNeverReplaced) {
    TempDir dir;
    WriteFile(dir / "key", "short");
    platform::UserKeyDataProtection protection(dir / "key");
    // The file is too short to be a key, so sealing fails. Writing a new key over it would destroy
    // what is left of the old one, and with it any chance of opening values sealed earlier.
    EXPECT_FALSE(protection.Protect("secret").has_value());
    EXPECT_EQ(ReadFile(dir / "key"), "short");
}

}  // namespace
}  // namespace tesl

namespace tesl {
namespace {

// Inputs far from any real settings file: one over the size limit is refused whole with one
// line and kept aside; one with thousands of damaged lines keeps its good keys, and its report
// names the first damaged lines and a count. Neither costs more than its share of time.
struct BigFileCase {
    const char* name;
    std::string text;
    // True when the size alone rules the file out, so that even its good keys are not used.
    bool refusedWhole;
    std::int32_t buzzerValue;  // what the load yields
};

// Adds whole lines until the text has at least the given size, so it may run over by less than one
// line. "noise\n" up to 524288 bytes gives 87382 lines, or 524292 bytes. The line must not be
// empty, or the loop would not end.
std::string Repeated(const std::string& line, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

TEST_F(SettingsStoreTest, AHugeOrBadlyDamagedFileGetsABoundedReport) {
    // The first file passes 1 MiB, so its 12 is ignored and the default 10 is expected. The other
    // two stay near half of that and are read line by line. In the third each line is good in
    // itself, but the repeats count as damage.
    const BigFileCase cases[] = {
        {"over 1 MiB of good lines",
         "[Setting]\niBuzzerValue=12\n" + Repeated("iLanguage=0\n", (1u << 20) + 1), true, 10},
        {"half a MiB of noise around a good key",
         "[Setting]\niBuzzerValue=12\n" + Repeated("noise\n", 1u << 19), false, 12},
        {"a key given again and again", "[Setting]\n" + Repeated("iBuzzerValue=12\n", 1u << 19),
         false, 12},
    };
    for (const BigFileCase& c : cases) {
        WriteFile(iniPath, c.text);
        AppSettings settings;
        const SettingsLoadReport report = store.LoadSettings(settings);
        EXPECT_EQ(settings.iBuzzerValue, c.buzzerValue) << c.name;
        const auto messages = SettingsLoadMessages(report, iniPath);
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_LT(messages.front().size(), 1500u) << c.name;
        // The report keeps at most ten lines however many are damaged, and the message only counts
        // the rest. Memory and text therefore stay small for any input.
        EXPECT_LE(report.damagedLines.size(), 10u) << c.name;
        if (c.refusedWhole) {
            EXPECT_NE(messages.front().find("larger than 1 MiB"), std::string::npos)
                << messages.front();
            EXPECT_FALSE(report.keptUnreadableAs.empty()) << c.name;
        } else {
            EXPECT_NE(messages.front().find(" more damaged lines"), std::string::npos)
                << messages.front().substr(0, 300);
        }
        // The next case writes its own file. Copies put aside earlier stay in the folder, so they
        // are not counted here.
        std::filesystem::remove(iniPath);
    }
}

}  // namespace
}  // namespace tesl
