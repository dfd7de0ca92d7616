// The time grid of a workspace's rulers: major and minor intervals chosen
// per time format so that lines stand a readable distance apart, and the
// lines of the visible span.

#include "project/document/Workspace.h"

#include "project/core/QBLTimeFormatter.h"
#include "project/document/Layer.h"

#include <cmath>
#include <initializer_list>

namespace {

// Every loop that scales an interval ends long before this on sane input;
// past it (absurd widths or lengths) there is no grid.
constexpr int MaximumTurns = 64;

// The first divisor d with h <= threshold × d, else `last`.
double divisorFor(double h, double threshold, std::initializer_list<double> divisors, double last)
{
    // The list must ascend, since the first match wins: h 1000 with threshold 180 skips 2, 3 and 5
    // (at most 900) and returns 6, leaving about 167 points between lines.
    for (const double d : divisors)
        if (h <= threshold * d)
            return d;
    return last;
}

bool isWhole(double v)
{
    // Infinity equals its own floor, so the finite test is what rejects it.
    return std::isfinite(v) && v == std::floor(v);
}

// Whether a grid time (relative to the grid origin) falls on a whole unit
// of the format, so its major line gets a label.
bool isLabelled(quint64 format, double x, double rate)
{
    // Each case scales x to the format's unit after rounding at a finer step, so that
    // floating-point noise in a line's time does not cost it its label. For format 1, 0.25 s gives
    // 25000 / 100 = 250, whole and labelled, while 0.0005 s gives 0.5 and stays bare.
    switch (format) {
    case 0:
        return isWhole(std::round(rate * x * 10) / 10);
    case 1: case 10: case 11: case 13: case 15:
        return isWhole(std::round(x * 100000) / 100);
    case 2: case 3: case 8:
        return isWhole(std::round(x * 100000) / 1000);
    case 4:
        return isWhole(std::round(x * 300) / 10);
    case 5:
        return isWhole(std::round(x * 299.7) / 10);
    case 6:
        return isWhole(std::round(x * 250) / 10);
    case 7:
        return isWhole(std::round(x * 240) / 10);
    case 12: case 14:
        return isWhole(x);
    case 17: case 19:
        return isWhole(std::round(x * 750) / 10);
    case 20: case 21:
        return isWhole(std::round(x * 100000) / 10000);
    case 9: case 16: case 18:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Starts from a base interval f, widens or narrows it by the spacing h it has in view points, then
// splits the result into minor steps. A null minor skips that last part, as the two major line
// lookups do.
bool Workspace::getMajorTimeInterval(double* major, double* minor) const
{
    *major = 1.0;
    const auto document = m_document.lock();
    // Without a document the grid falls back to format 15; without a current layer the rate is 0,
    // which rules out only formats 0 and 18.
    const quint64 format = document ? document->timeFormat() : 15;
    const auto layer = currentLayer();
    const double rate = layer ? layer->sampleRate() : 0;
    const double tempo = metadataValueForKey(QStringLiteral("tempo")).toDouble();
    const int meter = metadataValueForKey(QStringLiteral("meterNumerator")).toInt();
    const bool bars = format == 9 || format == 16;

    double f = 1.0;
    if (format == 0 || format == 18) {
        if (!(rate > 0))
            return false;
        f = (format == 0 ? 1.0 : 28.0) / rate;
    } else if (bars) {
        if (tempo == 0 || meter == 0)
            return false;
        // The length of one bar in seconds: meter 4 at tempo 120 gives 2.
        f = meter * 60.0 / tempo;
    }
    *major = f;
    const double width = m_displayViewWidth;
    const double length = m_displayLength;
    // A view width of 0 makes h 0, and a display length of 0 makes it infinite or NaN; the check
    // below turns both away.
    const auto points = [&](double d) { return width * d / length; };
    double h = points(f);
    // Only a finite positive spacing can be widened or narrowed to an end.
    if (!std::isfinite(h) || !(h > 0) || !std::isfinite(f))
        return false;

    int turns = 0;
    if (!bars) {
        // Widens in steps of 2, 5 and 10: h 5 becomes 50 with f times 10, then f doubles, for 100
        // points at 20 times the base. The breaks leave h stale, but still under 80, and the loop
        // otherwise ends below 160, so no narrowing below undoes a widening.
        while (h < 80) {
            if (++turns > MaximumTurns)
                return false;
            if (h >= 40) {
                f *= 2;
                break;
            }
            if (h >= 16) {
                f *= 5;
                break;
            }
            f *= 10;
            h *= 10;
        }
    }

    switch (format) {
    case 4:
        // The guard is needed because divisorFor never returns less than its first divisor, so a
        // spacing that already fits would be halved.
        if (h > 180)
            f /= divisorFor(h, 180, {2, 3, 5, 6, 10, 15, 30, 60, 150}, 300);
        break;
    case 5:
        // These divisors are 0.999 times those of format 4, which keeps each interval a whole
        // number of 1/299.7 s steps: 1 / 9.99 s is 30 of them.
        if (h > 180)
            f /= divisorFor(h, 180, {1.998, 2.997, 4.995, 5.994, 9.99, 14.985, 29.97, 59.94, 149.85}, 299.7);
        break;
    case 6:
        if (h > 360)
            f /= divisorFor(h, 360, {5, 25, 50, 125}, 250);
        break;
    case 7:
        if (h > 180)
            f /= divisorFor(h, 180, {2, 3, 4, 6, 8, 12, 24, 48, 120}, 240);
        break;
    case 17:
    case 19:
        if (h > 160)
            f /= divisorFor(h, 160, {3, 5, 15, 25, 75, 150, 300}, 750);
        break;
    case 9:
    case 16:
        // Bars widen only by doubling, so major lines stand 1, 2, 4 or more whole bars apart.
        for (turns = 0; h < 80; f *= 2, h *= 2)
            if (++turns > MaximumTurns)
                return false;
        if (h > 160) {
            // From bars to beats: with meter 4, a 2 s bar becomes 0.5 s. Only beats still over 160
            // points apart are divided further.
            f /= meter;
            h /= meter;
            if (h > 160) {
                // 76800 is 160 × 480, the widest beat that 480 parts bring down to 160 points;
                // past it format 16 goes on to 960.
                const double beyond = format == 9 || h <= 76800 ? 480 : 960;
                f /= divisorFor(h, 160, {2, 4, 8, 16, 32, 48, 96, 120, 240}, beyond);
            }
        }
        break;
    case 18:
        for (turns = 0; h > 160; f /= 14, h /= 14) {
            if (++turns > MaximumTurns)
                return false;
            if (h <= 320) {
                f /= 2;
                break;
            }
        }
        break;
    default:
        if (format > 21)
            break;
        // Narrows by 2, 5 or 10: h 1000 is divided by 10 to 100, h 500 by 5 to 100, h 300 by 2 to
        // 150. The breaks skip the loop's own division by 10.
        for (turns = 0; h > 160; f /= 10, h /= 10) {
            if (++turns > MaximumTurns)
                return false;
            if (h <= 320) {
                f /= 2;
                break;
            }
            if (h <= 800) {
                f /= 5;
                break;
            }
        }
        break;
    }
    if (!std::isfinite(f) || !(f > 0))
        return false;
    *major = f;

    if (minor) {
        double m = f;
        double l = points(m);
        *minor = m;
        // Splits until minor lines are at most 20 points apart: a major spacing of 80 is cut in 5
        // (16 points), one of 120 in 10 (12 points).
        for (turns = 0; l > 20 && turns < MaximumTurns; ++turns) {
            if (l < 40) {
                *minor = m / 2;
                break;
            }
            if (l < 100) {
                *minor = m / 5;
                break;
            }
            m /= 10;
            l /= 10;
            *minor = m;
        }
        if (turns >= MaximumTurns || !(*minor > 0))
            return false;
    }
    return true;
}

std::optional<QList<GridLine>> Workspace::grid() const
{
    double major = 0;
    double minor = 0;
    if (!getMajorTimeInterval(&major, &minor))
        return std::nullopt;
    const double offset = m_rulerGridOffset;
    // The first major line at or after the left edge, measured from the ruler offset, as are end
    // and each x below.
    const double start = std::ceil((m_displayLocation - offset) / major) * major;
    const double end = m_displayLocation + m_displayLength - offset;
    if (!std::isfinite(start) || !std::isfinite(end))
        return std::nullopt;

    const auto document = m_document.lock();
    const quint64 format = document ? document->timeFormat() : 15;
    const auto layer = currentLayer();
    const double rate = layer ? layer->sampleRate() : 0;
    QBLTimeFormatter formatter;
    formatter.setFormat(format);
    formatter.setIsPosition(true);
    formatter.setSampleRate(rate);
    formatter.setTempo(metadataValueForKey(QStringLiteral("tempo")).toDouble());
    // Clamped before the cast, as a negative meter would wrap to a huge unsigned number.
    formatter.setMeterNumerator(uint64_t(std::max(0, metadataValueForKey(QStringLiteral("meterNumerator")).toInt())));

    // Far from 0, x + major can equal x: each time is counted from the
    // start, and the span holds at most one line per point of the view.
    const qint64 limit = qint64(std::min(1e7, std::max(0.0, m_displayViewWidth))) + 2;
    // The small addition keeps a quotient just under 5 from being cut to 4.
    const int minors = int(major / minor + 1e-9);
    QList<GridLine> lines;
    // Starts one major interval early so that the minor lines between the left edge and the first
    // major line are included.
    for (qint64 k = -1; k < limit; ++k) {
        const double x = start + double(k) * major;
        if (!(x < end))
            break;
        GridLine line;
        line.location = offset + x;
        line.major = true;
        if (isLabelled(format, x, rate))
            line.label = formatter.stringForObjectValue(x);
        lines.append(line);
        // The first minor line, i = 0, shares the major line's location.
        for (int i = 0; i < minors; ++i)
            lines.append(GridLine{offset + x + i * minor, false, QString()});
    }
    return lines;
}

double Workspace::locationOfMajorGridLineBefore(double location) const
{
    double major = 0;
    if (!std::isfinite(location) || !getMajorTimeInterval(&major, nullptr))
        return location;
    const double o = m_rulerGridOffset;
    // With offset 0.5 and major 2, location 4 gives floor(1.75) = 1 and so 2.5; the offset is
    // taken off first and added back.
    return std::floor((location - o) / major) * major + o;
}

double Workspace::locationOfMajorGridLineAfter(double location) const
{
    double major = 0;
    if (!std::isfinite(location) || !getMajorTimeInterval(&major, nullptr))
        return location;
    const double o = m_rulerGridOffset;
    // For the same numbers ceil(1.75) = 2 gives 4.5. A location exactly on a line yields that line
    // in both directions.
    return std::ceil((location - o) / major) * major + o;
}
