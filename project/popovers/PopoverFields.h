#pragma once
// What the inspector contents share about their plain controls: a text
// field acts only when its text was edited (Return on text as shown leaves
// the model alone, since the text is rounded), gains show in decibels and
// read back only as finite linear gains, and the colour menu follows the
// "colorTitles" default.

#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QObject;

namespace PopoverFields {

// `edited` runs when an edit of the field ends (Return or focus loss) and
// its text was changed since it was last set.
void onEdited(QLineEdit* field, QObject* context, std::function<void()> edited);

// "%+.0f" of 20·log10(gain); "-∞" for a gain of 0 or less.
QString signedDecibelText(float gain);
// 20·log10(gain) as a text field shows a float value; "-∞" likewise.
QString decibelText(float gain);
// 10^(text/20); none when the text is no number or the gain is not finite.
std::optional<float> gainFromDecibelText(const QString& text);

// A float as a text field shows it (six significant digits, no exponent
// for ordinary values), and the float a text reads as (none when it does
// not read or is not finite).
QString floatText(float value);
std::optional<float> floatFromText(const QString& text);

// Items from the "colorTitles" default, the item at `index` selected.
void fillColorPopup(QComboBox& popup, qint64 index);

}  // namespace PopoverFields
