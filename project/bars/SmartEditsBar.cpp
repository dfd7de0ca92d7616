/*
 * Shows the edits of one channel of the current layer as table rows in order of location, with a
 * channel popup and an edit-all-channels check box above them. Model changes come in through
 * nested observers (document, workspace, layer, channel, edit) and end in updateTableWithAnimation
 * or, for one moved edit, in editLocationChanged; both keep the displayed edits and their
 * locations as parallel lists. The table asks back through the delegate methods, which fill or
 * clear the cells of reused rows. Clicks go the other way, from the table's selection to the
 * edits. The widgets come from awakeFromNib, so code that needs them calls view() first.
 */
#include "project/bars/SmartEditsBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/SnapshotEffect.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/bars/SmartEditsBarCells.h"
#include "project/bars/SmartEditsBarPlaybackHead.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ContentArea.h"
#include "project/window/FrameView.h"
#include "project/window/LayoutValues.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// The variable exists so that the lambda runs during static initialisation. The hooks are looked
// up by name, and defaultLayout is static, so neither needs a bar to exist.
const bool s_smartEditsBarRegistered = [] {
    ClassRegistration<SmartEditsBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), 100.0);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&SmartEditsBar::defaultLayout));
    });
    return true;
}();

// Must be the same string in registerRowFactory and identifierForRow, or the table cannot find the
// factory for its rows.
const QString SmartEditsBarRowIdentifier = QStringLiteral("SmartEditsBarRow");
// This key and the next are read from the user defaults, while editAllChannels is an entry of the
// bar's own layout.
const QString SmartEditsBarRevealOnClick = QStringLiteral("SmartEditsBar_revealOnClick");
const QString SmartEditsBarSetSelectionOnClick = QStringLiteral("SmartEditsBar_setSelectionOnClick");
const QString EditAllChannels = QStringLiteral("editAllChannels");

// The columns a new bar hides; the settings popover shows them.
const QStringList InitiallyHidden = {QStringLiteral("start"),         QStringLiteral("locked"),
                                     QStringLiteral("color"),         QStringLiteral("assetStart"),
                                     QStringLiteral("phaseInverted"), QStringLiteral("reversed")};

// Gives null for an arrangement edit that is not an Edit; the callers skip those.
std::shared_ptr<Edit> smartEditsBarAsEdit(const std::shared_ptr<QBLAudioArrangementEdit>& edit)
{
    return std::dynamic_pointer_cast<Edit>(edit);
}

// Walks the channels beyond the one shown as well, so that a click can also deselect edits in the
// others. A layer without an arrangement gives an empty list.
QList<std::shared_ptr<Edit>> allEdits(const Layer& layer)
{
    QList<std::shared_ptr<Edit>> edits;
    if (const auto arrangement = layer.arrangement())
        for (const auto& channel : arrangement->channels())
            for (const auto& edit : channel->edits())
                if (auto e = smartEditsBarAsEdit(edit))
                    edits.append(e);
    return edits;
}

// Remembers where a double click fell, for the column under it.
class SmartEditsBarTableView : public RowTableView {
public:
    using RowTableView::RowTableView;
    QPoint doubleClickPoint() const { return m_point; }

protected:
    // The point is stored before the base class handles the event, so a doubleClicked call made
    // from within that handler already reads the new position.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        m_point = event->position().toPoint();
        RowTableView::mouseDoubleClickEvent(event);
    }

private:
    QPoint m_point;
};

}  // namespace

// ---- class settings

QFont SmartEditsBar::controlFont()
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(10);
    return font;
}

double SmartEditsBar::rowHeight()
{
    // A control holds its font's line but the two pixels the design leaves
    // of the usual fonts' (DejaVu's 15 at 10 points in a 13-pixel field),
    // with the style's frame; asked of every row, so measured once per
    // application font.
    static QString measuredFont;
    static double height = DesignedRowHeight;
    const QString font = QGuiApplication::font().toString();
    if (font != measuredFont) {
        // A font line of 20 pixels gives 20 + 2 + 2 = 24; a smaller font never takes the row below
        // DesignedRowHeight.
        height = std::max(DesignedRowHeight, double(QFontMetrics(controlFont()).height() + 2 + 2));
        measuredFont = font;
    }
    return height;
}

QVariantMap SmartEditsBar::defaultLayout()
{
    return {{QStringLiteral("expanded"), false}, {QStringLiteral("contentHeight"), 180.0}, {EditAllChannels, false}};
}

void SmartEditsBar::registerDefaults()
{
    // A local static's initialiser runs once per process, so constructing further bars does not
    // register the defaults again.
    static const bool registered = [] {
        UserDefaults::standard().registerDefaults({{SmartEditsBarRevealOnClick, false}, {SmartEditsBarSetSelectionOnClick, true}});
        return true;
    }();
    (void)registered;
}

// The order here is the order on screen. The header, the row layout and didAddRow all rely on it,
// the last by pairing cells with identifiers by index, so a new column needs its place here and,
// unless the default suits it, a width in columnWidth.
QStringList SmartEditsBar::columnIdentifiers()
{
    return {QStringLiteral("name"),           QStringLiteral("channels"),        QStringLiteral("location"),
            QStringLiteral("length"),         QStringLiteral("start"),           QStringLiteral("end"),
            QStringLiteral("enabled"),        QStringLiteral("locked"),          QStringLiteral("gain"),
            QStringLiteral("color"),          QStringLiteral("asset"),           QStringLiteral("assetStart"),
            QStringLiteral("startFadeType"),  QStringLiteral("startFadeLength"), QStringLiteral("endFadeType"),
            QStringLiteral("endFadeLength"),  QStringLiteral("phaseInverted"),   QStringLiteral("reversed"),
            QStringLiteral("crossfadeCenter"), QStringLiteral("crossfadeLength"), QStringLiteral("crossfadeFadeType")};
}

int SmartEditsBar::columnWidth(const QString& identifier)
{
    static const QHash<QString, int> widths = {
        {QStringLiteral("name"), 100},          {QStringLiteral("channels"), 44},      {QStringLiteral("enabled"), 26},
        {QStringLiteral("locked"), 26},         {QStringLiteral("gain"), 44},          {QStringLiteral("color"), 72},
        {QStringLiteral("asset"), 120},         {QStringLiteral("startFadeType"), 76}, {QStringLiteral("endFadeType"), 76},
        {QStringLiteral("phaseInverted"), 26}, {QStringLiteral("reversed"), 30},      {QStringLiteral("crossfadeFadeType"), 76}};
    // Columns without an entry, such as location or startFadeLength, are 88 wide.
    const int width = widths.value(identifier, 88);
    // Matches startFadeType, endFadeType and crossfadeFadeType but not the fade length columns.
    // The cell's own width wins where it exceeds the 76 of the table.
    if (identifier.endsWith(QLatin1String("FadeType")))
        return std::max(width, SmartEditsBarFadeTypeTableCellView::columnWidth());
    return width;
}

QString SmartEditsBar::headerImageName(const QString& identifier)
{
    // An empty name tells the header to draw the localized title instead; \"locked\" gives
    // SmartEditsBar_headerImage_locked.
    if (identifier == QLatin1String("locked") || identifier == QLatin1String("startFadeType")
        || identifier == QLatin1String("endFadeType") || identifier == QLatin1String("crossfadeFadeType"))
        return QStringLiteral("SmartEditsBar_headerImage_") + identifier;
    return {};
}

// Decides which edits of different channels count as the same one. The values are compared
// exactly, without a tolerance, and other properties such as gain or lock play no part.
bool SmartEditsBar::editMatchesEdit(const Edit& a, const Edit& b)
{
    return a.location() == b.location() && a.length() == b.length() && a.startFadeLength() == b.startFadeLength()
           && a.endFadeLength() == b.endFadeLength() && a.startFadeType() == b.startFadeType()
           && a.endFadeType() == b.endFadeType();
}

SmartEditsBar::SmartEditsBar() : m_timeBinding(std::make_unique<TimeFieldBinding>(m_timeObservations))
{
    registerDefaults();
    m_hiddenColumns = InitiallyHidden;
    // Settings reach every field; the cells then show their own text again
    // (a crossfade cell without a following edit shows "--", not a time).
    m_timeBinding->setChangeHandler([this] {
        // The handler is installed in the constructor, before awakeFromNib makes the table, so it
        // has to cope with there being none.
        if (!m_table)
            return;
        m_table->enumerateAvailableRowViews([](QWidget* view, int) {
            if (auto* row = dynamic_cast<SmartEditsBarRowView*>(view))
                for (auto* cell : row->cells())
                    if (dynamic_cast<SmartEditsBarTimeTableCellView*>(cell))
                        cell->update();
        });
    });
}

// The cells let go of their model objects first, then the table loses its delegate so that it
// makes no call into a bar being destroyed. The observation scopes are emptied while the members
// their callbacks use still exist.
SmartEditsBar::~SmartEditsBar()
{
    if (m_table) {
        m_table->enumerateAvailableRowViews([](QWidget* view, int) {
            if (auto* row = dynamic_cast<SmartEditsBarRowView*>(view))
                for (auto* cell : row->cells())
                    cell->clear();
        });
        m_table->setDelegate(nullptr);
    }
    m_layerObservations.clear();
    m_workspaceObservations.clear();
    m_documentObservations.clear();
    m_timeObservations.clear();
}

// ---- views

void SmartEditsBar::awakeFromNib()
{
    // Builds the control strip on top and, below it, the playhead's strip beside a sideways
    // scrolling container that holds the header and the table. Both sit in that one container so
    // that titles and cells keep the same x.
    Bar::awakeFromNib();
    QWidget* content = contentView();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* top = new QWidget(content);
    auto* controls = new QHBoxLayout(top);
    controls->setContentsMargins(4, 2, 4, 2);
    controls->setSpacing(8);
    m_channelPopup = new QComboBox(top);
    m_channelPopup->setFocusPolicy(Qt::NoFocus);
    m_channelPopup->setMinimumWidth(140);
    // activated, like clicked on the check box below, is sent for the user's actions and not for
    // changes made in code. That lets updateChannelPopup and updateEditAllChannels set the widgets
    // without calling back into the handlers.
    connect(m_channelPopup, &QComboBox::activated, this, [this] { channelPopupChanged(); });
    controls->addWidget(m_channelPopup);
    m_editAllChannelsButton = new QCheckBox(QBLLocalizedString(QStringLiteral("SmartEditsBar_editAllChannels")), top);
    m_editAllChannelsButton->setFocusPolicy(Qt::NoFocus);
    connect(m_editAllChannelsButton, &QCheckBox::clicked, this, [this] { editAllChannelsChanged(); });
    controls->addWidget(m_editAllChannelsButton);
    controls->addStretch(1);
    stack->addWidget(top);

    // The columns scroll sideways together; the rows scroll in the table.
    m_scroll = new QScrollArea(content);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The container fills a wide viewport but does not shrink below the minimum width set by
    // layoutColumns; from there on the horizontal scroll bar takes over.
    m_scroll->setWidgetResizable(true);
    m_columns = new QWidget;
    auto* columns = new QVBoxLayout(m_columns);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_header = new SmartEditsBarHeaderView(this, m_columns);
    columns->addWidget(m_header);
    auto* table = new SmartEditsBarTableView(m_columns);
    m_table = table;
    m_table->setRowHeight(rowHeight());
    m_table->setAllowsMultipleSelection(true);
    // A new row takes the columns hidden at the time it is made. Rows that already exist learn of
    // later changes in setColumnHidden or, on their return from the pool, in didAddRow.
    m_table->registerRowFactory(SmartEditsBarRowIdentifier, [this] {
        auto* row = new SmartEditsBarRowView;
        row->setHiddenColumns(m_hiddenColumns);
        return row;
    });
    // Set after the row height and the factory, so that rows asked for from here on can be made.
    m_table->setDelegate(this);
    columns->addWidget(m_table, 1);
    m_scroll->setWidget(m_columns);
    // The playhead's strip beside the rows, scrolling up and down with them.
    auto* strip = new SmartEditsBarPlaybackHeadScrollView(content);
    auto* beside = new QHBoxLayout;
    beside->setContentsMargins(0, 0, 0, 0);
    beside->setSpacing(0);
    beside->addWidget(strip);
    beside->addWidget(m_scroll, 1);
    stack->addLayout(beside, 1);
    strip->setOtherScrollView(m_table);
    SmartEditsBarPlaybackHeadScrollView::passOptionControlWheels(m_table);
    SmartEditsBarPlaybackHeadScrollView::passOptionControlWheels(m_scroll);
    // setContentArea uses this without a null check, relying on view() having run this method.
    m_playbackHead = std::make_unique<SmartEditsBarPlaybackHead>(*this, strip);
    layoutColumns();
    updateEditAllChannels();
    setUpEditing();

    // Collapsed, the title covers the content: hidden, it is neither laid
    // out nor painted at every window resize (its wide scroll bar's fills
    // wake Qt's thread pool). It shows as an expand starts and hides once a
    // collapse has shrunk the bar to its title.
    const auto showContent = [this] {
        // A height within half a pixel of the title counts as collapsed, so rounding at the end of
        // a collapse does not leave the content showing.
        const bool shown = isExpanded() || barView()->boundsSize().height() > TitleHeight + 0.5;
        // isHidden tells the widget's own flag whether or not its window is on screen, so the
        // comparison also holds before the bar is first shown, and setVisible is called just on a
        // real change.
        if (contentView()->isHidden() == shown)
            contentView()->setVisible(shown);
    };
    connect(this, &Bar::expandedChanged, this, showContent);
    connect(barView(), &FrameView::frameChanged, this, showContent);
    showContent();
}

void SmartEditsBar::layoutColumns()
{
    if (!m_columns)
        return;
    // With the initially hidden columns, and the fade type columns at 76, the visible widths add
    // up to 1178. The vertical scroll bar's width is added so that it does not cover the last
    // column.
    int width = 0;
    for (const QString& identifier : columnIdentifiers())
        if (!m_hiddenColumns.contains(identifier))
            width += columnWidth(identifier);
    m_columns->setMinimumWidth(width + m_table->verticalScrollBar()->sizeHint().width());
    m_header->update();
}

RowTableView* SmartEditsBar::table()
{
    // Asking for the view first has the widgets built; before that m_table would be null. The two
    // accessors below do the same.
    view();
    return m_table;
}

QComboBox* SmartEditsBar::channelPopup()
{
    view();
    return m_channelPopup;
}

QCheckBox* SmartEditsBar::editAllChannelsButton()
{
    view();
    return m_editAllChannelsButton;
}

SmartEditsBarRowView* SmartEditsBar::rowView(int row)
{
    return dynamic_cast<SmartEditsBarRowView*>(table()->viewAtRow(row, true));
}

// Null when the table gives no view for the row or when the identifier is not a column.
SmartEditsBarTableCellView* SmartEditsBar::cell(int row, const QString& identifier)
{
    auto* view = rowView(row);
    return view ? view->cell(identifier) : nullptr;
}

// ---- layout

QVariantMap SmartEditsBar::layout() const
{
    QVariantMap layout = Bar::layout();
    layout.insert(EditAllChannels, m_editAllChannels);
    return layout;
}

void SmartEditsBar::setLayout(const QVariantMap& layout)
{
    Bar::setLayout(layout);
    // When the layout yields no boolean for the key, the present setting stays.
    if (const auto on = LayoutValues::boolean(layout, EditAllChannels))
        setEditAllChannels(*on);
}

void SmartEditsBar::setEditAllChannels(bool on)
{
    if (on == m_editAllChannels)
        return;
    m_editAllChannels = on;
    // The setting is saved as part of the bar's layout, so changing it marks the document changed.
    // A bar outside a window just keeps the value.
    if (ContentArea* area = contentArea(); area && area->windowController())
        area->windowController()->markDocumentChanged();
    updateEditAllChannels();
}

void SmartEditsBar::updateEditAllChannels()
{
    if (!m_editAllChannelsButton)
        return;
    // No channel: disabled and off. Two or more: enabled and showing the stored value. That value
    // is not touched here, so it survives a spell on a layer with one channel.
    const qsizetype count = layerChannels().size();
    m_editAllChannelsButton->setEnabled(count > 1);
    // One channel: on, whatever is stored.
    m_editAllChannelsButton->setChecked(count == 1 || (count > 1 && m_editAllChannels));
}

void SmartEditsBar::editAllChannelsChanged()
{
    if (m_editAllChannelsButton)
        setEditAllChannels(m_editAllChannelsButton->isChecked());
}

// ---- following the model

void SmartEditsBar::setContentArea(ContentArea* area)
{
    // Moves the bar from one document to another: everything tied to the old one is dropped, the
    // base class takes the new area, and the new document is followed from its current workspace
    // down to the first channel. A null area, or one without a controller or document, leaves the
    // bar empty.
    if (area == contentArea())
        return;
    // The widgets and the playhead are used below without checks, so they must have been built by
    // now.
    view();
    // The old document's objects leave the cells first.
    setCurrentChannel(nullptr);
    // The observations end before the mirrors and pointers let go of the objects they were made
    // on.
    m_layerObservations.clear();
    m_workspaceObservations.clear();
    m_documentObservations.clear();
    m_channels.clear();
    m_edits.clear();
    m_layers.clear();
    m_workspaces.clear();
    m_layer.reset();
    m_workspace.reset();
    m_document.reset();
    Bar::setContentArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    const auto document = controller ? controller->document() : nullptr;
    m_document = document;
    if (document) {
        observeDocument(document);
        observeWorkspace(document->currentWorkspace());
        // Has to follow observeWorkspace, which sets m_layer through observeLayer.
        makeFirstChannelCurrent(m_layer);
    }
    // Needed although setCurrentChannel does much of this: it returns early when the channel stays
    // null, as with an empty layer or no document, and would leave the old document's binding in
    // place.
    updateTimeBinding();
    updateChannelPopup();
    updateEditAllChannels();
    m_playbackHead->setStream(document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr);
}

// Watches each workspace of the document and not just the current one, because a workspace that
// becomes current announces it through its own signal.
void SmartEditsBar::observeDocument(const std::shared_ptr<Document>& document)
{
    m_workspaces.reset(document->workspaces());
    auto observeCurrent = [this](const std::shared_ptr<Workspace>& workspace) {
        Workspace* object = workspace.get();
        // The raw pointer serves to identify the sender. The observation is removed when the
        // workspace leaves the list, and currentChanged looks the pointer up among the live
        // workspaces before acting on it.
        m_documentObservations.connect(object, &Workspace::currentChanged, [this, object] { currentChanged(object); });
    };
    for (const auto& workspace : m_workspaces.objects())
        observeCurrent(workspace);
    // Held weakly so that the stored callback does not keep the document alive.
    std::weak_ptr<Document> weak = document;
    m_documentObservations.connect(document.get(), &Document::workspacesChanged, [this, weak, observeCurrent](const ToManyChange& change) {
        const auto document = weak.lock();
        if (!document)
            return;
        // apply brings the mirror in line with the document's list and returns what left and what
        // came, so observations change for those workspaces alone.
        const auto delta = m_workspaces.apply(change, document->workspaces());
        for (const auto& workspace : delta.removed)
            m_documentObservations.removeAll(workspace.get());
        for (const auto& workspace : delta.inserted)
            observeCurrent(workspace);
    });
}

// Replaces whatever workspace was followed. The inner levels are cleared first, and passing null
// stops there, leaving no workspace and no layer. It does not touch the current channel; the
// callers set that afterwards.
void SmartEditsBar::observeWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_layerObservations.clear();
    m_channels.clear();
    m_edits.clear();
    m_workspaceObservations.clear();
    m_layers.clear();
    m_layer.reset();
    m_workspace = workspace;
    if (!workspace)
        return;
    auto observeCurrent = [this](Layer* layer) {
        m_workspaceObservations.connect(layer, &Layer::currentChanged, [this, layer] { currentChanged(layer); });
    };
    m_layers.reset(workspace->layers());
    for (const auto& layer : m_layers.objects())
        observeCurrent(layer.get());
    // The master layer is observed apart from the layers list, and currentChanged looks it up
    // apart from it too.
    observeCurrent(workspace->masterLayer().get());
    std::weak_ptr<Workspace> weak = workspace;
    m_workspaceObservations.connect(workspace.get(), &Workspace::layersChanged, [this, weak, observeCurrent](const ToManyChange& change) {
        const auto workspace = weak.lock();
        if (!workspace)
            return;
        const auto delta = m_layers.apply(change, workspace->layers());
        for (const auto& layer : delta.removed)
            m_workspaceObservations.removeAll(layer.get());
        for (const auto& layer : delta.inserted)
            observeCurrent(layer.get());
    });
    // Comes last, as it fills the layer state cleared at the top; a null current layer leaves that
    // state empty.
    observeLayer(workspace->currentLayer());
}

// Follows one layer's channels and edits in place of the previous layer's. A layer without an
// arrangement, or null, just ends the old observations. As with observeWorkspace, choosing the
// current channel is left to the caller.
void SmartEditsBar::observeLayer(const std::shared_ptr<Layer>& layer)
{
    m_layerObservations.clear();
    m_channels.clear();
    m_edits.clear();
    m_layer = layer;
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    if (!arrangement)
        return;
    m_channels.reset(arrangement->channels());
    // The mirror holds whatever channels the arrangement has, but those that are not a Channel are
    // neither observed nor offered in the popup.
    for (const auto& channel : m_channels.objects())
        if (auto named = std::dynamic_pointer_cast<Channel>(channel))
            observeChannel(named);
    std::weak_ptr<QBLAudioArrangement> weak = arrangement;
    m_layerObservations.connect(arrangement.get(), &QBLAudioArrangement::channelsChanged, [this, weak](const ToManyChange& change) {
        const auto arrangement = weak.lock();
        if (!arrangement)
            return;
        const auto delta = m_channels.apply(change, arrangement->channels());
        bool currentRemoved = false;
        for (const auto& channel : delta.removed) {
            // The edits are taken from the mirror, which knows those observed so far, and their
            // observations go before the entry that lists them.
            if (auto it = m_edits.find(channel.get()); it != m_edits.end()) {
                for (const auto& edit : it->second.objects())
                    m_layerObservations.removeAll(edit.get());
                m_edits.erase(it);
            }
            m_layerObservations.removeAll(channel.get());
            currentRemoved = currentRemoved || channel == m_currentChannel;
        }
        // Waits until the removed channels are no longer observed, then picks the first channel
        // the arrangement still has, or none.
        if (currentRemoved)
            makeFirstChannelCurrent(m_layer);
        for (const auto& channel : delta.inserted) {
            const auto named = std::dynamic_pointer_cast<Channel>(channel);
            if (!named)
                continue;
            observeChannel(named);
            // Reached when the layer had no channel to show: the first one to arrive becomes
            // current.
            if (!m_currentChannel)
                setCurrentChannel(named);
        }
        // Done even when the current channel stayed, since setCurrentChannel then did none of
        // this.
        keepWatchers();
        updateChannelPopup();
        updateEditAllChannels();
        updateTableWithAnimation(true);
    });
}

void SmartEditsBar::observeChannel(const std::shared_ptr<Channel>& channel)
{
    Channel* object = channel.get();
    // Keyed by the raw pointer; the entry is erased when the channel is removed, and the whole map
    // is emptied when another layer is followed.
    ToManyMirror<QBLAudioArrangementEdit>& edits = m_edits[object];
    edits.reset(channel->edits());
    for (const auto& edit : edits.objects())
        if (auto e = smartEditsBarAsEdit(edit))
            observeEdit(e);
    m_layerObservations.connect(object, &Channel::nameChanged, [this] { updateChannelPopup(); });
    m_layerObservations.connect(object, &QBLAudioArrangementChannel::editsChanged, [this, object](const ToManyChange& change) {
        // Looked up again on each change instead of captured, because the entry can be erased
        // while the layer is followed.
        auto it = m_edits.find(object);
        if (it == m_edits.end())
            return;
        const auto delta = it->second.apply(change, object->edits());
        for (const auto& edit : delta.removed)
            m_layerObservations.removeAll(edit.get());
        for (const auto& edit : delta.inserted)
            if (auto e = smartEditsBarAsEdit(edit))
                observeEdit(e);
        // Also runs for a channel that is not shown. The shown channel's edits are then the same
        // as before and the diff has no row to change.
        updateTableWithAnimation(true);
    });
}

// Location decides the row order and selection the row highlight, so the bar itself follows these
// two; the cells are handed the edit in setCells.
void SmartEditsBar::observeEdit(const std::shared_ptr<Edit>& edit)
{
    Edit* object = edit.get();
    m_layerObservations.connect(object, &QBLAudioArrangementEdit::locationChanged,
                                [this, object] { editLocationChanged(object); });
    m_layerObservations.connect(object, &Edit::selectedChanged, [this, object] { editSelectionChanged(object); });
}

// One handler for workspaces and layers. The sender is first matched against the live lists to get
// its shared pointer, and one that is no longer listed is ignored.
void SmartEditsBar::currentChanged(QObject* object)
{
    if (auto* workspace = dynamic_cast<Workspace*>(object)) {
        const auto document = m_document.lock();
        std::shared_ptr<Workspace> shared;
        for (const auto& candidate : document ? document->workspaces() : QList<std::shared_ptr<Workspace>>())
            if (candidate.get() == workspace)
                shared = candidate;
        if (!shared)
            return;
        // A switch brings a notification from the workspace turned on and one from the workspace
        // turned off. If the new one came first, the old one is no longer m_workspace and its
        // notification changes nothing that is followed.
        if (shared->isCurrent()) {
            observeWorkspace(shared);
            makeFirstChannelCurrent(m_layer);
        } else if (shared == m_workspace) {
            observeWorkspace(nullptr);
            m_workspace.reset();
            setCurrentChannel(nullptr);
        }
        updateChannelPopup();
        updateEditAllChannels();
        return;
    }
    auto* layer = dynamic_cast<Layer*>(object);
    if (!layer || !m_workspace)
        return;
    std::shared_ptr<Layer> shared;
    if (m_workspace->masterLayer().get() == layer)
        shared = m_workspace->masterLayer();
    for (const auto& candidate : m_workspace->layers())
        if (candidate.get() == layer)
            shared = candidate;
    if (!shared)
        return;
    if (shared->isCurrent())
        observeLayer(shared);
    else if (shared == m_layer)
        observeLayer(nullptr);
    // The model turns the old layer off first: the new one's channel wins.
    makeFirstChannelCurrent(shared);
    updateChannelPopup();
    updateEditAllChannels();
}

// Selects nothing when there is no layer, no arrangement or no channel, or when the first channel
// is not a Channel; the table is then empty.
void SmartEditsBar::makeFirstChannelCurrent(const std::shared_ptr<Layer>& layer)
{
    const auto arrangement = layer ? layer->arrangement() : nullptr;
    const auto first = arrangement && arrangement->countOfChannels() > 0
                           ? std::dynamic_pointer_cast<Channel>(arrangement->objectInChannelsAtIndex(0))
                           : nullptr;
    setCurrentChannel(first);
}

// The single place where the shown channel changes. The member is set before the updates because
// they read it, and the early return spares a table reload when the same channel is chosen again.
void SmartEditsBar::setCurrentChannel(const std::shared_ptr<Channel>& channel)
{
    if (channel == m_currentChannel)
        return;
    m_currentChannel = channel;
    keepWatchers();
    updateTimeBinding();
    updateChannelPopup();
    // Not animated: the rows belong to another channel, so there is nothing for them to move from.
    updateTableWithAnimation(false);
}

void SmartEditsBar::keepWatchers()
{
    // The new list is complete before the old one is released, so a watcher that forChannel hands
    // out again is not dropped in between.
    std::vector<std::shared_ptr<SmartEditsChannelWatcher>> watchers;
    for (const auto& channel : layerChannels())
        watchers.push_back(SmartEditsChannelWatcher::forChannel(channel));
    m_watchers = std::move(watchers);
}

void SmartEditsBar::updateTimeBinding()
{
    const auto document = m_document.lock();
    // This method runs at each channel change, so the binding gets a document or workspace just
    // when it differs from the last one given. What was given is remembered weakly, without
    // keeping it alive.
    if (document != m_timeDocument.lock() || (!document && !m_timeDocument.expired())) {
        m_timeDocument = document;
        m_timeBinding->setDocument(document);
    }
    if (m_workspace != m_timeWorkspace.lock() || (!m_workspace && !m_timeWorkspace.expired())) {
        m_timeWorkspace = m_workspace;
        m_timeBinding->setWorkspace(m_workspace);
    }
    // The sample rate belongs to the channel's layer and is passed on each time; 0 stands for no
    // channel or no layer.
    const auto layer = m_currentChannel ? m_currentChannel->layer() : nullptr;
    m_timeBinding->setSampleRate(layer ? layer->sampleRate() : 0);
}

QList<std::shared_ptr<Channel>> SmartEditsBar::layerChannels() const
{
    QList<std::shared_ptr<Channel>> channels;
    const auto arrangement = m_layer ? m_layer->arrangement() : nullptr;
    if (!arrangement)
        return channels;
    for (const auto& channel : arrangement->channels())
        if (auto named = std::dynamic_pointer_cast<Channel>(channel))
            channels.append(named);
    return channels;
}

// Rebuilds the list of shown edits from the current channel, sorted by location. With animate,
// rows are inserted, removed and moved to match; without, the table reloads. No current channel
// gives an empty table.
void SmartEditsBar::updateTableWithAnimation(bool animate)
{
    if (!m_table)
        return;
    // A drop or command moves many edits: the rows follow once, at its end.
    if (m_editing > 0) {
        m_tableUpdatePending = true;
        return;
    }
    // Each location read once (an edit's getters take its lock); indexes
    // sorted, not the edits.
    QList<std::shared_ptr<Edit>> channelEdits;
    if (m_currentChannel)
        channelEdits = m_currentChannel->documentEdits();
    // Pairs of location and channel index. The stable sort compares locations alone, so equal ones
    // keep channel order: locations 5, 2, 5 give the indexes 1, 0, 2.
    std::vector<std::pair<double, int>> byLocation;
    byLocation.reserve(std::size_t(channelEdits.size()));
    for (int i = 0; i < int(channelEdits.size()); ++i)
        byLocation.emplace_back(channelEdits[i]->location(), i);
    std::stable_sort(byLocation.begin(), byLocation.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<std::shared_ptr<Edit>> edits;
    edits.reserve(channelEdits.size());
    // Kept in step with the displayed edits, one location per row. These are the values the sort
    // used, which editLocationChanged compares against later.
    m_displayedLocations.clear();
    for (const auto& entry : byLocation) {
        edits.append(channelEdits[entry.second]);
        m_displayedLocations.push_back(entry.first);
    }
    if (animate) {
        // The diff itself brings m_displayedEdits to the new list along with the rows. The other
        // branch must replace the list first, since reloadData leads the table back to
        // numberOfRows.
        applyIdentityDiff(m_displayedEdits, edits, *m_table);
    } else {
        m_displayedEdits = edits;
        m_table->reloadData();
    }
    updatePlaybackHead();
}

void SmartEditsBar::updatePlaybackHead()
{
    if (m_playbackHead)
        m_playbackHead->scheduleUpdate();
}

void SmartEditsBar::editLocationChanged(Edit* edit)
{
    // One edit moved while the other rows stand in order of the locations
    // they last told: the sort would move that one row alone (among edits at
    // its new location, by channel order), so it is moved without sorting
    // the channel again.
    const qsizetype from = std::find_if(m_displayedEdits.cbegin(), m_displayedEdits.cend(),
                                        [edit](const auto& e) { return e.get() == edit; })
                           - m_displayedEdits.cbegin();
    const double location = edit->location();
    // An edit that is not shown (from equals the size), a NaN location (which does not equal
    // itself) or lists of different length all rule out the short way and lead to the full update.
    bool single = m_table && m_currentChannel && from < m_displayedEdits.size() && location == location
                  && m_displayedLocations.size() == std::size_t(m_displayedEdits.size());
    // Counts the other rows with a smaller location, which is the index once the moved row is
    // taken out. With rows at 1, 4, 6, 9 and the first moved to 7, the others 4, 6, 9 are in
    // order, to becomes 2, and the result is 4, 6, 7, 9.
    qsizetype to = 0;
    std::vector<const QBLAudioArrangementEdit*> tied;
    double previous = -std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; single && i < m_displayedEdits.size(); ++i) {
        if (i == from)
            continue;
        const double other = m_displayedLocations[std::size_t(i)];
        // Another row out of order means that more than this edit has to move, so the loop ends
        // and the full sort takes over.
        single = other >= previous;
        previous = other;
        if (other < location)
            ++to;
        else if (other == location)
            tied.push_back(m_displayedEdits[i].get());  // as the channel lists it
    }
    if (single && !tied.empty()) {
        // Edits at one location stand in channel order.
        qsizetype before = 0;
        bool seen = false;
        // Held const: iterating the returned list itself would copy every entry.
        const auto channelEdits = m_currentChannel->edits();
        for (const auto& object : channelEdits) {
            if (object.get() == static_cast<const QBLAudioArrangementEdit*>(edit)) {
                seen = true;
                break;
            }
            // Adds one for each tied edit that the channel lists earlier. With A, B, C in the
            // channel at one location and B the moved edit, before ends at 1 and B lands between
            // the two.
            before += std::count(tied.cbegin(), tied.cend(), object.get());
        }
        // An edit that the channel no longer lists has no place among the tied ones, so the full
        // update decides.
        single = seen;
        to += before;
    }
    if (!single) {
        updateTableWithAnimation(true);
        return;
    }
    // Updated even when the row stays where it is; otherwise the next move would be compared with
    // an outdated location. Both indexes fit because to was counted without the moved row.
    m_displayedLocations.erase(m_displayedLocations.begin() + from);
    m_displayedLocations.insert(m_displayedLocations.begin() + to, location);
    if (to != from) {
        // The list changes before the table's update, so whatever the table asks for during it is
        // answered in the new order.
        const auto moved = m_displayedEdits.takeAt(from);
        m_displayedEdits.insert(to, moved);
        m_table->beginUpdates();
        // Neighbours swapping: the diff moves the upper row down.
        if (std::abs(to - from) == 1)
            m_table->moveRow(int(std::min(from, to)), int(std::min(from, to)) + 1);
        else
            m_table->moveRow(int(from), int(to));
        m_table->endUpdates();
    }
    updatePlaybackHead();
}

void SmartEditsBar::updateChannelPopup()
{
    if (!m_channelPopup)
        return;
    m_channelPopup->clear();
    for (const auto& channel : layerChannels()) {
        // The pointer stored with the item is compared with the live channels in
        // channelPopupChanged and is not dereferenced there.
        m_channelPopup->addItem(channel->name(), QVariant::fromValue(static_cast<QObject*>(channel.get())));
        if (channel == m_currentChannel)
            m_channelPopup->setCurrentIndex(m_channelPopup->count() - 1);
    }
}

void SmartEditsBar::channelPopupChanged()
{
    // Read before the loop, because setCurrentChannel refills the popup and with it the current
    // data.
    const QObject* chosen = m_channelPopup ? m_channelPopup->currentData().value<QObject*>() : nullptr;
    for (const auto& channel : layerChannels())
        if (channel.get() == chosen)
            setCurrentChannel(channel);
}

// Carries a selection change in the model over to the table. Edits that are not among the
// displayed ones are ignored.
void SmartEditsBar::editSelectionChanged(Edit* edit)
{
    const int row = int(std::find_if(m_displayedEdits.cbegin(), m_displayedEdits.cend(),
                                     [edit](const auto& e) { return e.get() == edit; })
                        - m_displayedEdits.cbegin());
    if (!m_table || row >= m_displayedEdits.size())
        return;
    // Selecting rows from here does not write back to the edits when no click is behind it:
    // selectionDidChange returns for other causes.
    if (edit->isSelected()) {
        m_table->selectRowIndexes(IndexSet(IndexSet::Index(row)), true);
        return;
    }
    IndexSet rows = m_table->selectedRowIndexes();
    // Without this check, deselecting an edit whose row is already unselected would set the
    // selection again for nothing.
    if (!rows.containsIndex(row))
        return;
    rows.removeIndex(row);
    m_table->selectRowIndexes(rows, false);
    if (rows.isEmpty())
        m_table->deselectAll();
}

// ---- matching

std::optional<QList<QList<std::shared_ptr<Edit>>>> SmartEditsBar::matchingEditChannelsForEdits(
    const QList<std::shared_ptr<Edit>>& edits) const
{
    // Builds one list of counterparts for each channel but the current one. A layer with a single
    // channel thus gives an empty result, which differs from nullopt.
    QList<QList<std::shared_ptr<Edit>>> result;
    for (const auto& channel : layerChannels()) {
        if (channel == m_currentChannel)
            continue;
        QList<std::shared_ptr<Edit>> matching;
        const auto channelEdits = channel->documentEdits();
        for (const auto& edit : edits)
            for (const auto& other : channelEdits)
                if (editMatchesEdit(*other, *edit))
                    matching.append(other);
        // One channel whose number of matches differs voids the whole result: for two edits, a
        // channel with a single counterpart gives 1 against 2 and nullopt is returned.
        if (matching.size() != edits.size())
            return std::nullopt;
        result.append(matching);
    }
    return result;
}

QList<std::shared_ptr<Edit>> SmartEditsBar::editsForAction() const
{
    QList<std::shared_ptr<Edit>> edits;
    if (!m_table)
        return edits;
    const int clicked = m_table->clickedRow();
    IndexSet rows = m_table->selectedRowIndexes();
    // A click outside the selection acts on the clicked row alone. With rows 2 and 3 selected, a
    // click on 5 gives row 5, while a click on 3, or none (-1), gives rows 2 and 3.
    if (clicked != -1 && !rows.containsIndex(clicked))
        rows = IndexSet(IndexSet::Index(clicked));
    for (IndexSet::Index row : rows)
        if (qsizetype(row) < m_displayedEdits.size())
            edits.append(m_displayedEdits[qsizetype(row)]);
    return edits;
}

// ---- columns

bool SmartEditsBar::isColumnHiddenForIdentifier(const QString& identifier) const
{
    return m_hiddenColumns.contains(identifier);
}

void SmartEditsBar::setColumnHidden(bool hidden, const QString& identifier)
{
    // An unknown identifier is refused, as is a state already set, so the list holds no column
    // twice and removing a name leaves none behind.
    if (!columnIdentifiers().contains(identifier) || hidden == isColumnHiddenForIdentifier(identifier))
        return;
    view();
    if (hidden)
        m_hiddenColumns.append(identifier);
    else
        m_hiddenColumns.removeAll(identifier);
    // Reaches the rows the table has at hand. A cell being hidden is emptied so that it stops
    // holding its edit, and one being shown is filled, since it was left empty while hidden.
    m_table->enumerateAvailableRowViews([&](QWidget* view, int row) {
        auto* rowView = dynamic_cast<SmartEditsBarRowView*>(view);
        SmartEditsBarTableCellView* cell = rowView ? rowView->cell(identifier) : nullptr;
        if (!cell)
            return;
        rowView->setColumnHidden(identifier, hidden);
        if (hidden)
            cell->clear();
        else
            setCells(cell, row);
    });
    // Adjusts the scrolling width and repaints the header, so the titles stay above the cells just
    // moved.
    layoutColumns();
}

// ---- table delegate

int SmartEditsBar::numberOfRows(RowTableView&) { return int(m_displayedEdits.size()); }

QString SmartEditsBar::identifierForRow(RowTableView&, int) { return SmartEditsBarRowIdentifier; }

// Hands a cell its model objects, starting from the edit in that row. A row outside the displayed
// list leaves the cell as it was.
void SmartEditsBar::setCells(SmartEditsBarTableCellView* cell, int row)
{
    if (row < 0 || row >= m_displayedEdits.size())
        return;
    const auto& edit = m_displayedEdits[row];
    // The channel and what lies above it are taken from the edit itself and not from
    // m_currentChannel; an edit without a channel leaves workspace, arrangement and channel null.
    const auto channel = edit->documentChannel();
    const auto layer = channel ? channel->layer() : nullptr;
    cell->setDocument(m_document.lock());
    cell->setWorkspace(layer ? layer->workspace() : nullptr);
    cell->setArrangement(channel ? channel->arrangement() : nullptr);
    cell->setChannel(channel);
    cell->setEdit(edit);
    cell->setBar(this);
}

void SmartEditsBar::didAddRow(RowTableView&, QWidget* view, int row)
{
    auto* rowView = dynamic_cast<SmartEditsBarRowView*>(view);
    if (!rowView)
        return;
    // A row back from the pool missed the columns hidden or shown since it
    // left. Hidden columns' cells hold nothing.
    rowView->setHiddenColumns(m_hiddenColumns);
    const QStringList identifiers = columnIdentifiers();
    // Index i fits both lists because the row made its cells in the order of columnIdentifiers.
    for (qsizetype i = 0; i < identifiers.size() && i < rowView->cells().size(); ++i)
        if (!m_hiddenColumns.contains(identifiers[i]))
            setCells(rowView->cells()[i], row);
}

// A row that leaves the table gives up its edit, so that while unused it neither holds nor shows
// one that is no longer its own.
void SmartEditsBar::didRemoveRow(RowTableView&, QWidget* view, int)
{
    if (auto* rowView = dynamic_cast<SmartEditsBarRowView*>(view))
        for (auto* cell : rowView->cells())
            cell->clear();
}

void SmartEditsBar::selectionDidChange(RowTableView& table)
{
    // Keys and code change the rows only; a click acts on the edits.
    if (table.selectionCause() != RowTableView::SelectionCause::Click)
        return;
    const auto layer = m_workspace ? m_workspace->currentLayer() : nullptr;
    const IndexSet rows = table.selectedRowIndexes();
    if (!layer || rows.isEmpty())
        return;
    // Gathered before anything is selected: setSelected can come back through
    // editSelectionChanged, which alters the table's selection while the loop below runs.
    QList<std::shared_ptr<Edit>> selected;
    for (IndexSet::Index row : rows)
        if (qsizetype(row) < m_displayedEdits.size())
            selected.append(m_displayedEdits[qsizetype(row)]);
    if (UserDefaults::standard().boolForKey(SmartEditsBarSetSelectionOnClick)) {
        // Goes through the whole layer, so edits outside the click are switched off as well. When
        // editing all channels, an edit is on if it matches a clicked one in location, length and
        // fades; otherwise it has to be the clicked edit itself.
        for (const auto& edit : allEdits(*layer)) {
            bool on = false;
            if (m_editAllChannels)
                on = std::any_of(selected.cbegin(), selected.cend(),
                                 [&](const auto& s) { return editMatchesEdit(*edit, *s); });
            else
                on = selected.contains(edit);
            edit->setSelected(on);
        }
    }
    if (UserDefaults::standard().boolForKey(SmartEditsBarRevealOnClick)) {
        // The first edit replaces both starting values, and the result is the span from the
        // earliest start to the latest end, gaps included.
        double start = std::numeric_limits<double>::max();
        double end = 0;
        for (const auto& edit : selected) {
            start = std::min(start, edit->start());
            end = std::max(end, edit->end());
        }
        const double length = end - start;
        // Zooms out just when the span does not fit, leaving a tenth extra. Edits at 10 to 14 and
        // 20 to 22 span 12; a display length of 8 becomes 13.2, while 30 stays.
        if (m_workspace->waveformDisplayLength() < length)
            m_workspace->setWaveformDisplayLength(1.1 * length);
        // Centres the span, reading the display length back after the possible change. In the same
        // example the location is 10 + 6 - 6.6 = 9.4, or 10 + 6 - 15 = 1 with the length of 30.
        m_workspace->setWaveformDisplayLocation(start + length / 2 - m_workspace->waveformDisplayLength() / 2);
    }
}

void SmartEditsBar::doubleClicked(RowTableView& table, int row)
{
    auto* rowView = dynamic_cast<SmartEditsBarRowView*>(table.viewAtRow(row));
    // The cast holds because awakeFromNib makes the table as a SmartEditsBarTableView.
    const QPoint point = static_cast<SmartEditsBarTableView&>(table).doubleClickPoint();
    if (!rowView)
        return;
    // The click was stored in viewport coordinates. The cells lie in a host that fills the row
    // from its origin, so a point in the row can be compared with their geometry directly.
    const QPoint local = rowView->mapFrom(table.viewport(), point);
    // Cells stand side by side without overlap, so at most one contains the point. Hidden columns
    // keep an old geometry and are ruled out by isVisible.
    for (const QString& identifier : columnIdentifiers())
        if (auto* cell = rowView->cell(identifier); cell && cell->isVisible() && cell->geometry().contains(local))
            doubleAction(row, identifier);
}

void SmartEditsBar::doubleAction(int row, const QString& column)
{
    // A negative row stands for a double click that hit no row.
    if (row < 0 || column.isEmpty())
        return;
    if (auto* cell = this->cell(row, column))
        cell->beginEditing();
}

// ---- header

SmartEditsBarHeaderView::SmartEditsBarHeaderView(SmartEditsBar* bar, QWidget* parent) : QWidget(parent), m_bar(bar)
{
    setFixedHeight(int(SmartEditsBar::HeaderHeight));
}

// Adds up the visible columns to the left. With the initially hidden columns, length starts at 100
// + 44 + 88 = 232. Widths and order must agree with layoutCells, or titles and cells drift apart.
// A hidden or unknown column gives an empty rectangle, which paintEvent skips.
QRect SmartEditsBarHeaderView::columnRect(const QString& identifier) const
{
    int x = 0;
    for (const QString& column : SmartEditsBar::columnIdentifiers()) {
        if (m_bar && m_bar->isColumnHiddenForIdentifier(column))
            continue;
        const int width = SmartEditsBar::columnWidth(column);
        if (column == identifier)
            return QRect(x, 0, width, height());
        x += width;
    }
    return {};
}

void SmartEditsBarHeaderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(0, height() - 1, width(), height() - 1);
    QFont font = p.font();
    font.setPointSizeF(10);
    p.setFont(font);
    const bool dark = PaletteColors::isDark(pal);
    for (const QString& column : SmartEditsBar::columnIdentifiers()) {
        const QRect r = columnRect(column);
        if (r.isEmpty())
            continue;
        // Set again for each column, because drawing a title leaves the text colour in the pen.
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(r.right(), 3, r.right(), height() - 4);
        const QString image = SmartEditsBar::headerImageName(column);
        if (image.isEmpty()) {
            p.setPen(pal.color(QPalette::WindowText));
            // Narrow columns (the check boxes) centre a short title.
            const bool narrow = r.width() < 40;
            // The enabled column, 26 wide, keeps 24 pixels for its title; a wider one loses 4 on
            // each side. Longer titles are cut with an ellipsis at that width.
            const QRect text = narrow ? r.adjusted(1, 0, -1, 0) : r.adjusted(4, 0, -4, 0);
            p.drawText(text, Qt::AlignVCenter | (narrow ? Qt::AlignHCenter : Qt::AlignLeft),
                       p.fontMetrics().elidedText(QBLLocalizedString(QStringLiteral("SmartEditsBar_column_") + column),
                                                  Qt::ElideRight, text.width()));
            continue;
        }
        QImage picture = namedImage(image, devicePixelRatioF());
        if (picture.isNull())
            continue;
        if (dark) {
            // SourceIn keeps the picture's alpha and replaces its colour, which needs a format
            // with an alpha channel. The inner painter ends with this block, before the picture is
            // drawn.
            picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter tint(&picture);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(0, 0), picture.deviceIndependentSize()), PaletteColors::glyph(pal));
        }
        // The picture was made for the screen's pixel ratio, so it is centred by its size in
        // logical pixels and not by its pixel count.
        const QSizeF size = picture.deviceIndependentSize();
        p.drawImage(QPointF(r.left() + (r.width() - size.width()) / 2, (height() - size.height()) / 2), picture);
    }
}

// ---- rows

SmartEditsBarRowView::SmartEditsBarRowView(QWidget* parent) : QWidget(parent), m_cellHost(new QWidget(this))
{
    // Makes a cell for each column, hidden ones included, so that a column can later be shown
    // without rebuilding the row.
    m_identifiers = SmartEditsBar::columnIdentifiers();
    for (const QString& identifier : std::as_const(m_identifiers)) {
        SmartEditsBarTableCellView* cell = SmartEditsBarTableCellView::makeCell(identifier + QStringLiteral("Cell"));
        // An identifier without a cell of its own still gets a plain one, which keeps m_cells and
        // m_identifiers at the same indexes.
        if (!cell)
            cell = new SmartEditsBarTableCellView;
        cell->setParent(m_cellHost);
        m_cells.append(cell);
    }
    // The cells are drawn from a picture while they stand unchanged: a row
    // moved or drawn again costs one copy, not its twenty-one controls.
    // The row's own selection is drawn beneath, outside the picture.
    new SnapshotEffect(m_cellHost);
    layoutCells();
}

SmartEditsBarTableCellView* SmartEditsBarRowView::cell(const QString& identifier) const
{
    const qsizetype index = m_identifiers.indexOf(identifier);
    return index >= 0 ? m_cells[index] : nullptr;
}

void SmartEditsBarRowView::setColumnHidden(const QString& identifier, bool hidden)
{
    if (auto* cell = this->cell(identifier)) {
        cell->setHidden(hidden);
        layoutCells();
    }
}

void SmartEditsBarRowView::setHiddenColumns(const QStringList& identifiers)
{
    bool changed = false;
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        const bool hidden = identifiers.contains(m_identifiers[i]);
        // isHidden reads the cell's own flag, so this also works for a row from the pool that is
        // not on screen. The layout runs once at the end, and not at all when nothing changed.
        if (m_cells[i]->isHidden() == hidden)
            continue;
        m_cells[i]->setHidden(hidden);
        changed = true;
    }
    if (changed)
        layoutCells();
}

// Places the visible cells from the left without gaps. A hidden cell takes no width, so the next
// one moves into its place.
void SmartEditsBarRowView::layoutCells()
{
    m_cellHost->setGeometry(rect());
    int x = 0;
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i]->isHidden())
            continue;
        const int width = SmartEditsBar::columnWidth(m_identifiers[i]);
        m_cells[i]->setGeometry(x, 0, width, height());
        x += width;
    }
}

void SmartEditsBarRowView::resizeEvent(QResizeEvent*) { layoutCells(); }

void SmartEditsBarRowView::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    m_style = style;
    QWidget::update();
}

void SmartEditsBarRowView::paintEvent(QPaintEvent*)
{
    // Style 1 is the one that gets a fill, a brightened highlight colour beneath the cells; the
    // others leave the row's background as it is.
    if (m_style != 1)
        return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(150));
}
