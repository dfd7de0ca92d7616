/*
 * Builds a form of radio buttons and check boxes and ties it to one overview bar. loadView() gives
 * each choice a string property holding the value the bar understands, so the visible titles play
 * no part in what is stored. update() carries the bar's settings into the controls; itemChanged()
 * and labelTypeButtonChanged() carry a click back to the bar. All three do nothing while there is
 * no bar of the right class. setBar() may come before the view exists, because awakeFromNib()
 * fills the controls later.
 */
#include "project/bars/OverviewBarPopoverContent.h"

#include "project/bars/OverviewBar.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(OverviewBarPopoverContent, BarPopoverContent);

namespace {

const char* const RepresentedObject = "representedObject";

using Items = QList<std::pair<QString, QString>>;

// The group belongs to `owner`, but the buttons start without a parent; they get one when
// loadView() puts them into the view's layout. A QButtonGroup is exclusive by default, so checking
// one button unchecks the others of its group.
QButtonGroup* matrix(QWidget* owner, const Items& items)
{
    auto* group = new QButtonGroup(owner);
    for (const auto& [title, value] : items) {
        auto* button = new QRadioButton(title);
        button->setProperty(RepresentedObject, value);
        group->addButton(button);
    }
    return group;
}

using barpopover::heading;

// The last button whose represented object is `value`; none checked when
// no button has it.
void select(QButtonGroup* group, const QString& value)
{
    QAbstractButton* found = nullptr;
    for (QAbstractButton* button : group->buttons())
        if (button->property(RepresentedObject).toString() == value)
            found = button;
    if (found) {
        found->setChecked(true);
        return;
    }
    // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted for
    // the loop and put back afterwards. Without this the old choice would stay visible for a value
    // that no button has.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

}  // namespace

OverviewBarPopoverContent::OverviewBarPopoverContent() = default;
OverviewBarPopoverContent::~OverviewBarPopoverContent() = default;

// Null when there is no bar and also when the bar is of another class; callers test for both with
// one check.
OverviewBar* OverviewBarPopoverContent::overviewBar() const { return qobject_cast<OverviewBar*>(bar()); }

QWidget* OverviewBarPopoverContent::loadView()
{
    auto* view = new QWidget;
    channelsMatrix = matrix(view, {{QStringLiteral("Combined"), QStringLiteral("combined")},
                                   {QStringLiteral("Separate"), QStringLiteral("separate")}});
    waveformTypeMatrix = matrix(view, {{QStringLiteral("Minimum and maximum"), QStringLiteral("QBLMinMaxWaveform")},
                                       {QStringLiteral("Magnitude"), QStringLiteral("QBLMagnitudeWaveform")},
                                       {QStringLiteral("Mean"), QStringLiteral("QBLMeanWaveform")},
                                       {QStringLiteral("RMS"), QStringLiteral("QBLRMSWaveform")}});
    waveformStyleMatrix = matrix(view, {{QStringLiteral("Solid"), QStringLiteral("solid")},
                                        {QStringLiteral("Line"), QStringLiteral("line")},
                                        {QStringLiteral("Outline"), QStringLiteral("outline")},
                                        {QStringLiteral("Filled"), QStringLiteral("filled")}});
    rectifiedButton = new QCheckBox(QStringLiteral("Rectified"));
    const Items labelTypes{{QStringLiteral("Markers"), QStringLiteral("marker")}, {QStringLiteral("Regions"), QStringLiteral("region")},
                           {QStringLiteral("Slices"), QStringLiteral("slice")}, {QStringLiteral("Loops"), QStringLiteral("loop")},
                           {QStringLiteral("Tracks"), QStringLiteral("track")}, {QStringLiteral("Indexes"), QStringLiteral("index")},
                           {QStringLiteral("Cues"), QStringLiteral("cue")}, {QStringLiteral("Chapters"), QStringLiteral("chapter")},
                           {QStringLiteral("Takes"), QStringLiteral("take")}, {QStringLiteral("Notes"), QStringLiteral("note")},
                           {QStringLiteral("Sync"), QStringLiteral("sync")}, {QStringLiteral("Events"), QStringLiteral("event")}};
    // The order of this list becomes the order of labelButtons and so the place of each box in the
    // grid.
    for (const auto& [title, type] : labelTypes) {
        auto* box = new QCheckBox(title);
        box->setProperty(RepresentedObject, type);
        labelButtons << box;
    }
    closeButton = new QPushButton(QStringLiteral("Close"));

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
    const auto group = [](QVBoxLayout* column, const QString& title, QButtonGroup* buttons) {
        column->addWidget(heading(title));
        for (QAbstractButton* button : buttons->buttons())
            column->addWidget(button);
        column->addSpacing(8);
    };
    group(first, QStringLiteral("BarPopover_channels"), channelsMatrix);
    group(first, QStringLiteral("BarPopover_waveform"), waveformTypeMatrix);
    // The stretch takes the spare height, so the groups stay at the top when the other column is
    // taller.
    first->addStretch(1);
    group(second, QStringLiteral("BarPopover_style"), waveformStyleMatrix);
    second->addWidget(rectifiedButton);
    second->addSpacing(8);
    second->addWidget(heading(QStringLiteral("BarPopover_labels")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    // Fills the grid row by row, two boxes to a row: index 5 (Indexes) lands in row 2, column 1,
    // and the twelve boxes make six rows.
    for (int i = 0; i < labelButtons.size(); ++i)
        grid->addWidget(labelButtons[i], i / 2, i % 2);
    second->addLayout(grid);
    second->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    second->addLayout(buttons);

    // User actions only: update() sets the controls without writing back.
    for (QButtonGroup* buttons : {channelsMatrix, waveformTypeMatrix, waveformStyleMatrix})
        connect(buttons, &QButtonGroup::buttonClicked, this, [this, buttons] { itemChanged(buttons); });
    connect(rectifiedButton, &QCheckBox::clicked, this, [this] { itemChanged(rectifiedButton); });
    for (QCheckBox* box : labelButtons)
        connect(box, &QCheckBox::clicked, this, [this, box] { labelTypeButtonChanged(box); });
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    return view;
}

// setBar() leaves the controls alone, so this is where they first take the values of a bar that
// was set beforehand.
void OverviewBarPopoverContent::awakeFromNib()
{
    BarPopoverContent::awakeFromNib();
    update();
}

void OverviewBarPopoverContent::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    // The old bar is let go before the base class changes bar(), and the new one is observed only
    // after that, since overviewBar() reads bar(). A null bar or one of another class leaves
    // nothing observed.
    m_observation.clear();
    BarPopoverContent::setBar(bar);
    if (OverviewBar* overview = overviewBar())
        m_observation.connect(overview, &OverviewBar::labelTypesChanged, [this] { update(); });
}

void OverviewBarPopoverContent::update()
{
    OverviewBar* bar = overviewBar();
    // channelsMatrix stands for the whole view here: it is null until loadView() has run, and then
    // the other controls are null too.
    if (!bar || !channelsMatrix)
        return;
    // While this is set, itemChanged() and labelTypeButtonChanged() return at once, so a
    // half-filled form can't be written to the bar.
    m_updating = true;
    select(channelsMatrix, bar->channelsDisplay());
    select(waveformTypeMatrix, bar->waveformType());
    select(waveformStyleMatrix, bar->waveformStyle());
    rectifiedButton->setChecked(bar->rectified());
    for (QCheckBox* box : labelButtons)
        box->setChecked(bar->memberOfLabelTypes(box->property(RepresentedObject).toString()));
    m_updating = false;
}

void OverviewBarPopoverContent::itemChanged(QObject* sender)
{
    OverviewBar* bar = overviewBar();
    if (!bar || m_updating)
        return;
    // Gives a null string when no button of the group is checked, which select() can bring about.
    const auto chosen = [](QButtonGroup* group) {
        QAbstractButton* button = group->checkedButton();
        return button ? button->property(RepresentedObject).toString() : QString();
    };
    // The sender is recognised by its address; an object that is none of these four controls
    // changes nothing.
    if (sender == channelsMatrix)
        bar->setChannelsDisplay(chosen(channelsMatrix));
    else if (sender == waveformTypeMatrix)
        bar->setWaveformType(chosen(waveformTypeMatrix));
    else if (sender == waveformStyleMatrix)
        bar->setWaveformStyle(chosen(waveformStyleMatrix));
    else if (sender == rectifiedButton)
        bar->setRectified(rectifiedButton->isChecked());
}

void OverviewBarPopoverContent::labelTypeButtonChanged(QCheckBox* sender)
{
    OverviewBar* bar = overviewBar();
    if (!bar || m_updating || !sender)
        return;
    const QString type = sender->property(RepresentedObject).toString();
    // clicked comes after the box has changed, so isChecked() is already the state the user wants.
    // If the bar then reports labelTypesChanged, update() runs inside this call and sets the boxes
    // from the bar again.
    if (sender->isChecked())
        bar->addLabelTypesObject(type);
    else
        bar->removeLabelTypesObject(type);
}
