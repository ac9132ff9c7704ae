// The about box: the program's icon, its name and version line and an OK button.
#pragma once

#include <QDialog>

namespace pelmot::ui {

inline constexpr const char* kAboutMenuText = "&About Pelmot...";
inline constexpr const char* kAboutTitle = "About Pelmot";
inline constexpr const char* kAboutVersionLine = "Pelmot, Version 1.1";
inline constexpr const char* kAboutCopyrightLine = "Copyright (C) Zav";

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace pelmot::ui

using pelmot::ui::CAboutDlg;
