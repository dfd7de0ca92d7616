#pragma once
// The head that ends a render graph: it pulls its input block by block over
// a time range (and, when asked, on through an audible tail), hands each
// block to a format object chosen by display name, and gives the finished
// file the first free name in the destination folder, never overwriting.
// start() runs the whole write on the calling (job) thread.

#include "project/core/QBLHeadAudioProcessor.h"
#include "project/core/QBLRanges.h"
#include "project/files/QBLAudioFileContent.h"

#include <QUrl>

#include <atomic>

class Operation;

QBL_DECLARE_ERROR(QBLAudioFileWriterAudioProcessorError);

class QBLAudioFileWriterAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(QBLAudioFileWriterAudioProcessor)

    QBLAudioFileWriterAudioProcessor();
    ~QBLAudioFileWriterAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    // Code 2 for an empty range, 1 for an unknown format, 3 for a base name
    // or folder that is not a plain name and an absolute folder.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;

    // The first result URL that is free now (informational: the move itself
    // takes the first name free at that moment).
    QUrl createResultURLWithExtension(const QString& extension) const;
    // Moves the file to the first free "base", "base-1", ... name with the
    // format's extension; resultURL is set only once the move succeeded.
    bool replaceResultWithFileAtTemporaryURL(const QUrl& url, QBLErrorRef* error = nullptr);

    QUrl baseDirectory() const { return m_baseDirectory; }
    void setBaseDirectory(const QUrl& url) { m_baseDirectory = url; }
    QString baseFilename() const { return m_baseFilename; }
    void setBaseFilename(const QString& name) { m_baseFilename = name; }
    QString format() const { return m_format; }
    void setFormat(const QString& format) { m_format = format; }
    uint32_t encoding() const { return m_encoding; }
    void setEncoding(uint32_t encoding) { m_encoding = encoding; }
    int32_t audioDataByteOrder() const { return m_audioDataByteOrder; }
    void setAudioDataByteOrder(int32_t order) { m_audioDataByteOrder = order; }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }
    void setNumberOfChannels(uint64_t channels) { m_numberOfChannels = channels; }
    uint64_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(uint64_t bits) { m_bitDepth = bits; }
    bool isFloatingPoint() const { return m_floatingPoint; }
    void setFloatingPoint(bool floatingPoint) { m_floatingPoint = floatingPoint; }
    uint64_t bitrate() const { return m_bitrate; }
    void setBitrate(uint64_t bitrate) { m_bitrate = bitrate; }
    float quality() const { return m_quality; }
    void setQuality(float quality) { m_quality = quality; }
    QVariantMap fileContentProperties() const { return m_fileContentProperties; }
    void setFileContentProperties(const QVariantMap& properties) { m_fileContentProperties = properties; }
    _NSDoubleRange range() const { return m_range; }
    void setRange(_NSDoubleRange range) { m_range = range; }
    bool retainTail() const { return m_retainTail; }
    void setRetainTail(bool retain) { m_retainTail = retain; }
    double maximumTailLength() const { return m_maximumTailLength; }
    void setMaximumTailLength(double seconds) { m_maximumTailLength = seconds; }
    float minimumTailLevel() const { return m_minimumTailLevel; }
    void setMinimumTailLevel(float level) { m_minimumTailLevel = level; }
    uint64_t renderFrames() const { return m_renderFrames; }
    void setRenderFrames(uint64_t frames) { m_renderFrames = frames; }
    std::shared_ptr<Operation> operation() const { return m_operation.lock(); }
    void setOperation(const std::weak_ptr<Operation>& operation) { m_operation = operation; }
    float progress() const { return m_progress.load(std::memory_order_relaxed); }
    QUrl resultURL() const { return m_resultURL; }
    QVariantMap& metadata() { return m_metadata; }

    const QList<QBLAudioLabelRef>& labels() const { return m_labels; }
    qsizetype countOfLabels() const { return m_labels.size(); }
    QBLAudioLabelRef objectInLabelsAtIndex(qsizetype index) const;
    void insertObjectInLabelsAtIndex(const QBLAudioLabelRef& label, qsizetype index);
    void removeObjectFromLabelsAtIndex(qsizetype index);

private:
    bool fail(QBLErrorRef* error, QBLErrorRef first);
    // Closes and deletes a temporary file that was begun but not finished.
    void discardUnfinishedFile();

    QUrl m_baseDirectory;
    QString m_baseFilename;
    QString m_format;
    uint32_t m_encoding = 0;
    int32_t m_audioDataByteOrder = 0;
    double m_sampleRate = 0;
    uint64_t m_numberOfChannels = 0;
    uint64_t m_bitDepth = 0;
    bool m_floatingPoint = false;
    uint64_t m_bitrate = 0;
    float m_quality = 0;
    QList<QBLAudioLabelRef> m_labels;
    QVariantMap m_metadata;
    QBLAudioFileContentRef m_fileContent;
    bool m_writing = false;
    QString m_extension;
    QVariantMap m_fileContentProperties;
    _NSDoubleRange m_range;
    bool m_retainTail = false;
    double m_maximumTailLength = 0;
    float m_minimumTailLevel = 0;
    uint64_t m_renderFrames = 0;
    std::shared_ptr<QBLAudioBufferList> m_buffer;
    std::weak_ptr<Operation> m_operation;
    std::atomic<float> m_progress{0};
    QUrl m_resultURL;
};
