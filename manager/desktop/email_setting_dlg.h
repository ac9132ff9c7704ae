// CEmailSettingDlg, the modal window "Tesl Email Setting" in which the operator
// edits the two alert limits and the mail account, switches automatic alert mail on and off,
// and sends a test mail.
//
// Only "Set Email" saves the edited fields (the two limits by their leading digits, the texts
// as they stand); the automatic-mail switch is saved at each click; closing the window (close
// box, Escape or Enter) saves nothing. "Send Test Email" asks "confirm" and, on Yes, starts the
// mail job in test mode, which mails with the settings as saved, not the edit texts.
//
// The secure connection is chosen with the drop-down (control 1014), which stands in for a
// hidden edit (1010) holding the value: a pick (a DropPickEvent) writes the picked text into that
// edit, so it is saved by a later "Set Email". A stored value that is none of the three rows (for
// example "tls") shows as "NULL" and is saved unchanged until a row is picked.
//
// Keyboard: Tab walks the edits, the drop-down, "Set Email", "Send Test Email" and the switch,
// each showing the focus; Space or Enter on a painted control acts as its click, Enter
// anywhere else and Escape close the window. A test mail that went out is said in the window
// ("Test e-mail sent"); a failure keeps its "Email Send Error" box.
//
// When the stored password could not be unsealed, the window says so when it opens and in the
// empty password field, so that the operator enters it again.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <array>
#include <memory>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/settings_store.h"
#include "manager/desktop/dropdown/drop_button.h"
#include "manager/desktop/email_setting_render.h"
#include "manager/desktop/skin_focus_proxy.h"
#include "manager/mail/email_settings_form.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"

class QLabel;

namespace tesl {

struct EmailSettingDependencies {
    AppSettings& settings;
    SettingsStore& store;
    // The alert mail job: StartMailJob(0, "") sends the test mail.
    AlertMailStarter& mail;
    const CLoadImage& images;
};

inline constexpr char kEmailSettingCaption[] = "Tesl Email Setting";
inline constexpr char kTestMailQuestion[] = "Do you want to send a test E-mail?";
inline constexpr char kTestMailQuestionCaption[] = "confirm";
inline constexpr char kTestMailSentText[] = "Test e-mail sent";

class CEmailSettingDlg final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kDropButtonId = 1014;
    // The edits in the order the window initialises them.
    static constexpr std::array<int, 8> kEditIds = {1003, 1005, 1004, 1006, 1007, 1008, 1009, 1010};

    explicit CEmailSettingDlg(EmailSettingDependencies deps, QWidget* parent = nullptr);
    ~CEmailSettingDlg() override;
    CEmailSettingDlg(const CEmailSettingDlg&) = delete;
    CEmailSettingDlg& operator=(const CEmailSettingDlg&) = delete;

    QLineEdit& Edit(int id);
    CDropButton& DropButton() { return *dropButton_; }
    const SkinButton& SetEmailButton() const { return setEmailButton_; }
    const SkinButton& SendTestButton() const { return sendTestButton_; }
    // The keyboard's stand-ins of the painted "Set Email", "Send Test Email" and automatic-mail
    // switch (Space or Enter on them acts as a click).
    SkinFocusProxy& SetEmailFocus() { return *setEmailFocus_; }
    SkinFocusProxy& SendTestFocus() { return *sendTestFocus_; }
    SkinFocusProxy& AutoSendFocus() { return *autoSendFocus_; }
    // The line under the buttons: "Test e-mail sent" once the test mail went out, else empty.
    QString StatusText() const;

    // What is painted under the controls now.
    QImage RenderPage(const QSize& clientSize) const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    void CreateEdits();
    void CreateStaticTexts();
    void CreateDropButton();
    // Between the edit controls and their text variables: true reads the controls.
    void UpdateData(bool saveAndValidate);
    void OnSetEmail();
    void OnSendTestEmail();
    void ToggleAutoSend();
    void OnSecurePicked();
    void TellOfUnsealablePassword();
    void CreateKeyboardPath();
    void OnTestMailSent();

    EmailSettingDependencies deps_;
    mail::EmailSettingsFields fields_;
    std::array<QLineEdit*, 8> edits_{};
    SkinButton setEmailButton_;
    SkinButton sendTestButton_;
    CDropButton* dropButton_ = nullptr;
    SkinFocusProxy* setEmailFocus_ = nullptr;
    SkinFocusProxy* sendTestFocus_ = nullptr;
    SkinFocusProxy* autoSendFocus_ = nullptr;
    QLabel* status_ = nullptr;
    // Listening to the mail job's outcomes while the window is open (none when the starter
    // does not tell them).
    struct OutcomeRelay;
    std::shared_ptr<OutcomeRelay> outcomeRelay_;
    QFont labelFont_;
    QFont editFont_;
    bool shownOnce_ = false;
    bool saveFailureTold_ = false;
};

}  // namespace tesl
