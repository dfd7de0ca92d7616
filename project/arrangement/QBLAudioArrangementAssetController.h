#pragma once
// The asset folder of a document: headerless mono sample files, their
// waveform summaries ("<asset key>.<summary class>") and the index
// "assets.plist" (a keyed archive whose root array lists every registered
// sample file and summary). The controller registers files written by the
// jobs, keeps in-memory samples for pencil editing, deletes assets, and
// serves samples and display points by asset key.
//
// Threads: jobs register while fillers, the device thread and the interface
// read. The table is immutable once published; a change builds a new one
// under assetsLock and swaps it in, and readers work on a snapshot without
// waiting for a change in progress.

#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/WaveformReading.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <array>
#include <atomic>
#include <bitset>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

class QBLWaveform;

class QBLAudioArrangementAssetController {
public:
    QBLAudioArrangementAssetController();
    ~QBLAudioArrangementAssetController();
    QBLAudioArrangementAssetController(const QBLAudioArrangementAssetController&) = delete;
    QBLAudioArrangementAssetController& operator=(const QBLAudioArrangementAssetController&) = delete;

    // Opens a folder and registers what its index lists (entries already in
    // the table stay). Missing folder or index (ENOENT), or an index that
    // cannot be read (a FIFO, device or folder, or not an archived array):
    // logged, false and the error. An index that is there but unreadable is
    // never overwritten: update() then fails. Bad entries are logged and
    // skipped.
    bool setAssetDirectory(const QUrl& url, QBLErrorRef* error = nullptr);
    QUrl assetDirectory() const;
    // Rewrites "assets.plist" atomically from the table, where the folder's
    // path leads once the file is in place: when the package holding the
    // folder is swapped meanwhile, it is written again there.
    bool update(QBLErrorRef* error = nullptr);
    // Held while the index is written. A package writer holds it from
    // carrying the folder into a new package until that package is swapped
    // in, so no index write falls between the two. An index write that a
    // batch put off is done first, so the package carries every file.
    std::unique_lock<std::mutex> holdIndex();
    // Between these, on any thread, registrations put off writing the
    // index, which the last end writes once (a job registering thousands of
    // files would otherwise write the whole index for each); false, with the
    // error, when that write fails (the files stay registered, for the next
    // write). Batches nest.
    void beginIndexBatch();
    bool endIndexBatch(QBLErrorRef* error = nullptr);

    // Registers a sample file lying in the folder, with the summaries beside
    // it ("<key>.<class>"); the key is its file name. False, nothing
    // registered, for a file elsewhere or a format that cannot be read, and
    // when the index cannot be written (with the error).
    bool addAssetAtURL(const QUrl& url, double sampleRate, uint64_t bitDepth, bool isFloatingPoint, int64_t endian,
                       QString* assetKey, QBLErrorRef* error = nullptr);
    // In-memory samples (native floats) under a new UUID key.
    std::shared_ptr<QBLAudioArrangementDataAsset> addAssetData(const QByteArray& data, double sampleRate,
                                                               QString* assetKey);
    // Sample files and in-memory assets; no summary keys.
    QSet<QString> assetKeys() const;
    // Deletes the files of each key k: k itself and every "k.<anything>"
    // (so "<uuid>.00" takes its summaries and "<uuid>" every channel). An
    // empty key is refused. In-memory assets stay.
    bool deleteAssets(const QStringList& keys, QBLErrorRef* error = nullptr);

    // A range ending before 0 is true and leaves the buffer alone; an
    // unknown key is false.
    bool getAudio(float* buffer, _NSDoubleRange range, const QString& key, QBLErrorRef* error = nullptr) const;
    // `length` display points for the range: from summaries when a point
    // spans 256 frames or more, reduced samples above one frame, raw samples
    // below.
    // Only points from...to - 1 are written (each as a call for all of them
    // writes it): a view scrolled fills the points that came into it. With
    // `reading`, bounds of them or only the points it needs.
    void getWaveform(float* output, uint64_t length, _NSDoubleRange range, const QString& key,
                     const QString& waveformClassName, bool positive, uint64_t from = 0,
                     uint64_t to = std::numeric_limits<uint64_t>::max(), WaveformReading* reading = nullptr) const;
    // In `bound`, the most magnitude getWaveform gives any of `length`
    // points over the range: the whole summary's. False where a reading of
    // bounds would find none.
    bool magnitudeBound(uint64_t length, _NSDoubleRange range, const QString& key, const QString& waveformClassName,
                        float& bound) const;
    // Which frames getWaveform reads for `length` points over the range:
    // point i those from first + floor(i * frames / length) up to the next
    // point's (one at least), by the way `kind` names (0 summaries, 1
    // reduced samples, 2 raw samples). A point's value follows from its
    // frames alone. None when getWaveform draws nothing.
    struct PointFrames {
        double first = 0;
        double frames = 0;
        int kind = 0;
        double rate = 0;
        bool operator==(const PointFrames&) const = default;
    };
    std::optional<PointFrames> pointFrames(uint64_t length, _NSDoubleRange range, const QString& key) const;

    std::shared_ptr<QBLAudioArrangementAsset> assetForKey(const QString& key) const;
    // The summary registered under "<asset key>.<class>", its table loaded on
    // first use; null when none is registered.
    std::shared_ptr<const QBLWaveform> waveformForKey(const QString& key) const;
    // waveformForKey(key + "." + className).
    std::shared_ptr<const QBLWaveform> waveformForKey(const QString& key, const QString& className) const;

    // A key names one file of the folder: a single, non-empty path component.
    static bool isValidKey(const QString& key);

    // While one stands, this thread's lookups are remembered by key and
    // table contents: drawing a frame asks the same few keys thousands of
    // times. Not for threads that render, which must not allocate.
    class RememberedLookups {
    public:
        RememberedLookups();
        ~RememberedLookups();
        RememberedLookups(const RememberedLookups&) = delete;
        RememberedLookups& operator=(const RememberedLookups&) = delete;
        struct Memo;

    private:
        std::unique_ptr<Memo> m_memo;
    };

private:
    struct Summary;
    struct Entry {
        std::shared_ptr<QBLAudioArrangementFileAsset> file;
        std::shared_ptr<QBLAudioArrangementDataAsset> data;
        std::shared_ptr<Summary> summary;
    };
    using Entries = QHash<QString, Entry>;
    // Split by key into shards copied on write: a change copies the shard
    // pointers and only the shards it touches, so registering one file costs
    // the same however many the folder holds.
    class Table {
    public:
        Table();
        Table(const Table& other);
        Table& operator=(const Table&) = delete;
        const Entry* find(const QString& key) const;
        // find(key + "." + className), without making that key.
        const Entry* findSummary(const QString& key, const QString& className) const;
        void insert(const QString& key, const Entry& entry);
        void remove(const QString& key);
        QStringList keys() const;
        template <class F>
        void forEach(const F& f) const
        {
            for (const auto& shard : m_shards)
                for (auto it = shard->cbegin(); it != shard->cend(); ++it)
                    f(it.key(), it.value());
        }

    private:
        static constexpr size_t shardCount = 128;
        Entries& writable(const QString& key);
        std::array<std::shared_ptr<Entries>, shardCount> m_shards;
        // New with every table and every change to one: what a thread
        // remembers of its lookups holds for these contents alone.
        uint64_t m_serial;
        // The shards this copy made its own (the others are shared).
        std::bitset<shardCount> m_owned;
    };

    std::shared_ptr<const Table> snapshot() const;
    template <class Change>
    void change(const Change& change);
    // The summary files "<key>.<class>" lying in the folder.
    Entries summariesBeside(const QString& key, const QUrl& folder) const;
    std::shared_ptr<QBLAudioArrangementFileAsset> makeFileAsset(const QString& key, const QUrl& url, double rate,
                                                                uint64_t bits, bool isFloat, int64_t endian) const;

    // Guards changes of the table (and writers of the index).
    std::mutex m_assetsLock;
    // Serializes index writes (a later one always writes a later table).
    std::mutex m_indexLock;
    // The folder's index was there but could not be read.
    bool m_indexUnreadable = false;
    // Open batches, and whether one put off an index write (under m_indexLock).
    std::atomic<int> m_indexBatches{0};
    bool m_indexPutOff = false;
    bool writeIndex(QBLErrorRef* error);
    // Guards only the published pointer and the folder URL.
    mutable std::mutex m_snapshotLock;
    std::shared_ptr<const Table> m_table;
    QUrl m_assetDirectory;
};
