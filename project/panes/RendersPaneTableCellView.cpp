/*
 * Binds a row to one render at a time and keeps its texts, progress and frames in step with it.
 * setRender moves the observations from the old render to the new one; after that a rename
 * refreshes the label, and a busy change updates details, timer and frames. Edits go the other
 * way: beginEditingName lays the field over the label, and nameChanged passes the text to the
 * render, leaving the label to the rename observer.
 */
#include "project/panes/RendersPaneTableCellView.h"

#include "platform/foundation/MainThread.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLLocalizedString.h"
#include "project/jobs/Render.h"
#include "project/popovers/RenderPopoverContent.h"

#include <QPalette>

#include <algorithm>

namespace {

constexpr int kRendersPaneLeft = 6;

}  // namespace

RendersPaneTableCellView::RendersPaneTableCellView(QWidget* parent) : PaneRowCell(parent)
{
    m_nameLabel = new CellLabel(this, 12);
    m_detailsTextField = new CellLabel(this, 10);
    m_textField = new QLineEdit(this);
    QFont font = m_textField->font();
    font.setPointSizeF(12);
    m_textField->setFont(font);
    m_textField->hide();
    connect(m_textField, &QLineEdit::editingFinished, this, &RendersPaneTableCellView::nameChanged);
    // Comes last because it colours both labels, which must exist by then.
    setBackgroundStyle(0);
}

RendersPaneTableCellView::~RendersPaneTableCellView() = default;

void RendersPaneTableCellView::setRender(const std::shared_ptr<Render>& render)
{
    if (render == m_render)
        return;
    // Observations are keyed by the render's address, so they go before m_render is replaced and
    // may release it.
    if (m_render)
        m_observations.removeAll(m_render.get());
    m_render = render;
    // A row shown again for another render starts with the pointer out.
    setMouseIn(false);
    // With no render only the progress stops; the labels keep their last texts until another
    // render is set.
    if (!m_render) {
        updateProgressTimer();
        return;
    }
    updateProgressTimer();
    // The callbacks hold a QPointer, which turns null with the row, because one queued for the
    // main thread can outlast it.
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
    // Drops an edit still open: hiding ends it through the loss of focus, but nameChanged then
    // finds the field hidden and renames nothing.
    m_textField->hide();
    m_nameLabel->setText(m_render->name());
    progressIndicator()->setValue(0);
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
    // A render still busy has not failed yet, so success() counts only once it has stopped; until
    // then the format shows.
    const bool failed = !m_render->isBusy() && !m_render->success();
    m_detailsTextField->setText(failed ? QBLLocalizedString(QStringLiteral("RendersPaneTableCellView_renderFailed"))
                                       : m_render->format());
}

void RendersPaneTableCellView::updateProgress()
{
    // The bar counts in thousandths, cut to whole numbers: 0.4567 gives 456, and 1.2 is clamped to
    // 1000.
    if (m_render)
        progressIndicator()->setValue(int(std::clamp(m_render->progress(), 0.0f, 1.0f) * 1000));
}

void RendersPaneTableCellView::updateProgressTimer()
{
    setProgressRunning(m_render && m_render->isBusy());
}

bool RendersPaneTableCellView::showsProgress() const
{
    return m_render && m_render->isBusy();
}

void RendersPaneTableCellView::nameChanged()
{
    // QLineEdit reports the end of editing on Return and again on losing focus. Hiding the field
    // before the rename makes the second report stop here.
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
    // The copy keeps this render alive for the callback and fixes which one is shown, even if the
    // row takes another meanwhile.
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

void RendersPaneTableCellView::setBackgroundStyle(qint64 style)
{
    setStyleValue(style);
    m_detailsTextField->setTextColor(detailsColor(style, palette()));
    m_nameLabel->setTextColor(palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    popoverButton()->setBackgroundStyle(style);
}

PaneRowCell::Lines RendersPaneTableCellView::lines() const
{
    return PaneRowCell::lines(m_nameLabel->font(), m_detailsTextField->font());
}

std::vector<std::pair<QWidget*, QRect>> RendersPaneTableCellView::framesForLayout()
{
    std::vector<std::pair<QWidget*, QRect>> frames;
    const int edge = placeProgress(frames, textEdge(mouseIn() || isPopoverOpen()));
    const Lines l = lines();
    // Both lines end at the edge placeProgress returns. An edge of 200 gives a width of 194; one
    // below 6 gives 0, not a negative width.
    const int width = std::max(0, edge - kRendersPaneLeft);
    frames.emplace_back(m_nameLabel, QRect(kRendersPaneLeft, l.nameTop, width, l.nameHeight));
    frames.emplace_back(m_detailsTextField, QRect(kRendersPaneLeft, l.detailsTop, width, l.detailsHeight));
    return frames;
}
