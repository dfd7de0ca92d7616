/*
 * Turns MIDI note numbers into names and typed names back into numbers, with -2 as the lowest
 * octave. Both directions share one sum, semitone + 12 * octave + 24: "C#3" is 1 + 36 + 24 = 61,
 * and 61 splits into 61 % 12 = 1 and 61 / 12 - 2 = 3. isPartialStringValid is the looser test for
 * unfinished text, where "C" or "C-" must pass.
 */
#include "project/core/QBLMIDINoteFormatter.h"

#include "platform/foundation/CocoaFormat.h"

#include <algorithm>

namespace {

// Text holding one of these is read as a note name, other text as a plain number. The lower-case b
// is both a note and the flat sign.
const QString kNoteLetters = QStringLiteral("ABCDEFGabcdefg#");

// NSString's integerValue: white space, a sign, digits; 0 when none.
qint64 integerValue(const QString& text, qsizetype from = 0, bool* found = nullptr)
{
    qsizetype i = from;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    qint64 value = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        digits = true;
        // The cap of 2^40 keeps value * 10 from overflowing on a long run of digits and leaves
        // room for the 12 * octave + 24 done on the result.
        value = std::min<qint64>(value * 10 + (text[i].unicode() - '0'), qint64(1) << 40);
        ++i;
    }
    if (found)
        *found = digits;
    return negative ? -value : value;
}

}  // namespace

QString QBLMIDINoteFormatter::stringForObjectValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QString();
    const qint64 note = value.toLongLong();
    if (note < 0 || note > 127)
        return QStringLiteral("");
    static const char* const formats[12] = {"C%ld", "C#%ld", "D%ld", "D#%ld", "E%ld", "F%ld",
                                            "F#%ld", "G%ld", "G#%ld", "A%ld", "A#%ld", "B%ld"};
    return cocoaFormat(QString::fromLatin1(formats[note % 12]), note / 12 - 2);
}

bool QBLMIDINoteFormatter::getObjectValue(QVariant* value, const QString& string, QString*) const
{
    if (!value)
        return true;
    if (string.isEmpty()) {
        *value = QVariant();
        return true;
    }
    if (std::none_of(string.begin(), string.end(), [](QChar c) { return kNoteLetters.contains(c); })) {
        *value = integerValue(string);
        return true;
    }
    qint64 note = 0;
    switch (string[0].toUpper().unicode()) {
    case 'A': note = 9; break;
    case 'B': note = 11; break;
    case 'C': note = 0; break;
    case 'D': note = 2; break;
    case 'E': note = 4; break;
    case 'F': note = 5; break;
    case 'G': note = 7; break;
    default: break;
    }
    // Only the second character can be an accidental. In "bb3" the first b is the note and the
    // second the flat: 11 - 1 + 36 + 24 = 70.
    if (string.size() >= 2) {
        if (string[1] == QLatin1Char('#'))
            ++note;
        else if (string[1] == QLatin1Char('b'))
            --note;
    }
    qsizetype i = 0;
    while (i < string.size() && kNoteLetters.contains(string[i]))
        ++i;
    bool found = false;
    const qint64 octave = integerValue(string, i, &found);
    // Without an octave number the note stays in the lowest octave, so "C" gives 0 like "C-2". The
    // clamp catches names just past the ends: "Cb-2" comes to -1 and gives 0, "G#8" comes to 128
    // and gives 127.
    if (found)
        note += 12 * octave + 24;
    *value = std::clamp<qint64>(note, 0, 127);
    return true;
}

bool QBLMIDINoteFormatter::isPartialStringValid(const QString& partialString, QString*, QString*) const
{
    if (partialString.isEmpty())
        return true;
    const char16_t first = partialString[0].unicode();
    if (!((first >= 'A' && first <= 'G') || (first >= 'a' && first <= 'g')))
        return false;
    int sharps = 0, flats = 0, minus = 0;
    // Starts after the note letter, so the first b of "bb" is not counted as a flat.
    for (qsizetype i = 1; i < partialString.size(); ++i) {
        const QChar c = partialString[i];
        if (c == QLatin1Char('#'))
            ++sharps;
        else if (c == QLatin1Char('b'))
            ++flats;
        else if (c == QLatin1Char('-'))
            ++minus;
        else if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return sharps <= 1 && flats <= 1 && minus <= 1;
}
