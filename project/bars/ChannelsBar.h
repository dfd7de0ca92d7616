#pragma once
// The channels of the current layer of the current workspace as a table:
// enabled, name, abbreviation and output per row. Channels are added,
// deleted, duplicated and reordered here (also by dragging rows), turned on
// and off, and, when a user default says so, a click on channels selects
// their content. Every command is checked against the channel counts the
// layer's effects allow, whichever way it arrives (buttons, menus, keys,
// drops). The master layer has no channels: its table is empty.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/window/Bar.h"

#include <QList>
#include <QPointer>
#include <QToolButton>

#include <memory>

class Channel;
class ChannelsBarRowView;
class Document;
class Layer;
class QToolButton;
class Workspace;

// Leaves a wheel event with Option and Control held to the content area's
// scroll view. While rows are dragged over it, a line between rows shows
// where a drop would land.
class ChannelsBarTableView : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;

    // The drop row the line stands above (the row count: below the last
    // row); -1 hides it.
    void setDropRow(int row);
    int dropRow() const { return m_dropRow; }
    // The line's widget, once a drop row was shown.
    QWidget* dropIndicator() const { return m_dropIndicator; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeDropIndicator();

    QWidget* m_dropIndicator = nullptr;
    int m_dropRow = -1;
};

class ChannelsBar : public Bar, public RowTableDelegate, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(ChannelsBar)
    static constexpr double MinimumHeight = 102;
    static constexpr double RowHeight = 22;
    static QVariantMap defaultLayout();
    // "ChannelsBar_setSelectionOnClick" (NO), once.
    static void registerDefaults();
    static QStringList columnIdentifiers();

    ChannelsBar();
    ~ChannelsBar() override;

    void setContentArea(ContentArea* area) override;
    std::shared_ptr<Document> document() const;
    std::shared_ptr<Workspace> currentWorkspace() const { return m_workspace; }
    // The layer shown: found anew each time from the current workspace.
    std::shared_ptr<Layer> layer() const;

    ChannelsBarTableView* table();
    QToolButton* addButton() { view(); return m_addButton; }
    QToolButton* removeButton() { view(); return m_removeButton; }
    const QList<std::shared_ptr<Channel>>& displayedChannels() const { return m_displayedChannels; }
    // The row's widget with its cells (made when need be).
    ChannelsBarRowView* rowView(int row);

    void updateWithAnimation(bool animate);
    void updateAddButton();
    void updateRemoveButton();
    // The clicked row unless it is among the selected ones; else the selection.
    IndexSet channelIndexesForAction() const;

    // Responder: add:, delete:, duplicate:, toggleEnabled:. Each runs only
    // while its validation allows it.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // The same for given rows (a contextual menu's, taken when it opened).
    ActionValidation validateOn(const QString& action, const IndexSet& rows) const;
    void performOn(const QString& action, const IndexSet& rows);

    void moveChannels(const QList<std::shared_ptr<Channel>>& channels, int row);
    void duplicateChannels(const QList<std::shared_ptr<Channel>>& channels, int row);

    // Drops: a row and whether the point lies onto it (not between rows).
    std::pair<int, bool> proposedDrop(QPointF viewportPoint) const;
    quint64 validateDrop(const DropInfo& info, int row, bool onto) const;
    bool acceptDrop(const DropInfo& info, int row);
    // A drag over the table: its validation, with the drop line shown where
    // the drop would land, hidden where it is refused.
    quint64 dragMoved(DropInfo& info);
    // The drag left the table, or dropped.
    void dragEnded();

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    double heightOfRow(RowTableView&, int) override { return RowHeight; }
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    void selectionDidChange(RowTableView& table) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;
    void contextMenuRequested(RowTableView& table, int row, const QPoint& point) override;

protected:
    void awakeFromNib() override;

private:
    void observeDocument(const std::shared_ptr<Document>& document);
    void followCurrent();
    void observeWorkspace(const std::shared_ptr<Workspace>& workspace);
    void observeLayer(const std::shared_ptr<Layer>& layer);
    void observeLayerCurrent(const std::shared_ptr<Layer>& layer);
    QList<std::shared_ptr<Channel>> layerChannels() const;
    QList<std::shared_ptr<Channel>> channelsAt(const IndexSet& rows) const;
    bool supports(qint64 count) const;
    void perform(const QString& action);

    std::weak_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    QList<std::shared_ptr<Channel>> m_displayedChannels;
    // The document's workspaces and the current workspace's layers, with
    // their "current"; the current layer's channels and effects.
    ObservationSet m_observations;
    ObservationSet m_workspaceObservations;
    ObservationSet m_layerObservations;
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    QPointer<ChannelsBarTableView> m_table;
    QPointer<QToolButton> m_addButton;
    QPointer<QToolButton> m_removeButton;
};
