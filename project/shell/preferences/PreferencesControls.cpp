/*
 * Builds the pop-ups and pane views that the preference panes share, and selects the item that
 * matches a stored default. Titles are for display; the value kept as item data is what gets
 * matched.
 */
#include "project/shell/preferences/PreferencesControls.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WidgetExtension.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/core/QBLLocalizedString.h"

#include <QComboBox>
#include <QWidget>

namespace PreferencesControls {

QComboBox* popup(const Items& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (const auto& [title, value] : items)
        box->addItem(title, value);
    // QComboBox selects the first item added to an empty box; this clears it, so no choice shows
    // until one is selected.
    box->setCurrentIndex(-1);
    return box;
}

Items seconds(const QList<qint64>& values)
{
    Items items;
    // A value of 0 gets the title for none: 0 and 2 give that title and "2 s".
    for (qint64 value : values)
        items.append({value ? QStringLiteral("%1 s").arg(value) : QBLLocalizedString(QStringLiteral("Preferences_none")),
                      value});
    return items;
}

void selectInteger(QComboBox& popup, const QString& key)
{
    // Read as an integer: 2.5 stored elsewhere selects the item of 2.
    const UserDefaults& defaults = UserDefaults::standard();
    // An unset default is passed as an invalid value, so it is not taken for a stored 0, which may
    // have an item of its own.
    QBLExtension::selectItemWithData(popup, defaults.value(key).isValid() ? QVariant(defaults.integerForKey(key)) : QVariant());
}

void selectString(QComboBox& popup, const QString& key)
{
    const QString value = UserDefaults::standard().stringForKey(key);
    QBLExtension::selectItemWithData(popup, value.isNull() ? QVariant() : QVariant(value));
}

Items fadeTypes()
{
    Items items;
    // The untranslated name is the item data, so the match does not depend on the language.
    for (const QString& name : QBLAudioArrangementFadeTables::names())
        items.append({QBLLocalizedString(QStringLiteral("Preferences_fadeType_") + name), name});
    return items;
}

QWidget* paneView(const QString& titleKey)
{
    auto* view = new QWidget;
    view->setWindowTitle(QBLLocalizedString(titleKey));
    // Room round the controls and below the last one.
    view->setContentsMargins(10, 8, 10, 10);
    return view;
}

}  // namespace PreferencesControls
