/*
 * Builds the fade curves and looks them up by name, reading between their points. The first call
 * of tables() runs buildTables, and the later lookups, name checks and largest-value scan share
 * that one constant hash. Each list ends in a guard that valueAt leaves unread, so a list of n + 2
 * floats spans positions 0 to n.
 */
#include "project/arrangement/QBLAudioArrangementFadeTables.h"

#include "project/arrangement/QBLValueMap.h"

#include <algorithm>
#include <cmath>

float QBLAudioArrangementFadeTable::valueAt(double p) const
{
    const qsizetype n = intervals();
    // Fewer than two floats hold no curve: an empty table gives unity gain, a single float gives
    // itself.
    if (n < 0)
        return m_values.isEmpty() ? 1.0f : m_values[0];
    // Written as a negation so that NaN lands here too and never reaches the cast to an index.
    if (!(p > 0))
        return m_values[0];
    if (p >= double(n))
        return m_values[n];
    // Here p < n, so i + 1 is at most n. In "linear" (0, 1, 1) n is 1, and p = 0.25 gives 0 + 0.25
    // * (1 - 0) = 0.25.
    const qsizetype i = qsizetype(p);
    const float fraction = float(p - double(i));
    return m_values[i] + fraction * (m_values[i + 1] - m_values[i]);
}

namespace {

QList<float> cubicTable(QBLValueMap& map, std::initializer_list<QPointF> points)
{
    qsizetype index = 0;
    for (QPointF p : points)
        map.objectInControlPointsAtIndex(index++)->setPoint(p);
    QList<float> values;
    // 0.0078125 is 1/128, so inputs run from 0 to 1 inclusive and give 129 values before the
    // guard.
    for (int i = 0; i <= 128; ++i)
        values.append(map.outputValueForInputValue(float(i) * 0.0078125f));
    values.append(1.0f);
    return values;
}

QHash<QString, QBLAudioArrangementFadeTable> buildTables()
{
    QHash<QString, QBLAudioArrangementFadeTable> tables;
    const float halfPower = float(std::sqrt(0.5));
    // Two equal floats make zero intervals, so valueAt gives the same factor at any position.
    tables.insert("none", QBLAudioArrangementFadeTable({1.0f, 1.0f}));
    tables.insert("-3dB", QBLAudioArrangementFadeTable({halfPower, halfPower}));
    tables.insert("-6dB", QBLAudioArrangementFadeTable({0.5f, 0.5f}));
    tables.insert("linear", QBLAudioArrangementFadeTable({0.0f, 1.0f, 1.0f}));
    QList<float> power;
    // Squares of mirrored points sum to 1: entry 32 is 0.5, entry 96 about 0.866, and 0.25 + 0.75
    // = 1.
    for (int i = 0; i <= 128; ++i)
        power.append(std::sqrt(float(i) / 128.0f));
    power.append(1.0f);
    tables.insert("power", QBLAudioArrangementFadeTable(power));
    // One map serves the three easings, since each call sets all four control points before
    // sampling.
    auto map = QBLValueMap::mapWithType("cubic");
    tables.insert("easeIn", QBLAudioArrangementFadeTable(cubicTable(*map, {{0, 0}, {0, 0}, {0.58, 1}, {1, 1}})));
    tables.insert("easeOut", QBLAudioArrangementFadeTable(cubicTable(*map, {{0, 0}, {0.42, 0}, {1, 1}, {1, 1}})));
    tables.insert("easeInOut", QBLAudioArrangementFadeTable(cubicTable(*map, {{0, 0}, {0.42, 0}, {0.58, 1}, {1, 1}})));
    return tables;
}

}  // namespace

namespace QBLAudioArrangementFadeTables {

QStringList names()
{
    // A QHash keeps no order, so the list is written out; a name added in buildTables has to be
    // added here as well.
    return {"none", "-3dB", "-6dB", "linear", "power", "easeIn", "easeOut", "easeInOut"};
}

const QHash<QString, QBLAudioArrangementFadeTable>& tables()
{
    static const QHash<QString, QBLAudioArrangementFadeTable> s_tables = buildTables();
    return s_tables;
}

const QBLAudioArrangementFadeTable& table(const QString& name)
{
    const auto& all = tables();
    const auto it = all.constFind(name);
    // The fallback is dereferenced unchecked, so buildTables must keep its "linear" entry.
    return it != all.constEnd() ? *it : *all.constFind(QStringLiteral("linear"));
}

bool isKnownName(const QString& name)
{
    return tables().contains(name);
}

float largestValue()
{
    static const float s_largest = [] {
        float largest = 1;
        for (const auto& table : tables())
            for (const float v : table.values()) {
                if (!(v >= 0) || !std::isfinite(v))
                    return NAN;
                largest = std::max(largest, v);
            }
        return largest;
    }();
    return s_largest;
}

}  // namespace QBLAudioArrangementFadeTables
