// CDropList: the owner-drawn list that fills the drop-down's pop-up and holds the choices.
//
// Each row has a record with its text colour and its selected-text colour; the caller fills
// the pending record before each AddRow(). The committed row is the row last picked (0 until
// a pick); a pop-up that closes without a pick returns the selection to it.
//
// Mouse: moving over a row selects it (no notification); a press on a row reports RowChosen.
// Keys that move the selection also report RowChosen, unless the pop-up was opened from the
// keyboard: then the arrows only move the selection and Space or Enter reports
// RowPickedByKey. Losing the focus reports FocusLost.
#pragma once

#include <QColor>
#include <QFont>
#include <QListWidget>
#include <QPoint>
#include <vector>

namespace tesl {

struct DropRowRecord {
    QColor text = Qt::black;
    QColor selectedText = Qt::white;
};

class CDropList final : public QListWidget {
    Q_OBJECT

  public:
    static constexpr int kControlId = 1125;

    explicit CDropList(QWidget* parent);

    // Rows are drawn in `font`; a bold copy is kept beside it; the row height becomes the
    // font's line height.
    void SetFont(const QFont& font);
    bool HasFont() const { return hasFont_; }
    const QFont& RowFont() const { return font_; }
    const QFont& BoldFont() const { return boldFont_; }
    int RowHeight() const { return rowHeight_; }

    // Background frame and fill of every row and of the empty area below them.
    void SetColours(const QColor& colour);
    // Fill of the selected row (initially RGB(247,247,239)).
    void SetSelectionBrush(const QColor& colour);

    // Frees the row records and resets the committed row to 0. The list's rows are emptied by
    // the owner with clear().
    void Clear();
    // The record that the next AddRow() takes.
    DropRowRecord& PendingRow() { return pending_; }
    // Appends the pending record and `text` as the new last row.
    void AddRow(const QString& text);
    const DropRowRecord& Record(int row) const;
    int RecordCount() const { return static_cast<int>(records_.size()); }

    // Keyboard picking (the pop-up was opened with a key), until the pop-up closes.
    void SetKeyboardPicking(bool on) { keyboardPicking_ = on; }
    bool KeyboardPicking() const { return keyboardPicking_; }

    int CommittedRow() const { return committedRow_; }
    void SetCommittedRow(int row) { committedRow_ = row; }
    void SelectCommittedRow();

    // Draws one row into `rect` (the item rectangle); `selected` picks the selection colours.
    void DrawRow(QPainter& painter, const QRect& itemRect, int row, bool selected) const;

  signals:
    // A row chosen by a press or a key; `pointer` is where the mouse pointer was, on screen.
    void RowChosen(int row, QPoint pointer);
    void RowPickedByKey(int row);
    void FocusLost();

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    std::vector<DropRowRecord> records_;
    DropRowRecord pending_;
    int committedRow_ = 0;
    bool keyboardPicking_ = false;
    QFont font_;
    QFont boldFont_;
    bool hasFont_ = false;
    int rowHeight_ = 16;
    QColor background_ = Qt::white;
    QColor selection_{247, 247, 239};
};

}  // namespace tesl
