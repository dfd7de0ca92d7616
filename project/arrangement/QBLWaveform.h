#pragma once
// Waveform summaries: one entry per 256 frames of one channel, so that
// waveforms can be drawn at any zoom without reading sample files. Each
// class fixes the entry encoding and the reduction that turns a run of
// values (samples or decoded entries) into one display value. The class name
// is part of the file format: a summary file is named "<asset key>.<class>".
// Tables are little-endian on any host.

#include "platform/foundation/ClassRegistry.h"
#include "project/core/QBLRanges.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class QBLWaveform : public RegisteredObject {
public:
    QBL_CLASS(QBLWaveform)
    ~QBLWaveform() override;

    // Class side. Made by name only when the name is a registered subclass
    // of QBLWaveform (the base itself holds nothing and names no summary).
    static bool isWaveformClassName(const QString& name);
    static std::shared_ptr<QBLWaveform> waveformWithClassName(const QString& name);
    virtual uint64_t entrySize() const { return 0; }
    // Reductions over n values; n = 0 gives 0.
    virtual float positiveValueForBuffer(const float* values, uint64_t count) const;
    virtual float negativeValueForBuffer(const float* values, uint64_t count) const;

    // "<class> (length = <bytes>)".
    QString description() const;
    void clear();
    virtual void swap() {}

    // Bounds-checked: entries outside the table read as 0 (the destination is
    // zeroed first) and are not written.
    void getPositiveValues(float* destination, int64_t index, int64_t length) const;
    void getNegativeValues(float* destination, int64_t index, int64_t length) const;
    void setPositiveValues(const float* source, int64_t index, int64_t length);
    void setNegativeValues(const float* source, int64_t index, int64_t length);

    // Unchecked decode and encode of entries range.location ... end - 1; the
    // caller keeps the range inside the table. Encoding never changes the
    // source values.
    virtual void getPositiveValuesFromRange(float*, _NSLongRange) const {}
    virtual void getNegativeValuesFromRange(float*, _NSLongRange) const {}
    virtual void setPositiveValuesAtRange(const float*, _NSLongRange) {}
    virtual void setNegativeValuesAtRange(const float*, _NSLongRange) {}

    // The table of `frames` samples: ceil(frames / 256) entries, each the
    // reductions of its block (the last block may be shorter).
    void computeTableForSamples(const float* samples, uint64_t frames);

    uint64_t length() const { return uint64_t(m_table.size()); }
    void setLength(uint64_t bytes);
    uint64_t numberOfEntries() const;
    void setNumberOfEntries(uint64_t entries);
    const QByteArray& table() const { return m_table; }
    void setTable(const QByteArray& table);

    // The reduction of entries index ... index + length - 1 (entries outside
    // the table as 0), as getPositiveValues then positiveValueForBuffer give;
    // `scratch` holds `length` floats.
    float positiveValueOfEntries(int64_t index, int64_t length, float* scratch) const;
    float negativeValueOfEntries(int64_t index, int64_t length, float* scratch) const;
    // For a table that no longer changes: when the reductions keep the
    // largest and smallest value, the extremes of every 16, 256, ... entries,
    // so a wide display point reads a few of them in place of hundreds of
    // entries. Any change of the table drops them.
    void prepareLevels();
    // Bounds of every reduction positiveValueOfEntries and
    // negativeValueOfEntries give within entries index ... index + length -
    // 1 (outside the table as 0), read from the first level's runs that
    // hold them: an upper one of the positive, a lower one of the negative.
    // False without levels, or when some entry's minimum lies above its
    // maximum (the two sides would not bound each other).
    // Inline: a draw asks it for every column of thousands of waveforms.
    bool boundsOfEntries(int64_t index, int64_t length, float& maximum, float& minimum) const
    {
        if (m_maximumLevels.empty() || !m_ordered)
            return false;
        const int64_t end = index + std::max<int64_t>(length, 1);
        float hi = -INFINITY, lo = INFINITY;
        if (index < 0 || end > m_levelEntries)
            hi = lo = 0;
        const int64_t a = std::max<int64_t>(index, 0), b = std::min(end, m_levelEntries);
        if (a < b) {
            const float* maxima = m_maximumLevels.front().data();
            const float* minima = m_minimumLevels.front().data();
            const auto runs = int64_t(m_maximumLevels.front().size());
            for (int64_t r = a / 16, last = std::min<int64_t>((b + 15) / 16, runs); r < last; ++r) {
                hi = std::max(hi, maxima[r]);
                lo = std::min(lo, minima[r]);
            }
            // The entries past the last whole run are in no run.
            if (b > runs * 16)
                boundsOfTail(std::max(a, runs * 16), b, hi, lo);
        }
        maximum = hi;
        minimum = lo;
        return true;
    }

    // Bounds of the samples entries index ... index + length - 1 were made
    // from (a display point finer than an entry reads samples): those of
    // the entries widened by their rounding. False as boundsOfEntries is,
    // or where an entry holds full scale, which clipped samples beyond it.
    bool boundsOfSamples(int64_t index, int64_t length, float& maximum, float& minimum) const
    {
        if (!boundsOfEntries(index, length, maximum, minimum))
            return false;
        const float step = entryRounding();
        maximum += step;
        minimum -= step;
        return maximum < 1.0f && minimum > -1.0f;
    }

    // Bounds of every reduction of any entries (outside the table as 0):
    // the whole table's, kept with the levels. False as boundsOfEntries is.
    bool boundsOfAll(float& maximum, float& minimum) const
    {
        if (m_maximumLevels.empty() || !m_ordered)
            return false;
        maximum = std::max(m_allMaximum, 0.0f);
        minimum = std::min(m_allMinimum, 0.0f);
        return true;
    }

protected:
    // The positive reduction is the maximum and the negative one the minimum.
    virtual bool reducesToExtremes() const { return false; }
    // How far a value may lie from the entry it was stored as (twice the
    // rounding, for the decoding's own).
    virtual float entryRounding() const { return 0.0f; }
    // For such classes: the maximum (positive) or minimum of the decoded
    // entries of a non-empty range inside the table.
    virtual float extremeOfRange(_NSLongRange, bool) const { return 0.0f; }

    QByteArray m_table;

private:
    float extremeOfEntries(int64_t index, int64_t length, bool positive) const;
    void boundsOfTail(int64_t from, int64_t to, float& maximum, float& minimum) const;

    // Level k holds the extremes of runs of 16^(k + 1) entries.
    std::vector<std::vector<float>> m_maximumLevels, m_minimumLevels;
    // Whether every entry's minimum lies at most at its maximum, and the
    // entries, when the levels were made.
    bool m_ordered = false;
    int64_t m_levelEntries = 0;
    float m_allMaximum = 0, m_allMinimum = 0;
};

// 16-bit magnitude entries; the negative side mirrors the positive one.
class QBLRectifiedWaveform : public QBLWaveform {
public:
    QBL_CLASS(QBLRectifiedWaveform)
    uint64_t entrySize() const override { return 2; }
    float negativeValueForBuffer(const float* values, uint64_t count) const override;
    void getPositiveValuesFromRange(float* d, _NSLongRange range) const override;
    void getNegativeValuesFromRange(float* d, _NSLongRange range) const override;
    void setPositiveValuesAtRange(const float* s, _NSLongRange range) override;
};

class QBLMeanWaveform : public QBLRectifiedWaveform {
public:
    QBL_CLASS(QBLMeanWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBLMagnitudeWaveform : public QBLRectifiedWaveform {
public:
    QBL_CLASS(QBLMagnitudeWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBLRMSWaveform : public QBLRectifiedWaveform {
public:
    QBL_CLASS(QBLRMSWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

// 8-bit magnitude entries.
class QBLSmallRectifiedWaveform : public QBLWaveform {
public:
    QBL_CLASS(QBLSmallRectifiedWaveform)
    uint64_t entrySize() const override { return 1; }
    float negativeValueForBuffer(const float* values, uint64_t count) const override;
    void getPositiveValuesFromRange(float* d, _NSLongRange range) const override;
    void getNegativeValuesFromRange(float* d, _NSLongRange range) const override;
    void setPositiveValuesAtRange(const float* s, _NSLongRange range) override;
};

class QBLSmallMeanWaveform : public QBLSmallRectifiedWaveform {
public:
    QBL_CLASS(QBLSmallMeanWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBLSmallMagnitudeWaveform : public QBLSmallRectifiedWaveform {
public:
    QBL_CLASS(QBLSmallMagnitudeWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBLSmallRMSWaveform : public QBLSmallRectifiedWaveform {
public:
    QBL_CLASS(QBLSmallRMSWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

// 16-bit maximum, then 16-bit minimum.
class QBLMinMaxWaveform : public QBLWaveform {
public:
    QBL_CLASS(QBLMinMaxWaveform)
    uint64_t entrySize() const override { return 4; }
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
    float negativeValueForBuffer(const float* values, uint64_t count) const override;
    void getPositiveValuesFromRange(float* d, _NSLongRange range) const override;
    void getNegativeValuesFromRange(float* d, _NSLongRange range) const override;
    void setPositiveValuesAtRange(const float* s, _NSLongRange range) override;
    void setNegativeValuesAtRange(const float* s, _NSLongRange range) override;

protected:
    bool reducesToExtremes() const override { return true; }
    float entryRounding() const override { return 1.0f / 32767.0f; }
    float extremeOfRange(_NSLongRange range, bool positive) const override;
};

// 8-bit maximum, then 8-bit minimum.
class QBLSmallMinMaxWaveform : public QBLWaveform {
public:
    QBL_CLASS(QBLSmallMinMaxWaveform)
    uint64_t entrySize() const override { return 2; }
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
    float negativeValueForBuffer(const float* values, uint64_t count) const override;
    void getPositiveValuesFromRange(float* d, _NSLongRange range) const override;
    void getNegativeValuesFromRange(float* d, _NSLongRange range) const override;
    void setPositiveValuesAtRange(const float* s, _NSLongRange range) override;
    void setNegativeValuesAtRange(const float* s, _NSLongRange range) override;

protected:
    bool reducesToExtremes() const override { return true; }
    float entryRounding() const override { return 1.0f / 127.0f; }
    float extremeOfRange(_NSLongRange range, bool positive) const override;
};

// 32-bit float magnitude entries of older documents.
class QBLLegacyWaveform : public QBLWaveform {
public:
    QBL_CLASS(QBLLegacyWaveform)
    uint64_t entrySize() const override { return 4; }
    float negativeValueForBuffer(const float* values, uint64_t count) const override;
    void swap() override;
    void getPositiveValuesFromRange(float* d, _NSLongRange range) const override;
    void getNegativeValuesFromRange(float* d, _NSLongRange range) const override;
    void setPositiveValuesAtRange(const float* s, _NSLongRange range) override;
    void setPositiveValuesFromRange(const float* s, _NSLongRange range) { setPositiveValuesAtRange(s, range); }
    // Appends one entry per run of 256 samples (the last run may be shorter).
    void appendAnalysisOfBuffer(const float* samples, uint64_t count);
};

class QBMeanWaveform : public QBLLegacyWaveform {
public:
    QBL_CLASS(QBMeanWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBRMSWaveform : public QBLLegacyWaveform {
public:
    QBL_CLASS(QBRMSWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};

class QBMaxWaveform : public QBLLegacyWaveform {
public:
    QBL_CLASS(QBMaxWaveform)
    float positiveValueForBuffer(const float* values, uint64_t count) const override;
};
