#pragma once
// The edits of one channel of the current layer as a table, one row per
// edit sorted by location, with up to 21 columns whose cells show and
// change the edit. The channel is picked in a pop-up; "edit all channels"
// makes a change reach the matching edits (same location, length, fade
// lengths and fade types) of the layer's other channels. A click on rows
// selects their edits in the layer and, when the user asks, reveals them in
// the waveform view. The model is followed by observation; rows move,
// fade in and out as the edits do.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/window/Bar.h"

#include <QFont>
#include <QList>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>

class Arrangement;
class Channel;
class Document;
class Edit;
class Layer;
class Pasteboard;
class QBLAudioArrangementChannel;
class QBLAudioArrangementEdit;
class QCheckBox;
class QComboBox;
class QScrollArea;
class SmartEditsBarHeaderView;
class SmartEditsBarPlaybackHead;
class SmartEditsBarRowView;
class SmartEditsBarTableCellView;
class SmartEditsChannelWatcher;
class TimeFieldBinding;
class Workspace;

class SmartEditsBar : public Bar, public RowTableDelegate, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(SmartEditsBar)
    // Rows as designed, or as high as their controls need at the
    // application font's family (the controls take it at 10 points); the
    // playhead strip lays its arrow on rows this far apart.
    static constexpr double DesignedRowHeight = 19;
    static double rowHeight();
    static QFont controlFont();
    static int controlHeight() { return int(rowHeight()) - 2; }
    static constexpr double HeaderHeight = 19;
    static QVariantMap defaultLayout();
    // "SmartEditsBar_revealOnClick" (NO), "SmartEditsBar_setSelectionOnClick"
    // (YES), once.
    static void registerDefaults();
    // The 21 columns in table order.
    static QStringList columnIdentifiers();
    // Points.
    static int columnWidth(const QString& identifier);
    // The header's image of the column ("SmartEditsBar_headerImage_<column>"),
    // empty for a column titled by text.
    static QString headerImageName(const QString& identifier);

    SmartEditsBar();
    ~SmartEditsBar() override;

    void setContentArea(ContentArea* area) override;
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    std::shared_ptr<Workspace> currentWorkspace() const { return m_workspace; }
    std::shared_ptr<Layer> currentLayer() const { return m_layer; }
    std::shared_ptr<Channel> currentChannel() const { return m_currentChannel; }
    void setCurrentChannel(const std::shared_ptr<Channel>& channel);

    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;
    bool editAllChannels() const { return m_editAllChannels; }
    // Marks the document changed when the value differs.
    void setEditAllChannels(bool on);

    // The formats of every time cell: the document's time format, the
    // current layer's rate (taken when the rows change layer), the
    // workspace's tempo and meter.
    TimeFieldBinding& timeBinding() { return *m_timeBinding; }

    RowTableView* table();
    SmartEditsBarHeaderView* header() { view(); return m_header; }
    QComboBox* channelPopup();
    QCheckBox* editAllChannelsButton();
    const QList<std::shared_ptr<Edit>>& displayedEdits() const { return m_displayedEdits; }
    // The row's widget with its cells (made when need be).
    SmartEditsBarRowView* rowView(int row);
    // The cell of a column on a row in sight.
    SmartEditsBarTableCellView* cell(int row, const QString& identifier);

    // Two edits match when location, length, fade lengths and fade types
    // are exactly equal.
    static bool editMatchesEdit(const Edit& a, const Edit& b);
    // For each other channel of the layer, the edits matching the given
    // ones, in order; none when a channel has not exactly as many.
    std::optional<QList<QList<std::shared_ptr<Edit>>>> matchingEditChannelsForEdits(
        const QList<std::shared_ptr<Edit>>& edits) const;
    // The selected rows' edits, or the clicked row's alone when it lies
    // outside the selection; in row order.
    QList<std::shared_ptr<Edit>> editsForAction() const;

    bool isColumnHiddenForIdentifier(const QString& identifier) const;
    // Hides or shows the column; its cells in sight are emptied or filled.
    void setColumnHidden(bool hidden, const QString& identifier);

    void updateTableWithAnimation(bool animate);
    void editLocationChanged(Edit* edit);
    void updateChannelPopup();
    void updateEditAllChannels();
    // The channel the pop-up shows now.
    void channelPopupChanged();
    void editAllChannelsChanged();
    // Starts editing the cell under a double click.
    void doubleAction(int row, const QString& column);
    // The strip beside the rows with the playhead's arrow.
    SmartEditsBarPlaybackHead* playbackHead() { view(); return m_playbackHead.get(); }
    void updatePlaybackHead();

    // ---- editing (SmartEditsBarEditing.cpp): row drags, drops, commands

    // Responder: the edit commands (editActions), on the table's path and
    // never disabled here.
    static QStringList editActions();
    bool respondsToAction(const QString& action) const override;
    void performAction(const QString& action, const ActionSender& sender) override;
    // A command on given rows' edits (a contextual menu's, taken when it
    // opened); performAction gives it editsForAction.
    void performEditAction(const QString& action, const QList<std::shared_ptr<Edit>>& edits);

    // Only a contiguous block of rows: their edits' index paths.
    bool writeRows(const IndexSet& rows, Pasteboard& pasteboard) const;
    // Where a point of the table's viewport drops: the row it falls above
    // (the row count: below the last row), and whether it lies onto a row.
    std::pair<int, bool> proposedDrop(QPointF viewportPoint) const;
    // The time a drop above `row` puts its content at.
    double dropLocation(int row) const;
    quint64 validateDrop(const DropInfo& info, int row, bool onto) const;
    // Whether the model changed.
    bool acceptDrop(const DropInfo& info, int row);
    // A drag over the table: validation, with the drop line shown where it lands.
    quint64 dragMoved(DropInfo& info);
    void dragEnded();
    // Edits of one channel placed at a time: copies in a gap opened there,
    // or the edits themselves, their span's gap closed first.
    void duplicateEdits(const QList<std::shared_ptr<Edit>>& edits, double location);
    void moveEdits(const QList<std::shared_ptr<Edit>>& edits, double location);

    // RowTableDelegate
    int numberOfRows(RowTableView& table) override;
    QString identifierForRow(RowTableView& table, int row) override;
    double heightOfRow(RowTableView&, int) override { return rowHeight(); }
    void didAddRow(RowTableView& table, QWidget* view, int row) override;
    void didRemoveRow(RowTableView& table, QWidget* view, int row) override;
    void selectionDidChange(RowTableView& table) override;
    void doubleClicked(RowTableView& table, int row) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;
    void contextMenuRequested(RowTableView& table, int row, const QPoint& point) override;

protected:
    void awakeFromNib() override;

private:
    void setCells(SmartEditsBarTableCellView* cell, int row);
    void observeDocument(const std::shared_ptr<Document>& document);
    void observeWorkspace(const std::shared_ptr<Workspace>& workspace);
    void observeLayer(const std::shared_ptr<Layer>& layer);
    void observeChannel(const std::shared_ptr<Channel>& channel);
    void observeEdit(const std::shared_ptr<Edit>& edit);
    // "current" of a workspace or a layer, told apart by the sender's class.
    void currentChanged(QObject* object);
    void editSelectionChanged(Edit* edit);
    void makeFirstChannelCurrent(const std::shared_ptr<Layer>& layer);
    QList<std::shared_ptr<Channel>> layerChannels() const;
    void layoutColumns();
    void updateTimeBinding();
    // The layer's channels' watchers stay while the bar shows the layer:
    // rows scrolled away let go of theirs before new rows take them.
    void keepWatchers();
    // Editing: the drop target and its line; whether a drop or command is
    // under way (table updates wait for its end).
    void setUpEditing();
    bool placeArrangement(const Arrangement& arrangement, double location);
    bool placeEdits(const QList<std::shared_ptr<Edit>>& edits, double location, const DropInfo& info);
    bool dropAssets(const DropInfo& info, double location);
    // Copy: the edits (with their twins when editing all channels) as one
    // arrangement shaped like the layer, on the document's own pasteboard.
    void copyEdits(const QList<std::shared_ptr<Edit>>& edits);
    // Copies right after the edits' span (and of their equal edits on every
    // channel when editing all channels); nothing moves.
    void duplicateAfterSpan(const QList<std::shared_ptr<Edit>>& edits);
    // The edits (`others`: the rest of the channel) taken out, leaving gaps
    // or closing them.
    void removeEdits(const QList<std::shared_ptr<Edit>>& edits, bool others, bool closeGaps);
    int m_editing = 0;
    bool m_tableUpdatePending = false;
    QPointer<QWidget> m_dropLine;
    friend class SmartEditsEditingScope;

    std::weak_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Channel> m_currentChannel;
    QList<std::shared_ptr<Edit>> m_displayedEdits;
    // Their locations as last told (one read of each edit's lock per change
    // would cost more than the move itself).
    std::vector<double> m_displayedLocations;
    bool m_editAllChannels = false;
    QStringList m_hiddenColumns;
    // The document and its workspaces; the current workspace, its layers;
    // the current layer, its channels and their edits.
    ObservationSet m_documentObservations;
    ObservationSet m_workspaceObservations;
    ObservationSet m_layerObservations;
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    ToManyMirror<QBLAudioArrangementChannel> m_channels;
    std::map<const void*, ToManyMirror<QBLAudioArrangementEdit>> m_edits;
    ObservationSet m_timeObservations;
    std::unique_ptr<TimeFieldBinding> m_timeBinding;
    std::weak_ptr<Document> m_timeDocument;
    std::weak_ptr<Workspace> m_timeWorkspace;
    std::vector<std::shared_ptr<SmartEditsChannelWatcher>> m_watchers;
    QPointer<QComboBox> m_channelPopup;
    QPointer<QCheckBox> m_editAllChannelsButton;
    QPointer<SmartEditsBarHeaderView> m_header;
    QPointer<RowTableView> m_table;
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_columns;
    std::unique_ptr<SmartEditsBarPlaybackHead> m_playbackHead;
};

// The column titles and header images over the table.
class SmartEditsBarHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit SmartEditsBarHeaderView(SmartEditsBar* bar, QWidget* parent = nullptr);
    // The column's place in header points, for columns shown.
    QRect columnRect(const QString& identifier) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SmartEditsBar> m_bar;
};

// One row: a cell per column, side by side; hidden columns take no room.
class SmartEditsBarRowView : public QWidget, public RowTableCell {
    Q_OBJECT
public:
    explicit SmartEditsBarRowView(QWidget* parent = nullptr);
    // In column order.
    const QList<SmartEditsBarTableCellView*>& cells() const { return m_cells; }
    SmartEditsBarTableCellView* cell(const QString& identifier) const;
    void setColumnHidden(const QString& identifier, bool hidden);
    // Exactly these columns hidden.
    void setHiddenColumns(const QStringList& identifiers);
    void setBackgroundStyle(qint64 style) override;
    void layoutCells();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList m_identifiers;
    // Holds the cells, drawn from a picture while they stand unchanged.
    QWidget* m_cellHost;
    QList<SmartEditsBarTableCellView*> m_cells;
    qint64 m_style = 0;
};
