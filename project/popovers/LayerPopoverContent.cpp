/*
 * Builds the inspector of one layer and keeps its controls and the layer in step. loadView()
 * creates the controls and awakeFromNib() wires them, so it has to run second. Edits reach the
 * layer through itemChanged(), or through sliderMoved() for the level, and the key observations
 * made in setLayer() bring changed values back through the update methods, which read the layer
 * and don't write to it. A level drag spans several calls: m_suspendedLayer holds the layer whose
 * undo is suspended until endSuspendedUndo() releases it.
 */
#include "project/popovers/LayerPopoverContent.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/popovers/PopoverFields.h"
#include "project/popovers/PopoverTitleView.h"
#include "project/window/ClockControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

QBL_REGISTER_CLASS(LayerPopoverContent, PopoverContent);

namespace {

// Prefixes the key, so "level" looks up "LayerPopoverContent_level".
QString layerText(const char* key) { return QBLLocalizedString(QStringLiteral("LayerPopoverContent_") + QLatin1String(key)); }

// The strings are the values stored in the layer and also the endings of the menu's localization
// keys. "add" has to stay first, because updateLayering() shows index 0 for a layer whose type
// can't be chosen.
const QStringList& layeringTypes()
{
    static const QStringList types{QStringLiteral("add"), QStringLiteral("subtract"), QStringLiteral("ring")};
    return types;
}

}  // namespace

LayerPopoverContent::LayerPopoverContent() = default;

LayerPopoverContent::~LayerPopoverContent()
{
    // The view goes after this body: its slider must not call back here.
    if (m_levelSlider)
        m_levelSlider->setDelegate(nullptr);
    // With the delegate cleared, the end of a drag is no longer reported here, so a layer that
    // outlives the popover would keep its undo suspended without this call.
    endSuspendedUndo();
}

QWidget* LayerPopoverContent::loadView()
{
    // The view has no parent, so it belongs to the caller; the controls are its descendants and go
    // with it.
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);

    auto* title = new PopoverTitleView(view);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 8, 12, 9);
    m_enabledButton = new QCheckBox(title);
    m_enabledButton->setToolTip(layerText("enabled_tooltip"));
    m_nameText = new QLineEdit(title);
    m_nameText->setPlaceholderText(layerText("name_placeholder"));
    titleRow->addWidget(m_enabledButton);
    titleRow->addWidget(m_nameText, 1);
    column->addWidget(title);

    // Four columns: the popups and the slider span the last three, while the two spacings share
    // row 3 as label, field, label, field. Only the field columns stretch.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    auto label = [view](const char* key) {
        auto* l = new QLabel(layerText(key), view);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    m_colorPopup = new QComboBox(view);
    m_layeringTypePopup = new QComboBox(view);
    // The item shows the localized title but carries the raw type as data. Reading and writing go
    // through the data, so a translation can't end up in the layer.
    for (const QString& type : layeringTypes())
        m_layeringTypePopup->addItem(QBLLocalizedString(QStringLiteral("LayerPopoverContent_layering_") + type), type);
    m_levelSlider = new QBLSlider(Qt::Horizontal, view);
    // Up to +6 dB.
    m_levelSlider->setMinValue(0);
    m_levelSlider->setMaxValue(2);
    m_preSpacingText = new TimeField(view);
    m_postSpacingText = new TimeField(view);
    grid->addWidget(label("color"), 0, 0);
    grid->addWidget(m_colorPopup, 0, 1, 1, 3);
    grid->addWidget(label("layering"), 1, 0);
    grid->addWidget(m_layeringTypePopup, 1, 1, 1, 3);
    grid->addWidget(label("level"), 2, 0);
    grid->addWidget(m_levelSlider, 2, 1, 1, 3);
    grid->addWidget(label("preSpacing"), 3, 0);
    grid->addWidget(m_preSpacingText, 3, 1);
    grid->addWidget(label("postSpacing"), 3, 2);
    grid->addWidget(m_postSpacingText, 3, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 4, 14, 0);
    m_flattenButton = new QPushButton(layerText("flatten"), view);
    m_analyzeButton = new QPushButton(layerText("analyze"), view);
    m_analyzeSelectionButton = new QPushButton(layerText("analyzeSelection"), view);
    m_closeButton = new QPushButton(layerText("close"), view);
    // In a dialog, an auto-default button can be pressed by Return, so finishing a name with
    // Return could flatten the layer.
    for (QPushButton* button : {m_flattenButton.data(), m_analyzeButton.data(), m_analyzeSelectionButton.data(),
                                m_closeButton.data()})
        button->setAutoDefault(false);
    buttons->addWidget(m_flattenButton);
    buttons->addWidget(m_analyzeButton);
    buttons->addWidget(m_analyzeSelectionButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    column->addLayout(buttons);
    view->adjustSize();
    return view;
}

// Uses the controls without null checks, so they have to exist already. The check box and popups
// are connected through clicked and activated, which Qt emits for user actions only; the update
// methods can therefore set them without writing back to the layer.
void LayerPopoverContent::awakeFromNib()
{
    m_levelSlider->setDelegate(this);
    m_levelSlider->setUsesTip(true);
    for (TimeField* field : {m_preSpacingText.data(), m_postSpacingText.data()}) {
        // Spacings are lengths: bars and beats count from 0.
        field->formatter().setIsPosition(false);
        m_timeFields.addField(field);
        connect(field, &TimeField::valueCommitted, this, [this, field] { itemChanged(field); });
    }
    connect(m_enabledButton, &QCheckBox::clicked, this, [this] { itemChanged(m_enabledButton); });
    // editingFinished also comes when the field merely loses focus. setText() clears the modified
    // flag, so only text the user typed is written.
    connect(m_nameText, &QLineEdit::editingFinished, this, [this] {
        if (m_nameText->isModified())
            itemChanged(m_nameText);
    });
    for (QComboBox* popup : {m_colorPopup.data(), m_layeringTypePopup.data()})
        connect(popup, &QComboBox::activated, this, [this, popup] { itemChanged(popup); });
    connect(m_flattenButton, &QPushButton::clicked, this, &LayerPopoverContent::flatten);
    connect(m_analyzeButton, &QPushButton::clicked, this, &LayerPopoverContent::analyze);
    connect(m_analyzeSelectionButton, &QPushButton::clicked, this, &LayerPopoverContent::analyzeSelection);
    connect(m_closeButton, &QPushButton::clicked, this, &PopoverContent::close);
}

// ---- the model

void LayerPopoverContent::setDocument(const std::shared_ptr<Document>& document)
{
    m_document = document;
    m_timeFields.setDocument(document);
}

void LayerPopoverContent::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Observations are removed by the old workspace's pointer, so this comes before the member is
    // replaced. Setting the same workspace again leaves one connection, not two.
    if (m_workspace)
        m_observations.removeAll(m_workspace.get());
    m_workspace = workspace;
    m_timeFields.setWorkspace(workspace);
    // Whether the layer is the first one follows the order of the layers.
    if (workspace)
        m_observations.connect(workspace.get(), &Workspace::layersChanged, [this] { updateLayering(); });
}

void LayerPopoverContent::setLayer(const std::shared_ptr<Layer>& layer)
{
    // Setting the same layer again neither doubles its observations nor interrupts a drag.
    if (layer == m_layer)
        return;
    // A drag in progress must not leave the layer it leaves without undo.
    endSuspendedUndo();
    if (m_layer)
        m_observations.removeAll(m_layer.get());
    // The colorTitles observation is filed under nullptr, not under the layer. Without this line,
    // another one would pile up with each change of layer.
    m_observations.removeAll(nullptr);
    m_layer = layer;
    if (!layer)
        return;
    Layer* l = layer.get();
    m_observations.observeKey(l, "enabled", [this] { updateEnabled(); });
    m_observations.observeKey(l, "name", [this] { updateName(); });
    m_observations.observeKey(l, "colorIndex", [this] { updateColors(); });
    m_observations.observeKey(l, "level", [this] { updateLevel(); });
    m_observations.observeKey(l, "layeringType", [this] { updateLayering(); });
    m_observations.observeKey(l, "preSpacing", [this] { updateSpacing(m_preSpacingText); });
    m_observations.observeKey(l, "postSpacing", [this] { updateSpacing(m_postSpacingText); });
    m_observations.scope(nullptr).observeDefault(QStringLiteral("colorTitles"), [this] { updateColors(); });
    modelChanged();
}

// False without a layer too, as qobject_cast passes null through. For a master layer the name,
// color, layering type and level are locked, while the enabled state and the spacings stay
// editable.
bool LayerPopoverContent::isMaster() const { return qobject_cast<MasterLayer*>(m_layer.get()) != nullptr; }

void LayerPopoverContent::update()
{
    if (!m_layer || !isViewLoaded())
        return;
    m_timeFields.setSampleRate(m_layer->sampleRate());
    updateEnabled();
    updateName();
    updateColors();
    updateLayering();
    updateLevel();
    updateSpacing(m_preSpacingText);
    updateSpacing(m_postSpacingText);
}

// Like the other update methods, it checks its control itself: an observation can fire before the
// view is loaded.
void LayerPopoverContent::updateEnabled()
{
    if (m_layer && m_enabledButton)
        m_enabledButton->setChecked(m_layer->isEnabled());
}

void LayerPopoverContent::updateName()
{
    if (!m_layer || !m_nameText)
        return;
    m_nameText->setText(m_layer->name());
    m_nameText->setReadOnly(isMaster());
}

void LayerPopoverContent::updateColors()
{
    if (!m_layer || !m_colorPopup)
        return;
    // The index is unsigned and may not fit a popup row: 3 is passed on as 3, but 2147483648
    // becomes -1.
    const quint64 index = m_layer->colorIndex();
    PopoverFields::fillColorPopup(*m_colorPopup, index <= quint64(INT_MAX) ? qint64(index) : -1);
    m_colorPopup->setEnabled(!isMaster());
}

void LayerPopoverContent::updateLayering()
{
    if (!m_layer || !m_layeringTypePopup)
        return;
    const auto workspace = m_layer->workspace();
    // The master layer and the first layer of a workspace have no choice of type. A layer moved
    // from index 1 to 0 gets a disabled popup showing "add", but its stored type is untouched and
    // reappears when it moves back. A layer without a workspace doesn't count as first.
    const bool enabled = !isMaster() && !(workspace && workspace->indexOfObjectInLayers(m_layer.get()) == 0);
    m_layeringTypePopup->setEnabled(enabled);
    if (enabled)
        QBLExtension::selectItemWithData(*m_layeringTypePopup, m_layer->layeringType());
    else
        m_layeringTypePopup->setCurrentIndex(0);
}

void LayerPopoverContent::updateLevel()
{
    if (!m_layer || !m_levelSlider)
        return;
    m_levelSlider->setEnabled(!isMaster());
    m_levelSlider->setDoubleValue(m_layer->level());
}

void LayerPopoverContent::updateSpacing(TimeField* field)
{
    if (!m_layer || !field)
        return;
    field->setDoubleValue(field == m_preSpacingText ? m_layer->preSpacing() : m_layer->postSpacing());
}

// ---- writes

void LayerPopoverContent::itemChanged(QObject* sender)
{
    if (!m_layer || !sender)
        return;
    // The color popup's row number is written as the color index, so its rows must follow the
    // index order. A popup with no current item has index -1, matches no branch and writes
    // nothing; cast to quint64 it would become a huge index.
    if (sender == m_enabledButton)
        m_layer->setEnabled(m_enabledButton->isChecked());
    else if (sender == m_nameText)
        m_layer->setName(m_nameText->text());
    else if (sender == m_colorPopup && m_colorPopup->currentIndex() >= 0)
        m_layer->setColorIndex(quint64(m_colorPopup->currentIndex()));
    else if (sender == m_layeringTypePopup && m_layeringTypePopup->currentIndex() >= 0)
        m_layer->setLayeringType(m_layeringTypePopup->currentData().toString());
    else if (sender == m_preSpacingText)
        m_layer->setPreSpacing(m_preSpacingText->doubleValue());
    else if (sender == m_postSpacingText)
        m_layer->setPostSpacing(m_postSpacingText->doubleValue());
}

void LayerPopoverContent::flatten()
{
    // A layer that left its workspace has nothing to flatten into.
    if (m_layer && m_layer->workspace())
        m_layer->flatten();
}

void LayerPopoverContent::analyze()
{
    if (m_layer && m_layer->workspace())
        m_layer->analyzeWithInstructions({});
}

// Passes the selection as start and end instead of location and length: location 10 and length 5
// give 10 and 15. An empty selection is passed on with both equal.
void LayerPopoverContent::analyzeSelection()
{
    const auto workspace = m_layer ? m_layer->workspace() : nullptr;
    if (!workspace)
        return;
    const auto range = workspace->selectionRange();
    m_layer->analyzeWithInstructions({{QStringLiteral("start"), range.location},
                                      {QStringLiteral("end"), range.location + range.length}});
}

// ---- the level slider

void LayerPopoverContent::sliderMoved(QBLSlider* slider)
{
    if (!m_layer || slider != m_levelSlider)
        return;
    // In a drag from 1 through 1.2 to 1.5, only the step to 1.2 registers undo, so undoing returns
    // to 1. Suspending before this call would lose that step.
    m_layer->setLevel(slider->floatValue());
    // The first move registered the level from before the drag; the rest
    // of the drag registers nothing.
    m_layer->setSuspendUndo(true);
    m_suspendedLayer = m_layer;
}

void LayerPopoverContent::sliderDidEndMoving(QBLSlider*) { endSuspendedUndo(); }

// Works on the layer the drag began with, even if another is being set. The reference is weak, so
// a layer deleted during the drag is skipped, and without a drag the call does nothing.
void LayerPopoverContent::endSuspendedUndo()
{
    if (const auto layer = m_suspendedLayer.lock())
        layer->setSuspendUndo(false);
    m_suspendedLayer.reset();
}

std::optional<QString> LayerPopoverContent::tipTextForSlider(QBLSlider* slider) { return levelTip(slider->floatValue()); }

// Converts the linear level to decibels: 2 gives about +6.02, 1 gives 0 and 0.5 about -6.02. Zero
// has its own text because its logarithm is minus infinity.
QString LayerPopoverContent::levelTip(double level)
{
    if (level == 0)
        return layerText("levelTipSilence");
    return cocoaFormat(layerText("levelTip"), 20 * std::log10(level));
}
