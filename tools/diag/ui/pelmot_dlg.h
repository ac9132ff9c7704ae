// The Pelmot dialog: a thin view over EcDiagnostics.
//
// Every control sits at its place in the dialog's layout, given in dialog units (converted by
// dialog_units.h). Handlers pass the box texts to the diagnostics object and show what comes
// back; message boxes go through the platform layer with the program's name as caption. Each
// control's object name is "IDC_" and its control number ("IDC_1003" ...), so tests find them.
#pragma once

#include <QDialog>
#include <memory>

#include "tools/diag/core/ec_diagnostics.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmot::ui {

class CPelmotDlg : public QDialog {
    Q_OBJECT

  public:
    // `pacer` paces the temperature monitor (nullptr: the steady clock).
    explicit CPelmotDlg(EcAccess& ec, MonitorPacer* pacer = nullptr,
                        BlockAllocator allocate = AllocateInfoBlocks, QWidget* parent = nullptr);
    ~CPelmotDlg() override;

    // The dialog's start: opens the device, reads versions and blocks, sets the caption, the
    // version field and the check boxes. Anything but Ok means the program ends with exit
    // code 1 before the dialog is shown.
    StartResult Start();

    // Release and close: stops the monitor, frees the blocks, closes the device.
    void done(int result) override;

    EcDiagnostics& Diagnostics() { return diagnostics_; }

  public slots:
    void ShowAbout();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void BuildControls();
    void ConnectHandlers();
    QLabel* AddLabel(int id, const char* text, QRect rect);
    QLineEdit* AddHexBox(int id, QRect rect);
    QPushButton* AddButton(int id, const char* text, QRect rect);
    QCheckBox* AddCheckBox(int id, Radio radio, QRect rect);

    void TakeBoxTexts();
    void OnBoxChanged(QLineEdit* box);
    void OnRead();
    void OnWrite();
    void ShowAccessNotice();
    void ShowBox(const std::string& text);
    void OnDeviceSwitch(Radio radio, bool checked);
    void OnIntervalChanged(int index);
    void ShowTemperatures(const TemperatureTexts& texts);

    EcDiagnostics diagnostics_;
    bool released_ = false;

    std::string highText_;
    std::string lowText_;
    std::string dataText_;

    QLineEdit* highBox_ = nullptr;   // 1003
    QLineEdit* lowBox_ = nullptr;    // 1004
    QLineEdit* dataBox_ = nullptr;   // 1008
    QLabel* readResult_ = nullptr;   // 1009
    QLabel* cpuTemp_ = nullptr;      // 1002
    QLabel* systemTemp_ = nullptr;   // 1001
    QLabel* version_ = nullptr;      // 1022
    QComboBox* interval_ = nullptr;  // 1000
    QPushButton* readButton_ = nullptr;
    QPushButton* writeButton_ = nullptr;
    QPushButton* powerButton_ = nullptr;
    QPushButton* funDevButton_ = nullptr;
    QPushButton* hwButton_ = nullptr;
    QCheckBox* radios_[4] = {};
};

}  // namespace pelmot::ui

using pelmot::ui::CPelmotDlg;
