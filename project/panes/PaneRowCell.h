#pragma once
// The kit of the panes' record rows (analyses, burns, renders, assets, and
// the metadata titles): a row that opens its record in the window's popover,
// a progress bar that shows while the record's job runs (refreshed every
// 0.5 s by a timer that exists only then), the details colours, and text
// that does not fit its frame: it ends in an ellipsis and shows the whole
// text as its tooltip.

#include "platform/ui/QBLLabel.h"
#include "platform/ui/RowTableView.h"
#include "platform/ui/UiClock.h"
#include "project/popovers/PopoverRowView.h"

#include <QProgressBar>

#include <mutex>
#include <utility>
#include <vector>

class QLabel;

// A row's line of text, cut with an ellipsis where it does not fit; the
// cut line's tooltip is the whole text.
class CellLabel : public QBLLabel {
public:
    explicit CellLabel(QWidget* parent = nullptr, double pointSize = 0);
    bool isTruncated() const;

protected:
    bool event(QEvent* event) override;
};

namespace PaneCells {
// Shows `text` in a plain label `width` wide: with an ellipsis where it does
// not fit, the whole text then its tooltip.
void fitText(QLabel& label, const QString& text, int width);
}  // namespace PaneCells

class PaneRowCell : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr double ProgressPeriod = 0.5;
    static constexpr int Gap = 6;
    static constexpr int ProgressWidth = 50;
    static constexpr int ProgressHeight = 10;

    explicit PaneRowCell(QWidget* parent = nullptr);
    ~PaneRowCell() override;

    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    bool hasProgressTimer() const { return m_progressTimer != 0; }
    qint64 backgroundStyle() const { return m_style; }
    // The details line's colour for a background style in `palette`.
    static QColor detailsColor(qint64 style, const QPalette& palette);
    // A second line's colour: `text` faded by `alpha`, kept readable.
    static QColor secondaryTextColor(const QColor& text, double alpha, qint64 style, const QPalette& palette);
    // Reads the record's progress into the bar.
    virtual void updateProgress() {}
    // The bar shows while the record works; a button faded out is hidden
    // (a transparent one would still take a paint event at every paint of
    // the list).
    void updateFrames(bool animated) override;

    // The row's name line from `top` and its details line below, each as
    // high as its font's line (less the pixel the design leaves out) and
    // never less than designed (18 and 14, the details from 20); the row
    // holds both, 36 high as designed.
    struct Lines {
        int nameTop = 3;
        int nameHeight = 18;
        int detailsTop = 20;
        int detailsHeight = 14;
        int rowHeight() const;
    };
    static Lines lines(const QFont& name, const QFont& details, int nameTop = 3, int designedName = 18);
    // This row's lines at its fonts, and the height its list gives rows.
    virtual Lines lines() const = 0;
    int fittingHeight() const { return lines().rowHeight(); }

protected:
    // A palette change applies the style's colours again.
    void changeEvent(QEvent* event) override;
    // Runs the progress timer exactly while `running`.
    void setProgressRunning(bool running);
    virtual bool showsProgress() const { return hasProgressTimer(); }
    // Where the row's text ends: left of the button while it shows, else at
    // the button's right edge.
    int textEdge(bool buttonShown) const;
    // Adds the bar's frame, ending at `edge` (centred, or at `top`), and
    // returns the new text edge while it shows.
    int placeProgress(std::vector<std::pair<QWidget*, QRect>>& frames, int edge, int top = -1) const;
    void setStyleValue(qint64 style) { m_style = style; }
    // Off: a faded-out button stays (the analysis rows).
    void setHidesFadedButton(bool hides) { m_hidesFadedButton = hides; }

private:
    QProgressBar* m_progressIndicator = nullptr;
    UiClock::TimerId m_progressTimer = 0;
    UiClock::TimerId m_hideButtonTimer = 0;
    // A record may report from a job's thread.
    std::mutex m_progressTimerLock;
    qint64 m_style = 0;
    bool m_hidesFadedButton = true;
};
