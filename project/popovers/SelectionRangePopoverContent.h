#pragma once
// The selection of the document's current workspace as location, length
// and end in the document's time format, and the two analyses of it: of the
// current layer and of the whole workspace. It follows the document as its
// current workspace and current layer change while it is open; each typed
// value goes to the workspace's setter, which clamps and honours the locks.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <memory>

class Document;
class Layer;
class Workspace;

class SelectionRangePopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(SelectionRangePopoverContent)
    SelectionRangePopoverContent();
    ~SelectionRangePopoverContent() override;

    // Held weakly; nullptr ends every observation. Does not refresh the
    // fields (the view's loading and every observed change do).
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) override;

    // The current layer's rate and the document's format, tempo and meter.
    void updateFormatters();
    void update() override;
    // Writes the sender's value through the workspace's setter.
    void itemChanged(QObject* sender);

    // The layer item's title names the layer current now; without one the
    // item is disabled.
    ActionValidation validateAnalyze() const;
    void analyze();
    void analyzeAllLayers();

    TimeField* locationText() { view(); return m_locationText; }
    TimeField* lengthText() { view(); return m_lengthText; }
    TimeField* endText() { view(); return m_endText; }
    QToolButton* analyzeButton() { view(); return m_analyzeButton; }
    QAction* analyzeItem() { view(); return m_analyzeItem; }
    QPushButton* analyzeAllLayersButton() { view(); return m_analyzeAllButton; }
    QPushButton* closeButton() { view(); return m_closeButton; }
    const ObservationSet& observations() const { return m_observations; }

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<Workspace> currentWorkspace() const;
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const Layer* layer);
    void workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace);

    std::weak_ptr<Document> m_document;
    // One scope per document, workspace and layer observed.
    ObservationSet m_observations;
    // The time fields' own: the document's format, the tempo and meter items.
    ObservationSet m_formatObservations;
    TimeFieldBinding m_binding{m_formatObservations};
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    std::weak_ptr<Workspace> m_observedCurrent;
    QPointer<TimeField> m_locationText, m_lengthText, m_endText;
    QPointer<QToolButton> m_analyzeButton;
    QPointer<QAction> m_analyzeItem;
    QPointer<QPushButton> m_analyzeAllButton, m_closeButton;
};
