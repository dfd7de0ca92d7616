#pragma once
// The base of every bar's settings popover ("<BarClass>PopoverContent"):
// it reads and changes its bar's settings. The bar is held weakly: a bar
// closed while its settings show leaves the content without one, and the
// title strip clears it when the popover closes.

#include "project/window/PopoverContent.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <utility>

class Bar;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;

class BarPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(BarPopoverContent)
    Bar* bar() const { return m_bar; }
    // Subclasses move their observations along.
    virtual void setBar(Bar* bar) { m_bar = bar; }
    // A view its content did not size takes the size its layout asks for.
    void setView(QWidget* view) override;

private:
    QPointer<Bar> m_bar;
};

// The controls the bars' settings popovers are built from.
namespace barpopover {

// The property a check box's set member is kept in.
inline constexpr char RepresentedObject[] = "representedObject";
using Items = QList<std::pair<QString, QVariant>>;
QComboBox* popup(const Items& items);
QCheckBox* checkBox(const QString& title, const QString& representedObject = {});
// The item whose data equals `value`; none when no item has it.
void select(QComboBox* box, const QVariant& value);
// A column's bold heading, the text of `key` in the strings tables.
QLabel* heading(const QString& key);
// Check boxes in rows of `columns`.
QGridLayout* grid(const QList<QCheckBox*>& boxes, int columns);

}  // namespace barpopover
