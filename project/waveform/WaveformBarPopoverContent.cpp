#include "project/waveform/WaveformBarPopoverContent.h"

#include "platform/foundation/UserDefaults.h"
#include "project/waveform/WaveformBar.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

QBL_REGISTER_CLASS(WaveformBarPopoverContent, BarPopoverContent);

using namespace barpopover;

namespace {

const QString ScrubberStyle = QStringLiteral("scrubberStyle");

}  // namespace

WaveformBarPopoverContent::WaveformBarPopoverContent() = default;
WaveformBarPopoverContent::~WaveformBarPopoverContent() = default;

WaveformBar* WaveformBarPopoverContent::waveformBar() const { return qobject_cast<WaveformBar*>(bar()); }

QWidget* WaveformBarPopoverContent::loadView()
{
    auto* view = new QWidget;
    waveformTypePopup = popup({{QStringLiteral("Minimum and maximum"), QStringLiteral("QBLMinMaxWaveform")},
                               {QStringLiteral("Magnitude"), QStringLiteral("QBLMagnitudeWaveform")},
                               {QStringLiteral("RMS"), QStringLiteral("QBLRMSWaveform")},
                               {QStringLiteral("Mean"), QStringLiteral("QBLMeanWaveform")}});
    waveformStylePopup = popup({{QStringLiteral("Line"), QStringLiteral("line")},
                                {QStringLiteral("Outline"), QStringLiteral("outline")},
                                {QStringLiteral("Filled"), QStringLiteral("filled")},
                                {QStringLiteral("Solid"), QStringLiteral("solid")}});
    rectifiedButton = checkBox(QStringLiteral("Rectified"));
    const Items labelTypes{{QStringLiteral("Markers"), QStringLiteral("marker")}, {QStringLiteral("Slices"), QStringLiteral("slice")},
                           {QStringLiteral("Regions"), QStringLiteral("region")}, {QStringLiteral("Loops"), QStringLiteral("loop")},
                           {QStringLiteral("Tracks"), QStringLiteral("track")}, {QStringLiteral("Indexes"), QStringLiteral("index")},
                           {QStringLiteral("Cues"), QStringLiteral("cue")}, {QStringLiteral("Chapters"), QStringLiteral("chapter")},
                           {QStringLiteral("Takes"), QStringLiteral("take")}, {QStringLiteral("Notes"), QStringLiteral("note")},
                           {QStringLiteral("Sync"), QStringLiteral("sync")}, {QStringLiteral("Events"), QStringLiteral("event")}};
    for (const auto& [title, type] : labelTypes)
        displayLabelButtons << checkBox(title, type.toString());
    rulerButton = checkBox(QStringLiteral("Rulers"));
    gridButton = checkBox(QStringLiteral("Grid"));
    editsButton = checkBox(QStringLiteral("Edits"));
    backgroundLayersButton = checkBox(QStringLiteral("Background layers"));
    crosshairsButton = checkBox(QStringLiteral("Crosshairs"));
    snappingPopup = popup({{QStringLiteral("Off"), QStringLiteral("off")},
                           {QStringLiteral("Soft"), QStringLiteral("soft")},
                           {QStringLiteral("Hard"), QStringLiteral("hard")}});
    snappingLayersPopup = popup({{QStringLiteral("Current layer"), 0}, {QStringLiteral("All layers"), 1}});
    const Items targets{{QStringLiteral("Zero crossings"), QStringLiteral("zeroCross")},
                        {QStringLiteral("Time units"), QStringLiteral("timeUnit")},
                        {QStringLiteral("Grid"), QStringLiteral("grid")},
                        {QStringLiteral("Playhead"), QStringLiteral("playback")},
                        {QStringLiteral("Smart edits"), QStringLiteral("smartEdit")},
                        {QStringLiteral("Fades"), QStringLiteral("fade")},
                        {QStringLiteral("Automation"), QStringLiteral("automation")}};
    for (const auto& [title, target] : targets)
        snapButtons << checkBox(title, target.toString());
    for (const auto& [title, type] : labelTypes)
        snapButtons << checkBox(title, type.toString());
    playbackHeadButton = checkBox(QStringLiteral("Playhead"));
    playbackBarButton = checkBox(QStringLiteral("Playback bar"));
    playbackWhenStoppedButton = checkBox(QStringLiteral("Show when stopped"));
    autoscrollPopup = popup({{QStringLiteral("Off"), QStringLiteral("none")},
                             {QStringLiteral("Page"), QStringLiteral("paged")},
                             {QStringLiteral("Center"), QStringLiteral("centered")},
                             {QStringLiteral("Center on start"), QStringLiteral("onStart")},
                             {QStringLiteral("Center on stop"), QStringLiteral("onStop")},
                             {QStringLiteral("Center on start and stop"), QStringLiteral("onStartOnStop")}});
    // The scrubber's styles: 0 interpolated, 1 oversampled, 2 grains in three bands.
    scrubStyleMatrix = new QButtonGroup(view);
    const QStringList styles{QStringLiteral("Plain"), QStringLiteral("Smooth"), QStringLiteral("Bands")};
    for (int i = 0; i < styles.size(); ++i)
        scrubStyleMatrix->addButton(new QRadioButton(styles[i]), i);
    maximumScrubRatePopup = popup({{QStringLiteral("0.25\u00D7"), 25},
                                   {QStringLiteral("0.5\u00D7"), 50},
                                   {QStringLiteral("1\u00D7"), 100},
                                   {QStringLiteral("2\u00D7"), 200},
                                   {QStringLiteral("4\u00D7"), 400}});
    allowSeparateChannelSelectionButton = checkBox(QStringLiteral("Select channels separately"));
    allowSeparateChannelEditingButton = checkBox(QStringLiteral("Edit channels separately"));
    xLocationReferencePopup = popup({{QStringLiteral("Absolute"), QStringLiteral("absolute")},
                                     {QStringLiteral("From selection start"), QStringLiteral("selectionStart")},
                                     {QStringLiteral("From selection end"), QStringLiteral("selectionEnd")}});
    closeButton = new QPushButton(QStringLiteral("Close"));

    // Three columns: what is drawn, labels and playback, snapping.
    auto* columns = new QHBoxLayout(view);
    columns->setSizeConstraint(QLayout::SetMinimumSize);
    columns->setContentsMargins(14, 12, 14, 12);
    columns->setSpacing(20);
    auto* first = new QVBoxLayout;
    auto* second = new QVBoxLayout;
    auto* third = new QVBoxLayout;
    for (QVBoxLayout* column : {first, second, third}) {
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
    first->addLayout(grid({rulerButton, gridButton, editsButton, backgroundLayersButton, crosshairsButton}, 1));
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("Channels")));
    first->addWidget(allowSeparateChannelSelectionButton);
    first->addWidget(allowSeparateChannelEditingButton);
    first->addStretch(1);

    second->addWidget(heading(QStringLiteral("Labels")));
    second->addLayout(grid(displayLabelButtons, 2));
    second->addSpacing(8);
    second->addWidget(heading(QStringLiteral("Playback")));
    second->addLayout(grid({playbackHeadButton, playbackBarButton, playbackWhenStoppedButton}, 1));
    row(second, QStringLiteral("Autoscroll:"), autoscrollPopup);
    auto* scrub = new QHBoxLayout;
    scrub->addWidget(new QLabel(QStringLiteral("Scrubbing:")));
    for (QAbstractButton* button : scrubStyleMatrix->buttons())
        scrub->addWidget(button);
    scrub->addStretch(1);
    second->addLayout(scrub);
    row(second, QStringLiteral("Fastest scrub:"), maximumScrubRatePopup);
    second->addStretch(1);

    third->addWidget(heading(QStringLiteral("Snapping")));
    row(third, QStringLiteral("Mode:"), snappingPopup);
    row(third, QStringLiteral("Snap to:"), snappingLayersPopup);
    third->addLayout(grid(snapButtons, 2));
    third->addSpacing(8);
    row(third, QStringLiteral("X read-out:"), xLocationReferencePopup);
    third->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    third->addLayout(buttons);

    // User actions only: update() sets the controls without writing back.
    for (QComboBox* box : {waveformTypePopup, waveformStylePopup, snappingPopup, snappingLayersPopup, autoscrollPopup,
                           maximumScrubRatePopup, xLocationReferencePopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : {rectifiedButton, rulerButton, gridButton, editsButton, backgroundLayersButton, crosshairsButton,
                           playbackHeadButton, playbackBarButton, playbackWhenStoppedButton,
                           allowSeparateChannelSelectionButton, allowSeparateChannelEditingButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : displayLabelButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { labelTypeButtonChanged(box); });
    for (QCheckBox* box : snapButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { snapButtonChanged(box); });
    connect(scrubStyleMatrix, &QButtonGroup::idClicked, this, [this] { itemChanged(scrubStyleMatrix); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    // The popover takes the view's size.
    view->adjustSize();
    return view;
}

void WaveformBarPopoverContent::awakeFromNib()
{
    BarPopoverContent::awakeFromNib();
    update();
}

void WaveformBarPopoverContent::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    m_observation.clear();
    BarPopoverContent::setBar(bar);
    auto* waveformBar = qobject_cast<WaveformBar*>(bar);
    if (!waveformBar)
        return;
    for (auto signal : {&WaveformBar::labelTypesChanged, &WaveformBar::showRulerChanged, &WaveformBar::showGridChanged,
                        &WaveformBar::showEditsChanged, &WaveformBar::showBackgroundLayersChanged,
                        &WaveformBar::showCrosshairsChanged, &WaveformBar::snapChanged, &WaveformBar::autoscrollChanged,
                        &WaveformBar::allowSeparateChannelSelectionChanged,
                        &WaveformBar::allowSeparateChannelEditingChanged})
        m_observation.connect(waveformBar, signal, [this] { update(); });
}

void WaveformBarPopoverContent::update()
{
    const WaveformBar* b = waveformBar();
    if (!b || !waveformTypePopup)
        return;
    select(waveformTypePopup, b->waveformType());
    select(waveformStylePopup, b->waveformStyle());
    rectifiedButton->setChecked(b->rectified());
    for (QCheckBox* box : displayLabelButtons)
        box->setChecked(b->memberOfLabelTypes(box->property(RepresentedObject).toString()));
    rulerButton->setChecked(b->showRuler());
    gridButton->setChecked(b->showGrid());
    editsButton->setChecked(b->showEdits());
    backgroundLayersButton->setChecked(b->showBackgroundLayers());
    crosshairsButton->setChecked(b->showCrosshairs());
    select(snappingPopup, b->snap());
    select(snappingLayersPopup, b->snapToAllLayers() ? 1 : 0);
    for (QCheckBox* box : snapButtons)
        box->setChecked(b->memberOfSnapIdentifiers(box->property(RepresentedObject).toString()));
    playbackHeadButton->setChecked(b->showPlaybackHead());
    playbackBarButton->setChecked(b->showPlaybackBar());
    playbackWhenStoppedButton->setChecked(b->showPlaybackWhenStopped());
    select(autoscrollPopup, b->autoscroll());
    // No button stays checked for a style the popover does not offer.
    const qint64 style = UserDefaults::standard().integerForKey(ScrubberStyle);
    if (QAbstractButton* button = scrubStyleMatrix->button(int(style))) {
        button->setChecked(true);
    } else {
        scrubStyleMatrix->setExclusive(false);
        for (QAbstractButton* other : scrubStyleMatrix->buttons())
            other->setChecked(false);
        scrubStyleMatrix->setExclusive(true);
    }
    // Rounded: 0.29 x 100 truncates to 28.
    select(maximumScrubRatePopup, int(std::lround(b->maximumScrubRate() * 100)));
    allowSeparateChannelSelectionButton->setChecked(b->allowSeparateChannelSelection());
    allowSeparateChannelEditingButton->setChecked(b->allowSeparateChannelEditing());
    select(xLocationReferencePopup, b->xLocationReference());
}

void WaveformBarPopoverContent::itemChanged(QObject* sender)
{
    WaveformBar* b = waveformBar();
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
    else if (sender == editsButton)
        b->setShowEdits(on());
    else if (sender == backgroundLayersButton)
        b->setShowBackgroundLayers(on());
    else if (sender == crosshairsButton)
        b->setShowCrosshairs(on());
    else if (sender == snappingPopup)
        b->setSnap(data().toString());
    else if (sender == snappingLayersPopup) {
        if (const QVariant tag = data(); tag.isValid())
            b->setSnapToAllLayers(tag.toInt() == 1);
    } else if (sender == playbackHeadButton)
        b->setShowPlaybackHead(on());
    else if (sender == playbackBarButton)
        b->setShowPlaybackBar(on());
    else if (sender == playbackWhenStoppedButton)
        b->setShowPlaybackWhenStopped(on());
    else if (sender == autoscrollPopup)
        b->setAutoscroll(data().toString());
    else if (sender == scrubStyleMatrix) {
        if (const int id = scrubStyleMatrix->checkedId(); id >= 0)
            UserDefaults::standard().setValue(ScrubberStyle, QVariant(qint64(id)));
    } else if (sender == maximumScrubRatePopup) {
        if (const QVariant tag = data(); tag.isValid())
            b->setMaximumScrubRate(tag.toInt() / 100.0);
    } else if (sender == allowSeparateChannelSelectionButton)
        b->setAllowSeparateChannelSelection(on());
    else if (sender == allowSeparateChannelEditingButton)
        b->setAllowSeparateChannelEditing(on());
    else if (sender == xLocationReferencePopup)
        b->setXLocationReference(data().toString());
}

void WaveformBarPopoverContent::labelTypeButtonChanged(QCheckBox* sender)
{
    if (WaveformBar* b = waveformBar()) {
        const QString type = sender->property(RepresentedObject).toString();
        sender->isChecked() ? b->addLabelTypesObject(type) : b->removeLabelTypesObject(type);
    }
}

void WaveformBarPopoverContent::snapButtonChanged(QCheckBox* sender)
{
    if (WaveformBar* b = waveformBar()) {
        const QString identifier = sender->property(RepresentedObject).toString();
        sender->isChecked() ? b->addSnapIdentifiersObject(identifier) : b->removeSnapIdentifiersObject(identifier);
    }
}
