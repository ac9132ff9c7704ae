// CListWnd: the pop-up of a drop-down, a top-most window with a one-pixel border that opens
// under its CDropButton and holds the CDropList, which always fills it inside the border.
//
// It closes when the list loses the focus, on a click outside it and on Escape (the pop-up
// rules of the toolkit), and after a row was chosen. A chosen row is a pick only while the
// mouse pointer lies inside the pop-up; otherwise, and whenever the pop-up closes without a
// pick, the list's selection returns to the committed row. Opened from the keyboard, Space or
// Enter picks the selected row wherever the pointer is, and the focus goes back to the button
// when it closes.
#pragma once

#include <QFrame>
#include <QPoint>

namespace tesl {

class CDropButton;
class CDropList;

class CListWnd final : public QFrame {
    Q_OBJECT

  public:
    explicit CListWnd(CDropButton& owner);

    CDropList& List() { return *list_; }
    const CDropList& List() const { return *list_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void OnRowChosen(int row, QPoint pointer);
    void OnRowPickedByKey(int row);

    CDropButton& owner_;
    CDropList* list_;
};

}  // namespace tesl
