#pragma once
// The document package on disk: a "sonavel" folder of small property-list
// entries plus the bulky folders ("assets", "renders", "video.*") that jobs
// write straight into the package. The writer works from a snapshot the
// main thread takes, so it may run on any thread while the model changes.
//
// A save builds the new package beside the target under a hidden
// ".<UUID>.sonavel", hard-links the bulky files into it, swaps it in with one
// exchange rename and deletes the old tree: the previous package stays
// whole until the swap, whatever fails or kills the process before it.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct KeyedArchiveItems;

// A file of a package as it stood when written: a hard link of it is still
// the same file, anything that rewrote or replaced it changes the stamp.
struct PackageEntryStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;     // -1: missing
    qint64 modified = 0;  // nanoseconds
    bool operator==(const PackageEntryStamp&) const = default;
    static PackageEntryStamp of(const QString& path);
};

// One workspace of a snapshot: its dictionary, or, when the model is
// unchanged since it wrote an entry of the source package, that entry's name
// and stamp, and the writer hard-links the entry instead.
struct WorkspaceSnapshot {
    WorkspaceSnapshot(QVariantMap properties = {}) : properties(std::move(properties)) {}
    static WorkspaceSnapshot linked(const QString& entry, const PackageEntryStamp& stamp)
    {
        WorkspaceSnapshot s;
        s.linkedEntry = entry;
        s.stamp = stamp;
        return s;
    }
    QVariantMap properties;
    QString linkedEntry;       // file name under the source's "workspaces"
    PackageEntryStamp stamp;
    // What the archive of the entry `previousEntry` of the source (linked:
    // the linked one) kept of its layers: a fresh entry copies the text of
    // unchanged layers from that file while it still matches its stamp.
    QString previousEntry;
    PackageEntryStamp previousStamp;
    std::shared_ptr<const KeyedArchiveItems> items;
};

// What the main thread hands the writer. Workspaces are in document order;
// the writer stamps each dictionary it writes with its ordinal and gives the
// current one the window's layout.
struct DocumentSnapshot {
    QVariantMap documentProperties;
    QList<WorkspaceSnapshot> workspaces;
    qsizetype currentWorkspace = -1;       // index into workspaces, -1 = none
    std::optional<QVariantMap> currentLayout;
    QVariantList assets;                   // asset property dictionaries, in order
    // Window keys; without a window none are written.
    std::optional<QString> windowFrame;
    std::optional<bool> workspacesAreaExpanded;
    std::optional<QString> videoPreviewFrame;
    QByteArray windowImage;                // PNG; empty = no "QuickLook" folder
    // Entries under "workspaces" of the package `keptFrom` that could not
    // be read when the document was opened: carried over as they are, so
    // that no save drops what the program could not read.
    QString keptFrom;
    QStringList keptWorkspaceEntries;
    // The render files the document's records name, by stem (the UUID every
    // file of one render carries in its name). A file of "renders" is the
    // program's when its stem is in the source package's job record or was
    // listed by the save that wrote the source (`savedStems`); such a file
    // the listing lacks belongs to a render deleted or never saved, and the
    // new package leaves it out, unless a render job begun since the
    // listing was taken (DocumentPackage::renderSerial) writes it. Every
    // other file is a user's and goes along, whatever its name. Without a
    // listing every file goes along.
    struct RenderListing {
        QSet<QString> stems;
        quint64 serial = 0;
        QSet<QString> savedStems;
    };
    std::optional<RenderListing> renders;
    // The bases ("<UUID>" of "<UUID>.<NN>") of the asset files the model
    // plays, and the keys the asset folder's index registers: a job record's
    // entry of a listed base is cleared, and of "assets" only registered
    // files and their summaries are the program's (a Save As links them;
    // anything else there is a user's and is copied). Without them every
    // entry stays and every file is the program's.
    std::optional<QSet<QString>> assetBases;
    std::optional<QSet<QString>> assetKeys;
    // A movie imported since the last save: the name of its hidden file in
    // the source package (DocumentPackage::newUnsavedMovieName), which the new
    // package holds as "video.<ext>", in place of a saved one of that name.
    QString unsavedMovie;
};

// An entry of a package that could not be read: its name relative to the
// package ("document.plist", "workspaces/<file>") and why.
struct UnreadablePackageEntry {
    QString name;
    PlatformError error;
};

// What a package yields. Entries that cannot be read are listed in
// unreadableEntries, each once, and yield nothing.
struct DocumentPackageContents {
    std::optional<QVariantMap> documentProperties;
    QList<QVariantMap> workspaces;         // sorted by "ordinal"
    // Beside each workspace: its file under "workspaces" and that file's
    // stamp as read, so an unchanged workspace can be linked at the next save.
    QStringList workspaceEntries;
    QList<PackageEntryStamp> workspaceStamps;
    QList<QVariantMap> assets;
    QStringList videoFiles;                // "video.<ext>" names present
    QList<UnreadablePackageEntry> unreadableEntries;
};

// Files a save carried into the new package from its source's bulky
// folders, by device and inode: the old tree's copies of them are no late
// files, whatever became of the new package's since.
using CarriedFiles = QSet<std::pair<quint64, quint64>>;

class DocumentPackage {
public:
    static constexpr const char* extension = "sonavel";

    enum class Step {
        CreateFolder,      // the hidden package beside the target
        WriteEntries,      // version, document, workspaces, asset list, image
        LinkFolders,       // "assets", "renders", "video.*" carried over
        Swap,              // the exchange (or no-replace) rename
        MoveLateFiles,     // files jobs added to the old folders meanwhile
        RemoveOld,         // the old tree, now under the hidden name
    };

    struct TestHooks {
        // Called before each step; a non-zero errno fails that step.
        std::function<int(Step)> failAt;
        // Behave as on a file system without exchange renames.
        bool exchangeUnsupported = false;
        // Called once the folders are linked, before the swap.
        std::function<void()> afterLink;
        // Called before the saving thread waits for the workspaces it
        // encodes, once it has linked what it links meanwhile.
        std::function<void()> whileEncoding;
    };

    // Writes the package at `target`, carrying the bulky folders over from
    // `source` (the document's current package location; empty or missing
    // for a document never written). `source` may equal `target` (a save in
    // place). With an empty `source` an existing package at `target` is the
    // source: a save that does not know where the document came from keeps
    // the files there, and entries of the source the writer does not make
    // (a user's own files) go along as they are: linked in place, copied
    // when saved elsewhere, as every file of the user's own is. Of "renders" only what the
    // snapshot's listing keeps goes along; what it leaves out stays with
    // the old tree and goes with it. A linked "assets" or
    // "renders" folder is carried as a real folder of its target's files;
    // nothing outside the package is moved, changed or deleted. No entry is written larger than the reader
    // takes (EFBIG). On failure before the swap only the hidden package is removed;
    // a failure after it (late files, the old tree) still counts as saved and
    // leaves what remains for recoverFolder.
    //
    // A linked workspace entry must still match its stamp, else the save
    // fails (ESTALE) before the swap.
    struct Written {
        QStringList workspaceEntries;          // file names, in document order
        QList<PackageEntryStamp> workspaceStamps;
        // What each entry's archive kept for the next (null: nothing).
        QList<std::shared_ptr<const KeyedArchiveItems>> workspaceItems;
        // Set by the caller to remove the old tree itself, through
        // removeOldTree once the save is reported (late files are moved over
        // then, not by the writer); the writer then names it.
        bool keepOldTree = false;
        QString oldTree;
        std::shared_ptr<const CarriedFiles> carriedFiles;
        // Set by the caller: held from linking "assets" into the new package
        // until the swap, so an index the asset folder's owner writes
        // meanwhile lands in the new package, not in the old tree.
        std::function<std::unique_lock<std::mutex>()> holdAssetIndex;
    };
    static bool write(const DocumentSnapshot& snapshot, const QString& source, const QString& target,
                      PlatformError* error = nullptr, const TestHooks* hooks = nullptr, Written* written = nullptr);

    // The old tree a save left (Written::oldTree) for the package at
    // `target`: files jobs added to it since are moved over first.
    static void removeOldTree(const QString& oldTree, const QString& target,
                              const std::shared_ptr<const CarriedFiles>& carried = {});

    // Entries that cannot be read (not a regular file, over the size limit,
    // not an archive of the right kind) are listed, never silently dropped.
    // A missing package reads as empty.
    static DocumentPackageContents read(const QString& path);
    // Whether the folder is a document package: one with a "document.plist"
    // that reads as the document's dictionary. Any other folder (a user's
    // own) is no document, and a save over it would replace its files.
    static bool holdsDocument(const QString& path);

    // At start, for every folder that may hold packages: puts back an old
    // package renamed aside by an unfinished save, merges the late files of
    // an aside whose save finished, and removes leftover hidden packages
    // and render job folders.
    static void recoverFolder(const QString& folder);

    // The name of a hidden package being written or an old one being
    // deleted: "." + upper-case UUID + ".sonavel".
    static bool isHiddenPackageName(const QString& name);
    // ".<UUID>.render": the folder a render job writes into beside the package.
    static bool isHiddenRenderFolderName(const QString& name);

    // The stem of a render file: the first upper-case UUID in its name,
    // else empty (no file the program named).
    static QString renderStem(QStringView name);
    // Render jobs note their stem when made, on any thread, and get a
    // serial; renderSerial() is the last one given. The stems are kept for
    // the process's life: a save whose listing is older than a job keeps
    // that job's files.
    static quint64 noteRenderStem(const QString& stem);
    static quint64 renderSerial();
    // Files of "<package>/renders" whose stem is recorded there, or was
    // noted by a render job of this process, and lies outside `stems`: what
    // a document closing unsaved removes of the renders its saved form
    // never listed. Their entries are cleared.
    static void removeUnlistedRenders(const QString& package, const QSet<QString>& stems);

    // The job record: a hidden file of the package naming, by folder and
    // stem, the files the program's jobs began to write there that no save
    // has listed or dropped yet. A job notes its stem, flushed to disk,
    // before it creates its first file in the package; a save carries only
    // the entries whose files it neither listed nor dropped. Only files so
    // recorded, or listed by the saved document, are ever removed: a file
    // of no record is a user's, whatever its name. A package without a
    // record has none of the first kind.
    enum class JobFolder { Renders, Assets };
    static constexpr const char* jobRecordName = ".job-files";
    // The package whose "assets" folder is `assetFolder`, when it is one
    // ("<name>.sonavel"): empty otherwise, and nothing is recorded.
    static QString packageOfAssetFolder(const QString& assetFolder);
    // False, with errno, when the record cannot be written.
    static bool recordJobFiles(const QString& package, JobFolder folder, const QString& stem);
    static QSet<QString> recordedStems(const QString& package, JobFolder folder);
    // Clears the entries of those stems.
    static void clearRecorded(const QString& package, JobFolder folder, const QSet<QString>& stems);
    // Of "assets": every regular file named "<stem>" or "<stem>.<anything>"
    // for a recorded stem of `stems` (registered or not), and the entries.
    static void removeRecordedAssetFiles(const QString& package, const QSet<QString>& stems);

    // ".<UUID>.video[.<ext>]": a movie imported into the package and not
    // saved yet. A save makes the snapshot's one "video[.<ext>]" and leaves
    // any other out (a crash's, a document's closed unsaved).
    static QString newUnsavedMovieName(const QString& extension);
    static bool isUnsavedMovieName(const QString& name);
    // The name a save gives it: "video[.<ext>]".
    static QString savedMovieName(const QString& unsavedName);
    // Removes those a crash left in the package (opening it).
    static void removeUnsavedMovies(const QString& package);
};
