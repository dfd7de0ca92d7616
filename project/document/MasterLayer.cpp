/*
 * Supplies the fixed or derived properties of a workspace's master layer. Length and script
 * position come from the workspace, while the sample rate is looked up through the document's
 * playback stream. That stream is found by a callback shared by all master layers, which must be
 * installed before sampleRate can return anything but 0.
 */
#include "project/document/MasterLayer.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Workspace.h"

#include <utility>

QBL_REGISTER_CLASS(MasterLayer, Layer);

namespace {

// A function-local static is built on first use, so a lookup can be installed even during static
// initialization.
MasterLayer::StreamLookup& streamLookup()
{
    static MasterLayer::StreamLookup lookup;
    return lookup;
}

}  // namespace

MasterLayer::MasterLayer()
    : Layer(false)
{
}

// The base setter is called by its qualified name because the override here ignores its argument.
std::shared_ptr<MasterLayer> MasterLayer::masterLayer()
{
    auto layer = std::make_shared<MasterLayer>();
    // Stored for the layer's own uses of its name; no workspace yet, so no undo.
    layer->Layer::setName(layer->name());
    return layer;
}

QString MasterLayer::name() const
{
    return QBLLocalizedString(QStringLiteral("Layer_masterLayer"));
}

MasterLayer::StreamLookup MasterLayer::setStreamLookup(StreamLookup lookup)
{
    return std::exchange(streamLookup(), std::move(lookup));
}

// A positive rate on the connection wins; otherwise the head's hardware device is asked, and a
// missing link on the way gives 0.
double MasterLayer::sampleRate() const
{
    const auto workspace = this->workspace();
    const auto document = workspace ? workspace->document() : nullptr;
    if (!document || !streamLookup())
        return 0;
    const auto stream = streamLookup()(*document);
    const auto connection = stream ? stream->connectionWithIdentifier(QStringLiteral("routerToOutput")) : nullptr;
    if (connection && connection->sampleRate() > 0)
        return connection->sampleRate();
    // Not initialized yet (a new document's graph waits for the first
    // window): the rate its device head will give it.
    const auto head = stream ? std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(stream->renderHeadProcessor()) : nullptr;
    return head && head->device() ? head->device()->sampleRate() : 0;
}

double MasterLayer::length() const
{
    const auto workspace = this->workspace();
    return workspace ? workspace->length() : 0;
}

ScriptSpecifierRef MasterLayer::objectSpecifier() const
{
    const auto workspace = this->workspace();
    const ScriptSpecifierRef container = workspace ? workspace->objectSpecifier() : nullptr;
    // A layer that its workspace no longer holds as master gets no specifier, as the property
    // would lead to another object.
    if (!container || workspace->masterLayer().get() != this)
        return nullptr;
    return ScriptSpecifier::property(container, QStringLiteral("masterLayer"), {});
}

std::shared_ptr<ScriptableObject> MasterLayer::scriptingContainer() const
{
    return workspace();
}
