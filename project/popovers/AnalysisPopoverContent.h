#pragma once
// The report of one analysis in the window's popover: its name (renamed
// here, undoably), the report (rebuilt as soon as a running analysis ends
// and whenever the document's time or depth format or the workspace's
// tempo or meter change), its exports and its deletion.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "project/window/PopoverContent.h"

#include <QLineEdit>
#include <QPointer>
#include <QTextBrowser>
#include <QToolButton>

#include <memory>

class Analysis;

// Shows the report; answers only our own resources, never files or the network.
class AnalysisReportBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit AnalysisReportBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class AnalysisPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(AnalysisPopoverContent)
    AnalysisPopoverContent();
    ~AnalysisPopoverContent() override;

    std::shared_ptr<Analysis> analysis() const { return m_analysis; }
    // nullptr ends every observation.
    void setAnalysis(const std::shared_ptr<Analysis>& analysis);
    void update() override;
    bool isReusable() const override { return true; }
    // The report last built.
    QString html() const { return m_html; }

    void nameChanged();
    // Removes the analysis from its workspace; nothing for one already gone.
    void deleteAnalysis();
    // "propertyList", "text", "richText", "email"; only while the analysis
    // does not run.
    ActionValidation validateExport(const QString& kind) const;
    void exportAs(const QString& kind);

    QLineEdit* nameText() { view(); return m_nameText; }
    AnalysisReportBrowser* webView() { view(); return m_webView; }
    QToolButton* exportAsPopup() { view(); return m_exportButton; }
    // The export menu's item for a kind.
    QAction* exportItem(const QString& kind);
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void operationChanged();
    void updateExportItems();

    std::shared_ptr<Analysis> m_analysis;
    ObservationSet m_observations;
    QString m_html;
    QPointer<QLineEdit> m_nameText;
    QPointer<AnalysisReportBrowser> m_webView;
    QPointer<QToolButton> m_exportButton;
};
