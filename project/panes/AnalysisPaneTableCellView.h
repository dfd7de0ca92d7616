#pragma once
// One row of the analysis pane: the analysis's name (edited in place), its
// time range in the document's time format at the analysis's own rate, a
// progress bar while its job runs (polled every 0.5 s by a timer on the
// main thread that exists only while the record has a job) and the button
// that opens the analysis's report in the window's popover.

#include "platform/foundation/ObservationSet.h"
#include "project/panes/PaneRowCell.h"
#include "project/popovers/TimeFieldBinding.h"

#include <QLineEdit>

#include <memory>

class Analysis;
class Document;
class TimeField;
class Workspace;

class AnalysisPaneTableCellView : public PaneRowCell {
    Q_OBJECT
public:
    explicit AnalysisPaneTableCellView(QWidget* parent = nullptr);
    ~AnalysisPaneTableCellView() override;

    // Handed in this order by the pane; nullptr clears.
    void setDocument(const std::shared_ptr<Document>& document);
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Analysis> analysis() const { return m_analysis; }
    void setAnalysis(const std::shared_ptr<Analysis>& analysis);

    // The name and the range text.
    void update();
    void updateProgress() override;
    void nameChanged();
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

    QLineEdit* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    Lines lines() const override;

private:
    void operationChanged();
    void operationDidEnd();

    std::shared_ptr<Analysis> m_analysis;
    ObservationSet m_observations;
    ObservationSet m_formatObservations;
    TimeFieldBinding m_binding{m_formatObservations};
    // Hidden: its formatter, kept current by the binding, formats the range.
    TimeField* m_formatField = nullptr;
    QLineEdit* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
};
