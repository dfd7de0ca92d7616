/*
 * Builds the settings' check boxes and carries each click to where the choice is kept: column
 * visibility goes to the bar, the two click options to the user defaults. loadView creates the
 * buttons and fills the members, so the accessors ask for view() before they return one.
 */
#include "project/bars/SmartEditsBarPopoverContent.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/UserDefaults.h"
#include "project/bars/SmartEditsBar.h"
#include "project/core/QBLLocalizedString.h"
#include "project/window/ContentArea.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(SmartEditsBarPopoverContent, BarPopoverContent);

namespace {

// Choices are stored under these strings, so renaming one drops what users have chosen.
const QString RevealOnClick = QStringLiteral("SmartEditsBar_revealOnClick");
const QString PopoverSetSelectionOnClick = QStringLiteral("SmartEditsBar_setSelectionOnClick");

}  // namespace

QWidget* SmartEditsBarPopoverContent::loadView()
{
    // Comes before the keys are read below, so that unset ones have their defaults.
    SmartEditsBar::registerDefaults();
    auto* view = new QWidget;
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    const QStringList columns = SmartEditsBar::columnIdentifiers();
    const auto* bar = qobject_cast<SmartEditsBar*>(this->bar());
    // Rounded up to fill at most three grid columns, top to bottom: 7 items give 3 rows, and item
    // 3 starts the second grid column at 3 % 3 = 0, 3 / 3 = 1. Without items rows is 0, but the
    // loop that divides by it does not run.
    const int rows = int((columns.size() + 2) / 3);
    for (int i = 0; i < columns.size(); ++i) {
        auto* button = new QCheckBox(QBLLocalizedString(QStringLiteral("SmartEditsBarPopoverContent_") + columns[i]), view);
        button->setProperty("identifier", columns[i]);
        // Read once, now.
        button->setChecked(bar && !bar->isColumnHiddenForIdentifier(columns[i]));
        // clicked, unlike toggled, is not emitted by setChecked, so setting a box from code
        // changes nothing in the bar.
        connect(button, &QCheckBox::clicked, this, [this, button] { displayItemChanged(button); });
        grid->addWidget(button, i % rows, i / rows);
        m_columnButtons.append(button);
    }
    stack->addLayout(grid);
    m_revealButton = new QCheckBox(QBLLocalizedString(QStringLiteral("SmartEditsBarPopoverContent_reveal")), view);
    m_setSelectionButton = new QCheckBox(QBLLocalizedString(QStringLiteral("SmartEditsBarPopoverContent_setSelection")), view);
    m_revealButton->setChecked(UserDefaults::standard().boolForKey(RevealOnClick));
    m_setSelectionButton->setChecked(UserDefaults::standard().boolForKey(PopoverSetSelectionOnClick));
    for (QCheckBox* button : {m_revealButton, m_setSelectionButton}) {
        connect(button, &QCheckBox::clicked, this, [this, button] { moreItemChanged(button); });
        stack->addWidget(button);
    }
    return view;
}

// Goes through columnButtons() so that the view is loaded first; an unknown identifier gives null.
QCheckBox* SmartEditsBarPopoverContent::columnButton(const QString& identifier)
{
    for (QCheckBox* button : columnButtons())
        if (button->property("identifier").toString() == identifier)
            return button;
    return nullptr;
}

void SmartEditsBarPopoverContent::displayItemChanged(QCheckBox* sender)
{
    auto* bar = qobject_cast<SmartEditsBar*>(this->bar());
    if (!bar || !sender)
        return;
    // The box says shown and the bar asks for hidden, hence the negation.
    bar->setColumnHidden(!sender->isChecked(), sender->property("identifier").toString());
}

void SmartEditsBarPopoverContent::moreItemChanged(QCheckBox* sender)
{
    // Until the view is loaded both members are null, so without the test a null sender would
    // match and be dereferenced.
    if (sender && sender == m_revealButton)
        UserDefaults::standard().setValue(RevealOnClick, sender->isChecked());
    else if (sender && sender == m_setSelectionButton)
        UserDefaults::standard().setValue(PopoverSetSelectionOnClick, sender->isChecked());
}
