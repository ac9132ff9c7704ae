/*
 * Drives the drop-down control with simulated mouse and key events and checks its caption, its
 * list and what its parent hears. A fixture places the button in a shown parent window that
 * records the pick notifications. The tests keep three things apart: the caption, the list's
 * current row, which follows hovering and arrow keys, and the committed row, to which the list
 * returns when the pop-up is dismissed. Events are posted between the widgets, so the tests let
 * the queue run dry before they look at the outcome.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <vector>

#include "manager/desktop/dropdown/drop_button.h"
#include "manager/desktop/dropdown/drop_list.h"
#include "manager/desktop/dropdown/drop_pick_event.h"
#include "manager/desktop/dropdown/list_wnd.h"

namespace tesl {
namespace {

// Handed to Create and expected back in the pick notification, which is how a parent can tell its
// controls apart.
constexpr int kId = 1014;

// The parent of the control: records every pick notification it receives.
class PickRecorder final : public QWidget {
  public:
    struct Pick {
        int id;
        int row;
    };
    // Grows over a whole test. A test with more than one pick clears it or counts on from the
    // earlier ones.
    std::vector<Pick> picks;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == DropPickEvent::Type()) {
            // The cast relies on the type check just above it. Returning true marks the event as
            // handled; all other events go on to QWidget.
            const auto* pick = static_cast<DropPickEvent*>(e);
            picks.push_back({pick->ControlId(), pick->Row()});
            return true;
        }
        return QWidget::event(e);
    }
};

// A font whose line is exactly `height` pixels.
QFont FontOfLine(int height) {
    // Starts with a pixel size equal to the wanted height and goes down until the line fits, as a
    // font's line is usually taller than its pixel size. If 16 gave a line of 18 and 14 a line of
    // 16, it would stop at 14. The height is an upper limit, so the first test asserts a row
    // height of 16 before it builds on it.
    QFont font(QStringLiteral("Arial"));
    for (int pixels = height; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= height)
            break;
    }
    return font;
}

// Handling one event can post another, such as a close that moves the focus, so the queue is
// processed several times. It does not wait for timers.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class DropDown : public ::testing::Test {
  protected:
    void SetUp() override {
        parent.resize(400, 300);
        parent.show();
        // Must come before Create, which takes the address of this font.
        font = FontOfLine(16);
        ASSERT_TRUE(button->Create(QStringLiteral("NULL"), &parent, kId, QColor(219, 219, 221),
                                   QColor(Qt::black), &font, Qt::white, QRect(220, 260, 180, 25)));
        button->SetMaxPopupHeight(200);
        Rows({"NULL", "TLS", "SSL"});
        // Puts the pointer far from the button, which starts at y 260, so that no test begins with
        // it over the button or the pop-up.
        QCursor::setPos(parent.mapToGlobal(QPoint(390, 10)));
    }
    void TearDown() override {
        // Some tests end with the pop-up open. Left like that, it would keep taking mouse and key
        // input during the next test.
        if (button->PopupOpen())
            button->Popup().close();
    }

    void Rows(const std::vector<const char*>& texts) {
        CDropList& list = button->List();
        // Clear and clear are two different methods, and both are called before the list is filled
        // again.
        list.Clear();
        list.clear();
        for (const char* t : texts) {
            // AddRow works with the pending record, so the colours are set before each row is
            // added.
            list.PendingRow() = {Qt::black, Qt::white};
            list.AddRow(QString::fromLatin1(t));
        }
    }

    // A move over the button first, then the click that opens the pop-up.
    void Open() {
        QTest::mouseMove(button, QPoint(20, 12));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 12));
        Settle();
        // A failed assertion leaves just this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(button->PopupOpen());
    }
    // In viewport coordinates of an unscrolled list: with rows of 16 pixels, row 2 has its centre
    // at y 40.
    QPoint RowCentre(int row) const {
        const int h = button->List().RowHeight();
        return QPoint(30, row * h + h / 2);
    }
    void PickWithMouse(int row) {
        QWidget* viewport = button->List().viewport();
        // The move selects the row and the click then picks it, in the order a real mouse would
        // produce.
        QTest::mouseMove(viewport, RowCentre(row));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCentre(row));
        Settle();
    }

    PickRecorder parent;
    QFont font;
    CDropButton* button = new CDropButton;  // owned by the parent once created
};

TEST_F(DropDown, ThreeRowsOf16OpenA48PixelListInA50PixelPopup) {
    ASSERT_EQ(button->List().RowHeight(), 16);
    Open();
    // Three rows of 16 make 48, and the pop-up adds a border of one pixel above and below.
    EXPECT_EQ(button->List().height(), 48);
    EXPECT_EQ(button->Popup().height(), 50);
    EXPECT_EQ(button->Popup().width(), 180);
    // At the button's left edge, its border on the button's bottom line.
    const QPoint buttonOnScreen = button->mapToGlobal(QPoint(0, 0));
    // The button is 25 high, so its bottom line is at offset 24; the pop-up overlaps that line
    // instead of starting below it.
    EXPECT_EQ(button->Popup().geometry().topLeft(), buttonOnScreen + QPoint(0, 24));
    EXPECT_FALSE(button->List().verticalScrollBar()->isVisible());
}

TEST_F(DropDown, TwentyRowsOpenThe200PixelMaximumWithAScrollBar) {
    std::vector<std::string> names;
    std::vector<const char*> texts;
    for (int i = 0; i < 20; ++i)
        names.push_back("row " + std::to_string(i));
    // The pointers are taken once names is complete; if it grew afterwards, its strings could move
    // and leave them dangling.
    for (const auto& n : names)
        texts.push_back(n.c_str());
    Rows(texts);
    Open();
    // Twenty rows would need 320 pixels, so the list stops at the 200 set in SetUp and scrolls.
    // The border comes on top of that maximum, hence 202.
    EXPECT_EQ(button->List().height(), 200);
    EXPECT_EQ(button->Popup().height(), 202);
    EXPECT_TRUE(button->List().verticalScrollBar()->isVisible());
}

TEST_F(DropDown, PopupRectRules) {
    const QRect b(100, 50, 180, 25);
    // The arguments are the button, the pop-up's width, the maximum height, the number of rows and
    // the row height. The top is 50 + 25 - 1 = 74 and the height 3 x 16 + 2 = 50.
    EXPECT_EQ(CDropButton::PopupRectFor(b, 180, 200, 3, 16), QRect(100, 74, 180, 50));
    EXPECT_EQ(CDropButton::PopupRectFor(b, 180, 200, 20, 16), QRect(100, 74, 180, 202));
    // An empty list opens at the maximum height; a wider pop-up than the button is allowed.
    EXPECT_EQ(CDropButton::PopupRectFor(b, 240, 100, 0, 16), QRect(100, 74, 240, 102));
}

TEST_F(DropDown, AMousePickGivesExactlyOneNotificationWithTheRow) {
    Open();
    PickWithMouse(2);
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_EQ(button->text(), "SSL");
    ASSERT_EQ(parent.picks.size(), 1u);
    EXPECT_EQ(parent.picks[0].id, kId);
    EXPECT_EQ(parent.picks[0].row, 2);
    EXPECT_EQ(button->List().CommittedRow(), 2);
    EXPECT_EQ(button->List().currentRow(), 2);
}

TEST_F(DropDown, HoveringOverTheListSelectsWithoutNotifying) {
    Open();
    QTest::mouseMove(button->List().viewport(), RowCentre(1));
    EXPECT_EQ(button->List().currentRow(), 1);
    EXPECT_TRUE(button->PopupOpen());
    // Lets a wrongly posted notification arrive before the record is checked for being empty.
    Settle();
    EXPECT_TRUE(parent.picks.empty());
}

TEST_F(DropDown, AnOutsideClickDismissesKeepingCaptionAndCommittedRow) {
    Open();
    PickWithMouse(1);
    ASSERT_EQ(button->text(), "TLS");
    // Drops the pick that set up the committed row, so that the check at the end sees just what
    // the dismissal causes.
    parent.picks.clear();

    Open();
    EXPECT_EQ(button->List().currentRow(), 1);  // the committed row shows selected
    QTest::mouseMove(button->List().viewport(), RowCentre(2));
    ASSERT_EQ(button->List().currentRow(), 2);
    // The point is relative to the pop-up, so negative values lie outside it, above and to the
    // left.
    QTest::mouseClick(&button->Popup(), Qt::LeftButton, {}, QPoint(-40, -40));
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_EQ(button->text(), "TLS");
    EXPECT_EQ(button->List().CommittedRow(), 1);
    EXPECT_EQ(button->List().currentRow(), 1);
    EXPECT_TRUE(parent.picks.empty());
}

TEST_F(DropDown, SelectRowShowsAtOnceButADismissalReturnsToTheCommittedRow) {
    button->SelectRow(2);
    EXPECT_EQ(button->text(), "SSL");
    EXPECT_EQ(button->List().currentRow(), 2);
    // SelectRow changes the caption and the current row but commits nothing. After Escape the
    // caption therefore still says "SSL" while the list is back on row 0.
    EXPECT_EQ(button->List().CommittedRow(), 0);

    Open();
    EXPECT_EQ(button->List().currentRow(), 2);
    QTest::keyClick(&button->Popup(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_EQ(button->text(), "SSL");  // the caption stays
    EXPECT_EQ(button->List().currentRow(), 0);
    EXPECT_TRUE(parent.picks.empty());
}

TEST_F(DropDown, AKeyWithThePointerOutsideThePopupPicksNothing) {
    Open();
    // The pop-up was opened with the mouse, so the pointer decides: an arrow key pressed while it
    // is elsewhere closes the pop-up and leaves row 0. A pop-up opened by key behaves differently,
    // as the keyboard tests show.
    QCursor::setPos(parent.mapToGlobal(QPoint(5, 5)));
    QTest::keyClick(&button->List(), Qt::Key_Down);
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_EQ(button->text(), "NULL");
    EXPECT_EQ(button->List().currentRow(), 0);
    EXPECT_TRUE(parent.picks.empty());
}

TEST_F(DropDown, AClickWithoutAPrecedingMoveDoesNothing) {
    // The button learns of the pointer through move events; a click alone leaves it without hover,
    // and without hover it does not open.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 12));
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_FALSE(button->Hovered());
}

TEST_F(DropDown, MovingOffTheButtonClearsTheHover) {
    QTest::mouseMove(button, QPoint(20, 12));
    EXPECT_TRUE(button->Hovered());
    // The point is left of the button. This move has to clear the hover, or the click that follows
    // would open the pop-up.
    QTest::mouseMove(button, QPoint(-30, 12));
    EXPECT_FALSE(button->Hovered());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 12));
    Settle();
    EXPECT_FALSE(button->PopupOpen());
}

// Looks for an exact colour match, so blended pixels at the edge of a glyph do not count.
bool ColumnHas(const QImage& image, int x, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == colour)
            return true;
    }
    return false;
}

TEST_F(DropDown, ALongCaptionEndsInAnEllipsisBeforeTheArrow) {
    button->setText(QStringLiteral("A caption far too wide for a button of this size"));
    const QString shown = button->ShownCaption();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();

    const QImage face = button->grab().toImage();
    const QFontMetrics metrics(font);
    // The width of an M sets the space for the arrow. If it were 12, the caption would end at 158,
    // columns 159 to 162 would have to stay free of black, and the arrow would begin at 163.
    const int w = metrics.horizontalAdvance(QLatin1Char('M'));
    const int captionEnd = 180 - w - 10;
    const int arrowLeft = 180 - w - 5;
    // Text up to the caption's end, then face colour only, then the arrow.
    bool textSeen = false;
    for (int x = 5; x < captionEnd; ++x)
        textSeen = textSeen || ColumnHas(face, x, Qt::black);
    EXPECT_TRUE(textSeen);
    for (int x = captionEnd + 1; x < arrowLeft; ++x)
        EXPECT_FALSE(ColumnHas(face, x, Qt::black)) << x;
    EXPECT_TRUE(ColumnHas(face, arrowLeft + w / 2, Qt::black));
    EXPECT_EQ(face.pixelColor(2, 2), QColor(219, 219, 221));
}

TEST_F(DropDown, RowsDrawTheirRecordColours) {
    button->List().SetColours(QColor(219, 219, 221));
    button->List().SetSelectionBrush(Qt::black);
    Open();
    QTest::mouseMove(button->List().viewport(), RowCentre(1));
    const QImage rows = button->List().viewport()->grab().toImage();
    const int h = button->List().RowHeight();
    // Column 2 lies left of the text, so it shows the row's background; the search for white text
    // below starts at column 4.
    EXPECT_EQ(rows.pixelColor(2, h / 2), QColor(219, 219, 221));  // row 0
    EXPECT_EQ(rows.pixelColor(2, h + h / 2), QColor(Qt::black));  // selected row 1
    // Selected text is white on the black selection.
    bool white = false;
    for (int x = 4; x < 60 && !white; ++x) {
        for (int y = h; y < 2 * h; ++y)
            white = white || rows.pixelColor(x, y) == QColor(Qt::white);
    }
    EXPECT_TRUE(white);
}

// --- Keyboard ---------------------------------------------------------------------------

// Space, Enter and Alt+Down open the pop-up; the arrows choose without closing it, wherever the
// pointer is; Enter or Space picks once and the focus returns to the button.
TEST_F(DropDown, TheKeysOpenThePopupAndPickWithoutTheMouse) {
    struct Case {
        Qt::Key open;
        Qt::KeyboardModifiers modifiers;
        Qt::Key pick;
    } cases[] = {{Qt::Key_Space, Qt::NoModifier, Qt::Key_Return},
                 {Qt::Key_Return, Qt::NoModifier, Qt::Key_Space},
                 {Qt::Key_Enter, Qt::KeypadModifier, Qt::Key_Enter},
                 {Qt::Key_Down, Qt::AltModifier, Qt::Key_Return}};
    int expectedPicks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.open));
        // The previous case left row 2 picked, so the current and the committed row are both set
        // back; two Down keys then lead to row 2 again.
        button->SelectRow(0);
        button->List().SetCommittedRow(0);
        button->setFocus();
        Settle();
        QTest::keyClick(button, c.open, c.modifiers);
        Settle();
        ASSERT_TRUE(button->PopupOpen());
        QTest::keyClick(&button->List(), Qt::Key_Down);
        QTest::keyClick(&button->List(), Qt::Key_Down);
        Settle();
        EXPECT_TRUE(button->PopupOpen());  // the arrows only choose
        EXPECT_EQ(button->List().currentRow(), 2);
        QTest::keyClick(&button->List(), c.pick);
        Settle();
        EXPECT_FALSE(button->PopupOpen());
        EXPECT_EQ(button->text(), "SSL");
        // The record is not cleared between the cases, so the expected number rises by one with
        // each. A key that picked twice would show here.
        ASSERT_EQ(parent.picks.size(), static_cast<std::size_t>(++expectedPicks));
        EXPECT_EQ(parent.picks.back().row, 2);
        EXPECT_EQ(button->List().CommittedRow(), 2);
        EXPECT_TRUE(button->hasFocus());
    }
}

TEST_F(DropDown, EscapeClosesAKeyboardOpenedPopupWithoutAPick) {
    button->setFocus();
    Settle();
    QTest::keyClick(button, Qt::Key_Space);
    Settle();
    ASSERT_TRUE(button->PopupOpen());
    // Moves the selection to row 1 first, so that Escape has something to undo.
    QTest::keyClick(&button->List(), Qt::Key_Down);
    QTest::keyClick(&button->List(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    EXPECT_EQ(button->text(), "NULL");
    EXPECT_EQ(button->List().currentRow(), 0);
    EXPECT_TRUE(parent.picks.empty());
    EXPECT_TRUE(button->hasFocus());
}

// Other keys do not open it, and the mouse keeps its rules afterwards.
TEST_F(DropDown, PlainArrowsDoNotOpenAndTheMouseRulesStay) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Down);
    QTest::keyClick(button, Qt::Key_A);
    Settle();
    EXPECT_FALSE(button->PopupOpen());
    Open();
    // A pop-up opened by mouse must not be left in keyboard mode, in which the pointer's place no
    // longer matters.
    EXPECT_FALSE(button->List().KeyboardPicking());
}

// The focus shows as a ring on the button's edge, and only while it has the focus.
TEST_F(DropDown, TheFocusShowsOnTheButton) {
    const QColor ring(0x1F, 0x6F, 0xD0);
    // Counts ring pixels along the button's top line. The button is 180 wide; asking for more than
    // 150 leaves room for the ends of the line.
    auto ringPixels = [&] {
        const QImage shot = button->grab().toImage();
        int n = 0;
        for (int x = 0; x < shot.width(); ++x)
            n += shot.pixelColor(x, 0) == ring ? 1 : 0;
        return n;
    };
    // Takes the focus away from the button, so that the first count is made without it.
    QLineEdit other(&parent);
    other.show();
    other.setFocus();
    Settle();
    ASSERT_FALSE(button->hasFocus());
    EXPECT_EQ(ringPixels(), 0);
    button->setFocus();
    Settle();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_GT(ringPixels(), 150);
}

TEST(DropDownCreate, DefaultsWithoutColoursOrFont) {
    QWidget parent;
    auto* button = new CDropButton;
    // Read before Create, so the default cannot come from the arguments.
    EXPECT_EQ(button->MaxPopupHeight(), CDropButton::kDefaultMaxPopupHeight);
    ASSERT_TRUE(button->Create(QStringLiteral("x"), &parent, 7, std::nullopt, std::nullopt, nullptr,
                               Qt::white, QRect(0, 0, 120, 20)));
    // Without a font from the caller the button makes and owns one, with a line of at most 15
    // pixels.
    EXPECT_TRUE(button->OwnsFont());
    EXPECT_LE(QFontMetrics(button->font()).height(), 15);
    EXPECT_TRUE(button->List().HasFont());
    EXPECT_TRUE(button->List().BoldFont().bold());
    // With no width set for it, the pop-up is as wide as the button.
    EXPECT_EQ(button->PopupWidth(), 120);
    EXPECT_FALSE(button->PopupOpen());
    const QImage face = button->grab().toImage();
    EXPECT_EQ(face.pixelColor(1, 1), QColor(221, 217, 205));
    // A second Create is refused.
    EXPECT_FALSE(button->Create(QStringLiteral("y"), &parent, 8, std::nullopt, std::nullopt,
                                nullptr, Qt::white, QRect(0, 0, 120, 20)));
}

}  // namespace
}  // namespace tesl
