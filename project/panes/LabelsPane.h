#pragma once
// The labels pane: the current workspace's labels in one list, filtered by
// layer (all, the current one, the master or one by index), by type and by
// a search text, sorted by one key, with the label commands for the listed
// labels. Clicks and double-clicks reveal, select and play labels as five
// user defaults say; rows drag out as arrangements. Every change goes
// through the model's undoable setters; the pane follows the model by
// observation only.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/popovers/PopoverRowView.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/Panes.h"

#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QToolButton>

#include <map>
#include <memory>

class Document;
class GraphicsLayer;
class Label;
class Layer;
class LayerHostWidget;
class QLabel;
class Pasteboard;
class ShapeLayer;
class TimeField;
class Workspace;

// One row: the type glyph with its lock dot, the editable name, and the
// position (or start and end) in the document's time format.
class LabelsPaneTableCellView : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr QSizeF ImageSize{18, 17};

    explicit LabelsPaneTableCellView(QWidget* parent = nullptr);
    ~LabelsPaneTableCellView() override;

    std::shared_ptr<Document> document() const { return m_document; }
    void setDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Label> label() const { return m_label; }
    // With a label, the row shows it at once.
    void setLabel(const std::shared_ptr<Label>& label);

    void update();
    void updateLock();
    void updateName();
    void updateDetails();
    void nameChanged();
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

    QLineEdit* textField() const { return m_textField; }
    QLabel* detailsTextField() const { return m_detailsTextField; }
    LayerHostWidget* labelImageView() const { return m_imageView; }
    const std::shared_ptr<GraphicsLayer>& labelImageLayer() const { return m_labelImageLayer; }
    const std::shared_ptr<ShapeLayer>& lockImageLayer() const { return m_lockImageLayer; }
    const ObservationSet& observations() const { return m_observations; }
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    void resizeEvent(QResizeEvent* event) override;
    // A palette change applies the style's colours again.
    void changeEvent(QEvent* event) override;

private:
    void observeItem(const std::shared_ptr<QObject>& item);
    void reobserveItems();
    void applyImageScale();

    std::shared_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Label> m_label;
    ObservationSet m_observations;
    QList<const void*> m_items;
    TimeFieldBinding m_timeFields{m_observations};
    // Holds the formatter the binding keeps current; never shown.
    TimeField* m_formatterField = nullptr;
    LayerHostWidget* m_imageView = nullptr;
    std::shared_ptr<GraphicsLayer> m_labelImageLayer;
    std::shared_ptr<ShapeLayer> m_lockImageLayer;
    QLineEdit* m_textField = nullptr;
    QLabel* m_detailsTextField = nullptr;
    qint64 m_style = 0;
};

class LabelsPane : public DetailsPane, public RowTableDelegate, public Responder, public PopoverDelegate,
                   public LabelTypeSet {
    Q_OBJECT
public:
    QBL_CLASS(LabelsPane)
    static constexpr int LayersPopupMaximumWidth = 142;
    static constexpr qint64 AllLayers = -3;
    static constexpr qint64 CurrentLayer = -2;
    static constexpr qint64 MasterLayer = -1;

    LabelsPane();
    ~LabelsPane() override;

    static QStringList allTypes();
    static QVariantMap defaultLayout();
    // The five click defaults, registered once.
    static void registerDefaults();
    QVariantMap layout() const override;
    // Takes each of the three keys present (a value of the wrong type is
    // absent); no refresh.
    void setLayout(const QVariantMap& layout) override;
    void setDetailsArea(DetailsArea* area) override;
    void setHidden(bool hidden) override;

    qint64 layerIndex() const { return m_layerIndex; }
    void setLayerIndex(qint64 index) { m_layerIndex = index; }
    QString sortKey() const { return m_sortKey; }
    void setSortKey(const QString& key) { m_sortKey = key; }

    // LabelTypeSet: each change refreshes animated and marks the document.
    QSet<QString> types() const override { return m_types; }
    void addTypesObject(const QString& type) override;
    void addTypes(const QSet<QString>& types);
    void removeTypesObject(const QString& type) override;
    void removeTypes(const QSet<QString>& types);

    std::shared_ptr<Document> document() const;
    std::shared_ptr<Workspace> currentWorkspace() const;
    const BlockList<std::shared_ptr<Label>>& displayedLabels() const { return m_displayedLabels; }
    RowTableView* table();
    QComboBox* layersPopup() { view(); return m_layersPopup; }
    QComboBox* sortPopup() { view(); return m_sortPopup; }
    QLineEdit* searchField() { view(); return m_searchField; }
    QToolButton* displayOptionsButton() { view(); return m_optionsButton; }
    std::size_t observationCount() const { return m_observations.count() + m_contentObservations.count(); }

    void updateWithAnimation(bool animated);
    // Renames arrive here too, unless `names` is false: a change of the
    // layer list, whose rows that stay keep their names.
    void updateLayersPopup(bool names = true);
    void layerNameChanged(Layer* layer);
    void updateControls();
    void layersPopupChanged();
    void sortPopupChanged();
    void searchTextChanged();
    void openDisplayOptionsPopover();
    void popoverWillClose(Popover& popover) override;

    // The labels a command acts on: the selected rows, or the clicked row
    // alone when it lies outside the selection.
    QList<std::shared_ptr<Label>> labelsForAction() const;
    void doubleClick();
    // Shows [start, end] in the workspace's waveform when it lies outside.
    static void reveal(Workspace& workspace, double start, double end);

    // Responder: the label commands by action name.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;
    static QStringList actions();

    // One arrangement per label (range labels only), as a drag carries them.
    static bool writeLabelsAsArrangements(const QList<std::shared_ptr<Label>>& labels, Pasteboard& pasteboard);

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    void selectionDidChange(RowTableView& table) override;
    void doubleClicked(RowTableView& table, int row) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;
    void contextMenuRequested(RowTableView& table, int row, const QPoint& globalPos) override;

signals:
    void typesChanged();

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(const std::shared_ptr<Document>& document);
    void detach();
    void observeWorkspaces();
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace();
    void observeLayer(const std::shared_ptr<Layer>& layer);
    using LabelsDelta = ToManyBlockMirror<Label>::Delta;
    LabelsDelta observeLabelsOf(Layer* layer, const ToManyChange* change = nullptr);
    // A few labels inserted into or removed from a layer, applied to the
    // rows they touch; false for a change only a whole refresh answers.
    bool applyLabelsChange(Layer* layer, const ToManyChange& change, const LabelsDelta& delta);
    bool listsLayer(const Layer* layer) const;
    // One label selected or deselected: its row alone.
    bool applySelectionChange(const Label& label);
    bool rowsSortedByObservedKey() const;
    // The label's row, or -1.
    qsizetype rowOf(const Label& label) const;
    void forgetLayer(Layer* layer);
    void observeLabel(Label* label);
    void labelChanged(Label* label, const char* key);
    void forgetLabel(Label* label);
    void observeNameItems(Label* label);
    void layersWillChange();
    void layersChanged(const ToManyChange& change);
    void markDocumentChanged();
    QList<std::shared_ptr<Label>> collectLabels() const;
    bool isLargeChange(const QList<std::shared_ptr<Label>>& result) const;
    std::shared_ptr<Layer> pasteTarget() const;
    void performOn(const QString& action, const QList<std::shared_ptr<Label>>& labels, const QVariant& data);
    ActionValidation validateOn(const QString& action, const QList<std::shared_ptr<Label>>& labels,
                                const QVariant& data) const;

    qint64 m_layerIndex = 0;
    QString m_sortKey;
    QSet<QString> m_types;
    // The rows' labels; in blocks, as a layer's may be a hundred thousand.
    BlockList<std::shared_ptr<Label>> m_displayedLabels;
    std::weak_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_currentWorkspace;
    // The chosen layer across a change of the layers.
    std::weak_ptr<Layer> m_chosenLayer;
    std::weak_ptr<Layer> m_movingChoice;  // chosen, taken out this turn
    ObservationSet m_observations;         // the document and its workspaces' "current"
    ObservationSet m_contentObservations;  // the current workspace, its layers, labels and name items
    // Kept from the change signals, so one label coming or going costs
    // work for it alone, not a pass over a long list.
    std::map<Layer*, ToManyBlockMirror<Label>> m_observedLabels;
    std::map<Label*, QList<const void*>> m_observedNameItems;
    QSet<Layer*> m_observedLayers;
    // The current workspace's layers as last seen (the master apart).
    ToManyMirror<Layer> m_layersMirror;
    // The layers the pop-up lists, in its order, after its fixed items.
    QList<Layer*> m_popupLayers;
    // The pop-up's title as last measured.
    QString m_measuredTitle;
    QFont m_measuredFont;
    int m_measuredAdvance = 0;
    QPointer<RowTableView> m_table;
    QPointer<QComboBox> m_layersPopup;
    QPointer<QComboBox> m_sortPopup;
    QPointer<QLineEdit> m_searchField;
    QPointer<QToolButton> m_optionsButton;
    bool m_inSelectionUpdate = false;
};
