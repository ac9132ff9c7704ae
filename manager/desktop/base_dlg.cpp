/*
 * Creates the three pages as children stacked in one widget and keeps one of them visible at a
 * time. Page requests from the pages and the keyboard shortcuts all end in ShowPage, which records
 * the current page and switches visibility. The constructor starts the monitor only after the
 * pages exist and the battery page has been selected.
 */
#include "manager/desktop/base_dlg.h"

#include <QKeySequence>
#include <QShortcut>

#include "manager/history/history_recorder.h"
#include "manager/skin/skin_paint.h"

namespace tesl {

CBaseDlg::CBaseDlg(DesktopEngine& engine, PageDependencies deps, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pageHost"));
    setGeometry(0, 0, kPageWidth, kPageHeight);
    batteryPage_ = new CBatteryMonitorDlg(engine, deps, this);
    BatteryMonitor& monitor = engine.Monitor();
    remotePage_ = new CRemoteMonitorDlg(
        {deps.images, engine.Lan(),
         [&monitor]() -> const BatterySnapshot& { return monitor.Snapshot(); },
         [this](CRemoteMonitorDlg& page) { remotePage_ = &page; }, deps.settings.iLanguage},
        this);
    connect(batteryPage_, &CBatteryMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    connect(remotePage_, &CRemoteMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    bool recording = false;
    const AppSettings& settings = deps.settings;
    // The two lambdas read the language and iFCCUnder afresh at each call, so later changes are
    // seen; the settings object must therefore outlive the page.
    historyPage_ = new CHistoryPageDlg(
        {history::RecorderOptionsFromEnvironment(&recording).path,
         [&settings] { return settings.iLanguage; }, [&settings] { return settings.iFCCUnder; }},
        this);
    connect(historyPage_, &CHistoryPageDlg::pageRequested, this, &CBaseDlg::ShowPage);
    // The pages by keyboard, wherever the focus is in the main window.
    const auto shortcut = [this](const QKeySequence& keys, auto toPage) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        // The target is worked out when the key is pressed, from the page current at that moment,
        // not from the one current when the shortcut was made.
        connect(s, &QShortcut::activated, this, [this, toPage] { ShowPage(toPage(currentPage_)); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab),
             [](int page) { return (page + 1) % kPageCount; });
    // Qt reports Shift+Tab as Backtab. Adding kPageCount first keeps the remainder from going
    // negative: with three pages, page 0 gives (0 + 3 - 1) % 3 = 2, whereas -1 would be ignored by
    // ShowPage.
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
             [](int page) { return (page + kPageCount - 1) % kPageCount; });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_1), [](int) { return kBatteryPage; });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_2), [](int) { return kRemotePage; });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_3), [](int) { return kHistoryPage; });
    ShowPage(kBatteryPage);
    batteryPage_->StartMonitor();
    remotePage_->OnInitDialog();
}

// Changing visibility also triggers the battery page's show and hide events, which turn the
// monitor's half ticks on and off.
void CBaseDlg::ShowPage(int page) {
    if (page != kBatteryPage && page != kRemotePage && page != kHistoryPage)
        return;
    currentPage_ = page;
    batteryPage_->setVisible(page == kBatteryPage);
    remotePage_->setVisible(page == kRemotePage);
    historyPage_->setVisible(page == kHistoryPage);
    QWidget* shown = page == kBatteryPage  ? static_cast<QWidget*>(batteryPage_)
                     : page == kRemotePage ? static_cast<QWidget*>(remotePage_)
                                           : historyPage_;
    shown->update();
}

}  // namespace tesl
