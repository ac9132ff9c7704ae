#include "manager/desktop/dropdown/list_wnd.h"

#include <QTimer>

#include "manager/desktop/dropdown/drop_button.h"
#include "manager/desktop/dropdown/drop_list.h"

namespace tesl {

CListWnd::CListWnd(CDropButton& owner)
    : QFrame(&owner, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      owner_(owner),
      list_(new CDropList(this)) {
    setObjectName(QStringLiteral("DropListWindow"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setGeometry(0, 0, 200, 200);
    connect(list_, &CDropList::RowChosen, this, &CListWnd::OnRowChosen);
    connect(list_, &CDropList::RowPickedByKey, this, &CListWnd::OnRowPickedByKey);
    connect(list_, &CDropList::FocusLost, this, [this] {
        if (isVisible())
            close();
    });
}

void CListWnd::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    list_->setGeometry(contentsRect());
}

void CListWnd::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    list_->setFocus(Qt::PopupFocusReason);
}

void CListWnd::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    list_->SelectCommittedRow();
    if (list_->KeyboardPicking()) {
        list_->SetKeyboardPicking(false);
        // After the toolkit's own closing of the pop-up, which hands the focus around itself.
        QTimer::singleShot(0, &owner_, [button = &owner_] {
            if (button->isVisible())
                button->setFocus(Qt::PopupFocusReason);
        });
    }
}

void CListWnd::OnRowPickedByKey(int row) {
    owner_.OnRowPicked(row);
    close();
}

void CListWnd::OnRowChosen(int row, QPoint pointer) {
    const bool pick = frameGeometry().contains(pointer);
    // The button learns of the pick (and commits it) before the pop-up closes, so that the
    // closing keeps the picked row selected.
    if (pick)
        owner_.OnRowPicked(row);
    close();
}

}  // namespace tesl
