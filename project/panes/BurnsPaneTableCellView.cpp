/*
 * Shows one burn in a table row and follows it through the burn's own notifications. setBurn is
 * the entry point: it moves the observations to the new burn, starts or stops the progress timer,
 * fills the labels and lays the row out. When burning starts or ends the row is laid out again,
 * because the progress bar takes width from the labels.
 */
#include "project/panes/BurnsPaneTableCellView.h"

#include "platform/ui/PopoverButton.h"
#include "project/jobs/Burn.h"
#include "project/popovers/BurnPopoverContent.h"

#include <QPalette>

#include <algorithm>

namespace {

constexpr int kBurnsPaneLeft = 6;

}  // namespace

BurnsPaneTableCellView::BurnsPaneTableCellView(QWidget* parent) : PaneRowCell(parent)
{
    m_textField = new CellLabel(this, 12);
    m_detailsTextField = new CellLabel(this, 10);
    // Sets the initial colours; both labels must exist by now.
    setBackgroundStyle(0);
}

BurnsPaneTableCellView::~BurnsPaneTableCellView() = default;

void BurnsPaneTableCellView::setBurn(const std::shared_ptr<Burn>& burn)
{
    // Setting the same burn again must not connect the observers a second time.
    if (burn == m_burn)
        return;
    // The old burn's observers go while m_burn still keeps it alive.
    if (m_burn)
        m_observations.removeAll(m_burn.get());
    m_burn = burn;
    setMouseIn(false);
    // Runs before the null check, so that a row given no burn also stops its timer.
    updateProgressTimer();
    if (!m_burn)
        return;
    // The burn reports on the main thread.
    m_observations.connect(m_burn.get(), &Burn::burningChanged, [this] {
        updateProgressTimer();
        updateFrames(true);
    });
    m_observations.connect(m_burn.get(), &Burn::statusChanged, [this] {
        if (m_burn)
            m_detailsTextField->setText(m_burn->status());
    });
    m_textField->setText(m_burn->title());
    m_detailsTextField->setText(m_burn->status());
    updateProgress();
    updateFrames(false);
}

void BurnsPaneTableCellView::updateProgress()
{
    // The fraction is clamped before scaling to thousandths: 0.25 gives 250, and 1.2 gives 1000.
    if (m_burn)
        progressIndicator()->setValue(int(std::clamp(m_burn->progress(), 0.0f, 1.0f) * 1000));
}

void BurnsPaneTableCellView::updateProgressTimer()
{
    setProgressRunning(m_burn && m_burn->isBurning());
}

void BurnsPaneTableCellView::openPopover()
{
    // The lambda holds its own shared pointer, so it does not depend on m_burn staying the same.
    const auto burn = m_burn;
    if (!burn)
        return;
    showContent(QStringLiteral("BurnPopoverContent"), [burn](ViewController& content) {
        if (auto* popoverContent = dynamic_cast<BurnPopoverContent*>(&content))
            popoverContent->setBurn(burn);
    });
}

void BurnsPaneTableCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popoverContent = dynamic_cast<BurnPopoverContent*>(&content))
        popoverContent->setBurn(nullptr);
}

void BurnsPaneTableCellView::setBackgroundStyle(qint64 style)
{
    m_detailsTextField->setTextColor(detailsColor(style, palette()));
    m_textField->setTextColor(palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    popoverButton()->setBackgroundStyle(style);
}

PaneRowCell::Lines BurnsPaneTableCellView::lines() const
{
    return PaneRowCell::lines(m_textField->font(), m_detailsTextField->font());
}

std::vector<std::pair<QWidget*, QRect>> BurnsPaneTableCellView::framesForLayout()
{
    std::vector<std::pair<QWidget*, QRect>> frames;
    // The button's room comes off the right edge while the mouse is in the row or its popover is
    // open, then the progress bar's. An edge of 200 leaves the labels 194 wide; an edge of 4 would
    // give -2 and is held at 0.
    const int edge = placeProgress(frames, textEdge(mouseIn() || isPopoverOpen()));
    const Lines l = lines();
    const int width = std::max(0, edge - kBurnsPaneLeft);
    frames.emplace_back(m_textField, QRect(kBurnsPaneLeft, l.nameTop, width, l.nameHeight));
    frames.emplace_back(m_detailsTextField, QRect(kBurnsPaneLeft, l.detailsTop, width, l.detailsHeight));
    return frames;
}
