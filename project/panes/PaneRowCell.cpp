/*
 * Provides a line of text that offers its whole text on hover, and rows that show a job's progress
 * beside a popover button. A row's subclass calls setProgressRunning as its job starts and ends;
 * updateFrames then shows or hides the bar, lets the base lay the row out, and hides a faded-out
 * button once its fade is over. Both timers run on the shared UiClock and reach the row through a
 * QPointer, so a late tick finds nothing to touch.
 */
#include "project/panes/PaneRowCell.h"

#include "platform/ui/PaletteColors.h"
#include "platform/ui/PopoverButton.h"
#include "project/panes/LibraryPane.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

CellLabel::CellLabel(QWidget* parent, double pointSize) : QBLLabel(parent)
{
    if (pointSize > 0) {
        QFont font = this->font();
        font.setPointSizeF(pointSize);
        setFont(font);
    }
    setShadowColor(QColor());
}

bool CellLabel::isTruncated() const
{
    return QFontMetricsF(font()).horizontalAdvance(text()) > width();
}

bool CellLabel::event(QEvent* event)
{
    // The answer is worked out at hover time, so it stays right after a resize or a new text.
    // Returning true in both cases keeps the parent from showing a tooltip of its own.
    if (event->type() != QEvent::ToolTip)
        return QBLLabel::event(event);
    if (isTruncated())
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    else
        QToolTip::hideText();
    return true;
}

void PaneCells::fitText(QLabel& label, const QString& text, int width)
{
    const QString shown = label.fontMetrics().elidedText(text, Qt::ElideRight, width);
    label.setText(shown);
    label.setToolTip(shown == text ? QString() : text);
}

PaneRowCell::PaneRowCell(QWidget* parent) : PopoverRowView(parent)
{
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setRange(0, 1000);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->resize(ProgressWidth, ProgressHeight);
    m_progressIndicator->hide();
}

PaneRowCell::~PaneRowCell()
{
    if (m_hideButtonTimer)
        UiClock::shared().stopTimer(m_hideButtonTimer);
    setProgressRunning(false);
}

int PaneRowCell::Lines::rowHeight() const
{
    // The last 2 are the margin below: 20 + 14 + 2 gives the designed 36.
    return std::max(36, detailsTop + detailsHeight + 2);
}

PaneRowCell::Lines PaneRowCell::lines(const QFont& name, const QFont& details, int nameTop, int designedName)
{
    // The designed lines leave out the last pixel of the usual fonts' descent
    // (a blank row of DejaVu's at these sizes); deeper fonts keep as much.
    Lines lines;
    // With a name font 24 high and a details font 18 high, the name gets 23, the details start at
    // 3 + 23 - 1 = 25 and get 17, and rowHeight() gives 25 + 17 + 2 = 44.
    lines.nameTop = nameTop;
    lines.nameHeight = std::max(designedName, QFontMetrics(name).height() - 1);
    lines.detailsTop = std::max(20, nameTop + lines.nameHeight - 1);
    lines.detailsHeight = std::max(14, QFontMetrics(details).height() - 1);
    return lines;
}

void PaneRowCell::changeEvent(QEvent* event)
{
    PopoverRowView::changeEvent(event);
    // Only setStyleValue changes m_style, so a subclass must call it when its style changes, or an
    // old style comes back here.
    if (event->type() == QEvent::PaletteChange)
        setBackgroundStyle(m_style);
}

QColor PaneRowCell::detailsColor(qint64 style, const QPalette& palette)
{
    // The designed tints, taken towards the text as far as they need to
    // read at 4.5:1 on every ground a row stands on (the list's, the
    // window's, the libraries' gradient at its darkest, the selection in
    // front or not).
    if (style == 1)
        return PaletteColors::readableInk(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3),
                                          palette.color(QPalette::HighlightedText),
                                          {palette.color(QPalette::Active, QPalette::Highlight),
                                           palette.color(QPalette::Inactive, QPalette::Highlight)});
    // The libraries' gradient counts as a ground in a light palette only; a dark one has the base
    // and a lighter base in its place.
    const bool dark = PaletteColors::isDark(palette);
    const QColor base = palette.color(QPalette::Base);
    return PaletteColors::readableInk(QColor::fromHsvF(0.66f, 0.25f, 0.67f, 1.0f), palette.color(QPalette::Text),
                                      {base, palette.color(QPalette::AlternateBase), palette.color(QPalette::Window),
                                       dark ? base.lighter(110) : LibraryPaneView::gradientColor(true, false),
                                       dark ? base : LibraryPaneView::gradientColor(false, false)});
}

QColor PaneRowCell::secondaryTextColor(const QColor& text, double alpha, qint64 style, const QPalette& palette)
{
    // The text faded onto the row's ground, no further than reads.
    const QColor ground = palette.color(style == 1 ? QPalette::Highlight : QPalette::Base);
    // Alpha 1 gives the text's colour and 0 the ground's: black on white at 0.6 gives 1 + (0 - 1)
    // * 0.6 = 0.4 in each channel.
    const QColor faded = QColor::fromRgbF(float(ground.redF() + (text.redF() - ground.redF()) * alpha),
                                          float(ground.greenF() + (text.greenF() - ground.greenF()) * alpha),
                                          float(ground.blueF() + (text.blueF() - ground.blueF()) * alpha));
    if (style == 1)
        return PaletteColors::readableInk(faded, text, {ground, palette.color(QPalette::Inactive, QPalette::Highlight)});
    const bool dark = PaletteColors::isDark(palette);
    return PaletteColors::readableInk(faded, text,
                                      {ground, palette.color(QPalette::AlternateBase), palette.color(QPalette::Window),
                                       dark ? ground.lighter(110) : LibraryPaneView::gradientColor(true, false),
                                       dark ? ground : LibraryPaneView::gradientColor(false, false)});
}

void PaneRowCell::setProgressRunning(bool running)
{
    // The check and the start sit under one lock, so two threads reporting at once cannot start
    // two timers; a repeated call changes nothing.
    const std::lock_guard guard(m_progressTimerLock);
    if (running && !m_progressTimer) {
        QPointer<PaneRowCell> self(this);
        m_progressTimer = UiClock::shared().startTimer(ProgressPeriod, ProgressPeriod, [self] {
            if (self)
                self->updateProgress();
        });
    } else if (!running && m_progressTimer) {
        UiClock::shared().stopTimer(m_progressTimer);
        m_progressTimer = 0;
    }
}

int PaneRowCell::textEdge(bool buttonShown) const
{
    // QRect::right() is the last pixel inside, hence the + 1: a button at 180, 16 wide, gives 174
    // while shown and 196 while hidden.
    const QRect button = popoverButton()->geometry();
    return buttonShown ? button.left() - Gap : button.right() + 1;
}

int PaneRowCell::placeProgress(std::vector<std::pair<QWidget*, QRect>>& frames, int edge, int top) const
{
    // With the edge at 174 the bar starts at 124 and the text ends at 118. A hidden bar gets its
    // frame too, but takes no room from the text.
    const QRect bar(edge - ProgressWidth, top >= 0 ? top : (height() - ProgressHeight) / 2, ProgressWidth,
                    ProgressHeight);
    frames.emplace_back(m_progressIndicator, bar);
    return showsProgress() ? bar.left() - Gap : edge;
}

void PaneRowCell::updateFrames(bool animated)
{
    m_progressIndicator->setVisible(showsProgress());
    PopoverRowView::updateFrames(animated);
    if (!m_hidesFadedButton)
        return;
    // A hide still waiting from an earlier call is dropped, and this call decides afresh from the
    // button's present alpha.
    if (m_hideButtonTimer)
        UiClock::shared().stopTimer(m_hideButtonTimer);
    m_hideButtonTimer = 0;
    if (popoverButtonAlpha() > 0) {
        popoverButton()->show();
        return;
    }
    if (!animated || UiClock::durationsZeroed()) {
        popoverButton()->hide();
        return;
    }
    QPointer<PaneRowCell> self(this);
    m_hideButtonTimer = UiClock::shared().startTimer(AnimationDuration, 0, [self] {
        if (!self)
            return;
        self->m_hideButtonTimer = 0;
        if (self->popoverButtonAlpha() <= 0)
            self->popoverButton()->hide();
    });
}
