// CHistoryPageDlg, the History page: the third page of the main window's page host, a view over
// the battery history's store (manager/history). It shows capacity and temperature of every
// pack line over the chosen range ("Day", "Month", "Year", "All") and the lines' health
// figures; painting is the pure step of manager/history/view/history_plot.h.
//
// The store is read off the GUI thread: a load opens the database read-only on the page's own
// worker thread (the recorder writes meanwhile; SQLite's WAL lets both), gathers the rows and
// the figures and hands them back to the page through a queued call. While the page is shown it
// loads at most once a minute (and at once when the range changes or it is shown after a
// minute), and repaints when the rows or the time axis moved on.
//
// Keyboard: the page takes the focus with Tab; Left and Right (Home, End) choose the range.
#pragma once

#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "manager/desktop/skinned_surface.h"
#include "manager/history/view/history_plot.h"

namespace tesl {

struct HistoryPageDependencies {
    // The history's database file.
    std::string path;
    // "iLanguage" and "iFCCUnder" as they are now (the settings can change while Tesl runs).
    std::function<std::int32_t()> language;
    std::function<std::int32_t()> fccUnderPercent;
    // Seconds since 1970; the system clock when empty.
    std::function<std::int64_t()> now = {};
};

class CHistoryPageDlg final : public SkinnedSurface<QWidget> {
    Q_OBJECT

  public:
    static constexpr int kRefreshMilliseconds = 60 * 1000;

    explicit CHistoryPageDlg(HistoryPageDependencies deps, QWidget* parent = nullptr);
    // Waits for a load that is still running.
    ~CHistoryPageDlg() override;
    CHistoryPageDlg(const CHistoryPageDlg&) = delete;
    CHistoryPageDlg& operator=(const CHistoryPageDlg&) = delete;

    history::PlotRange Range() const { return range_; }
    void SetRange(history::PlotRange range);
    // Starts a load now (the page's refresh does it once a minute while shown).
    void Reload();
    // Loads finished and taken so far (tests wait for the next one).
    int LoadsDone() const { return loadsDone_; }
    const history::HistoryPlotView& View() const { return view_; }

    QImage RenderPage(const QSize& clientSize) const override;

  signals:
    // A tab area was clicked: kBatteryPage, kRemotePage or kHistoryPage.
    void pageRequested(int page);
    void loaded();

  protected:
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    struct Loaded;
    void TakeLoaded(const Loaded& result, std::uint64_t generation);
    std::int64_t Now() const;

    HistoryPageDependencies deps_;
    history::PlotRange range_ = history::PlotRange::Month;
    mutable history::HistoryPlotView view_;  // RenderPage() sets its language, limit and focus
    QTimer refresh_;
    QThreadPool worker_;
    bool loading_ = false;
    bool loadAgain_ = false;
    std::uint64_t generation_ = 0;  // a range change makes older loads stale
    std::int64_t newestRow_ = -1;
    std::int64_t lastLoadAt_ = 0;
    int loadsDone_ = 0;
    // The page as last rendered (a year of rows takes milliseconds to draw): repaints of an
    // unchanged page (exposures, the other pages' tabs) copy it.
    struct Rendered {
        std::uint64_t viewVersion = 0;
        std::int32_t language = -1;
        std::int32_t fccUnder = -1;
        int focusedRange = -2;
        qreal ratio = 0;
        QImage page;
    };
    std::uint64_t viewVersion_ = 1;
    mutable Rendered rendered_;
};

}  // namespace tesl
