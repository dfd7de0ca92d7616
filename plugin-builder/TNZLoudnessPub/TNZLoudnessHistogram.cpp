/*
 * Files loudness values in bins and answers gate and rank queries from Fenwick trees, whose nodes
 * each hold the sum over a run of bins. Queries above a gate subtract a prefix sum from the
 * running total, and results are exact only to the bin.
 */
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessHistogram.h"

#include <algorithm>
#include <cmath>

TNZLoudnessHistogram::TNZLoudnessHistogram(bool withPower)
    : m_withPower(withPower), m_count(kSize + 1, 0.0), m_power(withPower ? kSize + 1 : 0, 0.0)
{
}

void TNZLoudnessHistogram::clear()
{
    std::fill(m_count.begin(), m_count.end(), 0.0);
    std::fill(m_power.begin(), m_power.end(), 0.0);
    m_total = 0.0;
    m_totalPower = 0.0;
}

int TNZLoudnessHistogram::binOf(double loudness)
{
    // -22.995 gives 4700.5 and so bin 4700. Values off either end go into the outermost bins, and
    // NaN into bin 0.
    const double x = std::floor((loudness - kLowest) / kStep);
    if (!(x >= 0.0))
        return 0;
    return x >= kBins - 1 ? kBins - 1 : int(x);
}

// A bin counts as above the gate when its centre is.
int TNZLoudnessHistogram::firstBinAbove(double gate, bool inclusive)
{
    // Solves for the bin whose centre equals the gate. The two modes differ only when x is whole:
    // inclusive keeps that bin, exclusive starts at the next.
    const double x = (gate - kLowest) / kStep - 0.5;
    const double b = inclusive ? std::ceil(x) : std::floor(x) + 1.0;
    if (!(b >= 0.0))
        return 0;
    return b >= kBins ? kBins : int(b);
}

void TNZLoudnessHistogram::add(std::vector<double>& tree, int bin, double v)
{
    // Nodes count from 1, and i & -i is the lowest set bit: bin 4 updates nodes 5, 6, 8, 16 and so
    // on up to kSize.
    for (int i = bin + 1; i <= kSize; i += i & -i)
        tree[i] += v;
}

double TNZLoudnessHistogram::prefix(const std::vector<double>& tree, int bins)
{
    double s = 0.0;
    for (int i = bins; i > 0; i -= i & -i)
        s += tree[i];
    return s;
}

void TNZLoudnessHistogram::insert(double loudness, double power)
{
    const int bin = binOf(loudness);
    add(m_count, bin, 1.0);
    m_total += 1.0;
    if (m_withPower) {
        add(m_power, bin, power);
        m_totalPower += power;
    }
}

void TNZLoudnessHistogram::above(double gate, double& count, double& power) const
{
    const int first = firstBinAbove(gate, false);
    count = m_total - prefix(m_count, first);
    power = m_withPower ? m_totalPower - prefix(m_power, first) : 0.0;
}

double TNZLoudnessHistogram::countAtOrAbove(double gate) const
{
    return m_total - prefix(m_count, firstBinAbove(gate, true));
}

double TNZLoudnessHistogram::valueAtRank(double gate, double rank) const
{
    // Rank among all values, then the bin holding it (Fenwick descent).
    double remaining = prefix(m_count, firstBinAbove(gate, true)) + rank;
    int pos = 0;
    // Finds the largest pos whose prefix count doesn't exceed the rank; the value then lies in bin
    // pos.
    for (int step = kSize; step > 0; step >>= 1) {
        const int next = pos + step;
        if (next <= kSize && m_count[next] <= remaining) {
            pos = next;
            remaining -= m_count[next];
        }
    }
    // A rank at or past the total runs off the end and reads as the last bin.
    const int bin = std::min(pos, kBins - 1);
    return kLowest + (bin + 0.5) * kStep;
}
