// CDropButton: a small drop-down list. An owner-drawn button shows the current choice and a
// down arrow; a click opens the CListWnd pop-up under it with the CDropList of choices.
// Picking a row sets the caption (with auto-text on), commits the row and posts a
// DropPickEvent with the control identifier and the row to the parent.
//
// Mouse rules: the first move over the button sets its hover flag and captures the mouse; a
// move outside releases it again (and closes an open pop-up when the pointer is outside that
// too). A press acts only while the hover flag is set, so a click that arrives without a move
// over the button first does nothing. While the pop-up is open the focus stays in the list.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QRect>
#include <optional>

namespace tesl {

class CDropList;
class CListWnd;

class CDropButton final : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int kDefaultMaxPopupHeight = 100;

    // No window yet: Create() makes it a child of its parent.
    CDropButton();
    ~CDropButton() override;

    // faceColour: RGB(221,217,205) when absent; textColour: black when absent; font: the
    // control's own Arial of height 15 when absent. True when the button and its pop-up exist.
    bool Create(const QString& text, QWidget* parent, int controlId,
                std::optional<QColor> faceColour, std::optional<QColor> textColour,
                const QFont* font, const QColor& listColour, const QRect& rect);

    void SetMaxPopupHeight(int pixels) { maxPopupHeight_ = pixels; }
    void SetPopupWidth(int pixels) { popupWidth_ = pixels; }
    void SetAutoText(bool on) { autoText_ = on; }

    // Shows that row's text on the button at once and selects it in the list; the committed
    // row stays as it was.
    void SelectRow(int row);

    CDropList& List();
    CListWnd& Popup() { return *popup_; }
    bool PopupOpen() const;
    int ControlId() const { return controlId_; }
    bool Hovered() const { return hover_; }
    bool OwnsFont() const { return ownsFont_; }
    int MaxPopupHeight() const { return maxPopupHeight_; }
    int PopupWidth() const { return popupWidth_; }
    // The caption as drawn: cut with an ellipsis where it would run into the arrow.
    QString ShownCaption() const;
    // Where the pop-up was opened last, on screen.
    const QRect& PopupScreenRect() const { return popupScreenRect_; }

    // A row picked in the list (the list's DropPickEvent to its button).
    void OnRowPicked(int row);

    // The screen rectangle the pop-up takes when it opens under a button at `buttonOnScreen`:
    // one pixel above the button's bottom edge, the list `rows` x `rowHeight` tall (or the
    // maximum height when that is smaller or there are no rows) inside a one-pixel border.
    static QRect PopupRectFor(const QRect& buttonOnScreen, int popupWidth, int maxHeight, int rows,
                              int rowHeight);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OpenPopup();
    void ClosePopup();

    int controlId_ = 0;
    bool ownsFont_ = false;
    bool autoText_ = true;
    bool hover_ = false;
    QRect clientRect_;
    QRect popupScreenRect_;
    int popupWidth_ = 0;
    int maxPopupHeight_ = kDefaultMaxPopupHeight;
    QColor face_{221, 217, 205};
    QColor textColour_{Qt::black};
    QFont font_;
    CListWnd* popup_ = nullptr;
};

}  // namespace tesl
