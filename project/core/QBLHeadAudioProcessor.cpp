/*
 * Gives heads their default behaviour and registers the hardware head, whose factory swaps in the
 * platform's device class when the registry can create it. Otherwise the placeholder itself is
 * made, and the failure surfaces later, in its `init`.
 */
#include "project/core/QBLHeadAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"

QBL_REGISTER_CLASS(QBLHeadAudioProcessor, QBLAudioProcessor);

// Made by name, the device head stands in for this class.
QBL_REGISTER_CLASS(QBLHardwareAudioProcessor, QBLHeadAudioProcessor, [](ClassDescriptor& d) {
    d.factory = []() -> std::shared_ptr<RegisteredObject> {
        if (auto head = ClassRegistry::shared().create<QBLHeadAudioProcessor>(
                QBLHardwareAudioProcessor::deviceHeadClassName()))
            return head;
        return std::make_shared<QBLHardwareAudioProcessor>();
    };
});

// Leaves `error` untouched, so a caller cannot count on an error object after false.
bool QBLHeadAudioProcessor::start(QBLErrorRef*)
{
    return false;
}

bool QBLHeadAudioProcessor::stop(QBLErrorRef*)
{
    return false;
}

bool QBLHeadAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // The base class goes first; if it refuses the settings, neither role changes.
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    // A missing key keeps the present role instead of resetting it to false.
    const auto input = settings.constFind(QStringLiteral("isInputHead"));
    if (input != settings.cend())
        m_isInputHead = input->toBool();
    const auto render = settings.constFind(QStringLiteral("isRenderHead"));
    if (render != settings.cend())
        m_isRenderHead = render->toBool();
    return true;
}

bool QBLHardwareAudioProcessor::init(QBLErrorRef* error)
{
    // Reached only when no device head is registered.
    return QBLFail<QBLAudioStreamError>(
        error, 4,
        cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioStream_action_creatingProcessor")), deviceHeadClassName()));
}
