// The Qt message boxes of a program that ends: the open ones close with their most cautious
// answer, nested ones too, and later ones answer at once without showing.
#include "platform/qt/qt_message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace platform {
namespace {

int VisibleBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible();
    return count;
}

TEST(QtMessageBoxDismiss, OpenBoxesCloseCautiouslyAndLaterOnesAnswerAtOnce) {
    QtMessageBox boxes;
    MessageResult inner = MessageResult::Yes;
    int shownTogether = 0;
    // Inside the first box a second one opens; with both open, the program ends.
    QTimer::singleShot(20, [&] {
        QTimer::singleShot(20, [&] {
            shownTogether = VisibleBoxes();
            boxes.Dismiss();
        });
        inner = boxes.Show(
            {"Install the driver?", "Quenta", MessageIcon::Question, MessageButtons::YesNo});
    });
    const MessageResult outer =
        boxes.Show({"Driver missing", "Quenta", MessageIcon::Warning, MessageButtons::OkCancel});
    EXPECT_EQ(shownTogether, 2);
    EXPECT_EQ(inner, MessageResult::No);
    EXPECT_EQ(outer, MessageResult::Cancel);
    EXPECT_EQ(boxes.Show({"Done", "Quenta", MessageIcon::None, MessageButtons::Ok}),
              MessageResult::Ok);
    EXPECT_EQ(VisibleBoxes(), 0);
}

}  // namespace
}  // namespace platform
