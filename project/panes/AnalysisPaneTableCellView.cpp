/*
 * Draws and edits one analysis in a table row that is reused for different analyses. setAnalysis
 * is the centre: it drops everything tied to the previous analysis, then observes the new one's
 * name and job and refreshes the row. Text flows from the analysis through update(), and an edited
 * name flows back through nameChanged. The time range is formatted by a hidden field that
 * m_binding keeps in step with the document and workspace, so these are set before the analysis.
 */
#include "project/panes/AnalysisPaneTableCellView.h"

#include "platform/foundation/MainThread.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/AnalyzeOperation.h"
#include "project/popovers/AnalysisPopoverContent.h"
#include "project/window/ClockControl.h"

#include <QPalette>

#include <algorithm>

namespace {

constexpr int kLeft = 4;

}  // namespace

// The order matters at the end: setBackgroundStyle colours both text fields, so it can run only
// after they exist.
AnalysisPaneTableCellView::AnalysisPaneTableCellView(QWidget* parent) : PaneRowCell(parent)
{
    setHidesFadedButton(false);
    m_textField = new QLineEdit(this);
    m_textField->setFrame(false);
    // A row takes the focus only where the user clicks into its name.
    m_textField->setFocusPolicy(Qt::ClickFocus);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = m_textField->font();
    font.setPointSizeF(12);
    m_textField->setFont(font);
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(palette);
    m_detailsTextField = new CellLabel(this, 10);
    m_formatField = new TimeField(this);
    m_formatField->hide();
    m_formatField->formatter().setIsPosition(true);
    m_binding.addField(m_formatField);
    // A change of the time format reaches the row here and rewrites the range text.
    m_binding.setChangeHandler([this] { update(); });
    connect(m_textField, &QLineEdit::editingFinished, this, &AnalysisPaneTableCellView::nameChanged);
    setBackgroundStyle(0);
}

AnalysisPaneTableCellView::~AnalysisPaneTableCellView()
{
    // Progress and observations are ended explicitly, before the members that their callbacks use
    // are destroyed.
    setProgressRunning(false);
    m_observations.clear();
    m_formatObservations.clear();
}

void AnalysisPaneTableCellView::setDocument(const std::shared_ptr<Document>& document)
{
    m_binding.setDocument(document);
}

void AnalysisPaneTableCellView::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_binding.setWorkspace(workspace);
}

void AnalysisPaneTableCellView::setAnalysis(const std::shared_ptr<Analysis>& analysis)
{
    // The same analysis again changes nothing, so a reload does not close its popover or disturb a
    // name being edited.
    if (analysis == m_analysis)
        return;
    // Everything here belongs to the previous analysis and has to end before m_analysis is
    // replaced; otherwise its reports would refresh a row that shows another one.
    m_observations.clear();
    setProgressRunning(false);
    detachPopover();
    m_analysis = analysis;
    setMouseIn(false);
    if (m_analysis) {
        // Positions are formatted at the analysis's own rate, so the rate has to be set before
        // update() below writes the range.
        m_binding.setSampleRate(m_analysis->sampleRate());
        // A job may already be running when the row is filled, in which case no operationChanged
        // would arrive to show the bar.
        if (m_analysis->operation()) {
            setProgressRunning(true);
            updateProgress();
        }
        QPointer<AnalysisPaneTableCellView> self(this);
        m_observations.connect(m_analysis.get(), &Analysis::nameChanged, [self] {
            if (self)
                self->update();
        });
        // A weak pointer, since this callback is tied to the analysis itself and should not keep
        // it alive.
        const std::weak_ptr<Analysis> shown = m_analysis;
        m_observations.connect(m_analysis.get(), &Analysis::operationChanged, [self, shown] {
            // The record reports on the main thread; a report from another
            // thread reaches the row there, if it still shows that analysis.
            if (isMainThread()) {
                if (self)
                    self->operationChanged();
                return;
            }
            dispatchToMainThread([self, shown] {
                // The row may have been reused while the call was queued. m_analysis is tested
                // first so that an empty row does not match an analysis that is gone, for which
                // lock() also gives null.
                if (self && self->m_analysis && self->m_analysis == shown.lock())
                    self->operationChanged();
            });
        });
    }
    update();
    updateFrames(false);
}

void AnalysisPaneTableCellView::operationChanged()
{
    if (!m_analysis)
        return;
    // An operation means the job has started or been replaced; no operation means it has ended.
    if (m_analysis->operation()) {
        setProgressRunning(true);
        updateProgress();
        updateFrames(true);
        return;
    }
    setProgressRunning(false);
    operationDidEnd();
}

void AnalysisPaneTableCellView::operationDidEnd()
{
    // The text is rewritten as well as the layout, because location and length are read again now
    // that the job is over.
    update();
    updateFrames(true);
}

// Hides QWidget::update(), so a plain update() on this class rewrites the texts instead of just
// asking for a repaint.
void AnalysisPaneTableCellView::update()
{
    if (!m_analysis) {
        m_textField->setText(QString());
        m_detailsTextField->setText(QString());
        return;
    }
    // A name the user is in the middle of changing is left alone; focus without a change does not
    // protect it.
    if (!m_textField->hasFocus() || !m_textField->isModified()) {
        m_textField->setText(m_analysis->name());
        // Puts the start of a long name in view rather than its end.
        m_textField->setCursorPosition(0);
    }
    const QBLTimeFormatter& formatter = m_formatField->formatter();
    const double start = m_analysis->location();
    const double end = start + m_analysis->length();
    // A location of 2 and a length of 3.5 give the times 2 and 5.5. Both are filled in by one
    // arg() call, so a percent sign in the first text cannot be taken for a placeholder.
    m_detailsTextField->setText(QStringLiteral("%1 - %2").arg(formatter.stringForObjectValue(start),
                                                              formatter.stringForObjectValue(end)));
}

void AnalysisPaneTableCellView::updateProgress()
{
    const auto operation = m_analysis ? m_analysis->operation() : nullptr;
    if (!operation)
        return;
    // The bar counts in thousandths: 0.375 becomes 375, and anything above 1 stays at 1000.
    progressIndicator()->setValue(int(std::clamp(double(operation->progress()), 0.0, 1.0) * 1000));
}

void AnalysisPaneTableCellView::nameChanged()
{
    // editingFinished can come twice for one edit, on Return and again when the focus leaves; the
    // flag lets only the first through.
    if (!m_textField->isModified())
        return;
    // Cleared before setName, because the analysis then reports its new name to update(), which
    // does not touch a modified field that has the focus.
    m_textField->setModified(false);
    if (m_analysis)
        m_analysis->setName(m_textField->text());
}

void AnalysisPaneTableCellView::openPopover()
{
    // The content gets its own shared pointer, so it does not depend on what the row shows later.
    const auto analysis = m_analysis;
    if (!analysis)
        return;
    showContent(QStringLiteral("AnalysisPopoverContent"), [analysis](ViewController& content) {
        if (auto* report = dynamic_cast<AnalysisPopoverContent*>(&content))
            report->setAnalysis(analysis);
    });
}

void AnalysisPaneTableCellView::clearPopoverContent(ViewController& content)
{
    if (auto* report = dynamic_cast<AnalysisPopoverContent*>(&content))
        report->setAnalysis(nullptr);
}

void AnalysisPaneTableCellView::setBackgroundStyle(qint64 style)
{
    setStyleValue(style);
    m_detailsTextField->setTextColor(detailsColor(style, palette()));
    // Starts from the field's current palette, so the transparent base set in the constructor
    // survives each change of style.
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Text, this->palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    m_textField->setPalette(palette);
    popoverButton()->setBackgroundStyle(style);
}

PaneRowCell::Lines AnalysisPaneTableCellView::lines() const
{
    return PaneRowCell::lines(m_textField->font(), m_detailsTextField->font(), 2);
}

std::vector<std::pair<QWidget*, QRect>> AnalysisPaneTableCellView::framesForLayout()
{
    std::vector<std::pair<QWidget*, QRect>> frames;
    // placeProgress returns the right edge left for the name. An edge of 180 gives a name width of
    // 176; an edge below kLeft gives 0 instead of a negative width. The details line ignores this
    // edge and runs up to the button margin.
    const int edge = placeProgress(frames, textEdge(mouseIn()), 5);
    const Lines l = lines();
    frames.emplace_back(m_textField, QRect(kLeft, l.nameTop, std::max(0, edge - kLeft), l.nameHeight));
    frames.emplace_back(m_detailsTextField,
                        QRect(kLeft + 2, l.detailsTop, std::max(0, width() - kLeft - 2 - ButtonMargin), l.detailsHeight));
    return frames;
}
