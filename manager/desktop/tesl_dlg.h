// CTeslDlg, the main window of Tesl: "Tesl Battery Management", a 634 x 450 client area that
// holds the pages. Closing or minimising it only hides it; the program lives on in the tray
// until End() is called ("Exit" of the tray menu), which ends the start-up's run of it.
#pragma once

#include <QDialog>

class QCloseEvent;

namespace tesl {

class CTeslApp;

inline constexpr const char* kMainWindowTitle = "Tesl Battery Management";

class CTeslDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CTeslDlg(CTeslApp& app, QWidget* parent = nullptr);

    CTeslApp& App() const { return app_; }

  public slots:
    // Shows the window, also from the tray, and brings it to the front (a second start of the
    // program asks for this).
    void ShowAndRaise();
    // Ends the window's run: the program cleans up and ends.
    void End();

  signals:
    // Emitted once by End().
    void Ended();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape and Enter would end a dialog; here they only hide it.
    void reject() override;
    void accept() override;

  private:
    CTeslApp& app_;
    bool ended_ = false;
};

}  // namespace tesl
