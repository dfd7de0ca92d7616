/*
 * Keeps one shared MIDI client and four endpoint lists, physical and virtual for each direction.
 * Startup creates the client and scans the system's sources and destinations; later setup
 * notifications run the same scan through update(), which then tells the rest of the program.
 * Virtual endpoints enter their lists only when requested by name. Lookups and the saved defaults
 * work on unique IDs and resolve them against whatever the lists hold at that moment. Endpoints
 * have to be removed before the client is disposed of, both at shutdown and on destruction.
 */
#include "project/core/QBLMIDIController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

const QString kDefaultInputIDs = QStringLiteral("QBLMIDIDefaultInputIDs");
const QString kDefaultOutputIDs = QStringLiteral("QBLMIDIDefaultOutputIDs");

}  // namespace

bool QBLMIDIController::startup(QBLErrorRef* error)
{
    if (s_shared)
        return true;
    // Shared only once init has succeeded, so sharedController() gives nothing during the first
    // scan. After a failure the local pointer drops the controller, and its destructor disposes of
    // any client already created.
    auto controller = std::make_shared<QBLMIDIController>();
    if (controller->init(error))
        s_shared = std::move(controller);
    return s_shared != nullptr;
}

void QBLMIDIController::shutdown()
{
    if (!s_shared)
        return;
    // Forgotten first, so endpoints that go with it find no controller;
    // the endpoints dispose of their ports before the client goes.
    const auto controller = std::move(s_shared);
    s_shared = nullptr;
    for (const auto& list : {controller->m_physicalInputs, controller->m_physicalOutputs, controller->m_virtualInputs,
                             controller->m_virtualOutputs})
        list->removeAllEndpoints();
    controller->shutdownClient();
}

// After shutdown() this finds the lists emptied and the client ID zero, so the client is not
// disposed of twice.
QBLMIDIController::~QBLMIDIController()
{
    // The endpoints go before the client that owns their ports.
    m_physicalInputs->removeAllEndpoints();
    m_physicalOutputs->removeAllEndpoints();
    m_virtualInputs->removeAllEndpoints();
    m_virtualOutputs->removeAllEndpoints();
    shutdownClient();
}

uint8_t QBLMIDIController::MIDINoteForFrequency(float frequency)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here.
    if (!(frequency > 0) || std::isinf(frequency))
        return 0;
    // Distance from 440 Hz in semitones, rounded to the nearest: 261.63 Hz gives log2(0.5946) =
    // -0.75, times 12 is -9, and -9 + 69 is note 60.
    const float steps = std::round(12.0f * std::log2(frequency / 440.0f));
    return uint8_t(int64_t(steps) + 69);
}

float QBLMIDIController::frequencyForMIDINote(uint8_t note)
{
    const float exponent = (float(note) - 69.0f) / 12.0f;
    // Twelve notes double the frequency: note 81 has exponent 1 and gives 880 Hz, note 57 has -1
    // and gives 220 Hz.
    return float(440.0 * std::pow(2.0, double(exponent)));
}

bool QBLMIDIController::init(QBLErrorRef* error)
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("Sonavel");
    MIDIClientRef client = 0;
    // The callback holds a bare `this`, so the client must not outlive the controller; the
    // destructor disposes of it for that reason.
    const OSStatus status = MIDIClientCreate(
        name,
        [this](const MIDINotification& notification) {
            if (notification.messageID == kMIDIMsgSetupChanged)
                update();
        },
        &client);
    if (status)
        return QBLFail<QBLMIDIError>(error, status,
                                     QBLLocalizedString(QStringLiteral("QBLMIDIController_action_create")));
    // Stored before the scans, so that the destructor can dispose of the client if one of them
    // fails. The scans are called directly rather than through update(), so starting up posts no
    // setup notification.
    m_clientID = client;
    return updatePhysicalInputs(error) && updatePhysicalOutputs(error);
}

void QBLMIDIController::shutdownClient()
{
    if (m_clientID)
        MIDIClientDispose(m_clientID);
    m_clientID = 0;
}

bool QBLMIDIController::update(QBLErrorRef* error)
{
    // A suspended update counts as success and leaves no trace. resumeUpdates() only clears the
    // flag, so changes missed meanwhile show up at the next update().
    if (m_updatesSuspended)
        return true;
    if (!updatePhysicalInputs(error) || !updatePhysicalOutputs(error))
        return false;
    // Posted after both lists are done, so listeners see inputs and outputs of the same setup; a
    // failed scan posts nothing.
    NotificationCenter::defaultCenter().post(QStringLiteral("QBLMIDISetupChanged"), this);
    return true;
}

template <class T>
bool QBLMIDIController::updatePhysical(const std::shared_ptr<QBLMIDIEndpointList>& list, bool sources,
                                       QBLErrorRef* error)
{
    if (!list->refresh(error))
        return false;
    // Directions are seen from this program: a system source sends to us and becomes an input, a
    // destination becomes an output.
    const ItemCount n = sources ? MIDIGetNumberOfSources() : MIDIGetNumberOfDestinations();
    const int32_t pid = int32_t(::getpid());
    for (ItemCount i = 0; i < n; ++i) {
        const MIDIEndpointRef endpoint = sources ? MIDIGetSource(i) : MIDIGetDestination(i);
        int32_t owner = 0;
        // Our own virtual endpoints appear in the system's lists too and are recognised by the
        // owning process. When the owner can't be read, the endpoint is taken as foreign and
        // listed.
        if (MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyOwnerPID, &owner) == 0 && owner == pid)
            continue;
        // A known endpoint keeps its existing object, and with it the receivers and senders
        // attached there, instead of getting a duplicate.
        if (list->endpointWithID(endpoint))
            continue;
        auto created = QBLMIDIEndpoint::endpointWithEndpointID<T>(endpoint, error);
        // Ends the scan at the first failure. Endpoints added before it stay listed, and the next
        // scan skips them by the check above.
        if (!created)
            return false;
        list->addEndpointsObject(created);
    }
    return true;
}

bool QBLMIDIController::updatePhysicalInputs(QBLErrorRef* error)
{
    return updatePhysical<QBLMIDIPhysicalInput>(m_physicalInputs, true, error);
}

bool QBLMIDIController::updatePhysicalOutputs(QBLErrorRef* error)
{
    return updatePhysical<QBLMIDIPhysicalOutput>(m_physicalOutputs, false, error);
}

bool QBLMIDIController::restart(QBLErrorRef* error)
{
    if (const OSStatus status = MIDIRestart())
        return QBLFail<QBLMIDIError>(error, status,
                                     QBLLocalizedString(QStringLiteral("QBLMIDIController_action_restart")));
    return true;
}

bool QBLMIDIController::addVirtualInputWithName(const QString& name, MIDIUniqueID uniqueID, QBLErrorRef* error)
{
    QBLErrorRef failure;
    auto input = QBLMIDIVirtualInput::withName(name, &failure);
    // A creation failure is tested first, so `input` is not touched after one. The unique ID is
    // set before listing: if that fails, the error is already filled in and the endpoint is
    // dropped unlisted.
    if (failure || !input->setUniqueID(uniqueID, error))
        return failure ? QBLFail(error, failure) : false;
    m_virtualInputs->addEndpointsObject(input);
    return true;
}

bool QBLMIDIController::addVirtualOutputWithName(const QString& name, MIDIUniqueID uniqueID, QBLErrorRef* error)
{
    QBLErrorRef failure;
    auto output = QBLMIDIVirtualOutput::withName(name, &failure);
    if (failure || !output->setUniqueID(uniqueID, error))
        return failure ? QBLFail(error, failure) : false;
    m_virtualOutputs->addEndpointsObject(output);
    return true;
}

bool QBLMIDIController::hasInputs() const
{
    return m_physicalInputs->countOfEndpoints() > 0 || m_virtualInputs->countOfEndpoints() > 0;
}

bool QBLMIDIController::hasOutputs() const
{
    return m_physicalOutputs->countOfEndpoints() > 0 || m_virtualOutputs->countOfEndpoints() > 0;
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::inputs() const
{
    // A new list for each call, so adding to the result leaves the controller's own lists
    // unchanged.
    auto list = QBLMIDIEndpointList::endpointList();
    list->addEndpoints(m_physicalInputs->endpoints());
    list->addEndpoints(m_virtualInputs->endpoints());
    return list;
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::outputs() const
{
    auto list = QBLMIDIEndpointList::endpointList();
    list->addEndpoints(m_physicalOutputs->endpoints());
    list->addEndpoints(m_virtualOutputs->endpoints());
    return list;
}

QBLMIDIEndpointRef QBLMIDIController::inputWithUniqueID(MIDIUniqueID uniqueID) const
{
    if (auto e = m_physicalInputs->endpointWithUniqueID(uniqueID))
        return e;
    return m_virtualInputs->endpointWithUniqueID(uniqueID);
}

QBLMIDIEndpointRef QBLMIDIController::outputWithUniqueID(MIDIUniqueID uniqueID) const
{
    if (auto e = m_physicalOutputs->endpointWithUniqueID(uniqueID))
        return e;
    return m_virtualOutputs->endpointWithUniqueID(uniqueID);
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::inputsWithUniqueIDs(const QVariantList& uniqueIDs) const
{
    auto list = QBLMIDIEndpointList::endpointList();
    for (const QVariant& id : uniqueIDs)
        list->addEndpointsObject(inputWithUniqueID(MIDIUniqueID(id.toInt())));
    return list;
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::outputsWithUniqueIDs(const QVariantList& uniqueIDs) const
{
    auto list = QBLMIDIEndpointList::endpointList();
    for (const QVariant& id : uniqueIDs)
        list->addEndpointsObject(outputWithUniqueID(MIDIUniqueID(id.toInt())));
    return list;
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::defaultInputs() const
{
    // Resolved afresh on each call, so a saved device that is plugged in later is found then.
    return inputsWithUniqueIDs(UserDefaults::standard().arrayForKey(kDefaultInputIDs));
}

std::shared_ptr<QBLMIDIEndpointList> QBLMIDIController::defaultOutputs() const
{
    return outputsWithUniqueIDs(UserDefaults::standard().arrayForKey(kDefaultOutputIDs));
}

void QBLMIDIController::changeDefaults(const QBLMIDIEndpoint& endpoint, bool add)
{
    const bool input =
        dynamic_cast<const QBLMIDIPhysicalInput*>(&endpoint) || dynamic_cast<const QBLMIDIVirtualInput*>(&endpoint);
    // Whatever is neither of the two input classes is filed under the outputs.
    const QString& key = input ? kDefaultInputIDs : kDefaultOutputIDs;
    // Edits the saved IDs rather than the resolved endpoints, so defaults whose devices are absent
    // now are kept.
    QVariantList ids = UserDefaults::standard().arrayForKey(key);
    const auto same = [&](const QVariant& v) { return v.toInt() == endpoint.uniqueID(); };
    if (add) {
        if (std::none_of(ids.begin(), ids.end(), same))
            ids.push_back(qint64(endpoint.uniqueID()));
    } else {
        // Drops every match, so a repeated ID goes completely.
        ids.removeIf(same);
    }
    UserDefaults::standard().setValue(key, ids);
    NotificationCenter::defaultCenter().post(QStringLiteral("QBLMIDIDefaultEndpointsChanged"));
}

void QBLMIDIController::addEndpointToDefaults(const QBLMIDIEndpoint& endpoint)
{
    changeDefaults(endpoint, true);
}

void QBLMIDIController::removeEndpointFromDefaults(const QBLMIDIEndpoint& endpoint)
{
    changeDefaults(endpoint, false);
}

void QBLMIDIController::removeObserver(QBLMIDIReceiver* observer)
{
    // Both roles are cleared because one object may hold either. Only listed endpoints are
    // reached; a registration on one outside these lists stays.
    for (const auto& list : {m_physicalInputs, m_physicalOutputs, m_virtualInputs, m_virtualOutputs}) {
        for (const auto& e : list->endpoints()) {
            e->removeReceiver(observer);
            e->removeSender(observer);
        }
    }
}
