#pragma once
// A linear gain factor as decibel text ("+6.0 dB", "-∞ dB"), and decibel
// text back to a gain factor.

#include <QString>
#include <QVariant>

class QBLDecibelFormatter {
public:
    bool showUnits() const { return m_showUnits; }
    void setShowUnits(bool show) { m_showUnits = show; }

    // A null value counts as 0 (silence).
    QString stringForObjectValue(const QVariant& value) const;
    // The gain factor for decibel text: 0 for the empty text or one that
    // begins with "-∞"; false for a text that does not begin with a number.
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription = nullptr) const;

private:
    bool m_showUnits = true;
};
