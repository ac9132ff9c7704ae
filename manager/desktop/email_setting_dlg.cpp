/*
 * Edits the alert mail settings through a working copy. The stored settings are read into fields_
 * and shown in line edits; UpdateData reads the edits back, and "Set Email" writes the result to
 * the settings and the store. The automatic-mail switch bypasses the copy and is saved at once.
 * Both image buttons and the switch are painted, so mouse releases are matched to their
 * rectangles, while focus proxies on the same rectangles lead the keyboard to the same handlers. A
 * test mail's success returns to the status line through a relay guarded by a mutex.
 */
#include "manager/desktop/email_setting_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <mutex>

#include "manager/desktop/dropdown/drop_list.h"
#include "manager/desktop/dropdown/drop_pick_event.h"
#include "manager/desktop/save_failure.h"
#include "manager/desktop/skinned_surface.h"
#include "manager/mail/mail_outcomes.h"
#include "manager/skin/skin_paint.h"
#include "platform/message_box.h"
#include "platform/qt/dialog_units.h"

namespace tesl {
namespace {

// Template 134: 291 x 214 dialog units.
constexpr int kTemplateWidthDu = 291;
constexpr int kTemplateHeightDu = 214;

// Every edit sits at x 220 and is 180 x 25 pixels.
constexpr int kEditX = 220;
constexpr int kEditWidth = 180;
constexpr int kEditHeight = 25;

// Ties a control to its height on the page, its longest text and the field it edits. The member
// pointer lets CreateEdits and UpdateData run over the table in one loop; a row's index is also
// its index in edits_.
struct EditPlace {
    int id;
    int y;
    int limit;
    std::string mail::EmailSettingsFields::*field;
};
// In the order of CEmailSettingDlg::kEditIds.
constexpr std::array<EditPlace, 8> kEditPlaces = {{
    {1003, 50, 30, &mail::EmailSettingsFields::chargeTimesOver},
    {1005, 80, 30, &mail::EmailSettingsFields::fccUnder},
    {1004, 110, 30, &mail::EmailSettingsFields::smtp},
    {1006, 140, 20, &mail::EmailSettingsFields::port},
    {1007, 170, 30, &mail::EmailSettingsFields::emailAddress},
    {1008, 200, 20, &mail::EmailSettingsFields::account},
    {1009, 230, 20, &mail::EmailSettingsFields::password},
    {1010, 260, 20, &mail::EmailSettingsFields::secure},
}};
constexpr int kPasswordEdit = 1009;
constexpr int kSecureEdit = 1010;

struct StaticText {
    int id;
    int xDu;
    int yDu;
    const char* text;
};
constexpr std::array<StaticText, 3> kStaticTexts = {{{1011, 140, 13, "Auto Send Email"},
                                                     {1012, 63, 189, "Set Email"},
                                                     {1013, 182, 189, "Send Test Email"}}};

const QColor kDropFace{219, 219, 221};
// A plain frame, two pixels of the focus ring's blue while the edit has the focus.
const QString kEditStyle = QStringLiteral(
    "QLineEdit { border: 1px solid #8A96A3; padding: 1px 3px; background: white; }"
    "QLineEdit:focus { border: 2px solid #1F6FD0; padding: 0px 2px; }");
// The line that tells of a sent test mail: under the buttons, in green.
const QRect kStatusLine{20, 332, 400, 15};
const QColor kStatusColour{0x1E, 0x7B, 0x3C};
constexpr int kDropMaxPopupHeight = 200;

// Normal, disabled and highlighted share one picture, so the pressed state alone has its own. The
// closing update asks for a repaint of the button's area.
void ConfigureImageButton(SkinButton& button, const SkinRect& rect, QWidget& owner,
                          const CLoadImage& images) {
    button.rect = rect;
    button.owner = RepaintOwnerOf(owner);
    button.visible = true;
    button.normalImage = images.Ptr(SkinImage::PowerBtn);
    button.disabledImage = images.Ptr(SkinImage::PowerBtn);
    button.highlightImage = images.Ptr(SkinImage::PowerBtn);
    button.pressedImage = images.Ptr(SkinImage::PowerBtnMover);
    owner.update(rect.ToQRect());
}

}  // namespace

CEmailSettingDlg::CEmailSettingDlg(EmailSettingDependencies deps, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      deps_(deps) {
    setObjectName(QStringLiteral("IDD_134"));
    setWindowTitle(QString::fromLatin1(kEmailSettingCaption));
    setModal(true);
    setFixedSize(platform::DuSize(kTemplateWidthDu, kTemplateHeightDu));
    PrepareSkinnedSurface(*this);
    // The hidden default button 1 and button 2 of the template.
    for (int id : {1, 2}) {
        auto* hidden = new QPushButton(this);
        hidden->setObjectName(QStringLiteral("IDC_%1").arg(id));
        hidden->setAutoDefault(false);
        hidden->hide();
    }
    OnInitDialog();
}

// Between the mail job's thread and the window: the window is reached only under the lock,
// and the window's destruction clears it under the same lock, so a job that ends while the
// window goes (or after) posts nothing to it.
struct CEmailSettingDlg::OutcomeRelay {
    std::mutex mutex;
    CEmailSettingDlg* window = nullptr;
};

// Taking the lock waits for a listener call that is just using the pointer. An OnTestMailSent call
// already queued is dropped by Qt with the object. The relay is null when the starter tells no
// outcomes.
CEmailSettingDlg::~CEmailSettingDlg() {
    if (outcomeRelay_) {
        std::lock_guard lock(outcomeRelay_->mutex);
        outcomeRelay_->window = nullptr;
    }
}

// The order matters: the fonts and fields_ must be ready before CreateEdits uses them, the hidden
// secure edit must exist before CreateDropButton takes its geometry, and the tab chain in
// CreateKeyboardPath needs both the edits and the drop-down.
void CEmailSettingDlg::OnInitDialog() {
    ConfigureImageButton(setEmailButton_, kSetEmailButtonRect, *this, deps_.images);
    ConfigureImageButton(sendTestButton_, kSendTestButtonRect, *this, deps_.images);
    labelFont_ = EmailLabelFont();
    editFont_ = EmailEditFont();
    fields_ = mail::FieldsFromSettings(deps_.settings);
    CreateEdits();
    CreateStaticTexts();
    CreateDropButton();
    CreateKeyboardPath();
    // The mail job tells of its outcome on its own thread; the window hears of a sent test
    // mail on its own thread, and not at all once it is gone.
    if (auto* outcomes = dynamic_cast<mail::MailOutcomeSource*>(&deps_.mail)) {
        outcomeRelay_ = std::make_shared<OutcomeRelay>();
        outcomeRelay_->window = this;
        // The listener holds its own share of the relay, so the mutex and the pointer can outlive
        // the window. It answers false once the window is gone and true before that, whatever the
        // outcome.
        outcomes->AddOutcomeListener([relay = outcomeRelay_](int mode, int result) {
            std::lock_guard lock(relay->mutex);
            if (relay->window == nullptr)
                return false;
            // Mode 0 is the test mail, as OnSendTestEmail starts it, and result 0 its success;
            // other outcomes leave the status line as it is. The call is queued, so the label is
            // changed on the window's thread and not under this lock.
            if (mode == 0 && result == 0)
                QMetaObject::invokeMethod(relay->window, &CEmailSettingDlg::OnTestMailSent,
                                          Qt::QueuedConnection);
            return true;
        });
    }
}

// The painted buttons and the switch are not widgets and cannot take the focus, so a proxy is made
// for each rectangle, and its activation calls the same method as a mouse click there.
void CEmailSettingDlg::CreateKeyboardPath() {
    setEmailFocus_ = new SkinFocusProxy(kSetEmailButtonRect, QStringLiteral("Set Email"), this);
    sendTestFocus_ =
        new SkinFocusProxy(kSendTestButtonRect, QStringLiteral("Send Test Email"), this);
    autoSendFocus_ =
        new SkinFocusProxy(kAutoSendSwitchRect, QStringLiteral("Auto Send Email"), this);
    connect(setEmailFocus_, &SkinFocusProxy::activated, this, &CEmailSettingDlg::OnSetEmail);
    connect(sendTestFocus_, &SkinFocusProxy::activated, this, &CEmailSettingDlg::OnSendTestEmail);
    connect(autoSendFocus_, &SkinFocusProxy::activated, this, &CEmailSettingDlg::ToggleAutoSend);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("testMailStatus"));
    status_->setFont(labelFont_);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, kStatusColour);
    status_->setPalette(palette);
    status_->setGeometry(kStatusLine);

    // The edits top to bottom, the drop-down that stands for the last, the two buttons, then
    // the switch at the top.
    QWidget* previous = nullptr;
    const auto chain = [&previous, this](QWidget* next) {
        if (previous != nullptr)
            setTabOrder(previous, next);
        previous = next;
    };
    // Follows the height on the page, not the ids: 1005 at y 80 comes before 1004 at y 110. The
    // secure edit 1010 is hidden and so left out.
    for (const int id : {1003, 1005, 1004, 1006, 1007, 1008, 1009})
        chain(&Edit(id));
    chain(dropButton_);
    chain(setEmailFocus_);
    chain(sendTestFocus_);
    chain(autoSendFocus_);
    Edit(1003).setFocus(Qt::OtherFocusReason);
}

QString CEmailSettingDlg::StatusText() const {
    return status_ != nullptr ? status_->text() : QString();
}

void CEmailSettingDlg::OnTestMailSent() {
    status_->setText(QString::fromLatin1(kTestMailSentText));
}

void CEmailSettingDlg::CreateEdits() {
    for (std::size_t i = 0; i < kEditPlaces.size(); ++i) {
        const EditPlace& place = kEditPlaces[i];
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("IDC_%1").arg(place.id));
        edit->setMaxLength(place.limit);
        edit->setGeometry(kEditX, place.y, kEditWidth, kEditHeight);
        edit->setFont(editFont_);
        // The focus shows as the frame in the focus blue of the window's other controls.
        edit->setStyleSheet(kEditStyle);
        edit->setText(QString::fromStdString(fields_.*place.field));
        if (place.id == kPasswordEdit) {
            edit->setEchoMode(QLineEdit::Password);
            // Qt shows a placeholder just while the field is empty, so the notice gives way as
            // soon as the operator types. A field that already holds text gets no notice.
            if (deps_.store.PasswordUnsealable() && edit->text().isEmpty()) {
                edit->setPlaceholderText(QString::fromLatin1(kPasswordUnsealableText));
                edit->setToolTip(QString::fromLatin1(kPasswordUnsealableText));
            }
        }
        if (place.id == kSecureEdit)
            edit->hide();
        edits_[i] = edit;
    }
}

void CEmailSettingDlg::CreateStaticTexts() {
    for (const StaticText& s : kStaticTexts) {
        auto* label = new QLabel(QString::fromLatin1(s.text), this);
        label->setObjectName(QStringLiteral("IDC_%1").arg(s.id));
        label->setFont(labelFont_);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, kDialogGrey);
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->move(platform::DuToPxX(s.xDu), platform::DuToPxY(s.yDu));
        label->adjustSize();
    }
}

// Takes the place of the hidden secure edit, 180 x 25 pixels at x 220, y 260, so it must run after
// CreateEdits. A later pick comes back as a DropPickEvent, which event() hands to OnSecurePicked.
void CEmailSettingDlg::CreateDropButton() {
    const QRect place = Edit(kSecureEdit).geometry();
    dropButton_ = new CDropButton;
    dropButton_->Create(QStringLiteral("NULL"), this, kDropButtonId, kDropFace, QColor(Qt::black),
                        &editFont_, Qt::white, place);
    dropButton_->SetMaxPopupHeight(kDropMaxPopupHeight);
    dropButton_->SetPopupWidth(place.width());
    dropButton_->SetAutoText(true);

    CDropList& list = dropButton_->List();
    list.SetColours(kDropFace);
    list.SetSelectionBrush(Qt::black);
    list.Clear();
    list.clear();
    for (const char* choice : mail::kSecureChoices) {
        list.PendingRow() = {Qt::black, Qt::white};
        list.AddRow(QString::fromLatin1(choice));
    }
    dropButton_->SelectRow(mail::SecureRowForSetting(deps_.settings.SECURE));
}

// An id that is not in the table does not fail but yields the last edit, the secure one:
// Edit(1003) gives the first edit, while Edit(1014), the drop-down's own id, gives edit 1010.
QLineEdit& CEmailSettingDlg::Edit(int id) {
    for (std::size_t i = 0; i < kEditPlaces.size(); ++i) {
        if (kEditPlaces[i].id == id)
            return *edits_[i];
    }
    return *edits_.back();
}

void CEmailSettingDlg::UpdateData(bool saveAndValidate) {
    for (std::size_t i = 0; i < kEditPlaces.size(); ++i) {
        std::string& field = fields_.*kEditPlaces[i].field;
        if (saveAndValidate)
            field = edits_[i]->text().toStdString();
        else
            edits_[i]->setText(QString::fromStdString(field));
    }
}

// The switch state is read from the live settings at each call, so a toggle needs no more than a
// repaint. A value other than 1 counts as off.
QImage CEmailSettingDlg::RenderPage(const QSize& clientSize) const {
    return RenderEmailSettingPage(clientSize, {deps_.settings.iAutoSend == 1}, deps_.images,
                                  setEmailButton_, sendTestButton_, devicePixelRatioF());
}

void CEmailSettingDlg::paintEvent(QPaintEvent*) {
    PutPageOnScreen(*this, RenderPage(size()));
}

// A pick event is consumed here even when its control id is not the drop-down's. The type must be
// checked before the cast, which itself checks nothing.
bool CEmailSettingDlg::event(QEvent* e) {
    if (e->type() == DropPickEvent::Type()) {
        if (static_cast<DropPickEvent*>(e)->ControlId() == kDropButtonId)
            OnSecurePicked();
        return true;
    }
    return QDialog::event(e);
}

// The edits are read first; otherwise the closing UpdateData(false) would put the older contents
// of fields_ over what the operator has typed. A server name typed before the pick thus stays in
// its edit, and it and the picked text both wait for "Set Email".
void CEmailSettingDlg::OnSecurePicked() {
    UpdateData(true);
    fields_.secure = mail::SecureTextForRow(dropButton_->List().currentRow());
    Edit(kSecureEdit).setText(QString::fromStdString(fields_.secure));
    UpdateData(false);
}

void CEmailSettingDlg::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const QPoint p = e->position().toPoint();
        setEmailButton_.OnButtonDown(p);
        sendTestButton_.OnButtonDown(p);
    }
    QDialog::mousePressEvent(e);
}

void CEmailSettingDlg::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QDialog::mouseReleaseEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (setEmailButton_.OnButtonUp(p)) {
        OnSetEmail();
        return;
    }
    if (sendTestButton_.OnButtonUp(p))
        OnSendTestEmail();
    // The switch keeps no pressed state: the left release inside its rectangle decides.
    if (kAutoSendSwitchRect.Contains(p)) {
        ToggleAutoSend();
        return;
    }
    QDialog::mouseReleaseEvent(e);
}

// The texts go from the edits to fields_, from there to the settings in memory, and then to the
// store. When the save fails, the settings in memory keep the new values.
void CEmailSettingDlg::OnSetEmail() {
    UpdateData(true);
    mail::ApplyFields(fields_, deps_.settings);
    if (!deps_.store.SaveSettings(deps_.settings))
        TellSettingNotSaved(this, saveFailureTold_);
}

void CEmailSettingDlg::OnSendTestEmail() {
    const platform::MessageResult answer =
        platform::ShowMessageBox(kTestMailQuestion, kTestMailQuestionCaption,
                                 platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer == platform::MessageResult::Yes) {
        // Cleared before the job starts, so that the success of an earlier test mail is not taken
        // for that of this one.
        status_->clear();
        deps_.mail.StartMailJob(0, std::string());
    }
}

// Does not read the edits, so unsaved texts stay unsaved. The switch is repainted even after a
// failed save, because its picture follows the settings in memory.
void CEmailSettingDlg::ToggleAutoSend() {
    bool saved = false;
    ToggleSetting(deps_.settings.iAutoSend, deps_.store, kEmailSection, "iAutoSend", &saved);
    if (!saved)
        TellSettingNotSaved(this, saveFailureTold_);
    update(kAutoSendSwitchRect.ToQRect());
}

// A window can be shown again, for instance when restored after being minimised, so the flag keeps
// the notice to the first time. The timer is bound to the window and does not fire once that is
// destroyed.
void CEmailSettingDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    if (deps_.store.PasswordUnsealable())
        QTimer::singleShot(0, this, &CEmailSettingDlg::TellOfUnsealablePassword);
}

// After the window is on screen, so that the box stands over it.
void CEmailSettingDlg::TellOfUnsealablePassword() {
    if (deps_.store.PasswordUnsealable()) {
        platform::ShowMessageBox(kPasswordUnsealableText, kEmailSettingCaption,
                                 platform::MessageIcon::Warning, platform::MessageButtons::Ok);
    }
}

void CEmailSettingDlg::keyPressEvent(QKeyEvent* e) {
    // Enter is the hidden default button 1: the window closes, saving nothing.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace tesl
