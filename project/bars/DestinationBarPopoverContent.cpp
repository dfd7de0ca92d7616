/*
 * Arranges controls supplied by TimelineBarPopoverContent into the popover's view and refreshes
 * them when the bar's label types change. loadView has the controls made first, then fills two
 * column layouts with them and returns the view already sized. observeOtherSettings connects the
 * bar's two label type signals to update() through the scope it is handed.
 */
#include "project/bars/DestinationBarPopoverContent.h"

#include "project/bars/DestinationBar.h"

#include <QCheckBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(DestinationBarPopoverContent, BarPopoverContent);

using namespace barpopover;

DestinationBarPopoverContent::DestinationBarPopoverContent() = default;
DestinationBarPopoverContent::~DestinationBarPopoverContent() = default;

// Null when there is no bar or it is of another class.
DestinationBar* DestinationBarPopoverContent::destinationBar() const { return qobject_cast<DestinationBar*>(bar()); }

QWidget* DestinationBarPopoverContent::loadView()
{
    auto* view = new QWidget;
    // Comes before the columns are filled, because the grids below place buttons such as
    // rulerButton that must exist by then.
    makeControls({{QStringLiteral("solid"), QStringLiteral("line"), QStringLiteral("outline"), QStringLiteral("filled")},
                  false,
                  QStringLiteral("Destination layer"),
                  {{QStringLiteral("Zero crossings"), QStringLiteral("zeroCross")},
                   {QStringLiteral("Time units"), QStringLiteral("timeUnit")},
                   {QStringLiteral("Grid"), QStringLiteral("grid")},
                   {QStringLiteral("Smart edits"), QStringLiteral("smartEdit")}}});

    // Two columns: what is drawn, snapping.
    auto* columns = new QHBoxLayout(view);
    // Keeps the view from becoming smaller than the two columns need.
    columns->setSizeConstraint(QLayout::SetMinimumSize);
    columns->setContentsMargins(14, 12, 14, 12);
    columns->setSpacing(20);
    auto* first = new QVBoxLayout;
    auto* second = new QVBoxLayout;
    for (QVBoxLayout* column : {first, second}) {
        column->setSpacing(4);
        columns->addLayout(column);
    }
    addWaveformSection(first);
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("BarPopover_show")));
    first->addLayout(grid({rulerButton, gridButton, backgroundLayersButton}, 1));
    first->addSpacing(8);
    first->addWidget(heading(QStringLiteral("BarPopover_labels")));
    first->addLayout(grid(displayLabelButtons, 2));
    first->addStretch(1);

    addSnappingSection(second);
    // The stretch takes the spare height, so the close button added after it sits at the foot of
    // the column.
    second->addStretch(1);
    addCloseButton(second);
    view->adjustSize();
    return view;
}

void DestinationBarPopoverContent::observeOtherSettings(TimelineBar& bar, ObservationScope& observation)
{
    auto* destination = qobject_cast<DestinationBar*>(&bar);
    if (!destination)
        return;
    // Both signals share one signature, which is what lets a single loop connect them.
    for (auto signal : {&DestinationBar::labelTypesAdded, &DestinationBar::labelTypesRemoved})
        observation.connect(destination, signal, [this] { update(); });
}
