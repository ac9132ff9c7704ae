#include "manager/desktop/tesl_dlg.h"

#include <QCloseEvent>

#include "manager/desktop/tesl_icon.h"
#include "manager/skin/skin_paint.h"

namespace tesl {

CTeslDlg::CTeslDlg(CTeslApp& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      app_(app) {
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    setWindowIcon(TeslIcon());
    setFixedSize(kPageSize);
}

void CTeslDlg::ShowAndRaise() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CTeslDlg::End() {
    if (ended_)
        return;
    ended_ = true;
    hide();
    emit Ended();
}

void CTeslDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void CTeslDlg::reject() {
    hide();
}

void CTeslDlg::accept() {
    hide();
}

}  // namespace tesl
