// The main window with its page host, tray window and about box, offscreen over a register map.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "manager/desktop/about_dlg.h"
#include "manager/desktop/page_tabs.h"
#include "manager/desktop/tesl_dlg.h"
#include "manager/mail/alert_mail_job.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_message_box.h"
#include "tests/desktop/support/battery_page_fixture.h"

namespace tesl {
namespace {

using testing::BatteryPageWorld;
using testing::kWaitMs;

class MainWindow : public ::testing::Test {
  protected:
    void Start() {
        window = std::make_unique<CTeslDlg>(MainWindowDependencies{
            world.Engine(), world.Pages(), [this] { return trayPresent.load(); }});
        window->ShowAndRaise();
    }
    CBatteryMonitorDlg& Page() { return window->BatteryPage(); }
    // Waits for `count` more working ticks of the cycle (two of them span a main-timer tick).
    bool WaitTicks(int count) { return BatteryPageWorld::WaitForWorkingTicks(Page(), count); }
    std::vector<QMessageBox*> TrayErrorBoxes() const {
        std::vector<QMessageBox*> boxes;
        for (QMessageBox* box : window->findChildren<QMessageBox*>(QStringLiteral("trayErrorBox")))
            if (box->isVisible())
                boxes.push_back(box);
        return boxes;
    }
    // Four packs' worth of charge between the limits: the buzzer limit (10) but not the
    // countdown's (7).
    void ChargeBetweenTheLimits() {
        world.ec.SetPack(PackId::A, 4, 100, 500, true);
        world.ec.SetPack(PackId::B, 4, 100, 500, true);
        world.ec.SetExternalPower(false);
    }

    BatteryPageWorld world;
    std::atomic<bool> trayPresent{true};
    std::unique_ptr<CTeslDlg> window;
};

TEST_F(MainWindow, TitleIconAndTheExactClientArea) {
    world.FullCharge();
    Start();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tesl Battery Management"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->size(), QSize(634, 450));
    EXPECT_EQ(window->PageHost().geometry(), QRect(0, 0, 634, 450));
    EXPECT_EQ(Page().geometry(), QRect(0, 0, 634, 450));
    // The tip tells the charge (the register map's packs: 90 % each, on battery).
    EXPECT_EQ(window->TrayWindow().TrayIcon().toolTip(),
              QString::fromUtf8("Tesl \u2014 90 %, on battery"));
    EXPECT_FALSE(window->TrayWindow().isVisible());
    ASSERT_EQ(window->TrayWindow().Menu()->actions().size(), 1);
    EXPECT_EQ(window->TrayWindow().Menu()->actions()[0]->text(), QStringLiteral("Exit"));
}

TEST_F(MainWindow, HidesAfterItsFirstSecondWhileTheTrayIconStays) {
    world.FullCharge();
    Start();
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->HiddenOnce(); }, kWaitMs));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->TrayWindow().TrayIcon().isVisible());
    EXPECT_TRUE(TrayErrorBoxes().empty());
    // Shown again from the tray, it is not hidden a second time by the timer.
    emit window->TrayWindow().TrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(WaitTicks(4));
    EXPECT_TRUE(window->isVisible());
}

// The page's blink costs the program a wake-up between the working ticks only while someone can
// see it: the half ticks run while the battery page shows, never while the window is hidden in
// the tray or the remote page is up.
TEST_F(MainWindow, TheHalfTicksOfTheBlinkRunOnlyWhileTheBatteryPageShows) {
    world.FullCharge();
    Start();
    const BatteryMonitor& monitor = world.Engine().Monitor();
    EXPECT_TRUE(monitor.HalfTicks());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->HiddenOnce(); }, kWaitMs));
    EXPECT_FALSE(monitor.HalfTicks()) << "hidden in the tray";
    ASSERT_TRUE(WaitTicks(2));
    window->ShowAndRaise();
    EXPECT_TRUE(monitor.HalfTicks());
    emit Page().pageRequested(kRemotePage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().isVisible(); }, kWaitMs));
    EXPECT_FALSE(monitor.HalfTicks()) << "the remote page does not blink";
    emit window->PageHost().RemotePage().pageRequested(kBatteryPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Page().isVisible(); }, kWaitMs));
    EXPECT_TRUE(monitor.HalfTicks());
}

TEST_F(MainWindow, CloseMinimiseEscapeAndEnterOnlyHide) {
    world.FullCharge();
    Start();
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(WaitTicks(1));

    window->ShowAndRaise();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        window->ShowAndRaise();
        QTest::keyClick(window.get(), enter);
        EXPECT_FALSE(window->isVisible()) << "Enter hides it as Escape does";
    }

    window->ShowAndRaise();
    window->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs));
    window->ShowAndRaise();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    // The program keeps monitoring.
    ASSERT_TRUE(WaitTicks(1));
}

TEST_F(MainWindow, LowPowerPopsTheWindowUpOncePerEpisode) {
    world.FullCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->HiddenOnce(); }, kWaitMs));
    ChargeBetweenTheLimits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, kWaitMs));
    EXPECT_TRUE(Page().Cycle().Latches().lowPowerShown);
    EXPECT_EQ(Page().CountdownWindow(), nullptr);

    // Hidden again in the same episode, it stays hidden.
    window->close();
    ASSERT_TRUE(WaitTicks(6));
    EXPECT_FALSE(window->isVisible());

    // The episode ends; the next one pops it up again.
    world.FullCharge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Page().Snapshot().lowPower; }, kWaitMs));
    EXPECT_FALSE(Page().Cycle().Latches().lowPowerShown);
    ChargeBetweenTheLimits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, kWaitMs));
}

// Without a tray nothing could bring a hidden window back: the error is said once, the window
// stays mapped (closing minimises it) and the monitor runs on; a tray that appears gets the icon.
TEST_F(MainWindow, NoTraySaysSoOnceAndKeepsTheWindowReachable) {
    trayPresent = false;
    world.FullCharge();
    Start();
    ASSERT_EQ(TrayErrorBoxes().size(), 1u);
    EXPECT_EQ(TrayErrorBoxes()[0]->text(), QStringLiteral("system icon Err = 2"));
    EXPECT_EQ(TrayErrorBoxes()[0]->windowTitle(), QStringLiteral("Tesl"));
    EXPECT_TRUE(window->TrayMissing());
    TrayErrorBoxes()[0]->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TrayErrorBoxes().empty(); }, kWaitMs));
    ASSERT_TRUE(WaitTicks(4));
    EXPECT_TRUE(TrayErrorBoxes().empty()) << "said once, not every second";
    EXPECT_TRUE(window->HiddenOnce());
    EXPECT_TRUE(window->isVisible()) << "the first second's hiding is skipped";

    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    window->ShowAndRaise();
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);

    // A tray that appears gets the icon; the window is not hidden from under the operator.
    trayPresent = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->TrayMissing(); }, kWaitMs));
    EXPECT_TRUE(window->TrayWindow().TrayIcon().isVisible());
    EXPECT_TRUE(TrayErrorBoxes().empty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, AboutBoxFromF1TheContextMenuAndTheInformationButton) {
    world.FullCharge();
    Start();
    QTest::keyClick(window.get(), Qt::Key_F1);
    ASSERT_NE(window->AboutBox(), nullptr);
    CAboutDlg* about = window->AboutBox();
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Tesl Battery Management"));
    EXPECT_EQ(about->size(), platform::DuSize(171, 66));
    EXPECT_EQ(about->Text(1000)->text(), QStringLiteral("AP:V0.9.0.190814"));
    EXPECT_EQ(about->Text(1001)->text(), QStringLiteral("DLL:V1.2"));
    EXPECT_EQ(about->Text(1002)->text(), QStringLiteral("DRIVER:V1.4"));
    EXPECT_EQ(about->Text(1000)->geometry(), platform::DuRect(42, 14, 114, 8));
    EXPECT_EQ(about->Text(1001)->geometry(), platform::DuRect(42, 26, 114, 8));
    EXPECT_EQ(about->Text(1002)->geometry(), platform::DuRect(42, 39, 114, 8));
    EXPECT_TRUE(about->isModal());
    // One box at a time.
    window->ShowAbout();
    EXPECT_EQ(window->findChildren<CAboutDlg*>().size(), 1u);
    // The cycle keeps running while it is open.
    ASSERT_TRUE(WaitTicks(1));
    about->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->AboutBox() == nullptr; }, kWaitMs));

    ASSERT_EQ(window->ContextMenu()->actions().size(), 1);
    QAction* item = window->ContextMenu()->actions()[0];
    EXPECT_EQ(item->text(), QString::fromUtf8("關於 Tesl(&A)..."));
    item->trigger();
    ASSERT_NE(window->AboutBox(), nullptr);
    window->AboutBox()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->AboutBox() == nullptr; }, kWaitMs));

    QTest::mouseClick(&Page(), Qt::LeftButton, {}, QPoint(605, 18));
    EXPECT_NE(window->AboutBox(), nullptr);
}

TEST_F(MainWindow, AboutBoxSaysUnloadWhenTheLibraryIsUnusable) {
    world.ec.openSucceeds = false;
    Start();
    window->ShowAbout();
    ASSERT_NE(window->AboutBox(), nullptr);
    EXPECT_EQ(window->AboutBox()->Text(1001)->text(), QStringLiteral("DLL:Unload"));
    EXPECT_EQ(window->AboutBox()->Text(1002)->text(), QStringLiteral("DRIVER:Unload"));
}

TEST_F(MainWindow, TheAboutItemsCharactersHaveAFont) {
    // 關 and 於: shipped by the CJK font package the install script names.
    bool covered = false;
    for (const QString& family : QFontDatabase::families()) {
        const QFontMetrics metrics{QFont(family)};
        covered = covered || (metrics.inFontUcs4(0x95DC) && metrics.inFontUcs4(0x65BC));
    }
    EXPECT_TRUE(covered);
}

TEST_F(MainWindow, ExitFromTheTrayMenuEndsTheRunAndRemovesTheIcon) {
    world.FullCharge();
    Start();
    QSignalSpy ended(window.get(), &CTeslDlg::Ended);
    window->TrayWindow().ExitAction()->trigger();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->TrayWindow().TrayIcon().isVisible());
    window->End();
    EXPECT_EQ(ended.count(), 1);
    // The start-up then destroys the window; the buzzer and the timers go with it.
    window.reset();
}

TEST_F(MainWindow, SettingsButtonOpensTheEmailSettingsWindowOnce) {
    world.FullCharge();
    Start();
    QTest::mouseClick(&Page(), Qt::LeftButton, {}, QPoint(570, 18));
    ASSERT_NE(window->EmailSettingsWindow(), nullptr);
    EXPECT_TRUE(window->EmailSettingsWindow()->isVisible());
    EXPECT_TRUE(window->EmailSettingsWindow()->isModal());
    EXPECT_EQ(window->EmailSettingsWindow()->windowTitle(), QStringLiteral("Tesl Email Setting"));
    window->ShowEmailSettings();
    EXPECT_EQ(window->findChildren<CEmailSettingDlg*>().size(), 1u);
    // The cycle keeps running while it is open.
    ASSERT_TRUE(WaitTicks(1));
}

TEST_F(MainWindow, BothPagesTabAreasSwitchPagesAndOpenTheAboutBox) {
    world.FullCharge();
    Start();
    CBaseDlg& host = window->PageHost();
    QTest::mouseClick(&Page(), Qt::LeftButton, {}, QPoint(200, 15));
    EXPECT_EQ(host.CurrentPage(), kRemotePage);
    EXPECT_TRUE(host.RemotePage().isVisible());
    EXPECT_FALSE(Page().isVisible());
    QTest::mouseClick(&host.RemotePage(), Qt::LeftButton, {}, QPoint(605, 18));
    ASSERT_NE(window->AboutBox(), nullptr);
    window->AboutBox()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->AboutBox() == nullptr; }, kWaitMs));
    QTest::mouseClick(&host.RemotePage(), Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(host.CurrentPage(), kBatteryPage);
    EXPECT_TRUE(Page().isVisible());
    EXPECT_FALSE(host.RemotePage().isVisible());
}

int ClosedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(MainWindow, MailErrorBoxBelongsToTheActiveWindow) {
    platform::QtMessageBox qtBoxes;
    platform::MessageBoxBackend* previous = platform::SetMessageBoxBackend(&qtBoxes);
    world.FullCharge();
    world.settings.iAutoSend = 1;
    world.settings.iChargeTimesOver = 5;  // the packs report 10 charges
    world.settings.SMTP = "127.0.0.1";
    world.settings.PORT = std::to_string(ClosedLoopbackPort());
    world.settings.SECURE = "";
    Start();
    window->ShowAbout();
    QApplication::setActiveWindow(window->AboutBox());
    // The box runs its own loop on this thread; look at it from inside that loop.
    QString title;
    QWidget* owner = nullptr;
    int ticksBehindTheBox = -1;
    QTimer inspector;
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->windowTitle() != QStringLiteral("Email Send Error"))
            return;
        if (ticksBehindTheBox < 0) {
            title = box->windowTitle();
            owner = box->parentWidget();
            ticksBehindTheBox = Page().WorkingTicks();
        } else if (Page().WorkingTicks() > ticksBehindTheBox + 1) {
            // The monitor runs on behind the box.
            box->accept();
            inspector.stop();
        }
    });
    inspector.start(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inspector.isActive(); }, kWaitMs));
    EXPECT_EQ(title, QStringLiteral("Email Send Error"));
    EXPECT_EQ(owner, window->AboutBox());
    window->MailJob().WaitIdle();
    platform::SetMessageBoxBackend(previous);
}

}  // namespace
}  // namespace tesl
