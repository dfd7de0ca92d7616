#pragma once
// Small builders the panes share: pop-ups whose items carry the stored
// values, and the reading of a stored value into a pop-up.

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

class QComboBox;
class QWidget;

namespace PreferencesControls {

using Items = QList<std::pair<QString, QVariant>>;
QComboBox* popup(const Items& items, QWidget* parent);
// Items of whole seconds, titled "n s" (0 is "None").
Items seconds(const QList<qint64>& values);
// Selects the item carrying the stored integer; none when no item does.
void selectInteger(QComboBox& popup, const QString& key);
// Selects the item carrying the stored string; none when no item does.
void selectString(QComboBox& popup, const QString& key);
// The fade types, titled for reading.
Items fadeTypes();
// The pane's view with its title (the window takes it).
QWidget* paneView(const QString& titleKey);

}  // namespace PreferencesControls
