#pragma once
// MIDI note numbers as note names: 60 is "C3", 0 "C-2", 127 "G8".

#include <QString>
#include <QVariant>

class QBLMIDINoteFormatter {
public:
    // A null text for an invalid value; the empty text outside 0 ... 127.
    QString stringForObjectValue(const QVariant& value) const;
    // Always true; *value is a note number (qint64) or invalid for "".
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription = nullptr) const;
    // A letter A-G (either case), then only "#b0123456789-" with "#", "b"
    // and "-" at most once each. Never proposes a replacement.
    bool isPartialStringValid(const QString& partialString, QString* newEditingString = nullptr,
                              QString* errorDescription = nullptr) const;
};
