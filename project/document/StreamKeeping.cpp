// A workspace's chains kept assembled for a while after it stops being
// current: leaving takes its mixer inputs out in one swap and suspends its
// hinges; coming back within the keep time puts them back in one swap, so a
// switch costs what the switch touches, not what building every chain again
// touches.

#include "project/document/Stream.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/processors/APLSpeedAudioProcessors.h"

#include <QTimer>

#include <algorithm>

namespace {

// A function-local static, so that setKeepTimeForTesting can replace the value keepAssembly reads;
// a change does not touch timers already started.
int& keepTime()
{
    static int milliseconds = Stream::KeepMilliseconds;
    return milliseconds;
}

// Bare pointers, since the list serves for comparing identity and order: the same effects in
// another order count as a different chain.
std::vector<const QBLAudioProcessor*> effectProcessors(const Layer& layer)
{
    std::vector<const QBLAudioProcessor*> processors;
    for (const auto& effect : layer.effects())
        processors.push_back(effect->processor().get());
    return processors;
}

// Pairs a channel's identity with its output indexes, so both a replaced channel and a changed
// route show up in keptStillFits. A null channel gets an empty list.
std::vector<std::pair<const Channel*, QVariantList>> routingOf(const Layer& layer)
{
    std::vector<std::pair<const Channel*, QVariantList>> routing;
    for (qsizetype c = 0; c < layer.countOfChannels(); ++c) {
        const auto channel = layer.objectInChannelsAtIndex(c);
        routing.emplace_back(channel.get(), channel ? channel->outputChannelIndexes() : QVariantList());
    }
    return routing;
}

}  // namespace

void Stream::setKeepTimeForTesting(int milliseconds)
{
    // Zero passes through and makes keepAssembly refuse at its first test; a negative value
    // restores the 30000 ms.
    keepTime() = milliseconds < 0 ? KeepMilliseconds : milliseconds;
}

// Moves the assembly record out of the stream into a KeptAssembly, with a snapshot of what the
// chains were built from. The refusals come before the record or the graph is changed, so after
// false the caller can still take the assembly down in the ordinary way.
bool Stream::keepAssembly(const std::shared_ptr<Workspace>& workspace)
{
    const auto mixer = layerMixer();
    // The format the chains were made for, as the graph after the mixer
    // takes it.
    const auto output = connectionWithIdentifier(QStringLiteral("scrubberInput"));
    // What is kept must be initialized and recorded in full: loose chains stand outside
    // m_assembly, and a deferred assembly has no buffers worth saving.
    if (keepTime() <= 0 || !workspace || workspace != m_assembled.lock() || !m_assembly.mixerCollection
        || m_initializationDeferred || !m_looseChains.empty() || !output || !mixer->isInitialized())
        return false;
    // Nothing renders while the chains come out: playback has stopped, and
    // the device stops here as a whole disassembly stops it.
    if (!QBLAudioStream::stop())
        return false;

    KeptAssembly kept;
    // The first id is 1. The timer below goes by id because entries in m_kept move when others are
    // erased.
    kept.id = ++m_lastKeptID;
    kept.workspace = workspace;
    kept.owner = workspace.get();
    kept.channels = router()->numberOfInputChannels();
    kept.sampleRate = output->sampleRate();
    kept.maxFrames = output->maxFrames();
    std::vector<std::shared_ptr<QBLAudioProcessor>> processors;
    std::vector<std::shared_ptr<QBLAudioConnection>> connections;
    kept.chains.reserve(m_assembly.layers.size());
    for (const auto& layer : m_assembly.layers) {
        KeptChain chain;
        chain.layer = layer;
        if (const auto hinge = layer->hingeProcessor()) {
            // The hinge goes in first, which is what makes takeDownKeptChain uninitialize it ahead
            // of the processors it pulls through.
            hinge->setSuspended(true);
            chain.processors.push_back(hinge);
        }
        // The chain as wired, downstream first, as a stream uninitializes.
        for (QBLAudioProcessor* processor = layer->routerProcessor().get(); processor;) {
            const auto shared = std::const_pointer_cast<QBLAudioProcessor>(processor->shared_from_this());
            // The walk goes upstream through input connections, and ends where there is none or
            // where the source is no processor. Meeting a processor again ends it too, so that
            // none is listed twice, the hinge included.
            if (std::find(chain.processors.begin(), chain.processors.end(), shared) != chain.processors.end())
                break;
            chain.processors.push_back(shared);
            const auto connection = processor->inputConnection();
            const auto bus = connection ? connection->outputBus() : nullptr;
            processor = bus ? dynamic_cast<QBLAudioProcessor*>(bus->source()) : nullptr;
        }
        for (const auto& processor : chain.processors)
            if (const auto connection = processor->inputConnection())
                chain.connections.push_back(connection);
        // The loop above gathers input connections, so the hinge's output has to be added by
        // itself.
        if (const auto connection = layer->hingeOutputConnection())
            chain.connections.push_back(connection);
        // A kept workspace's layers are no longer followed, so these three values are what
        // keptStillFits later compares with the model.
        chain.effects = effectProcessors(*layer);
        chain.sampleRate = layer->sampleRate();
        chain.routing = routingOf(*layer);
        processors.insert(processors.end(), chain.processors.begin(), chain.processors.end());
        connections.insert(connections.end(), chain.connections.begin(), chain.connections.end());
        kept.chains.push_back(std::move(chain));
    }
    if (const auto master = workspace->masterLayer())
        kept.masterEffects = effectProcessors(*master);
    // The master effects' wiring goes; they stay initialized.
    for (auto bus = m_assembly.outputBuses.rbegin(); bus != m_assembly.outputBuses.rend(); ++bus)
        disconnectOutputBus(*bus);
    for (auto bus = m_assembly.inputBuses.rbegin(); bus != m_assembly.inputBuses.rend(); ++bus)
        disconnectInputBus(*bus);
    // The wiring is gone, so the record must not carry its buses along; reconnectKept has
    // wireMasterEffects do it afresh.
    m_assembly.outputBuses.clear();
    m_assembly.inputBuses.clear();
    // The master effects leave the graph with the chains, but stay listed in the kept assembly so
    // that takeDownKept can find them.
    processors.insert(processors.end(), m_assembly.processors.begin(), m_assembly.processors.end());
    connections.insert(connections.end(), m_assembly.connections.begin(), m_assembly.connections.end());
    kept.mixerInputs = mixer->takeLayerInputs();
    m_assembly.mixerCollection = false;
    removeProcessorsObjects(processors);
    removeConnectionsObjects(connections);
    kept.assembly = std::move(m_assembly);
    // A moved-from record has unspecified contents, so it is replaced by an empty one.
    m_assembly = Assembly();
    m_assembled.reset();

    // A layer is kept once: a workspace kept earlier that still lists one
    // of these (it moved here since) goes.
    for (size_t k = 0; k < m_kept.size();) {
        // dropKept erases entry k, so k advances only when nothing was dropped. The chains of a
        // layer that has moved here survive the drop, because takeDownKept passes over layers with
        // another owner.
        const auto& layers = m_kept[k].assembly.layerSet;
        if (std::any_of(kept.chains.begin(), kept.chains.end(),
                        [&](const KeptChain& c) { return layers.count(c.layer.get()); }))
            dropKept(m_kept[k].id);
        else
            ++k;
    }
    const uint64_t id = kept.id;
    m_kept.push_back(std::move(kept));
    // With two workspaces kept, a third one pushed makes three, and the front entry, the oldest,
    // is taken down.
    while (m_kept.size() > KeptLimit)
        dropKept(m_kept.front().id);
    // A return to the workspace does not cancel the timer; the id makes it harmless. Left at 0 s
    // as id 1, back at 10 s and left again at 20 s as id 2, the timer at 30 s finds no id 1, and
    // id 2 lasts until 50 s.
    QTimer::singleShot(keepTime(), this, [this, id] { dropKept(id); });
    return true;
}

// Levels and enabled switches are not compared, because reconnectKept applies them again. The
// layer counts are compared first, which keeps the index used below within the workspace's range.
bool Stream::keptStillFits(const KeptAssembly& kept, const Workspace& workspace) const
{
    if (!kept.intact || hasAssembly() || size_t(workspace.countOfLayers()) != kept.chains.size()
        || LayerChain::outputChannelCount(&workspace, nullptr) != kept.channels
        || (workspace.masterLayer() ? effectProcessors(*workspace.masterLayer()) : std::vector<const QBLAudioProcessor*>())
               != kept.masterEffects)
        return false;
    for (const auto& processor : kept.assembly.processors)
        if (!processor->isInitialized())
            return false;
    for (size_t i = 0; i < kept.chains.size(); ++i) {
        const KeptChain& chain = kept.chains[i];
        const Layer& layer = *chain.layer;
        if (workspace.objectInLayersAtIndex(qsizetype(i)) != chain.layer || layer.sampleRate() != chain.sampleRate
            || effectProcessors(layer) != chain.effects || routingOf(layer) != chain.routing)
            return false;
        // A processor uninitialized in the meantime has to be set up again, which is the work that
        // keeping was meant to save.
        for (const auto& processor : chain.processors)
            if (!processor->isInitialized())
                return false;
    }
    return true;
}

// Uses up the entry whichever way it ends: the chains go back into the graph, or they are taken
// down and the caller has to build the workspace anew.
bool Stream::reconnectKept(const std::shared_ptr<Workspace>& workspace)
{
    const auto found = std::find_if(m_kept.begin(), m_kept.end(),
                                    [&](const KeptAssembly& k) { return k.workspace.lock() == workspace; });
    if (found == m_kept.end())
        return false;
    KeptAssembly kept = std::move(*found);
    m_kept.erase(found);  // its timer finds nothing now
    const auto mixer = layerMixer();
    bool fits = workspace && mixer && keptStillFits(kept, *workspace);
    if (fits) {
        m_initializationDeferred = false;
        m_assembled = workspace;
        // The fixed nodes alone (no chain is wired yet): set up again only
        // for another channel count, or after a whole disassembly.
        if (router()->numberOfInputChannels() != kept.channels) {
            fits = stopAndUninitialize();
            if (fits)
                updateRouterChannels();
        }
        if (fits && !isInitialized())
            fits = initialize();
        const auto output = connectionWithIdentifier(QStringLiteral("scrubberInput"));
        // The chains' buffers were made for this format. If they were kept at 44100 Hz and the
        // graph now runs at 48000 Hz, they are taken down instead of being put back.
        fits = fits && output && output->sampleRate() == kept.sampleRate && output->maxFrames() == kept.maxFrames
            && output->numberOfChannels() == kept.channels;
        if (!fits)
            m_assembled.reset();
    }
    if (!fits) {
        takeDownKept(kept);
        return false;
    }

    std::vector<std::shared_ptr<QBLAudioProcessor>> processors;
    std::vector<std::shared_ptr<QBLAudioConnection>> connections;
    for (const auto& chain : kept.chains) {
        processors.insert(processors.end(), chain.processors.begin(), chain.processors.end());
        connections.insert(connections.end(), chain.connections.begin(), chain.connections.end());
    }
    addProcessorsObjects(processors);
    addConnectionsObjects(connections);
    m_assembly = std::move(kept.assembly);
    // The layers stay in the record, but the master effects' processors and connections are
    // cleared, since wireMasterEffects adds and records them again.
    m_assembly.processors.clear();
    m_assembly.connections.clear();
    wireMasterEffects(*workspace);
    for (const auto& chain : kept.chains) {
        // The layer's level and switch may have changed meanwhile; the
        // mixer's inputs followed their layers all along.
        LayerChain::updateEnabled(*chain.layer);
        LayerChain::updateLevel(*chain.layer);
        const auto hinge = chain.layer->hingeProcessor();
        // Discarded before the hinge resumes, so that what it rendered before the switch is not
        // played after it.
        hinge->discardRendered();
        hinge->setSuspended(false);
    }
    updateRouter();
    // The mixer gets its inputs back last, once the chains are in the graph, resumed and routed.
    mixer->restoreLayerInputs(std::move(kept.mixerInputs), LayerCollection::ofWorkspace(workspace, false));
    m_assembly.mixerCollection = true;
    QBLErrorRef error;
    // The resamplers are prepared before the start. A failure here alerts but still returns true:
    // the workspace is assembled, and false would tell the caller that nothing was put back.
    if (wantsDevice() && !(APLVarispeedAudioProcessor::prepareResamplers(*this, &error) && start(&error)) && error)
        error->alert();
    return true;
}

void Stream::takeDownKeptChain(const KeptChain& chain)
{
    // Downstream first: the hinge's worker stops before anything it pulls
    // through lets go of its buffers. What the graph uses now stays.
    for (const auto& processor : chain.processors) {
        // Skipping what is already uninitialized lets releaseKeptLayer take a chain down now and
        // takeDownKept pass over it later.
        if (!processor->isInitialized() || memberOfProcessors(processor.get()))
            continue;
        processor->uninitialize();
        processor->setInitialized(false);
    }
    for (const auto& connection : chain.connections)
        if (!memberOfConnections(connection.get()))
            connection->clear();
}

void Stream::takeDownKept(KeptAssembly& kept)
{
    for (auto chain = kept.chains.rbegin(); chain != kept.chains.rend(); ++chain) {
        // A layer that has moved to another workspace since is that one's.
        const auto owner = chain->layer->workspace();
        // A layer that belongs to no workspace any more is still taken down here, as nobody else
        // would do it.
        if ((owner && owner.get() != kept.owner) || m_assembly.layerSet.count(chain->layer.get()))
            continue;
        takeDownKeptChain(*chain);
    }
    for (auto processor = kept.assembly.processors.rbegin(); processor != kept.assembly.processors.rend(); ++processor) {
        if (!(*processor)->isInitialized() || memberOfProcessors(processor->get()))
            continue;
        (*processor)->uninitialize();
        (*processor)->setInitialized(false);
    }
    for (const auto& connection : kept.assembly.connections)
        if (!memberOfConnections(connection.get()))
            connection->clear();
    kept = KeptAssembly();
}

void Stream::dropKept(uint64_t id)
{
    const auto found = std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptAssembly& k) { return k.id == id; });
    if (found == m_kept.end())
        return;
    // Taken out of m_kept before the teardown, so the list does not show a half-dismantled entry.
    KeptAssembly kept = std::move(*found);
    m_kept.erase(found);
    takeDownKept(kept);
}

void Stream::dropAllKept()
{
    while (!m_kept.empty())
        dropKept(m_kept.back().id);
}

// Called for a joining layer so that its processors are free to be built into the new chain. The
// entry itself stays in m_kept, marked as not intact: keptStillFits then refuses it, and its other
// chains go when it is dropped or its workspace comes back.
void Stream::releaseKeptLayer(const Layer& layer)
{
    for (auto& kept : m_kept) {
        if (!kept.assembly.layerSet.count(&layer))
            continue;
        kept.intact = false;
        for (const auto& chain : kept.chains)
            if (chain.layer.get() == &layer)
                takeDownKeptChain(chain);
    }
}
