#include "project/panes/RendersPaneTableCellView.h"

#include "platform/foundation/MainThread.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLLocalizedString.h"
#include "project/jobs/Render.h"
#include "project/popovers/RenderPopoverContent.h"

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

RendersPaneTableCellView::RendersPaneTableCellView(QWidget* parent) : PopoverRowView(parent)
{
    m_nameLabel = makeLabel(this, 12);
    m_detailsTextField = makeLabel(this, 10);
    m_textField = new QLineEdit(this);
    QFont font = m_textField->font();
    font.setPointSizeF(12);
    m_textField->setFont(font);
    m_textField->hide();
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setRange(0, 1000);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->resize(kProgressWidth, kProgressHeight);
    m_progressIndicator->hide();
    connect(m_textField, &QLineEdit::editingFinished, this, &RendersPaneTableCellView::nameChanged);
    setBackgroundStyle(0);
}

RendersPaneTableCellView::~RendersPaneTableCellView()
{
    if (m_hideButtonTimer)
        UiClock::shared().stopTimer(m_hideButtonTimer);
    const std::lock_guard guard(m_progressTimerLock);
    if (m_progressTimer)
        UiClock::shared().stopTimer(m_progressTimer);
    m_progressTimer = 0;
}

void RendersPaneTableCellView::setRender(const std::shared_ptr<Render>& render)
{
    if (render == m_render)
        return;
    if (m_render)
        m_observations.removeAll(m_render.get());
    m_render = render;
    // A row shown again for another render starts with the pointer out.
    setMouseIn(false);
    if (!m_render) {
        updateProgressTimer();
        return;
    }
    updateProgressTimer();
    QPointer<RendersPaneTableCellView> self(this);
    m_observations.connect(m_render.get(), &Render::nameChanged, [self] {
        if (self && self->m_render)
            self->m_nameLabel->setText(self->m_render->name());
    });
    m_observations.connect(m_render.get(), &Render::busyChanged, [self] {
        // The record reports on the main thread; a report from elsewhere
        // reaches the row there, if it still exists.
        if (isMainThread()) {
            if (self)
                self->busyChanged();
            return;
        }
        dispatchToMainThread([self] {
            if (self)
                self->busyChanged();
        });
    });
    m_textField->hide();
    m_nameLabel->setText(m_render->name());
    m_progressIndicator->setValue(0);
    updateDetails();
    updateFrames(false);
}

void RendersPaneTableCellView::busyChanged()
{
    updateDetails();
    updateProgressTimer();
    updateFrames(true);
}

void RendersPaneTableCellView::updateDetails()
{
    if (!m_render)
        return;
    const bool failed = !m_render->isBusy() && !m_render->success();
    m_detailsTextField->setText(failed ? QBLLocalizedString(QStringLiteral("RendersPaneTableCellView_renderFailed"))
                                       : m_render->format());
}

void RendersPaneTableCellView::updateProgress()
{
    if (m_render)
        m_progressIndicator->setValue(int(std::clamp(m_render->progress(), 0.0f, 1.0f) * 1000));
}

void RendersPaneTableCellView::updateProgressTimer()
{
    const bool busy = m_render && m_render->isBusy();
    const std::lock_guard guard(m_progressTimerLock);
    if (busy && !m_progressTimer) {
        QPointer<RendersPaneTableCellView> self(this);
        m_progressTimer = UiClock::shared().startTimer(ProgressPeriod, ProgressPeriod, [self] {
            if (self)
                self->updateProgress();
        });
    } else if (!busy && m_progressTimer) {
        UiClock::shared().stopTimer(m_progressTimer);
        m_progressTimer = 0;
    }
}

void RendersPaneTableCellView::nameChanged()
{
    if (!m_textField->isVisible())
        return;
    m_textField->hide();
    // Render::setName leaves an unchanged name alone (no undo step).
    if (m_render)
        m_render->setName(m_textField->text());
}

void RendersPaneTableCellView::beginEditingName()
{
    if (!m_render)
        return;
    m_textField->setText(m_render->name());
    m_textField->setGeometry(m_nameLabel->geometry().adjusted(-2, -1, 2, 1));
    m_textField->show();
    m_textField->raise();
    m_textField->selectAll();
    m_textField->setFocus();
}

void RendersPaneTableCellView::openPopover()
{
    const auto render = m_render;
    if (!render)
        return;
    showContent(QStringLiteral("RenderPopoverContent"), [render](ViewController& content) {
        if (auto* popoverContent = dynamic_cast<RenderPopoverContent*>(&content))
            popoverContent->setRender(render);
    });
}

void RendersPaneTableCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popoverContent = dynamic_cast<RenderPopoverContent*>(&content))
        popoverContent->setRender(nullptr);
}

QColor RendersPaneTableCellView::detailsColor(qint64 style)
{
    if (style == 1)
        return QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3);
    return QColor::fromHsvF(0.66f, 0.25f, 0.67f, 1.0f);
}

void RendersPaneTableCellView::setBackgroundStyle(qint64 style)
{
    m_style = style;
    m_detailsTextField->setTextColor(detailsColor(style));
    m_nameLabel->setTextColor(palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    popoverButton()->setBackgroundStyle(style);
}

std::vector<std::pair<QWidget*, QRect>> RendersPaneTableCellView::framesForLayout()
{
    const QRect button = popoverButton()->geometry();
    const bool showsButton = mouseIn() || isPopoverOpen();
    int edge = showsButton ? button.left() - Gap : button.right() + 1;
    std::vector<std::pair<QWidget*, QRect>> frames;
    QRect bar(edge - kProgressWidth, (height() - kProgressHeight) / 2, kProgressWidth, kProgressHeight);
    frames.emplace_back(m_progressIndicator, bar);
    if (m_render && m_render->isBusy())
        edge = bar.left() - Gap;
    frames.emplace_back(m_nameLabel, QRect(kLeft, 3, std::max(0, edge - kLeft), 18));
    frames.emplace_back(m_detailsTextField, QRect(kLeft, 20, std::max(0, edge - kLeft), 14));
    return frames;
}

void RendersPaneTableCellView::updateFrames(bool animated)
{
    m_progressIndicator->setVisible(m_render && m_render->isBusy());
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
    QPointer<RendersPaneTableCellView> self(this);
    m_hideButtonTimer = UiClock::shared().startTimer(AnimationDuration, 0, [self] {
        if (!self)
            return;
        self->m_hideButtonTimer = 0;
        if (self->popoverButtonAlpha() <= 0)
            self->popoverButton()->hide();
    });
}
