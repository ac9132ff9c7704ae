/*
 * Shows message boxes with Qt widgets and brings every request to the GUI thread. A request from
 * another thread is queued there while its caller blocks; without an application object it goes to
 * the stderr backend instead. The GUI thread keeps a stack of the open boxes, and dismissal sets a
 * flag and then closes them from the top. That flag is checked before a box is made and again
 * after it closes, so a dismissed request gets the cautious answer whatever button Qt reports.
 */
#include "platform/qt/qt_message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace platform {
namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

MessageResult FromQtButton(int button) {
    switch (button) {
        case QMessageBox::Cancel:
            return MessageResult::Cancel;
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        default:
            return MessageResult::Ok;
    }
}

// The box belongs to the window the user is working in (a modal dialog first), so that it
// stays above it and blocks it, as an owned message box does.
QWidget* OwnerWindow() {
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr)
        return modal;
    return QApplication::activeWindow();
}

MessageResult MostCautious(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
            return MessageResult::Cancel;
        case MessageButtons::YesNo:
            return MessageResult::No;
        case MessageButtons::Ok:
            break;
    }
    return MessageResult::Ok;
}

// Null until the Qt backend is installed; afterwards it points to the static object in
// InstallQtMessageBoxIfDisplay.
QtMessageBox* g_installed = nullptr;

}  // namespace

MessageResult QtMessageBox::Show(const MessageBoxRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return StderrMessageBox().Show(request);
    if (dismissed_)
        return MostCautious(request.buttons);
    // A blocking queued call to the caller's own thread would deadlock, so the GUI thread shows
    // the box directly.
    if (QThread::currentThread() == app->thread())
        return ShowOnThisThread(request);
    // The lambda may hold references to the local result and the request because this call does
    // not return until it has run.
    MessageResult result = MessageResult::Ok;
    QMetaObject::invokeMethod(
        app, [&] { result = ShowOnThisThread(request); }, Qt::BlockingQueuedConnection);
    return result;
}

MessageResult QtMessageBox::ShowOnThisThread(const MessageBoxRequest& request) {
    // Checked again because a worker's request may have been waiting in the queue when the boxes
    // were dismissed.
    if (dismissed_)
        return MostCautious(request.buttons);
    QMessageBox box(ToQtIcon(request.icon), QString::fromUtf8(request.caption),
                    QString::fromUtf8(request.text), ToQtButtons(request.buttons), OwnerWindow());
    // Texts are the system's own or carry EC bytes; never let Qt read them as markup.
    box.setTextFormat(Qt::PlainText);
    // exec() runs a nested event loop in which another box can be opened on top of this one, so
    // several pointers may be held. The pointer is removed before the box goes out of scope.
    open_.push_back(&box);
    const int button = box.exec();
    std::erase(open_, &box);
    return dismissed_ ? MostCautious(request.buttons) : FromQtButton(button);
}

void QtMessageBox::Dismiss() {
    // The flag goes first, so that each exec() ended below finds it set and no new box opens in
    // between.
    dismissed_ = true;
    // Innermost first: each closed box lets the loop of the one below it return.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        (*it)->reject();
}

void DismissQtMessageBoxes() {
    if (g_installed != nullptr)
        g_installed->Dismiss();
}

bool InstallQtMessageBoxIfDisplay() {
    // Widgets need a QApplication; a plain QCoreApplication or QGuiApplication is not enough.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal"))
        return false;
    // Static because both pointers set below outlive this call; calling again installs the same
    // object.
    static QtMessageBox backend;
    SetMessageBoxBackend(&backend);
    g_installed = &backend;
    return true;
}

}  // namespace platform
