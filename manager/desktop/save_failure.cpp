/*
 * Warns through a box that does not block: `told` is set before the box appears, so later calls
 * return at once, and the box deletes itself when closed.
 */
#include "manager/desktop/save_failure.h"

#include <QMessageBox>

namespace tesl {

void TellSettingNotSaved(QWidget* owner, bool& told) {
    if (told)
        return;
    told = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tesl"),
                                QString::fromLatin1(kSettingNotSavedText), QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("settingNotSavedBox"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace tesl
