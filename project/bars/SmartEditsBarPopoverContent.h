#pragma once
// The smart-edits bar's settings: a check box per table column, which shows
// or hides it, and two for what a click on rows does. The controls are read
// once, when the content loads; every change takes effect at once.

#include "project/window/BarPopoverContent.h"

#include <QList>

class QCheckBox;

class SmartEditsBarPopoverContent : public BarPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(SmartEditsBarPopoverContent)
    // In column order; each carries its column's identifier as "identifier".
    const QList<QCheckBox*>& columnButtons() { view(); return m_columnButtons; }
    QCheckBox* columnButton(const QString& identifier);
    QCheckBox* revealButton() { view(); return m_revealButton; }
    QCheckBox* setSelectionButton() { view(); return m_setSelectionButton; }
    void displayItemChanged(QCheckBox* sender);
    void moreItemChanged(QCheckBox* sender);

protected:
    QWidget* loadView() override;

private:
    QList<QCheckBox*> m_columnButtons;
    QCheckBox* m_revealButton = nullptr;
    QCheckBox* m_setSelectionButton = nullptr;
};
