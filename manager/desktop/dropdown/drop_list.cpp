#include "manager/desktop/dropdown/drop_list.h"

#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tesl {
namespace {

// Text inset of a row: 4 pixels from the left, 5 from the right edge.
constexpr int kRowTextLeft = 4;
constexpr int kRowTextRightGap = 5;

// Rows of the list are drawn by the list itself.
class DropRowDelegate final : public QStyledItemDelegate {
  public:
    explicit DropRowDelegate(CDropList& list) : QStyledItemDelegate(&list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        list_.DrawRow(*painter, option.rect, index.row(),
                      (option.state & QStyle::State_Selected) != 0);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), list_.RowHeight());
    }

  private:
    CDropList& list_;
};

}  // namespace

CDropList::CDropList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("IDC_%1").arg(kControlId));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setMouseTracking(true);
    setItemDelegate(new DropRowDelegate(*this));
    SetColours(background_);
}

void CDropList::SetFont(const QFont& font) {
    font_ = font;
    boldFont_ = font;
    boldFont_.setBold(true);
    hasFont_ = true;
    setFont(font);
    rowHeight_ = QFontMetrics(font).height();
    doItemsLayout();
}

void CDropList::SetColours(const QColor& colour) {
    background_ = colour;
    // The area below the last row shows the background brush too.
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
    viewport()->repaint();
}

void CDropList::SetSelectionBrush(const QColor& colour) {
    selection_ = colour;
    viewport()->update();
}

void CDropList::Clear() {
    records_.clear();
    records_.shrink_to_fit();
    committedRow_ = 0;
}

void CDropList::AddRow(const QString& text) {
    records_.push_back(pending_);
    addItem(text);
}

const DropRowRecord& CDropList::Record(int row) const {
    static const DropRowRecord none;
    if (row < 0 || row >= RecordCount())
        return none;
    return records_[static_cast<std::size_t>(row)];
}

void CDropList::SelectCommittedRow() {
    setCurrentRow(committedRow_ < count() ? committedRow_ : -1);
}

void CDropList::DrawRow(QPainter& painter, const QRect& itemRect, int row, bool selected) const {
    if (row < 0 || row >= count())
        return;
    const DropRowRecord& record = Record(row);
    // The frame is drawn one pixel outside the item, so neighbouring rows share their edges.
    const QRect frame = itemRect.adjusted(-1, -1, 1, 1);
    painter.save();
    painter.setPen(QPen(background_, 1));
    painter.setBrush(selected ? selection_ : background_);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(selected ? record.selectedText : record.text);
    painter.setFont(font_);
    const QRect textRect(frame.left() + kRowTextLeft, frame.top(),
                         frame.width() - kRowTextLeft - kRowTextRightGap, frame.height());
    const QString text =
        painter.fontMetrics().elidedText(item(row)->text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
}

// The row under the pointer becomes the selected one, without a notification. The row is the
// one under the pointer also when the list is scrolled.
void CDropList::mouseMoveEvent(QMouseEvent* event) {
    if (count() == 0)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.row() != currentRow())
        setCurrentRow(index.row());
}

void CDropList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    setCurrentRow(index.row());
    emit RowChosen(index.row(), event->globalPosition().toPoint());
}

void CDropList::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void CDropList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void CDropList::keyPressEvent(QKeyEvent* event) {
    if (keyboardPicking_) {
        const int key = event->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            if (currentRow() >= 0)
                emit RowPickedByKey(currentRow());
            return;
        }
        // Escape and Alt+Up close without a pick; the arrows and the page keys only move the
        // selection.
        if (key == Qt::Key_Escape ||
            (key == Qt::Key_Up && (event->modifiers() & Qt::AltModifier))) {
            event->accept();
            if (QWidget* popup = window(); popup != nullptr)
                popup->close();
            return;
        }
        QListWidget::keyPressEvent(event);
        return;
    }
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && currentRow() >= 0)
        emit RowChosen(currentRow(), QCursor::pos());
}

void CDropList::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    emit FocusLost();
}

}  // namespace tesl
