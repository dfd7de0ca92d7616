/*
 * Builds the controls for a time line bar's shared settings and keeps them and the bar in step.
 * makeControls() has to run first, since the section builders only place what it made. A user
 * action goes from the control's signal to a handler that calls one setter on the bar, and
 * update() copies the bar's state back into the controls. setBar() moves the signal connections
 * from the old bar to the new one. Subclass hooks extend both directions for settings not handled
 * here.
 */
#include "project/timeline/TimelineBarPopoverContent.h"

#include "project/timeline/TimelineBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace barpopover;

TimelineBarPopoverContent::TimelineBarPopoverContent() = default;
TimelineBarPopoverContent::~TimelineBarPopoverContent() = default;

// Null when there is no bar or it is of another class, so callers test the result.
TimelineBar* TimelineBarPopoverContent::timelineBar() const { return qobject_cast<TimelineBar*>(bar()); }

void TimelineBarPopoverContent::makeControls(const Choices& choices)
{
    // The second string of each pair is the item's data, the value written to the bar and saved in
    // its layout; the title can change freely, the data cannot without losing the match with saved
    // layouts.
    waveformTypePopup = popup({{QStringLiteral("Minimum and maximum"), QStringLiteral("QBLMinMaxWaveform")},
                               {QStringLiteral("Magnitude"), QStringLiteral("QBLMagnitudeWaveform")},
                               {QStringLiteral("RMS"), QStringLiteral("QBLRMSWaveform")},
                               {QStringLiteral("Mean"), QStringLiteral("QBLMeanWaveform")}});
    Items styles;
    // The title is the stored value with its first letter raised: "solid" shows as "Solid".
    for (const QString& style : choices.styleOrder)
        styles.append({style.left(1).toUpper() + style.mid(1), style});
    waveformStylePopup = popup(styles);
    rectifiedButton = checkBox(QStringLiteral("Rectified"));
    rulerButton = checkBox(QStringLiteral("Rulers"));
    gridButton = checkBox(QStringLiteral("Grid"));
    backgroundLayersButton = checkBox(QStringLiteral("Background layers"));
    snappingPopup = popup({{QStringLiteral("Off"), QStringLiteral("off")},
                           {QStringLiteral("Soft"), QStringLiteral("soft")},
                           {QStringLiteral("Hard"), QStringLiteral("hard")}});
    // These items carry the ints 0 and 1, not strings; update() selects by the same ints and
    // itemChanged() reads 1 as all layers.
    snappingLayersPopup = popup({{choices.snapLayerTitle, 0}, {QStringLiteral("All layers"), 1}});
    const std::pair<QString, QString> slices{QStringLiteral("Slices"), QStringLiteral("slice")};
    const std::pair<QString, QString> regions{QStringLiteral("Regions"), QStringLiteral("region")};
    // One list serves two groups of boxes, those for the label types shown and those for the types
    // snapped to, so both keep the same order.
    const QList<std::pair<QString, QString>> labelTypes{
        {QStringLiteral("Markers"), QStringLiteral("marker")},
        choices.slicesBeforeRegions ? slices : regions,
        choices.slicesBeforeRegions ? regions : slices,
        {QStringLiteral("Loops"), QStringLiteral("loop")},
        {QStringLiteral("Tracks"), QStringLiteral("track")},
        {QStringLiteral("Indexes"), QStringLiteral("index")},
        {QStringLiteral("Cues"), QStringLiteral("cue")},
        {QStringLiteral("Chapters"), QStringLiteral("chapter")},
        {QStringLiteral("Takes"), QStringLiteral("take")},
        {QStringLiteral("Notes"), QStringLiteral("note")},
        {QStringLiteral("Sync"), QStringLiteral("sync")},
        {QStringLiteral("Events"), QStringLiteral("event")}};
    for (const auto& [title, type] : labelTypes)
        displayLabelButtons << checkBox(title, type);
    // Targets and label types end up in the bar's single set of snap identifiers, so a target must
    // not share a string with a label type, or the two boxes would be checked together.
    for (const auto& [title, target] : choices.snapTargets)
        snapButtons << checkBox(title, target);
    for (const auto& [title, type] : labelTypes)
        snapButtons << checkBox(title, type);
    // Made without a parent; Qt gives it one when the layout holding it is installed on a widget.
    closeButton = new QPushButton(QStringLiteral("Close"));

    // User actions only: update() sets the controls without writing back.
    for (QComboBox* box : {waveformTypePopup, waveformStylePopup, snappingPopup, snappingLayersPopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    // Like activated on the popups, clicked comes from the user and not from setChecked().
    // Choosing the popup item already shown also arrives here, and the bar's setters drop the
    // equal value.
    for (QCheckBox* box : {rectifiedButton, rulerButton, gridButton, backgroundLayersButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    for (QCheckBox* box : displayLabelButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { labelTypeButtonChanged(box); });
    for (QCheckBox* box : snapButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { snapButtonChanged(box); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
}

void TimelineBarPopoverContent::addRow(QVBoxLayout* column, const QString& title, QWidget* control)
{
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(title));
    // The stretch of 1 gives the control the width the label leaves over.
    line->addWidget(control, 1);
    column->addLayout(line);
}

void TimelineBarPopoverContent::addWaveformSection(QVBoxLayout* column)
{
    column->addWidget(heading(QStringLiteral("BarPopover_waveform")));
    addRow(column, QStringLiteral("Type:"), waveformTypePopup);
    addRow(column, QStringLiteral("Style:"), waveformStylePopup);
    column->addWidget(rectifiedButton);
}

void TimelineBarPopoverContent::addSnappingSection(QVBoxLayout* column)
{
    column->addWidget(heading(QStringLiteral("BarPopover_snapping")));
    addRow(column, QStringLiteral("Mode:"), snappingPopup);
    addRow(column, QStringLiteral("Snap to:"), snappingLayersPopup);
    column->addLayout(grid(snapButtons, 2));
}

void TimelineBarPopoverContent::addCloseButton(QVBoxLayout* column)
{
    auto* buttons = new QHBoxLayout;
    // The stretch ahead of the button takes up the spare width and so pushes it to the right.
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);
}

void TimelineBarPopoverContent::awakeFromNib()
{
    BarPopoverContent::awakeFromNib();
    // Fills the controls for a bar set earlier, since setBar() leaves them as they are. Without a
    // bar or controls this does nothing.
    update();
}

void TimelineBarPopoverContent::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    // The old connections go before the bar changes, so no signal of the old bar can refresh
    // controls that now belong to the new one. Setting the same bar again returns above and keeps
    // them.
    m_observation.clear();
    BarPopoverContent::setBar(bar);
    auto* timeline = qobject_cast<TimelineBar*>(bar);
    if (!timeline)
        return;
    // The four signals have the same member pointer type, so one list can hold them, and each
    // refreshes all the controls. Other shared settings, such as the waveform type, are followed
    // only if the subclass connects them.
    for (auto signal : {&TimelineBar::showRulerChanged, &TimelineBar::showGridChanged,
                        &TimelineBar::showBackgroundLayersChanged, &TimelineBar::snapChanged})
        m_observation.connect(timeline, signal, [this] { update(); });
    // The hook gets the same scope, so the next change of bar clears its connections along with
    // these.
    observeOtherSettings(*timeline, m_observation);
}

void TimelineBarPopoverContent::update()
{
    const TimelineBar* b = timelineBar();
    // One popup stands for all the shared controls, because makeControls() creates them together.
    // Calls that come before it are ignored.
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
    // Comes last and past the early return, so the hook can count on a bar and on the shared
    // controls.
    updateOtherControls();
}

void TimelineBarPopoverContent::itemChanged(QObject* sender)
{
    TimelineBar* b = timelineBar();
    if (!b || !sender)
        return;
    // The casts are unchecked, so call each helper only in a branch that has already identified
    // the sender as a check box or a popup. A setter may emit a signal that runs update() before
    // it returns; the control's value has been read by then and the bar already holds it.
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
        // A popup with no current item yields an invalid variant, which toInt() would turn into 0
        // and so switch snapping to all layers off.
        if (const QVariant tag = data(); tag.isValid())
            b->setSnapToAllLayers(tag.toInt() == 1);
    } else
        otherItemChanged(sender);
}

void TimelineBarPopoverContent::labelTypeButtonChanged(QCheckBox* sender)
{
    if (TimelineBar* b = timelineBar()) {
        const QString type = sender->property(RepresentedObject).toString();
        // Qt changes the check state before it emits clicked, so isChecked() is the state the user
        // just chose.
        sender->isChecked() ? b->addLabelTypesObject(type) : b->removeLabelTypesObject(type);
    }
}

void TimelineBarPopoverContent::snapButtonChanged(QCheckBox* sender)
{
    if (TimelineBar* b = timelineBar()) {
        const QString identifier = sender->property(RepresentedObject).toString();
        // Unlike the label type boxes, these can carry a snap target as well as a label type; the
        // bar gets the string either way.
        sender->isChecked() ? b->addSnapIdentifiersObject(identifier) : b->removeSnapIdentifiersObject(identifier);
    }
}
