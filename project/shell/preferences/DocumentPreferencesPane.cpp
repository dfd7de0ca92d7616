/*
 * Offers four popups for document defaults and writes a choice to the user defaults as soon as it
 * is made. loadView fills the popups, selects the stored values and then connects them to
 * itemChanged, which maps the popup back to its key. Each key therefore appears twice, once for
 * reading and once for writing, and the two must agree.
 */
#include "project/shell/preferences/DocumentPreferencesPane.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QComboBox>
#include <QFormLayout>

QBL_REGISTER_CLASS(DocumentPreferencesPane, ViewController);

QWidget* DocumentPreferencesPane::loadView()
{
    using namespace PreferencesControls;
    QWidget* view = paneView(QStringLiteral("Preferences_document"));
    auto* form = new QFormLayout(view);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layerSpacingBeforePopup = popup(seconds({0, 1, 2, 3, 5, 10}), view);
    form->addRow(QBLLocalizedString(QStringLiteral("DocumentPreferencesPane_spacingBefore")), layerSpacingBeforePopup);
    layerSpacingAfterPopup = popup(seconds({0, 1, 2, 3, 5, 10}), view);
    form->addRow(QBLLocalizedString(QStringLiteral("DocumentPreferencesPane_spacingAfter")), layerSpacingAfterPopup);
    editFadeTypePopup = popup(fadeTypes(), view);
    form->addRow(QBLLocalizedString(QStringLiteral("DocumentPreferencesPane_fadeType")), editFadeTypePopup);
    // The data behind an item is what gets stored, not its title; a new length needs only another
    // number in this list.
    workspaceDisplayLengthPopup = popup(seconds({1, 3, 5, 10, 30, 60, 300}), view);
    form->addRow(QBLLocalizedString(QStringLiteral("DocumentPreferencesPane_displayLength")), workspaceDisplayLengthPopup);

    // Done by key before the popups are connected; the fade type is matched as a string, the
    // others as integers.
    selectInteger(*layerSpacingBeforePopup, QStringLiteral("layerArrangeSpacingBefore"));
    selectInteger(*layerSpacingAfterPopup, QStringLiteral("layerArrangeSpacingAfter"));
    selectString(*editFadeTypePopup, QStringLiteral("smartEditFadeType"));
    selectInteger(*workspaceDisplayLengthPopup, QStringLiteral("workspaceDisplayLength"));
    // The activated signal comes from the user's choice and not from a selection made in code, so
    // showing a stored value does not write it again.
    for (QComboBox* box : {layerSpacingBeforePopup, layerSpacingAfterPopup, editFadeTypePopup, workspaceDisplayLengthPopup})
        connect(box, &QComboBox::activated, this, [this, box] { itemChanged(box); });
    return view;
}

void DocumentPreferencesPane::itemChanged(QObject* sender)
{
    QString key;
    if (sender == layerSpacingBeforePopup)
        key = QStringLiteral("layerArrangeSpacingBefore");
    else if (sender == layerSpacingAfterPopup)
        key = QStringLiteral("layerArrangeSpacingAfter");
    else if (sender == editFadeTypePopup)
        key = QStringLiteral("smartEditFadeType");
    else if (sender == workspaceDisplayLengthPopup)
        key = QStringLiteral("workspaceDisplayLength");
    // A sender other than the four popups has no key and stores nothing.
    if (key.isEmpty())
        return;
    // A key was found, so the sender is one of the popups and the cast holds. With no item
    // selected currentData is invalid, and the stored value is kept.
    const QVariant value = static_cast<QComboBox*>(sender)->currentData();
    if (value.isValid())
        UserDefaults::standard().setValue(key, value);
}
