#pragma once
// Plays one audio file into a graph. Offline pulls (the import graphs) read
// the file directly; realtime pulls copy from three read-ahead windows that
// the one disk thread of the process fills (the windows of
// QBLAudioGeneratorPlaybackWindows), ten times longer for a file on a
// volume that is not known to be local. Look-ahead follows the forward
// jumps of the generator's own conductor, held weakly.
//
// Threads: the file is changed on the main thread under the file lock, which
// every fill holds for the whole read (then the buffer's lock). The render
// thread reads neither the file nor the lock; the file's frame count is
// published for it.

#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLAudioGeneratorPlaybackWindows.h"

#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class QBLAudioFileReader;
class QBLAudioGeneratorFillQueue;

QBL_DECLARE_ERROR(QBLAudioFileAudioGeneratorError);

class QBLAudioFileAudioGeneratorPlaybackBuffer : public QBLAudioGeneratorPlaybackBuffer {
public:
    static std::shared_ptr<QBLAudioFileAudioGeneratorPlaybackBuffer> withChannels(uint64_t channels, uint64_t frames)
    {
        return makeBuffer<QBLAudioFileAudioGeneratorPlaybackBuffer>(channels, frames);
    }
};

// The one disk thread shared by every file generator: fills run on it one at
// a time, in the order they were handed over. It is made on first use from
// the main thread (never from the render thread) and lives as long as the
// process. Its priority is raised where the system allows.
class QBLAudioFileAudioGeneratorDiskThread {
public:
    static std::shared_ptr<QBLAudioGeneratorFillQueue> shared();
};

class QBLAudioFileAudioGenerator : public QBLAudioGenerator, private QBLAudioGeneratorPlaybackWindows::Source {
public:
    QBL_CLASS(QBLAudioFileAudioGenerator)
    using PlaybackBuffer = QBLAudioFileAudioGeneratorPlaybackBuffer;

    // Window lengths in seconds: local volumes, others.
    static constexpr double localPlaybackBufferLength = 1.0;
    static constexpr double remotePlaybackBufferLength = 10.0;
    // statfs(2) types of file systems on local storage; network file systems
    // (NFS, SMB/CIFS, FUSE, 9p, AFS, Ceph) and unknown types are not local.
    static bool isLocalFileSystemType(int64_t type);
    // False for a URL that is not a file, or when statfs fails.
    static bool isOnLocalVolume(const QUrl& url);
    // Where the file-system type of a path comes from: statfs(2) unless a
    // test puts another probe in place (none restores statfs). The probe
    // returns false when the call fails.
    using FileSystemTypeProbe = bool (*)(const QByteArray& path, int64_t* type);
    static void setFileSystemTypeProbe(FileSystemTypeProbe probe);

    QBLAudioFileAudioGenerator();
    ~QBLAudioFileAudioGenerator() override;
    // The disk thread as filler.
    bool init(QBLErrorRef* error = nullptr) override;

    // Code 1 when the file's channel count is not the output's; true without
    // buffers for no file or a file without channels.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    std::shared_ptr<QBLAudioFileReader> audioFile() const;
    // A different file sets the window length from its volume.
    void setAudioFile(const std::shared_ptr<QBLAudioFileReader>& file);
    double playbackBufferLength() const { return m_playbackBufferLength; }

    std::shared_ptr<QBLConductorAudioProcessor> conductor() const;
    void setConductor(const std::shared_ptr<QBLConductorAudioProcessor>& conductor);
    bool antiClickOnStart() const { return m_antiClickOnStart.load(std::memory_order_relaxed); }
    void setAntiClickOnStart(bool on) { m_antiClickOnStart.store(on, std::memory_order_relaxed); }
    bool antiClickOnStop() const { return m_antiClickOnStop.load(std::memory_order_relaxed); }
    void setAntiClickOnStop(bool on) { m_antiClickOnStop.store(on, std::memory_order_relaxed); }
    bool lastRunningState() const { return m_windows.lastRunningState(); }

    // Main thread: windows around round(seconds x rate), the one holding it
    // filled on return.
    void prepareForPlaybackFromLocation(double seconds);
    void prepareForPlaybackFromFrame(int64_t frame);
    std::shared_ptr<PlaybackBuffer> playbackBufferForRole(const QString& role) const;
    std::shared_ptr<PlaybackBuffer> playbackBufferForFrame(uint64_t frame) const;
    void asynchronouslyLoadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer);
    void loadPlaybackBuffer(const std::shared_ptr<PlaybackBuffer>& buffer);

    // The disk thread by default; a queue without threads lets tests fill
    // on command.
    std::shared_ptr<QBLAudioGeneratorFillQueue> filler() const { return m_windows.filler(); }
    void setFiller(std::shared_ptr<QBLAudioGeneratorFillQueue> filler) { m_windows.setFiller(std::move(filler)); }
    uint64_t droppedFills() const { return m_windows.droppedFills(); }

private:
    std::unique_lock<std::mutex> sourceLock() override { return std::unique_lock(m_audioFileLock); }
    void fillWindow(QBLAudioGeneratorPlaybackBuffer& buffer, int64_t first) override;
    std::shared_ptr<QBLConductorAudioProcessor> lookaheadConductor(QBLConductorAudioProcessor* seen) override;
    std::shared_ptr<QBLAudioGeneratorPlaybackBuffer> newBuffer(uint64_t channels, uint64_t frames) override;

    mutable std::mutex m_audioFileLock;
    std::shared_ptr<QBLAudioFileReader> m_audioFile;
    std::atomic<int64_t> m_fileFrames{0};
    std::atomic<double> m_rate{0};
    double m_playbackBufferLength = localPlaybackBufferLength;
    mutable std::mutex m_conductorLock;  // guards the weak link only
    std::weak_ptr<QBLConductorAudioProcessor> m_conductor;
    std::atomic<QBLConductorAudioProcessor*> m_rawConductor{nullptr};  // compared only, never followed
    std::atomic<bool> m_antiClickOnStart{false};
    std::atomic<bool> m_antiClickOnStop{false};
    QBLAudioGeneratorPlaybackWindows m_windows;
};
