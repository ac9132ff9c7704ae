/*
 * Drives the diagnostics dialog in this process over a fake EC, finding controls by object name
 * and working them with simulated keys and clicks. The fixture loads a known register image, then
 * starts and shows the dialog, so each of its tests begins with a live window. Message boxes land
 * in a recorder, whose texts are compared once a click has returned; one test swaps in the real Qt
 * backend and dismisses the modal box from a timer. Failures are switched on through the fake's
 * flags, and outcomes are read from the labels, the fake's registers and its call logs.
 */
#include "tools/diag/ui/pelmot_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/qt/qt_message_box.h"
#include "platform/testing/message_box_recorder.h"
#include "tests/diag/fake_ec.h"
#include "tests/diag/stepped_pacer.h"
#include "tools/diag/ui/about_dlg.h"
#include "tools/diag/ui/dialog_units.h"

namespace pelmot::ui {
namespace {

// Processes events until `done` holds; false after the bounded wait.
bool ProcessUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000)
            return false;
        // Handles pending events for at most 20 ms and returns early when there are none, so the
        // condition and the 5 second limit are checked again even under a steady stream of events.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::LoadKnownImage(ec);
        ASSERT_EQ(dialog.Start(), StartResult::Ok);
        dialog.show();
    }

    template <typename T>
    T* Control(int id) {
        // The type is part of the lookup: id 1003 asked for as QLabel finds nothing if IDC_1003 is
        // a line edit. EXPECT is used because ASSERT works only in functions returning void.
        T* widget = dialog.findChild<T*>(QStringLiteral("IDC_%1").arg(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    // Sends one key at a time behind the text already there, so the dialog's check sees each
    // intermediate value.
    void Type(int id, const char* text) { QTest::keyClicks(Control<QLineEdit>(id), text); }
    void Click(int id) { QTest::mouseClick(Control<QAbstractButton>(id), Qt::LeftButton); }

    platform::testing::MessageBoxRecorder boxes;
    testing::FakeEc ec;
    testing::SteppedPacer pacer;
    // Declared last, so the dialog is built after the recorder, the EC and the pacer and destroyed
    // before them.
    CPelmotDlg dialog{ec, &pacer};
};

TEST(DialogUnits, EightPointDialogFontBaseUnits) {
    EXPECT_EQ(DuToPxX(4), 6);
    EXPECT_EQ(DuToPxY(8), 13);
    // The base units are 6 by 13 pixels: x is 58*6/4 = 87, y is 21*13/8 = 34.125, cut to 34, and
    // the height 14*13/8 = 22.75 becomes 23. In the next rectangle 213*6/4 = 319.5 rounds up to
    // 320.
    EXPECT_EQ(DuRect(58, 21, 40, 14), QRect(87, 34, 60, 23));
    EXPECT_EQ(DuRect(213, 154, 76, 30), QRect(320, 250, 114, 49));
}

struct Placement {
    int id;
    int x, y, w, h;
};

TEST_F(DialogTest, ControlsSitAtTheirResourcePositions) {
    const Placement table[] = {
        {1003, 58, 21, 40, 14},    {1004, 147, 20, 40, 14},  {1009, 43, 68, 19, 8},
        {1006, 29, 84, 50, 14},    {1008, 133, 64, 40, 14},  {1007, 129, 84, 50, 14},
        {1002, 78, 120, 22, 8},    {1001, 78, 138, 24, 8},   {1015, 13, 152, 190, 67},
        {1018, 18, 167, 32, 10},   {1019, 78, 167, 31, 10},  {1017, 18, 185, 50, 10},
        {1020, 78, 185, 32, 10},   {1021, 203, 12, 105, 53}, {1022, 213, 29, 89, 17},
        {1011, 203, 68, 105, 151}, {1012, 213, 84, 76, 30},  {1013, 213, 119, 76, 31},
        {1014, 213, 154, 76, 30},
    };
    for (const Placement& p : table) {
        QWidget* widget = Control<QWidget>(p.id);
        ASSERT_NE(widget, nullptr);
        // geometry() is relative to the parent widget. Control 1018 lies inside the area of 1015,
        // yet its position is expected in dialog coordinates, so nesting it in that frame would
        // fail here.
        EXPECT_EQ(widget->geometry(), DuRect(p.x, p.y, p.w, p.h)) << p.id;
        EXPECT_TRUE(widget->isVisible()) << p.id;
    }
    EXPECT_EQ(Control<QAbstractButton>(1017)->text(), "Blue Tooth");
    EXPECT_EQ(Control<QAbstractButton>(1014)->text(), "HW Monitor Page");
    EXPECT_EQ(Control<QLabel>(1009)->text(), "Static");
    EXPECT_EQ(Control<QLabel>(1002)->text(), "");
    EXPECT_EQ(Control<QLabel>(1001)->text(), "");
}

TEST_F(DialogTest, HiddenControlsAreHidden) {
    auto* interval = Control<QComboBox>(1000);
    EXPECT_FALSE(interval->isVisible());
    EXPECT_FALSE(interval->isEnabled());
    ASSERT_EQ(interval->count(), 3);
    EXPECT_EQ(interval->itemText(0), "1");
    EXPECT_EQ(interval->itemData(2).toInt(), 10);
    EXPECT_EQ(interval->currentIndex(), 0);
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text == "CPU1 :" || text == "SYS1 :" || text == "Interval : ") {
            EXPECT_FALSE(label->isVisible()) << text.toStdString();
        }
    }
    // Entry 0 is current from the start without a monitor running; it takes a change of index, as
    // the monitor test below makes.
    EXPECT_FALSE(dialog.Diagnostics().MonitorRunning());
}

TEST_F(DialogTest, CaptionVersionAndSwitchesComeFromTheDevice) {
    EXPECT_EQ(dialog.windowTitle(), "Pelmot V11 Model:ZAV780");
    EXPECT_EQ(Control<QLabel>(1022)->text(), "DLL VERSION V1.2 \nDRIVER VERSION V1.4");
    EXPECT_TRUE(Control<QCheckBox>(1018)->isChecked());   // WIFI, bit 0 of 0x09
    EXPECT_FALSE(Control<QCheckBox>(1017)->isChecked());  // Blue Tooth
    EXPECT_FALSE(Control<QCheckBox>(1019)->isChecked());  // 3.5G
    EXPECT_TRUE(Control<QCheckBox>(1020)->isChecked());   // RFID, bit 3
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DialogTest, OutOfRangeTextIsRefusedAndEmptied) {
    Type(1003, "1F");
    EXPECT_TRUE(boxes.Shown().empty());
    // The field now holds 1FF, which is 511 and above ff, so the box appears and the whole text
    // goes, not just the last key.
    Type(1003, "F");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Enter an integer 00 to ff!\n");
    EXPECT_EQ(boxes.Shown()[0].caption, "Pelmot");
    EXPECT_EQ(Control<QLineEdit>(1003)->text(), "");
    Type(1008, "0x1f");
    Type(1004, "2G");
    // Still the one box from before: neither the half-typed 0x nor the letter G brings up the
    // range message.
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST_F(DialogTest, ReadShowsTheByteOrError) {
    Type(1003, "2");
    Type(1004, "8");
    Click(1006);
    EXPECT_EQ(Control<QLabel>(1009)->text(), "2d");
    // The two fields are the high and low address bytes: 2 and 8 give 0x0208.
    EXPECT_EQ(ec.Reads().back(), 0x0208);
    ec.failReads = true;
    Click(1006);
    EXPECT_EQ(Control<QLabel>(1009)->text(), "Error");
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DialogTest, ALostDriverAndItsReturnAreEachToldInOneBox) {
    Type(1003, "2");
    Type(1004, "8");
    ec.failReads = true;
    ec.failureCode = 109;
    // Two failed reads and then two good ones yield two boxes in all, because the dialog speaks
    // only when the state changes between lost and restored.
    Click(1006);
    Click(1006);
    EXPECT_EQ(Control<QLabel>(1009)->text(), "Error");
    ec.failReads = false;
    Click(1006);
    EXPECT_EQ(Control<QLabel>(1009)->text(), "2d");
    Click(1006);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{
                                 "EC access lost, the driver closed the connection, error 109",
                                 "EC access restored"}));
}

TEST_F(DialogTest, WriteShowsOnlyItsFailure) {
    Type(1003, "1");
    Type(1004, "20");
    Type(1008, "0b");
    Click(1007);
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    EXPECT_TRUE(boxes.Shown().empty());
    ec.failWrites = true;
    Click(1007);
    ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"Write EC command fail!\n"});
}

TEST_F(DialogTest, DeviceSwitchReadModifyWrite) {
    Click(1017);
    EXPECT_TRUE(Control<QCheckBox>(1017)->isChecked());
    // Only bit 1 changes: 0x09 | 0x02 is 0x0B, and the second click returns to 0x09 with bits 0
    // and 3 kept.
    EXPECT_EQ(ec.regs[0x0120], 0x0B);
    Click(1017);
    EXPECT_EQ(ec.regs[0x0120], 0x09);
    ec.failReads = true;
    // Without the old byte the other switches' bits are unknown, so a failed read must lead to no
    // write at all.
    const std::size_t writes = ec.Writes().size();
    Click(1017);
    EXPECT_TRUE(Control<QCheckBox>(1017)->isChecked());  // keeps its new state
    EXPECT_EQ(ec.Writes().size(), writes);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DialogTest, PagesAreShownAsBoxes) {
    Click(1013);
    Click(1014);
    // A zero first byte makes the firmware text empty, so the next click shows two boxes, the N/A
    // notice and then the power page: four texts from three clicks.
    ec.regs[0x0000] = 0;
    Click(1012);
    const auto texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("FDSR[0]=80,FDSR[1]=81,\n", 0), 0u);
    EXPECT_EQ(texts[1].rfind("PECI Temp =0x31 \n", 0), 0u);
    EXPECT_EQ(texts[2], "EC FW Version N/A");
    EXPECT_EQ(texts[3].rfind("Power Status 0x5 \n", 0), 0u);
    for (const auto& box : boxes.Shown())
        EXPECT_EQ(box.caption, "Pelmot");
}

// The real Qt message box: the page box appears, is read and is dismissed with OK.
TEST_F(DialogTest, PageBoxIsReadAndDismissed) {
    platform::QtMessageBox qtBoxes;
    platform::MessageBoxBackend* previous = platform::SetMessageBoxBackend(&qtBoxes);
    QString seenTitle;
    QString seenText;
    QTimer poll;
    // The click on 1014 does not return while the box is open, so the box is read and closed from
    // a timer that fires inside its modal event loop. Ticks before the box appears find no modal
    // widget and simply wait for the next.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seenTitle = box->windowTitle();
        seenText = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    poll.start(10);
    QTimer guard;  // never leave a box open if the poll fails
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(5000);
    Click(1014);
    poll.stop();
    // qtBoxes is a local object, so the former backend has to be back in place before it is
    // destroyed.
    platform::SetMessageBoxBackend(previous);
    EXPECT_EQ(seenTitle, "Pelmot");
    EXPECT_TRUE(seenText.startsWith("PECI Temp =0x31 \nCPU1 TEMP=0x2d \n"));
    EXPECT_TRUE(seenText.endsWith("CPU2 PWR Limit=0xc7\n"));
}

TEST_F(DialogTest, MonitorFillsTheFieldsOnTheGuiThreadAndStopsOnClose) {
    ec.Set(0x0208, 45);
    ec.Set(0x020C, 38);
    Control<QComboBox>(1000)->setCurrentIndex(1);
    EXPECT_TRUE(dialog.Diagnostics().MonitorRunning());
    EXPECT_TRUE(ProcessUntil([&] { return Control<QLabel>(1002)->text() == "45 oC"; }));
    // One report carries both temperatures, so this label needs no wait of its own.
    EXPECT_EQ(Control<QLabel>(1001)->text(), "38 oC");
    // Leaves the worker plenty of slices, so that close() meets a monitor free to go on polling.
    // The worker must end before the EC is closed, or a read would count as a call while closed.
    pacer.Grant(1000);
    dialog.close();
    EXPECT_FALSE(dialog.Diagnostics().MonitorRunning());
    EXPECT_FALSE(ec.IsOpen());
    EXPECT_EQ(ec.CallsWhileClosed(), 0);
    QApplication::processEvents();
}

TEST_F(DialogTest, AboutBoxShowsIconNameAndOk) {
    QString version;
    bool hasIcon = false;
    // Queued before ShowAbout blocks, it runs once the modal loop starts. If no about box is
    // active, the defaults stay and the expectations below fail.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (about == nullptr)
            return;
        version = about->findChild<QLabel*>("aboutVersion")->text();
        hasIcon = !about->findChild<QLabel*>("aboutIcon")->pixmap().isNull();
        QTest::mouseClick(about->findChild<QPushButton*>("aboutOk"), Qt::LeftButton);
    });
    QTimer::singleShot(5000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    dialog.ShowAbout();
    EXPECT_EQ(version, "Pelmot, Version 1.1");
    EXPECT_TRUE(hasIcon);
}

TEST(DialogStart, NoDeviceIsReportedBeforeTheDialogShows) {
    testing::FakeEc ec;
    ec.failOpen = true;
    CPelmotDlg dialog(ec);
    EXPECT_EQ(dialog.Start(), StartResult::NoDevice);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace pelmot::ui
