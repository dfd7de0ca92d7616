#pragma once
// Copies a render's files out of the package into a folder the user chose,
// under the render's name. What to copy is taken on the main thread when the
// job is made; the job's thread only copies. Each item replaces an old one
// of its name only once it is complete: a file through a hidden temporary
// renamed over it, a folder (a DDP image) built hidden and exchanged with
// the old one, which is then removed. A failed item keeps the old one and
// the job goes on with the next; the first failure is the job's error.
// Only direct children of the folder are ever touched.

#include "platform/foundation/Operation.h"
#include "project/core/QBLError.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class Render;

QBL_DECLARE_ERROR(RenderSaveOperationError);

class RenderSaveOperation : public Operation {
public:
    enum Code {
        // The target is not a folder.
        NoFolder = 1,
    };
    struct Item {
        QString source;  // a file or a folder in the package
        QString name;    // one name in the target folder
        // For a cue sheet: the saved name of the audio file its FILE lines
        // name (they name it as the render was called, not as it is saved).
        QString cueFileName = {};
    };

    // Main thread: the record's files and their exported names.
    RenderSaveOperation(const Render& render, const QUrl& directory);
    // Tests and benches: the items as given.
    RenderSaveOperation(QList<Item> items, const QUrl& directory);

    QUrl directory() const { return m_directory; }
    QList<Item> items() const { return m_items; }
    float progress() const override { return m_progress.load(std::memory_order_relaxed); }
    // None on success.
    QBLErrorRef error() const;

    // Called after each chunk with the source and the bytes copied of it;
    // false fails that item as a failed write would. Gives back the hook it
    // replaces (tests).
    using ChunkHook = std::function<bool(const QString& source, qint64 copied)>;
    static ChunkHook setChunkHook(ChunkHook hook);

    static constexpr qint64 ChunkSize = 128 * 1024;

protected:
    void main() override;

private:
    bool copyFile(const QString& source, const QString& target, QBLErrorRef* error);
    bool copyFolder(const QString& source, const QString& target, QBLErrorRef* error);
    bool writeCueSheet(const Item& item, const QString& target, QBLErrorRef* error);
    void setFailure(QBLErrorRef error);

    QList<Item> m_items;
    QUrl m_directory;
    std::atomic<float> m_progress{0};
    float m_numberOfFiles = 0;
    float m_currentFile = 0;
    bool m_stopAll = false;
    mutable std::mutex m_lock;
    QBLErrorRef m_error;
};
