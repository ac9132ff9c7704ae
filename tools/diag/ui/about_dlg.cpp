/*
 * Builds the about box from child widgets placed at fixed positions in dialog units. Each child
 * gets the dialog as its parent, so Qt deletes them with it and no pointers are kept.
 */
#include "tools/diag/ui/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "tools/diag/ui/dialog_units.h"
#include "tools/diag/ui/pelmot_icon.h"

namespace pelmot::ui {

// The about box: icon, program name and version, copyright and OK in 170 x 62 dialog units.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kAboutTitle));
    // The children have fixed rectangles and no layout, so the size is fixed too; a new size means
    // new rectangles.
    setFixedSize(DuToPxX(170), DuToPxY(62));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(PelmotIcon().pixmap(32, 32));
    icon->setGeometry(DuRect(14, 14, 21, 20));

    auto* version = new QLabel(QString::fromLatin1(kAboutVersionLine), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setGeometry(DuRect(42, 14, 114, 8));

    auto* copyright = new QLabel(QString::fromLatin1(kAboutCopyrightLine), this);
    copyright->setGeometry(DuRect(42, 26, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(DuRect(113, 41, 50, 14));
    // Makes Enter press OK, which closes the box through accept.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace pelmot::ui
