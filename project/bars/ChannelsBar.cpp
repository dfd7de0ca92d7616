/*
 * Shows the current layer's channels as table rows and turns buttons, menu items, keys and drops
 * into changes of that layer. Three observation sets follow the document, its current workspace
 * and that workspace's current layer; followCurrent renews the inner two when what they watch is
 * replaced. The rows stand for m_displayedChannels, which updateWithAnimation brings into line
 * with the layer. Commands turn rows into channel objects through that list and are validated in
 * performOn, while drops go through acceptDrop to moveChannels or duplicateChannels. These edit
 * only the layer, and the rows follow when its arrangement reports channelsChanged.
 */
#include "project/bars/ChannelsBar.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/WidgetExtension.h"
#include "project/bars/ChannelsBarCells.h"
#include "project/bars/RowDropIndicator.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace {

// The constant exists so that the lambda runs during static initialisation, which registers the
// class and its hooks without a call from elsewhere.
const bool s_registered = [] {
    ClassRegistration<ChannelsBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), ChannelsBar::MinimumHeight);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&ChannelsBar::defaultLayout));
    });
    return true;
}();

const QString RowIdentifier = QStringLiteral("ChannelsBarRow");
const QString SetSelectionOnClick = QStringLiteral("ChannelsBar_setSelectionOnClick");

// The template image, in the palette's glyph colour on a dark palette.
QIcon iconNamed(const QString& name, const QPalette& palette)
{
    QIcon icon;
    // One pixmap per scale, so the icon suits normal and high-density screens. A scale without an
    // image is skipped; with neither, the icon stays empty.
    for (double scale : {1.0, 2.0}) {
        QImage image = namedImage(name, scale);
        if (image.isNull())
            continue;
        if (PaletteColors::isDark(palette)) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter p(&image);
            // SourceIn keeps the image's alpha and replaces its colour, so the fill takes the
            // shape of the glyph. It needs the alpha channel that the conversion above provides.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), PaletteColors::glyph(palette));
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The indexes from...from + count - 1: consecutive(3, 2) holds 3 and 4. A count of 0 or less gives
// an empty set.
IndexSet consecutive(qint64 from, qsizetype count)
{
    return count > 0 ? IndexSet(IndexSet::Range{IndexSet::Index(from), IndexSet::Index(count)}) : IndexSet();
}

}  // namespace

// ---- table

void ChannelsBarTableView::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers held = event->modifiers();
    // Qt reports the Control key as Meta on macOS. Ignoring the event lets it travel on to the
    // parent widgets instead of scrolling the table.
    if ((held & Qt::AltModifier) && (held & Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    RowTableView::wheelEvent(event);
}

void ChannelsBarTableView::setDropRow(int row)
{
    // dragMoved calls this for every move of the pointer, so an unchanged row ends here without
    // placing the line again.
    if (row == m_dropRow)
        return;
    m_dropRow = row;
    if (row >= 0 && !m_dropIndicator) {
        m_dropIndicator = new RowDropIndicator(viewport());
        // The line lies over the rows, so mouse events have to pass through it to the viewport.
        m_dropIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    placeDropIndicator();
}

void ChannelsBarTableView::placeDropIndicator()
{
    if (!m_dropIndicator)
        return;
    if (m_dropRow < 0) {
        m_dropIndicator->hide();
        return;
    }
    const int rows = numberOfRows();
    const int row = std::min(m_dropRow, rows);
    // The top of the row the line stands above, or the lower edge of the last row. QRect::bottom()
    // is the last pixel inside, hence the + 1: with three 22-pixel rows starting at 0, row 2 gives
    // 44 and row 3 gives 65 + 1 = 66. An empty table gives 0.
    const int y = row < rows ? rectOfRow(row).top() : (rows > 0 ? rectOfRow(rows - 1).bottom() + 1 : 0);
    const int half = RowDropIndicator::Height / 2;
    // Above the first row the line would be cut in half: it comes down.
    m_dropIndicator->setGeometry(0, std::max(y - half, 0), viewport()->width(), RowDropIndicator::Height);
    m_dropIndicator->raise();
    m_dropIndicator->show();
    m_dropIndicator->update();
}

void ChannelsBarTableView::resizeEvent(QResizeEvent* event)
{
    RowTableView::resizeEvent(event);
    placeDropIndicator();
}

void ChannelsBarTableView::scrollContentsBy(int dx, int dy)
{
    // The line is placed in viewport coordinates, and a row's rectangle moves there as the
    // contents scroll, so its place is worked out again after the base class has scrolled.
    RowTableView::scrollContentsBy(dx, dy);
    placeDropIndicator();
}

// ---- class settings

QVariantMap ChannelsBar::defaultLayout()
{
    return {{QStringLiteral("expanded"), false}, {QStringLiteral("contentHeight"), 160.0}};
}

void ChannelsBar::registerDefaults()
{
    // A function static is initialised once, so further bars that are constructed leave the
    // registered defaults alone.
    static const bool registered = [] {
        UserDefaults::standard().registerDefaults({{SetSelectionOnClick, false}});
        return true;
    }();
    (void)registered;
}

QStringList ChannelsBar::columnIdentifiers()
{
    return {QStringLiteral("enabled"), QStringLiteral("name"), QStringLiteral("abbreviation"), QStringLiteral("output")};
}

ChannelsBar::ChannelsBar() { registerDefaults(); }

ChannelsBar::~ChannelsBar()
{
    // The callbacks hold a plain this, so they are dropped before anything else goes. The table
    // holds this bar as its delegate and may still exist, so that link is cut too; m_table is a
    // QPointer and reads null if the table went first.
    m_observations.clear();
    m_workspaceObservations.clear();
    m_layerObservations.clear();
    if (m_table)
        m_table->setDelegate(nullptr);
}

// ---- views

void ChannelsBar::awakeFromNib()
{
    Bar::awakeFromNib();
    QWidget* content = contentView();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 2, 0, 2);
    headerRow->setSpacing(0);
    // In the order of columnIdentifiers. A width of 0 marks the column that stretches over the
    // space left, here the name; the others are fixed.
    const int widths[] = {ChannelsBarRowView::EnabledWidth, 0, ChannelsBarRowView::AbbreviationWidth,
                          ChannelsBarRowView::OutputWidth};
    const QStringList columns = columnIdentifiers();
    for (int i = 0; i < columns.size(); ++i) {
        auto* title = new QLabel(QBLLocalizedString(QStringLiteral("ChannelsBar_column_") + columns[i]), header);
        title->setContentsMargins(4, 0, 4, 0);
        QFont font = title->font();
        font.setPointSizeF(10);
        title->setFont(font);
        if (widths[i] > 0)
            title->setFixedWidth(widths[i]);
        headerRow->addWidget(title, widths[i] > 0 ? 0 : 1);
    }
    stack->addWidget(header);

    m_table = new ChannelsBarTableView(content);
    m_table->setRowHeight(RowHeight);
    m_table->setAllowsMultipleSelection(true);
    // identifierForRow answers this identifier for every row, so this one factory makes all the
    // row widgets.
    m_table->registerRowFactory(RowIdentifier, [] { return new ChannelsBarRowView; });
    m_table->setDelegate(this);
    stack->addWidget(m_table, 1);
    new DragBridge::DropTarget(
        m_table->viewport(),
        [this](DropInfo& info) { return dragMoved(info); },
        [this](DropInfo& info) {
            // The row is worked out from the point of the drop itself, not from the line last
            // shown, and validated again before the layer is changed.
            const auto [row, onto] = proposedDrop(info.point);
            return validateDrop(info, row, onto) != DragOperation::None && acceptDrop(info, row);
        },
        [this] { dragEnded(); });

    auto* footer = new QWidget(content);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(4, 1, 4, 1);
    buttons->setSpacing(0);
    // The image name doubles as the key of the tool tip. The action is captured by value because
    // the click comes long after this call has returned.
    auto makeButton = [&](const QString& image, const QString& action) {
        auto* button = new QToolButton(footer);
        button->setIcon(iconNamed(image, footer->palette()));
        button->setAutoRaise(true);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(QBLLocalizedString(image));
        connect(button, &QToolButton::clicked, this, [this, action] { perform(action); });
        buttons->addWidget(button);
        return button;
    };
    m_addButton = makeButton(QStringLiteral("ChannelsBar_add"), QStringLiteral("add:"));
    m_removeButton = makeButton(QStringLiteral("ChannelsBar_remove"), QStringLiteral("delete:"));
    buttons->addStretch(1);
    stack->addWidget(footer);

    updateAddButton();
    updateRemoveButton();
}

ChannelsBarTableView* ChannelsBar::table()
{
    // Asking for the view has awakeFromNib build the table before m_table is read.
    view();
    return m_table;
}

ChannelsBarRowView* ChannelsBar::rowView(int row)
{
    return dynamic_cast<ChannelsBarRowView*>(table()->viewAtRow(row, true));
}

// ---- following the model

std::shared_ptr<Document> ChannelsBar::document() const { return m_document.lock(); }

std::shared_ptr<Layer> ChannelsBar::layer() const
{
    // Read from the workspace, not from m_layer: m_layer is the layer being observed and catches
    // up only when followCurrent runs.
    return m_workspace ? m_workspace->currentLayer() : nullptr;
}

void ChannelsBar::setContentArea(ContentArea* area)
{
    if (area == contentArea())
        return;
    // The table has to exist before its rows can be detached below.
    view();
    // The cells let go of their channels first, so nothing of the old
    // document stays observed.
    m_table->enumerateAvailableRowViews([](QWidget* view, int) {
        if (auto* row = dynamic_cast<ChannelsBarRowView*>(view))
            row->setChannel(nullptr, nullptr, nullptr);
    });
    // Observations go before the pointers they belong to. With m_workspace and m_layer empty,
    // followCurrent then sees any workspace or layer of the new document as a change and observes
    // it.
    m_layerObservations.clear();
    m_workspaceObservations.clear();
    m_observations.clear();
    m_layer.reset();
    m_workspace.reset();
    m_document.reset();
    Bar::setContentArea(area);
    WindowController* controller = area ? area->windowController() : nullptr;
    const auto document = controller ? controller->document() : nullptr;
    // Held weakly, so the bar does not keep a document alive.
    m_document = document;
    if (document)
        observeDocument(document);
    followCurrent();
    updateWithAnimation(false);
}

void ChannelsBar::observeDocument(const std::shared_ptr<Document>& document)
{
    // Runs again whenever the list of workspaces changes. Building the whole set anew drops
    // workspaces that have gone and keeps those that stayed from being observed twice.
    m_observations.clear();
    m_observations.connect(document.get(), &Document::workspacesChanged, [this] {
        if (const auto document = m_document.lock())
            observeDocument(document);
    });
    for (const auto& workspace : document->workspaces())
        m_observations.connect(workspace.get(), &Workspace::currentChanged, [this] {
            followCurrent();
            updateWithAnimation(false);
        });
}

void ChannelsBar::followCurrent()
{
    const auto document = m_document.lock();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    // Workspace and layer are compared separately, so switching layers within one workspace renews
    // only the layer's observations. When neither has changed, a call does nothing.
    if (workspace != m_workspace) {
        m_workspaceObservations.clear();
        m_layers.clear();
        m_workspace = workspace;
        if (workspace)
            observeWorkspace(workspace);
    }
    const auto current = workspace ? workspace->currentLayer() : nullptr;
    if (current != m_layer) {
        m_layerObservations.clear();
        m_layer = current;
        if (current)
            observeLayer(current);
    }
}

void ChannelsBar::observeWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Any layer's "current": the layer shown may change. Each layer in a
    // scope of its own, so one coming or going is all a change touches.
    observeLayerCurrent(workspace->masterLayer());
    for (const auto& layer : workspace->layers())
        observeLayerCurrent(layer);
    // The mirror starts from the same list that was just observed; apply later compares against it
    // to tell which layers came and which went.
    m_layers.reset(workspace->layers());
    // The callback holds the workspace weakly, since a shared pointer in it would keep the
    // workspace alive for as long as the observation lasts.
    std::weak_ptr<Workspace> weak = workspace;
    // This scope is keyed by the address of m_layers, which no layer shares, so removing a layer's
    // scope leaves this connection in place.
    m_workspaceObservations.scope(&m_layers).connect(workspace.get(), &Workspace::layersChanged,
                                                     [this, weak](const ToManyChange& change) {
                                                         const auto workspace = weak.lock();
                                                         if (!workspace)
                                                             return;
                                                         const auto delta = m_layers.apply(change, workspace->layers());
                                                         for (const auto& layer : delta.removed)
                                                             m_workspaceObservations.removeAll(layer.get());
                                                         for (const auto& layer : delta.inserted)
                                                             observeLayerCurrent(layer);
                                                     });
}

void ChannelsBar::observeLayerCurrent(const std::shared_ptr<Layer>& layer)
{
    // Keyed by the layer's address, the key that the layersChanged callback passes to removeAll
    // when the layer goes.
    m_workspaceObservations.scope(layer.get()).connect(layer.get(), &Layer::currentChanged, [this] {
        followCurrent();
        updateWithAnimation(false);
    });
}

void ChannelsBar::observeLayer(const std::shared_ptr<Layer>& layer)
{
    // A layer without an arrangement has no channels to follow; its effects are observed all the
    // same.
    if (const auto arrangement = layer->arrangement())
        m_layerObservations.connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                                    [this] { updateWithAnimation(true); });
    // Effects decide which channel counts are allowed but do not alter the rows, so refreshing the
    // buttons is enough.
    m_layerObservations.connect(layer.get(), &Layer::effectsChanged, [this] {
        updateAddButton();
        updateRemoveButton();
    });
}

QList<std::shared_ptr<Channel>> ChannelsBar::layerChannels() const
{
    QList<std::shared_ptr<Channel>> channels;
    const auto layer = this->layer();
    if (!layer || !layer->arrangement())
        return channels;
    // A missing channel is left out, so a row number need not equal the layer's index. That is why
    // deleting and moving look the index up by channel.
    for (qsizetype i = 0; i < layer->countOfChannels(); ++i)
        if (auto channel = layer->objectInChannelsAtIndex(i))
            channels.append(channel);
    return channels;
}

void ChannelsBar::updateWithAnimation(bool animate)
{
    if (!m_table)
        return;
    const auto channels = layerChannels();
    if (animate) {
        // Channels are matched by identity, so rows whose channel stays can be kept.
        // m_displayedChannels is handed over to change together with the table's rows.
        applyIdentityDiff(m_displayedChannels, channels, *m_table);
    } else {
        // The list is set before the reload because the table's questions, numberOfRows and
        // didAddRow, are answered from it.
        m_displayedChannels = channels;
        m_table->reloadData();
    }
    updateAddButton();
    updateRemoveButton();
}

bool ChannelsBar::supports(qint64 count) const
{
    const auto layer = this->layer();
    // The sign is tested before the cast, as -1 would turn into the largest unsigned count. No
    // layer, or one without an arrangement, supports no count at all.
    return layer && layer->arrangement() && count >= 0 && layer->supportsNumberOfChannels(uint64_t(count));
}

void ChannelsBar::updateAddButton()
{
    if (m_addButton)
        m_addButton->setEnabled(validateAction(QStringLiteral("add:"), {}).enabled);
}

void ChannelsBar::updateRemoveButton()
{
    if (!m_removeButton)
        return;
    const auto layer = this->layer();
    const qint64 count = layer ? layer->countOfChannels() : 0;
    // Goes by the selected rows alone, whereas channelIndexesForAction may answer with a clicked
    // row outside the selection.
    m_removeButton->setEnabled(!m_table->selectedRowIndexes().isEmpty() && count > 0 && supports(count - 1));
}

// ---- commands

IndexSet ChannelsBar::channelIndexesForAction() const
{
    if (!m_table)
        return {};
    // With rows 1 and 2 selected, a click on row 2 or no clicked row (-1) gives rows 1 and 2; a
    // click on row 4 gives row 4 alone.
    const int clicked = m_table->clickedRow();
    if (clicked == -1 || m_table->isRowSelected(clicked))
        return m_table->selectedRowIndexes();
    return IndexSet(IndexSet::Index(clicked));
}

bool ChannelsBar::respondsToAction(const QString& action) const
{
    return action == QLatin1String("add:") || action == QLatin1String("delete:")
           || action == QLatin1String("duplicate:") || action == QLatin1String("toggleEnabled:");
}

ActionValidation ChannelsBar::validateAction(const QString& action, const ActionSender&)
{
    return validateOn(action, channelIndexesForAction());
}

void ChannelsBar::performAction(const QString& action, const ActionSender&)
{
    performOn(action, channelIndexesForAction());
}

ActionValidation ChannelsBar::validateOn(const QString& action, const IndexSet& rows) const
{
    ActionValidation validation;
    const auto layer = this->layer();
    const qint64 count = layer ? layer->countOfChannels() : 0;
    if (action == QLatin1String("add:")) {
        validation.enabled = supports(count + 1);
    } else if (action == QLatin1String("delete:")) {
        validation.enabled = !rows.isEmpty() && count > 0 && supports(count - 1);
    } else if (action == QLatin1String("duplicate:")) {
        // Asks only whether one more channel would fit; duplicateChannels checks the full number
        // of copies before it inserts them.
        validation.enabled = !rows.isEmpty() && supports(count + 1);
    } else if (action == QLatin1String("toggleEnabled:")) {
        int on = 0;
        int off = 0;
        for (const auto& channel : channelsAt(rows))
            ++(channel->isEnabled() ? on : off);
        // All on or all off gives a plain state. Anything else is mixed, including no rows at all,
        // where both counts are 0.
        if (on > 0 && off == 0)
            validation.on = true;
        else if (on == 0 && off > 0)
            validation.on = false;
        else
            validation.mixed = true;
    }
    return validation;
}

QList<std::shared_ptr<Channel>> ChannelsBar::channelsAt(const IndexSet& rows) const
{
    QList<std::shared_ptr<Channel>> channels;
    // A menu keeps the rows it was opened with, and the list may have become shorter since, so
    // rows past its end are skipped.
    for (IndexSet::Index row : rows)
        if (qsizetype(row) < m_displayedChannels.size())
            channels.append(m_displayedChannels[qsizetype(row)]);
    return channels;
}

void ChannelsBar::perform(const QString& action) { performAction(action, {}); }

void ChannelsBar::performOn(const QString& action, const IndexSet& rows)
{
    // Validated here again, whatever the button or menu item showed, since the layer may have
    // changed after that was set.
    const ActionValidation validation = validateOn(action, rows);
    const auto layer = this->layer();
    if (!validation.enabled || !layer || !layer->arrangement())
        return;
    // Rows become channel objects before the layer is touched, because a change to it can renew
    // the displayed list.
    const QList<std::shared_ptr<Channel>> channels = channelsAt(rows);
    if (action == QLatin1String("add:")) {
        const IndexSet& selected = m_table->selectedRowIndexes();
        // New channels go below the last selected row: with 4 channels and rows 0 and 2 selected,
        // at 3. Without a selection they go to the end, and a selection reaching past the end is
        // held to the count.
        const qint64 at = selected.isEmpty() ? layer->countOfChannels()
                                             : std::min<qint64>(qint64(selected.lastIndex()) + 1, layer->countOfChannels());
        layer->insertChannels({Channel::channel()}, IndexSet(IndexSet::Index(at)));
    } else if (action == QLatin1String("delete:")) {
        IndexSet indexes;
        for (const auto& channel : channels)
            if (const qsizetype index = layer->indexOfObjectInChannels(channel.get()); index >= 0)
                indexes.addIndex(IndexSet::Index(index));
        if (!indexes.isEmpty())
            layer->removeChannelsAtIndexes(indexes);
    } else if (action == QLatin1String("duplicate:")) {
        // The copies go together below the lowest row: for rows 0 and 2, at 3. An empty set has no
        // last index to count from.
        if (!rows.isEmpty())
            duplicateChannels(channels, int(rows.lastIndex()) + 1);
    } else if (action == QLatin1String("toggleEnabled:")) {
        // Only channels that are all on are turned off. Two on and one off is mixed, so all three
        // end up on.
        const bool enable = validation.on != std::optional<bool>(true);
        for (const auto& channel : channels)
            channel->setEnabled(enable);
    }
}

void ChannelsBar::moveChannels(const QList<std::shared_ptr<Channel>>& channels, int row)
{
    const auto layer = this->layer();
    if (!layer || channels.isEmpty())
        return;
    // The row counts the moved channels where they still stand, but the target index counts
    // without them, so each one above the row is taken off. Moving A and B of A B C D to row 3
    // gives 3 - 2 = 1, indexes 1 and 2, and the order C A B D.
    qint64 below = 0;
    for (const auto& channel : channels) {
        const qsizetype index = layer->indexOfObjectInChannels(channel.get());
        // One channel from elsewhere calls off the whole move, before anything has changed.
        if (index < 0)
            return;
        if (index < row)
            ++below;
    }
    layer->moveChannels(channels, consecutive(row - below, channels.size()));
}

void ChannelsBar::duplicateChannels(const QList<std::shared_ptr<Channel>>& channels, int row)
{
    const auto layer = this->layer();
    // A count the layer's effects refuse would leave a chain that cannot play it.
    if (!layer || channels.isEmpty() || !supports(layer->countOfChannels() + channels.size()))
        return;
    QList<std::shared_ptr<Channel>> copies;
    for (const auto& channel : channels) {
        auto copy = channel->copy();
        // The name comes from this layer, which may differ from the one the channel was copied
        // from.
        copy->setName(layer->nameForDuplicateOfChannel(*channel));
        copies.append(copy);
    }
    // The row is held to the layer's present count: row 6 in a layer of 4 channels puts the copies
    // at the end, from index 4.
    layer->insertChannels(copies, consecutive(std::clamp<qint64>(row, 0, layer->countOfChannels()), copies.size()));
}

// ---- drops

std::pair<int, bool> ChannelsBar::proposedDrop(QPointF viewportPoint) const
{
    if (!m_table)
        return {0, false};
    const int row = m_table->rowAtPoint(viewportPoint.toPoint());
    // Outside the rows, a point above the viewport means the top and any other the place below the
    // last row.
    if (row < 0)
        return {viewportPoint.y() < 0 ? 0 : m_table->numberOfRows(), false};
    const QRect rect = m_table->rectOfRow(row);
    const double y = viewportPoint.y() - rect.top();
    // The outer quarters of a row mean the gap beside it, the middle half the row itself. In a
    // 22-pixel row, y below 5.5 gives the gap above, y over 16.5 the gap below, and y = 11 is onto
    // the row, which validateDrop refuses.
    if (y < rect.height() / 4.0)
        return {row, false};
    if (y > rect.height() * 3 / 4.0)
        return {row + 1, false};
    return {row, true};
}

// The row number is not looked at, as any gap will do. The source matches for the table's own
// drags because beginDrag passes the table to runDrag.
quint64 ChannelsBar::validateDrop(const DropInfo& info, int, bool onto) const
{
    // Only this table's own rows, and only between rows.
    if (onto || !m_table || info.source != m_table.data())
        return DragOperation::None;
    return info.operationMask;
}

quint64 ChannelsBar::dragMoved(DropInfo& info)
{
    const auto [row, onto] = proposedDrop(info.point);
    const quint64 operation = validateDrop(info, row, onto);
    if (m_table)
        m_table->setDropRow(operation == DragOperation::None ? -1 : row);
    return operation;
}

void ChannelsBar::dragEnded()
{
    if (m_table)
        m_table->setDropRow(-1);
}

bool ChannelsBar::acceptDrop(const DropInfo& info, int row)
{
    if (!info.pasteboard)
        return false;
    QList<std::shared_ptr<Channel>> channels;
    for (const auto& channel : info.pasteboard->readObjects<Channel>())
        channels.append(channel);
    if (channels.isEmpty())
        return false;
    // Copies are made only when Copy is the sole operation in the mask; a mask that holds others
    // besides it moves the channels.
    if (info.operationMask == DragOperation::Copy)
        duplicateChannels(channels, row);
    else
        moveChannels(channels, row);
    return true;
}

// ---- table delegate

int ChannelsBar::numberOfRows(RowTableView&) { return int(m_displayedChannels.size()); }

QString ChannelsBar::identifierForRow(RowTableView&, int) { return RowIdentifier; }

void ChannelsBar::didAddRow(RowTableView&, QWidget* view, int row)
{
    auto* rowView = dynamic_cast<ChannelsBarRowView*>(view);
    // The row is checked against the list before it is used as an index, and a widget of another
    // type is left as it is.
    if (!rowView || row < 0 || row >= m_displayedChannels.size())
        return;
    const auto& channel = m_displayedChannels[row];
    rowView->setChannel(channel, channel->layer(), m_workspace);
}

void ChannelsBar::didRemoveRow(RowTableView&, QWidget* view, int)
{
    // A row widget leaving the table lets go of its channel, layer and workspace, so it does not
    // go on following them.
    if (auto* rowView = dynamic_cast<ChannelsBarRowView*>(view))
        rowView->setChannel(nullptr, nullptr, nullptr);
}

void ChannelsBar::selectionDidChange(RowTableView& table)
{
    // Done before the user default is read, since the button depends on the selection whether or
    // not a click also selects content.
    updateRemoveButton();
    const IndexSet& rows = table.selectedRowIndexes();
    if (!UserDefaults::standard().boolForKey(SetSelectionOnClick) || rows.isEmpty())
        return;
    const auto layer = this->layer();
    if (!layer || !m_workspace)
        return;
    // These starting values give way to the first range. Channels covering 2 to 5 and 4 to 9 give
    // start 2 and end 9, a selection at 2 of length 7 that spans them all.
    double start = std::numeric_limits<double>::max();
    double end = 0;
    for (IndexSet::Index row : rows) {
        if (qsizetype(row) >= m_displayedChannels.size())
            continue;
        const _NSDoubleRange range = m_displayedChannels[qsizetype(row)]->range();
        start = std::min(start, range.location);
        end = std::max(end, range.end());
    }
    m_workspace->setSelectionRange({start, end - start});
    layer->setSelectionRangeChannelIndexes(rows);
}

bool ChannelsBar::keyPressed(RowTableView&, QKeyEvent* event)
{
    // The Delete key, should it reach the table as a key: the same command,
    // with the same check.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        performAction(QStringLiteral("delete:"), {});
        return true;
    }
    return false;
}

bool ChannelsBar::beginDrag(RowTableView& table, const IndexSet& rows)
{
    std::vector<std::shared_ptr<Channel>> channels;
    for (IndexSet::Index row : rows)
        if (qsizetype(row) < m_displayedChannels.size())
            channels.push_back(m_displayedChannels[qsizetype(row)]);
    // Without channels, or when the pasteboard does not take them, no drag is started.
    if (channels.empty() || !Pasteboard::drag()->writeObjects(channels))
        return false;
    const QRect first = table.rectOfRow(int(rows.firstIndex()));
    const QPoint pointer = table.viewport()->mapFromGlobal(QCursor::pos());
    // The last argument is the pointer's offset from the first dragged row, so the image stays
    // under the pointer where it was grabbed: pointer y 70 with the row's top at 44 gives 26.
    DragBridge::runDrag(&table, table.dragImageForRows(rows), pointer - first.topLeft());
    return true;
}

void ChannelsBar::contextMenuRequested(RowTableView& table, int, const QPoint& globalPos)
{
    // The rows are taken now, while the clicked row is known.
    const IndexSet rows = channelIndexesForAction();
    auto* menu = new QMenu(&table);
    // popup returns at once, so the menu lives on the heap and deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList actions = {QStringLiteral("toggleEnabled:"), QStringLiteral("duplicate:"), QStringLiteral("delete:")};
    for (const QString& action : actions) {
        // Dropping the colon turns the action into its key: "delete:" becomes
        // ChannelsBar_menu_delete.
        QAction* item = menu->addAction(QBLLocalizedString(QStringLiteral("ChannelsBar_menu_") + action.chopped(1)));
        QBLExtension::applyValidation(*item, validateOn(action, rows));
        // The rows are captured by value, so the item acts on what was clicked even if the
        // selection changes while the menu is open.
        connect(item, &QAction::triggered, this, [this, action, rows] { performOn(action, rows); });
    }
    menu->popup(globalPos);
}
