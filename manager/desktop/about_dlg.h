// CAboutDlg, the about box of Tesl: the program icon and the versions of the program, the EC
// library and the EC driver ("Unload" for both when the library could not be used).
#pragma once

#include <QDialog>
#include <string>

class QLabel;

namespace tesl {

inline constexpr const char* kAboutCaption = "About Tesl Battery Management";
inline constexpr const char* kProgramVersion = "0.9.0.190814";
// The about item of the main window's menu, and the Latin part of it used where the window's
// fonts lack the CJK characters.
inline constexpr const char* kAboutItemText = "關於 Tesl(&A)...";

// The three version lines, as the box shows them.
std::string ProgramVersionLine();
std::string LibraryVersionLine(const std::string& libraryVersion);
std::string DriverVersionLine(const std::string& driverVersion);

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    CAboutDlg(const std::string& libraryVersion, const std::string& driverVersion,
              QWidget* parent = nullptr);

    // The static text with resource identifier 1000, 1001 or 1002.
    QLabel* Text(int id) const;
};

}  // namespace tesl
