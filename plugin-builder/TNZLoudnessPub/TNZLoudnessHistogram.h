#pragma once

// Fixed-resolution histogram of loudness values (0.01 LU bins from -70 to
// +30 LUFS) with running counts and power sums in Fenwick trees. It keeps the
// whole programme in constant memory: gating and percentiles over any length
// cost a logarithmic number of steps and never allocate.

#include <vector>

class TNZLoudnessHistogram {
public:
    static constexpr double kLowest = -70.0;
    static constexpr double kStep = 0.01;
    static constexpr int kBins = 10000;

    explicit TNZLoudnessHistogram(bool withPower);

    void clear();
    void insert(double loudness, double power);

    // Count and power sum of the values above `gate` (strictly, to the bin).
    void above(double gate, double& count, double& power) const;
    // Number of values at or above `gate`.
    double countAtOrAbove(double gate) const;
    // Value of rank `rank` (0-based, ascending) among the values at or above `gate`.
    double valueAtRank(double gate, double rank) const;

    double count() const { return m_total; }

private:
    static constexpr int kSize = 16384;  // Fenwick size: a power of two >= kBins

    static int binOf(double loudness);
    static int firstBinAbove(double gate, bool inclusive);
    static double prefix(const std::vector<double>& tree, int bins);
    static void add(std::vector<double>& tree, int bin, double v);

    bool m_withPower;
    std::vector<double> m_count;
    std::vector<double> m_power;
    double m_total = 0.0;
    double m_totalPower = 0.0;
};
