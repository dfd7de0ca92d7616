#pragma once
// Keyed archives of property-list values, kept in the keyed-archiver
// structure ($archiver, $version, $top, $objects, class entries) and stored
// as an XML property list. Decoding creates nothing but property-list values:
// any other class named in an archive is refused.

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// What an archive written by KeyedArchive::archiveTo keeps of the items of
// its root's arrays (a workspace's layers): each item's value, how it was
// numbered and where its text stands in what the sink received.
struct KeyedArchiveItems;

class KeyedArchive {
public:
    // A null root is archived as the archiver's nil and unarchives as a null
    // QVariant without error. Values without a property-list type give 3851.
    static QByteArray archive(const QVariant& root, PlatformError* error = nullptr);
    // The same text in pieces of a megabyte (each but the last at a
    // multiple of it), never whole in memory; the items of a large array
    // near the root are encoded on a few threads.
    // Values are checked before the sink hears anything; a sink that
    // returns false stops the writing and leaves *error alone. The sink is
    // called on a thread of the writer's own while the text that follows
    // is formatted, one piece at a time and in order, and never after
    // archiveTo returns.
    using Sink = std::function<bool(const char* data, qsizetype size)>;
    static bool archiveTo(const QVariant& root, const Sink& sink, PlatformError* error = nullptr);
    // The same, taking the text of each item of the root's arrays that is
    // equal (same types, same values) to one of `previous` and numbered
    // alike from the earlier text through `copy` instead of writing it
    // afresh: `copy(offset, size)` sends the sink's file that many bytes of
    // the earlier archive, in order with the sink's pieces and on the same
    // thread. An unchanged item numbered otherwise now is read through
    // `read(offset, size, into)` (on any thread, several at once) and its
    // references renumbered. The text is exactly that of archiveTo.
    // `written` receives what the next archive of a value like this one may
    // take from this one.
    struct Reuse {
        std::shared_ptr<const KeyedArchiveItems> previous;
        std::function<bool(qint64 offset, qint64 size)> copy;
        std::function<bool(qint64 offset, qint64 size, char* into)> read;
        std::shared_ptr<const KeyedArchiveItems> written;
    };
    static bool archiveTo(const QVariant& root, const Sink& sink, PlatformError* error, Reuse* reuse);
    // Every malformed or foreign archive gives 4864, as does one whose shared
    // objects, written out at each use, would far outgrow the archive itself.
    static QVariant unarchive(const QByteArray& data, PlatformError* error = nullptr);
    // The same, letting go of the text as soon as it is read, before the
    // value is built (a package's workspace can be hundreds of MB).
    static QVariant unarchive(QByteArray&& data, PlatformError* error = nullptr);

    // A regular file read by FileManager::readRegularFile's rule, in
    // pieces of a megabyte: the text is never whole in memory. `opened`
    // receives the status of the file as opened.
    static QVariant unarchiveRegularFile(const QString& path, PlatformError* error = nullptr,
                                         qint64 limit = FileManager::maximumReadSize, bool noFollow = false,
                                         struct stat* opened = nullptr);

    // Atomic write; file-system failures report their errno.
    static bool archiveFile(const QVariant& root, const QString& path, PlatformError* error = nullptr);
    static QVariant unarchiveFile(const QString& path, PlatformError* error = nullptr);
};
