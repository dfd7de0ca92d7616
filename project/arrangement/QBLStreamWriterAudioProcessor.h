#pragma once
// A pass-through processor that can record what flows through it, in real
// time, into one audio file of any writable format plus per-channel waveform
// summaries. The render (or push) thread only copies blocks into a ring of
// preallocated buffers of about three seconds each and never waits; full
// buffers are written, in order, by one disk thread shared by every writer of
// the process. A block that finds no free buffer (the disk is behind) or the
// writer being stopped is not recorded and counts as dropped; nothing
// already collected is overwritten.

#include "project/core/QBLAudioProcessor.h"

#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QBLAudioBufferList;
class QBLAudioFileContent;
class QBLFileWriter;
class QBLStreamWriterAudioProcessor;
class QBLWaveform;

QBL_DECLARE_ERROR(QBLStreamWriterAudioProcessorError);

class QBLStreamWriterAudioProcessorDelegate {
public:
    virtual ~QBLStreamWriterAudioProcessorDelegate() = default;
    // On the disk thread after each buffer has been written. It must not stop
    // the writer from here.
    virtual void streamWriterDidWrite(QBLStreamWriterAudioProcessor& writer) = 0;
};

// The one disk thread of the process for all stream writers, started by the
// first recording and kept for the life of the process.
class QBLStreamWriterAudioProcessorDiskThread {
public:
    static QBLStreamWriterAudioProcessorDiskThread& shared();
    // Render side: lock-free, never waits.
    void wake();
    void addWriter(QBLStreamWriterAudioProcessor* writer);
    // Returns once the thread no longer touches the writer.
    void removeWriter(QBLStreamWriterAudioProcessor* writer);

private:
    QBLStreamWriterAudioProcessorDiskThread();
    void run();
    struct Private;
    Private* d;
};

class QBLStreamWriterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLStreamWriterAudioProcessor)
    // Buffers in the ring.
    static constexpr uint64_t NumberOfBuffers = 4;

    QBLStreamWriterAudioProcessor();
    ~QBLStreamWriterAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Main thread. False without an error for a missing folder or a name that
    // is not one path component in an absolute folder without ".."; error 1
    // for an unknown format; otherwise the format's or the files' error. The
    // audio file and the summaries take the first free base name ("base",
    // "base-1", ...), so an earlier recording is never appended to or hidden.
    bool startWriting(QBLErrorRef* error = nullptr);
    // Writes what is left, finishes the file and moves it to
    // "<base>.<extension>" in the folder. A recording that the disk ended
    // with an error returns that error (the partial files stay).
    bool stopWriting(QBLErrorRef* error = nullptr);

    // Null for a class not in waveformClasses or a channel at or above the
    // input channel count.
    QUrl waveformURLForClassName(const QString& className, uint64_t channel) const;

    QVariantMap settings() const override { return QBLAudioProcessor::settings(); }
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    QBLStreamWriterAudioProcessorDelegate* delegate() const { return m_delegate; }
    void setDelegate(QBLStreamWriterAudioProcessorDelegate* delegate) { m_delegate = delegate; }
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
    uint64_t bitDepth() const { return m_bitDepth; }
    void setBitDepth(uint64_t bits) { m_bitDepth = bits; }
    bool isFloatingPoint() const { return m_floatingPoint; }
    void setFloatingPoint(bool floatingPoint) { m_floatingPoint = floatingPoint; }
    uint64_t bitrate() const { return m_bitrate; }
    void setBitrate(uint64_t bitrate) { m_bitrate = bitrate; }
    float quality() const { return m_quality; }
    void setQuality(float quality) { m_quality = quality; }
    QStringList waveformClasses() const { return m_waveformClasses; }
    void setWaveformClasses(const QStringList& classes) { m_waveformClasses = classes; }

    bool isWriting() const { return m_writing.load(std::memory_order_acquire); }
    uint64_t framesWritten() const { return m_framesWritten.load(std::memory_order_acquire); }
    // Frames that arrived while writing but could not be recorded.
    uint64_t droppedFrames() const { return m_droppedFrames.load(std::memory_order_relaxed); }
    // The finished file of the last recording; empty until one is finished.
    QUrl resultURL() const { return m_resultURL; }
    // Frames per buffer: round(rate x 3 / 256) x 256, at least 256.
    static uint64_t capacityForSampleRate(double rate);
    uint64_t bufferCapacity() const { return m_capacity; }
    // Frames collected in the buffer being filled (render thread, or while
    // nothing renders).
    uint64_t accumulatedFrames() const;

    // Tests: runs on the disk thread before each buffer is written; it may
    // wait, and a false return fails that write with the error it sets.
    void setDiskWriteHookForTesting(std::function<bool(QBLErrorRef*)> hook) { m_diskWriteHook = std::move(hook); }

private:
    friend class QBLStreamWriterAudioProcessorDiskThread;
    struct Slot {
        std::shared_ptr<QBLAudioBufferList> buffer;
        uint64_t fill = 0;
    };
    struct Summary {
        std::shared_ptr<QBLWaveform> waveform;
        std::shared_ptr<QBLFileWriter> writer;
        uint64_t channel = 0;
    };

    void accumulate(const QBLAudioBufferList& buffer);
    // Disk thread: writes every buffer handed over.
    void writeHandedOverBuffers();
    bool writeSlot(Slot& slot, QBLErrorRef* error);
    // Main thread, holding the accumulate lock.
    void dropRecording();
    QString summaryName(const QString& base, uint64_t channel, const QString& className) const;

    QBLStreamWriterAudioProcessorDelegate* m_delegate = nullptr;
    QUrl m_baseDirectory;
    QString m_baseFilename;
    QString m_format;
    uint32_t m_encoding = 0;
    int32_t m_audioDataByteOrder = 1;
    uint64_t m_bitDepth = 32;
    bool m_floatingPoint = true;
    uint64_t m_bitrate = 0;
    float m_quality = 0;
    QStringList m_waveformClasses;

    // The recording: made by startWriting, dropped by stopWriting.
    std::shared_ptr<QBLAudioFileContent> m_fileContent;
    QString m_extension;
    QString m_recordingBase;
    uint64_t m_channels = 0;
    uint64_t m_capacity = 0;
    std::vector<Slot> m_slots;
    std::vector<Summary> m_summaries;
    bool m_recording = false;  // main thread: a recording exists

    std::atomic<bool> m_writing{false};
    std::atomic<uint64_t> m_framesWritten{0};
    std::atomic<uint64_t> m_droppedFrames{0};
    // Buffers handed to the disk thread, and written by it, counted since the
    // start; buffer k lives in slot k mod NumberOfBuffers.
    std::atomic<uint64_t> m_handedOver{0};
    std::atomic<uint64_t> m_written{0};
    // Set by the disk thread when a write fails; the error under its lock.
    std::atomic<bool> m_failed{false};
    std::mutex m_failureLock;
    QBLErrorRef m_failure;
    std::mutex m_writtenLock;
    std::condition_variable m_writtenChanged;

    std::mutex m_accumulateLock;  // the render side only tries it
    QUrl m_resultURL;
    std::function<bool(QBLErrorRef*)> m_diskWriteHook;
};
