/*
 * Keeps one open document's settings, workspaces and assets in memory and moves them to and from a
 * package folder on disk. Edits go through setters and insert or remove methods that refuse
 * unusable input, change the state, signal it and mark the document changed. A save runs from
 * saveToURL through writerForSave, which copies the model into a snapshot for the returned writer,
 * and ends in finishPackageSave. Opening runs from readFromURL, which points the asset controller
 * at the package first, to readFromPackage, which swaps the whole model. What the last save or
 * read left in the package is remembered in m_savedWorkspaces, for linking unchanged entries, and
 * in m_savedFiles, whose lock the writer takes too.
 */
#include "project/document/Document.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/HelperThread.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Channel.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentFailure.h"
#include "project/document/KeptChanges.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/document/ReadDamage.h"
#include "project/document/ReadDamageLengths.h"
#include "project/document/SavedForm.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString DocumentErrorDomain = QStringLiteral("DocumentErrorDomain");
constexpr qint64 SaveWhileSavingCode = 71;
constexpr qint64 SaveWhileImportingCode = 55;

// `reasonKey` is a key for QBLLocalizedString, not text to show; the text found under it becomes
// the failure reason.
PlatformError documentError(qint64 code, const char* reasonKey)
{
    PlatformError error;
    error.domain = DocumentErrorDomain;
    error.code = code;
    error.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), QBLLocalizedString(QString::fromLatin1(reasonKey)));
    return error;
}

// The open's error for entries that could not be read: the first one's own
// error and path, and a reason naming them all.
PlatformError unreadableEntriesError(const QString& package, const QList<UnreadablePackageEntry>& entries)
{
    // The list must not be empty, since first() is taken unchecked. The callers test for that or
    // pass a list of one.
    PlatformError error = entries.first().error;
    error.userInfo.insert(QString::fromLatin1(PlatformErrorFilePathKey), package + QLatin1Char('/') + entries.first().name);
    QStringList names, plainNames;
    for (const UnreadablePackageEntry& entry : entries) {
        names.append(QLatin1Char('"') + entry.name + QLatin1Char('"'));
        plainNames.append(entry.name);
    }
    // The bare names are for code to read; the quoted ones are joined into the sentence for the
    // user, as in "a", "b".
    error.userInfo.insert(QString::fromLatin1(DocumentPackageEntriesKey), plainNames);
    error.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"),
                          cocoaFormat(QBLLocalizedString(QStringLiteral("Document_unreadableEntriesReason")),
                                      names.join(QStringLiteral(", "))));
    return error;
}

// Typed reads of a saved dictionary: a value of another type counts as absent.
std::optional<quint64> unsignedValue(const QVariantMap& map, const char* key)
{
    // A missing key gives an invalid variant, which falls to the default case and counts as absent
    // like a wrong type.
    const QVariant v = map.value(QString::fromLatin1(key));
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // A signed -1 would become a huge number through toULongLong, so negatives count as
        // absent. The unsigned 64-bit type is let through by its type, because a value above the
        // signed maximum may look negative to toLongLong.
        return v.toLongLong() >= 0 || v.typeId() == QMetaType::ULongLong ? std::optional<quint64>(v.toULongLong())
                                                                           : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Whole numbers are accepted and widened, so a volume saved as the integer 1 reads as 1.0. A bool
// or a string counts as absent.
std::optional<double> numberValue(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

// Signed integers pass as well as real bools: 0 reads as false and 2 as true. A double or a string
// is absent, not false.
std::optional<bool> boolValue(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong() != 0;
    return std::nullopt;
}

// The optional keeps a saved empty string apart from a missing key, a difference the playback keys
// depend on.
std::optional<QString> stringValue(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

// Text equality that also tells null (unset) from empty.
bool sameText(const QString& a, const QString& b)
{
    // QString's == calls a null and an empty string equal, so the null test has to go with it.
    // Without it, going from unset to "" would be taken for no change.
    return a.isNull() == b.isNull() && a == b;
}

bool sameFloat(float a, float b)
{
    // A NaN on either side counts as different, even from another NaN.
    return !(a != b || std::isnan(a) || std::isnan(b));
}

// The constant exists to run the lambda while statics are initialised. Its accessors are
// registered under Document's class name, which is what makes the casts to Document below valid.
const bool s_documentRegistered = [] {
    ScriptableObject::registerToMany(
        Document::staticClassName(), QStringLiteral("workspaces"),
        {[](const ScriptableObject& o) { return static_cast<const Document&>(o).countOfWorkspaces(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Document&>(o).objectInWorkspacesAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto workspace = std::dynamic_pointer_cast<Workspace>(object);
             auto& document = static_cast<Document&>(o);
             // A workspace that already has a document is refused, so a script cannot put one
             // workspace into two documents. An index equal to the count is allowed and appends.
             if (!workspace || workspace->document() || i < 0 || i > document.countOfWorkspaces())
                 return false;
             // Only a workspace just made or copied joins by script: the
             // properties it was made with are no step to undo.
             workspace->undoManager()->removeAllActions();
             document.insertWorkspaces({workspace}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& document = static_cast<Document&>(o);
             if (i < 0 || i >= document.countOfWorkspaces())
                 return false;
             document.removeObjectFromWorkspacesAtIndex(i);
             return true;
         }});
    // Assets come from jobs: scripts read and delete them.
    ScriptableObject::registerToMany(
        Document::staticClassName(), QStringLiteral("assets"),
        {[](const ScriptableObject& o) { return static_cast<const Document&>(o).countOfAssets(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Document&>(o).objectInAssetsAtIndex(i);
         },
         {},
         [](ScriptableObject& o, qsizetype i) {
             auto& document = static_cast<Document&>(o);
             if (i < 0 || i >= document.countOfAssets())
                 return false;
             document.removeAssetsAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

}  // namespace

QBL_REGISTER_CLASS(Document, DocumentBase);

// ---- creation

Document::Document() = default;

// Qt would drop these connections only in QObject's destructor, after Document's own members are
// gone. Cutting them here keeps a workspace that lives on from calling into a half-destroyed
// document.
Document::~Document()
{
    for (const auto& connection : std::as_const(m_workspaceConnections))
        disconnect(connection);
}

// Creation takes two steps because init() calls self(), and shared_from_this works only once a
// shared_ptr owns the object. The constructor is too early for that.
std::shared_ptr<Document> Document::document()
{
    auto document = std::make_shared<Document>();
    document->init();
    return document;
}

QString Document::defaultLayoutFolder()
{
    return QBLExtension::supportDirectory().toLocalFile() + QStringLiteral("/Default Layout");
}

// Fills a new document with default settings, one empty workspace, the playback stream, the job
// queue and a pasteboard. The setters and inserts on the way mark the document as changed, so
// clearing the change count has to stay the last step.
void Document::init()
{
    DocumentModel::registerDefaults();
    const QString folder = defaultLayoutFolder();
    // saveLayout writes this file from properties(), so setProperties can take it as it is.
    // Whatever does not unarchive to a map leads to the built-in values below, which are stored
    // directly and send no signals.
    const QVariant defaults = KeyedArchive::unarchiveFile(folder + QStringLiteral("/Document.plist"));
    if (defaults.typeId() == QMetaType::QVariantMap) {
        setProperties(defaults.toMap());
    } else {
        m_timeFormat = 15;
        m_depthFormat = 10;
        m_volume = 1;
        m_interesting = {QStringLiteral("marker"), QStringLiteral("region"), QStringLiteral("slice"),
                         QStringLiteral("track")};
    }
    const QVariant window = KeyedArchive::unarchiveFile(folder + QStringLiteral("/Window.plist"));
    if (window.typeId() == QMetaType::QVariantMap)
        m_savedWindowLayout = window.toMap();
    else
        m_savedWindowLayout = {{QStringLiteral("workspacesAreaExpanded"), true}};

    auto workspace = Workspace::workspace();
    // Naming the workspace is part of making it. With registration left on, a new document could
    // start with an undo step that takes the name away.
    workspace->undoManager()->disableUndoRegistration();
    workspace->setName(QBLLocalizedString(QStringLiteral("Document_newWorkspacePrefix")));
    workspace->undoManager()->enableUndoRegistration();
    insertWorkspaces({workspace}, IndexSet(0));

    // The master layer plays at its document's playback rate.
    MasterLayer::setStreamLookup([](const WorkspaceDocument& owner) -> std::shared_ptr<QBLAudioStream> {
        // The lookup captures nothing and finds the document from the owner it is handed, so
        // setting it again for each new document does no harm. An owner of another class, or a
        // stream of another type, gives null.
        const auto* document = dynamic_cast<const Document*>(&owner);
        return document ? std::dynamic_pointer_cast<QBLAudioStream>(document->stream()) : nullptr;
    });
    // Until the playback classes register "Stream", a document has no playback.
    if (const auto descriptor = ClassRegistry::shared().descriptor(QStringLiteral("Stream")); descriptor && descriptor->factory) {
        // A factory product that is not a DocumentStream becomes null here, and the document
        // simply stays without playback.
        auto stream = std::dynamic_pointer_cast<DocumentStream>(descriptor->factory());
        PlatformError error;
        if (stream && stream->init(&error)) {
            // The stream is kept and tied to the document only after its init succeeded. On
            // failure the error is shown, m_stream stays null and the playback methods do nothing.
            m_stream = stream;
            m_stream->setDocument(self());
        } else if (stream) {
            presentError(error);
        }
    }
    // This comes after insertWorkspaces, which connected the observer: through it the document
    // takes over this workspace's undo manager.
    workspace->setCurrent(true);
    // Until the queue exists, addOperation drops its operation and hasImportJob answers false.
    m_operationQueue = std::make_unique<OperationQueue>();
    m_pasteboard = Pasteboard::withUniqueName();
    updateChangeCount(ChangeKind::Cleared);
}

// Needs a shared_ptr that already owns the document; shared_from_this throws std::bad_weak_ptr
// otherwise, as it would in the constructor.
std::shared_ptr<Document> Document::self()
{
    return std::static_pointer_cast<Document>(shared_from_this());
}

// ---- settings

void Document::setTimeFormat(quint64 format)
{
    // Setting the present value sends no signal and does not mark the document as changed. The
    // setters that follow keep the same rule.
    if (format == m_timeFormat)
        return;
    m_timeFormat = format;
    emit timeFormatChanged();
    documentDidChange();
}

void Document::setDepthFormat(quint64 format)
{
    if (format == m_depthFormat)
        return;
    m_depthFormat = format;
    emit depthFormatChanged();
    documentDidChange();
}

void Document::setVarispeed(float varispeed)
{
    // Infinity and NaN are ignored and the old speed stays. Finite values are taken as they come,
    // without a range check.
    if (!std::isfinite(varispeed) || sameFloat(varispeed, m_varispeed))
        return;
    m_varispeed = varispeed;
    emit varispeedChanged();
    documentDidChange();
}

void Document::setVolume(float volume)
{
    if (!std::isfinite(volume))
        return;
    // Clamping comes before the comparison, so asking for more than MaximumVolume while already at
    // it is no edit. NaN has to be turned away earlier because std::clamp would pass it through.
    volume = std::clamp(volume, 0.0f, MaximumVolume);
    if (sameFloat(volume, m_volume))
        return;
    m_volume = volume;
    emit volumeChanged();
    documentDidChange();
}

void Document::setPlaybackWithPreRoll(bool on)
{
    if (on == m_preRoll)
        return;
    m_preRoll = on;
    emit playbackWithPreRollChanged();
    documentDidChange();
}

void Document::setPlaybackWithPostRoll(bool on)
{
    if (on == m_postRoll)
        return;
    m_postRoll = on;
    emit playbackWithPostRollChanged();
    documentDidChange();
}

void Document::setPlaybackInstructionsKey(const QString& key)
{
    if (sameText(key, m_instructionsKey))
        return;
    // Stored before the rolls change, so a listener to their signals already reads the new key.
    m_instructionsKey = key;
    // The key decides which rolls may stay on. An unset key, skipSelection and loopContent turn
    // off both; startAtSelectionStart and loopSelection turn off the post-roll and leave the
    // pre-roll; other keys touch neither.
    if (key.isNull() || key == QLatin1String("skipSelection") || key == QLatin1String("loopContent")) {
        setPlaybackWithPostRoll(false);
        setPlaybackWithPreRoll(false);
    } else if (key == QLatin1String("startAtSelectionStart") || key == QLatin1String("loopSelection")) {
        setPlaybackWithPostRoll(false);
    }
    emit playbackInstructionsKeyChanged();
    documentDidChange();
}

void Document::setPlaybackOnStopJumpToIdentifier(const QString& identifier)
{
    if (sameText(identifier, m_jumpToIdentifier))
        return;
    m_jumpToIdentifier = identifier;
    documentDidChange();
}

void Document::setMidiPlaybackInstructionsKey(const QString& key)
{
    if (sameText(key, m_midiKey))
        return;
    m_midiKey = key;
    documentDidChange();
}

// ---- playback

namespace {

// The document holds its stream by the narrower DocumentStream type, while playing needs Stream.
// Null covers both having no stream and having one of another type, so callers need a single
// check.
std::shared_ptr<Stream> documentStreamOf(const std::shared_ptr<DocumentStream>& stream)
{
    return std::dynamic_pointer_cast<Stream>(stream);
}

}  // namespace

// Works as a toggle: while something plays, it stops, whatever the argument says. Otherwise a
// non-empty string picks the instructions by itself, without the document's roll and jump
// settings, and anything else starts playback with those settings.
void Document::playback(const QVariant& representedObject)
{
    const auto stream = documentStreamOf(m_stream);
    if (!stream)
        return;
    if (stream->isPlaying()) {
        stream->stopPlayback();
        return;
    }
    if (representedObject.typeId() == QMetaType::QString && !representedObject.toString().isEmpty()) {
        stream->playWithInstructions(PlaybackInstructions::instructionsForKey(representedObject.toString()));
        return;
    }
    playScriptCommand();
}

// Starts playback but does not stop it: called while playing, it does nothing, unlike playback().
void Document::playScriptCommand()
{
    const auto stream = documentStreamOf(m_stream);
    if (!stream || stream->isPlaying())
        return;
    // The key gives the base instructions, then the document's own rolls and jump identifier are
    // laid over them and win over what the key brought.
    PlaybackInstructions instructions = PlaybackInstructions::instructionsForKey(m_instructionsKey);
    instructions.setStartWithPreRoll(m_preRoll);
    instructions.setStopWithPostRoll(m_postRoll);
    instructions.setOnStopJumpToIdentifier(m_jumpToIdentifier);
    stream->playWithInstructions(instructions);
}

// Gives the form that setProperties reads back, used for the package as well as for the default
// layout. A key added here needs its counterpart there.
QVariantMap Document::properties() const
{
    QVariantMap p;
    p.insert(QStringLiteral("timeFormat"), m_timeFormat);
    p.insert(QStringLiteral("depthFormat"), m_depthFormat);
    QVariantList identifiers;
    // A QSet has no fixed order. Sorting makes equal settings give equal saved lists.
    QStringList sorted(m_interesting.begin(), m_interesting.end());
    sorted.sort();
    for (const QString& identifier : sorted)
        identifiers.append(identifier);
    p.insert(QStringLiteral("interestingLocationIdentifiers"), identifiers);
    // An unset text is left out instead of being written empty. setProperties resets the three
    // texts before reading, so an absent key comes back as unset.
    if (!m_instructionsKey.isNull())
        p.insert(QStringLiteral("playbackInstructionsKey"), m_instructionsKey);
    if (!m_midiKey.isNull())
        p.insert(QStringLiteral("midiPlaybackInstructionsKey"), m_midiKey);
    if (!m_jumpToIdentifier.isNull())
        p.insert(QStringLiteral("playbackOnStopJumpToIdentifier"), m_jumpToIdentifier);
    p.insert(QStringLiteral("playbackWithPreRoll"), m_preRoll);
    p.insert(QStringLiteral("playbackWithPostRoll"), m_postRoll);
    p.insert(QStringLiteral("varispeed"), m_varispeed);
    p.insert(QStringLiteral("volume"), m_volume);
    return p;
}

// A number or switch that is missing or of the wrong type leaves the present value alone, while
// the three text settings fall back to unset. The setters mark the document as changed, so init
// and readFromPackage clear the change count afterwards.
void Document::setProperties(const QVariantMap& p)
{
    if (const auto v = unsignedValue(p, "timeFormat"))
        setTimeFormat(*v);
    if (const auto v = unsignedValue(p, "depthFormat"))
        setDepthFormat(*v);
    const QVariant identifiers = p.value(QStringLiteral("interestingLocationIdentifiers"));
    if (identifiers.typeId() == QMetaType::QVariantList) {
        // The saved list replaces the set as a whole, and an empty list empties it. Entries that
        // are not strings are passed over.
        m_interesting.clear();
        for (const QVariant& identifier : identifiers.toList())
            if (identifier.typeId() == QMetaType::QString)
                m_interesting.insert(identifier.toString());
        emit interestingLocationIdentifiersChanged();
    }
    // The key has to be read before the rolls, because setting it can switch them off. With
    // loopSelection and a post-roll saved as true, the key turns the post-roll off and the line
    // further down turns it on again; the other way round it would be lost.
    setPlaybackInstructionsKey(QString());
    if (const auto v = stringValue(p, "playbackInstructionsKey"))
        setPlaybackInstructionsKey(*v);
    setMidiPlaybackInstructionsKey(QString());
    if (const auto v = stringValue(p, "midiPlaybackInstructionsKey"))
        setMidiPlaybackInstructionsKey(*v);
    setPlaybackOnStopJumpToIdentifier(QString());
    if (const auto v = stringValue(p, "playbackOnStopJumpToIdentifier"))
        setPlaybackOnStopJumpToIdentifier(*v);
    if (const auto v = boolValue(p, "playbackWithPreRoll"))
        setPlaybackWithPreRoll(*v);
    if (const auto v = boolValue(p, "playbackWithPostRoll"))
        setPlaybackWithPostRoll(*v);
    if (const auto v = numberValue(p, "varispeed"))
        setVarispeed(float(*v));
    if (const auto v = numberValue(p, "volume"))
        setVolume(float(*v));
}

// ---- jobs

void Document::addOperation(const std::shared_ptr<Operation>& operation)
{
    // Without a queue, which is the case before init has made it and after endOperations, the
    // operation is dropped and does not run.
    if (!operation || !m_operationQueue)
        return;
    if (dynamic_cast<DocumentImportJob*>(operation.get())) {
        // The job ends on its own thread; the edited state is the main thread's.
        std::weak_ptr<ScriptableObject> weak = weak_from_this();
        // The weak pointer is locked on the main thread: a job that ends after its document has
        // gone finds nothing to update, and the observer does not keep the document alive.
        operation->addFinishedObserver([weak] {
            dispatchToMainThread([weak] {
                if (const auto self = weak.lock())
                    static_cast<Document*>(self.get())->updateChangeCount();
            });
        });
    }
    // Queued after the observer is in place. A very short job could otherwise be over before
    // anyone listened for its end.
    m_operationQueue->addOperation(operation);
}

// Operations that have finished may still be in the list, so isFinished is asked too. While this
// is true, writerForSave refuses to save.
bool Document::hasImportJob() const
{
    if (!m_operationQueue)
        return false;
    const auto operations = m_operationQueue->operations();
    return std::any_of(operations.begin(), operations.end(), [](const std::shared_ptr<Operation>& operation) {
        return dynamic_cast<DocumentImportJob*>(operation.get()) && !operation->isFinished();
    });
}

// ---- WorkspaceDocument

QVariantMap Document::windowLayout() const
{
    // The first window controller stands for the document's main window; without a window the
    // layout is empty.
    const auto controllers = windowControllers();
    return controllers.isEmpty() ? QVariantMap() : controllers.first()->layout();
}

// Compares addresses, not names or contents, and gives -1 for a workspace the document does not
// hold. The insert and set methods use that to refuse duplicates and strangers.
qsizetype Document::indexOfObjectInWorkspaces(const Workspace* workspace) const
{
    for (qsizetype i = 0; i < m_workspaces.size(); ++i)
        if (m_workspaces[i].get() == workspace)
            return i;
    return -1;
}

// ---- workspaces

std::shared_ptr<Workspace> Document::objectInWorkspacesAtIndex(qsizetype index) const
{
    // QList::value gives a null pointer for an index outside the list, so no range check is
    // needed.
    return m_workspaces.value(index);
}

void Document::observeWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // The map and the lambda hold the bare address, which keeps the connection from owning the
    // workspace. In return, stopObservingWorkspace has to run when a workspace leaves the
    // document.
    Workspace* raw = workspace.get();
    m_workspaceConnections.insert(raw, connect(raw, &Workspace::currentChanged, this, [this, raw] {
        workspaceCurrentDidChange(raw);
    }));
}

void Document::stopObservingWorkspace(Workspace* workspace)
{
    // take() removes the entry as well as giving it. For a workspace that was not observed it
    // gives an empty connection, and disconnecting that does nothing.
    disconnect(m_workspaceConnections.take(workspace));
}

// The document's undo manager follows the current workspace. A workspace that stops being current
// clears the manager only if it is still its own, so a late signal from the old one cannot take
// away the new one's.
void Document::workspaceCurrentDidChange(Workspace* workspace)
{
    if (workspace->isCurrent())
        setUndoManager(workspace->undoManager());
    else if (undoManager() == workspace->undoManager())
        setUndoManager(nullptr);
}

// `indexes` are places in the finished list: putting X and Y at 0 and 2 into A B gives X A Y B.
// Bad input is refused as a whole, before anything has changed.
void Document::insertWorkspaces(const QList<std::shared_ptr<Workspace>>& workspaces, const IndexSet& indexes)
{
    // With two workspaces present and two coming, the highest place allowed is 3. This bound also
    // keeps every single insert below within the list as it grows.
    if (workspaces.isEmpty() || indexes.count() != workspaces.size()
        || indexes.lastIndex() >= m_workspaces.size() + workspaces.size())
        return;
    // This check has a loop of its own so that a null or an already held workspace is found before
    // the first one is attached.
    for (const auto& workspace : workspaces)
        if (!workspace || indexOfObjectInWorkspaces(workspace.get()) >= 0)
            return;
    const auto me = self();
    // Workspaces are observed and given their document before they enter the list, so listeners to
    // workspacesChanged find them fully attached.
    for (const auto& workspace : workspaces) {
        observeWorkspace(workspace);
        workspace->setDocument(me);
    }
    qsizetype i = 0;
    for (const qsizetype index : indexes)
        m_workspaces.insert(index, workspaces[i++]);
    emit workspacesChanged({ToManyChange::Kind::Insertion, indexes});
    documentDidChange();
}

// `index` is the place after the move: in A B C, moving A to 2 gives B C A. The workspace keeps
// its document, its observer and its current flag, which removing and inserting it again would not
// do.
void Document::moveWorkspace(const std::shared_ptr<Workspace>& workspace, qsizetype index)
{
    const qsizetype present = indexOfObjectInWorkspaces(workspace.get());
    if (present < 0 || index == present || index < 0 || index >= m_workspaces.size())
        return;
    m_workspaces.removeAt(present);
    // The move is told as a removal and an insertion, and each signal goes out while the list
    // matches it. Between them the list really lacks the workspace, so currentWorkspace() may be
    // null there.
    emit workspacesChanged({ToManyChange::Kind::Removal, IndexSet(present)});
    m_workspaces.insert(index, workspace);
    emit workspacesChanged({ToManyChange::Kind::Insertion, IndexSet(index)});
    documentDidChange();
}

// The flag in the workspaces is the one record of which is current; the document keeps no pointer
// of its own. Null means that none is flagged.
std::shared_ptr<Workspace> Document::currentWorkspace() const
{
    for (const auto& workspace : m_workspaces)
        if (workspace->isCurrent())
            return workspace;
    return nullptr;
}

void Document::setCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (!workspace || indexOfObjectInWorkspaces(workspace.get()) < 0 || workspace->isCurrent())
        return;
    // The old one is switched off first, so two are not current at once. The undo manager goes to
    // null and then to the new workspace's.
    if (const auto present = currentWorkspace())
        present->setCurrent(false);
    workspace->setCurrent(true);
    documentDidChange();
}

// Picks a new current workspace after a removal. In A B C with B current, removing B leaves A C
// and the remembered place 1, so C takes over. If C was current and left, place 2 no longer exists
// and the last one, B, is taken.
void Document::applyMissingCurrent(qsizetype rememberedIndex)
{
    if (currentWorkspace() || m_workspaces.isEmpty())
        return;
    if (rememberedIndex >= 0 && rememberedIndex < m_workspaces.size())
        m_workspaces[rememberedIndex]->setCurrent(true);
    else
        m_workspaces.last()->setCurrent(true);
}

void Document::removeObjectFromWorkspacesAtIndex(qsizetype index)
{
    removeWorkspacesAtIndexes(IndexSet(index));
}

void Document::removeWorkspacesAtIndexes(const IndexSet& indexes)
{
    if (indexes.count() == 0 || indexes.lastIndex() >= m_workspaces.size())
        return;
    const auto current = currentWorkspace();
    // The place is noted before the loop clears the flag and the list shrinks; applyMissingCurrent
    // needs it afterwards. It is -1 when none was current.
    const qsizetype remembered = current ? indexOfObjectInWorkspaces(current.get()) : -1;
    const auto destination = destinationLayer();
    for (const qsizetype index : indexes) {
        const auto& workspace = m_workspaces[index];
        // The flag goes off while the workspace is still observed, so workspaceCurrentDidChange
        // lets go of its undo manager. After stopObservingWorkspace the document would not hear of
        // it.
        if (workspace->isCurrent())
            workspace->setCurrent(false);
        stopObservingWorkspace(workspace.get());
        // The destination flag is cleared while the workspace is still in the list, because
        // setDestinationLayer finds the flagged layer by searching the workspaces.
        if (destination && destination->workspace() == workspace)
            setDestinationLayer(nullptr);
        // Without a document the workspace may be put into one again; the script insert above
        // refuses one that still has an owner.
        workspace->setDocument(nullptr);
    }
    // Ranges are removed from the back so that the places of the earlier ones still hold. Taking 0
    // and 2 out of A B C D removes C, then A, and leaves B D.
    for (auto it = indexes.ranges().rbegin(); it != indexes.ranges().rend(); ++it)
        m_workspaces.remove(it->location, it->length);
    emit workspacesChanged({ToManyChange::Kind::Removal, indexes});
    // Runs after the list is final, since the remembered place refers to what has moved up. A list
    // that became empty stays without a current workspace.
    applyMissingCurrent(remembered);
    documentDidChange();
}

std::shared_ptr<Workspace> Document::workspaceWithName(const QString& name) const
{
    for (const auto& workspace : m_workspaces)
        if (workspace->name() == name)
            return workspace;
    return nullptr;
}

// The bare prefix comes first, then the prefix with 2, 3 and so on. The first free number is used,
// so gaps are filled: with the prefix and "prefix 3" taken, the result is "prefix 2".
QString Document::nameForNewWorkspace() const
{
    const QString prefix = QBLLocalizedString(QStringLiteral("Document_newWorkspacePrefix"));
    if (!workspaceWithName(prefix))
        return prefix;
    for (qint64 n = 2;; ++n) {
        const QString name = prefix + QLatin1Char(' ') + QString::number(n);
        if (!workspaceWithName(name))
            return name;
    }
}

// Duplicates of duplicates do not pile up suffixes. If the suffix were "copy", "Intro copy 2"
// would have it at 6, be cut to the first 5 characters, "Intro", and give "Intro copy" again. If
// that name is taken, "Intro copy 1" is tried next.
QString Document::nameForDuplicateOfWorkspace(const Workspace& workspace) const
{
    QString base = workspace.name();
    const QString suffix = QBLLocalizedString(QStringLiteral("Document_duplicateSuffix"));
    // The separating space goes with the suffix; a name that begins with the
    // suffix has nothing before it and stays whole.
    const qsizetype found = suffix.isEmpty() ? -1 : base.indexOf(suffix);
    if (found > 0)
        base = base.left(found - 1);
    const QString candidate = base + QLatin1Char(' ') + suffix;
    if (!workspaceWithName(candidate))
        return candidate;
    for (qint64 n = 1;; ++n) {
        const QString name = candidate + QLatin1Char(' ') + QString::number(n);
        if (!workspaceWithName(name))
            return name;
    }
}

// ---- assets

qsizetype Document::indexOfObjectInAssets(const Asset* asset) const
{
    for (qsizetype i = 0; i < m_assets.size(); ++i)
        if (m_assets[i].get() == asset)
            return i;
    return -1;
}

// The result follows the document's order, not that of the argument. Assets the document does not
// hold are passed over without notice.
IndexSet Document::indexesOfObjectsInAssets(const QList<std::shared_ptr<Asset>>& assets) const
{
    IndexSet indexes;
    for (qsizetype i = 0; i < m_assets.size(); ++i)
        if (assets.contains(m_assets[i]))
            indexes.addIndex(i);
    return indexes;
}

// Ties an asset to the document without touching m_assets, which is the caller's task. detachAsset
// undoes both the connections and the back pointer.
void Document::attachAsset(const std::shared_ptr<Asset>& asset)
{
    // The arrangement reaches the document's asset controller through the asset.
    asset->setDocument(self());
    // Changes to these three properties mark the document as changed. The connections are filed
    // under the asset's address so that detachAsset can find them.
    Asset* raw = asset.get();
    m_assetConnections.insert(raw, {connect(raw, &Asset::nameChanged, this, &Document::assetDidChange),
                                    connect(raw, &Asset::includeLabelsChanged, this, &Document::assetDidChange),
                                    connect(raw, &Asset::includeMetadataChanged, this, &Document::assetDidChange)});
}

void Document::assetDidChange()
{
    documentDidChange();
}

void Document::detachAsset(const std::shared_ptr<Asset>& asset)
{
    for (const auto& connection : m_assetConnections.take(asset.get()))
        disconnect(connection);
    asset->setDocument(nullptr);
}

void Document::insertObjectInAssetsAtIndex(const std::shared_ptr<Asset>& asset, qsizetype index)
{
    insertAssets({asset}, IndexSet(index));
}

void Document::insertAssets(const QList<std::shared_ptr<Asset>>& assets, const IndexSet& indexes)
{
    // The same rules hold as for workspaces: one place for each asset, counted in the finished
    // list, and nothing changes when the input is refused.
    if (assets.isEmpty() || indexes.count() != assets.size() || indexes.lastIndex() >= m_assets.size() + assets.size())
        return;
    for (const auto& asset : assets)
        if (!asset || indexOfObjectInAssets(asset.get()) >= 0)
            return;
    // Assets know their document before they appear in the list, so a listener to assetsChanged
    // can already reach the document through them.
    for (const auto& asset : assets)
        attachAsset(asset);
    qsizetype i = 0;
    for (const qsizetype index : indexes)
        m_assets.insert(index, assets[i++]);
    emit assetsChanged({ToManyChange::Kind::Insertion, indexes});
    documentDidChange();
}

void Document::removeAssetsAtIndexes(const IndexSet& indexes)
{
    if (indexes.count() == 0 || indexes.lastIndex() >= m_assets.size())
        return;
    // Detaching needs the assets at their old places, so it is done for the whole set before the
    // first range is removed. The removal then goes from the back, as for workspaces.
    for (const qsizetype index : indexes)
        detachAsset(m_assets[index]);
    for (auto it = indexes.ranges().rbegin(); it != indexes.ranges().rend(); ++it)
        m_assets.remove(it->location, it->length);
    emit assetsChanged({ToManyChange::Kind::Removal, indexes});
    documentDidChange();
}

// ---- interesting locations

std::optional<QString> Document::memberOfInterestingLocationIdentifiers(const QString& identifier) const
{
    const auto it = m_interesting.constFind(identifier);
    return it == m_interesting.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void Document::addInterestingLocationIdentifiersObject(const QString& identifier)
{
    // Adding an identifier the set already holds leaves the set as it is, but still signals and
    // marks the document as changed.
    m_interesting.insert(identifier);
    emit interestingLocationIdentifiersChanged();
    documentDidChange();
}

void Document::removeInterestingLocationIdentifiersObject(const QString& identifier)
{
    m_interesting.remove(identifier);
    emit interestingLocationIdentifiersChanged();
    documentDidChange();
}

// ---- destination layer

std::shared_ptr<Layer> Document::destinationLayer() const
{
    // The flag on the layers is the record of the destination; the search takes the first flagged
    // layer in workspace order and gives null if there is none.
    for (const auto& workspace : m_workspaces)
        for (const auto& layer : workspace->layers())
            if (layer->isDestination())
                return layer;
    return nullptr;
}

void Document::setDestinationLayer(const std::shared_ptr<Layer>& layer)
{
    // The master layer cannot be the destination. Such a request is dropped before the present
    // destination is cleared, so that one stays.
    if (std::dynamic_pointer_cast<MasterLayer>(layer))
        return;
    // The old flag goes first so that there is one destination at most. Null stops here with none
    // set, and so does a layer that belongs to no workspace.
    if (const auto present = destinationLayer())
        present->setDestination(false);
    if (layer && layer->workspace() && !layer->isDestination()) {
        // The workspaces mark themselves: they observe their layers' flag.
        layer->setDestination(true);
        documentDidChange();
    }
}

// ---- commands

Document::MenuItemState Document::validateMenuItem(const QString& action, qint64 tag) const
{
    // The first value says whether the item is enabled. The second is filled in for the two format
    // menus, where the item whose tag equals the present format is the chosen one. An action not
    // named here is enabled.
    if (action == QLatin1String("flushUndo:")) {
        const UndoManager* um = undoManager();
        return {um && (um->canUndo() || um->canRedo()), std::nullopt};
    }
    if (action == QLatin1String("changeTimeFormat:"))
        return {true, quint64(tag) == m_timeFormat};
    if (action == QLatin1String("changeDepthFormat:"))
        return {true, quint64(tag) == m_depthFormat};
    // A document never written has no asset folder to compact.
    if (action == QLatin1String("compact:"))
        return {m_assetController != nullptr, std::nullopt};
    if (action == QLatin1String("render:")) {
        const auto current = currentWorkspace();
        return {current && current->length() > 0, std::nullopt};
    }
    if (action == QLatin1String("burnDisc:")) {
        const auto current = currentWorkspace();
        if (!current)
            return {false, std::nullopt};
        // A disc needs at least one label of type "track", on the master layer or on another
        // layer. The null test is there because the master layer is passed in as it comes.
        auto hasTrack = [](const std::shared_ptr<Layer>& layer) {
            if (!layer)
                return false;
            const auto labels = layer->labels();
            return std::any_of(labels.begin(), labels.end(),
                               [](const auto& label) { return label->type() == QLatin1String("track"); });
        };
        const auto layers = current->layers();
        return {hasTrack(current->masterLayer()) || std::any_of(layers.begin(), layers.end(), hasTrack), std::nullopt};
    }
    return {true, std::nullopt};
}

void Document::flushUndo()
{
    DocumentUserInterface* ui = userInterface();
    UndoManager* um = undoManager();
    // Without a user interface the question cannot be asked, and the history is kept.
    if (!ui || !um)
        return;
    const int answer = ui->runModalAlert(QBLLocalizedString(QStringLiteral("Document_flushUndo_title")),
                                         QBLLocalizedString(QStringLiteral("Document_flushUndo_message")),
                                         {QBLLocalizedString(QStringLiteral("Document_flushUndo_flush")),
                                          QBLLocalizedString(QStringLiteral("Document_flushUndo_cancel"))});
    // The answer is the index of the button in the list above, so 0 means flush. Reordering the
    // buttons would change what this line does.
    if (answer == 0)
        um->removeAllActions();
}

bool Document::canClose()
{
    // Three things count as busy: a running save, operations in the queue, and a burn record whose
    // "burning" property is true.
    bool busy = m_saving || (m_operationQueue && m_operationQueue->operationCount() > 0);
    for (const auto& workspace : m_workspaces)
        for (const auto& burn : workspace->records(WorkspaceRecord::Kind::Burn))
            busy = busy || burn->property("burning").toBool();
    if (!busy)
        return true;
    DocumentUserInterface* ui = userInterface();
    // Here the first button, 0, is cancel and the second, 1, is close. With no user interface the
    // answer is taken as 0, so a busy document stays open.
    const int answer = ui ? ui->runModalAlert(
                                QBLLocalizedString(QStringLiteral("Document_backgroundOperationsRunning_title")),
                                QBLLocalizedString(QStringLiteral("Document_backgroundOperationsRunning_message")),
                                {QBLLocalizedString(QStringLiteral("Document_backgroundOperationsRunning_cancel")),
                                 QBLLocalizedString(QStringLiteral("Document_backgroundOperationsRunning_close"))})
                          : 0;
    return answer == 1;
}

// Stores the present settings and window state as defaults for new documents: init reads
// Document.plist and Window.plist from the same folder.
void Document::saveLayout()
{
    const QString folder = defaultLayoutFolder();
    QDir().mkpath(folder);
    KeyedArchive::archiveFile(properties(), folder + QStringLiteral("/Document.plist"));
    const auto controllers = windowControllers();
    const auto first = controllers.isEmpty() ? nullptr : controllers.first();
    QVariantMap window;
    window.insert(QStringLiteral("windowFrame"), first ? first->windowFrameString() : QString(""));
    // Without a window the workspaces area counts as expanded, the same value init falls back to
    // when there is no saved window state.
    window.insert(QStringLiteral("workspacesAreaExpanded"), qint64(!first || first->isWorkspacesAreaExpanded() ? 1 : 0));
    KeyedArchive::archiveFile(window, folder + QStringLiteral("/Window.plist"));
    KeyedArchive::archiveFile(first ? first->layout() : QVariantMap(), folder + QStringLiteral("/Workspace.plist"));
}

// ---- document machinery

void Document::ensureAssetController()
{
    // Made on first need, when the document gets a place on disk. Until then it is null, which
    // validateMenuItem takes as a document without an asset folder.
    if (!m_assetController)
        m_assetController = std::make_shared<QBLAudioArrangementAssetController>();
}

// Sample files live in the package's "assets" folder, so the controller has to follow the document
// when it gets a new place. An empty URL leaves the controller's folder as it was.
void Document::setFileURL(const QUrl& url)
{
    ensureAssetController();
    if (!url.isEmpty())
        m_assetController->setAssetDirectory(QUrl::fromLocalFile(url.toLocalFile() + QStringLiteral("/assets")));
    DocumentBase::setFileURL(url);
}

void Document::setAutosavedContentsFileURL(const QUrl& url)
{
    // An untitled document keeps its assets in its autosaved package. Once it has a file URL, that
    // one decides, and an autosave elsewhere does not move the asset folder.
    if (fileURL().isEmpty() && !url.isEmpty()) {
        ensureAssetController();
        m_assetController->setAssetDirectory(QUrl::fromLocalFile(url.toLocalFile() + QStringLiteral("/assets")));
    }
    DocumentBase::setAutosavedContentsFileURL(url);
}

bool Document::readFromURL(const QUrl& url, PlatformError* error)
{
    const QString path = url.toLocalFile();
    // Any other folder is refused before anything binds to it: a save over
    // it would replace the files it holds.
    if (!DocumentPackage::holdsDocument(path)) {
        if (error) {
            *error = PlatformError::cocoa(CocoaErrorCode::fileReadCorruptFile,
                                          cocoaFormat(QBLLocalizedString(QStringLiteral("Document_notADocument")),
                                                      QFileInfo(path).fileName()));
            error->userInfo.insert(QStringLiteral("NSLocalizedFailureReason"),
                                   QBLLocalizedString(QStringLiteral("Document_notADocumentReason")));
            error->userInfo.insert(QString::fromLatin1(PlatformErrorFilePathKey),
                                   QFileInfo(path).absoluteFilePath() + QStringLiteral("/document.plist"));
        }
        return false;
    }
    ensureAssetController();
    QBLErrorRef indexError;
    // The folder is set before the package is read, because readFromPackage measures edits against
    // the sample files through this controller. The index error is held back until the rest has
    // been tried.
    m_assetController->setAssetDirectory(QUrl::fromLocalFile(path + QStringLiteral("/assets")), &indexError);
    PlatformError readError;
    bool ok = DocumentBase::readFromURL(url, &readError);
    // A missing index is an asset folder without assets; one that is there
    // and cannot be read fails the open as any other entry does (the
    // controller never overwrites it, and saves carry it as it is).
    if (indexError && indexError->code() != ENOENT) {
        // The index is reported as an unreadable entry only if everything else was read. An error
        // from the read itself is kept, as it came first.
        if (ok) {
            PlatformError cause;
            cause.domain = indexError->domain();
            cause.code = indexError->code();
            cause.userInfo = indexError->userInfo();
            readError = unreadableEntriesError(QFileInfo(path).absoluteFilePath(),
                                               {{QStringLiteral("assets/assets.plist"), cause}});
        }
        ok = false;
    }
    // The document is the package it was read from (an untitled document
    // reads its autosave): a later save knows what it replaces.
    if (url != autosavedContentsFileURL())
        DocumentBase::setFileURL(url);
    // Reaching this point with an error does not mean an empty document: what was read is in place
    // and the document is bound to its package.
    if (!ok && error)
        *error = readError;
    return ok;
}

// Meant for changes that cannot be pinned to one workspace, such as a finished import. Raising
// m_modelChanges makes the remembered workspaces differ from the present count, so the next save
// reads and writes them afresh instead of linking their old entries.
void Document::updateChangeCount()
{
    ++m_modelChanges;
    Layer::noteUnattributedChange();
    updateChangeCount(ChangeKind::Done);
}

void Document::saveToURL(const QUrl& url, SaveOperation operation, Completion completion)
{
    // One save runs at a time. A second request gets its error through its own completion at once
    // and leaves the first one undisturbed.
    if (m_saving) {
        const PlatformError error = documentError(SaveWhileSavingCode, "Document_saveFailureReason");
        if (completion)
            completion(&error);
        return;
    }
    m_saving = true;
    emit savingChanged();
    std::weak_ptr<ScriptableObject> weak = weak_from_this();
    // writerForSave, called from here, fills it.
    auto pending = std::make_shared<PendingSave>();
    pending->operation = operation;
    m_pendingSave = pending;
    DocumentBase::saveToURL(url, operation, [weak, completion, pending, url, operation](const PlatformError* error) {
        if (const auto self = weak.lock()) {
            auto* document = static_cast<Document*>(self.get());
            document->m_saving = false;
            // The bookkeeping is settled before savingChanged and the caller's completion, so both
            // see the state after the save and may start another one.
            document->finishPackageSave(*pending, url, operation, !error);
            emit document->savingChanged();
        }
        if (completion)
            completion(error);
    });
    // The member only hands the record over to writerForSave during the call above. The completion
    // holds its own pointer, so the record lives on until the save has ended.
    m_pendingSave.reset();
}

// Brings the document's records in line with the package just written. The parts that delete files
// run only if `ok` is true; a failed save just makes the document forget which entries it could
// link.
void Document::finishPackageSave(const PendingSave& pending, const QUrl& url, SaveOperation operation, bool ok)
{
    if (operation == SaveOperation::SaveTo && ok)
        return;   // the document's package is where it was
    // The movie is the written package's "video.<ext>" now. Its hidden file
    // goes with the old tree, or leaves the package the document left; a
    // session's autosave elsewhere leaves the package as it was.
    if (ok && !pending.unsavedMovie.isEmpty() && pending.unsavedMovie == m_unsavedMovie) {
        // True if the save replaced the package that holds the movie, in which case the hidden
        // file went with the old tree. After a Save As to another place it has to be removed from
        // the package left behind.
        const bool inPlace =
            QFileInfo(m_unsavedMovie).absolutePath() == QFileInfo(url.toLocalFile()).absoluteFilePath();
        if (inPlace || operation != SaveOperation::Autosave) {
            if (!inPlace)
                QFile::remove(m_unsavedMovie);
            m_unsavedMovie.clear();
        }
    }
    // Renders made since the package left was saved went along with the
    // copy, not to stay there.
    if (ok && operation == SaveOperation::SaveAs && pending.leftRenderStems && !pending.leftPackage.isEmpty()
        && pending.leftPackage != QFileInfo(url.toLocalFile()).absoluteFilePath())
        DocumentPackage::removeUnlistedRenders(pending.leftPackage, *pending.leftRenderStems);
    // What Compact left for this save: the package just written plays none
    // of it; what the model plays again since stays.
    if (ok && !isClosed() && !pending.leavingAssets.isEmpty() && m_assetController && m_unreadWorkspaceEntries.isEmpty()
        && QFileInfo(url.toLocalFile()).absoluteFilePath() == QFileInfo(packageURL().toLocalFile()).absoluteFilePath()) {
        // Asked again now and not taken from the start of the save, since an undo in the meantime
        // may have brought an asset back into use.
        const QStringList gone = unreferencedAssetKeys(QSet<QString>(pending.leavingAssets.cbegin(), pending.leavingAssets.cend()));
        QBLErrorRef error;
        if (!gone.isEmpty() && !m_assetController->deleteAssets(gone, &error) && error)
            qWarning().noquote() << "Asset files left by Compact could not be deleted:" << error->localizedDescription();
        // Also drops the keys that were kept because they are played again. Keys added to the set
        // after the save began are not in `pending` and wait for the next one.
        for (const QString& key : pending.leavingAssets)
            m_leavingAssetKeys.remove(key);
    }
    // The unread entries went along, under their names.
    if (ok && !m_unreadWorkspaceEntries.isEmpty())
        m_unreadPackage = QFileInfo(url.toLocalFile()).absoluteFilePath();
    // Cleared before the checks below, so that on every early return the next save finds nothing
    // to link.
    m_savedWorkspaces.clear();
    m_savedPackage.clear();
    // A failed save may have left anything behind: write all afresh next time.
    if (!ok || isClosed() || pending.written.workspaceEntries.size() != pending.workspaces.size())
        return;
    m_savedPackage = QFileInfo(url.toLocalFile()).absoluteFilePath();
    // The record and the written entries are both in the order of the snapshot, so one index
    // serves the two. The size check above guards that pairing.
    for (qsizetype i = 0; i < pending.workspaces.size(); ++i) {
        // The generation in this copy dates from the snapshot. A workspace edited while the save
        // ran has a newer one by now and is written again next time.
        SavedWorkspace saved = pending.workspaces[i];
        const auto workspace = saved.workspace.lock();
        // A workspace removed and freed during the save has nothing to remember.
        if (!workspace)
            continue;
        saved.entry = pending.written.workspaceEntries[i];
        saved.stamp = pending.written.workspaceStamps[i];
        saved.items = pending.written.workspaceItems.value(i);
        m_savedWorkspaces.insert(workspace.get(), saved);
    }
}

DocumentSnapshot Document::snapshot() const
{
    // With no source and no record to fill, no entry counts as saved before, and every workspace
    // is read in full.
    return takeSnapshot(QString(), nullptr);
}

// Copies the model into plain values, so the writer can work without touching it. `source` is the
// package being saved from and may be empty; `pending`, if given, collects what finishPackageSave
// needs later.
DocumentSnapshot Document::takeSnapshot(const QString& source, PendingSave* pending) const
{
    DocumentSnapshot s;
    s.documentProperties = properties();
    if (const auto current = currentWorkspace())
        s.currentWorkspace = indexOfObjectInWorkspaces(current.get());
    const auto controllers = windowControllers();
    if (!controllers.isEmpty()) {
        s.currentLayout = controllers.first()->layout();
        s.windowFrame = controllers.first()->windowFrameString();
        s.workspacesAreaExpanded = controllers.first()->isWorkspacesAreaExpanded();
        s.windowImage = controllers.first()->windowImage();
        if (controllers.size() > 1)
            s.videoPreviewFrame = controllers[1]->windowFrameString();
    }
    for (const auto& asset : m_assets)
        s.assets.append(asset->properties());
    // Has no value while a workspace entry is unread, since that entry might use renders the model
    // does not know of.
    s.renders = renderListing();
    if (s.renders) {
        // What the package saved from lists is the program's, as its job
        // record is: a render deleted since goes with the old tree.
        std::lock_guard lock(m_savedFiles->lock);
        if (m_savedFiles->renderStems && !source.isEmpty()
            && m_savedFiles->package == QFileInfo(source).absoluteFilePath())
            s.renders->savedStems = *m_savedFiles->renderStems;
    }
    if (m_assetController) {
        // Only the bases the job record names are looked for: the walk over
        // every edit is paid only while a job's files wait for a save.
        const QString recordOf = !source.isEmpty() ? source : packageURL().toLocalFile();
        s.assetBases = recordOf.isEmpty()
            ? QSet<QString>()
            : playedAssetBases(DocumentPackage::recordedStems(recordOf, DocumentPackage::JobFolder::Assets));
        // Keys are taken from the controller and so include assets nothing plays; `assetBases`
        // above is the narrower set of what is played.
        s.assetKeys = m_assetController->assetKeys();
    }

    // Only workspaces changed since the last save are read; the others
    // stand as the entries that save wrote into the package saved from now.
    const bool fromSavedPackage = pending && !source.isEmpty() && !m_savedPackage.isEmpty()
                                  && QFileInfo(source).absoluteFilePath() == m_savedPackage;
    for (qsizetype i = 0; i < m_workspaces.size(); ++i) {
        const auto& workspace = m_workspaces[i];
        SavedWorkspace taken;
        taken.workspace = workspace;
        taken.generation = workspace->changeGeneration();
        taken.modelChanges = m_modelChanges;
        taken.ordinal = i;
        // For the current workspace the layout shown in the window is used, for the others the one
        // they hold. A changed window layout therefore makes the current workspace count as
        // changed.
        taken.layout = i == s.currentWorkspace && s.currentLayout ? *s.currentLayout : workspace->layout();
        const auto saved = fromSavedPackage ? m_savedWorkspaces.constFind(workspace.get()) : m_savedWorkspaces.cend();
        // An old entry is reused only if it is still the same object, edited by nobody, at the
        // same place and with the same layout, and if the file on disk still carries the stamp
        // noted then. Place counts because the entry holds its ordinal: swapping two workspaces
        // makes both be written again.
        const bool unchanged = saved != m_savedWorkspaces.cend() && saved->workspace.lock() == workspace
                               && saved->generation == taken.generation && saved->modelChanges == taken.modelChanges
                               && saved->ordinal == i && saved->layout == taken.layout && saved->stamp.size >= 0
                               && PackageEntryStamp::of(m_savedPackage + QStringLiteral("/workspaces/") + saved->entry)
                                      == saved->stamp;
        if (unchanged) {
            s.workspaces.append(WorkspaceSnapshot::linked(saved->entry, saved->stamp));
        } else {
            s.workspaces.append(workspace->properties());
            // The entry written before: its unchanged layers are copied.
            if (saved != m_savedWorkspaces.cend() && saved->workspace.lock() == workspace) {
                s.workspaces.last().previousEntry = saved->entry;
                s.workspaces.last().previousStamp = saved->stamp;
            }
        }
        // Waits if a helper thread is still preparing these items after an open. The lock test
        // matters because the map is keyed by address, and a new workspace may sit where a freed
        // one was.
        if (saved != m_savedWorkspaces.cend() && saved->workspace.lock() == workspace)
            s.workspaces.last().items = saved->readyItems();
        // Recorded for linked workspaces as well as for those read in full; finishPackageSave
        // pairs the list with the written entries by index.
        if (pending)
            pending->workspaces.append(taken);
    }
    return s;
}

// Gathers everything the save needs from the model before returning, then hands back a function
// that works on those copies. An empty writer together with an error means that the save may not
// start.
DocumentBase::Writer Document::writerForSave(PlatformError* error)
{
    if (hasImportJob()) {
        if (error)
            *error = documentError(SaveWhileImportingCode, "Document_saveWhileImportingFailureReason");
        return {};
    }
    // saveToURL has put its record here. If a writer is asked for without one, it gets a record of
    // its own and nobody settles it afterwards.
    auto pending = m_pendingSave ? m_pendingSave : std::make_shared<PendingSave>();
    DocumentSnapshot snapshot = takeSnapshot(packageURL().toLocalFile(), pending.get());
    snapshot.keptFrom = m_unreadPackage;
    snapshot.keptWorkspaceEntries = m_unreadWorkspaceEntries;
    // The movie counts if its folder is the package being saved from. The snapshot gets the bare
    // file name to find it there, while the record keeps the full path for finishPackageSave to
    // compare.
    if (!m_unsavedMovie.isEmpty()
        && QFileInfo(m_unsavedMovie).absolutePath() == QFileInfo(packageURL().toLocalFile()).absoluteFilePath()) {
        snapshot.unsavedMovie = QFileInfo(m_unsavedMovie).fileName();
        pending->unsavedMovie = m_unsavedMovie;
    }
    if (m_assetController)
        pending->assetKeys = m_assetController->assetKeys();
    {
        // The lock is needed because the writer returned below updates the same record when it
        // succeeds.
        std::lock_guard lock(m_savedFiles->lock);
        pending->leftPackage = m_savedFiles->package;
        pending->leftRenderStems = m_savedFiles->renderStems;
    }
    // Reduced to the keys the model does not use at this moment; finishPackageSave checks once
    // more before deleting.
    if (!m_leavingAssetKeys.isEmpty())
        pending->leavingAssets = unreferencedAssetKeys(m_leavingAssetKeys);
    // Unread workspace entries alone do not block a save, because they are carried over by name
    // through keptWorkspaceEntries. A package is named here only if another kind of entry was
    // unreadable.
    const QString unreadPackage = m_unreadableError.isNull() ? QString() : m_unreadPackage;
    return [this, snapshot = std::move(snapshot), pending, assets = m_assetController, unreadPackage, saved = m_savedFiles,
            unreadable = m_unreadableError](const QString& source, const QString& target, PlatformError* failure) {
        // Entries of that package could not be read: replacing it would lose them.
        if (!unreadPackage.isEmpty() && QFileInfo(target).absoluteFilePath() == unreadPackage) {
            if (failure)
                *failure = unreadable;
            return false;
        }
        // The old tree (a large workspace entry is slow to delete) goes once
        // the save is reported.
        pending->written.keepOldTree = true;
        if (assets)
            pending->written.holdAssetIndex = [assets] { return assets->holdIndex(); };
        const bool ok = DocumentPackage::write(snapshot, source, target, failure, nullptr, &pending->written);
        // Autosave and Save To do not move this record, so discardUnsavedFiles still goes by the
        // last real save or the last read.
        if (ok && (pending->operation == SaveOperation::Save || pending->operation == SaveOperation::SaveAs)) {
            std::lock_guard lock(saved->lock);
            saved->package = QFileInfo(target).absoluteFilePath();
            saved->renderStems = snapshot.renders ? std::optional(snapshot.renders->stems) : std::nullopt;
            saved->assetKeys = pending->assetKeys;
            saved->assetBases = snapshot.assetBases;
        }
        if (!pending->written.oldTree.isEmpty())
            afterSaveReported([oldTree = pending->written.oldTree, target, carried = pending->written.carriedFiles] {
                DocumentPackage::removeOldTree(oldTree, target, carried);
            });
        return ok;
    };
}

namespace {
void checkReadSampleFiles(Document& document);
void removeUnplayedRecordedAssets(const QString& package, const QSet<QString>& recorded, const QSet<QString>& played,
                                  QBLAudioArrangementAssetController& controller);
}  // namespace

// Replaces the whole model with what the package holds. The package is read first, then the old
// workspaces and assets leave and the new ones come in, and the bookkeeping for later saves
// follows. If some entries are unreadable, the rest is loaded all the same and false is returned.
bool Document::readFromPackage(const QString& path, PlatformError* error)
{
    // A movie imported and never saved (a crash's) is no part of it.
    m_unsavedMovie.clear();
    DocumentPackage::removeUnsavedMovies(path);
    const DocumentPackageContents contents = DocumentPackage::read(path);
    // Kept for the rest of the method: the damage noted while the values are set and the sample
    // files checked is taken from it near the end.
    const ReadDamage::Collector damage;
    m_unreadPackage = QFileInfo(path).absoluteFilePath();
    m_unreadWorkspaceEntries.clear();
    m_unreadableError = {};
    // "workspaces/" has 11 characters, so "workspaces/a" is noted as "a". Such entries can be
    // carried along by a save. The first entry of another kind sets m_unreadableError, which names
    // all of the unreadable ones and stops writerForSave's writer from replacing this package.
    for (const UnreadablePackageEntry& entry : contents.unreadableEntries) {
        if (entry.name.startsWith(QLatin1String("workspaces/")))
            m_unreadWorkspaceEntries.append(entry.name.mid(11));
        else if (m_unreadableError.isNull())
            m_unreadableError = unreadableEntriesError(m_unreadPackage, contents.unreadableEntries);
    }
    const auto controllers = windowControllers();
    // Entries are linked again only once the whole package is read.
    m_savedWorkspaces.clear();
    m_savedPackage.clear();
    // The windows let go of the document while its model is half exchanged and get it back once
    // the new one is complete.
    for (const auto& controller : controllers)
        controller->setDocument(nullptr);

    // Switching the current workspace off while it is still observed also takes its undo manager
    // away from the document.
    if (const auto current = currentWorkspace())
        current->setCurrent(false);
    if (!m_workspaces.isEmpty())
        removeWorkspacesAtIndexes(IndexSet(IndexSet::Range{0, m_workspaces.size()}));
    // Done directly rather than through removeAssetsAtIndexes, so no assetsChanged is sent for the
    // old assets.
    for (const auto& asset : std::as_const(m_assets))
        detachAsset(asset);
    m_assets.clear();

    if (contents.documentProperties) {
        setSavedWindowLayout(*contents.documentProperties);
        setProperties(*contents.documentProperties);
    }
    for (qsizetype i = 0; i < contents.assets.size(); ++i) {
        const QVariantMap& saved = contents.assets[i];
        // Tells where in the document the damage noted during this pass belongs: which asset, by
        // place and name. It ends with the pass.
        const ReadDamage::Item item("ReadDamage_asset", i, saved.value(QStringLiteral("name")).toString());
        auto asset = Asset::asset();
        asset->setProperties(saved);
        // Attached after its properties are set, so reading them is not reported to the document
        // as edits.
        attachAsset(asset);
        m_assets.append(asset);
    }
    QList<std::shared_ptr<Workspace>> workspaces;
    for (qsizetype i = 0; i < contents.workspaces.size(); ++i) {
        const QVariantMap& saved = contents.workspaces[i];
        const ReadDamage::Item item("ReadDamage_workspace", i, saved.value(QStringLiteral("name")).toString());
        auto workspace = Workspace::workspace();
        // Setting the saved values is not something the user did, so it must not end up as steps
        // to undo.
        workspace->undoManager()->disableUndoRegistration();
        workspace->setProperties(saved);
        workspace->undoManager()->enableUndoRegistration();
        workspaces.append(workspace);
    }
    // A package without workspaces still opens as a usable document.
    if (workspaces.isEmpty()) {
        auto workspace = Workspace::workspace();
        workspace->undoManager()->disableUndoRegistration();
        workspace->setName(QBLLocalizedString(QStringLiteral("Document_newWorkspacePrefix")));
        workspace->undoManager()->enableUndoRegistration();
        workspace->setCurrent(true);
        workspaces.append(workspace);
    }
    // Attaches and observes the workspaces, and marks the document as changed, which the clearing
    // further down takes back.
    insertWorkspaces(workspaces, IndexSet(IndexSet::Range{0, workspaces.size()}));
    if (const auto current = currentWorkspace()) {
        // Only the first flagged one stays current.
        for (const auto& workspace : std::as_const(m_workspaces))
            if (workspace != current && workspace->isCurrent())
                workspace->setCurrent(false);
        // The flag was set while the saved properties were read, before the document observed the
        // workspace, so its signal went unheard. Calling the handler by hand gives the document
        // its undo manager.
        workspaceCurrentDidChange(current.get());
    } else {
        // None was saved as current. This flag is set after the insert, so the observer hears it
        // and needs no help.
        m_workspaces.first()->setCurrent(true);
    }
    // Goes through the document's own lists and therefore needs assets and workspaces in place.
    checkReadSampleFiles(*this);
    m_leavingAssetKeys.clear();
    // What jobs wrote that the package as saved does not play (a crash's,
    // a session's end's): nothing can undo back to it now. Changes kept for
    // this file may still use it, until they are saved or dropped.
    const QSet<QString> recordedAssets = DocumentPackage::recordedStems(path, DocumentPackage::JobFolder::Assets);
    // Worked out from the new model, so it has to follow the inserts above.
    const QSet<QString> playedRecorded = playedAssetBases(recordedAssets);
    // With an entry unread it is unknown what that entry plays, so nothing is deleted then.
    if (m_assetController && contents.unreadableEntries.isEmpty() && !recordedAssets.isEmpty()
        && !KeptChanges::isKeptFor(path))
        removeUnplayedRecordedAssets(path, recordedAssets, playedRecorded, *m_assetController);
    {
        const auto listing = renderListing();
        // Taken after the clean-up, so files just deleted are not remembered as saved. The played
        // bases stay without a value if an entry was unreadable, which keeps discardUnsavedFiles
        // from deleting on half the knowledge.
        noteSavedFiles(path, listing ? std::optional(listing->stems) : std::nullopt,
                       m_assetController ? m_assetController->assetKeys() : QSet<QString>(),
                       m_assetController && contents.unreadableEntries.isEmpty() ? std::optional(playedRecorded)
                                                                                  : std::nullopt);
    }
    ReadDamage::keep(this, damage.notes());
    for (const auto& controller : controllers)
        controller->setDocument(this);
    // The setters and inserts above have counted as changes; a document just read starts as
    // unedited.
    updateChangeCount(ChangeKind::Cleared);
    // Comes after the sample check and the choice of the current workspace, since both may alter a
    // workspace and this records its generation as that of the file.
    noteReadEntries(path, contents);
    // What could be read is open; what could not is reported, never dropped.
    if (!contents.unreadableEntries.isEmpty()) {
        if (error)
            *error = unreadableEntriesError(m_unreadPackage, contents.unreadableEntries);
        return false;
    }
    return true;
}

namespace {

// Seconds of the sample file under `key`: -1 when the folder has none.
double sampleFileLength(const QBLAudioArrangementAssetController* controller, const QString& key)
{
    const auto file = controller ? controller->assetForKey(key) : nullptr;
    // A length below zero is raised to 0, so an odd file counts as empty and is not mistaken for a
    // missing one, which is -1.
    return file ? std::max(file->length(), 0.0) : -1;
}

// One lane's edits against their sample files: a file missing or empty is
// noted (and named in `failure`, for an asset); a length below zero, or one
// running far past its file, is read as the rest of the file, or as its
// size when the file is gone. The part past a file's end plays silence,
// and a crossfade may reach a little beyond it, so only more than the
// file's own length (a second at least) counts as damage.
void checkEdits(const Channel& channel, const QBLAudioArrangementAssetController* controller, QString* failure)
{
    const auto edits = channel.edits();
    for (qsizetype i = 0; i < edits.size(); ++i) {
        const auto& edit = edits[i];
        const ReadDamage::Item item("ReadDamage_edit", i);
        const QString key = edit->assetKey();
        // An edit without a key plays no file, so there is nothing to measure it against.
        if (key.isEmpty())
            continue;
        // What reading already changed in this edit's length, if it did: the saved value and the
        // one put in its place. The notes below show the user the saved one.
        const auto held = ReadDamageLengths::take(edit.get());
        const double file = sampleFileLength(controller, key);
        if (file <= 0) {
            ReadDamage::note(cocoaFormat(QBLLocalizedString(file < 0 ? QStringLiteral("ReadDamage_missingFile")
                                                                    : QStringLiteral("ReadDamage_emptyFile")),
                                         key));
            // The first failure stands for the asset; later ones are still noted as damage but do
            // not replace it.
            if (failure && failure->isEmpty())
                *failure = cocoaFormat(QBLLocalizedString(file < 0 ? QStringLiteral("ReadDamage_assetMissingFile")
                                                                  : QStringLiteral("ReadDamage_assetEmptyFile")),
                                       key);
        }
        const double length = edit->length();
        // What is left of the file from the edit's start: a 10 second file entered at 4 leaves 6.
        // A start below zero counts as 0, and one past the end leaves 0.
        const double rest = std::max(0.0, file - std::max(edit->assetStart(), 0.0));
        // With the same file and start, a length of 20 ends at 24, which is 14 past the file and
        // more than its 10, so it is cut to 6. A length of 12 ends 6 past it and stays. For a 0.2
        // second file the limit is 1 second.
        const bool runsPast = file > 0 && edit->assetStart() + length - file > std::max(file, 1.0);
        // What goes on from here is below zero or far too long. With no usable file it can only be
        // the former, since runsPast asks for a file, so turning the sign makes -3 a length of 3.
        if (!(length < 0) && !runsPast) {
            if (held)
                ReadDamage::noteTime("length", held->saved, held->read);
            continue;
        }
        // The core edit's own setter: reading records nothing to undo.
        edit->QBLAudioArrangementEdit::setLength(file > 0 ? rest : -length);
        // Read back from the edit, so the note gives the length it now holds.
        const QString read = ReadDamage::seconds(edit->length());
        // What the document said, where reading held it to the time line.
        if (runsPast)
            ReadDamage::note(cocoaFormat(QBLLocalizedString(QStringLiteral("ReadDamage_pastFile")),
                                         ReadDamage::seconds(held ? held->saved : length), read));
        else
            ReadDamage::noteTime("length", length, edit->length());
    }
}

// What was read against the sample files it plays, once the model is in
// place.
void checkReadSampleFiles(Document& document)
{
    const auto controller = document.assetController();
    const auto assets = document.assets();
    for (qsizetype a = 0; a < assets.size(); ++a) {
        const auto& asset = assets[a];
        const ReadDamage::Item item("ReadDamage_asset", a, asset->name());
        QString failure;
        for (qsizetype c = 0; c < asset->countOfChannels(); ++c) {
            const ReadDamage::Item channelItem("ReadDamage_channel", c);
            // Channels of another class are passed over, as checkEdits needs the document's own
            // kind.
            if (const auto channel = std::dynamic_pointer_cast<Channel>(asset->objectInChannelsAtIndex(c)))
                checkEdits(*channel, controller.get(), &failure);
        }
        // An invalid variant is set when the asset's files are fine, so the detail does not keep
        // an older failure.
        asset->setDetail(ReadDamage::assetFailureKey, failure.isEmpty() ? QVariant() : QVariant(failure));
    }
    const auto workspaces = document.workspaces();
    for (qsizetype w = 0; w < workspaces.size(); ++w) {
        const auto& workspace = workspaces[w];
        const ReadDamage::Item item("ReadDamage_workspace", w, workspace->name());
        const auto layers = workspace->layers();
        for (qsizetype l = 0; l < layers.size(); ++l) {
            const ReadDamage::Item layerItem("ReadDamage_layer", l, layers[l]->name());
            const auto arrangement = layers[l]->arrangement();
            // A layer may have no arrangement; the empty list lets the loop below pass over it.
            const auto channels = arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
            for (qsizetype c = 0; c < channels.size(); ++c) {
                const ReadDamage::Item channelItem("ReadDamage_channel", c);
                // Layers have no place to keep a failure, so here missing files end up in the
                // damage notes alone.
                checkEdits(*channels[c], controller.get(), nullptr);
            }
        }
    }
}

}  // namespace

namespace {

// What the next save may copy of an entry just read (the text of its
// unchanged layers), as it could of one it wrote: the value read is encoded
// again and compared with the file piece by piece while the file stays the
// one read; any difference leaves nothing to copy.
std::shared_ptr<const KeyedArchiveItems> itemsOfEntry(const QString& file, const QVariantMap& value,
                                                      const PackageEntryStamp& stamp)
{
    // Without a stamp of a real file there is nothing to compare with, and the next save writes
    // the entry in full.
    if (stamp.size <= 0)
        return nullptr;
    // O_NOFOLLOW refuses a symbolic link in place of the entry, and O_NONBLOCK keeps open() from
    // waiting if the path is a pipe.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    qint64 at = 0;
    QByteArray held;
    // Takes the encoded pieces in turn and compares each with the same stretch of the file. For a
    // file of 100 bytes, pieces of 60 and 40 move `at` to 60 and 100; a further piece would go
    // past the end and returns false.
    const auto sink = [&](const char* data, qsizetype size) {
        if (at + size > stamp.size)
            return false;
        held.resize(size);
        // pread may give fewer bytes than asked for, or be interrupted by a signal, so it is
        // repeated until the piece is full. A result of 0 means the file ended early and counts as
        // a difference.
        for (qsizetype done = 0; done < size;) {
            const ssize_t n = ::pread(fd, held.data() + done, size_t(size - done), off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        at += size;
        return std::memcmp(held.constData(), data, size_t(size)) == 0;
    };
    KeyedArchive::Reuse reuse;
    PlatformError ignored;
    // The stamp is compared before and after, so a file replaced during the work is not accepted.
    // The check on `at` catches a file that goes on after the last encoded byte.
    const bool same = PackageEntryStamp::of(file) == stamp && KeyedArchive::archiveTo(value, sink, &ignored, &reuse)
                      && at == stamp.size && PackageEntryStamp::of(file) == stamp;
    ::close(fd);
    return same ? reuse.written : nullptr;
}

}  // namespace

// Encoding an entry again costs about what reading it did, and only the next
// save needs what it finds: the window opens meanwhile.
struct ReadEntryItems {
    // Filled by the helper thread, so it may be read only after the join, as readyItems does.
    std::shared_ptr<const KeyedArchiveItems> items;
    HelperThread thread;  // last, so it is joined before `items` goes
};

std::shared_ptr<const KeyedArchiveItems> Document::SavedWorkspace::readyItems() const
{
    // An entry written by a save has its items at hand. One noted at opening may still be in work,
    // and the caller waits for it here.
    if (!readItems)
        return items;
    readItems->thread.join();
    return readItems->items;
}

// A workspace whose saved form is exactly the entry it was read from (the
// reader normalised nothing, the ordinal is its position) is as good as
// saved by us: the next save may link that entry while it stays unchanged.
void Document::noteReadEntries(const QString& path, const DocumentPackageContents& contents)
{
    // Entries and workspaces are paired by index. If the document had to make a workspace of its
    // own for an empty package, the counts differ and nothing is noted.
    if (contents.workspaces.size() != m_workspaces.size() || contents.workspaceEntries.size() != m_workspaces.size())
        return;
    const QString ordinalKey = QStringLiteral("ordinal");
    for (qsizetype i = 0; i < m_workspaces.size(); ++i) {
        const PackageEntryStamp& stamp = contents.workspaceStamps.value(i);
        const QVariantMap& read = contents.workspaces[i];
        const QVariant ordinal = read.value(ordinalKey);
        // The ordinal must be a whole number equal to the workspace's place. An entry with ordinal
        // 3 that came in at 2 would be saved differently, so it cannot be linked.
        if (stamp.size < 0 || (ordinal.typeId() != QMetaType::LongLong && ordinal.typeId() != QMetaType::ULongLong)
            || ordinal.toLongLong() != i)
            continue;
        const auto& workspace = m_workspaces[i];
        // The strictest of the checks: if reading changed anything, such as a length cut by
        // checkEdits, the file no longer says what the model holds and has to be written again.
        if (!workspace->matchesSavedForm(read))
            continue;
        SavedWorkspace saved;
        saved.workspace = workspace;
        saved.generation = workspace->changeGeneration();
        saved.modelChanges = m_modelChanges;
        saved.ordinal = i;
        saved.layout = workspace->layout();
        saved.entry = contents.workspaceEntries[i];
        saved.stamp = stamp;
        auto pending = std::make_shared<ReadEntryItems>();
        const QString file = path + QStringLiteral("/workspaces/") + saved.entry;
        // The thread gets a bare pointer because a shared one would make it an owner of the object
        // that has to join it. The pointer stays good since the join comes before `items` is
        // destroyed.
        ReadEntryItems* target = pending.get();
        // If no thread can be started, the work is done here and the open takes that much longer.
        if (!pending->thread.start([target, file, read, stamp] { target->items = itemsOfEntry(file, read, stamp); }))
            pending->items = itemsOfEntry(file, read, stamp);
        saved.readItems = std::move(pending);
        m_savedWorkspaces.insert(workspace.get(), saved);
    }
    if (!m_savedWorkspaces.isEmpty())
        m_savedPackage = QFileInfo(path).absoluteFilePath();
}

// Takes the document apart in a fixed order: windows, jobs, playback, workspaces, assets, leftover
// files, and the base class last. A second call returns at once.
void Document::close()
{
    if (isClosed())
        return;
    const auto controllers = windowControllers();
    for (const auto& controller : controllers)
        removeWindowController(controller.get());
    if (m_pasteboard) {
        m_pasteboard->releaseGlobally();
        m_pasteboard.reset();
    }
    // Jobs are cancelled and their waiting scripts answered while the assets are still in the
    // list, because endOperations finds the jobs through them.
    endOperations();
    // Done before the workspaces are let go, so the observer still clears the document's undo
    // manager.
    if (const auto current = currentWorkspace())
        current->setCurrent(false);
    if (m_stream) {
        m_stream->setDocument(nullptr);
        m_stream.reset();
    }
    for (const auto& workspace : std::as_const(m_workspaces)) {
        workspace->setDocument(nullptr);
        stopObservingWorkspace(workspace.get());
    }
    m_workspaces.clear();
    // The kind Setting without indexes says that the list as a whole was replaced.
    emit workspacesChanged({ToManyChange::Kind::Setting, {}});
    m_savedWindowLayout.clear();
    m_interesting.clear();
    setPlaybackInstructionsKey(QString());
    m_jumpToIdentifier.clear();
    m_midiKey.clear();
    if (!m_assets.isEmpty())
        removeAssetsAtIndexes(IndexSet(IndexSet::Range{0, m_assets.size()}));
    // Deletes files through m_assetController, so it has to come before the reset below.
    discardUnsavedFiles();
    m_assetController.reset();
    DocumentBase::close();
}

std::optional<DocumentSnapshot::RenderListing> Document::renderListing() const
{
    // A workspace that could not be read may list any render.
    if (!m_unreadWorkspaceEntries.isEmpty())
        return std::nullopt;
    // A listing with no stems says that no workspace uses a render; no listing at all says that
    // this is unknown. Files may be deleted on the strength of the first, not of the second.
    DocumentSnapshot::RenderListing listing;
    listing.serial = DocumentPackage::renderSerial();
    for (const auto& workspace : m_workspaces)
        for (const auto& record : workspace->records(WorkspaceRecord::Kind::Render))
            listing.stems.unite(record->renderStems());
    return listing;
}

void Document::noteSavedFiles(const QString& package, std::optional<QSet<QString>> renderStems, QSet<QString> assetKeys,
                              std::optional<QSet<QString>> assetBases)
{
    // The four values change under one lock, so a reader does not get the keys of one package with
    // the name of another.
    std::lock_guard lock(m_savedFiles->lock);
    m_savedFiles->package = QFileInfo(package).absoluteFilePath();
    m_savedFiles->renderStems = std::move(renderStems);
    m_savedFiles->assetKeys = std::move(assetKeys);
    m_savedFiles->assetBases = std::move(assetBases);
}

// Finds which of the given bases the model still uses. A base is the part of a key before its
// first dot, so "take.L" and "take.R" share "take", and one of them in use is enough to keep it.
QSet<QString> Document::playedAssetBases(const QSet<QString>& among) const
{
    if (among.isEmpty() || !m_assetController)
        return {};
    QSet<QString> played;
    for (const QString& key : m_assetController->assetKeys())
        if (among.contains(key.section(u'.', 0, 0)))
            played.insert(key);
    // unreferencedAssetKeys is asked about the candidates alone, so the work is limited to the
    // keys that `among` brought in.
    for (const QString& key : unreferencedAssetKeys(played))
        played.remove(key);
    QSet<QString> bases;
    for (const QString& key : std::as_const(played))
        bases.insert(key.section(u'.', 0, 0));
    return bases;
}

namespace {

// Removes the asset files jobs recorded in `package` (`recorded`, as its
// record reads) whose bases are not in `played`, through `controller` (that
// package's folder) so that its index forgets them too.
void removeUnplayedRecordedAssets(const QString& package, const QSet<QString>& recorded, const QSet<QString>& played,
                                  QBLAudioArrangementAssetController& controller)
{
    if (recorded.isEmpty())
        return;
    // With a, b and c recorded and b played, a and c go and b is what the last line passes on as
    // still played.
    const QSet<QString> unplayed = recorded - played;
    QBLErrorRef error;
    if (!unplayed.isEmpty() && !controller.deleteAssets(QStringList(unplayed.cbegin(), unplayed.cend()), &error) && error)
        qWarning().noquote() << "Asset files no saved document plays could not be deleted:" << error->localizedDescription();
    // Files the job never registered (it stopped first) go too.
    DocumentPackage::removeRecordedAssetFiles(package, unplayed);
    DocumentPackage::clearRecorded(package, DocumentPackage::JobFolder::Assets, recorded & played);
}

// Kept changes dropped: what their jobs wrote into the file they were kept
// for, and its saved form does not play, goes as it would at its next open.
void dropKeptFiles(const QString& package, const DocumentBase* keeper)
{
    if (package.isEmpty())
        return;
    // Open as a document of its own, the file's jobs may be under way.
    for (const auto& document : DocumentController::shared().orderedDocuments())
        if (document.get() != keeper && document->packageURL().isLocalFile()
            && QFileInfo(document->packageURL().toLocalFile()).absoluteFilePath() == QFileInfo(package).absoluteFilePath())
            return;
    const QSet<QString> recorded = DocumentPackage::recordedStems(package, DocumentPackage::JobFolder::Assets);
    if (recorded.isEmpty())
        return;
    // The saved form on disk is asked, not the document in memory, which still holds the changes
    // being dropped.
    const DocumentPackageContents contents = DocumentPackage::read(package);
    // If an entry is unreadable or the properties are missing, it cannot be told what the package
    // plays, and nothing is deleted.
    if (!contents.unreadableEntries.isEmpty() || !contents.documentProperties)
        return;
    QSet<QString> bases;
    {
        QSet<QString> keys;
        for (const QVariantMap& workspace : contents.workspaces)
            savedform::collectAssetKeys(workspace, keys);
        for (const QVariantMap& asset : contents.assets)
            savedform::collectAssetKeys(asset, keys);
        for (const QString& key : std::as_const(keys))
            bases.insert(key.section(u'.', 0, 0));
    }
    // A controller of its own is used because `package` is not the folder the closing document's
    // controller is set to.
    QBLAudioArrangementAssetController controller;
    QBLErrorRef indexError;
    // A missing index is accepted, since jobs may have left files before one was written. Another
    // error stops the clean-up.
    if (!controller.setAssetDirectory(QUrl::fromLocalFile(package + QStringLiteral("/assets")), &indexError)
        && indexError && indexError->code() != ENOENT)
        return;
    removeUnplayedRecordedAssets(package, recorded, bases, controller);
}

}  // namespace

// Removes what was written into the package since it was last saved or read: the unsaved movie,
// renders its saved form does not list, and assets it does not know or play. close() calls it
// while the asset controller still exists.
void Document::discardUnsavedFiles()
{
    // An untitled document's package goes whole with it.
    const QString package = fileURL().toLocalFile();
    if (package.isEmpty()) {
        dropKeptFiles(KeptChanges::fileURL(*this).toLocalFile(), this);
        return;
    }
    // A running save replaces the record read below when it succeeds. Going by the old one would
    // delete files the new package plays.
    waitForSaves();
    if (!m_unsavedMovie.isEmpty()) {
        QFile::remove(m_unsavedMovie);
        m_unsavedMovie.clear();
    }
    std::optional<QSet<QString>> renderStems, assetBases;
    QSet<QString> assetKeys;
    {
        std::lock_guard lock(m_savedFiles->lock);
        // The record belongs to another package, so nothing is known about what this one holds,
        // and its renders and assets stay.
        if (m_savedFiles->package != QFileInfo(package).absoluteFilePath())
            return;
        // Copied out so that the lock is free again before files are deleted.
        renderStems = m_savedFiles->renderStems;
        assetKeys = m_savedFiles->assetKeys;
        assetBases = m_savedFiles->assetBases;
    }
    if (renderStems)
        DocumentPackage::removeUnlistedRenders(package, *renderStems);
    if (!m_assetController)
        return;
    // Assets the controller has now but did not have at the last save or read: with a and b noted
    // then and a, b and c present, c goes.
    QStringList unsaved;
    for (const QString& key : m_assetController->assetKeys())
        if (!assetKeys.contains(key))
            unsaved.append(key);
    QBLErrorRef error;
    if (!unsaved.isEmpty() && !m_assetController->deleteAssets(unsaved, &error) && error)
        qWarning().noquote() << "Asset files of a document closed unsaved could not be deleted:" << error->localizedDescription();
    // Keys that were present at the last save may still be unplayed by it, kept just for undo. The
    // record of the jobs finds those, if it is known which bases the saved form plays.
    if (assetBases)
        removeUnplayedRecordedAssets(package, DocumentPackage::recordedStems(package, DocumentPackage::JobFolder::Assets),
                                     *assetBases, *m_assetController);
}

void Document::stopForExit()
{
    // Stops the background work and playback but leaves the model in place, unlike close().
    DocumentBase::stopForExit();
    endOperations();
    if (m_stream)
        m_stream->stopForExit();
}

void Document::endOperations()
{
    // A script waiting for an asset's job is told it was cancelled: the
    // asset stops watching the job and would never end the command.
    QList<std::shared_ptr<ScriptCommand>> waiting;
    // The commands are collected before the operations are taken off the assets, because
    // afterwards the jobs cannot be reached from here.
    for (const auto& asset : std::as_const(m_assets)) {
        if (const auto job = std::dynamic_pointer_cast<AssetJob>(asset->operation()))
            if (const auto command = job->scriptCommand())
                waiting.append(command);
        asset->setOperation(nullptr);
    }
    if (m_operationQueue) {
        m_operationQueue->cancelAllOperations();
        // From now on addOperation drops what it is given and hasImportJob answers false.
        m_operationQueue.reset();
    }
    // Scripts get their answer after the jobs have been cancelled, so one that goes on at once
    // does not find them still queued.
    for (const auto& command : std::as_const(waiting))
        endCommand(command, 1280, QStringLiteral("The user cancelled the operation."));
}

bool Document::presentError(const PlatformError& error)
{
    // Errors with this code are not shown, whatever their domain, and the caller gets false.
    if (error.code == 3072)
        return false;
    return DocumentBase::presentError(error);
}

bool Document::scriptingValue(const QString& key, QVariant* value) const
{
    if (key != QLatin1String("currentWorkspace"))
        return DocumentBase::scriptingValue(key, value);
    // `value` may be null if the caller just wants to know whether the key exists. With no current
    // workspace it receives an invalid variant and the answer is still true.
    if (value) {
        const auto workspace = currentWorkspace();
        // Reached as a property, it still names itself as an element.
        if (workspace && !workspace->scriptingContainer())
            workspace->setScriptingContainer(std::const_pointer_cast<ScriptableObject>(shared_from_this()),
                                             QStringLiteral("workspaces"));
        *value = workspace ? QVariant::fromValue<ScriptableObjectPtr>(workspace) : QVariant();
    }
    return true;
}

bool Document::setScriptingValue(const QString& key, const QVariant& value, QString* reason)
{
    if (key != QLatin1String("currentWorkspace"))
        return DocumentBase::setScriptingValue(key, value, reason);
    const auto workspace = std::dynamic_pointer_cast<Workspace>(value.value<ScriptableObjectPtr>());
    // setCurrentWorkspace ignores a foreign workspace without a word, so it is refused here, where
    // the script can be given a reason.
    if (!workspace || workspace->document().get() != static_cast<WorkspaceDocument*>(this)) {
        if (reason)
            *reason = QStringLiteral("not a workspace of the document");
        return false;
    }
    setCurrentWorkspace(workspace);
    return true;
}

ScriptSpecifierRef Document::objectSpecifier() const
{
    // Positions count from 0 here and from 1 in scripts, so the first document becomes number 1. A
    // document that is not among the open ones has no specifier.
    const qsizetype index = DocumentController::shared().indexOfDocument(static_cast<const DocumentBase*>(this));
    if (index < 0)
        return nullptr;
    return ScriptSpecifier::index(ScriptSpecifier::application(QStringLiteral("Sonavel")), QStringLiteral("documents"), {},
                                  index + 1);
}
