#include "project/bars/DestinationBarPopoverContent.h"

#include "project/bars/DestinationBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

QBL_REGISTER_CLASS(DestinationBarPopoverContent, BarPopoverContent);

using namespace barpopover;

DestinationBarPopoverContent::DestinationBarPopoverContent() = default;
DestinationBarPopoverContent::~DestinationBarPopoverContent() = default;

DestinationBar* DestinationBarPopoverContent::destinationBar() const { return qobject_cast<DestinationBar*>(bar()); }

QWidget* DestinationBarPopoverContent::loadView()
{
    auto* view = new QWidget;
    waveformTypePopup = popup({{QStringLiteral("Minimum and maximum"), QStringLiteral("QBLMinMaxWaveform")},
                               {QStringLiteral("Magnitude"), QStringLiteral("QBLMagnitudeWaveform")},
                               {QStringLiteral("RMS"), QStringLiteral("QBLRMSWaveform")},
                               {QStringLiteral("Mean"), QStringLiteral("QBLMeanWaveform")}});
    waveformStylePopup = popup({{QStringLiteral("Solid"), QStringLiteral("solid")},
                                {QStringLiteral("Line"), QStringLiteral("line")},
                                {QStringLiteral("Outline"), QStringLiteral("outline")},
                                {QStringLiteral("Filled"), QStringLiteral("filled")}});
    rectifiedButton = checkBox(QStringLiteral("Rectified"));
    rulerButton = checkBox(QStringLiteral("Rulers"));
    gridButton = checkBox(QStringLiteral("Grid"));
    backgroundLayersButton = checkBox(QStringLiteral("Background layers"));
    snappingPopup = popup({{QStringLiteral("Off"), QStringLiteral("off")},
                           {QStringLiteral("Soft"), QStringLiteral("soft")},
                           {QStringLiteral("Hard"), QStringLiteral("hard")}});
    snappingLayersPopup = popup({{QStringLiteral("Destination layer"), 0}, {QStringLiteral("All layers"), 1}});
    const Items labelTypes{{QStringLiteral("Markers"), QStringLiteral("marker")}, {QStringLiteral("Regions"), QStringLiteral("region")},
                           {QStringLiteral("Slices"), QStringLiteral("slice")}, {QStringLiteral("Loops"), QStringLiteral("loop")},
                           {QStringLiteral("Tracks"), QStringLiteral("track")}, {QStringLiteral("Indexes"), QStringLiteral("index")},
                           {QStringLiteral("Cues"), QStringLiteral("cue")}, {QStringLiteral("Chapters"), QStringLiteral("chapter")},
                           {QStringLiteral("Takes"), QStringLiteral("take")}, {QStringLiteral("Notes"), QStringLiteral("note")},
                           {QStringLiteral("Sync"), QStringLiteral("sync")}, {QStringLiteral("Events"), QStringLiteral("event")}};
    for (const auto& [title, type] : labelTypes)
        displayLabelButtons << checkBox(title, type.toString());
    const Items targets{{QStringLiteral("Zero crossings"), QStringLiteral("zeroCross")},
                        {QStringLiteral("Time units"), QStringLiteral("timeUnit")},
                        {QStringLiteral("Grid"), QStringLiteral("grid")},
                        {QStringLiteral("Smart edits"), QStringLiteral("smartEdit")}};
    for (const auto& [title, target] : targets)
        snapButtons << checkBox(title, target.toString());
    for (const auto& [title, type] : labelTypes)
        snapButtons << checkBox(title, type.toString());
    closeButton = new QPushButton(QStringLiteral("Close"));

    // Two columns: what is drawn, snapping.
    auto* columns = new QHBoxLayout(view);
    columns->setSizeConstraint(QLayout::SetMinimumSize);
    columns->setContentsMargins(14, 12, 14, 12);
    columns->setSpacing(20);
    auto* first = new QVBoxLayout;
    auto* second = new QVBoxLayout;
    for (QVBoxLayout* column : {first, second}) {
        column->setSpacing(4);
        columns->addLayout(column);
    }
    const auto row = [](QVBoxLayout* column, const QString& title, QWidget* control) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(title));
        line->addWidget(control, 1);
        column->addLayout(line);
    };
    first->addWidget(heading(QStringLiteral("Waveform")));
    row(first, QStringLiteral("Type:"), waveformTypePopup);
    row(first, QStringLiteral("Style:"), waveformStylePopup);
    first->addWidget(rectifiedButton);
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("Show")));
    first->addLayout(grid({rulerButton, gridButton, backgroundLayersButton}, 1));
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("Labels")));
    first->addLayout(grid(displayLabelButtons, 2));
    first->addStretch(1);

    second->addWidget(heading(QStringLiteral("Snapping")));
    row(second, QStringLiteral("Mode:"), snappingPopup);
    row(second, QStringLiteral("Snap to:"), snappingLayersPopup);
    second->addLayout(grid(snapButtons, 2));
    second->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    second->addLayout(buttons);

    // User actions only: update() sets the controls without writing back.
    for (QComboBox* box : {waveformTypePopup, waveformStylePopup, snappingPopup, snappingLayersPopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : {rectifiedButton, rulerButton, gridButton, backgroundLayersButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : displayLabelButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { labelTypeButtonChanged(box); });
    for (QCheckBox* box : snapButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { snapButtonChanged(box); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    view->adjustSize();
    return view;
}

void DestinationBarPopoverContent::awakeFromNib()
{
    BarPopoverContent::awakeFromNib();
    update();
}

void DestinationBarPopoverContent::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    m_observation.clear();
    BarPopoverContent::setBar(bar);
    auto* destination = qobject_cast<DestinationBar*>(bar);
    if (!destination)
        return;
    for (auto signal : {&DestinationBar::showRulerChanged, &DestinationBar::showGridChanged,
                        &DestinationBar::showBackgroundLayersChanged, &DestinationBar::snapChanged})
        m_observation.connect(destination, signal, [this] { update(); });
    for (auto signal : {&DestinationBar::labelTypesAdded, &DestinationBar::labelTypesRemoved})
        m_observation.connect(destination, signal, [this] { update(); });
}

void DestinationBarPopoverContent::update()
{
    const DestinationBar* b = destinationBar();
    if (!b || !waveformTypePopup)
        return;
    select(waveformTypePopup, b->waveformType());
    select(waveformStylePopup, b->waveformStyle());
    rectifiedButton->setChecked(b->rectified());
    for (QCheckBox* box : displayLabelButtons)
        box->setChecked(b->memberOfLabelTypes(box->property(RepresentedObject).toString()));
    rulerButton->setChecked(b->showRuler());
    gridButton->setChecked(b->showGrid());
    backgroundLayersButton->setChecked(b->showBackgroundLayers());
    select(snappingPopup, b->snap());
    select(snappingLayersPopup, b->snapToAllLayers() ? 1 : 0);
    for (QCheckBox* box : snapButtons)
        box->setChecked(b->memberOfSnapIdentifiers(box->property(RepresentedObject).toString()));
}

void DestinationBarPopoverContent::itemChanged(QObject* sender)
{
    DestinationBar* b = destinationBar();
    if (!b || !sender)
        return;
    const auto on = [sender] { return static_cast<QCheckBox*>(sender)->checkState() == Qt::Checked; };
    const auto data = [sender] { return static_cast<QComboBox*>(sender)->currentData(); };
    if (sender == waveformTypePopup)
        b->setWaveformType(data().toString());
    else if (sender == waveformStylePopup)
        b->setWaveformStyle(data().toString());
    else if (sender == rectifiedButton)
        b->setRectified(on());
    else if (sender == rulerButton)
        b->setShowRuler(on());
    else if (sender == gridButton)
        b->setShowGrid(on());
    else if (sender == backgroundLayersButton)
        b->setShowBackgroundLayers(on());
    else if (sender == snappingPopup)
        b->setSnap(data().toString());
    else if (sender == snappingLayersPopup) {
        if (const QVariant tag = data(); tag.isValid())
            b->setSnapToAllLayers(tag.toInt() == 1);
    }
}

void DestinationBarPopoverContent::labelTypeButtonChanged(QCheckBox* sender)
{
    if (DestinationBar* b = destinationBar()) {
        const QString type = sender->property(RepresentedObject).toString();
        sender->isChecked() ? b->addLabelTypesObject(type) : b->removeLabelTypesObject(type);
    }
}

void DestinationBarPopoverContent::snapButtonChanged(QCheckBox* sender)
{
    if (DestinationBar* b = destinationBar()) {
        const QString identifier = sender->property(RepresentedObject).toString();
        sender->isChecked() ? b->addSnapIdentifiersObject(identifier) : b->removeSnapIdentifiersObject(identifier);
    }
}
