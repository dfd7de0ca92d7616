/*
 * Builds the waveform bar's settings popover and carries values both ways between its controls and
 * the bar. loadView creates the controls, lays them out and connects user actions to itemChanged,
 * while otherItemChanged writes the changed control's value to the bar. In the other direction,
 * bar signals call update(), and updateOtherControls copies the bar's values into the controls.
 * The scrubber style is the exception, as it is read from and written to the user defaults instead
 * of the bar. loadView has to run before either direction is used, since it creates the controls
 * they touch.
 */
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

// Shared by the read in updateOtherControls and the write in otherItemChanged, which must use the
// same key for a chosen style to come back.
const QString ScrubberStyle = QStringLiteral("scrubberStyle");

}  // namespace

WaveformBarPopoverContent::WaveformBarPopoverContent() = default;
WaveformBarPopoverContent::~WaveformBarPopoverContent() = default;

// Null when there is no bar or it is of another type, so callers test the result before using it.
WaveformBar* WaveformBarPopoverContent::waveformBar() const { return qobject_cast<WaveformBar*>(bar()); }

QWidget* WaveformBarPopoverContent::loadView()
{
    // Created without a parent and returned, so it is the caller's to place. The widgets below
    // become its children when their layouts join the one installed on it.
    auto* view = new QWidget;
    // Must come before the layout code, which places rulerButton, gridButton,
    // backgroundLayersButton and displayLabelButtons although this method does not create them.
    // The identifiers playback, fade and automation are the strings WaveformBar::prepareSnapping
    // looks for, so a rename has to be made in both places.
    makeControls({{QStringLiteral("line"), QStringLiteral("outline"), QStringLiteral("filled"), QStringLiteral("solid")},
                  true,
                  QStringLiteral("Current layer"),
                  {{QStringLiteral("Zero crossings"), QStringLiteral("zeroCross")},
                   {QStringLiteral("Time units"), QStringLiteral("timeUnit")},
                   {QStringLiteral("Grid"), QStringLiteral("grid")},
                   {QStringLiteral("Playhead"), QStringLiteral("playback")},
                   {QStringLiteral("Smart edits"), QStringLiteral("smartEdit")},
                   {QStringLiteral("Fades"), QStringLiteral("fade")},
                   {QStringLiteral("Automation"), QStringLiteral("automation")}}});
    editsButton = checkBox(QStringLiteral("Edits"));
    crosshairsButton = checkBox(QStringLiteral("Crosshairs"));
    playbackHeadButton = checkBox(QStringLiteral("Playhead"));
    playbackBarButton = checkBox(QStringLiteral("Playback bar"));
    playbackWhenStoppedButton = checkBox(QStringLiteral("Show when stopped"));
    // Each entry pairs the text shown with the value otherItemChanged reads through currentData
    // and passes to setAutoscroll, so the texts can change freely but the values cannot.
    autoscrollPopup = popup({{QStringLiteral("Off"), QStringLiteral("none")},
                             {QStringLiteral("Page"), QStringLiteral("paged")},
                             {QStringLiteral("Center"), QStringLiteral("centered")},
                             {QStringLiteral("Center on start"), QStringLiteral("onStart")},
                             {QStringLiteral("Center on stop"), QStringLiteral("onStop")},
                             {QStringLiteral("Center on start and stop"), QStringLiteral("onStartOnStop")}});
    // The scrubber's styles: 0 interpolated, 1 oversampled, 2 grains in three bands.
    scrubStyleMatrix = new QButtonGroup(view);
    const QStringList styles{QStringLiteral("Plain"), QStringLiteral("Smooth"), QStringLiteral("Bands")};
    // The index becomes the button's id, and that id is what gets stored in the user defaults.
    // Reordering the names would therefore change the meaning of a saved choice: 1 selects Smooth
    // today.
    for (int i = 0; i < styles.size(); ++i)
        scrubStyleMatrix->addButton(new QRadioButton(styles[i]), i);
    // Rates are kept as whole hundredths, so an entry can be matched by an exact integer
    // comparison instead of one between doubles.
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

    // Three columns: what is drawn, labels and playback, snapping.
    auto* columns = new QHBoxLayout(view);
    columns->setSizeConstraint(QLayout::SetMinimumSize);
    columns->setContentsMargins(14, 12, 14, 12);
    columns->setSpacing(20);
    auto* first = new QVBoxLayout;
    auto* second = new QVBoxLayout;
    auto* third = new QVBoxLayout;
    // The columns join the view's layout while still empty, so widgets added to them later get the
    // view as parent at once.
    for (QVBoxLayout* column : {first, second, third}) {
        column->setSpacing(4);
        columns->addLayout(column);
    }
    addWaveformSection(first);
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("BarPopover_show")));
    first->addLayout(grid({rulerButton, gridButton, editsButton, backgroundLayersButton, crosshairsButton}, 1));
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("BarPopover_channels")));
    first->addWidget(allowSeparateChannelSelectionButton);
    first->addWidget(allowSeparateChannelEditingButton);
    // The stretch takes up the spare height when another column is taller, which keeps the
    // controls at the top.
    first->addStretch(1);

    second->addWidget(heading(QStringLiteral("BarPopover_labels")));
    second->addLayout(grid(displayLabelButtons, 2));
    second->addSpacing(8);
    second->addWidget(heading(QStringLiteral("BarPopover_playback")));
    second->addLayout(grid({playbackHeadButton, playbackBarButton, playbackWhenStoppedButton}, 1));
    addRow(second, QStringLiteral("Autoscroll:"), autoscrollPopup);
    auto* scrub = new QHBoxLayout;
    scrub->addWidget(new QLabel(QStringLiteral("Scrubbing:")));
    // The button group does not own its buttons. They get a parent when this row joins the second
    // column below.
    for (QAbstractButton* button : scrubStyleMatrix->buttons())
        scrub->addWidget(button);
    scrub->addStretch(1);
    second->addLayout(scrub);
    addRow(second, QStringLiteral("Fastest scrub:"), maximumScrubRatePopup);
    second->addStretch(1);

    addSnappingSection(third);
    third->addSpacing(8);
    addRow(third, QStringLiteral("X read-out:"), xLocationReferencePopup);
    third->addStretch(1);
    // Added after the stretch, so the close button sits at the bottom of the column.
    addCloseButton(third);

    // User actions only: update() sets the controls without writing back.
    for (QComboBox* box : {autoscrollPopup, maximumScrubRatePopup, xLocationReferencePopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    // Qt emits clicked for a click but not for setChecked, just as activated is not emitted for a
    // programmatic selection. With toggled or currentIndexChanged instead, each refresh from the
    // bar would be written straight back to it.
    for (QCheckBox* box : {editsButton, crosshairsButton, playbackHeadButton, playbackBarButton, playbackWhenStoppedButton,
                           allowSeparateChannelSelectionButton, allowSeparateChannelEditingButton})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    // The group itself is passed on, not the button clicked, because otherItemChanged compares the
    // sender with the group and then asks it for the checked id.
    connect(scrubStyleMatrix, &QButtonGroup::idClicked, this, [this] { itemChanged(scrubStyleMatrix); });
    // The popover takes the view's size.
    view->adjustSize();
    return view;
}

void WaveformBarPopoverContent::observeOtherSettings(TimelineBar& bar, ObservationScope& observation)
{
    // A bar of another type has none of these signals, so nothing is connected for it.
    auto* waveformBar = qobject_cast<WaveformBar*>(&bar);
    if (!waveformBar)
        return;
    // The braced list works because these signals share one member pointer type. A change in any
    // of them refreshes the whole popover, not just the matching control.
    for (auto signal : {&WaveformBar::labelTypesChanged, &WaveformBar::showEditsChanged,
                        &WaveformBar::showCrosshairsChanged, &WaveformBar::allowSeparateChannelSelectionChanged,
                        &WaveformBar::allowSeparateChannelEditingChanged})
        observation.connect(waveformBar, signal, [this] { update(); });
    // Connected apart from the others because this signal belongs to TimelineBar, so its pointer
    // type does not fit the list above.
    observation.connect(waveformBar, &TimelineBar::autoscrollChanged, [this] { update(); });
}

void WaveformBarPopoverContent::updateOtherControls()
{
    // Without a waveform bar the controls keep what they last showed.
    const WaveformBar* b = waveformBar();
    if (!b)
        return;
    editsButton->setChecked(b->showEdits());
    crosshairsButton->setChecked(b->showCrosshairs());
    playbackHeadButton->setChecked(b->showPlaybackHead());
    playbackBarButton->setChecked(b->showPlaybackBar());
    playbackWhenStoppedButton->setChecked(b->showPlaybackWhenStopped());
    select(autoscrollPopup, b->autoscroll());
    // No button stays checked for a style the popover does not offer.
    const qint64 style = UserDefaults::standard().integerForKey(ScrubberStyle);
    // The group gives null for an id it does not hold. A stored 1 checks Smooth, while a stored 7
    // finds no button and takes the clearing branch.
    if (QAbstractButton* button = scrubStyleMatrix->button(int(style))) {
        button->setChecked(true);
    } else {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while the buttons are cleared and then restored, so that the next click again
        // selects a single style.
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

void WaveformBarPopoverContent::otherItemChanged(QObject* sender)
{
    // Tested before any branch, so without a bar even the scrubber style, which does not go
    // through the bar, is not stored.
    WaveformBar* b = waveformBar();
    if (!b)
        return;
    // Both helpers cast the sender without a check, so a branch may call on() only for a check box
    // and data() only for a combo box. The scrubber group is neither and uses neither helper.
    const auto on = [sender] { return static_cast<QCheckBox*>(sender)->checkState() == Qt::Checked; };
    const auto data = [sender] { return static_cast<QComboBox*>(sender)->currentData(); };
    if (sender == editsButton)
        b->setShowEdits(on());
    else if (sender == crosshairsButton)
        b->setShowCrosshairs(on());
    else if (sender == playbackHeadButton)
        b->setShowPlaybackHead(on());
    else if (sender == playbackBarButton)
        b->setShowPlaybackBar(on());
    else if (sender == playbackWhenStoppedButton)
        b->setShowPlaybackWhenStopped(on());
    else if (sender == autoscrollPopup)
        b->setAutoscroll(data().toString());
    else if (sender == scrubStyleMatrix) {
        // checkedId is -1 when no button is checked, and then the stored style stays as it was.
        if (const int id = scrubStyleMatrix->checkedId(); id >= 0)
            UserDefaults::standard().setValue(ScrubberStyle, QVariant(qint64(id)));
    } else if (sender == maximumScrubRatePopup) {
        // A combo box with no current item gives an invalid value, which toInt would turn into a
        // rate of 0. Otherwise this reverses the scaling in updateOtherControls: the entry 25 sets
        // 0.25, which later selects 25 again.
        if (const QVariant tag = data(); tag.isValid())
            b->setMaximumScrubRate(tag.toInt() / 100.0);
    } else if (sender == allowSeparateChannelSelectionButton)
        b->setAllowSeparateChannelSelection(on());
    else if (sender == allowSeparateChannelEditingButton)
        b->setAllowSeparateChannelEditing(on());
    else if (sender == xLocationReferencePopup)
        b->setXLocationReference(data().toString());
}

