/*
 * Draws a drop-down button and decides when its pop-up list opens and closes. Create has to
 * succeed first, because it makes the pop-up that List() dereferences. Mouse and key handlers lead
 * to OpenPopup, which places the list from the button's present position and the row count; a
 * picked row comes back through OnRowPicked. The first mouse move over the button sets the hover
 * flag and takes the mouse capture, and a press needs that flag.
 */
#include "manager/desktop/dropdown/drop_button.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "manager/desktop/dropdown/drop_list.h"
#include "manager/desktop/dropdown/drop_pick_event.h"
#include "manager/desktop/dropdown/list_wnd.h"

namespace tesl {
namespace {

constexpr int kOwnFontHeight = 15;
// The caption starts 5 pixels in and ends 10 pixels (plus the arrow's width) before the right
// edge; the arrow ends 6 pixels before it.
constexpr int kCaptionLeft = 5;
constexpr int kCaptionArrowGap = 10;
constexpr int kArrowRightGap = 6;
constexpr int kArrowLeftGap = 5;
// The focus ring: the two outermost pixels of the button, in the skin's focus blue.
const QColor kFocusRing{0x1F, 0x6F, 0xD0};
constexpr int kFocusRingWidth = 2;

// Keypad keys carry KeypadModifier, so it is masked out before the comparison; otherwise the
// keypad's Enter would not open the list. Down needs Alt alone, and plain Down goes on to the push
// button.
bool OpensThePopup(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F4:
            return mods == Qt::NoModifier;
        case Qt::Key_Down:
            return mods == Qt::AltModifier;
        default:
            return false;
    }
}

// The control's own font when its owner gives none: Arial (or its metric twin) whose line is
// 15 pixels, normal weight.
QFont OwnFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    // A font's line is often taller than its pixel size, so sizes are tried downwards until the
    // line fits. If 15, 14 and 13 gave lines of 17, 16 and 15, the result would be 13.
    for (int pixels = kOwnFontHeight; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= kOwnFontHeight)
            break;
    }
    return font;
}

}  // namespace

CDropButton::CDropButton() {
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then click
    // it; here Enter opens the list.
    setAutoDefault(false);
    setDefault(false);
}

CDropButton::~CDropButton() = default;

bool CDropButton::Create(const QString& text, QWidget* parent, int controlId,
                         std::optional<QColor> faceColour, std::optional<QColor> textColour,
                         const QFont* font, const QColor& listColour, const QRect& rect) {
    if (popup_ != nullptr || parent == nullptr)
        return false;
    face_ = faceColour.value_or(QColor(221, 217, 205));
    if (font != nullptr) {
        font_ = *font;
    } else {
        font_ = OwnFont();
        ownsFont_ = true;
    }
    textColour_ = textColour.value_or(QColor(Qt::black));

    controlId_ = controlId;
    setObjectName(QStringLiteral("IDC_%1").arg(controlId));
    setParent(parent);
    setGeometry(rect);
    setText(text);
    setFont(font_);
    setMouseTracking(true);
    clientRect_ = this->rect();
    // This overwrites an earlier SetPopupWidth, so a different width has to be set after Create. A
    // later resize of the button does not change it.
    popupWidth_ = clientRect_.width();
    show();

    popup_ = new CListWnd(*this);
    if (!popup_->List().HasFont())
        popup_->List().SetFont(font_);
    popup_->List().SetColours(listColour);
    return true;
}

CDropList& CDropButton::List() {
    return popup_->List();
}

bool CDropButton::PopupOpen() const {
    return popup_ != nullptr && popup_->isVisible();
}

void CDropButton::SelectRow(int row) {
    if (popup_ == nullptr || row < 0 || row >= List().count())
        return;
    setText(List().item(row)->text());
    List().setCurrentRow(row);
    repaint();
}

void CDropButton::OnRowPicked(int row) {
    if (row < 0 || row >= List().count())
        return;
    if (autoText_) {
        setText(List().item(row)->text());
        repaint();
    }
    // The event is queued, so the parent handles it after the row has been committed below. Qt
    // takes ownership of the posted event and deletes it.
    if (QWidget* parent = parentWidget(); parent != nullptr)
        QCoreApplication::postEvent(parent, new DropPickEvent(controlId_, row));
    List().SetCommittedRow(row);
}

QRect CDropButton::PopupRectFor(const QRect& buttonOnScreen, int popupWidth, int maxHeight,
                                int rows, int rowHeight) {
    // With a maximum of 100 and rows of 16, 4 rows give a list of 64 and a pop-up of 66, while 10
    // rows are held at 100 and 102. Without rows the maximum is used.
    int height = maxHeight;
    if (rows > 0 && rows * rowHeight < height)
        height = rows * rowHeight;
    // The list is `height` tall inside the border; the border's top line sits on the button's
    // bottom line.
    const int top = buttonOnScreen.top() + buttonOnScreen.height() - 1;
    return QRect(buttonOnScreen.left(), top, popupWidth, height + 2);
}

void CDropButton::OpenPopup() {
    const QRect onScreen(mapToGlobal(QPoint(0, 0)), clientRect_.size());
    popupScreenRect_ =
        PopupRectFor(onScreen, popupWidth_, maxPopupHeight_, List().count(), List().RowHeight());
    popup_->setGeometry(popupScreenRect_);
    popup_->show();
}

void CDropButton::ClosePopup() {
    popup_->close();
}

QString CDropButton::ShownCaption() const {
    const QFontMetrics metrics(font_);
    // The same width as the caption rectangle in paintEvent, so both have to change together. A
    // button 120 wide with an M of 12 leaves 93 pixels; a very narrow one is held at 0.
    const int width = clientRect_.width() - metrics.horizontalAdvance(QLatin1Char('M')) -
                      kCaptionArrowGap - kCaptionLeft;
    return metrics.elidedText(text(), Qt::ElideRight, std::max(width, 0));
}

void CDropButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect item = rect();
    painter.fillRect(item, face_);
    painter.setFont(font_);
    const QFontMetrics metrics(font_);
    const int w = metrics.horizontalAdvance(QLatin1Char('M'));
    const int h = metrics.height();
    const int th = metrics.height();  // one line of the caption

    const int right = item.left() + item.width();
    const int y = (item.height() - th) / 2 + h / 3;
    // With w 12, h 15 and a button of 100 by 24, y is 4 + 5 = 9 and the corners are (83, 9), (94,
    // 9) and (89, 15).
    const QPolygon arrow({QPoint(right - w - kArrowLeftGap, y), QPoint(right - kArrowRightGap, y),
                          QPoint(right - w - kArrowLeftGap + w / 2, y + w / 2)});
    painter.setPen(QPen(textColour_, 1));
    painter.setBrush(textColour_);
    painter.drawPolygon(arrow);

    const QRect caption(kCaptionLeft, 0, clientRect_.width() - w - kCaptionArrowGap - kCaptionLeft,
                        clientRect_.height());
    painter.setPen(textColour_);
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     ShownCaption());

    if (hasFocus() && !PopupOpen()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kFocusRing, kFocusRingWidth));
        // The pen is centred on its path, so a path 1 pixel in covers just the 2 outermost pixels.
        const qreal inset = kFocusRingWidth / 2.0;
        painter.drawRect(QRectF(item).adjusted(inset, inset, -inset, -inset));
    }
}

void CDropButton::OpenFromKeyboard() {
    if (popup_ == nullptr || PopupOpen())
        return;
    hover_ = false;
    List().SetKeyboardPicking(true);
    OpenPopup();
}

void CDropButton::keyPressEvent(QKeyEvent* event) {
    // The keys of a combo box, instead of the push button's press on Space and Enter.
    if (OpensThePopup(*event)) {
        event->accept();
        // A held key is still accepted but does not open the list again, for example when Enter
        // has just picked a row and keeps repeating.
        if (!event->isAutoRepeat())
            OpenFromKeyboard();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CDropButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void CDropButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    update();
}

void CDropButton::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    // Without the capture, moves outside the button would not arrive and the hover flag would stay
    // set. If this move is itself outside, the branch below releases the capture at once.
    if (!PopupOpen() && !hover_)
        grabMouse();
    if (!inside) {
        if (PopupOpen()) {
            if (!popupScreenRect_.contains(event->globalPosition().toPoint()))
                ClosePopup();
        } else {
            hover_ = false;
            releaseMouse();
        }
    } else if (!PopupOpen() && !hover_) {
        hover_ = true;
    }
    QPushButton::mouseMoveEvent(event);
}

void CDropButton::mousePressEvent(QMouseEvent* event) {
    // Without a move over the button first, a press does nothing at all.
    if (!hover_ || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // A press uses up the hover flag, so the next one needs a new move, which also takes the
    // capture again.
    hover_ = false;
    if (PopupOpen()) {
        if (!popupScreenRect_.contains(event->globalPosition().toPoint()))
            ClosePopup();
        QPushButton::mousePressEvent(event);
        return;
    }
    // The press gives the button the focus, which the open pop-up's list then takes; the
    // pop-up takes the mouse, so the button is not left held down under it.
    setFocus(Qt::MouseFocusReason);
    releaseMouse();
    OpenPopup();
}

void CDropButton::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    update();
    if (PopupOpen())
        List().setFocus(Qt::OtherFocusReason);
}

void CDropButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The caption's width and the pop-up's position are worked out from this copy, so it has to
    // follow the button's size.
    clientRect_ = rect();
}

}  // namespace tesl
