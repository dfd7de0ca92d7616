/*
 * Streams float audio into per-channel sample files with summary files beside them, then either
 * hands them to the asset controller or removes them again. addChannel() opens a channel's files,
 * appendChannel() writes the samples and passes them in whole entries to writeEntries(),
 * finishChannel() writes what is left over and closes the files, and registerChannel() exchanges
 * the sample file for an asset key. Each file made is noted in m_created and each key in its
 * channel, and discard() works from these two. The static functions at the end of the building
 * path only turn keys into arrangement dictionaries.
 */
#include "project/jobs/AssetSampleFiles.h"

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/DocumentPackage.h"
#include "project/files/QBLFileWriter.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t kEntryFrames = 256;
constexpr uint64_t kTableEntries = 256;

// Two digits are the minimum width, not a limit: channel 7 gives "07" and channel 123 gives "123",
// so names stay distinct up to maximumChannels.
QString channelKey(uint64_t channel)
{
    return QString::asprintf("%02llu", static_cast<unsigned long long>(channel));
}

}  // namespace

// The folder is read once, here. Without a controller it stays empty, and createFile() then
// refuses with error 1. The waveform objects are shared by all channels, so a table has to be
// written out before the next one is computed.
AssetSampleFiles::AssetSampleFiles(std::shared_ptr<QBLAudioArrangementAssetController> controller,
                                   SummaryLayout layout)
    : m_controller(std::move(controller)), m_layout(layout),
      m_baseName(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    if (m_controller)
        m_folder = m_controller->assetDirectory();
    for (const QString& name : summaryClasses())
        m_waveforms.push_back(QBLWaveform::waveformWithClassName(name));
}

AssetSampleFiles::~AssetSampleFiles()
{
    if (!m_committed)
        discard();
}

// The order matters: entry k here is m_waveforms[k] and the writer channel.summaries[k]. Each name
// is both the class to instantiate and the suffix of the summary file.
const QStringList& AssetSampleFiles::summaryClasses()
{
    static const QStringList classes{QStringLiteral("QBLMinMaxWaveform"), QStringLiteral("QBLMagnitudeWaveform"),
                                     QStringLiteral("QBLRMSWaveform"), QStringLiteral("QBLMeanWaveform")};
    return classes;
}

bool AssetSampleFiles::createFile(const QString& name, QUrl* url, std::shared_ptr<QBLFileWriter>* writer,
                                  QBLErrorRef* error)
{
    // Fetched before the file is opened, so that no lookup comes between a failing open() and the
    // reading of errno.
    const QString action = QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile"));
    if (!m_folder.isLocalFile() || !QDir::isAbsolutePath(m_folder.toLocalFile()))
        return QBLFail<AssetSampleFilesError>(error, 1, action);
    // The record is made once per folder and before the first file, so later files of the same
    // base name skip this step.
    if (m_recordedIn != m_folder) {
        if (!recordInPackage(m_folder, m_baseName, error))
            return false;
        m_recordedIn = m_folder;
    }
    const QString path = QDir(m_folder.toLocalFile()).filePath(name);
    const QByteArray encoded = QFile::encodeName(path);
    int fd = -1;
    // A save that swaps the package drains the old asset folder and removes
    // it: a path resolved into it in that moment fails with ENOENT and leads
    // into the new package when tried again.
    for (int attempt = 0;; ++attempt) {
        // O_EXCL makes an existing file of that name an error instead of overwriting it.
        fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only ENOENT is retried. Attempts run from 0 to 20, which is 21 opens with 20 pauses of 5
        // ms, so a folder that is really gone is reported after about a tenth of a second.
        if (fd >= 0 || errno != ENOENT || attempt == 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0)
        return QBLFail<QBLFileError>(error, errno, action);
    ::close(fd);
    *url = QUrl::fromLocalFile(path);
    // Noted before the writer is opened: if that fails, the empty file already exists and
    // discard() must still find it.
    m_created.append(*url);
    *writer = QBLFileWriter::withURL(*url, error);
    return bool(*writer);
}

bool AssetSampleFiles::recordInPackage(const QUrl& folder, const QString& base, QBLErrorRef* error)
{
    const QString package = folder.isLocalFile() ? DocumentPackage::packageOfAssetFolder(folder.toLocalFile()) : QString();
    if (package.isEmpty() || DocumentPackage::recordJobFiles(package, DocumentPackage::JobFolder::Assets, base))
        return true;
    return QBLFail<QBLFileError>(error, errno, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile")));
}

void AssetSampleFiles::recordFilesOf(QBLAudioWriterAudioProcessor& writer)
{
    writer.setBeforeCreating(&AssetSampleFiles::recordInPackage);
}

// The channel joins m_channels only when its sample file and all summaries are open. A failure
// halfway leaves the channel count unchanged, while the files already made wait in m_created for
// discard().
bool AssetSampleFiles::addChannel(QBLErrorRef* error)
{
    if (m_channels.size() >= maximumChannels)
        return QBLFail<AssetSampleFilesError>(error, 2);
    Channel channel;
    const QString key = channelKey(m_channels.size());
    if (!createFile(m_baseName + QLatin1Char('.') + key, &channel.sampleURL, &channel.sample, error))
        return false;
    for (const QString& name : summaryClasses()) {
        QUrl url;
        std::shared_ptr<QBLFileWriter> writer;
        if (!createFile(m_baseName + QLatin1Char('.') + key + QLatin1Char('.') + name, &url, &writer, error))
            return false;
        channel.summaries.push_back(std::move(writer));
    }
    channel.carry.reserve(kEntryFrames);
    m_channels.push_back(std::move(channel));
    return true;
}

bool AssetSampleFiles::addChannels(uint64_t count, QBLErrorRef* error)
{
    if (count > maximumChannels)
        return QBLFail<AssetSampleFilesError>(error, 2);
    for (uint64_t c = 0; c < count; ++c)
        if (!addChannel(error))
            return false;
    return true;
}

// Only the last call for a channel may pass a frame count that is not a multiple of 256, since a
// short entry in the middle would shift all later ones. The count rounds up: 600 frames give (600
// + 255) / 256 = 3 entries.
bool AssetSampleFiles::writeEntries(Channel& channel, const float* samples, uint64_t frames, QBLErrorRef* error)
{
    for (size_t k = 0; k < m_waveforms.size(); ++k) {
        m_waveforms[k]->computeTableForSamples(samples, frames);
        if (!channel.summaries[k]->writeData(m_waveforms[k]->table(), error))
            return false;
    }
    channel.entries += (frames + kEntryFrames - 1) / kEntryFrames;
    return true;
}

bool AssetSampleFiles::appendChannel(uint64_t index, const float* samples, uint64_t frames, QBLErrorRef* error)
{
    // A finished channel has released its writers, so it can take no more samples.
    if (index >= m_channels.size() || m_channels[index].finished)
        return QBLFail<AssetSampleFilesError>(error, 3);
    Channel& channel = m_channels[index];
    if (!frames)
        return true;
    if (!channel.sample->writeBuffer(samples, frames * sizeof(float), error))
        return false;
    channel.frames += frames;
    // A block that ends inside an entry leaves the rest of that entry for
    // the next block, so entries never drift off the grid.
    if (!channel.carry.empty()) {
        // With 100 samples carried and a block of 700, 156 complete the entry and 544 remain; 512
        // of those are written as two entries and 32 are carried on. If the block is too short to
        // complete the entry, frames drops to 0 and the steps below do nothing.
        const uint64_t take = std::min<uint64_t>(kEntryFrames - channel.carry.size(), frames);
        channel.carry.insert(channel.carry.end(), samples, samples + take);
        samples += take;
        frames -= take;
        if (channel.carry.size() == kEntryFrames) {
            if (!writeEntries(channel, channel.carry.data(), kEntryFrames, error))
                return false;
            channel.carry.clear();
        }
    }
    const uint64_t whole = frames / kEntryFrames * kEntryFrames;
    if (whole && !writeEntries(channel, samples, whole, error))
        return false;
    channel.carry.insert(channel.carry.end(), samples + whole, samples + frames);
    return true;
}

// Stops at the first channel that fails, so channels before it may already hold this block while
// later ones do not.
bool AssetSampleFiles::append(const float* const* channels, uint64_t frames, QBLErrorRef* error)
{
    for (uint64_t c = 0; c < m_channels.size(); ++c)
        if (!appendChannel(c, channels[c], frames, error))
            return false;
    return true;
}

bool AssetSampleFiles::finishChannel(uint64_t index, QBLErrorRef* error)
{
    if (index >= m_channels.size())
        return QBLFail<AssetSampleFilesError>(error, 3);
    Channel& channel = m_channels[index];
    // Makes a repeated call harmless, which registerChannel() relies on when the channel was
    // finished beforehand.
    if (channel.finished)
        return true;
    if (!channel.carry.empty() && !writeEntries(channel, channel.carry.data(), channel.carry.size(), error))
        return false;
    channel.carry.clear();
    if (m_layout == SummaryLayout::Tables) {
        // Whole tables, and one even for no audio.
        const uint64_t entries = std::max<uint64_t>(kTableEntries, (channel.entries + kTableEntries - 1) /
                                                                       kTableEntries * kTableEntries);
        // 300 entries are rounded up to 512, so 212 zero entries are added; 0 entries become 256,
        // and an exact multiple such as 512 gets none.
        for (size_t k = 0; k < m_waveforms.size(); ++k) {
            const QByteArray zeros(qsizetype((entries - channel.entries) * m_waveforms[k]->entrySize()), '\0');
            if (!channel.summaries[k]->writeData(zeros, error))
                return false;
        }
        // With the rounded count stored, a further call after a failed flush computes no padding
        // and does not add the zeros twice.
        channel.entries = entries;
    }
    if (!channel.sample->flush(error))
        return false;
    for (const auto& writer : channel.summaries)
        if (!writer->flush(error))
            return false;
    // Writers are released only after every flush succeeded; until then the channel does not count
    // as finished.
    channel.sample.reset();
    channel.summaries.clear();
    channel.finished = true;
    return true;
}

bool AssetSampleFiles::registerChannel(uint64_t index, double sampleRate, QString* assetKey, QBLErrorRef* error)
{
    // The sample file must be flushed and closed before the controller is given its URL.
    if (!finishChannel(index, error))
        return false;
    if (!m_controller)
        return QBLFail<AssetSampleFilesError>(error, 1);
    Channel& channel = m_channels[index];
    QString key;
    QBLErrorRef failure;
    // An empty key counts as a refusal even if the call returns true. Error 4 stands in when the
    // controller gives no reason of its own.
    if (!m_controller->addAssetAtURL(channel.sampleURL, sampleRate, 32, true, 1, &key, &failure) || key.isEmpty())
        return QBLFail(error, failure ? failure : AssetSampleFilesError::errorWithCode(4));
    channel.key = key;
    if (assetKey)
        *assetKey = key;
    return true;
}

// Channels registered before a failure stay registered until discard() takes them back.
bool AssetSampleFiles::registerAll(double sampleRate, QBLErrorRef* error)
{
    for (uint64_t c = 0; c < m_channels.size(); ++c)
        if (!registerChannel(c, sampleRate, nullptr, error))
            return false;
    return true;
}

QStringList AssetSampleFiles::assetKeys() const
{
    QStringList keys;
    for (const Channel& channel : m_channels)
        keys.append(channel.key);
    return keys;
}

QVariantMap AssetSampleFiles::channelProperties(const QString& assetKey, double length, const QString& name,
                                                const QString& abbreviation, const QVariantList& outputChannelIndexes)
{
    const QVariantMap edit{{QStringLiteral("class"), QStringLiteral("Edit")},
                           {QStringLiteral("location"), 0.0},
                           {QStringLiteral("length"), length},
                           {QStringLiteral("assetStart"), 0.0},
                           {QStringLiteral("assetKey"), assetKey}};
    return {{QStringLiteral("class"), QStringLiteral("Channel")},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("name"), name},
            {QStringLiteral("abbreviation"), abbreviation},
            {QStringLiteral("outputChannelIndexes"), outputChannelIndexes},
            {QStringLiteral("edits"), QVariantList{edit}}};
}

QVariantMap AssetSampleFiles::arrangementProperties(const QStringList& assetKeys, double length)
{
    const uint64_t count = uint64_t(assetKeys.size());
    const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(count);
    QVariantList channels;
    for (uint64_t c = 0; c < count; ++c) {
        QString name, abbreviation;
        // The manager may have no set for this count, or one with fewer descriptions; name and
        // abbreviation are then left empty.
        if (set && qsizetype(c) < set->countOfDescriptions()) {
            name = set->descriptions().at(qsizetype(c)).name();
            abbreviation = set->descriptions().at(qsizetype(c)).abbreviation();
        }
        const QVariantList outputs = count == 1 ? QVariantList{0, 1} : QVariantList{qulonglong(c)};
        channels.append(channelProperties(assetKeys[qsizetype(c)], length, name, abbreviation, outputs));
    }
    return {{QStringLiteral("channels"), channels}};
}

// Keys are collected before the channels are cleared, and writers are let go before their files
// are deleted. Everything is emptied on the way, so a second call finds nothing to do.
void AssetSampleFiles::discard()
{
    QStringList keys;
    for (Channel& channel : m_channels) {
        channel.sample.reset();
        channel.summaries.clear();
        if (!channel.key.isEmpty())
            keys.append(channel.key);
    }
    m_channels.clear();
    // The controller deletes what it registered (the summaries beside each
    // key too) and writes its index without them.
    if (m_controller && !keys.isEmpty())
        m_controller->deleteAssets(keys);
    // This covers files that were never registered. Those the controller has already deleted just
    // make unlink() fail, and that result is ignored.
    for (const QUrl& url : std::as_const(m_created))
        ::unlink(QFile::encodeName(url.toLocalFile()).constData());
    m_created.clear();
    // The record is cleared last, so it still names the files for as long as some of them may
    // exist.
    if (const QString package = m_recordedIn.isLocalFile() ? DocumentPackage::packageOfAssetFolder(m_recordedIn.toLocalFile())
                                                            : QString();
        !package.isEmpty())
        DocumentPackage::clearRecorded(package, DocumentPackage::JobFolder::Assets, {m_baseName});
    m_recordedIn.clear();
}
