/*
 * Builds a small fixed-size dialog with an icon, three version lines and an OK button that accepts
 * it. The line functions put a prefix before each version, and the constructor hands the results
 * to AddText, which places them as labels. Each label's id becomes its Qt object name, and Text
 * finds it again by that name, so no label pointers are kept.
 */
#include "manager/desktop/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "manager/desktop/tesl_icon.h"
#include "platform/qt/dialog_units.h"

namespace tesl {
namespace {

// The about box's size, in dialog units.
constexpr int kAboutWidthDu = 171;
constexpr int kAboutHeightDu = 66;
constexpr int kIconPixels = 32;

QString TextName(int id) {
    return QStringLiteral("text%1").arg(id);
}

QLabel* AddText(QDialog& box, int id, const std::string& text, int yDu) {
    auto* label = new QLabel(QString::fromStdString(text), &box);
    label->setObjectName(TextName(id));
    // Version texts come from the driver; never let them be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(platform::DuRect(42, yDu, 114, 8));
    return label;
}

}  // namespace

std::string ProgramVersionLine() {
    return std::string("AP:V") + kProgramVersion;
}

std::string LibraryVersionLine(const std::string& libraryVersion) {
    return "DLL:" + libraryVersion;
}

std::string DriverVersionLine(const std::string& driverVersion) {
    return "DRIVER:" + driverVersion;
}

CAboutDlg::CAboutDlg(const std::string& libraryVersion, const std::string& driverVersion,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QString::fromLatin1(kAboutCaption));
    setWindowIcon(TeslIcon());
    setFixedSize(platform::DuSize(kAboutWidthDu, kAboutHeightDu));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(TeslIcon().pixmap(kIconPixels, kIconPixels));
    icon->move(platform::DuToPxX(14), platform::DuToPxY(14));
    icon->resize(kIconPixels, kIconPixels);

    // In dialog units each line is 8 high, so the three cover 14 to 22, 26 to 34 and 39 to 47,
    // clear of the button, which runs from 50 to 64 in a box 66 high.
    AddText(*this, 1000, ProgramVersionLine(), 14);
    AddText(*this, 1001, LibraryVersionLine(libraryVersion), 26);
    AddText(*this, 1002, DriverVersionLine(driverVersion), 39);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(platform::DuRect(114, 50, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Builds the same name as AddText, so 1001 looks for "text1001"; an id that no label was given
// yields null.
QLabel* CAboutDlg::Text(int id) const {
    return findChild<QLabel*>(TextName(id));
}

}  // namespace tesl
