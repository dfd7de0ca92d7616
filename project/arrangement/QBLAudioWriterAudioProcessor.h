#pragma once
// The head that turns a graph into asset-folder files: it pulls its input
// block by block over a time range (and, when asked, on through an audible
// tail) and writes each channel into a headerless 32-bit float sample file
// "<base>.<NN>", with the waveform summaries of each block into
// "<base>.<NN>.<class>" beside it. start() runs the whole write on the
// calling (job) thread; a failure or a cancellation deletes every file of
// the run.

#include "project/core/QBLHeadAudioProcessor.h"
#include "project/core/QBLRanges.h"

#include <QMap>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class Operation;
class QBLAudioBufferList;
class QBLFileWriter;

QBL_DECLARE_ERROR(QBLAudioWriterAudioProcessorError);

class QBLAudioWriterAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(QBLAudioWriterAudioProcessor)

    QBLAudioWriterAudioProcessor();
    ~QBLAudioWriterAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    // Creates the files (new and empty; an existing name is an error) and
    // the block buffer. Code 2 for an empty range; code 3 for a range before
    // 0, a rate or channel count of 0, an unknown summary class, or a name or
    // folder that is not a plain name in an absolute folder.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;
    // Drops the buffer and the writers; files of a run that never finished
    // are deleted.
    bool uninitialize(QBLErrorRef* error = nullptr) override;

    QUrl baseDirectory() const { return m_baseDirectory; }
    void setBaseDirectory(const QUrl& url) { m_baseDirectory = url; }
    QString baseFilename() const { return m_baseFilename; }
    void setBaseFilename(const QString& name) { m_baseFilename = name; }
    // Called with the folder and base name before the files are created;
    // false (with the error) creates none.
    using BeforeCreating = std::function<bool(const QUrl& folder, const QString& base, QBLErrorRef* error)>;
    void setBeforeCreating(BeforeCreating hook) { m_beforeCreating = std::move(hook); }
    QStringList waveformClasses() const { return m_waveformClasses; }
    void setWaveformClasses(const QStringList& classes) { m_waveformClasses = classes; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels) { m_numberOfChannels = channels; }
    _NSDoubleRange range() const { return m_range; }
    void setRange(_NSDoubleRange range) { m_range = range; }
    // Frames per block; 0 means one second.
    uint64_t renderFrames() const { return m_renderFrames; }
    void setRenderFrames(uint64_t frames) { m_renderFrames = frames; }
    bool retainTail() const { return m_retainTail; }
    void setRetainTail(bool retain) { m_retainTail = retain; }
    double maximumTailLength() const { return m_maximumTailLength; }
    void setMaximumTailLength(double seconds) { m_maximumTailLength = seconds; }
    float minimumTailLevel() const { return m_minimumTailLevel; }
    void setMinimumTailLevel(float level) { m_minimumTailLevel = level; }
    std::shared_ptr<Operation> operation() const { return m_operation.lock(); }
    void setOperation(const std::weak_ptr<Operation>& operation) { m_operation = operation; }
    // Fraction of the range written; read from any thread.
    float progress() const { return m_progress.load(std::memory_order_relaxed); }
    // "NN" and "NN.<class>" -> the file written.
    const QMap<QString, QUrl>& resultURLs() const { return m_resultURLs; }

private:
    // Forgets the writers and deletes every file of this run.
    void discardFiles();
    bool createFile(const QString& key, const QString& name, QBLErrorRef* error);

    QUrl m_baseDirectory;
    QString m_baseFilename;
    BeforeCreating m_beforeCreating;
    QStringList m_waveformClasses;
    double m_sampleRate = 0;
    uint64_t m_numberOfChannels = 0;
    _NSDoubleRange m_range;
    uint64_t m_renderFrames = 0;
    bool m_retainTail = false;
    double m_maximumTailLength = 0;
    float m_minimumTailLevel = 0;
    std::weak_ptr<Operation> m_operation;
    QMap<QString, std::shared_ptr<QBLFileWriter>> m_writers;
    QMap<QString, QUrl> m_resultURLs;
    std::shared_ptr<QBLAudioBufferList> m_buffer;
    std::atomic<float> m_progress{0};
    bool m_finished = false;
};
