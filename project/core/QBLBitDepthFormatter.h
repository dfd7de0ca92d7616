#pragma once
// A sample value (full scale 1.0) as text in one of six scales, for level
// rulers.

#include <QString>
#include <QVariant>

#include <cstdint>

class QBLBitDepthFormatter {
public:
    enum : uint64_t {
        Decibels = 10,
        Percent = 11,
        Decimal = 12,
        Signed8Bit = 13,
        Hexadecimal16Bit = 14,
        Hexadecimal24Bit = 15,
    };

    uint64_t format() const { return m_format; }
    void setFormat(uint64_t format) { m_format = format; }
    // " dB" or "%" after decibels and percent.
    bool showUnits() const { return m_showUnits; }
    void setShowUnits(bool show) { m_showUnits = show; }

    // A null text for a null value; the empty text for a value that is not a
    // number or an unknown scale.
    QString stringForObjectValue(const QVariant& value) const;

private:
    uint64_t m_format = Decibels;
    bool m_showUnits = true;
};
