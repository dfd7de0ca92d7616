#pragma once
// Wall-clock timing of one run and the median of repeated ones, as the
// interleaved benchmarks report them.
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

inline double milliseconds(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
