#pragma once
// The popover of one render: its name, format, sample rate, converter,
// sample format, bit rate, time range and history, and the renders pane's
// commands for this render alone. It shows and never edits; the range
// follows the document's time format and the workspace's tempo and meter,
// the history every new line.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/PopoverContent.h"

#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QToolButton>

#include <memory>

class Render;
class TimeField;

class RenderPopoverContent : public PopoverContent, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(RenderPopoverContent)
    RenderPopoverContent();
    ~RenderPopoverContent() override;

    std::shared_ptr<Render> render() const { return m_render; }
    // nullptr ends every observation.
    void setRender(const std::shared_ptr<Render>& render);
    void update() override;
    // Closes without committing (nothing here edits).
    bool cancelOperation() override;

    // Responder: saveTo:, sendToSoundCloud:, sendToDropbox:,
    // addToITunesLibrary:, email:, delete:, close:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // The texts the music-library and Mail commands run (tests read them).
    QString addToITunesLibraryText() const;
    QString emailText(const QString& folder) const;
    // Observations in force (none without a render).
    std::size_t observationCount() const { return m_observations.count(); }

    QLabel* titleText() { view(); return m_titleText; }
    QLabel* formatText() { view(); return m_formatText; }
    QLabel* sampleRateText() { view(); return m_sampleRateText; }
    QLabel* converterText() { view(); return m_converterText; }
    QLabel* bitDepthText() { view(); return m_bitDepthText; }
    QLabel* bitRateText() { view(); return m_bitRateText; }
    QLabel* rangeText() { view(); return m_rangeText; }
    QTextEdit* historyText() { view(); return m_historyText; }
    QToolButton* actionButton() { view(); return m_actionButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void updateRange();
    void closePopover();
    QWidget* sheetWindow() const;

    std::shared_ptr<Render> m_render;
    ObservationSet m_observations;
    TimeFieldBinding m_binding{m_observations};
    QPointer<QLabel> m_titleText, m_formatText, m_sampleRateText, m_converterText, m_bitDepthText, m_bitRateText,
        m_rangeText;
    QPointer<QTextEdit> m_historyText;
    QPointer<QToolButton> m_actionButton;
    // Hidden fields whose formatters the binding keeps on the document's
    // time format; the range is their two texts.
    QPointer<TimeField> m_startField, m_endField;
};
