#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "manager/desktop/dropdown/drop_list.h"
#include "manager/desktop/dropdown/list_wnd.h"
#include "manager/desktop/email_setting_dlg.h"
#include "manager/desktop/save_failure.h"
#include "manager/desktop/skin_focus_proxy.h"
#include "manager/mail/alert_mail_job.h"
#include "platform/testing/fake_data_protection.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/desktop/support/solid_skin.h"
#include "tests/mail/support/aiosmtpd_server.h"
#include "tests/mail/support/temp_dir.h"

namespace tesl {
namespace {

using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageResult;

// Handling an event can post further ones, such as a repaint or a popup being shown, so the queue
// is pumped several times before a test looks at the result.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Takes the place of the mail job, so that a click on "Send Test Email" leaves a trace without
// sending anything.
class RecordingStarter final : public AlertMailStarter {
  public:
    // One entry per start, in call order, so an empty vector means that no mail was started.
    std::vector<int> modes;
    void StartMailJob(int mode, const std::string&) override { modes.push_back(mode); }
};

// Holds what the dialog works on, plus helpers that act on it as a user would. A test that needs
// other stored settings changes them before opening the dialog; one that needs another store or
// mail starter builds the dialog itself instead of calling Open().
class EmailWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // These two values are the reference for the tests that expect nothing to be saved:
        // finding "SSL" and "mail.saved.test" afterwards shows that the store was left alone. They
        // are saved before a dialog exists, and a failing save ends SetUp fatally, which keeps the
        // test body from running.
        settings.SECURE = "SSL";
        settings.SMTP = "mail.saved.test";
        ASSERT_TRUE(store.SaveSettings(settings));
    }
    // The returned reference lives only as long as the dialog member is neither reset nor
    // replaced.
    CEmailSettingDlg& Open() {
        dialog = std::make_unique<CEmailSettingDlg>(
            EmailSettingDependencies{settings, store, starter, skin.images});
        dialog->show();
        Settle();
        return *dialog;
    }
    // Loads into a fresh object instead of returning the shared settings, so a change that was
    // made in memory but never saved does not pass for a saved one.
    AppSettings Saved() {
        AppSettings loaded;
        store.LoadSettings(loaded);
        return loaded;
    }
    // The point is in the dialog's coordinates. The event goes to the dialog itself because its
    // buttons and its switch are painted on it.
    void ClickAt(QPoint p) {
        QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, p);
        Settle();
    }
    // The point lies on the button's image, left of its label at x = 95. The press-and-release
    // test uses the same point and takes x = 150 as outside the button.
    void ClickSetEmail() { ClickAt(QPoint(65, 315)); }
    void ClickSendTest() { ClickAt(QPoint(235, 315)); }
    // Opens the popup and clicks the middle of the given row. With 16-pixel rows, row 1 is clicked
    // at y = 1 * 16 + 8 = 24. Row 1 is "TLS" and row 2 is "SSL".
    void Pick(int row) {
        CDropButton& drop = dialog->DropButton();
        QTest::mouseMove(&drop, QPoint(10, 10));
        QTest::mouseClick(&drop, Qt::LeftButton, {}, QPoint(10, 10));
        Settle();
        ASSERT_TRUE(drop.PopupOpen());
        const int h = drop.List().RowHeight();
        const QPoint at(20, row * h + h / 2);
        // An item view receives its mouse events through its viewport, so the row's position is
        // given in the viewport's coordinates and not in the list's.
        QTest::mouseMove(drop.List().viewport(), at);
        QTest::mouseClick(drop.List().viewport(), Qt::LeftButton, {}, at);
        Settle();
    }

    // The order of these members matters. The store is built from the folder and the protection,
    // so both come before it. The dialog comes last and is therefore destroyed first, while the
    // settings, store, starter and images it was given still exist.
    mailtest::TempDir dir;
    platform::testing::FakeDataProtection protection;
    SettingsStore store{dir.File("Tesl.ini"), protection};
    AppSettings settings;
    RecordingStarter starter;
    // It is not handed to the dialog, yet it receives the dialog's message boxes, so it has to
    // exist before a window opens. An answer is queued before the click that raises the question.
    platform::testing::MessageBoxRecorder boxes;
    testing::SolidSkin skin;
    std::unique_ptr<CEmailSettingDlg> dialog;
};

TEST(EmailWindowFonts, ArialBoldOfTheTwoLineHeights) {
    for (const QFont& font : {EmailLabelFont(), EmailEditFont()}) {
        EXPECT_TRUE(font.bold());
        // Compares the families after font matching. Where Arial is not installed, both sides
        // resolve to the same substitute and the check still holds.
        EXPECT_EQ(QFontInfo(font).family(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    }
    // Together the two checks accept a height of 11 or 12: the first allows 11 to 13, the second
    // cuts off 13.
    EXPECT_NEAR(QFontMetrics(EmailLabelFont()).height(), 12, 1);
    EXPECT_LE(QFontMetrics(EmailLabelFont()).height(), 12);
    EXPECT_EQ(QFontMetrics(EmailEditFont()).height(), 16);
}

TEST_F(EmailWindow, TemplateConvertedWithItsEditsAndTexts) {
    CEmailSettingDlg& d = Open();
    EXPECT_EQ(d.windowTitle(), "Tesl Email Setting");
    EXPECT_EQ(d.size(), QSize(437, 348));
    // The rows are 30 pixels apart, from y = 50 to y = 260, and do not follow the ids: 1005 stands
    // above 1004. The last value is the most characters the edit accepts.
    struct Place {
        int id, y, limit;
    } places[] = {{1003, 50, 30},  {1005, 80, 30},  {1004, 110, 30}, {1006, 140, 20},
                  {1007, 170, 30}, {1008, 200, 20}, {1009, 230, 20}, {1010, 260, 20}};
    for (const Place& p : places) {
        QLineEdit& edit = d.Edit(p.id);
        EXPECT_EQ(edit.geometry(), QRect(220, p.y, 180, 25)) << p.id;
        EXPECT_EQ(edit.maxLength(), p.limit) << p.id;
        EXPECT_EQ(edit.font(), EmailEditFont()) << p.id;
    }
    // SetUp does not touch the limits, so 300 is what settings that nobody changed show here.
    EXPECT_EQ(d.Edit(1003).text(), "300");
    EXPECT_EQ(d.Edit(1004).text(), "mail.saved.test");
    EXPECT_EQ(d.Edit(1009).echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.Edit(1009).text(), QString::fromStdString(settings.PASSWORD));
    // The edit for the security choice stays hidden under the drop-down, which takes exactly its
    // place. It still carries the chosen text, as the tests of the pick check.
    EXPECT_FALSE(d.Edit(1010).isVisible());
    EXPECT_EQ(d.DropButton().geometry(), d.Edit(1010).geometry());
    EXPECT_EQ(d.DropButton().PopupWidth(), 180);
    EXPECT_EQ(d.DropButton().MaxPopupHeight(), 200);
    // The list's rows take the 16-pixel font's line: the three choices open a 48-pixel list.
    EXPECT_EQ(d.DropButton().List().RowHeight(), 16);
    struct Text {
        int id;
        const char* text;
        QPoint at;
    } texts[] = {{1011, "Auto Send Email", {210, 21}},
                 {1012, "Set Email", {95, 307}},
                 {1013, "Send Test Email", {273, 307}}};
    for (const Text& t : texts) {
        // The labels are found by object name, so a renamed label object fails here even if the
        // window looks the same.
        auto* label = d.findChild<QLabel*>(QStringLiteral("IDC_%1").arg(t.id));
        ASSERT_NE(label, nullptr) << t.id;
        EXPECT_EQ(label->text(), t.text);
        EXPECT_EQ(label->pos(), t.at);
        EXPECT_EQ(label->font(), EmailLabelFont());
    }
}

// Settings that cannot be written hold only until Tesl ends: "Set Email" and the auto-send
// switch tell so once, in a box that waits for nobody.
TEST_F(EmailWindow, ASaveThatFailsIsToldOnce) {
    // A regular file stands where the path needs a folder, so Tesl.ini cannot be created below it.
    // This fails whatever rights the user running the tests has, which a read-only folder would
    // not ensure.
    std::ofstream(dir.File("not-a-folder")) << "x";
    SettingsStore unwritable(dir.File("not-a-folder") + "/Tesl.ini", protection);
    dialog = std::make_unique<CEmailSettingDlg>(
        EmailSettingDependencies{settings, unwritable, starter, skin.images});
    dialog->show();
    Settle();
    // Searches anew at each call, so a box added by a later click would be counted. This one is a
    // real QMessageBox child of the dialog, not a box that the recorder answers.
    const auto told = [&] {
        return dialog->findChildren<QMessageBox*>(QStringLiteral("settingNotSavedBox"));
    };
    ClickSetEmail();
    ASSERT_EQ(told().size(), 1u);
    EXPECT_FALSE(told()[0]->isModal());
    EXPECT_EQ(told()[0]->text(), QString::fromLatin1(kSettingNotSavedText));
    // The store still cannot write, so this second save fails too; the count must stay at 1.
    ClickSetEmail();
    EXPECT_EQ(told().size(), 1u) << "once per window";
}

TEST_F(EmailWindow, StoredSslShowsSsl) {
    CEmailSettingDlg& d = Open();
    EXPECT_EQ(d.DropButton().text(), "SSL");
    EXPECT_EQ(d.DropButton().List().currentRow(), 2);
    EXPECT_EQ(d.Edit(1010).text(), "SSL");
}

// The choice is matched with its case: "tls" is not "TLS", so the button falls back to "NULL". The
// save must therefore not take the button's text, or a stored value that the list does not know
// would be lost by clicking "Set Email" without a pick.
TEST_F(EmailWindow, LowerCaseTlsShowsNullYetIsSavedUnchanged) {
    settings.SECURE = "tls";
    store.SaveSettings(settings);
    CEmailSettingDlg& d = Open();
    EXPECT_EQ(d.DropButton().text(), "NULL");
    ClickSetEmail();
    EXPECT_EQ(Saved().SECURE, "tls");
}

// A pick changes the button and the hidden edit only. Closing must leave both the stored settings
// and the shared object as they were, since a mail job may read the shared one.
TEST_F(EmailWindow, PickedTlsThenClosedSavesNothing) {
    CEmailSettingDlg& d = Open();
    Pick(1);
    EXPECT_EQ(d.DropButton().text(), "TLS");
    EXPECT_EQ(d.Edit(1010).text(), "TLS");
    d.Edit(1004).setText("mail.edited.test");
    d.reject();
    EXPECT_EQ(Saved().SECURE, "SSL");
    EXPECT_EQ(Saved().SMTP, "mail.saved.test");
    EXPECT_EQ(settings.SECURE, "SSL");
}

TEST_F(EmailWindow, PickedTlsThenSetEmailSavesTls) {
    Open();
    Pick(1);
    ClickSetEmail();
    EXPECT_EQ(Saved().SECURE, "TLS");
    EXPECT_EQ(settings.SECURE, "TLS");
}

TEST_F(EmailWindow, EnterClosesTheWindowSavingNothing) {
    CEmailSettingDlg& d = Open();
    d.Edit(1004).setFocus();
    // The typed letter makes the edit differ from the stored server, so a save on Enter would show
    // up below.
    QTest::keyClicks(&d.Edit(1004), "x");
    QTest::keyClick(&d.Edit(1004), Qt::Key_Return);
    // Accepted only says how the dialog was closed. Here it does not mean that the settings were
    // saved.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(Saved().SMTP, "mail.saved.test");
}

TEST_F(EmailWindow, SetEmailSavesTheLimitsByTheirLeadingDigits) {
    CEmailSettingDlg& d = Open();
    // The limits are read as numbers up to the first character that is not a digit: "12ab" gives
    // 12, and "ab", which has no leading digit, gives 0. The port is kept as text, so an empty
    // edit is saved as an empty string and not as 0.
    d.Edit(1003).setText("12ab");
    d.Edit(1005).setText("ab");
    d.Edit(1006).setText("");
    d.Edit(1009).setText("new secret");
    ClickSetEmail();
    const AppSettings saved = Saved();
    EXPECT_EQ(saved.iChargeTimesOver, 12);
    EXPECT_EQ(saved.iFCCUnder, 0);
    EXPECT_EQ(saved.PORT, "");
    EXPECT_EQ(saved.PASSWORD, "new secret");
    EXPECT_TRUE(d.isVisible());  // the window stays open
    // A save that succeeds is silent.
    EXPECT_TRUE(boxes.Shown().empty());
}

// Every edit of the window with a text of its own and the key it is saved in; the limits are
// saved as numbers, so theirs are digits.
struct FieldCase {
    int editId;
    const char* text;
    // Only names the field in a failure message; nothing is looked up by it.
    const char* key;
    // Returns the field as text, so that numbers and strings are compared with the typed text in
    // the same way. A lambda without captures converts to this plain function pointer.
    std::string (*saved)(const AppSettings&);
};
// The texts differ from one another, so two edits saved into each other's keys are noticed. Each
// must also fit the length limit of its edit, for example 20 characters for 1008 and 1009, or it
// would be cut and the comparison would fail. Edit 1010 is left out because the drop-down fills
// it.
const FieldCase kFieldCases[] = {
    {1003, "11", "iChargeTimesOver",
     [](const AppSettings& s) { return std::to_string(s.iChargeTimesOver); }},
    {1005, "22", "iFCCUnder", [](const AppSettings& s) { return std::to_string(s.iFCCUnder); }},
    {1004, "smtp.typed.test", "SMTP", [](const AppSettings& s) { return s.SMTP; }},
    {1006, "2525", "PORT", [](const AppSettings& s) { return s.PORT; }},
    {1007, "address@typed.test", "EMAILADDRESS",
     [](const AppSettings& s) { return s.EMAILADDRESS; }},
    {1008, "typed-account", "ACCOUNT", [](const AppSettings& s) { return s.ACCOUNT; }},
    {1009, "typed-password", "PASSWORD", [](const AppSettings& s) { return s.PASSWORD; }},
};

TEST_F(EmailWindow, SetEmailSavesEachEditIntoItsOwnKey) {
    CEmailSettingDlg& d = Open();
    for (const FieldCase& c : kFieldCases)
        d.Edit(c.editId).setText(c.text);
    ClickSetEmail();
    const AppSettings saved = Saved();
    for (const FieldCase& c : kFieldCases)
        EXPECT_EQ(c.saved(saved), c.text) << c.key;
    EXPECT_EQ(saved.SECURE, "SSL");  // no edit's text lands in the drop-down's key
}

// A pick in the drop-down keeps what was typed but not saved yet, in the edits and for the
// next "Set Email".
TEST_F(EmailWindow, APickKeepsTheTypedTextsForTheNextSetEmail) {
    CEmailSettingDlg& d = Open();
    for (const FieldCase& c : kFieldCases) {
        // Selecting first makes the typing replace the old text. Without it, "11" typed behind the
        // stored "300" would give "30011".
        d.Edit(c.editId).selectAll();
        QTest::keyClicks(&d.Edit(c.editId), c.text);
    }
    // The pick comes between typing and saving, the moment at which refilling the edits from the
    // stored settings would wipe out the typed texts.
    Pick(1);
    for (const FieldCase& c : kFieldCases)
        EXPECT_EQ(d.Edit(c.editId).text(), c.text) << c.key;
    ClickSetEmail();
    const AppSettings saved = Saved();
    for (const FieldCase& c : kFieldCases) {
        EXPECT_EQ(d.Edit(c.editId).text(), c.text) << c.key;
        EXPECT_EQ(c.saved(saved), c.text) << c.key;
    }
    EXPECT_EQ(saved.SECURE, "TLS");
}

TEST_F(EmailWindow, PressOnSetEmailReleasedOutsideSavesNothing) {
    CEmailSettingDlg& d = Open();
    d.Edit(1004).setText("mail.edited.test");
    // Press and release are sent apart because a click counts only if both fall on the button. The
    // pressed state has to be dropped on the release even though nothing is triggered.
    QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(65, 315));
    EXPECT_TRUE(d.SetEmailButton().pressed);
    QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(150, 315));
    Settle();
    EXPECT_FALSE(d.SetEmailButton().pressed);
    EXPECT_EQ(Saved().SMTP, "mail.saved.test");
    EXPECT_EQ(settings.SMTP, "mail.saved.test");
}

TEST_F(EmailWindow, NoToTheQuestionStartsNothingYesStartsATestMail) {
    Open();
    boxes.QueueAnswer(MessageResult::No);
    ClickSendTest();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // A copy, so the checks do not depend on the recorder's list, to which the second question is
    // added later.
    const platform::MessageBoxRequest box = boxes.Shown()[0];
    EXPECT_EQ(box.text, "Do you want to send a test E-mail?");
    EXPECT_EQ(box.caption, "confirm");
    EXPECT_EQ(box.icon, MessageIcon::Question);
    EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    EXPECT_TRUE(starter.modes.empty());

    boxes.QueueAnswer(MessageResult::Yes);
    ClickSendTest();
    // One entry after two clicks: the "No" added nothing and the "Yes" started mode 0, the mode
    // the dialog uses for a test mail.
    EXPECT_EQ(starter.modes, std::vector<int>{0});
}

TEST_F(EmailWindow, SwitchFlipsItsImageAndIsSavedAtEachClick) {
    CEmailSettingDlg& d = Open();
    const SkinRect sw = kAutoSendSwitchRect;
    const QPoint centre(sw.left + 30, sw.top + 13);
    // The test skin fills an image with a single colour, so one pixel inside the switch is enough
    // to tell which image was painted.
    auto shows = [&](SkinImage image) {
        return d.RenderPage(d.size()).pixel(centre) == testing::SolidColourOf(image).rgb();
    };
    EXPECT_TRUE(shows(SkinImage::OffBtn));
    // No click on "Set Email" follows. The switch alone goes from 0 to 1, in the shared settings
    // and in the store, and the next click takes it back to 0.
    ClickAt(centre);
    EXPECT_EQ(settings.iAutoSend, 1);
    EXPECT_EQ(Saved().iAutoSend, 1);
    EXPECT_TRUE(shows(SkinImage::OnBtn));
    d.Edit(1004).setText("mail.edited.test");
    ClickAt(centre);
    EXPECT_EQ(Saved().iAutoSend, 0);
    EXPECT_TRUE(shows(SkinImage::OffBtn));
    // Only the switch was written.
    EXPECT_EQ(Saved().SMTP, "mail.saved.test");
}

TEST_F(EmailWindow, PaintsLabelsOnWhiteAndButtonsWithTheirImages) {
    CEmailSettingDlg& d = Open();
    const QImage page = d.RenderPage(d.size());
    EXPECT_EQ(page.pixelColor(5, 5), QColor(240, 240, 240));
    // A label's line box is white behind its black text.
    int white = 0, black = 0;
    // The area is 40 by 12 pixels, 480 in all, and lies beside the edit at y = 110. Smoothed glyph
    // edges are grey and count as neither colour, so the limits below are low and leave room for
    // differences between fonts.
    for (int y = 115; y < 127; ++y) {
        for (int x = 20; x < 60; ++x) {
            white += page.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
            black += page.pixelColor(x, y) == QColor(Qt::black) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 50);
    EXPECT_GT(black, 10);
    EXPECT_EQ(page.pixel(65, 315), testing::SolidColourOf(SkinImage::PowerBtn).rgb());
    EXPECT_EQ(page.pixel(235, 315), testing::SolidColourOf(SkinImage::PowerBtn).rgb());
}

TEST_F(EmailWindow, AnUnsealablePasswordIsToldAndEnteredAgain) {
    settings.PASSWORD = "mailbox-secret";
    ASSERT_TRUE(store.SaveSettings(settings));
    // Order matters here: the password is sealed and saved while the protection still works, and
    // only the load that follows fails to unseal it. The dialog is opened after that load because
    // it tells of the problem as it opens.
    protection.unprotectFails = true;  // the key it was sealed with is gone
    ASSERT_TRUE(store.LoadSettings(settings).passwordUnsealable);

    CEmailSettingDlg& d = Open();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "the mail password cannot be unsealed; enter it again");
    EXPECT_EQ(boxes.Shown()[0].caption, "Tesl Email Setting");
    EXPECT_EQ(d.Edit(1009).text(), "");
    EXPECT_EQ(d.Edit(1009).placeholderText(), kPasswordUnsealableText);

    // Unsealing has to work again before the check at the end, since Saved() reads the new
    // password back through the same protection.
    protection.unprotectFails = false;
    d.Edit(1009).setText("entered-again");
    ClickSetEmail();
    EXPECT_FALSE(store.PasswordUnsealable());
    EXPECT_EQ(Saved().PASSWORD, "entered-again");
}

TEST_F(EmailWindow, AReadablePasswordOpensWithoutABox) {
    Open();
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(dialog->Edit(1009).placeholderText(), "");
}

// A test mail goes out with the settings as saved: an edited but unsaved server is not used.
TEST_F(EmailWindow, TestMailAfterAnUnsavedEditGoesToTheSavedServer) {
    // A missing Python package fails the test instead of skipping it, so this path cannot go
    // untested unnoticed.
    ASSERT_TRUE(mailtest::AiosmtpdAvailable()) << "python3-aiosmtpd is missing";
    const std::string outdir = dir.File("received");
    std::filesystem::create_directory(outdir);
    mailtest::AiosmtpdOptions options;
    options.mechanisms = "LOGIN,PLAIN";
    options.outdir = outdir;
    mailtest::AiosmtpdServer server(options);
    ASSERT_NE(server.Port(), 0) << server.Error();

    settings.SMTP = "127.0.0.1";
    settings.PORT = std::to_string(server.Port());
    settings.SECURE = "NULL";
    settings.ACCOUNT = "operator";
    settings.PASSWORD = "secret";
    settings.EMAILADDRESS = "operator@example.test";
    store.SaveSettings(settings);

    // The job gets its settings from the shared object through the first function, not from the
    // dialog's edits. The second supplies the address that is expected in the body of the mail.
    mail::AlertMailJob job([this] { return settings; }, [] { return std::string("10.77.0.1"); });
    dialog = std::make_unique<CEmailSettingDlg>(
        EmailSettingDependencies{settings, store, job, skin.images});
    dialog->show();
    // Neither this server nor this port could deliver the mail, so a job that used the unsaved
    // edits would fail and leave no files to read.
    dialog->Edit(1004).setText("unreachable.invalid");
    dialog->Edit(1006).setText("1");
    boxes.QueueAnswer(MessageResult::Yes);
    ClickSendTest();
    // The click returns without waiting for the mail, so the server's files are read only once the
    // job is idle.
    job.WaitIdle();
    ASSERT_EQ(boxes.Shown().size(), 1u) << boxes.Texts().back();  // the question only
    EXPECT_EQ(mailtest::ReadFile(outdir + "/envelope-1.txt"),
              "MAIL FROM operator@example.test\nRCPT TO operator@example.test\n");
    const std::string message = mailtest::ReadFile(outdir + "/message-1.eml");
    EXPECT_NE(message.find("Test Email Send! \r\n\r\nIP:10.77.0.1\r\n"), std::string::npos)
        << message;
    EXPECT_EQ(Saved().SMTP, "127.0.0.1");
    // The window says that it went out.
    Settle();
    EXPECT_EQ(dialog->StatusText(), "Test e-mail sent");
    // The job is local to this test while the dialog belongs to the fixture. Without this reset
    // the dialog would outlive the job it was given.
    dialog.reset();
}

// A failed test mail keeps its error box and says nothing of a sent mail; a window closed
// before its job ends is not reached by it.
TEST_F(EmailWindow, AFailedTestMailIsNotSaidToBeSentAndAClosedWindowIsLeftAlone) {
    settings.SMTP = "127.0.0.1";
    settings.PORT = "1";  // nothing listens
    settings.SECURE = "NULL";
    settings.EMAILADDRESS = "operator@example.test";
    store.SaveSettings(settings);
    mail::AlertMailJob job([this] { return settings; }, [] { return std::string("10.77.0.1"); });
    std::vector<std::string> errors;
    // Collects the job's error texts here, so that the failure can be counted.
    job.SetErrorSink([&errors](const std::string& text) { errors.push_back(text); });
    dialog = std::make_unique<CEmailSettingDlg>(
        EmailSettingDependencies{settings, store, job, skin.images});
    dialog->show();
    boxes.QueueAnswer(MessageResult::Yes);
    ClickSendTest();
    job.WaitIdle();
    Settle();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(dialog->StatusText(), "");

    // Closed while the job runs: its success reaches no window.
    boxes.QueueAnswer(MessageResult::Yes);
    ClickSendTest();
    // The window goes before the wait, so a job that is still running ends without it. No
    // expectation follows: pumping the events afterwards gives a late notice the chance to reach
    // the destroyed dialog, and the test passes if nothing breaks.
    dialog.reset();
    job.WaitIdle();
    Settle();
}

// The keyboard reaches every control: Tab walks the edits, the drop-down, "Set Email", "Send
// Test Email" and the switch, and each shows the focus.
TEST_F(EmailWindow, TabWalksEveryControlInOrder) {
    CEmailSettingDlg& d = Open();
    // Qt reports a focus widget only while one of the application's windows is active.
    d.activateWindow();
    Settle();
    // Eleven stops, with the first repeated at the end: the eleventh Tab must lead from the switch
    // back to edit 1003. The edits follow their order on the screen, hence 1005 before 1004.
    const std::vector<QWidget*> order = {&d.Edit(1003),      &d.Edit(1005),      &d.Edit(1004),
                                         &d.Edit(1006),      &d.Edit(1007),      &d.Edit(1008),
                                         &d.Edit(1009),      &d.DropButton(),    &d.SetEmailFocus(),
                                         &d.SendTestFocus(), &d.AutoSendFocus(), &d.Edit(1003)};
    EXPECT_EQ(QApplication::focusWidget(), order.front());
    for (std::size_t i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus now, so a wrong step is carried on into the next
        // one instead of being hidden by a fixed target.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Settle();
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }
    // The painted controls have no widget text of their own, so assistive tools depend on the
    // names of these proxies.
    EXPECT_EQ(d.SetEmailFocus().accessibleName(), "Set Email");
    EXPECT_EQ(d.SendTestFocus().accessibleName(), "Send Test Email");
}

TEST_F(EmailWindow, APaintedControlWithTheFocusShowsARing) {
    CEmailSettingDlg& d = Open();
    d.activateWindow();
    const QColor ring = kFocusRingColour;
    // Counts the pixels of the ring's colour in the control's rectangle widened by the ring's
    // margin on each side. The loops include right() and bottom() because QRect gives the last
    // pixel inside, not the one after it.
    auto ringPixels = [&](const SkinRect& control) {
        const QImage shot = d.grab().toImage();
        const QRect around = control.ToQRect().adjusted(-kFocusRingMargin, -kFocusRingMargin,
                                                        kFocusRingMargin, kFocusRingMargin);
        int n = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x)
                n += shot.pixelColor(x, y) == ring ? 1 : 0;
        }
        return n;
    };
    // Zero before the button has the focus shows that the colour does not occur there otherwise,
    // so a later count can only come from the ring.
    EXPECT_EQ(ringPixels(kSetEmailButtonRect), 0);
    for (auto [proxy, control] : {std::pair{&d.SetEmailFocus(), kSetEmailButtonRect},
                                  std::pair{&d.SendTestFocus(), kSendTestButtonRect},
                                  std::pair{&d.AutoSendFocus(), kAutoSendSwitchRect}}) {
        proxy->setFocus();
        Settle();
        EXPECT_GT(ringPixels(control), 40) << proxy->objectName().toStdString();
    }
    // The focus is on the switch by now, so the first button must have lost its ring again.
    EXPECT_EQ(ringPixels(kSetEmailButtonRect), 0);
}

// Space or Enter on a painted control acts as its click; Enter in an edit closes the window.
TEST_F(EmailWindow, SpaceAndEnterOnThePaintedControlsActAsTheirClicks) {
    CEmailSettingDlg& d = Open();
    d.Edit(1004).setText("mail.keyboard.test");
    // The same key in an edit would close the window; on this proxy it has to save and leave the
    // window open.
    QTest::keyClick(&d.SetEmailFocus(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(Saved().SMTP, "mail.keyboard.test");
    EXPECT_TRUE(d.isVisible());  // "Set Email" keeps the window open

    // Both keys are tried on the switch, and each flips it once: Space takes it from 0 to 1, Enter
    // back to 0.
    QTest::keyClick(&d.AutoSendFocus(), Qt::Key_Space);
    EXPECT_EQ(Saved().iAutoSend, 1);
    QTest::keyClick(&d.AutoSendFocus(), Qt::Key_Return);
    EXPECT_EQ(Saved().iAutoSend, 0);

    boxes.QueueAnswer(MessageResult::Yes);
    QTest::keyClick(&d.SendTestFocus(), Qt::Key_Space);
    EXPECT_EQ(starter.modes, std::vector<int>{0});
    EXPECT_TRUE(d.isVisible());
}

// The drop-down of the window opens from the keyboard and its pick is saved by "Set Email".
TEST_F(EmailWindow, TheSecureChoiceIsMadeWithTheKeyboard) {
    CEmailSettingDlg& d = Open();
    d.DropButton().setFocus();
    Settle();
    // Alt+Down opens the popup without changing the choice, so the list still stands on "SSL", row
    // 2. One step up from there is "TLS", row 1.
    QTest::keyClick(&d.DropButton(), Qt::Key_Down, Qt::AltModifier);
    Settle();
    ASSERT_TRUE(d.DropButton().PopupOpen());
    // With the popup open the keys go to the list, where Enter means a pick.
    QTest::keyClick(&d.DropButton().List(), Qt::Key_Up);
    QTest::keyClick(&d.DropButton().List(), Qt::Key_Return);
    Settle();
    EXPECT_FALSE(d.DropButton().PopupOpen());
    EXPECT_TRUE(d.isVisible());  // Enter picked; it did not close the window
    EXPECT_EQ(d.DropButton().text(), "TLS");
    QTest::keyClick(&d.SetEmailFocus(), Qt::Key_Space);
    EXPECT_EQ(Saved().SECURE, "TLS");
}

}  // namespace
}  // namespace tesl
