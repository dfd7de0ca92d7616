/*
 * Shows the current workspace's selection as three editable time fields and starts analyses over
 * that range. Observation is nested: the document's workspace list, each workspace's current flag,
 * then the current workspace's selection and layers, whose own current flags are watched in turn.
 * A change in any of these ends in update(), which reads the range back from the workspace, so the
 * fields are a view of it and hold no range of their own. Typed values go the other way, through
 * itemChanged(). Format, rate, tempo and meter reach the fields through m_binding, whose
 * connections live in a separate set.
 */
#include "project/popovers/SelectionRangePopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/window/ClockControl.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

QBL_REGISTER_CLASS(SelectionRangePopoverContent, PopoverContent);

namespace {

// The key is appended to the class name, so "location" looks up
// SelectionRangePopoverContent_location.
QString selectionRangeText(const char* key)
{
    return QBLLocalizedString(QStringLiteral("SelectionRangePopoverContent_") + QLatin1String(key));
}

}  // namespace

SelectionRangePopoverContent::SelectionRangePopoverContent() = default;

SelectionRangePopoverContent::~SelectionRangePopoverContent()
{
    // The handlers capture this, and members declared after the sets, such as the layer mirror,
    // are destroyed before them. Clearing here drops the connections while everything a handler
    // touches still exists.
    m_observations.clear();
    m_formatObservations.clear();
}

QWidget* SelectionRangePopoverContent::loadView()
{
    auto* view = new QWidget;
    view->resize(236, 150);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(4);
    m_locationText = new TimeField(view);
    m_lengthText = new TimeField(view);
    m_endText = new TimeField(view);
    form->addRow(selectionRangeText("location"), m_locationText);
    form->addRow(selectionRangeText("length"), m_lengthText);
    form->addRow(selectionRangeText("end"), m_endText);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_analyzeButton = new QToolButton(view);
    m_analyzeButton->setText(selectionRangeText("analyzeMenu"));
    m_analyzeButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_analyzeButton);
    m_analyzeItem = menu->addAction(selectionRangeText("analyzeNoLayer"));
    QObject::connect(m_analyzeItem, &QAction::triggered, this, [this] { analyze(); });
    // The title names the layer current when the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] {
        // Evaluated at each opening, so the item needs no observation of its own to keep up with
        // the current layer.
        const ActionValidation validation = validateAnalyze();
        m_analyzeItem->setEnabled(validation.enabled);
        if (validation.title)
            m_analyzeItem->setText(*validation.title);
    });
    m_analyzeButton->setMenu(menu);
    m_analyzeAllButton = new QPushButton(selectionRangeText("analyzeAllLayers"), view);
    m_closeButton = new QPushButton(selectionRangeText("close"), view);
    buttons->addWidget(m_analyzeButton);
    buttons->addWidget(m_analyzeAllButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    column->addLayout(buttons);

    // The handler passes its own field along because itemChanged() tells the three apart by
    // pointer.
    for (TimeField* field : {m_locationText.data(), m_lengthText.data(), m_endText.data()}) {
        m_binding.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
    connect(m_analyzeAllButton, &QPushButton::clicked, this, [this] { analyzeAllLayers(); });
    // Close commits a typed value, as Escape does.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { close(); });
    // As wide as the buttons need in the style in use.
    const QSize hint = view->sizeHint();
    // 236 by 150 is the floor: a hint of 300 by 120 gives 300 by 150.
    view->resize(std::max(236, hint.width()), std::max(150, hint.height()));
    // Settings go in before values, so that update() formats the range with the current layer's
    // rate.
    updateFormatters();
    update();
    return view;
}

// ---- observation

std::shared_ptr<Workspace> SelectionRangePopoverContent::currentWorkspace() const
{
    // The weak document is locked at each call; one that has gone reads the same as one without a
    // current workspace.
    const auto document = this->document();
    return document ? document->currentWorkspace() : nullptr;
}

void SelectionRangePopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    const auto old = this->document();
    if (old == document && (document || m_document.expired()))
        return;
    // The binding keeps its connections in m_formatObservations, which this clear does not reach,
    // hence the two explicit nullptr calls below.
    m_observations.clear();
    m_workspaces.clear();
    m_layers.clear();
    m_observedCurrent.reset();
    m_binding.setDocument(nullptr);
    m_binding.setWorkspace(nullptr);
    m_document = document;
    if (!document)
        return;
    // The mirror has to match the list before the first change arrives, since apply() works out
    // the removed and inserted workspaces against it.
    m_workspaces.reset(document->workspaces());
    std::weak_ptr<Document> weak = document;
    m_observations.connect(document.get(), &Document::workspacesChanged, [this, weak](const ToManyChange& change) {
        const auto document = weak.lock();
        if (!document)
            return;
        const auto delta = m_workspaces.apply(change, document->workspaces());
        for (const auto& workspace : delta.removed)
            endObservingWorkspace(workspace);
        for (const auto& workspace : delta.inserted)
            beginObservingWorkspace(workspace);
        update();
    });
    for (const auto& workspace : document->workspaces())
        beginObservingWorkspace(workspace);
    // The connections above report changes of the flag, not its present state, so the workspace
    // that is already current is picked up by hand.
    if (const auto current = document->currentWorkspace())
        beginObservingCurrentWorkspace(current);
    m_binding.setDocument(document);
}

void SelectionRangePopoverContent::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    std::weak_ptr<Workspace> weak = workspace;
    m_observations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto workspace = weak.lock())
            workspaceCurrentChanged(workspace);
    });
}

void SelectionRangePopoverContent::endObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // The current workspace also has the shared scope, its layers' scopes and the binding
    // attached, none of which the removal below would reach.
    if (m_observedCurrent.lock() == workspace)
        endObservingCurrentWorkspace(workspace);
    m_observations.removeAll(workspace.get());
}

void SelectionRangePopoverContent::workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace)
{
    // The two workspaces of a switch may report in either order. If the new one comes first, the
    // old is released here and its own later report matches neither branch; if the old one comes
    // first, the else branch releases it.
    if (workspace->isCurrent()) {
        if (const auto old = m_observedCurrent.lock(); old && old != workspace)
            endObservingCurrentWorkspace(old);
        beginObservingCurrentWorkspace(workspace);
        // The fields take the new workspace's rate, tempo and meter at once.
        updateFormatters();
    } else if (m_observedCurrent.lock() == workspace) {
        endObservingCurrentWorkspace(workspace);
    }
    update();
}

void SelectionRangePopoverContent::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Its "current" stays in the workspace's own scope; its selection and
    // layer list go into the scope of the current workspace, so that
    // leaving it never drops the connection that reports the leaving.
    m_observedCurrent = workspace;
    std::weak_ptr<Workspace> weak = workspace;
    // The key is the member's address, not the workspace pointer; endObservingCurrentWorkspace()
    // must use the same key to drop the scope.
    ObservationScope& scope = m_observations.scope(&m_observedCurrent);
    scope.connect(workspace.get(), &Workspace::selectionRangeChanged, [this] { update(); });
    scope.connect(workspace.get(), &Workspace::layersChanged, [this, weak](const ToManyChange& change) {
        const auto workspace = weak.lock();
        if (!workspace)
            return;
        const auto delta = m_layers.apply(change, workspace->layers());
        for (const auto& layer : delta.removed)
            endObservingLayer(layer.get());
        for (const auto& layer : delta.inserted)
            beginObservingLayer(layer);
        update();
    });
    m_layers.reset(workspace->layers());
    for (const auto& layer : workspace->layers())
        beginObservingLayer(layer);
    // The master layer is watched apart from the m_layers mirror, so its release in
    // endObservingCurrentWorkspace() is also written out separately. Keep the two paired.
    if (const auto master = workspace->masterLayer())
        beginObservingLayer(master);
    m_binding.setWorkspace(workspace);
}

void SelectionRangePopoverContent::endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // The mirror records which layers were observed, so it is walked before it is cleared.
    for (const auto& layer : m_layers.objects())
        endObservingLayer(layer.get());
    if (const auto master = workspace->masterLayer())
        endObservingLayer(master.get());
    m_layers.clear();
    m_observations.removeAll(&m_observedCurrent);
    m_observedCurrent.reset();
    m_binding.setWorkspace(nullptr);
}

void SelectionRangePopoverContent::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    if (!layer)
        return;
    std::weak_ptr<Layer> weak = layer;
    // A layer that becomes current brings a new sample rate; one that stops being current merely
    // refreshes the values.
    m_observations.connect(layer.get(), &Layer::currentChanged, [this, weak] {
        const auto layer = weak.lock();
        if (layer && layer->isCurrent())
            updateFormatters();
        update();
    });
}

void SelectionRangePopoverContent::endObservingLayer(const Layer* layer)
{
    m_observations.removeAll(layer);
}

// ---- fields

void SelectionRangePopoverContent::updateFormatters()
{
    const auto workspace = currentWorkspace();
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    // The binding follows a workspace once this object observes it as current. Otherwise it would
    // hold connections that endObservingCurrentWorkspace() has no occasion to drop.
    if (workspace && m_observedCurrent.lock() == workspace)
        m_binding.setWorkspace(workspace);
    m_binding.setSampleRate(layer ? layer->sampleRate() : 0);
}

void SelectionRangePopoverContent::update()
{
    // The field pointers are null until loadView() has made them.
    if (!isViewLoaded())
        return;
    const auto workspace = currentWorkspace();
    // Without a workspace the three fields fall back to an empty range.
    const _NSDoubleRange range = workspace ? workspace->selectionRange() : _NSDoubleRange{};
    m_locationText->setDoubleValue(range.location);
    m_lengthText->setDoubleValue(range.length);
    m_endText->setDoubleValue(range.end());
}

void SelectionRangePopoverContent::itemChanged(QObject* sender)
{
    const auto workspace = currentWorkspace();
    if (!workspace || !sender)
        return;
    // Location moves the selection and keeps its length, while the other two fields keep its
    // start. From location 10 and length 5, typing 12 as location gives 12 and 5, typing 8 as
    // length gives 10 and 8, and typing 20 as end gives 10 and 10.
    const _NSDoubleRange range = workspace->selectionRange();
    if (sender == m_locationText)
        workspace->setSelectionRange({m_locationText->doubleValue(), range.length});
    else if (sender == m_lengthText)
        workspace->setSelectionRange({range.location, m_lengthText->doubleValue()});
    else if (sender == m_endText)
        workspace->setSelectionRange({range.location, m_endText->doubleValue() - range.location});
    // A setter that clamped or refused shows what the workspace holds.
    update();
}

// ---- analyses

ActionValidation SelectionRangePopoverContent::validateAnalyze() const
{
    ActionValidation validation;
    const auto workspace = currentWorkspace();
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    validation.enabled = layer != nullptr;
    // A title is set in both cases, so the text of a layer that is no longer current does not
    // linger on the disabled item.
    validation.title = layer ? cocoaFormat(selectionRangeText("analyze"), layer->name()) : selectionRangeText("analyzeNoLayer");
    return validation;
}

void SelectionRangePopoverContent::analyze()
{
    const auto workspace = currentWorkspace();
    // Checked again although the menu validates, since analyze() is public and can be called
    // without the menu.
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    if (!layer)
        return;
    const _NSDoubleRange range = workspace->selectionRange();
    // Analyses take start and end rather than location and length: a selection at 10 of length 5
    // is passed as 10 and 15.
    QVariantMap instructions{{QStringLiteral("start"), range.location}, {QStringLiteral("end"), range.end()}};
    const IndexSet channels = layer->selectionRangeChannelIndexes();
    // The key is left out when no channel is singled out, so an empty set is not handed on as a
    // choice of channels.
    if (channels.count() != 0)
        instructions.insert(QStringLiteral("channelIndexes"), QVariant::fromValue(channels));
    layer->analyzeWithInstructions(instructions);
}

void SelectionRangePopoverContent::analyzeAllLayers()
{
    const auto workspace = currentWorkspace();
    if (!workspace)
        return;
    const _NSDoubleRange range = workspace->selectionRange();
    workspace->analyzeWithInstructions({{QStringLiteral("start"), range.location}, {QStringLiteral("end"), range.end()}});
}
