/*
 * Converts between a model's floats and the text of its fields, and keeps fields and the colour
 * menu from acting on changes the user did not make. Text can be shorter than the value, as
 * 0.1234567 shows as 0.123457, so onEdited() passes on real edits alone. The readers return no
 * value for text they cannot use.
 */
#include "project/popovers/PopoverFields.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"

#include <QComboBox>
#include <QLineEdit>

#include <cmath>

namespace PopoverFields {

void onEdited(QLineEdit* field, QObject* context, std::function<void()> edited)
{
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, edited = std::move(edited)] {
        if (!field->isModified())
            return;
        // Cleared before edited() runs, so a second editingFinished, such as the focus loss after
        // Return, finds nothing to act on.
        field->setModified(false);
        edited();
    });
}

QString signedDecibelText(float gain)
{
    // Negated so that NaN, which is not above 0 either, gets this text too.
    if (!(gain > 0))
        return QStringLiteral("-∞");
    return cocoaFormat(QStringLiteral("%+.0f"), 20 * std::log10(double(gain)));
}

QString decibelText(float gain)
{
    if (!(gain > 0))
        return QStringLiteral("-∞");
    return floatText(float(20 * std::log10(double(gain))));
}

std::optional<float> gainFromDecibelText(const QString& text)
{
    bool ok = false;
    const double decibels = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(decibels))
        return std::nullopt;
    const float gain = float(std::pow(10.0, decibels / 20));
    // 800 dB would be 10^40, beyond a float.
    if (!std::isfinite(gain))
        return std::nullopt;
    return gain;
}

QString floatText(float value)
{
    return QString::number(double(value), 'g', 6);
}

std::optional<float> floatFromText(const QString& text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void fillColorPopup(QComboBox& popup, qint64 index)
{
    const QSignalBlocker blocker(popup);
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    // Rebuilding the menu on every refresh costs more than the rest of it.
    bool same = titles.size() == popup.count();
    for (int i = 0; same && i < popup.count(); ++i)
        same = popup.itemText(i) == titles.at(i).toString();
    if (!same) {
        popup.clear();
        for (const QVariant& title : titles)
            popup.addItem(title.toString());
    }
    // An index outside the items, such as 7 among 5, selects nothing; the range is tested before
    // the cast to int can cut a qint64 short.
    popup.setCurrentIndex(index >= 0 && index < popup.count() ? int(index) : -1);
}

}  // namespace PopoverFields
