/*
 * Keeps landmarks, the places on the time line where playback can jump, in step with the document.
 * A Landmark goes from its stream to the document and on to the current workspace, and its
 * subclasses compute their location from that workspace's length or selection. A LoopLandmark
 * follows a single label instead, and PlaybackLoopLandmarks puts one into the conductor for an
 * observed label of type "loop" and takes it out again. Connections are grouped in scopes by the
 * object they watch, and a scope is dropped before its owner turns to another object.
 */
#include "project/document/PlaybackLandmarks.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

#include <QMetaMethod>

#include <algorithm>
#include <vector>
#include <utility>

namespace {

// A value read as Cocoa's boolValue reads it: numbers by being non-zero,
// strings by their first significant character (Y, y, T, t or 1-9 after
// blanks, a sign and zeros).
bool cocoaBool(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (value.typeId() != QMetaType::QString)
        return value.toBool();
    // " -007" passes the blank, the sign and the zeros and stops at 7, so it is true. "0.5" stops
    // at the point and "000" runs out of text, so both are false.
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i == text.size())
        return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// The labels of a layer already gone.
const BlockList<std::shared_ptr<Label>>& noLabels()
{
    // Static, so that the reference handed out outlives the call.
    static const BlockList<std::shared_ptr<Label>> none;
    return none;
}

}  // namespace

// ---- Landmark

Landmark::~Landmark() = default;

void Landmark::setStream(const std::shared_ptr<LandmarkStream>& stream)
{
    const std::shared_ptr<Document> document = stream ? stream->document() : nullptr;
    // The document is compared too, because the same stream may have moved to another one. The
    // last clause matters for a null stream: expired weak pointers also lock to null, and leftover
    // workspace entries must still be cleared.
    if (stream == m_stream.lock() && document == m_document.lock() && (stream || m_workspaces.empty()))
        return;
    // Everything the old document showed (it may be gone already).
    m_documentObservations.reset();
    m_currentObservations.reset();
    m_current.reset();
    m_workspaces.clear();
    m_stream = stream;
    m_document = document;
    if (document) {
        m_documentObservations = std::make_unique<PlaybackObservations>();
        // Held weakly, as a strong pointer inside a connection on the document would keep the
        // document alive.
        const std::weak_ptr<Document> weak = document;
        m_documentObservations->connect(document.get(), &Document::workspacesChanged, [this, weak](const ToManyChange&) {
            if (const auto d = weak.lock())
                workspacesDidChange(d);
        });
        for (const auto& workspace : document->workspaces())
            beginObservingWorkspace(workspace);
        // A workspace that is already current has no change left to announce, so it is picked up
        // by hand here.
        if (const auto current = document->currentWorkspace())
            beginObservingCurrentWorkspace(current);
    }
    // Runs without a document too, so that the location falls back from the old workspace's value.
    updateLocation();
}

void Landmark::workspacesDidChange(const std::shared_ptr<Document>& document)
{
    const QList<std::shared_ptr<Workspace>> now = document->workspaces();
    // Workspaces that left first: a removed current workspace ends its
    // observations before a new one may begin.
    std::vector<std::shared_ptr<Workspace>> gone;
    // Collected first and ended afterwards, because endObservingWorkspace() erases from the map
    // walked here. The keys are only compared as addresses, never dereferenced.
    for (const auto& [key, observed] : m_workspaces) {
        const bool stays = std::any_of(now.begin(), now.end(), [key = key](const auto& w) { return w.get() == key; });
        if (!stays)
            if (const auto w = observed.workspace.lock())
                gone.push_back(w);
    }
    for (const auto& workspace : gone)
        endObservingWorkspace(workspace);
    for (const auto& workspace : now) {
        if (m_workspaces.count(workspace.get()))
            continue;
        beginObservingWorkspace(workspace);
        if (workspace->isCurrent())
            beginObservingCurrentWorkspace(workspace);
    }
    updateLocation();
}

void Landmark::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (!workspace || m_workspaces.count(workspace.get()))
        return;
    auto scope = std::make_unique<PlaybackObservations>();
    const std::weak_ptr<Workspace> weak = workspace;
    scope->connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto w = weak.lock())
            currentDidChange(w);
    });
    // The scope is stored in the map entry, so erasing the entry also ends the currentChanged
    // connection.
    m_workspaces[workspace.get()] = ObservedWorkspace{workspace, std::move(scope)};
}

void Landmark::endObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (!workspace)
        return;
    endObservingCurrentWorkspace(workspace);
    m_workspaces.erase(workspace.get());
}

void Landmark::currentDidChange(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace->isCurrent())
        beginObservingCurrentWorkspace(workspace);
    else
        endObservingCurrentWorkspace(workspace);
    updateLocation();
}

void Landmark::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (!workspace)
        return;
    // A repeated call for the same workspace keeps its connections and only refreshes the
    // location.
    if (m_current.lock() != workspace) {
        m_currentObservations.reset();
        m_current = workspace;
        m_currentObservations = std::make_unique<PlaybackObservations>();
        observeCurrentWorkspace(*workspace, *m_currentObservations);
    }
    updateLocation();
}

void Landmark::endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Only the workspace being followed can end the observations, so the order of signals in a
    // switch does not matter. When going from A to B, if B reports first, m_current is already B
    // and A's later report is ignored.
    if (!workspace || m_current.lock() != workspace)
        return;
    m_currentObservations.reset();
    m_current.reset();
    updateLocation();
}

// Clears without the early return of setStream(), so the location is recomputed whatever the state
// was before.
void Landmark::endObservingAll()
{
    m_documentObservations.reset();
    m_stream.reset();
    m_document.reset();
    m_currentObservations.reset();
    m_current.reset();
    m_workspaces.clear();
    updateLocation();
}

// The base watches nothing inside the workspace. A subclass connects whatever moves its location,
// and must use the given scope so that the connections end with the current workspace.
void Landmark::observeCurrentWorkspace(Workspace&, PlaybackObservations&) {}

// ---- EndContentLandmark

void EndContentLandmark::observeCurrentWorkspace(Workspace& workspace, PlaybackObservations& scope)
{
    scope.connect(&workspace, &Workspace::lengthChanged, [this] { updateLocation(); });
}

void EndContentLandmark::updateLocation()
{
    const auto workspace = currentWorkspace();
    setLocation(workspace ? workspace->length() : 0.0);
}

// ---- SelectionLandmark

SelectionLandmark::SelectionLandmark(Key key) : Landmark(key)
{
    // The post-roll length lives in the user defaults, so a change there moves the location
    // without a signal from the workspace.
    m_defaults.observeDefault(QStringLiteral("postRollLength"), [this] { updateLocation(); });
}

SelectionLandmark::~SelectionLandmark()
{
    // The callback uses this object, so the observation ends before its members and base are
    // destroyed.
    m_defaults.clear();
}

void SelectionLandmark::setPostRoll(bool postRoll)
{
    m_postRoll = postRoll;
    updateLocation();
}

void SelectionLandmark::observeCurrentWorkspace(Workspace& workspace, PlaybackObservations& scope)
{
    scope.connect(&workspace, &Workspace::selectionRangeChanged, [this] { updateLocation(); });
}

double SelectionLandmark::postRollLength() const
{
    // Gives 0 with post-roll off, so the subclasses can add it unconditionally.
    return m_postRoll ? UserDefaults::standard().doubleForKey(QStringLiteral("postRollLength")) : 0.0;
}

void SelectionStartLandmark::updateLocation()
{
    const auto workspace = currentWorkspace();
    const _NSDoubleRange s = workspace ? workspace->selectionRange() : _NSDoubleRange{};
    // Post-roll moves the landmark but not its jump target. A selection at 10 with length 5 and a
    // post-roll of 3 puts the landmark at 13 and the target at 15.
    setLocation(s.location + postRollLength());
    setJumpLocation(s.location + s.length);
}

void SelectionEndLandmark::updateLocation()
{
    const auto workspace = currentWorkspace();
    const _NSDoubleRange s = workspace ? workspace->selectionRange() : _NSDoubleRange{};
    // With the same selection and post-roll, the landmark is at 10 + 5 + 3 = 18 and jumps back to
    // 10.
    setLocation(s.location + s.length + postRollLength());
    setJumpLocation(s.location);
}

// ---- LoopLandmark

LoopLandmark::LoopLandmark(Key key) : QBLConductorLandmark(key)
{
    setJumpWhenForward(true);
}

LoopLandmark::~LoopLandmark() = default;

void LoopLandmark::setLoop(const std::shared_ptr<Label>& label)
{
    if (label == m_loop)
        return;
    // The old label's connections go before m_loop changes, because their callbacks read m_loop
    // and the item callbacks hold raw pointers to its items.
    m_labelObservations.clear();
    m_itemObservations.clear();
    m_loop = label;
    if (m_loop) {
        m_labelObservations.connect(m_loop.get(), &Label::locationChanged, [this] { updateLocation(); });
        m_labelObservations.connect(m_loop.get(), &Label::lengthChanged, [this] { updateLocation(); });
        // Items may have come or gone, so they are connected anew before "skip" is read again.
        m_labelObservations.connect(m_loop.get(), &Label::metadataChanged, [this](const ToManyChange&) {
            observeMetadataItems();
            updateJump();
        });
        observeMetadataItems();
    }
    updateLocation();
    updateJump();
}

// Needs m_loop to be set: setLoop() calls it only with a label, and the metadata connection is
// cleared before the label is replaced. Starting from an empty scope keeps an item from being
// connected twice.
void LoopLandmark::observeMetadataItems()
{
    m_itemObservations.clear();
    // A document label holds only notifying items.
    for (const auto& item : m_loop->metadata()) {
        auto* notifying = dynamic_cast<LabelMetadataItem*>(item.get());
        if (!notifying)
            continue;
        m_itemObservations.connect(notifying, &LabelMetadataItem::valueChanged, [this, notifying] {
            // The key is read when the value changes, not when connecting, so an item counts by
            // the key it has at that moment.
            if (notifying->key() == QLatin1String("skip"))
                updateJump();
        });
    }
}

void LoopLandmark::updateLocation()
{
    // A loop at 4 with length 2 has its landmark at 6 and jumps back to 4. Without a label both
    // are 0.
    setLocation(m_loop ? m_loop->location() + m_loop->length() : 0.0);
    setJumpLocation(m_loop ? m_loop->location() : 0.0);
}

void LoopLandmark::updateJump()
{
    // The sense is inverted: a true "skip" turns the forward jump off. Without a label the invalid
    // variant reads as false, so the jump is on.
    setJumpWhenForward(!cocoaBool(m_loop ? m_loop->valueForUndefinedKey(QStringLiteral("skip")) : QVariant()));
}

// ---- PlaybackLoopLandmarks

PlaybackLoopLandmarks::PlaybackLoopLandmarks(std::shared_ptr<QBLConductorAudioProcessor> conductor,
                                             std::shared_ptr<QBLConductorLandmark> endContentLandmark)
    : m_conductor(std::move(conductor)), m_endContent(std::move(endContentLandmark))
{
}

PlaybackLoopLandmarks::~PlaybackLoopLandmarks()
{
    // The conductor is shared and may outlive this object, so the loop landmarks are taken out of
    // it here.
    setWorkspace(nullptr);
}

void PlaybackLoopLandmarks::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == m_workspace)
        return;
    // The workspace goes quiet first, so no layer change is handled while m_layers is being
    // emptied.
    m_workspaceObservations.clear();
    for (const auto& observed : m_layers)
        endObservingLayer(*observed);
    m_layers.clear();
    m_workspace = workspace;
    if (!m_workspace)
        return;
    // Only the layers a change names: the others keep their observations,
    // so a change costs the same among three thousand layers as among ten.
    auto seen = std::make_shared<ToManyMirror<Layer>>();
    // The mirror remembers the layers last seen, which lets a change be turned into those removed
    // and those inserted. The callback shares ownership, so it lasts beyond this call.
    m_workspaceObservations.connect(m_workspace.get(), &Workspace::layersChanged, [this, seen](const ToManyChange& change) {
        const auto delta = seen->apply(change, m_workspace->layers());
        // Layers that left first, so their loops go before new ones come.
        for (const auto& layer : delta.removed) {
            const auto it = std::find_if(m_layers.begin(), m_layers.end(),
                                         [&](const auto& observed) { return observed->layer.data() == layer.get(); });
            if (it != m_layers.end()) {
                endObservingLayer(**it);
                m_layers.erase(it);
            }
        }
        for (const auto& layer : delta.inserted)
            beginObservingLayer(layer);
    });
    if (const auto master = m_workspace->masterLayer())
        beginObservingLayer(master);
    // Sets the baseline for apply(): later changes are measured against the same layers that are
    // begun here.
    seen->reset(m_workspace->layers());
    for (const auto& layer : seen->objects())
        beginObservingLayer(layer);
}

void PlaybackLoopLandmarks::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    auto observed = std::make_unique<ObservedLayer>();
    observed->layer = layer.get();
    observed->scope = std::make_unique<PlaybackObservations>();
    // The raw pointer holds while m_layers grows, since the vector moves the unique_ptr and not
    // the object. The scope that captures it belongs to the same object and is reset before the
    // entry is erased.
    ObservedLayer* raw = observed.get();
    observed->scope->connect(layer.get(), &Layer::labelsChanged, [this, raw](const ToManyChange& change) {
        // Only the labels the change names: a layer may hold a hundred thousand.
        const auto delta = raw->labels.apply(change, raw->layer ? raw->layer->labelList() : noLabels());
        for (const auto& label : delta.removed)
            endObservingLabel(label);
        for (const auto& label : delta.inserted)
            beginObservingLabel(label);
    });
    // A type change comes through the layer: no connection per label, which
    // a layer of a hundred thousand would make and end at every coming and going.
    observed->scope->connect(layer.get(), &Layer::labelChanged, [this](Label* label, const char* key) {
        // A label not yet in m_labels is passed over; its type is looked at when its observation
        // begins.
        if (label && qstrcmp(key, "type") == 0 && m_labels.count(label))
            typeDidChange(std::static_pointer_cast<Label>(std::const_pointer_cast<ScriptableObject>(label->shared_from_this())));
    });
    m_layers.push_back(std::move(observed));
    labelsDidChange(*raw);
}

void PlaybackLoopLandmarks::endObservingLayer(ObservedLayer& observed)
{
    // The connections end first, and the list is moved out before it is walked, so no label change
    // can alter it on the way.
    observed.scope.reset();
    const auto labels = std::exchange(observed.labels, {});
    for (const auto& label : labels.objects())
        endObservingLabel(label);
}

// Compares the list held before with the layer's present one. With a and b before and b and c now,
// a is ended, c is begun and b keeps its landmark. On a new layer the old list is empty, so all
// its labels are begun.
void PlaybackLoopLandmarks::labelsDidChange(ObservedLayer& observed)
{
    const auto before = std::exchange(observed.labels, {});
    observed.labels.reset(observed.layer ? observed.layer->labelList() : noLabels());
    const auto& now = observed.labels.objects();
    // Sets, not list searches: a layer may hold a hundred thousand labels.
    std::unordered_set<const Label*> inNow, inBefore;
    for (const auto& label : now)
        inNow.insert(label.get());
    for (const auto& label : before.objects())
        inBefore.insert(label.get());
    for (const auto& label : before.objects())
        if (!inNow.count(label.get()))
            endObservingLabel(label);
    for (const auto& label : now)
        if (!inBefore.count(label.get()))
            beginObservingLabel(label);
}

void PlaybackLoopLandmarks::beginObservingLabel(const std::shared_ptr<Label>& label)
{
    // One set serves all the layers, so a label that is already observed does not get a second
    // landmark.
    if (!label || m_labels.count(label.get()))
        return;
    if (label->type() == QLatin1String("loop"))
        addLandmarkForLoopLabel(label);
    m_labels.insert(label.get());
}

void PlaybackLoopLandmarks::endObservingLabel(const std::shared_ptr<Label>& label)
{
    // erase() returns 0 for a label that was not observed, which makes a repeated end harmless.
    if (!label || !m_labels.erase(label.get()))
        return;
    // Looking at the present type is enough because typeDidChange() keeps the landmark in step
    // with it while the label is observed.
    if (label->type() == QLatin1String("loop"))
        removeLandmarkForLoopLabel(*label);
}

void PlaybackLoopLandmarks::typeDidChange(const std::shared_ptr<Label>& label)
{
    // The conductor itself is asked, so a type signal that changes nothing neither adds a second
    // landmark nor removes a missing one.
    bool present = false;
    for (const auto& landmark : m_conductor->landmarks())
        if (const auto* loop = dynamic_cast<const LoopLandmark*>(landmark.get()); loop && loop->loop() == label)
            present = true;
    if (label->type() == QLatin1String("loop")) {
        if (!present)
            addLandmarkForLoopLabel(label);
    } else if (present) {
        removeLandmarkForLoopLabel(*label);
    }
}

void PlaybackLoopLandmarks::addLandmarkForLoopLabel(const std::shared_ptr<Label>& label)
{
    auto landmark = QBLConductorLandmark::landmark<LoopLandmark>();
    landmark->setLoop(label);
    // Loops go in front of the end-of-content landmark: if that is at index 2, the new one takes 2
    // and pushes it to 3. A negative index means it is not in the list, and the loop is appended.
    const qsizetype index = m_conductor->indexOfObjectInLandmarks(m_endContent.get());
    m_conductor->insertObjectInLandmarksAtIndex(landmark, index < 0 ? m_conductor->countOfLandmarks() : uint64_t(index));
}

void PlaybackLoopLandmarks::removeLandmarkForLoopLabel(const Label& label)
{
    const auto landmarks = m_conductor->landmarks();
    for (size_t i = landmarks.size(); i-- > 0;) {
        auto* loop = dynamic_cast<LoopLandmark*>(landmarks[i].get());
        if (loop && loop->loop().get() == &label) {
            // The label is let go before the removal, since the copied list above still holds the
            // landmark and others may too; it would otherwise go on following the label.
            loop->setLoop(nullptr);
            m_conductor->removeObjectFromLandmarksAtIndex(i);
            return;
        }
    }
}

