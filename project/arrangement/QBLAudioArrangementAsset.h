#pragma once
// Assets: anything playable by asset key. A file asset reads one headerless
// mono sample file of the asset folder (any linear PCM width from 8 to 64
// bits, either byte order) through the audio converter; a data asset holds
// float samples in memory for pencil editing.
//
// Both answer a time range with the same geometry: s = round(location x
// rate), n = round(length x rate). A range starting past the end gives n
// zeros; otherwise the frames that exist are written from buffer position
// max(-s, 0) on, and positions before and after them are left as they were.

#include "project/core/QBLError.h"
#include "project/core/QBLRanges.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>

class QBLAudioConverter;
class QBLFileReader;

class QBLAudioArrangementAsset {
public:
    virtual ~QBLAudioArrangementAsset();
    virtual bool getAudio(float* buffer, _NSDoubleRange range, QBLErrorRef* error = nullptr) = 0;
    virtual QString key() const = 0;
    virtual double sampleRate() const = 0;
    // Seconds.
    virtual double length() = 0;
};

// Set up (key, URL, format) before it is shared; reads may then come from any
// thread.
class QBLAudioArrangementFileAsset : public QBLAudioArrangementAsset {
public:
    static std::shared_ptr<QBLAudioArrangementFileAsset> asset();
    ~QBLAudioArrangementFileAsset() override;

    bool getAudio(float* buffer, _NSDoubleRange range, QBLErrorRef* error = nullptr) override;
    double length() override;

    QString key() const override { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    // Opens a new reader; a file that cannot be opened leaves none.
    void setURL(const QUrl& url);
    QUrl URL() const { return m_url; }
    double sampleRate() const override { return m_sampleRate; }
    // Each setter rebuilds the converter when the value changes.
    void setSampleRate(double rate);
    uint64_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(uint64_t bits);
    bool isFloatingPoint() const { return m_floatingPoint; }
    void setFloatingPoint(bool floatingPoint);
    // 2 = big-endian, anything else little-endian.
    int64_t endian() const { return m_endian; }
    void setEndian(int64_t endian);
    // From the file's format to mono 32-bit float; none when refused.
    void updateConverter();
    std::shared_ptr<QBLAudioConverter> converter() const { return m_converter; }
    void setConverter(std::shared_ptr<QBLAudioConverter> converter) { m_converter = std::move(converter); }
    // Guards the reader and the format; reads are positional and run unlocked.
    std::mutex& lock() const { return m_lock; }

private:
    QBLAudioArrangementFileAsset() = default;
    uint64_t frameCountLocked();

    QString m_key;
    QUrl m_url;
    double m_sampleRate = 0;
    uint64_t m_bitDepth = 0;
    bool m_floatingPoint = false;
    int64_t m_endian = 0;
    std::shared_ptr<QBLFileReader> m_file;
    std::shared_ptr<QBLAudioConverter> m_converter;
    mutable std::mutex m_lock;
};

// Native float samples of one channel. Whoever changes `data` holds `lock`;
// reads take it too.
class QBLAudioArrangementDataAsset : public QBLAudioArrangementAsset {
public:
    static std::shared_ptr<QBLAudioArrangementDataAsset> asset();

    bool getAudio(float* buffer, _NSDoubleRange range, QBLErrorRef* error = nullptr) override;
    double length() override;

    QString key() const override { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    double sampleRate() const override { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    QByteArray& data() { return m_data; }
    void setData(const QByteArray& data);
    std::mutex& lock() const { return m_lock; }

private:
    QBLAudioArrangementDataAsset() = default;
    QString m_key;
    QByteArray m_data;
    double m_sampleRate = 0;
    mutable std::mutex m_lock;
};

// Frames of a time value, saturated into the signed 64-bit range (NaN as 0).
int64_t QBLAssetFrames(double seconds, double rate);
