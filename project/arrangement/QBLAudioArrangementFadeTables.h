#pragma once
// The fade shapes shared by edits, range edits and the waveform bars: one
// table of 32-bit floats per fade-type name, the curve's values followed by a
// guard equal to the last value. Built once on first use and never changed,
// so any thread reads them without a lock.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QBLAudioArrangementFadeTable {
public:
    QBLAudioArrangementFadeTable() = default;
    explicit QBLAudioArrangementFadeTable(QList<float> values) : m_values(std::move(values)) {}

    const QList<float>& values() const { return m_values; }
    // Interpolation intervals: the number of floats less 2.
    qsizetype intervals() const { return m_values.size() - 2; }
    // Linear interpolation at position p in 0 ... intervals; positions
    // outside (rounding lands them a hair beyond either end) read the end
    // values, NaN reads the start.
    float valueAt(double p) const;

private:
    QList<float> m_values;
};

namespace QBLAudioArrangementFadeTables {
// The eight names in the interface's order: "none", "-3dB", "-6dB",
// "linear", "power", "easeIn", "easeOut", "easeInOut".
QStringList names();
const QHash<QString, QBLAudioArrangementFadeTable>& tables();
// The table of `name`; an unknown name reads as "linear", the default type.
const QBLAudioArrangementFadeTable& table(const QString& name);
bool isKnownName(const QString& name);
// The greatest factor any table gives (1 at least); NaN when some table
// holds a value below 0 or not finite, which bounds nothing.
float largestValue();
}  // namespace QBLAudioArrangementFadeTables
