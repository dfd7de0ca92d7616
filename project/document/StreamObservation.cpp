// How the stream follows the document, its workspaces, layers, effects and
// channels, the output devices, the user defaults and the MIDI input.

#include "project/document/Stream.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLMIDIController.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/TapAudioProcessor.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackLandmarks.h"
#include "project/document/Workspace.h"

namespace {

// A null error shows nothing, so a caller may pass on whatever a failed call left in its error
// reference.
void streamObservationAlertError(const QBLErrorRef& error)
{
    if (error)
        error->alert();
}

}  // namespace

// Runs `f` on the main thread with the stream, now when already there;
// nothing when the stream is gone by then.
void Stream::onMainThread(std::function<void(Stream&)> f)
{
    // The queued closure holds only a weak reference, so waiting for the main thread does not keep
    // the stream alive. The strong reference taken inside lasts for the whole call of `f`.
    std::weak_ptr<QBLAudioStream> weak = weak_from_this();
    auto run = [weak, f = std::move(f)] {
        if (const auto stream = weak.lock())
            f(static_cast<Stream&>(*stream));
    };
    // On the main thread `f` has finished when this returns. From another thread it runs later, so
    // a caller must not count on its effects yet.
    if (isMainThread())
        run();
    else
        dispatchToMainThread(std::move(run));
}

// ---- the single dispatcher

void Stream::observeValue(Observed key, const std::shared_ptr<QObject>& object, const ToManyChange* change)
{
    // What the caller must pass depends on the key: the workspace, layer, channel or effect for
    // the keys that cast `object`, and null for the rest. The casts are static, so an object of
    // the wrong type is undefined behaviour. `change` points at a signal's argument and must not
    // be kept beyond this call.
    switch (key) {
    case Observed::OutputDeviceUID: {
        QBLErrorRef error;
        if (!updateOutputDevice(&error))
            streamObservationAlertError(error);
        break;
    }
    case Observed::OutputDeviceRouter:
        updateRouter();
        break;
    case Observed::MIDIEnabled: {
        const auto controller = QBLMIDIController::sharedController();
        if (!controller)
            break;
        QBLErrorRef error;
        const auto input = controller->inputWithUniqueID(
            MIDIUniqueID(UserDefaults::standard().integerForKey(QStringLiteral("midiPort"))));
        if (!input)
            break;
        bool ok;
        // The input is looked up from the stored port on each change of the default. `m_midiInput`
        // changes only when the add or remove succeeded, so it keeps naming an input that accepted
        // this stream.
        if (UserDefaults::standard().boolForKey(QStringLiteral("midiEnabled"))) {
            ok = input->addReceiver(this, &error);
            if (ok)
                m_midiInput = input;
        } else {
            ok = input->removeReceiver(this, &error);
            if (ok && m_midiInput == input)
                m_midiInput.reset();
        }
        if (!ok)
            streamObservationAlertError(error);
        break;
    }
    case Observed::MIDIPort:
        // Removal has to come first: it sweeps the stream off every listed endpoint, so after the
        // add it would take the new port's receiver away again.
        removeMIDIReceiver();
        updateMIDIReceiver();
        break;
    case Observed::DocumentWorkspaces:
        // Only insertions and removals lead to a sync. A null change also gets through, because
        // the sync compares whole lists and needs no indexes.
        if (change && change->kind != ToManyChange::Kind::Insertion && change->kind != ToManyChange::Kind::Removal)
            break;
        syncWorkspaceObservations();
        break;
    case Observed::Varispeed:
        updateVarispeed();
        break;
    case Observed::Volume:
        updateVolume();
        break;
    case Observed::WorkspaceCurrent: {
        const auto workspace = std::static_pointer_cast<Workspace>(object);
        workspaceCurrentDidChange(workspace);
        break;
    }
    case Observed::LayersPrior: {
        // This runs before the layer list changes, and `Observed::Layers` runs after it. The two
        // share `m_layersChangeInPlace` and `m_leavingLayers`, so the notices must come as a pair.
        const auto workspace = m_current.lock();
        m_leavingLayers.clear();
        m_layersChangeInPlace = change
                                && (change->kind == ToManyChange::Kind::Insertion
                                    || change->kind == ToManyChange::Kind::Removal)
                                && canChangeLayersInPlace();
        // Without an in-place change the graph is taken apart here, while the workspace still
        // lists the old layers. The notice after the change then assembles from the new list.
        if (!m_layersChangeInPlace) {
            disassemble(workspace);
            break;
        }
        // A removal's indexes refer to the old list. Removing index 1 from A, B, C records B here;
        // after the change, index 1 would already be C.
        if (change->kind == ToManyChange::Kind::Removal)
            for (const auto i : change->indexes)
                if (const auto layer = workspace->objectInLayersAtIndex(i))
                    m_leavingLayers.push_back(layer);
        break;
    }
    case Observed::Layers: {
        const auto workspace = m_current.lock();
        // The exchange clears the flag as it reads it, so an answer given before one change cannot
        // be applied to the next.
        if (std::exchange(m_layersChangeInPlace, false)) {
            if (change && changeLayersInPlace(*change))
                break;
            // The notice before the change skipped disassembly because it expected an in-place
            // change. When that fails, the old graph still stands and must go before the full
            // assembly below.
            disassemble(workspace);
        }
        syncLayerObservations();
        // The playhead is read before assembly and set again after it, so a change of layers
        // leaves it at the same second.
        const double location = this->location();
        assemble(workspace);
        setLocation(location);
        break;
    }
    case Observed::NumberOfChannels:
        reassemble();
        break;
    case Observed::LayerEnabled:
        updateEnabledForLayer(*std::static_pointer_cast<Layer>(object));
        break;
    case Observed::LayerLevel:
        updateLevelForLayer(*std::static_pointer_cast<Layer>(object));
        break;
    case Observed::LayerSampleRate:
        // The cheaper rebuild of one layer is tried first; a false result falls back to rebuilding
        // the whole graph.
        if (!reassembleLayer(*std::static_pointer_cast<Layer>(object), LayerChange::SampleRate))
            reassemble();
        break;
    case Observed::LayerEffects:
        // The layer has no notice before the change; disassembly works from
        // the graph's wiring and the stream's own record of what it added,
        // so the effects that just left still leave the graph.
        if (!reassembleLayer(*std::static_pointer_cast<Layer>(object), LayerChange::Effects))
            reassemble();
        syncEffectObservations(std::static_pointer_cast<Layer>(object));
        break;
    case Observed::LayerChannels: {
        const auto layer = std::static_pointer_cast<Layer>(object);
        // Observations are synced before either rebuild, so they match the new channel list
        // whichever path is taken below.
        syncChannelObservations(layer);
        if (reassembleLayer(*layer, LayerChange::Channels))
            break;
        const double location = this->location();
        reassemble();
        setLocation(location);
        break;
    }
    case Observed::ChannelEnabled:
        // A channel that no longer has a layer is ignored, as there is no generator to prepare.
        if (const auto layer = std::static_pointer_cast<Channel>(object)->layer())
            channelEnabledDidChange(layer);
        break;
    case Observed::ChannelOutputIndexes:
        if (const auto layer = std::static_pointer_cast<Channel>(object)->layer())
            updateRoutingForLayer(*layer);
        break;
    case Observed::EffectTap:
        tapDidChange(std::static_pointer_cast<Effect>(object));
        break;
    }
}

// ---- document binding

void Stream::setDocument(const std::shared_ptr<Document>& document)
{
    // Setting the document already followed changes nothing, which spares its observations and
    // kept assemblies from being dropped and rebuilt.
    if (document == m_document.lock() && (document || m_document.expired()))
        return;
    // Everything tied to the old document is released while `m_document` still names it. The
    // landmarks, too, lose their stream before they get it back for the new document.
    m_workspaceObservations.clear();
    m_documentObservations.reset();
    dropAllKept();
    for (const auto& landmark : workspaceLandmarks())
        landmark->setStream(nullptr);

    m_document = document;
    // Both updates run for a null document as well, hence their place before the early return.
    updateVarispeed();
    updateVolume();
    if (!document)
        return;
    // The landmarks follow the document's workspaces themselves.
    const auto self = std::dynamic_pointer_cast<Stream>(weak_from_this().lock());
    for (const auto& landmark : workspaceLandmarks())
        landmark->setStream(self);
    m_documentObservations = std::make_unique<PlaybackObservations>();
    auto* scope = m_documentObservations.get();
    // The lambdas capture a bare `this`. The scope holding the connections belongs to the stream
    // and is replaced or reset along with the document.
    scope->connect(document.get(), &Document::varispeedChanged, [this] { observeValue(Observed::Varispeed, nullptr, nullptr); });
    scope->connect(document.get(), &Document::volumeChanged, [this] { observeValue(Observed::Volume, nullptr, nullptr); });
    scope->connect(document.get(), &Document::workspacesChanged,
                   [this](const ToManyChange& change) { observeValue(Observed::DocumentWorkspaces, nullptr, &change); });
    // The signals report only later changes, so the workspaces the document already has are picked
    // up here. If one of them is current, this also builds its graph.
    syncWorkspaceObservations();
}

// The end-of-content landmark stands for all three: they are taken to exist together, and the list
// is empty before that.
QList<std::shared_ptr<Landmark>> Stream::workspaceLandmarks() const
{
    QList<std::shared_ptr<Landmark>> landmarks;
    if (m_endContentLandmark)
        landmarks = {m_endContentLandmark, m_selectionStartLandmark, m_selectionEndLandmark};
    return landmarks;
}

// Follows "current" of exactly the document's workspaces.
void Stream::syncWorkspaceObservations()
{
    const auto document = m_document.lock();
    const auto workspaces = document ? document->workspaces() : QList<std::shared_ptr<Workspace>>();
    // Workspaces are matched by address. Those still in the document keep their scope, so repeated
    // syncs do not connect them twice.
    for (auto it = m_workspaceObservations.begin(); it != m_workspaceObservations.end();) {
        const bool kept = std::any_of(workspaces.begin(), workspaces.end(),
                                      [&](const auto& w) { return w.get() == it->first; });
        if (kept)
            ++it;
        else
            it = m_workspaceObservations.erase(it);
    }
    for (const auto& workspace : workspaces)
        if (!m_workspaceObservations.count(workspace.get()))
            beginObservingWorkspace(workspace);
    // A workspace gone from the document is not kept.
    std::vector<uint64_t> gone;
    // The ids are collected before anything is dropped, so this loop does not walk `m_kept` while
    // it changes.
    for (const auto& kept : m_kept)
        if (!m_workspaceObservations.count(kept.owner))
            gone.push_back(kept.id);
    for (const uint64_t id : gone)
        dropKept(id);
}

void Stream::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    auto scope = std::make_unique<PlaybackObservations>();
    std::weak_ptr<Workspace> weak = workspace;
    // The weak reference keeps the connection from holding its own workspace alive.
    scope->connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto workspace = weak.lock())
            observeValue(Observed::WorkspaceCurrent, workspace, nullptr);
    });
    m_workspaceObservations[workspace.get()] = {workspace, std::move(scope)};
    // `currentChanged` tells only of later changes, so a workspace that is already current when
    // observation begins is taken up here.
    if (workspace->isCurrent() && m_current.lock() != workspace)
        workspaceCurrentDidChange(workspace);
}

// The two notices of a switch may come in either order. Going from A to B, if B reports first, A
// is left and B taken up, and A's later notice finds `m_current` is B and does nothing. If A
// reports first, it is left at once and B finds no current workspace.
void Stream::workspaceCurrentDidChange(const std::shared_ptr<Workspace>& workspace)
{
    const auto current = m_current.lock();
    if (workspace->isCurrent()) {
        if (current == workspace)
            return;
        if (current)
            leaveCurrentWorkspace(current);
        // `m_current` and the layer observations are set up before the graph. A graph kept from an
        // earlier visit is reconnected if possible; otherwise a new one is assembled.
        beginObservingCurrentWorkspace(workspace);
        if (!reconnectKept(workspace))
            assemble(workspace);
        // This is the position `leaveCurrentWorkspace` stored when the workspace was last left.
        setLocation(workspace->playbackLocation());
        return;
    }
    if (current == workspace)
        leaveCurrentWorkspace(workspace);
}

void Stream::leaveCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Playback stops before the playhead is read, so the stored position is where rendering ended
    // and no longer moves.
    stopPlayback();
    // Read from the conductor: the document has no current workspace now,
    // so location() would answer 0.
    const double playhead = m_conductor ? m_conductor->location() : 0;
    // When the assembly is kept, the graph is not taken apart, and `reconnectKept` can use it when
    // the workspace becomes current again.
    if (!keepAssembly(workspace))
        disassemble(workspace);
    workspace->setPlaybackLocation(playhead);
    // The taps are switched off while the effects are still observed: each `setTap(false)` comes
    // back through `tapDidChange`, which detaches the tapper. After `endObservingCurrentWorkspace`
    // these notices would no longer arrive.
    for (const auto& layer : workspace->layers())
        for (const auto& effect : layer->effects())
            if (effect->tap())
                effect->setTap(false);
    if (const auto master = workspace->masterLayer())
        for (const auto& effect : master->effects())
            if (effect->tap())
                effect->setTap(false);
    endObservingCurrentWorkspace();
}

// ---- the current workspace's tree

void Stream::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Ending comes first because it resets `m_current`; `syncLayerObservations` below reads the
    // new value to find the layers.
    endObservingCurrentWorkspace();
    m_current = workspace;
    m_currentObservations = std::make_unique<PlaybackObservations>();
    syncLayerObservations();
    auto* scope = m_currentObservations.get();
    scope->connect(workspace.get(), &Workspace::layersWillChange,
                   [this](const ToManyChange& change) { observeValue(Observed::LayersPrior, nullptr, &change); });
    scope->connect(workspace.get(), &Workspace::layersChanged,
                   [this](const ToManyChange& change) { observeValue(Observed::Layers, nullptr, &change); });
    scope->connect(workspace.get(), &Workspace::numberOfChannelsChanged,
                   [this] { observeValue(Observed::NumberOfChannels, nullptr, nullptr); });
    if (m_loopLandmarks)
        m_loopLandmarks->setWorkspace(workspace);
}

void Stream::endObservingCurrentWorkspace()
{
    if (m_loopLandmarks)
        m_loopLandmarks->setWorkspace(nullptr);
    m_currentObservations.reset();
    // `endObservingLayer` erases the entry it is given, so each pass takes the map's last key
    // afresh instead of holding an iterator.
    while (!m_layerObservations.empty())
        endObservingLayer(m_layerObservations.rbegin()->first);
    m_current.reset();
}

// The layers and the master layer of the current workspace, exactly.
void Stream::syncLayerObservations()
{
    // With no current workspace the list stays empty, and every layer still observed is let go.
    const auto workspace = m_current.lock();
    QList<std::shared_ptr<Layer>> layers;
    if (workspace) {
        if (const auto master = workspace->masterLayer())
            layers.append(master);
        layers.append(workspace->layers());
    }
    // Ending an observation erases from the map, so the layers to drop are gathered first and
    // ended after the walk.
    std::vector<const Layer*> gone;
    for (const auto& entry : m_layerObservations) {
        const Layer* layer = entry.first;
        if (!std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return l.get() == layer; }))
            gone.push_back(layer);
    }
    for (const Layer* layer : gone)
        endObservingLayer(layer);
    for (const auto& layer : layers)
        if (!m_layerObservations.count(layer.get()))
            beginObservingLayer(layer);
}

void Stream::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    // The entry must be in the map before the effect and channel syncs below, since both look the
    // layer up there and return when it is not found.
    auto& observation = m_layerObservations[layer.get()];
    observation.layer = layer;
    observation.scope = std::make_unique<PlaybackObservations>();
    auto* scope = observation.scope.get();
    std::weak_ptr<Layer> weak = layer;
    auto forward = [this, weak](Observed key) {
        return [this, weak, key] {
            if (const auto layer = weak.lock())
                observeValue(key, layer, nullptr);
        };
    };
    scope->connect(layer.get(), &Layer::enabledChanged, forward(Observed::LayerEnabled));
    scope->connect(layer.get(), &Layer::levelChanged, forward(Observed::LayerLevel));
    scope->connect(layer.get(), &Layer::sampleRateChanged, forward(Observed::LayerSampleRate));
    syncEffectObservations(layer);
    scope->connect(layer.get(), &Layer::effectsChanged, [this, weak](const ToManyChange& change) {
        if (const auto layer = weak.lock())
            observeValue(Observed::LayerEffects, layer, &change);
    });
    syncChannelObservations(layer);
    // The arrangement sends the channel notice, but the layer is passed on, because the dispatcher
    // casts the object of `LayerChannels` to a layer.
    if (const auto arrangement = layer->arrangement())
        scope->connect(arrangement.get(), &QBLAudioArrangement::channelsChanged, [this, weak](const ToManyChange& change) {
            if (const auto layer = weak.lock())
                observeValue(Observed::LayerChannels, layer, &change);
        });
}

// The pointer serves only as a key and is not dereferenced. A layer that is not observed is
// ignored.
void Stream::endObservingLayer(const Layer* layer)
{
    const auto it = m_layerObservations.find(layer);
    if (it == m_layerObservations.end())
        return;
    // Reverse order of the beginning: the layer's own keys, then channels
    // and effects.
    it->second.scope.reset();
    it->second.channels.clear();
    it->second.effects.clear();
    m_layerObservations.erase(it);
}

void Stream::syncEffectObservations(const std::shared_ptr<Layer>& layer)
{
    const auto it = m_layerObservations.find(layer.get());
    if (it == m_layerObservations.end())
        return;
    auto& effects = it->second.effects;
    const auto list = layer->effects();
    for (auto e = effects.begin(); e != effects.end();) {
        if (std::any_of(list.begin(), list.end(), [&](const auto& effect) { return effect.get() == e->first; })) {
            ++e;
            continue;
        }
        // An effect leaving its layer takes the tapper along.
        if (m_tappedEffect.get() == e->first)
            detachTapper();
        e = effects.erase(e);
    }
    for (const auto& effect : list) {
        // An effect that stays keeps its connection; a second one would report each tap change
        // twice.
        if (effects.count(effect.get()))
            continue;
        auto scope = std::make_unique<PlaybackObservations>();
        std::weak_ptr<Effect> weak = effect;
        scope->connect(effect.get(), &Effect::tapChanged, [this, weak] {
            if (const auto effect = weak.lock())
                observeValue(Observed::EffectTap, effect, nullptr);
        });
        effects[effect.get()] = std::move(scope);
    }
}

void Stream::syncChannelObservations(const std::shared_ptr<Layer>& layer)
{
    const auto it = m_layerObservations.find(layer.get());
    if (it == m_layerObservations.end())
        return;
    auto& channels = it->second.channels;
    QList<std::shared_ptr<Channel>> list;
    // Indexes that yield no channel are skipped, so the list holds no null entries for the
    // comparisons below.
    for (qsizetype i = 0; i < layer->countOfChannels(); ++i)
        if (const auto channel = layer->objectInChannelsAtIndex(i))
            list.append(channel);
    for (auto c = channels.begin(); c != channels.end();) {
        if (std::any_of(list.begin(), list.end(), [&](const auto& channel) { return channel.get() == c->first; }))
            ++c;
        else
            c = channels.erase(c);
    }
    for (const auto& channel : list) {
        if (channels.count(channel.get()))
            continue;
        auto scope = std::make_unique<PlaybackObservations>();
        std::weak_ptr<Channel> weak = channel;
        auto forward = [this, weak](Observed key) {
            return [this, weak, key] {
                if (const auto channel = weak.lock())
                    observeValue(key, channel, nullptr);
            };
        };
        scope->connect(channel.get(), &Channel::enabledChanged, forward(Observed::ChannelEnabled));
        scope->connect(channel.get(), &Channel::outputChannelIndexesChanged, forward(Observed::ChannelOutputIndexes));
        channels[channel.get()] = std::move(scope);
    }
}

// The playhead is not looked after here. A caller that must preserve it reads `location()` before
// and sets it afterwards, as the `LayerChannels` case does.
void Stream::reassemble()
{
    const auto workspace = m_current.lock();
    disassemble(workspace);
    assemble(workspace);
}

// ---- reactions

// The generator's buffers are the hinge thread's while the conductor runs:
// stop, prepare the generator from where the conductor stands, start again.
void Stream::channelEnabledDidChange(const std::shared_ptr<Layer>& layer)
{
    // Nothing needs doing while stopped, since `playWithInstructions` and `unpause` prepare the
    // generators before they start the conductor.
    if (!m_playing || !m_conductor || !m_conductor->isRunning())
        return;
    // The conductor is stopped directly, not through `pause` or `stopPlayback`. `m_playing` stays
    // true, so no `playingChanged` is sent, the device does not begin to settle and the playhead
    // does not jump.
    m_conductor->stop();
    if (const auto generator = layer->arrangementGenerator())
        generator->prepareForPlaybackFromLocation(m_conductor->location());
    m_conductor->start();
}

void Stream::detachTapper()
{
    const auto tapper = std::dynamic_pointer_cast<TapAudioProcessor>(processorWithIdentifier(QStringLiteral("tapper")));
    if (!tapper)
        return;
    // The tapper stops using its input before the router and bus are taken away. The bus reference
    // is released last, as it is needed to remove the render target.
    tapper->setUseTapInput(false);
    tapper->setRouter(nullptr);
    if (m_tappedBus)
        m_tappedBus->removePostRenderTarget(tapper.get());
    m_tappedBus.reset();
    m_tappedEffect.reset();
}

void Stream::tapDidChange(const std::shared_ptr<Effect>& effect)
{
    if (!effect->tap()) {
        // Switching off an effect the tapper does not follow leaves the tapper alone. If A is
        // tapped and B is switched on, the loop below calls this method again for A, which
        // detaches the tapper before it is attached to B.
        if (m_tappedEffect == effect)
            detachTapper();
        return;
    }
    const auto layer = effect->layer();
    const auto workspace = layer ? layer->workspace() : nullptr;
    if (workspace)
        for (const auto& other : workspace->layers())
            for (const auto& otherEffect : other->effects())
                if (otherEffect != effect && otherEffect->tap())
                    otherEffect->setTap(false);  // re-enters for that effect
    // The tapper follows one bus only, whatever else still says "tap".
    detachTapper();
    const auto tapper = std::dynamic_pointer_cast<TapAudioProcessor>(processorWithIdentifier(QStringLiteral("tapper")));
    const auto processor = effect->processor();
    // The old tap is already detached here, so an effect without a processor or output bus leaves
    // the tapper following nothing.
    if (!tapper || !processor || processor->outputBuses().empty())
        return;
    m_tappedBus = processor->outputBuses().at(0);
    m_tappedEffect = effect;
    m_tappedBus->addPostRenderTarget(tapper.get());
    const bool master = workspace && layer == workspace->masterLayer();
    // On the master layer, or a layer without a router processor, the tapper gets a null router.
    const auto router = master || !layer->routerProcessor() ? nullptr : layer->routerProcessor()->router();
    tapper->setRouter(router);
    // Tap input is switched on last, once the bus and the router are in place.
    tapper->setUseTapInput(true);
}

void Stream::devicesChanged()
{
    const auto head = hardware();
    const auto device = head ? head->device() : nullptr;
    if (device && device->isValid())
        return;
    if (!device) {
        // The head plays the default device; only a stored UID naming a
        // device that has gone needs replacing.
        const QString uid = UserDefaults::standard().stringForKey(QStringLiteral("outputDeviceUID"));
        const auto stored = uid.isEmpty() ? nullptr : QBLAudioDevice::deviceWithUID(uid);
        // With no UID stored, or one that yields no device, the setting stays as it is. Only a
        // device that is found but no longer valid goes on to the fallback.
        if (!stored || stored->isValid())
            return;
    }
    const auto fallback = QBLAudioDevice::defaultOutputDevice();
    // The observation of "outputDeviceUID" runs updateOutputDevice on this
    // (main) thread; run it here as well for an unchanged UID.
    if (fallback)
        UserDefaults::standard().setValue(QStringLiteral("outputDeviceUID"), fallback->UID());
    updateOutputDevice();
}

// ---- defaults and MIDI

void Stream::observeDefaults()
{
    m_defaultsObservations = std::make_unique<PlaybackObservations>();
    auto forward = [this](Observed key) {
        // A default's notice may come from another thread, so the handler goes through
        // `onMainThread` before it touches the stream's state.
        return [this, key] { onMainThread([key](Stream& stream) { stream.observeValue(key, nullptr, nullptr); }); };
    };
    m_defaultsObservations->observeDefault(QStringLiteral("outputDeviceUID"), forward(Observed::OutputDeviceUID));
    m_defaultsObservations->observeDefault(QStringLiteral("midiEnabled"), forward(Observed::MIDIEnabled));
    m_defaultsObservations->observeDefault(QStringLiteral("midiPort"), forward(Observed::MIDIPort));
}

void Stream::observeOutputDeviceRouter()
{
    // Replacing the scope drops the previous device's key. The key depends on the device ID, so
    // this has to run again when the output device changes; without a device the scope stays
    // empty.
    m_routerObservation = std::make_unique<PlaybackObservations>();
    const auto device = outputDevice();
    if (!device)
        return;
    m_routerObservation->observeDefault(outputDeviceRouterKey(device->deviceID()), [this] {
        onMainThread([](Stream& stream) { stream.observeValue(Observed::OutputDeviceRouter, nullptr, nullptr); });
    });
}

void Stream::updateMIDIReceiver()
{
    const auto controller = QBLMIDIController::sharedController();
    if (!controller)
        return;
    const auto input =
        controller->inputWithUniqueID(MIDIUniqueID(UserDefaults::standard().integerForKey(QStringLiteral("midiPort"))));
    if (!input)
        return;
    QBLErrorRef error;
    if (input->addReceiver(this, &error))
        m_midiInput = input;
    else
        streamObservationAlertError(error);
}

void Stream::removeMIDIReceiver()
{
    // The remembered input is released on its own first, so it is covered even if the controller
    // no longer lists it.
    if (m_midiInput)
        m_midiInput->removeReceiver(this);
    m_midiInput.reset();
    const auto controller = QBLMIDIController::sharedController();
    if (!controller)
        return;
    // The sweep takes in outputs as well as inputs, and each endpoint drops the stream both as
    // receiver and as sender, whichever role it had.
    for (const auto& list : {controller->physicalInputs(), controller->virtualInputs(), controller->physicalOutputs(),
                             controller->virtualOutputs()}) {
        if (!list)
            continue;
        for (const auto& endpoint : list->endpoints()) {
            endpoint->removeReceiver(this);
            endpoint->removeSender(this);
        }
    }
}
