/*
 * Hosts one audio unit as a processor of the graph. Settings name a component, setComponent()
 * makes the instance and describes its parameters, and one of the two initialize methods gives it
 * formats before audio flows. In render() the audio is pulled from upstream, either straight into
 * an effect's own input or through inputProc() when the unit asks for it; input() pushes a block
 * through instead. A component that cannot be found leaves its saved settings in
 * m_unavailableSettings, so they can be written back or bound later. While there is no unit, or it
 * is disabled, audio passes through unchanged.
 */
#include "project/processors/APLAudioUnitAudioProcessor.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlatformError.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioAutomationSnapshot.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioPull.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLGraphBuffers.h"
#include "project/core/QBLLocalizedString.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <typeinfo>

QBL_REGISTER_CLASS(APLAudioUnitAudioProcessor, QBLAudioProcessor);

namespace {

// settings() writes under these keys and setSettings() reads them back, so a changed string would
// cut off settings already saved.
const QString kComponentType = QStringLiteral("componentType");
const QString kComponentSubType = QStringLiteral("componentSubType");
const QString kComponentManufacturer = QStringLiteral("componentManufacturer");
const QString kName = QStringLiteral("name");
const QString kManufacturer = QStringLiteral("manufacturer");
const QString kEnabled = QStringLiteral("enabled");
const QString kParameters = QStringLiteral("parameters");

QString action(const char* name)
{
    return QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_action_") + QLatin1String(name));
}

QString parameterUnitsText(uint32_t unit)
{
    // Some codes share a sign, as 6 and 15 both read °. A code without a case gets an empty text,
    // so a parameter in an unknown unit is still described.
    switch (unit) {
    case 3: return QStringLiteral("%");
    case 4: return QStringLiteral("s");
    case 6:
    case 15: return QStringLiteral("°");
    case 8: return QStringLiteral("Hz");
    case 9:
    case 20: return QStringLiteral("c");
    case 13: return QStringLiteral("dB");
    case 19: return QStringLiteral("m");
    case 21: return QStringLiteral("oct");
    case 22: return QStringLiteral("bpm");
    case 23: return QStringLiteral("bts");
    case 24: return QStringLiteral("ms");
    default: return QString(QLatin1String(""));
    }
}

// A buffer list over the unit's own buffers, without allocating. A unit
// hands the same list of the same size block after block (the buffers are
// read through the list), so only a new list or size is checked again.
class WrappedAudioBufferList : public QBLAudioBufferList {
public:
    bool wrap(AudioBufferList* list)
    {
        // The first buffer's byte size stands for the block length: 512 float frames are 2048
        // bytes, so a following block of 256 frames, 1024 bytes, is wrapped anew.
        if (list && list == m_wrapped && list->mBuffers[0].mDataByteSize == m_wrappedBytes)
            return true;
        // Forgotten before the checks, so that after a refusal the same list cannot pass the
        // shortcut above on the next call.
        m_wrapped = nullptr;
        // An empty request has nothing to fill; refused here, since the
        // list's own refusal builds an error message (it allocates).
        if (!list || list->mNumberBuffers == 0 || list->mBuffers[0].mDataByteSize == 0)
            return false;
        if (!initWithBufferList(list, nullptr))
            return false;
        m_wrapped = list;
        m_wrappedBytes = list->mBuffers[0].mDataByteSize;
        return true;
    }

private:
    const AudioBufferList* m_wrapped = nullptr;
    uint32_t m_wrappedBytes = 0;
};

AudioStreamBasicDescription floatFormat(double rate, uint32_t channels, bool packed)
{
    // Channels are not interleaved, so the byte counts describe a single channel's buffer: one
    // 32-bit sample is 4 bytes per frame and per packet, for stereo as for mono.
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = QBLFourCharCode("lpcm");
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved | (packed ? kAudioFormatFlagIsPacked : 0);
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Why the plug-in named "Maker: Name" cannot be had: its provider's reason
// when it refused it, else that it is not installed.
QString unavailableReasonFor(const QString& manufacturer, const QString& name)
{
    // Refused components are matched by their full name, so the text is put together in the same
    // "Maker: Name" form; without a maker it is the bare name.
    const QString full = manufacturer.isEmpty() ? name : manufacturer + QStringLiteral(": ") + name;
    for (const RefusedComponent& refused : AudioComponentRegistry::shared().refusedComponents())
        if (refused.name == full)
            return refused.reason;
    return QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_notInstalled"));
}

}  // namespace

APLAudioUnitAudioProcessor::APLAudioUnitAudioProcessor()
{
    m_timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
}

APLAudioUnitAudioProcessor::~APLAudioUnitAudioProcessor()
{
    disposeUnit();
}

void APLAudioUnitAudioProcessor::disposeUnit()
{
    // The effect and its input list belong to the unit, and the listener was registered on it. All
    // three are let go before the unit is destroyed, so nothing is left pointing into it.
    m_effect = nullptr;
    m_effectInputList = nullptr;
    m_listener.reset();
    m_audioUnit.reset();
}

bool APLAudioUnitAudioProcessor::fail(QBLErrorRef* error, OSStatus status, const QString& actionText) const
{
    return QBLFail<APLAudioUnitAudioProcessorError>(error, status, actionText);
}

bool APLAudioUnitAudioProcessor::setComponent(uint32_t type, uint32_t subType, uint32_t manufacturer,
                                              QBLErrorRef* error)
{
    // The previous unit goes first, so a failure further down leaves the processor without a unit,
    // not with the old one under new settings.
    disposeUnit();
    const AudioComponentDescription wanted{type, subType, manufacturer, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &wanted);
    if (!component)
        return fail(error, 1, action("findingComponent"));
    // The instance stays local until it is configured; an early return destroys it and m_audioUnit
    // remains empty.
    std::unique_ptr<AudioUnitInstance> unit;
    if (const OSStatus status = AudioComponentInstanceNew(component, &unit); status != noErr)
        return fail(error, status, action("buildingComponent"));

    // The result is not checked: telling the unit who its host is counts as a courtesy, and a unit
    // that does not take the property is still used.
    const AUHostVersionIdentifier host{QCoreApplication::applicationName(),
                                       QCoreApplication::applicationVersion().toUInt()};
    unit->setProperty(kAudioUnitProperty_AUHostIdentifier, kAudioUnitScope_Global, 0, &host, sizeof host);
    // The unit keeps this raw pointer and hands it back to inputProc(), so the processor must
    // outlive the unit and stay at the same address.
    const AURenderCallbackStruct callback{&APLAudioUnitAudioProcessor::inputProc, this};
    if (const OSStatus status = unit->setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                                  &callback, sizeof callback);
        status != noErr)
        return fail(error, status, action("configuringComponent"));

    m_audioUnit = std::move(unit);
    // Both the unit and the listener must be in place before buildParameters(), which queries the
    // one and registers each parameter with the other.
    m_listener = std::make_unique<AudioUnitParameterListener>(
        [this](AudioUnitInstance*, AudioUnitParameterID id) { parameterDidChange(id); });
    if (!m_callbackBuffer)
        m_callbackBuffer = std::make_shared<WrappedAudioBufferList>();
    buildParameters();
    m_timeStamp.mSampleTime = 0;
    m_timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    // A new unit starts enabled. Callers that restore a saved flag, such as setSettings() and
    // bindNamed(), therefore set it after this call.
    setEnabled(true);
    // A sample time that no real block has, so the first compensated block of a running graph
    // counts as a jump and primes the unit.
    m_nextSampleTime = INT64_MAX;
    return true;
}

QVariantMap APLAudioUnitAudioProcessor::parameterValues() const
{
    // The map is copied under the lock, so the caller can read its copy while another thread
    // replaces the stored one.
    std::lock_guard lock(m_parameterValuesLock);
    return m_parameterValues;
}

void APLAudioUnitAudioProcessor::setParameterValues(const QVariantMap& values)
{
    std::lock_guard lock(m_parameterValuesLock);
    m_parameterValues = values;
}

QString APLAudioUnitAudioProcessor::description() const
{
    return cocoaFormat(QStringLiteral("APLAudioUnitProcessor hosting %@ by %@"), m_name, m_manufacturer);
}

QString APLAudioUnitAudioProcessor::editorClass() const
{
    // Looked up at each call, so the effect editor is used as soon as its class is registered;
    // until then the general editor stands in.
    static const QString effectEditor = QStringLiteral("EffectAudioUnitEditor");
    return ClassRegistry::shared().contains(effectEditor) ? effectEditor : QStringLiteral("APLAudioUnitEditor");
}

QVariantMap APLAudioUnitAudioProcessor::settings() const
{
    QVariantMap settings = QBLAudioProcessor::settings();
    if (m_audioUnit) {
        const AudioComponentDescription& d = m_audioUnit->componentDescription();
        // The codes are stored as signed numbers and cast back to unsigned on reading. 0xFFFFFFFE,
        // for example, is saved as -2 and comes back as 0xFFFFFFFE.
        settings.insert(kComponentType, int32_t(d.componentType));
        settings.insert(kComponentSubType, int32_t(d.componentSubType));
        settings.insert(kComponentManufacturer, int32_t(d.componentManufacturer));
    }
    // The codes and parameters of a missing component are written back as they were read, so
    // saving a document where the plug-in is not installed does not lose its state.
    if (!m_audioUnit) {
        for (auto it = m_unavailableSettings.cbegin(); it != m_unavailableSettings.cend(); ++it)
            settings.insert(it.key(), it.value());
    }
    // A name that was not set is left out, while one set to an empty text is still written.
    if (!m_name.isNull())
        settings.insert(kName, m_name);
    if (!m_manufacturer.isNull())
        settings.insert(kManufacturer, m_manufacturer);
    settings.insert(kEnabled, isEnabled());
    if (m_audioUnit) {
        QVariantMap info;
        // The property's value is the map object itself, so the size is that of a QVariantMap and
        // does not grow with its contents. If the unit refuses, the parameters key is left out.
        uint32_t size = sizeof info;
        if (m_audioUnit->getProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size) == noErr)
            settings.insert(kParameters, info);
    }
    return settings;
}

bool APLAudioUnitAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    if (!QBLAudioProcessor::setSettings(settings, error))
        return false;
    // All three codes are needed to name a component. With any of them absent the unit at hand is
    // kept, and just the remaining settings are applied to it.
    if (settings.contains(kComponentType) && settings.contains(kComponentSubType)
        && settings.contains(kComponentManufacturer)) {
        const AudioComponentDescription named{uint32_t(settings.value(kComponentType).toInt()),
                                              uint32_t(settings.value(kComponentSubType).toInt()),
                                              uint32_t(settings.value(kComponentManufacturer).toInt()), 0, 0};
        // What an earlier component left behind is dropped first; otherwise its saved codes could
        // be written out or bound in place of the new ones.
        m_unavailableSettings.clear();
        m_unavailableReason.clear();
        m_waitingForScan = false;
        m_bindsAtInitialization.store(false);
        // A component that is not found is not an error: the document loads, the codes and
        // parameters are kept, and the method goes on to return true. A component that is found
        // but cannot be set up does fail.
        if (!AudioComponentFindNext(nullptr, &named)) {
            disposeUnit();
            for (const QString& key : {kComponentType, kComponentSubType, kComponentManufacturer, kParameters})
                if (const auto it = settings.constFind(key); it != settings.cend())
                    m_unavailableSettings.insert(key, *it);
            // A scan under way may list it yet: the effect's owner binds it then.
            m_waitingForScan = AudioComponentRegistry::shared().isScanning();
            // Name and maker are taken from the incoming settings because the members still hold
            // the earlier ones until setName() and setManufacturer() run below.
            m_unavailableReason = m_waitingForScan
                                      ? QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_waitingForScan"))
                                      : unavailableReasonFor(settings.value(kManufacturer).toString(),
                                                             settings.value(kName).toString());
        } else if (!setComponent(named.componentType, named.componentSubType, named.componentManufacturer, error)) {
            return false;
        }
    }
    if (const auto it = settings.constFind(kName); it != settings.cend())
        setName(it->toString());
    if (const auto it = settings.constFind(kManufacturer); it != settings.cend())
        setManufacturer(it->toString());
    // Applied after setComponent(), which switches the processor on; in the opposite order a saved
    // "off" would be lost.
    if (const auto it = settings.constFind(kEnabled); it != settings.cend())
        setEnabled(it->toBool());
    if (const auto it = settings.constFind(kParameters); it != settings.cend()) {
        // Stored first and then handed to the unit. Without a unit, or if it refuses them, the
        // values stay stored and the next initialization tries again.
        setParameterValues(it->toMap());
        assignParameterValues();
    }
    // Comes after the component is set, since matching automations to parameters needs the
    // descriptions that buildParameters() made.
    if (settings.contains(QStringLiteral("automations")))
        keyAutomationsByParameter();
    return true;
}

bool APLAudioUnitAudioProcessor::isNamedComponentListed() const
{
    // False with a unit in place, and also when no missing component was recorded. Otherwise the
    // registry is asked again, without making an instance.
    if (m_audioUnit || !m_unavailableSettings.contains(kComponentType))
        return false;
    const AudioComponentDescription named{uint32_t(m_unavailableSettings.value(kComponentType).toInt()),
                                          uint32_t(m_unavailableSettings.value(kComponentSubType).toInt()),
                                          uint32_t(m_unavailableSettings.value(kComponentManufacturer).toInt()), 0, 0};
    return AudioComponentFindNext(nullptr, &named) != nullptr;
}

bool APLAudioUnitAudioProcessor::bindNamedComponent(QBLErrorRef* error)
{
    // A processor that was initialized when its component was missing must have the new unit
    // initialized too, or the unit would be asked to render without formats.
    return bindNamed(isInitialized(), error);
}

bool APLAudioUnitAudioProcessor::bindNamed(bool initializeAsBefore, QBLErrorRef* error)
{
    // This call takes over any binding put off until initialization, so the same request is not
    // carried out a second time.
    m_bindsAtInitialization.store(false);
    if (m_audioUnit)
        return true;
    if (!m_unavailableSettings.contains(kComponentType))
        return fail(error, 1, action("findingComponent"));
    // A copy, because the member is cleared once the unit is made and has to be put back if
    // initialization then fails.
    const QVariantMap kept = m_unavailableSettings;
    // The flag the document saved, which binding would turn on.
    const bool enabled = isEnabled();
    QBLErrorRef failure;
    const bool bound = setComponent(uint32_t(kept.value(kComponentType).toInt()),
                                    uint32_t(kept.value(kComponentSubType).toInt()),
                                    uint32_t(kept.value(kComponentManufacturer).toInt()), &failure);
    // Restored whether or not the component came, because setComponent() may have changed it.
    setEnabled(enabled);
    if (bound) {
        m_unavailableSettings.clear();
        m_unavailableReason.clear();
        m_waitingForScan = false;
        // Parameters were kept with the codes while the component was missing, and now reach the
        // unit they were saved for.
        if (const auto it = kept.constFind(kParameters); it != kept.cend()) {
            setParameterValues(it->toMap());
            assignParameterValues();
        }
        // Automations could not be matched while no parameter descriptions existed, so names are
        // turned into keys now.
        keyAutomationsByParameter();
    }
    // A chain kept set up out of any graph: the unit takes the format its
    // last initialization found.
    if (bound && initializeAsBefore && !initializeForRender(&failure)) {
        // Back to the state of a missing component: the codes are kept for saving and for another
        // attempt, and the descriptions and slots of the disposed unit are emptied.
        m_unavailableSettings = kept;
        disposeUnit();
        setParameters({});
        m_automationSlots.clear();
        setEnabled(enabled);
    }
    if (!m_audioUnit) {
        m_waitingForScan = false;
        // A reason is a clause; the unit's own words where it gave them.
        const QString reason = failure ? failure->localizedFailureReason() : QString();
        // Three sources in order of preference: the failure's reason, its whole description, and
        // the registry's account if no error was given.
        m_unavailableReason = !reason.isEmpty() ? reason
                              : failure         ? failure->localizedDescription()
                                                : unavailableReasonFor(m_manufacturer, m_name);
    }
    // Posted after success and failure alike, once unit, flag and reason are settled, so that an
    // observer reads a consistent state.
    NotificationCenter::defaultCenter().post(availabilityDidChangeNotification, this);
    if (!m_audioUnit)
        return failure ? QBLFail(error, failure) : fail(error, 1, action("findingComponent"));
    return true;
}

void APLAudioUnitAudioProcessor::stopWaitingForScan()
{
    if (!m_waitingForScan)
        return;
    // The scan ended without this component, so the waiting text gives way to the lasting reason:
    // refused, or not installed.
    m_waitingForScan = false;
    m_unavailableReason = unavailableReasonFor(m_manufacturer, m_name);
    NotificationCenter::defaultCenter().post(availabilityDidChangeNotification, this);
}

void APLAudioUnitAudioProcessor::keyAutomationsByParameter()
{
    const QVariantMap& described = parameters();
    // Built the other way round from parameters(): from a displayed name to the key it is filed
    // under. If key "p1" has the name "Cutoff", an automation saved under "Cutoff" is moved to
    // "p1".
    QHash<QString, QString> keyOfName;
    QSet<QString> repeated;
    for (auto it = described.cbegin(); it != described.cend(); ++it) {
        const QString name = it.value().toMap().value(QStringLiteral("name")).toString();
        if (keyOfName.contains(name))
            repeated.insert(name);
        keyOfName.insert(name, it.key());
    }
    bool changed = false;
    for (const auto& automation : automations()) {
        const QString key = automation->parameterKey();
        const auto named = keyOfName.constFind(key);
        // A name several parameters share stays: it still plays the last.
        if (described.contains(key) || named == keyOfName.cend() || repeated.contains(key))
            continue;
        automation->setProperties({{QStringLiteral("parameterKey"), *named}});
        changed = true;
    }
    // Announced once after the loop, and not at all if no key was rewritten.
    if (changed)
        automationsDidChange();
}

QString APLAudioUnitAudioProcessor::parameterKeyFor(const QString& key) const
{
    // Accepts a key or a displayed name. A key comes back unchanged; a name is resolved to an id
    // first, and the parameter with that id supplies the key. An unknown text gives an empty
    // string.
    AudioUnitParameterID id = 0;
    if (!parameterIDForKey(key, &id))
        return {};
    const QVariantMap& described = parameters();
    if (described.contains(key))
        return key;
    for (auto it = described.cbegin(); it != described.cend(); ++it)
        if (it.value().toMap().value(QStringLiteral("parameterID")).toUInt() == id)
            return it.key();
    return {};
}

void APLAudioUnitAudioProcessor::assignParameterValues()
{
    const QVariantMap values = parameterValues();
    // With no unit the values stay stored, and initialization calls this again once there is one.
    if (values.isEmpty() || !m_audioUnit)
        return;
    const OSStatus status =
        m_audioUnit->setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &values, sizeof values);
    if (status == noErr) {
        // Emptied once accepted. Otherwise each later initialization would set the saved state
        // again and undo changes made to the unit since.
        setParameterValues({});
        return;
    }
    qWarning().noquote() << cocoaFormat(QStringLiteral("assignParameterValues for %@ failed: %d, will retry"), m_name,
                                        int(status));
}

QString APLAudioUnitAudioProcessor::unitsText(uint32_t unit)
{
    return parameterUnitsText(unit);
}

void APLAudioUnitAudioProcessor::buildParameters()
{
    if (!m_audioUnit)
        return;
    // The list is fetched in two steps, its size and then its ids. If either fails, or there is no
    // room for a single id, the earlier descriptions and slots stay as they were.
    uint32_t size = 0;
    if (const OSStatus status =
            m_audioUnit->getPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr);
        status != noErr) {
        qWarning().noquote() << cocoaFormat(QStringLiteral("Could not get parameter list info for %@: %d"), m_name,
                                            int(status));
        return;
    }
    if (size < sizeof(AudioUnitParameterID))
        return;
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (const OSStatus status =
            m_audioUnit->getProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
        status != noErr) {
        qWarning().noquote() << cocoaFormat(QStringLiteral("get parameter list failed: %d"), int(status));
        return;
    }
    // The unit writes back how much it filled, which may be less than announced: with 4-byte ids,
    // 40 bytes announced and 32 returned leave 8 of the 10 entries.
    ids.resize(size / sizeof(AudioUnitParameterID));
    QVariantMap parameters;
    for (size_t i = 0; i < ids.size(); ++i) {
        AudioUnitParameterInfo info;
        uint32_t infoSize = sizeof info;
        if (const OSStatus status = m_audioUnit->getProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                                             ids[i], &info, &infoSize);
            status != noErr) {
            qWarning().noquote() << cocoaFormat(QStringLiteral("%@: get parameter info for parameter %u failed: %d"),
                                                m_name, uint(i), int(status));
            // One parameter that cannot be described is left out, and the others are still listed.
            continue;
        }
        // The plain name is a fixed array that may be full to its last byte, so strnlen bounds the
        // read instead of relying on a terminator.
        const QString name = (info.flags & kAudioUnitParameterFlag_HasCFNameString)
            ? info.cfNameString
            : QString::fromUtf8(info.name, qsizetype(strnlen(info.name, sizeof info.name)));
        // Names may repeat within a unit (a plug-in's ports); its
        // identifier, where it has one, does not.
        parameters.insert(info.identifier.isEmpty() ? name : info.identifier, QVariantMap{
                                    {QStringLiteral("parameterID"), int(ids[i])},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("minimum"), info.minValue},
                                    {QStringLiteral("maximum"), info.maxValue},
                                    {QStringLiteral("units"), parameterUnitsText(info.unit)},
                                    {QStringLiteral("isGettable"), bool(info.flags & kAudioUnitParameterFlag_IsReadable)},
                                    {QStringLiteral("isSettable"), bool(info.flags & kAudioUnitParameterFlag_IsWritable)},
                                });
        // From here on a change of this parameter reaches parameterDidChange() through the
        // listener.
        m_listener->addParameter(m_audioUnit.get(), ids[i]);
    }
    // The slots are derived from parameters(), so the new descriptions have to be stored first.
    setParameters(parameters);
    prepareAutomationSlots();
}

void APLAudioUnitAudioProcessor::prepareAutomationSlots()
{
    // Slots are made ahead of time so that renderAutomationsForRange() can fill them in place and
    // need not look up ids or grow a list on the rendering thread.
    std::vector<AutomationSlot> made;
    const QVariantMap& described = parameters();
    for (auto it = described.cbegin(); it != described.cend(); ++it)
        made.push_back({it.key(), it.value().toMap().value(QStringLiteral("parameterID")).toUInt()});
    // Automations saved under a parameter's name still play.
    for (auto it = described.cbegin(); it != described.cend(); ++it) {
        // A second slot is added under the displayed name if no key has that text. Two parameters
        // named "Gain" with ids 3 and 7 get one slot "Gain" between them, for id 7, because
        // parameterIDForKey() picks the highest.
        const QString name = it.value().toMap().value(QStringLiteral("name")).toString();
        AudioUnitParameterID id = 0;
        if (!described.contains(name) && parameterIDForKey(name, &id)
            && std::none_of(made.begin(), made.end(), [&name](const AutomationSlot& s) { return s.key == name; }))
            made.push_back({name, id});
    }
    m_automationSlots = std::move(made);
}

bool APLAudioUnitAudioProcessor::parameterIDForKey(const QString& key, AudioUnitParameterID* id) const
{
    const QVariantMap& described = parameters();
    // An exact key wins over a name, so a parameter whose name equals another's key does not
    // shadow it.
    if (const auto it = described.constFind(key); it != described.cend()) {
        *id = it->toMap().value(QStringLiteral("parameterID")).toUInt();
        return true;
    }
    // Where names repeat, the name stood for the last of them.
    bool found = false;
    // The map is ordered by key, not by id, so the whole of it is searched and the highest id
    // kept: of 7 and 3 sharing a name, 7 is the answer whichever comes first.
    for (auto it = described.cbegin(); it != described.cend(); ++it) {
        const QVariantMap description = it.value().toMap();
        const AudioUnitParameterID candidate = description.value(QStringLiteral("parameterID")).toUInt();
        if (description.value(QStringLiteral("name")).toString() == key && (!found || candidate > *id)) {
            *id = candidate;
            found = true;
        }
    }
    return found;
}

// Property and parameter access ---------------------------------------------

bool APLAudioUnitAudioProcessor::getUnsignedIntValue(uint32_t& value, AudioUnitPropertyID property,
                                                     AudioUnitScope scope, AudioUnitElement element,
                                                     QBLErrorRef* error) const
{
    if (!m_audioUnit)
        return fail(error, 1, action("gettingPropertyInfo"));
    // The size is asked for first, so a property of another width is refused with status 99 before
    // the unit can write past the 4 bytes of value.
    uint32_t size = 0;
    if (const OSStatus status = m_audioUnit->getPropertyInfo(property, scope, element, &size, nullptr); status != noErr)
        return fail(error, status, action("gettingPropertyInfo"));
    if (size != sizeof(uint32_t))
        return fail(error, 99, action("gettingPropertyInfo"));
    if (const OSStatus status = m_audioUnit->getProperty(property, scope, element, &value, &size); status != noErr)
        return fail(error, status, action("gettingProperty"));
    return true;
}

bool APLAudioUnitAudioProcessor::getDoubleValue(double& value, AudioUnitPropertyID property, AudioUnitScope scope,
                                                AudioUnitElement element, QBLErrorRef* error) const
{
    if (!m_audioUnit)
        return fail(error, 1, action("gettingPropertyInfo"));
    // The same guard as for integers, here for the 8 bytes of a double.
    uint32_t size = 0;
    if (const OSStatus status = m_audioUnit->getPropertyInfo(property, scope, element, &size, nullptr); status != noErr)
        return fail(error, status, action("gettingPropertyInfo"));
    if (size != sizeof(double))
        return fail(error, 99, action("gettingPropertyInfo"));
    if (const OSStatus status = m_audioUnit->getProperty(property, scope, element, &value, &size); status != noErr)
        return fail(error, status, action("gettingProperty"));
    return true;
}

bool APLAudioUnitAudioProcessor::setUnsignedIntValue(uint32_t value, AudioUnitPropertyID property,
                                                     AudioUnitScope scope, AudioUnitElement element,
                                                     QBLErrorRef* error)
{
    if (!m_audioUnit)
        return fail(error, 1, action("settingProperty"));
    if (const OSStatus status = m_audioUnit->setProperty(property, scope, element, &value, sizeof value);
        status != noErr)
        return fail(error, status, action("settingProperty"));
    return true;
}

float APLAudioUnitAudioProcessor::valueForParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                                    AudioUnitElement element) const
{
    float value = 0;
    // A missing unit or a refused read gives 0, which the caller cannot tell from a parameter that
    // stands at 0.
    if (!m_audioUnit || m_audioUnit->getParameter(id, scope, element, &value) != noErr)
        return 0;
    return value;
}

void APLAudioUnitAudioProcessor::setValue(float value, AudioUnitParameterID id, AudioUnitScope scope,
                                          AudioUnitElement element)
{
    // No sending listener is named, so none is left out of the notification, this processor's own
    // included.
    AUParameterSet(nullptr, nullptr, m_audioUnit.get(), id, scope, element, value, 0);
}

QVariant APLAudioUnitAudioProcessor::valueForParameterKey(const QString& key) const
{
    // Keys fixed by the class come before the unit's own descriptions. setValue() searches in the
    // same order, so reading and writing a key reach the same parameter.
    for (const KeyedParameter& p : keyedParameters()) {
        if (key == QLatin1String(p.key))
            return valueForParameter(p.id, 0, 0);
    }
    AudioUnitParameterID id = 0;
    // An unknown key gives an invalid QVariant, unlike a known parameter whose value happens to be
    // 0.
    if (!parameterIDForKey(key, &id))
        return {};
    return valueForParameter(id, 0, 0);
}

void APLAudioUnitAudioProcessor::setValue(const QVariant& value, const QString& key)
{
    for (const KeyedParameter& p : keyedParameters()) {
        if (key == QLatin1String(p.key))
            return setValue(value.toFloat(), p.id, 0, 0);
    }
    AudioUnitParameterID id = 0;
    // A key that matches nothing is ignored.
    if (parameterIDForKey(key, &id))
        setValue(value.toFloat(), id, 0, 0);
}

void APLAudioUnitAudioProcessor::parameterDidChange(AudioUnitParameterID id)
{
    // The unit's flag is looked at here, on a parameter notification, so the rendering code does
    // not have to build or log a message.
    if (!m_reportedSilencedOutput && m_audioUnit && m_audioUnit->silencedNonFiniteOutput())
        reportSilencedOutput();
    const QVariantMap& described = parameters();
    // The listener knows ids while observers know keys, so the id is translated back. One
    // notification is posted, and an id that is not described posts none.
    for (auto it = described.cbegin(); it != described.cend(); ++it) {
        const QVariantMap description = it.value().toMap();
        if (description.value(QStringLiteral("parameterID")).toUInt() == id) {
            postParameterDidChange(it.key());
            return;
        }
    }
}

// Once per hosted unit, as a meter marks a clip once: output that was not
// finite never reaches the mix (the unit played silence in its place).
void APLAudioUnitAudioProcessor::reportSilencedOutput()
{
    m_reportedSilencedOutput = true;
    qWarning().noquote() << cocoaFormat(
        QStringLiteral("The audio unit “%@” played samples that are not numbers or are infinite; silence was "
                       "played in their place"),
        m_audioUnit->componentName());
}

// Initialization ------------------------------------------------------------

bool APLAudioUnitAudioProcessor::configureUnit(double outputRate, double inputRate, uint32_t channels,
                                               uint64_t maxFrames, bool packed, QBLErrorRef* error)
{
    // A processor reached over two paths is initialized twice; the unit
    // takes formats only while uninitialized.
    m_audioUnit->uninitialize();
    // Each failure leaves the unit uninitialized, so it is not taken for ready and its formats can
    // be set again later.
    auto failed = [&](OSStatus status, const QString& text) {
        m_audioUnit->uninitialize();
        return fail(error, status, text);
    };
    const auto output = floatFormat(outputRate, channels, packed);
    if (const OSStatus status = m_audioUnit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                                         &output, sizeof output);
        status != noErr)
        return failed(status, cocoaFormat(action("configuringOutput"), identifier()));
    const auto input = floatFormat(inputRate, channels, packed);
    if (const OSStatus status = m_audioUnit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                                         &input, sizeof input);
        status != noErr)
        return failed(status, cocoaFormat(action("configuringInput"), identifier()));
    // The unit takes a 32-bit count, so a larger maximum is capped instead of being cut to its low
    // bits.
    const uint32_t frames = uint32_t(std::min<uint64_t>(maxFrames, UINT32_MAX));
    if (const OSStatus status = m_audioUnit->setProperty(kAudioUnitProperty_MaximumFramesPerSlice,
                                                         kAudioUnitScope_Global, 0, &frames, sizeof frames);
        status != noErr)
        return failed(status, action("configuring"));
    // Last, because the formats and block size above have to be known to the unit when it sets
    // itself up.
    if (const OSStatus status = m_audioUnit->initialize(); status != noErr) {
        const QString text = cocoaFormat(action("initializing"), m_audioUnit->componentName());
        const QString reason = m_audioUnit->failureReason();
        if (reason.isEmpty())
            return failed(status, text);
        // The unit's own words in place of the status's.
        m_audioUnit->uninitialize();
        // The status remains the error's code while the texts come from the unit: its reason on
        // its own, and a sentence joining it to the attempted action.
        PlatformError platform{APLAudioUnitAudioProcessorError::classDomain(), status, {}};
        platform.userInfo.insert(QString::fromLatin1(QBLError::failureReasonKey), reason);
        platform.userInfo.insert(QString::fromLatin1(QBLError::descriptionKey), qblErrorSentence(text, reason));
        return QBLFail(error, QBLError::errorFromPlatformError(platform));
    }
    return true;
}

bool APLAudioUnitAudioProcessor::makeLatencyBuffer(uint64_t channels, uint64_t frames, QBLErrorRef* error)
{
    return QBLEnsureWorkBuffer(m_latencyBuffer, channels, frames, error);
}

bool APLAudioUnitAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    // A unit that fails to come passes its input on, as before.
    if (m_bindsAtInitialization.exchange(false))
        bindNamed(false, nullptr);
    // True for exactly this class, not for a subclass, which may have its own renderCallback(). It
    // is found out here because during the base constructor typeid would name this class for a
    // subclass object too.
    m_ownRenderCallback = typeid(*this) == typeid(APLAudioUnitAudioProcessor);
    const auto output = outputConnection();
    const auto input = inputConnection();
    const uint64_t channels = output ? output->numberOfChannels() : 0;
    const double rate = output ? output->sampleRate() : 0;
    // With no unit, or an output that has neither channels nor a rate, nothing is configured. The
    // input still takes on the output's format, so the processors upstream are set up as if this
    // one were a plain wire.
    if ((channels == 0 && rate == 0) || !m_audioUnit) {
        if (input && output)
            input->conformToConnection(*output);
        return true;
    }
    // latency() and the automations convert between seconds and frames with this rate.
    setOutputSampleRate(rate);
    if (!configureUnit(rate, rate, uint32_t(channels), output->maxFrames(), true, error))
        return false;
    // The list is read again because a unit may describe its parameters differently once its
    // format is known. Saved values it refused earlier are then offered once more.
    buildParameters();
    assignParameterValues();
    // Holds the output that priming and discardOutput() throw away, at most one full block at a
    // time. If it cannot be had, the unit is uninitialized again so that the failure leaves
    // nothing half set up.
    if (channels != 0 && !makeLatencyBuffer(channels, output->maxFrames(), error)) {
        m_audioUnit->uninitialize();
        return false;
    }
    // Done after the unit is initialized, since the input list asked for depends on the format and
    // block size it was given.
    bindEffectInput(output->maxFrames());
    if (input)
        input->conformToConnection(*output);
    return true;
}

void APLAudioUnitAudioProcessor::bindEffectInput(uint64_t maxFrames)
{
    // Cleared first, so each early return below leaves render() on the callback path.
    m_effect = nullptr;
    m_plainInputBus = nullptr;
    m_effectInputList = nullptr;
    // A subclass gets no direct path, because filling the effect's input from here would bypass
    // its renderCallback().
    AudioUnitEffect* const effect = m_ownRenderCallback ? m_audioUnit->effect() : nullptr;
    AudioBufferList* const list = effect ? effect->inputForFrames(uint32_t(std::min<uint64_t>(maxFrames, UINT32_MAX)))
                                         : nullptr;
    if (!list)
        return;
    // Made once; wrapping the list allocates nothing.
    if (!m_effectInput)
        m_effectInput = std::make_shared<WrappedAudioBufferList>();
    if (!static_cast<WrappedAudioBufferList*>(m_effectInput.get())->wrap(list))
        return;
    // Set once the input is wrapped. render() takes a non-null m_effect as the sign that the
    // buffer and list below are usable.
    m_effect = effect;
    m_effectInputBuffer = m_effectInput.get();
    m_effectInputList = list;
    // A bus of the graph's own class is pulled inline (one call fewer).
    QBLAudioInputBus* const bus = inputBus();
    // The exact type matters: a subclass of the bus may have its own render(), which the inlined
    // pull would pass by.
    m_plainInputBus = bus && typeid(*bus) == typeid(QBLAudioInputBus) ? bus : nullptr;
}

bool APLAudioUnitAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    if (m_bindsAtInitialization.exchange(false))
        bindNamed(false, nullptr);
    m_ownRenderCallback = typeid(*this) == typeid(APLAudioUnitAudioProcessor);
    // Blocks are pushed in this mode, so the direct path, which pulls from the input bus, is
    // switched off.
    m_effect = nullptr;
    m_effectInputList = nullptr;
    const auto output = outputConnection();
    const auto input = inputConnection();
    // The format travels the other way from initializeForRender(): the input decides it and the
    // output conforms, with or without a unit.
    if (!m_audioUnit || !input) {
        if (input && output)
            output->conformToConnection(*input);
        return true;
    }
    setOutputSampleRate(input->sampleRate());
    if (!configureUnit(input->sampleRate(), input->sampleRate(), uint32_t(input->numberOfChannels()),
                       input->maxFrames(), false, error))
        return false;
    buildParameters();
    assignParameterValues();
    if (output)
        output->conformToConnection(*input);
    return true;
}

bool APLAudioUnitAudioProcessor::uninitialize(QBLErrorRef* error)
{
    // The direct path is closed before the unit gives up its buffers, so the stored input list is
    // not used after them.
    m_effect = nullptr;
    m_effectInputList = nullptr;
    if (m_audioUnit) {
        // On failure the method stops here; the latency buffer and the base class's state are left
        // as they were.
        if (const OSStatus status = m_audioUnit->uninitialize(); status != noErr)
            return fail(error, status, action("uninitializing"));
    }
    m_latencyBuffer.reset();
    return QBLAudioProcessor::uninitialize(error);
}

bool APLAudioUnitAudioProcessor::reset(QBLErrorRef* error)
{
    if (m_audioUnit) {
        if (const OSStatus status = m_audioUnit->reset(kAudioUnitScope_Global, 0); status != noErr)
            return fail(error, status, action("resetting"));
    }
    // The unit's clock starts again from zero, to match its emptied state. It counts frames
    // rendered and is not the graph's position.
    m_timeStamp.mSampleTime = 0;
    return true;
}

uint64_t APLAudioUnitAudioProcessor::latency() const
{
    // A bypassed processor delays nothing. Otherwise seconds become frames at the output rate:
    // 0.01 s at 48000 Hz is 480 frames.
    if (!isEnabled() || !m_audioUnit)
        return 0;
    // The latency property's value, read without the property dispatch.
    return AudioUnitLatencyFramesForSeconds(m_audioUnit->latencySeconds(), outputSampleRate());
}

// Rendering -----------------------------------------------------------------

// Inline, so the input callback takes it in (an exported member would be
// called through the symbol table).
inline void APLAudioUnitAudioProcessor::pullInputBus(QBLAudioBufferList& buffer)
{
    // Three sources in order: the block being pushed, which is set just while input() runs the
    // unit; the upstream bus, with the render info the current call stored; and silence if there
    // is neither.
    if (m_inputRenderBufferList) {
        buffer.copyBufferList(*m_inputRenderBufferList);
    } else if (QBLAudioInputBus* bus = inputBus(); bus && m_renderCallbackInfo) {
        bus->render(buffer, *m_renderCallbackInfo);
    } else {
        buffer.clear();
    }
}

void APLAudioUnitAudioProcessor::renderCallback(QBLAudioBufferList& buffer)
{
    pullInputBus(buffer);
}

OSStatus APLAudioUnitAudioProcessor::inputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                                               uint32_t, uint32_t, AudioBufferList* data)
{
    // A unit also calls back before and after rendering with one of these flags set. Such calls
    // ask for no input and must not pull a block from upstream.
    if (flags && (*flags & (kAudioUnitRenderAction_PreRender | kAudioUnitRenderAction_PostRender)))
        return noErr;
    auto* self = static_cast<APLAudioUnitAudioProcessor*>(refCon);
    auto* wrapped = static_cast<WrappedAudioBufferList*>(self->m_callbackBuffer.get());
    if (!wrapped->wrap(data))
        return noErr;
    // This class's own callback is called directly (one call fewer per
    // block); a subclass may replace it.
    if (self->m_ownRenderCallback)
        self->pullInputBus(*wrapped);
    else
        self->renderCallback(*wrapped);
    return noErr;
}

void APLAudioUnitAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    // Kept for pullInputBus(), which is reached through the unit's callback and is not handed the
    // info by it.
    m_renderCallbackInfo = &info;
    const uint64_t frames = buffer.frames();
    AudioBufferList* const list = buffer.audioBufferList();
    AudioUnitInstance* const unit = m_audioUnit.get();
    // Bypass: the upstream audio goes straight into the output block. The clock still advances, so
    // that when the unit is switched on again its time has not stood still.
    if (!unit || !isEnabled() || !list) [[unlikely]] {
        if (QBLAudioInputBus* bus = inputBus())
            bus->render(buffer, info);
        else
            buffer.clear();
        m_timeStamp.mSampleTime += double(frames);
        return;
    }
    if (isLatencyCompensationEnabled()) [[unlikely]] {
        renderCompensating(buffer, info);
        return;
    }
    // Before the unit runs, so the block is processed with the values that belong to it. A stopped
    // graph has no position to read automations at.
    if (info.isRunning() && hasAutomations()) [[unlikely]]
        renderAutomationsForRange(info.sampleTime(), frames);
    // An effect: the input bus fills the unit's own input, which the unit
    // processes into the block; one call into the unit and none back.
    if (AudioUnitEffect* const effect = m_effect) [[likely]] {
        // The effect is asked for its input at each block, and the stored wrapper is valid just
        // for the list it was made from. Another list, or none, falls through to the ordinary
        // render with its callback.
        if (AudioBufferList* const input = effect->inputForFrames(uint32_t(frames));
            input == m_effectInputList && input) [[likely]] {
            // The upstream processor renders straight into the unit's input.
            QBLAudioBufferList& filled = *m_effectInputBuffer;
            if (QBLAudioInputBus* bus = inputBus(); bus == m_plainInputBus && bus) [[likely]]
                bus->pull(filled, info);
            else if (bus)
                bus->render(filled, info);
            else
                filled.clear();
            // Moved on before the effect runs, as renderFilledInput() takes no time stamp; the
            // callback path below passes the stamp and so advances it afterwards.
            m_timeStamp.mSampleTime += double(frames);
            effect->renderFilledInput(uint32_t(frames), list);
            return;
        }
    }
    // The unit fetches its own input here, through inputProc(), while this call is still running.
    AudioUnitRenderActionFlags flags = 0;
    unit->render(&flags, &m_timeStamp, 0, uint32_t(frames), list);
    m_timeStamp.mSampleTime += double(frames);
}

void APLAudioUnitAudioProcessor::discardOutput(uint64_t frames, QBLAudioStreamRenderInfo& info)
{
    AudioUnitInstance* const unit = m_audioUnit.get();
    if (!unit || !m_latencyBuffer)
        return;
    m_renderCallbackInfo = &info;
    // Runs the unit in pieces no larger than the buffer: 1200 frames with a capacity of 512 are
    // rendered as 512, 512 and 176. The unit's clock moves with each piece, so the frames count as
    // played although their output is dropped.
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, m_latencyBuffer->frameCapacity());
        m_latencyBuffer->setFrames(n);
        AudioUnitRenderActionFlags flags = 0;
        unit->render(&flags, &m_timeStamp, 0, uint32_t(n), m_latencyBuffer->audioBufferList());
        m_timeStamp.mSampleTime += double(n);
        done += n;
    }
}

// Apart from the plain render: its priming loop would make every block set
// up a larger frame.
void APLAudioUnitAudioProcessor::renderCompensating(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const uint64_t frames = buffer.frames();
    const uint64_t latencyFrames = latency();
    const bool compensating = latencyFrames > 0;
    if (compensating) {
        // Priming is needed after a jump and when the latency changes. With 480 frames of latency,
        // a block of 512 at 48000 first feeds the unit 48000 to 48479 and drops the result. The
        // block's own input then starts at 48480, and the output lines up with 48000. The next
        // block, at 48512, continues without priming.
        if (info.isRunning() && (info.sampleTime() != m_nextSampleTime || latencyFrames != m_lastLatency)) {
            // Prime: run the unit over the latency ahead of the block and
            // throw the output away, so the block's output is aligned.
            m_nextSampleTime = info.sampleTime();
            info.pushSampleTime(m_nextSampleTime);
            if (m_latencyBuffer) {
                for (uint64_t done = 0; done < latencyFrames;) {
                    const uint64_t n = std::min(latencyFrames - done, m_latencyBuffer->frameCapacity());
                    m_latencyBuffer->setFrames(n);
                    AudioUnitRenderActionFlags flags = 0;
                    m_audioUnit->render(&flags, &m_timeStamp, 0, uint32_t(n), m_latencyBuffer->audioBufferList());
                    m_timeStamp.mSampleTime += double(n);
                    // Each piece moves the position upstream reads from; the pop below undoes it.
                    info.setSampleTime(info.sampleTime() + int64_t(n));
                    done += n;
                }
            }
            m_lastLatency = latencyFrames;
            info.popSampleTime();
        }
        // A stopped graph has no running count (it may still be unset):
        // its input is shifted from the block's own time.
        const int64_t base = info.isRunning() ? m_nextSampleTime : info.sampleTime();
        // Upstream is asked for audio one latency ahead, since that is what the unit needs to
        // deliver the block's own time now.
        info.pushSampleTime(base + int64_t(latencyFrames));
        if (info.isRunning())
            m_nextSampleTime += int64_t(frames);
    }
    // With compensation on, the time read here is the shifted one, so automations follow the audio
    // entering the unit, not the audio leaving it.
    if (info.isRunning() && hasAutomations())
        renderAutomationsForRange(info.sampleTime(), frames);
    AudioUnitRenderActionFlags flags = 0;
    m_audioUnit->render(&flags, &m_timeStamp, 0, uint32_t(frames), buffer.audioBufferList());
    if (compensating)
        info.popSampleTime();
    m_timeStamp.mSampleTime += double(frames);
}

void APLAudioUnitAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    m_renderCallbackInfo = &info;
    if (m_audioUnit && isEnabled() && buffer.audioBufferList()) {
        // Makes pullInputBus() copy this very block when the unit asks for input. The output is
        // then written over it, so the block is processed in place.
        m_inputRenderBufferList = &buffer;
        AudioUnitRenderActionFlags flags = 0;
        m_audioUnit->render(&flags, &m_timeStamp, 0, uint32_t(buffer.frames()), buffer.audioBufferList());
        // Cleared at once; a pointer left behind would make a later pull read an old block instead
        // of the bus.
        m_inputRenderBufferList = nullptr;
    }
    // Reached without a unit too, in which case the block moves on unprocessed.
    if (QBLAudioOutputBus* bus = outputBus())
        bus->input(buffer, info);
    m_timeStamp.mSampleTime += double(buffer.frames());
}

void APLAudioUnitAudioProcessor::renderAutomationsForRange(int64_t start, uint64_t frames)
{
    const double rate = outputSampleRate();
    // The comparison is written as a negation so that a rate that is not a number is refused along
    // with zero and negative ones; the rate is divided by below.
    if (m_automationSlots.empty() || !(rate > 0) || !hasAutomations())
        return;
    // One reader serves the whole pass, so every slot is worked out from the same set of
    // automations.
    const AutomationsReader reader(*this);
    if (reader->isEmpty())
        return;
    const double t0 = double(start) / rate;
    const double t1 = t0 + double(frames) / rate;
    const int64_t end = start + int64_t(frames);
    // The slots are reused from block to block, so the marks of the last block are wiped first.
    for (AutomationSlot& slot : m_automationSlots) {
        slot.active = false;
        slot.hasCandidate = false;
    }
    // One pass in list order stands for the walk over the automations sorted
    // by location: the value comes from the latest-starting automation that
    // began before the block or has ended, else from the earliest one's start.
    // Keys come from the snapshot (as published), so no string is copied.
    for (const QBLAudioAutomationSnapshot::Entry& entry : reader->inOrder()) {
        const QBLAudioAutomation& automation = *entry.automation;
        if (!automation.isEnabled())
            continue;
        const QString& key = entry.parameterKey;
        auto slot = std::find_if(m_automationSlots.begin(), m_automationSlots.end(),
                                 [&key](const AutomationSlot& s) { return s.key == key; });
        if (slot == m_automationSlots.end())
            continue;
        const double location = automation.location();
        const double length = automation.length();
        // The fallback: the start value of the earliest automation, used while no candidate
        // exists. With automations at 2 s and 5 s, a block at 0 s plays the first value of the one
        // at 2 s.
        if (!slot->active || location < slot->firstLocation) {
            slot->active = true;
            slot->firstLocation = location;
            if (!slot->hasCandidate)
                slot->value = automation.valueForLocation(location);
        }
        // Overlap is decided in whole samples. At 48000 Hz, a start of 1 s and a length of 0.5 s
        // cover 48000 up to, but not including, 72000; a block of 512 from 47900 ends at 48412 and
        // so overlaps.
        const int64_t spanStart = std::llround(rate * location);
        const int64_t spanLength = std::llround(rate * length);
        const bool intersects = spanLength > 0 && frames > 0 && spanStart < end && start < spanStart + spanLength;
        auto candidate = [&](float value) {
            // Equal locations let the later entry win, as the last one would in a walk over a
            // sorted list.
            if (!slot->hasCandidate || location >= slot->candidateLocation) {
                slot->hasCandidate = true;
                slot->candidateLocation = location;
                slot->value = value;
            }
        };
        if (intersects) {
            // An automation that begins inside the block gives no candidate yet. It takes effect
            // with the next block, unless the fallback above already supplied its start value.
            if (location < t0 || location > t1)
                candidate(automation.valueForLocation(t0));
        } else if (spanStart + spanLength <= start) {
            // A finished automation holds its end value. With one from 0 to 1 s and another from 2
            // to 3 s, a block at 1.5 s plays the first one's last value.
            candidate(automation.valueForLocation(location + length));
        }
    }
    // A slot that no enabled automation named is left alone, so its parameter keeps the value set
    // by hand.
    for (const AutomationSlot& slot : m_automationSlots) {
        // The listener hears of it on the main thread, whichever thread renders.
        if (slot.active
            && m_audioUnit->setParameter(slot.id, kAudioUnitScope_Global, 0, slot.value, 0) == noErr)
            m_audioUnit->parameterChangedLater(slot.id);
    }
}
