#pragma once
// The files one job adds to a document's asset folder: per channel a
// headerless 32-bit float sample file "<U>.<NN>" and its four summaries
// "<U>.<NN>.<class>", under a fresh upper-case UUID U. Blocks of any size
// are appended; summary entries stay on the 256-frame grid across blocks.
// A job that fails or is cancelled discards: every file goes, and every
// registration with the asset controller. Used on one (job) thread.

#include "project/core/QBLError.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

class QBLAudioArrangementAssetController;
class QBLAudioWriterAudioProcessor;
class QBLFileWriter;
class QBLWaveform;

QBL_DECLARE_ERROR(AssetSampleFilesError);

class AssetSampleFiles {
public:
    enum class SummaryLayout {
        // One entry per 256 frames, the last one short.
        Grid,
        // Whole tables of 256 entries per 65536 frames: the last table is
        // filled up with zero entries.
        Tables,
    };

    explicit AssetSampleFiles(std::shared_ptr<QBLAudioArrangementAssetController> controller,
                              SummaryLayout layout = SummaryLayout::Grid);
    // Discards unless commit() was called.
    ~AssetSampleFiles();
    AssetSampleFiles(const AssetSampleFiles&) = delete;
    AssetSampleFiles& operator=(const AssetSampleFiles&) = delete;

    // The summary classes written, in order.
    static const QStringList& summaryClasses();
    static constexpr uint64_t maximumChannels = 1024;

    QString baseName() const { return m_baseName; }
    uint64_t numberOfChannels() const { return uint64_t(m_channels.size()); }
    // Creates the next channel's sample file and summaries (new files only).
    bool addChannel(QBLErrorRef* error = nullptr);
    bool addChannels(uint64_t count, QBLErrorRef* error = nullptr);
    bool appendChannel(uint64_t channel, const float* samples, uint64_t frames, QBLErrorRef* error = nullptr);
    // One pointer per channel, `frames` samples each.
    bool append(const float* const* channels, uint64_t frames, QBLErrorRef* error = nullptr);
    // Writes the last summary entries and closes the channel's files.
    bool finishChannel(uint64_t channel, QBLErrorRef* error = nullptr);
    // Finishes the channel and registers its sample file (32-bit float,
    // little-endian); the key is the file's name. A refused registration is
    // an error.
    bool registerChannel(uint64_t channel, double sampleRate, QString* assetKey = nullptr,
                         QBLErrorRef* error = nullptr);
    bool registerAll(double sampleRate, QBLErrorRef* error = nullptr);
    // Keys of the channels registered, in channel order (empty where not).
    QStringList assetKeys() const;

    // The imported arrangement: channel i named after description i of the
    // channel set of that many channels, output [0, 1] for mono, else [i];
    // one edit over the whole length.
    QVariantMap arrangementProperties(double length) const { return arrangementProperties(assetKeys(), length); }
    static QVariantMap arrangementProperties(const QStringList& assetKeys, double length);
    // One channel's dictionary with one edit of `length` seconds.
    static QVariantMap channelProperties(const QString& assetKey, double length, const QString& name,
                                         const QString& abbreviation, const QVariantList& outputChannelIndexes);

    // Notes the files of `base` in the job record of the package holding
    // `folder` (none for a folder of no package) before they are made.
    static bool recordInPackage(const QUrl& folder, const QString& base, QBLErrorRef* error = nullptr);
    // The writer records its files so before it makes them.
    static void recordFilesOf(QBLAudioWriterAudioProcessor& writer);

    // The files are the job's result: the destructor leaves them.
    void commit() { m_committed = true; }
    // Closes, unregisters and deletes every file made so far.
    void discard();

private:
    struct Channel {
        QUrl sampleURL;
        std::shared_ptr<QBLFileWriter> sample;
        std::vector<std::shared_ptr<QBLFileWriter>> summaries;
        std::vector<float> carry;
        uint64_t frames = 0;
        uint64_t entries = 0;
        bool finished = false;
        QString key;
    };
    bool createFile(const QString& name, QUrl* url, std::shared_ptr<QBLFileWriter>* writer, QBLErrorRef* error);
    bool writeEntries(Channel& channel, const float* samples, uint64_t frames, QBLErrorRef* error);

    std::shared_ptr<QBLAudioArrangementAssetController> m_controller;
    SummaryLayout m_layout;
    QString m_baseName;
    QUrl m_folder;
    std::vector<std::shared_ptr<QBLWaveform>> m_waveforms;
    std::vector<Channel> m_channels;
    QList<QUrl> m_created;
    QUrl m_recordedIn;
    bool m_committed = false;
};
