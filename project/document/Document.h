#pragma once
// The application's document: one package of workspaces and assets, the
// playback stream, the asset controller of the package's sample files, an
// operation queue for jobs, a private pasteboard and the document-wide
// settings. Its undo manager is always the current workspace's. Main thread,
// except that a job's end may be reported from the job's thread.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "project/document/DocumentAction.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentModel.h"
#include "project/document/DocumentPackage.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <mutex>
#include <optional>

class Asset;
class Document;
class ExchangeJob;
class Layer;
class Operation;
class OperationQueue;
class Pasteboard;
class QBLAudioArrangementAssetController;
class ScriptCommand;
struct ReadEntryItems;
class Workspace;

// The playback stream as the document makes and holds it; the playback
// class registers as "Stream".
class DocumentStream {
public:
    virtual ~DocumentStream() = default;
    virtual bool init(PlatformError* error) = 0;
    // Null detaches the stream.
    virtual void setDocument(const std::shared_ptr<Document>& document) = 0;
    // See WorkspaceDocument::prepareLayersForPlayback.
    virtual bool prepareLayers(const Workspace& workspace, const QList<std::shared_ptr<Layer>>& layers)
    {
        (void)workspace;
        (void)layers;
        return true;
    }
    // The process ends next: playback stops, the graph stays as it is.
    virtual void stopForExit() {}
};

// Marks a job that imports into the document's asset folder: a save waits
// until no such job is queued or running.
class DocumentImportJob {
public:
    virtual ~DocumentImportJob() = default;
};

class Document : public DocumentBase, public WorkspaceDocument {
    Q_OBJECT
    Q_PROPERTY(quint64 timeFormat READ timeFormat WRITE setTimeFormat NOTIFY timeFormatChanged)
    Q_PROPERTY(quint64 depthFormat READ depthFormat WRITE setDepthFormat NOTIFY depthFormatChanged)
    Q_PROPERTY(float varispeed READ varispeed WRITE setVarispeed NOTIFY varispeedChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool playbackWithPreRoll READ playbackWithPreRoll WRITE setPlaybackWithPreRoll NOTIFY playbackWithPreRollChanged)
    Q_PROPERTY(bool playbackWithPostRoll READ playbackWithPostRoll WRITE setPlaybackWithPostRoll NOTIFY playbackWithPostRollChanged)
public:
    QBL_CLASS(Document)
    Document();
    ~Document() override;
    // A new document (the platform's -init): one workspace, defaults or the
    // saved default layout, not edited.
    static std::shared_ptr<Document> document();

    // ---- settings
    quint64 timeFormat() const override { return m_timeFormat; }
    void setTimeFormat(quint64 format);
    quint64 depthFormat() const { return m_depthFormat; }
    void setDepthFormat(quint64 format);
    float varispeed() const { return m_varispeed; }
    void setVarispeed(float varispeed);
    float volume() const { return m_volume; }
    // The volume control's range: silence to +12 dB. Non-finite values are
    // refused, the rest held to the range (a file or a script may hold any).
    static constexpr float MaximumVolume = 4.0f;
    void setVolume(float volume);
    bool playbackWithPreRoll() const { return m_preRoll; }
    void setPlaybackWithPreRoll(bool on);
    bool playbackWithPostRoll() const { return m_postRoll; }
    void setPlaybackWithPostRoll(bool on);
    QString playbackInstructionsKey() const { return m_instructionsKey; }
    void setPlaybackInstructionsKey(const QString& key);
    QString playbackOnStopJumpToIdentifier() const { return m_jumpToIdentifier; }
    void setPlaybackOnStopJumpToIdentifier(const QString& identifier);
    QString midiPlaybackInstructionsKey() const { return m_midiKey; }
    void setMidiPlaybackInstructionsKey(const QString& key);
    // Play/stop: stops when playing; else plays the instructions of the
    // sender's represented key (a non-empty string, used as it comes), or
    // of the document's key with its roll and stop-jump settings.
    void playback(const QVariant& representedObject = {});
    // Plays with the document's key and settings unless playing.
    void playScriptCommand();
    // Stops when playing.
    void stopScriptCommand();
    bool isPlaying() const;
    // The playhead (seconds); 0 without a stream.
    double playbackLocation() const;
    void setPlaybackLocation(double location);
    QVariantMap savedWindowLayout() const { return m_savedWindowLayout; }
    void setSavedWindowLayout(const QVariantMap& layout) { m_savedWindowLayout = layout; }

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);

    bool isSaving() const { return m_saving; }
    // The movie imported since the last save (a hidden file in the package,
    // DocumentPackage::newUnsavedMovieName), which the next save makes the
    // package's "video.<ext>" and a close unsaved removes; empty if none.
    QString unsavedMovie() const { return m_unsavedMovie; }
    std::shared_ptr<DocumentStream> stream() const { return m_stream; }
    std::shared_ptr<Pasteboard> pasteboard() const { return m_pasteboard; }
    OperationQueue* operationQueue() const { return m_operationQueue.get(); }
    // Queues a job; an import job's end marks the document edited.
    void addOperation(const std::shared_ptr<Operation>& operation);

    // ---- WorkspaceDocument
    using DocumentBase::updateChangeCount;
    // A model change that does not say which workspace it touched: every
    // workspace is written afresh at the next save.
    void updateChangeCount() override;
    void workspaceDidChange(const Workspace&) override { updateChangeCount(ChangeKind::Done); }
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return m_assetController; }
    QVariantMap windowLayout() const override;
    qsizetype indexOfObjectInWorkspaces(const Workspace* workspace) const override;
    bool prepareLayersForPlayback(const Workspace& workspace, const QList<std::shared_ptr<Layer>>& layers) override
    {
        return !m_stream || m_stream->prepareLayers(workspace, layers);
    }

    // ---- workspaces (to-many, no undo)
    QList<std::shared_ptr<Workspace>> workspaces() const { return m_workspaces; }
    qsizetype countOfWorkspaces() const { return m_workspaces.size(); }
    std::shared_ptr<Workspace> objectInWorkspacesAtIndex(qsizetype index) const;
    // Indexes outside the list (after the insertion) change nothing.
    void insertWorkspaces(const QList<std::shared_ptr<Workspace>>& workspaces, const IndexSet& indexes);
    void moveWorkspace(const std::shared_ptr<Workspace>& workspace, qsizetype index);
    void removeObjectFromWorkspacesAtIndex(qsizetype index);
    void removeWorkspacesAtIndexes(const IndexSet& indexes);
    std::shared_ptr<Workspace> workspaceWithName(const QString& name) const;
    QString nameForNewWorkspace() const;
    QString nameForDuplicateOfWorkspace(const Workspace& workspace) const;
    std::shared_ptr<Workspace> currentWorkspace() const;
    void setCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);

    // ---- assets (to-many, no undo)
    QList<std::shared_ptr<Asset>> assets() const { return m_assets; }
    qsizetype countOfAssets() const { return m_assets.size(); }
    std::shared_ptr<Asset> objectInAssetsAtIndex(qsizetype index) const { return m_assets.value(index); }
    qsizetype indexOfObjectInAssets(const Asset* asset) const;
    IndexSet indexesOfObjectsInAssets(const QList<std::shared_ptr<Asset>>& assets) const;
    void insertObjectInAssetsAtIndex(const std::shared_ptr<Asset>& asset, qsizetype index);
    void insertAssets(const QList<std::shared_ptr<Asset>>& assets, const IndexSet& indexes);
    void removeAssetsAtIndexes(const IndexSet& indexes);

    // ---- interesting locations (to-many set)
    QSet<QString> interestingLocationIdentifiers() const { return m_interesting; }
    qsizetype countOfInterestingLocationIdentifiers() const { return m_interesting.size(); }
    std::optional<QString> memberOfInterestingLocationIdentifiers(const QString& identifier) const;
    void addInterestingLocationIdentifiersObject(const QString& identifier);
    void removeInterestingLocationIdentifiersObject(const QString& identifier);

    // ---- destination layer
    std::shared_ptr<Layer> destinationLayer() const;
    void setDestinationLayer(const std::shared_ptr<Layer>& layer);

    // ---- commands
    struct MenuItemState {
        bool enabled = true;
        std::optional<bool> on;   // the check mark, for items that show one
    };
    // By action name ("flushUndo:", "changeTimeFormat:", ...) and the item's tag.
    MenuItemState validateMenuItem(const QString& action, qint64 tag = 0) const;
    void changeTimeFormat(qint64 tag) { setTimeFormat(quint64(tag)); }
    void changeDepthFormat(qint64 tag) { setDepthFormat(quint64(tag)); }
    // Asks, then empties the undo history.
    void flushUndo();
    // Writes "Default Layout" (Document, Window and Workspace) for new documents.
    void saveLayout();
    // The close guard: false when the document is busy and the user keeps it open.
    bool canClose();
    static QString defaultLayoutFolder();

    // ---- layer, workspace and playhead commands (main thread)
    void newLayer();
    void makePreviousLayerCurrent();
    void makeNextLayerCurrent();
    void makePreviousWorkspaceCurrent();
    void makeNextWorkspaceCurrent();
    // The nearest candidate of the interesting-location identifiers before
    // (after) the playhead, else 0 (the workspace's length); none when the
    // current layer is missing or disabled. Changes nothing.
    std::optional<double> interestingLocation(bool next) const;
    void movePlaybackLocationToPreviousInterestingLocation();
    void movePlaybackLocationToNextInterestingLocation();
    void movePlaybackLocationToSelectionStart();
    void movePlaybackLocationToSelectionEnd();
    void movePlaybackLocationToBeginning();
    void clearTaps();

    // ---- selection and label commands (the current workspace's selection)
    // The label type is the sender's represented object.
    void addLabelAtPlaybackHead(const QVariant& type);
    void addLabelAtSelectionStart(const QVariant& type);
    void addLabelAtSelectionEnd(const QVariant& type);
    void addLabelAtSelectionRange(const QVariant& type);
    void nudgeSelectionPointLeft();
    void nudgeSelectionPointRight();
    void extendSelectionLeft();
    void extendSelectionRight();
    void extendSelectionToNextLabel();
    void extendSelectionToPreviousLabel();
    void extendSelectionToStart();
    void extendSelectionToEnd();
    void extendSelectionToPlaybackHead();
    void extendSelectionToPreviousZeroCross();
    void extendSelectionToNextZeroCross();
    void moveSelectionToNextLabel();
    void moveSelectionToPreviousLabel();
    void moveSelectionToStart();
    void moveSelectionToEnd();
    void moveSelectionToPlaybackHead();
    void moveSelectionToPreviousZeroCross();
    void moveSelectionToNextZeroCross();
    void moveSelectionToMaximum() {}
    void halveSelectionFromStart();
    void halveSelectionFromEnd();
    void doubleSelectionFromStart();
    void doubleSelectionFromEnd();
    void toggleSelectionRangeStartLocked();
    void toggleSelectionRangeEndLocked();
    void toggleSelectionRangeSmartLock();
    void clearSelectionRangeLocks();

    // ---- view commands (the current workspace's display values)
    void zoomInIncrementHorizontal();
    void zoomInMaximumHorizontal();
    void zoomOutIncrementHorizontal();
    void zoomOutMaximumHorizontal();
    void zoomInIncrementVertical();
    void zoomInMaximumVertical();
    void zoomOutIncrementVertical();
    void zoomOutMaximumVertical();
    void zoomOutMaximum();
    void zoomToSelection();
    void zoomToDefault();
    void scrollPageLeft();
    void scrollPageRight();
    void scrollToSelectionStart();
    void scrollToSelectionEnd();
    void scrollVerticalCenter();
    // Centres the display on a time outside the visible span.
    void scrollLocationToVisible(double location);
    // The first window's waveform bar; none without one.
    WaveformBarControl* waveformBar() const;
    void setWaveformBarCursorMode(const QVariant& mode);
    void setWaveformBarSnap(const QVariant& snap);
    void setWaveformBarAutoscroll(const QVariant& autoscroll);
    // Negates one of the bar's flags, by its layout key.
    void toggleWaveformBarFlag(const QString& layoutKey);

    // ---- actions, URLs, exchange files
    // The application's action list; gives back the provider it replaces.
    static DocumentActionsProvider setActionsProvider(DocumentActionsProvider provider);
    // Runs, in list order, every action bound to this very command.
    void runActionForCommand(const void* command);
    // The item's represented object is the action.
    void runActionForMenuItem(const QVariant& representedObject);
    // Host "setSelectionRange" with "location", "length" and "channelIndex";
    // anything it cannot read is passed over.
    void handleURL(const QUrl& url);
    // Imports an exchange file into this (new, untitled) document.
    void importFromFCPXML(const QUrl& url);
    // Asks for a folder and exports the document there.
    void exportFCPXML();
    // Copies a movie into the package as the unsaved movie on the job
    // queue (the saved "video.<ext>" stays until the next save), then puts
    // a new video preview window in place of the old one. The command ends
    // once: no result, or 1201 when the copy failed.
    void importVideoFromURL(const QUrl& url, const std::shared_ptr<ScriptCommand>& command = nullptr);

    // ---- import and job commands (main thread)
    // One import job per source (a file URL, or an Asset as a
    // ScriptableObjectPtr), all with these instructions, each filling a new
    // asset appended to the document. A document never written is
    // autosaved first. The command under "scriptCommand" ends once: the
    // asset (a list of them for several sources), 1280 when cancelled,
    // 1201 when a job failed, the autosave failed or no job could be made.
    void importItems(const QVariantList& sources, const QVariantMap& instructions);
    // The generate job into a new asset, after the same autosave.
    void generateWithInstructions(const QVariantMap& instructions);
    // Menu commands: the open panel, then a generated script that imports.
    void importFiles();
    void importDDP();
    void importRaw();
    void importVideo();
    void render();
    void burnDisc();
    // Deletes the asset files no asset or layer plays, after asking; refused
    // while jobs are queued, and every workspace's undo history is cleared
    // after it (undo would bring back edits without audio). Files the saved
    // package still plays stay until a save that no longer does; those the
    // pasteboard's content plays stay until a Compact after it no longer does.
    void compact();
    // The keys of `keys` that no edit plays: of an asset, a layer, or the
    // content the pasteboard holds.
    QStringList unreferencedAssetKeys(const QSet<QString>& keys) const;
    // Script handlers ("import", "import raw", "import movie").
    void importWithScriptCommand(ScriptCommand& command);
    void importRawWithScriptCommand(ScriptCommand& command);
    void importVideoWithScriptCommand(ScriptCommand& command);
    // Ends a command once with a script error.
    static void endCommand(const std::shared_ptr<ScriptCommand>& command, int number, const QString& text);

    // ---- document machinery
    void setFileURL(const QUrl& url) override;
    // An untitled document's asset folder is the autosaved package's.
    void setAutosavedContentsFileURL(const QUrl& url) override;
    bool readFromURL(const QUrl& url, PlatformError* error = nullptr) override;
    void saveToURL(const QUrl& url, SaveOperation operation, Completion completion) override;
    void close() override;
    void stopForExit() override;
    bool presentError(const PlatformError& error) override;
    // What the writer writes, taken now, every workspace as a dictionary.
    DocumentSnapshot snapshot() const;

    ScriptSpecifierRef objectSpecifier() const override;
    // "currentWorkspace" besides the Q_PROPERTYs.
    bool scriptingValue(const QString& key, QVariant* value) const override;
    bool setScriptingValue(const QString& key, const QVariant& value, QString* reason = nullptr) override;

signals:
    void timeFormatChanged();
    void depthFormatChanged();
    void varispeedChanged();
    void volumeChanged();
    void playbackWithPreRollChanged();
    void playbackWithPostRollChanged();
    void playbackInstructionsKeyChanged();
    void workspacesChanged(const ToManyChange& change);
    void assetsChanged(const ToManyChange& change);
    void interestingLocationIdentifiersChanged();
    // Both edges of isSaving().
    void savingChanged();

private slots:
    void assetDidChange();

protected:
    Writer writerForSave(PlatformError* error) override;
    bool readFromPackage(const QString& path, PlatformError* error) override;

private:
    void init();
    std::shared_ptr<Document> self();
    void exchangeImportDidFinish(const ExchangeJob& job);
    void replaceVideoPreview();
    // A copy's end: the copy becomes the unsaved movie, or is removed.
    void adoptUnsavedMovie(const QString& path, const std::shared_ptr<ScriptCommand>& command);
    // Runs `proceed` once the package has a location (autosaving a document
    // never written); a failed autosave is presented and ends `command`.
    void withPackageLocation(std::function<void(Document&)> proceed, const std::shared_ptr<ScriptCommand>& command);
    void startImports(const QVariantList& sources, QVariantMap instructions);
    void startGenerate(const QVariantMap& instructions);
    bool hasImportJob() const;
    // Cancels the jobs and waits for them; a script waiting on one is told.
    void endOperations();
    void observeWorkspace(const std::shared_ptr<Workspace>& workspace);
    void stopObservingWorkspace(Workspace* workspace);
    void workspaceCurrentDidChange(Workspace* workspace);
    void attachAsset(const std::shared_ptr<Asset>& asset);
    void detachAsset(const std::shared_ptr<Asset>& asset);
    void ensureAssetController();
    void applyMissingCurrent(qsizetype rememberedIndex);
    void documentDidChange() { updateChangeCount(ChangeKind::Done); }

    // A workspace entry as the last save to the document's package wrote
    // it. A save carries the entry over, hard-linked, while the workspace,
    // its position, the layout written with it and the file are all as they
    // were; anything else writes it afresh.
    struct SavedWorkspace {
        std::weak_ptr<Workspace> workspace;
        quint64 generation = 0;
        quint64 modelChanges = 0;
        qsizetype ordinal = -1;
        QVariantMap layout;   // the "layout" the entry holds
        QString entry;
        PackageEntryStamp stamp;
        // What the entry's archive kept of its layers, for the next one.
        std::shared_ptr<const KeyedArchiveItems> items;
        // Of an entry just read, those items as a helper thread finds them.
        std::shared_ptr<ReadEntryItems> readItems;
        // `items`, once the helper (if any) has found them.
        std::shared_ptr<const KeyedArchiveItems> readyItems() const;
    };
    struct PendingSave {
        QList<SavedWorkspace> workspaces;
        DocumentPackage::Written written;
        SaveOperation operation = SaveOperation::SaveTo;
        // Asset keys the controller held at the snapshot, and those Compact
        // left for this save that nothing played then.
        QSet<QString> assetKeys;
        QStringList leavingAssets;
        QString unsavedMovie;   // the path the snapshot carried
        // The package saved before and the render stems it lists: a Save As
        // leaves it as it was saved.
        QString leftPackage;
        std::optional<QSet<QString>> leftRenderStems;
    };
    // What the document's saved package holds of the files jobs wrote:
    // render stems its records list (none known with unread entries) and
    // the asset keys registered when it was written. Set by the saving
    // thread as the save ends, so a close right after a save knows it.
    struct SavedFiles {
        std::mutex lock;
        QString package;
        std::optional<QSet<QString>> renderStems;
        QSet<QString> assetKeys;
        // The bases of the asset files it plays.
        std::optional<QSet<QString>> assetBases;
    };
    std::optional<DocumentSnapshot::RenderListing> renderListing() const;
    // The bases ("<UUID>" of "<UUID>.<NN>") among `among` of the registered
    // asset files the model plays. Only the bases a job record names matter
    // to a save or a close: what no job recorded is never removed.
    QSet<QString> playedAssetBases(const QSet<QString>& among) const;
    void noteSavedFiles(const QString& package, std::optional<QSet<QString>> renderStems, QSet<QString> assetKeys,
                        std::optional<QSet<QString>> assetBases);

    void discardUnsavedFiles() override;
    // The asset keys the package on disk plays; none known when it holds
    // entries that could not be read.
    std::optional<QSet<QString>> assetKeysOfSavedPackage();
    DocumentSnapshot takeSnapshot(const QString& source, PendingSave* pending) const;
    void finishPackageSave(const PendingSave& pending, const QUrl& url, SaveOperation operation, bool ok);
    void noteReadEntries(const QString& path, const DocumentPackageContents& contents);

    bool m_preRoll = false;
    bool m_postRoll = false;
    bool m_saving = false;
    float m_varispeed = 0;
    float m_volume = 1;
    QVariantMap m_savedWindowLayout;
    std::shared_ptr<DocumentStream> m_stream;
    std::shared_ptr<QBLAudioArrangementAssetController> m_assetController;
    quint64 m_timeFormat = 15;
    quint64 m_depthFormat = 10;
    QString m_instructionsKey;
    QString m_jumpToIdentifier;
    QString m_midiKey;
    std::shared_ptr<Pasteboard> m_pasteboard;
    QList<std::shared_ptr<Workspace>> m_workspaces;
    QList<std::shared_ptr<Asset>> m_assets;
    QSet<QString> m_interesting;
    std::unique_ptr<OperationQueue> m_operationQueue;
    QHash<const QObject*, QMetaObject::Connection> m_workspaceConnections;
    QHash<const QObject*, QList<QMetaObject::Connection>> m_assetConnections;
    // Model changes that named no workspace.
    quint64 m_modelChanges = 0;
    // Entries of the package last read that could not be read: those under
    // "workspaces" go along with every save unread; while a top-level one is
    // unreadable (`m_unreadableError`), no save replaces that package.
    QString m_unreadPackage;
    QStringList m_unreadWorkspaceEntries;
    PlatformError m_unreadableError;
    // The package the saved entries are in (absolute), and the entries.
    QString m_savedPackage;
    QHash<const Workspace*, SavedWorkspace> m_savedWorkspaces;
    std::shared_ptr<PendingSave> m_pendingSave;
    std::shared_ptr<SavedFiles> m_savedFiles = std::make_shared<SavedFiles>();
    // Unplayed asset keys the saved package still plays: Compact's, for the
    // next save.
    QSet<QString> m_leavingAssetKeys;
    QString m_unsavedMovie;   // absolute path; see unsavedMovie()
};

using DocumentPtr = std::shared_ptr<Document>;
