/*
 * Shows the battery history for a chosen time range, loading it off the window's thread. Reload
 * copies what a load needs and starts it on a single worker; LoadInto reads the store there, and
 * TakeLoaded receives the rows back on the window's thread. A generation number discards results
 * for a range that was left meanwhile, and a view version tells RenderPage when its cached picture
 * is out of date. Timer, show event, mouse and keys all lead to the same Reload.
 */
#include "manager/desktop/history_page_dlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <ctime>
#include <utility>

#include "manager/desktop/page_tabs.h"
#include "manager/history/health_figures.h"
#include "manager/history/history_store.h"
#include "manager/skin/skin_paint.h"

namespace tesl {

struct CHistoryPageDlg::Loaded {
    std::vector<history::PlotLine> lines;
    std::int64_t newestRow = -1;
};

namespace {

// Runs on the worker thread: everything the page draws for a range.
void LoadInto(std::vector<history::PlotLine>& lines, std::int64_t& newestRow,
              const std::string& path, history::PlotRange range, std::int64_t now,
              std::int32_t fccUnder) {
    history::HistoryStore::Opened opened =
        history::HistoryStore::Open(path, history::OpenMode::ReadOnly);
    if (!opened.store)
        return;  // no history yet: "no data yet"
    history::HistoryStore& store = *opened.store;
    const history::TimeSpan span = history::PlotSpan(range, now, {});
    // For the All range the start is 0 instead of the computed one, so that the age of a line or
    // row does not exclude it.
    const std::int64_t from = range == history::PlotRange::All ? 0 : span.from;
    for (const history::PackLine& line : store.Lines()) {
        if (line.lastSeen < from)
            continue;
        history::PlotLine plot{line, store.FinestRows(line.id, from), {}};
        plot.health = history::HealthOfLine(store, line.id, fccUnder);
        // The last row is taken as the line's newest, which relies on FinestRows giving the rows
        // in ascending time. With no rows at all, newestRow stays -1.
        if (!plot.rows.empty())
            newestRow = std::max(newestRow, plot.rows.back().time);
        lines.push_back(std::move(plot));
    }
}

// Moves along kPlotRanges and stops at its ends: from index 0, a step of -1 is clamped to 0, and
// SetRange then returns because nothing changed. The enum values must match the positions in
// kPlotRanges, since the cast is used as an index.
history::PlotRange Step(history::PlotRange range, int by) {
    const int next = std::clamp(static_cast<int>(range) + by, 0,
                                static_cast<int>(history::kPlotRanges.size()) - 1);
    return history::kPlotRanges[static_cast<std::size_t>(next)];
}

}  // namespace

CHistoryPageDlg::CHistoryPageDlg(HistoryPageDependencies deps, QWidget* parent)
    : SkinnedSurface<QWidget>(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("historyPage"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(0, 0, kPageWidth, kPageHeight);
    worker_.setMaxThreadCount(1);
    view_.range = range_;
    const history::TimeSpan span = history::PlotSpan(range_, Now(), {});
    view_.from = span.from;
    view_.to = span.to;
    refresh_.setInterval(kRefreshMilliseconds);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (isVisible())
            Reload();
    });
    refresh_.start();
}

// A running load holds a pointer to this page, so the destructor waits for it. A result already
// queued is then dropped by Qt together with the page.
CHistoryPageDlg::~CHistoryPageDlg() {
    refresh_.stop();
    worker_.waitForDone();
}

std::int64_t CHistoryPageDlg::Now() const {
    return deps_.now ? deps_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

void CHistoryPageDlg::SetRange(history::PlotRange range) {
    if (range == range_)
        return;
    range_ = range;
    // Makes a load still running for the old range stale. TakeLoaded will ignore its rows, and the
    // Reload below is remembered until that load has ended.
    ++generation_;
    newestRow_ = -1;
    // The chooser shows the new range at once; the rows follow when they are loaded.
    view_.range = range;
    ++viewVersion_;
    update();
    Reload();
}

// One load runs at a time. Requests that arrive meanwhile, however many, merge into one further
// load. The callbacks in deps_ are called here, on the window's thread, and the worker gets plain
// copies.
void CHistoryPageDlg::Reload() {
    if (loading_) {
        loadAgain_ = true;
        return;
    }
    loading_ = true;
    lastLoadAt_ = Now();
    const std::string path = deps_.path;
    const history::PlotRange range = range_;
    const std::int64_t now = lastLoadAt_;
    const std::int32_t fccUnder = deps_.fccUnderPercent ? deps_.fccUnderPercent() : 0;
    const std::uint64_t generation = generation_;
    worker_.start([this, path, range, now, fccUnder, generation] {
        Loaded loaded;
        LoadInto(loaded.lines, loaded.newestRow, path, range, now, fccUnder);
        // The page waits for this thread in its destructor, so it is still there.
        QMetaObject::invokeMethod(
            this,
            [this, loaded = std::move(loaded), generation] { TakeLoaded(loaded, generation); },
            Qt::QueuedConnection);
    });
}

// loading_ is cleared first, or the Reload at the end would merely note another request. Example:
// a load starts with generation 4 and the user changes the range, making it 5; the result for 4 is
// counted but not shown, and loadAgain_ starts the load for the new range.
void CHistoryPageDlg::TakeLoaded(const Loaded& result, std::uint64_t generation) {
    loading_ = false;
    ++loadsDone_;
    if (generation == generation_) {
        const bool changed =
            result.newestRow != newestRow_ || result.lines.size() != view_.lines.size();
        newestRow_ = result.newestRow;
        // The time this load started with, so the span is reckoned from the same moment as the
        // rows. Loads do not overlap, so the value still belongs to this one.
        const std::int64_t now = lastLoadAt_;
        view_.lines = result.lines;
        const history::TimeSpan span = history::PlotSpan(range_, now, view_.lines);
        const bool moved = span.to - view_.to >= 60 || view_.range != range_;
        view_.range = range_;
        view_.from = span.from;
        view_.to = span.to;
        if (changed || moved) {
            // Without a new version RenderPage would answer the update with its cached picture.
            ++viewVersion_;
            update();
        }
    }
    if (loadAgain_) {
        loadAgain_ = false;
        Reload();
    }
    emit loaded();
}

// Returns the cached picture while the version, language, limit, focus and pixel ratio are all
// unchanged. The focus counts as the range's index, or -1 without it, so gaining or losing it
// draws the page anew.
QImage CHistoryPageDlg::RenderPage(const QSize&) const {
    const std::int32_t language = deps_.language ? deps_.language() : 0;
    const std::int32_t fccUnder = deps_.fccUnderPercent ? deps_.fccUnderPercent() : 0;
    const int focused = hasFocus() ? static_cast<int>(range_) : -1;
    const qreal ratio = devicePixelRatioF();
    if (rendered_.viewVersion == viewVersion_ && rendered_.language == language &&
        rendered_.fccUnder == fccUnder && rendered_.focusedRange == focused &&
        rendered_.ratio == ratio && !rendered_.page.isNull())
        return rendered_.page;
    // The settings of this paint go into the view itself: a copy of a year of rows would cost
    // more than the drawing.
    view_.language = language;
    view_.fccUnderPercent = fccUnder;
    view_.tabs = true;
    view_.focusedRange = focused;
    rendered_ = {viewVersion_, language, fccUnder,
                 focused,      ratio,    history::RenderHistoryPage(view_, ratio)};
    return rendered_.page;
}

void CHistoryPageDlg::showEvent(QShowEvent* event) {
    SkinnedSurface<QWidget>::showEvent(event);
    if (loadsDone_ == 0 || Now() - lastLoadAt_ >= kRefreshMilliseconds / 1000)
        Reload();
}

void CHistoryPageDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        SkinnedSurface<QWidget>::mouseReleaseEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    if (kBatteryTabArea.Contains(p)) {
        emit pageRequested(kBatteryPage);
        return;
    }
    if (kRemoteTabArea.Contains(p)) {
        emit pageRequested(kRemotePage);
        return;
    }
    const auto buttons = history::RangeButtonRects();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].Contains(p)) {
            SetRange(history::kPlotRanges[i]);
            return;
        }
    }
    SkinnedSurface<QWidget>::mouseReleaseEvent(event);
}

void CHistoryPageDlg::keyPressEvent(QKeyEvent* event) {
    // Arrow keys on the numeric keypad carry the keypad modifier and are accepted too; a
    // combination such as Ctrl+Left goes to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Left:
                SetRange(Step(range_, -1));
                return;
            case Qt::Key_Right:
                SetRange(Step(range_, 1));
                return;
            case Qt::Key_Home:
                SetRange(history::kPlotRanges.front());
                return;
            case Qt::Key_End:
                SetRange(history::kPlotRanges.back());
                return;
            default:
                break;
        }
    }
    SkinnedSurface<QWidget>::keyPressEvent(event);
}

void CHistoryPageDlg::focusInEvent(QFocusEvent* event) {
    SkinnedSurface<QWidget>::focusInEvent(event);
    update(history::kRangeChooser.ToQRect());
}

void CHistoryPageDlg::focusOutEvent(QFocusEvent* event) {
    SkinnedSurface<QWidget>::focusOutEvent(event);
    update(history::kRangeChooser.ToQRect());
}

}  // namespace tesl
