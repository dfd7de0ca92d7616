#include "project/panes/BurnsPaneTableCellView.h"

#include "platform/ui/PopoverButton.h"
#include "project/jobs/Burn.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/popovers/BurnPopoverContent.h"

#include <QPalette>

#include <algorithm>

namespace {

constexpr int kLeft = 6;
constexpr int kProgressWidth = 50;
constexpr int kProgressHeight = 10;

QBLLabel* makeLabel(QWidget* parent, double pointSize)
{
    auto* label = new QBLLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    label->setShadowColor(QColor());
    return label;
}

}  // namespace

BurnsPaneTableCellView::BurnsPaneTableCellView(QWidget* parent) : PopoverRowView(parent)
{
    m_textField = makeLabel(this, 12);
    m_detailsTextField = makeLabel(this, 10);
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setRange(0, 1000);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->resize(kProgressWidth, kProgressHeight);
    m_progressIndicator->hide();
    setBackgroundStyle(0);
}

BurnsPaneTableCellView::~BurnsPaneTableCellView()
{
    if (m_hideButtonTimer)
        UiClock::shared().stopTimer(m_hideButtonTimer);
    if (m_progressTimer)
        UiClock::shared().stopTimer(m_progressTimer);
}

void BurnsPaneTableCellView::setBurn(const std::shared_ptr<Burn>& burn)
{
    if (burn == m_burn)
        return;
    if (m_burn)
        m_observations.removeAll(m_burn.get());
    m_burn = burn;
    setMouseIn(false);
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
    if (m_burn)
        m_progressIndicator->setValue(int(std::clamp(m_burn->progress(), 0.0f, 1.0f) * 1000));
}

void BurnsPaneTableCellView::updateProgressTimer()
{
    const bool burning = m_burn && m_burn->isBurning();
    if (burning && !m_progressTimer) {
        QPointer<BurnsPaneTableCellView> self(this);
        m_progressTimer = UiClock::shared().startTimer(ProgressPeriod, ProgressPeriod, [self] {
            if (self)
                self->updateProgress();
        });
    } else if (!burning && m_progressTimer) {
        UiClock::shared().stopTimer(m_progressTimer);
        m_progressTimer = 0;
    }
}

void BurnsPaneTableCellView::openPopover()
{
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
    m_detailsTextField->setTextColor(RendersPaneTableCellView::detailsColor(style));
    m_textField->setTextColor(palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    popoverButton()->setBackgroundStyle(style);
}

std::vector<std::pair<QWidget*, QRect>> BurnsPaneTableCellView::framesForLayout()
{
    const QRect button = popoverButton()->geometry();
    const bool showsButton = mouseIn() || isPopoverOpen();
    int edge = showsButton ? button.left() - Gap : button.right() + 1;
    std::vector<std::pair<QWidget*, QRect>> frames;
    QRect bar(edge - kProgressWidth, (height() - kProgressHeight) / 2, kProgressWidth, kProgressHeight);
    frames.emplace_back(m_progressIndicator, bar);
    if (m_progressTimer)
        edge = bar.left() - Gap;
    frames.emplace_back(m_textField, QRect(kLeft, 3, std::max(0, edge - kLeft), 18));
    frames.emplace_back(m_detailsTextField, QRect(kLeft, 20, std::max(0, edge - kLeft), 14));
    return frames;
}

void BurnsPaneTableCellView::updateFrames(bool animated)
{
    m_progressIndicator->setVisible(m_progressTimer != 0);
    PopoverRowView::updateFrames(animated);
    // A transparent button still takes a paint event at every paint of the
    // list: it is hidden once it has faded out.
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
    QPointer<BurnsPaneTableCellView> self(this);
    m_hideButtonTimer = UiClock::shared().startTimer(AnimationDuration, 0, [self] {
        if (!self)
            return;
        self->m_hideButtonTimer = 0;
        if (self->popoverButtonAlpha() <= 0)
            self->popoverButton()->hide();
    });
}
