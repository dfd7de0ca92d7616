/*
 * Links one layer's processors into a graph, retunes them and takes them out again. Assembling
 * adds the fixed processors and connections, then wireEffects() carries an output bus forward from
 * the converter through the effects to the fader input, and update() hands over the layer's
 * settings. Unwiring goes the other way: unwireEffects() follows the links that really exist, back
 * from the fader input, so it also finds effects the layer no longer lists. No state is kept here
 * between calls; it lives in the stream, the layer and their connections. Apart from the update
 * functions, the steps return early for a layer without converter or generator.
 */
#include "project/document/LayerChain.h"

#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/processors/QBLConverterAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace LayerChain {

namespace {
// Declared ahead because assemble() calls it before its definition further down, in the same
// unnamed namespace.
void wireEffects(QBLAudioStream& stream, Layer& layer);
}

// A workspace set to 8 gives 8 whatever its layers hold. Set to 0, layers of 1 and 6 channels give
// 6, and a single mono layer gives 2.
uint64_t outputChannelCount(const Workspace* workspace, const Layer* layer)
{
    if (workspace && workspace->numberOfChannels() > 0)
        return workspace->numberOfChannels();
    // The count is signed, so it is held at 0 before the conversion; a negative value would turn
    // into a huge unsigned one and win every maximum below.
    uint64_t most = layer ? uint64_t(std::max<qsizetype>(layer->countOfChannels(), 0)) : 0;
    // A const list: a loop over the returned one would detach a copy of
    // every layer, at every layer added or removed.
    if (workspace) {
        const auto layers = workspace->layers();
        for (const auto& other : layers)
            most = std::max(most, uint64_t(std::max<qsizetype>(other->countOfChannels(), 0)));
    }
    return std::max<uint64_t>(most, 2);
}

bool assemble(QBLAudioStream& stream, Layer& layer, const std::shared_ptr<QBLAudioInputBus>& mixerInput,
              uint64_t outputChannels, QBLErrorRef* error)
{
    const auto converter = layer.converterProcessor();
    if (!converter || !layer.arrangementGenerator())
        return true;  // the master layer has no chain of its own
    stream.addProcessorsObject(layer.arrangementGenerator());
    stream.addProcessorsObject(converter);
    stream.addProcessorsObject(layer.faderProcessor());
    stream.addProcessorsObject(layer.routerProcessor());
    stream.addProcessorsObject(layer.hingeProcessor());
    for (const auto& connection : {layer.arrangementToConverterConnection(), layer.faderInputConnection(),
                                   layer.faderToRouterConnection(), layer.routerOutputConnection(),
                                   layer.hingeOutputConnection()})
        stream.addConnectionsObject(connection);
    // These two links belong to the graph rather than to the layer, so they are made through the
    // stream, and the disassembling functions undo them there.
    stream.connectInputBus(layer.hingeProcessor()->inputBuses().at(0), layer.routerOutputConnection());
    if (mixerInput)
        stream.connectInputBus(mixerInput, layer.hingeOutputConnection());
    wireEffects(stream, layer);
    return update(layer, outputChannels, error);
}

namespace {

// Converter -> each effect in order -> fader input. An effect's own
// connection already ends at its processor.
void wireEffects(QBLAudioStream& stream, Layer& layer)
{
    // The bus that feeds the next connection. It moves on only past an effect that was really
    // wired, so with no usable effect the converter feeds the fader directly.
    std::shared_ptr<QBLAudioOutputBus> previous = layer.converterProcessor()->outputBuses().at(0);
    for (const auto& effect : layer.effects()) {
        const auto processor = effect->processor();
        // An effect without a processor or without buses is stepped over and its neighbours are
        // joined: with A, B, C and no processor in B, the chain runs converter, A, C, fader.
        if (!processor || processor->inputBuses().empty() || processor->outputBuses().empty())
            continue;
        effect->setLatencyCompensationEnabled(true);
        stream.addProcessorsObject(processor);
        stream.addConnectionsObject(effect->connection());
        stream.connectOutputBus(previous, effect->connection());
        previous = processor->outputBuses().at(0);
    }
    stream.connectOutputBus(previous, layer.faderInputConnection());
}

// Walks back from the fader input through whatever effects were assembled,
// which the layer's list may no longer hold, undoing their links; those
// `leaves` says so also leave the graph.
template <class Leaves>
void unwireEffects(QBLAudioStream& stream, Layer& layer, const Leaves& leaves)
{
    const auto converter = layer.converterProcessor();
    // With converter -> A -> B -> fader and only B leaving, the walk cuts B's output and removes
    // B, cuts A's output but keeps A, then cuts the converter's output and stops. A is then
    // unlinked downstream until wireEffects() runs again.
    for (auto bus = layer.faderInputConnection()->outputBus(); bus;) {
        auto* const source = dynamic_cast<QBLAudioProcessor*>(bus->source());
        stream.disconnectOutputBus(bus);
        // The converter's output is already cut here, but the converter itself is never offered to
        // `leaves`, so even a predicate that is always true cannot remove it.
        if (!source || source == converter.get())
            break;
        // The next bus is fetched before anything is removed below, so the walk does not depend on
        // links that go with the removal.
        const auto connection = source->inputConnection();
        bus = connection ? connection->outputBus() : nullptr;
        if (!leaves(source))
            continue;
        // The walk has only a raw pointer; the stream supplies the owning one that the removal
        // takes, or null when it does not hold the processor.
        const auto processor = stream.memberOfProcessors(source);
        if (connection)
            stream.removeConnectionsObject(connection);
        if (processor)
            stream.removeProcessorsObject(processor);
    }
}

}  // namespace

void rewireEffects(QBLAudioStream& stream, Layer& layer)
{
    if (!layer.converterProcessor() || !layer.arrangementGenerator())
        return;
    const auto effects = layer.effects();
    // Effects are matched by processor identity, so an effect that now has a different processor
    // counts as gone with its old one, and wireEffects() adds the new one.
    unwireEffects(stream, layer, [&](const QBLAudioProcessor* source) {
        return std::none_of(effects.begin(), effects.end(),
                            [&](const auto& effect) { return effect->processor().get() == source; });
    });
    wireEffects(stream, layer);
}

bool update(Layer& layer, uint64_t outputChannels, QBLErrorRef* error)
{
    const auto router = layer.routerProcessor();
    if (!router)
        return true;
    updateEnabled(layer);
    updateLevel(layer);
    // The counts are set before the ties, which refer to channels by index. When either count is
    // refused the old ties and input rate stay, though the switch and level above have already
    // been applied.
    const qsizetype channels = layer.countOfChannels();
    if (!router->setNumberOfInputChannels(uint64_t(channels), error)
        || !router->setNumberOfOutputChannels(outputChannels, error))
        return false;
    updateRouting(layer, outputChannels);
    // The rate is 0 while no channel has edits; the converter then keeps its last rate. An equal
    // rate is not set again.
    const double rate = layer.sampleRate();
    if (rate > 0 && std::isfinite(rate) && layer.converter()->inSampleRate() != rate)
        return layer.converter()->setInSampleRate(rate, error);
    return true;
}

void updateEnabled(Layer& layer)
{
    if (const auto connection = layer.routerOutputConnection())
        connection->setActive(layer.isEnabled());
}

void updateLevel(Layer& layer)
{
    if (const auto fader = layer.faderProcessor())
        fader->setScalar(layer.level());
}

void updateRouting(Layer& layer, uint64_t outputChannels)
{
    const auto router = layer.routerProcessor();
    if (!router)
        return;
    // The ties are collected in a fresh router object that replaces the old one whole, so outputs
    // a channel no longer names drop out without being untied one by one.
    auto ties = QBLAudioRouter::router();
    const qsizetype channels = layer.countOfChannels();
    for (qsizetype c = 0; c < channels; ++c) {
        const auto channel = layer.objectInChannelsAtIndex(c);
        for (const QVariant& index : channel->outputChannelIndexes()) {
            bool ok = false;
            const qlonglong output = index.toLongLong(&ok);
            // Indexes the current outputs do not reach are passed over, not reported: with 2
            // outputs, 0 and 1 are tied while -1, 2 and anything that is no number are skipped.
            if (ok && output >= 0 && uint64_t(output) < outputChannels)
                ties->tieInputChannel(uint64_t(c), uint64_t(output));
        }
    }
    router->setRouter(ties);
}

void disassembleBehindHinge(QBLAudioStream& stream, Layer& layer)
{
    const auto converter = layer.converterProcessor();
    if (!converter || !layer.arrangementGenerator())
        return;
    unwireEffects(stream, layer, [](const QBLAudioProcessor*) { return true; });
    // The walk above normally cuts this bus, but it ends early when the fader input has no bus or
    // a link is missing; cutting it here covers those cases too.
    stream.disconnectOutputBus(converter->outputBuses().at(0));
    layer.faderInputConnection()->setInput(nullptr);
    stream.disconnectInputBus(layer.hingeProcessor()->inputBuses().at(0));
    for (const auto& connection : {layer.arrangementToConverterConnection(), layer.faderInputConnection(),
                                   layer.faderToRouterConnection(), layer.routerOutputConnection()})
        stream.removeConnectionsObject(connection);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (const auto& processor :
         {std::static_pointer_cast<QBLAudioProcessor>(layer.routerProcessor()),
          std::static_pointer_cast<QBLAudioProcessor>(layer.faderProcessor()), converter,
          std::static_pointer_cast<QBLAudioProcessor>(layer.arrangementGenerator())})
        stream.removeProcessorsObject(processor);
}

void disassemble(QBLAudioStream& stream, Layer& layer)
{
    if (!layer.converterProcessor() || !layer.arrangementGenerator())
        return;
    disassembleBehindHinge(stream, layer);
    // The mixer input is read from the connection itself, so callers need not remember which one
    // they passed to assemble(). It is null when none was attached.
    if (const auto mixerInput = layer.hingeOutputConnection()->inputBus())
        stream.disconnectInputBus(mixerInput);
    stream.removeConnectionsObject(layer.hingeOutputConnection());
    stream.removeProcessorsObject(layer.hingeProcessor());
}

}  // namespace LayerChain
