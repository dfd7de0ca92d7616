// A layer read from a property list inside a workspace: a two-byte header
// (switches and the graph's channel count), a float location, then the
// list, whose "layer" entry (else the root) is the layer's saved form. Edit
// asset keys "0" ... "3" name in-memory assets of different rates. The layer
// is copied (the copy must save the same form and have processors of its
// own), asked which channel counts 0-8 its effects take, moved, and rendered for 16 offline blocks through the
// graph owner's chain steps; then every change is undone. Nothing may
// crash, hang, overrun a buffer or read freed memory.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/LayerChain.h"
#include "project/document/Workspace.h"
#include "tests/project/core/GraphTestSupport.h"

#include "fuzz/support/FuzzInput.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kRates[] = {8000, 11025, 44100, 48000};

struct Document : WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    QStringList keys;
    Document()
    {
        // Four short assets, one per rate: a ramp, a sine, noise and a constant.
        for (size_t a = 0; a < std::size(kRates); ++a) {
            std::vector<float> samples(3000 + 1000 * a);
            uint32_t seed = 1;
            for (size_t i = 0; i < samples.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float values[] = {float(i) / float(samples.size()), float(std::sin(0.05 * double(i))),
                                        float(int32_t(seed)) / 2147483648.0f, 0.25f};
                samples[i] = values[a];
            }
            QString key;
            controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                qsizetype(samples.size() * sizeof(float))),
                                     kRates[a], &key);
            keys.append(key);
        }
    }
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

QVariantMap withoutFlags(QVariantMap p)
{
    p.remove(QStringLiteral("current"));
    p.remove(QStringLiteral("destination"));
    return p;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    static auto document = std::make_shared<Document>();
    if (size < 6)
        return 0;
    const uint8_t flags = data[0];
    const uint64_t outputChannels = 1 + data[1] % 8;
    float location;
    std::memcpy(&location, data + 2, sizeof location);
    const QVariant root = PropertyList::read(QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 6,
                                                                     qsizetype(size - 6)));
    if (root.typeId() != QMetaType::QVariantMap)
        return 0;
    QVariantMap saved = root.toMap();
    if (const auto it = saved.constFind(QStringLiteral("layer")); it != saved.constEnd() && it->typeId() == QMetaType::QVariantMap)
        saved = it->toMap();

    auto workspace = Workspace::workspace();
    workspace->setDocument(document);
    auto layer = Layer::layer();
    UndoManager& undo = *workspace->undoManager();
    undo.disableUndoRegistration();
    workspace->insertLayers({layer}, IndexSet(0));
    layer->arrangement()->setAssetController(document->controller);
    layer->setProperties(saved);
    for (const auto& channel : layer->arrangement()->documentChannels()) {
        for (const auto& edit : channel->documentEdits()) {
            bool ok = false;
            const int index = edit->assetKey().toInt(&ok);
            if (ok && index >= 0 && index < document->keys.size())
                edit->setAssetKey(document->keys[index]);
        }
        channel->updateSampleRate();
    }
    undo.enableUndoRegistration();

    // A copy is independent and saves the same form.
    const QByteArray written = PropertyList::write(withoutFlags(layer->properties()));
    const auto copy = layer->copy();
    if (copy->faderProcessor() == layer->faderProcessor() || copy->arrangement() == layer->arrangement()
        || copy->countOfEffects() != layer->countOfEffects()
        || PropertyList::write(withoutFlags(copy->properties())) != written)
        __builtin_trap();
    for (qsizetype i = 0; i < copy->countOfEffects(); ++i)
        if (copy->objectInEffectsAtIndex(i)->processor() == layer->objectInEffectsAtIndex(i)->processor())
            __builtin_trap();

    for (uint64_t n = 0; n <= 8; ++n)
        (void)copy->supportsNumberOfChannels(n), (void)layer->supportsNumberOfChannels(n);

    // Names made from names in the input (a few channels: each duplicate
    // name is a search over all of them).
    for (const auto& label : layer->labels())
        (void)layer->nameForNewLabelOfType(label->type());
    for (qsizetype i = 0; i < std::min<qsizetype>(layer->countOfChannels(), 4); ++i)
        (void)layer->nameForDuplicateOfChannel(*layer->objectInChannelsAtIndex(i));

    // (flags & 1): a hostile location as given; otherwise one near the start.
    const double target = (flags & 1) || !std::isfinite(location) ? double(location) : std::fmod(double(location), 20.0);
    layer->setLocation(target);
    QCoreApplication::processEvents();

    // 16 blocks of a graph at one of the rates, from the layer's start.
    auto stream = std::make_shared<QBLAudioStream>();
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    auto head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    head->sampleRate = kRates[(flags >> 1) % std::size(kRates)];
    head->channels = outputChannels;
    head->maxFrames = 512;
    stream->addProcessorsObject(mixer);
    stream->addProcessorsObject(head);
    auto out = std::make_shared<QBLAudioConnection>();
    stream->addConnectionsObject(out);
    stream->connectOutputBus(mixer->outputBuses().at(0), out);
    stream->connectInputBus(head->inputBuses().at(0), out);
    stream->setRenderHeadProcessor(head);
    const auto rendered = (flags & 0x08) ? copy : layer;
    if (LayerChain::assemble(*stream, *rendered, mixer->inputBuses().at(0), outputChannels) && stream->initialize()) {
        for (uint64_t block = 0; block < 16; ++block)
            head->pull(1 + (block * 97 + flags) % 512);
        stream->uninitialize();
    }
    LayerChain::disassemble(*stream, *rendered);

    while (undo.canUndo())
        undo.undo();
    workspace->removeLayersAtIndexes(IndexSet(0));
    return 0;
}
