#pragma once
// Times in seconds as text in one of 24 formats (samples, clock times,
// timecode, bars and beats, CD frames, words), and typed text back to seconds.

#include <QString>
#include <QVariant>

#include <cstdint>

class QBLTimeFormatter {
public:
    // Format codes.
    enum : uint64_t {
        Samples = 0,
        Milliseconds = 1,
        Seconds = 2,
        MinutesSecondsHundredths = 3,
        Timecode30 = 4,
        Timecode2997Drop = 5,
        Timecode25 = 6,
        Timecode24 = 7,
        HoursMinutesSecondsHundredths = 8,
        BarsBeats480 = 9,
        MillisecondsTenths = 10,
        SecondsMilliseconds = 11,
        MinutesSeconds = 12,
        MinutesSecondsMilliseconds = 13,
        HoursMinutesSeconds = 14,
        HoursMinutesSecondsMilliseconds = 15,
        BarsBeats960 = 16,
        MinutesSecondsCDFrames = 17,
        Blocks28 = 18,
        HoursMinutesSecondsCDFrames = 19,
        MinutesSecondsTenths = 20,
        HoursMinutesSecondsTenths = 21,
        Words = 22,
        Timecode23976 = 23,
    };

    uint64_t format() const { return m_format; }
    void setFormat(uint64_t format) { m_format = format; }
    // Positions count bars and beats from 1; lengths from 0.
    bool isPosition() const { return m_isPosition; }
    void setIsPosition(bool position) { m_isPosition = position; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    double tempo() const { return m_tempo; }
    void setTempo(double tempo) { m_tempo = tempo; }
    uint64_t meterNumerator() const { return m_meterNumerator; }
    void setMeterNumerator(uint64_t beats) { m_meterNumerator = beats; }

    // A null text for a null value; the empty text where the format cannot
    // show the value (no sample rate, unknown code).
    QString stringForObjectValue(const QVariant& value) const;
    // Seconds (a double) for the text. False when the format has no parser,
    // lacks its sample rate or tempo, or the text is not a time.
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription = nullptr) const;
    // Whether every character may appear in some time text.
    bool isPartialStringValid(const QString& partialString, QString* newEditingString = nullptr,
                              QString* errorDescription = nullptr) const;
    // Seconds per step of the current format.
    double unitLength() const;
    // Sets the property named by `key` to 0; false for an unknown key.
    bool setNilValueForKey(const QString& key);

private:
    uint64_t m_format = 0;
    bool m_isPosition = false;
    double m_sampleRate = 0;
    double m_tempo = 0;
    uint64_t m_meterNumerator = 0;
};
