/*
 * Gives a settings view its size before the popover takes it, and makes the controls such views
 * are filled with. Values travel in the controls themselves, as item data in a combo box or as a
 * dynamic property on a check box.
 */
#include "project/window/BarPopoverContent.h"

#include "project/core/QBLLocalizedString.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

QBL_REGISTER_CLASS(BarPopoverContent, PopoverContent);

void BarPopoverContent::setView(QWidget* view)
{
    // The popover takes the view's size as it stands, and a widget never
    // shown or resized has Qt's default one, far larger than a few check
    // boxes.
    if (view && !view->testAttribute(Qt::WA_Resized))
        view->resize(view->sizeHint());
    PopoverContent::setView(view);
}

namespace barpopover {

QComboBox* popup(const Items& items)
{
    // Made without a parent, like the other controls here: the caller's layout or view has to take
    // it over.
    auto* box = new QComboBox;
    for (const auto& [title, value] : items)
        box->addItem(title, value);
    return box;
}

QCheckBox* checkBox(const QString& title, const QString& representedObject)
{
    auto* box = new QCheckBox(title);
    // Tests for null, not for empty: an empty but non-null string is still stored.
    if (!representedObject.isNull())
        box->setProperty(RepresentedObject, representedObject);
    return box;
}

// findData gives -1 for an unknown value, and index -1 clears the selection.
void select(QComboBox* box, const QVariant& value) { box->setCurrentIndex(box->findData(value)); }

QLabel* heading(const QString& key)
{
    auto* label = new QLabel(QBLLocalizedString(key));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QGridLayout* grid(const QList<QCheckBox*>& boxes, int columns)
{
    auto* layout = new QGridLayout;
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(2);
    for (int i = 0; i < boxes.size(); ++i)
        layout->addWidget(boxes[i], i / columns, i % columns);
    return layout;
}

}  // namespace barpopover
