#pragma once
// The layers pane: the current workspace as an outline of the master layer
// and the layers (root rows), their effects and the effects' automations,
// with a check box column and a name column. It follows the model by
// observation only, answers the editing commands while its outline has the
// focus (it is a Responder reached after its view) and takes drags of its
// rows and of the libraries' effects, shapes and assets.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/Responder.h"
#include "project/window/Panes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class Asset;
class Automation;
class Document;
class Effect;
class Layer;
class Panel;
class PopoverDelegate;
class QBLAudioAutomation;
class Shape;
class Workspace;

// The pane's background: a pale blue gradient while the window is active,
// grey otherwise.
class LayersPaneView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    static QColor gradientColor(bool active, bool top);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// The outline of the pane; its drag image leaves out the rows' right 20
// points (the popover buttons).
class LayersTable : public OutlineView {
    Q_OBJECT
public:
    using OutlineView::OutlineView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class LayersPane : public SourcesPane, public OutlineDataSource, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(LayersPane)
    LayersPane();
    ~LayersPane() override;

    double minimumHeight() const override { return 100; }
    void setSourcesArea(SourcesArea* area) override;
    void windowDidLoad() override;

    std::shared_ptr<Document> document() const;
    std::shared_ptr<Workspace> currentWorkspace() const;
    LayersTable* table();
    const QList<std::shared_ptr<Layer>>& displayedLayers() const { return m_displayedLayers; }
    // Observations in force (tests).
    std::size_t observationCount() const { return m_observations.count() + m_contentObservations.count(); }

    void updateLayers();
    void updateExpandedState();
    void updateExpandedState(const Layer& layer);
    // What copy, cut, paste, duplicate, flatten and analyze act on: the
    // selected rows when all lie at one level (none otherwise), or the
    // clicked row alone when a row outside the selection was clicked.
    std::optional<QList<QObject*>> itemsForAction() const;
    // What delete acts on: the same without the level test.
    QList<QObject*> selectedItems() const;

    // Responder: the pane's commands by action name.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    void addNewLayer();
    void addShape(const Shape* shape);
    void copy();
    void cut();
    void paste();
    void duplicate();
    void deleteItems();
    void flatten();
    void analyze();
    void analyzeSelection();

    // Moves and copies of dragged objects; `index` is in the target's own list.
    void moveLayers(const QList<std::shared_ptr<Layer>>& layers, qsizetype index);
    void duplicateLayers(const QList<std::shared_ptr<Layer>>& layers, qsizetype index);
    void moveEffects(const QList<std::shared_ptr<Effect>>& effects, Layer& layer, qsizetype index);
    void duplicateEffects(const QList<std::shared_ptr<Effect>>& effects, Layer& layer, qsizetype index);
    void moveAutomations(const QList<std::shared_ptr<Automation>>& automations, qsizetype index);
    void moveAutomations(const QList<std::shared_ptr<Automation>>& automations, Effect& effect, qsizetype index);
    void duplicateAutomations(const QList<std::shared_ptr<Automation>>& automations, Effect& effect, qsizetype index);
    // Lays every layer of the current workspace end to end (a script).
    bool arrangeLayers();
    // The script a drop of assets between root rows runs: each asset as a
    // new layer of the current workspace, the first at `base`.
    QString assetDropScript(const QList<std::shared_ptr<Asset>>& assets, qsizetype base) const;

    // The analyzing of one object, replaceable by tests: the object and
    // the instructions (empty for the default ones).
    using AnalyzeHook = std::function<void(QObject* item, const QVariantMap& instructions)>;
    static AnalyzeHook setAnalyzeHook(AnalyzeHook hook);

    // Opens the effect's editor in a new floating panel at its saved place
    // (centred when it has none), held on the screen.
    static std::shared_ptr<Panel> openEditorInPanel(Effect& effect, QWidget* window);
    // Opens it in the window's popover on the anchor's right edge.
    static bool openEditorInPopover(Effect& effect, PopoverDelegate* opener, QWidget* anchor);
    // The panel the effect's editor is shown in now; none in a popover or closed.
    static std::shared_ptr<Panel> editorPanel(const Effect& effect);

    // OutlineDataSource
    int numberOfChildrenOfItem(OutlineView& outline, QObject* item) override;
    QObject* childOfItem(OutlineView& outline, int index, QObject* item) override;
    bool isItemExpandable(OutlineView& outline, QObject* item) override;
    QWidget* viewForColumn(OutlineView& outline, const QString& column, QObject* item) override;
    bool drawsCells(OutlineView&) override { return true; }
    void drawCell(OutlineView& outline, QPainter& painter, const QString& column, QObject* item, const QRect& rect,
                  qint64 style) override;
    void itemDidExpand(OutlineView& outline, QObject* item) override;
    void itemDidCollapse(OutlineView& outline, QObject* item) override;
    void selectionDidChange(OutlineView& outline) override;
    bool keyPressed(OutlineView& outline, QKeyEvent* event) override;
    void contextMenuRequested(OutlineView& outline, int row, const QPoint& point) override;
    bool writeItems(OutlineView& outline, const QList<QObject*>& items) override;
    quint64 validateDrop(OutlineView& outline, DropInfo& info, QObject* item, int childIndex) override;
    bool acceptDrop(OutlineView& outline, DropInfo& info, QObject* item, int childIndex) override;

    static const QStringList& dragTypes();
    static constexpr const char* channelConfigurationsType = "com.kestrelle.sonavel.effects.channelConfigurations";
    static constexpr const char* assetsInfoType = "com.kestrelle.sonavel.assets.info";

protected:
    QWidget* loadView() override;

private:
    void attach(const std::shared_ptr<Document>& document);
    void detach();
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(Workspace* workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace(Workspace* workspace);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(Layer* layer);
    // Ends the watches of layers removed this turn that did not come back.
    void endObservingParkedLayers();
    // A layer's effects and their automations are watched as two groups,
    // made again whole when the layer's effects or an effect's automations
    // change: those change far less often than layers come and go, and a
    // layer then costs three scopes, not one per object it holds.
    void observeEffects(Layer* layer);
    // The automations' boxes of a drawn row follow their objects.
    void observeAutomations(Layer* layer);
    void itemLookChanged(QObject* item);
    void workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace);
    void layersChanged(const ToManyChange& change);
    void layerBecameCurrent(Layer* layer);
    void effectsChanged(Layer* layer, const ToManyChange& change);
    void automationsChanged(Layer* layer, Effect* effect, const ToManyChange& change);
    void reopenEditors();
    void reloadOutline();
    bool isMaster(QObject* item) const;
    std::shared_ptr<Layer> layerOfItem(QObject* item) const;
    std::shared_ptr<Effect> effectOfItem(QObject* item) const;
    QObject* parentRowObject(QObject* item) const;
    QString kindOf(QObject* item) const;
    quint64 targetChannelCount(const Layer& layer) const;
    bool channelCheck(const DropInfo& info, quint64 channels) const;
    bool assetCheck(const DropInfo& info, const Layer& layer) const;
    bool addDroppedAssets(DropInfo& info, int childIndex);

    ObservationSet m_observations;         // the document, its workspaces' "current"
    ObservationSet m_contentObservations;  // the current workspace and what it holds
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    // The keys of a watched layer's two groups of watches.
    struct LayerWatch {
        char effects = 0;
        char automations = 0;
    };
    std::map<Layer*, LayerWatch> m_watches;
    // Layers that left the current workspace this turn, still watched: a
    // move is a removal and an insertion of the same layer, which keeps
    // its watches instead of building them again.
    QList<std::shared_ptr<Layer>> m_parkedLayers;
    bool m_parkedEndQueued = false;
    std::shared_ptr<Workspace> m_currentWorkspace;
    std::weak_ptr<Document> m_document;
    QList<std::shared_ptr<Layer>> m_displayedLayers;
    QPointer<LayersTable> m_table;
    bool m_loadedInWindow = false;
};
