/*
 * Creates MIDI endpoints that belong to this process and disposes of them again. withName makes
 * the object and runs createEndpoint, which creates the endpoint, marks it with the process
 * identifier and then initializes the object with it. Incoming packets pass through the assembler
 * to the receivers; outgoing messages are published with MIDIReceived once start has set the
 * running flag. Creation and disposal both run under a guard that suspends the controller's
 * updates.
 */
#include "project/core/QBLMIDIVirtualEndpoint.h"

#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDIController.h"

#include <QtGlobal>

#include <unistd.h>

namespace {

QString action(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Suspends the controller's updates for the lifetime of the guard.
class SuspendedUpdates {
public:
    SuspendedUpdates() : m_controller(QBLMIDIController::sharedController())
    {
        if (m_controller)
            m_controller->suspendUpdates();
    }
    ~SuspendedUpdates()
    {
        if (m_controller)
            m_controller->resumeUpdates();
    }
    MIDIClientRef client() const { return m_controller ? m_controller->clientID() : 0; }

private:
    // Owned for the guard's lifetime, so the resume reaches the same controller that was
    // suspended.
    std::shared_ptr<QBLMIDIController> m_controller;
};

}  // namespace

QBLMIDIVirtualEndpoint::~QBLMIDIVirtualEndpoint()
{
    disposeEndpoint();
}

// Runs from the derived destructor and again from the base one; the zeroed reference makes the
// second call do nothing.
void QBLMIDIVirtualEndpoint::disposeEndpoint()
{
    if (m_endpointID == 0)
        return;
    // Lasts until after m_endpointID is zeroed, so this guard lets updates go on only when the
    // object no longer refers to the endpoint.
    const SuspendedUpdates suspended;
    MIDIEndpointDispose(m_endpointID);
    m_endpointID = 0;
}

bool QBLMIDIVirtualEndpoint::isPrivate() const
{
    int32_t value = 0;
    // A failed read counts as not private.
    return MIDIObjectGetIntegerProperty(m_endpointID, kMIDIPropertyPrivate, &value) == 0 && value != 0;
}

void QBLMIDIVirtualEndpoint::setIsPrivate(bool isPrivate)
{
    MIDIObjectSetIntegerProperty(m_endpointID, kMIDIPropertyPrivate, isPrivate ? 1 : 0);
}

template <class Create>
bool QBLMIDIVirtualEndpoint::createEndpoint(const char* createKey, const char* propertyKey,
                                            Create&& create, QBLErrorRef* error)
{
    MIDIEndpointRef endpoint = 0;
    {
        // The guard spans creation and marking, so the controller does not update while the
        // endpoint still lacks its owner mark. The block ends before initWithEndpointID, which
        // runs after the guard has let go.
        const SuspendedUpdates suspended;
        if (const OSStatus status = create(suspended.client(), &endpoint))
            return QBLFail<QBLMIDIError>(error, status, action(createKey));
        if (const OSStatus status = MIDIObjectSetIntegerProperty(endpoint, kMIDIPropertyOwnerPID, int32_t(::getpid()))) {
            // The endpoint exists even though marking it failed; keeping its reference lets the
            // destructor dispose of it.
            m_endpointID = endpoint;
            return QBLFail<QBLMIDIError>(error, status, action(propertyKey));
        }
    }
    return initWithEndpointID(endpoint, error);
}

// ---- input ------------------------------------------------------------------

std::shared_ptr<QBLMIDIVirtualInput> QBLMIDIVirtualInput::withName(const QString& name, QBLErrorRef* error)
{
    auto input = std::make_shared<QBLMIDIVirtualInput>();
    // The callback outlives this function and is held by the endpoint. A shared pointer in it
    // would keep the object alive, and the destructor that disposes of the endpoint would never
    // run.
    QBLMIDIVirtualInput* self = input.get();
    input->createEndpoint(
        "QBLMIDIVirtualInput_action_create", "QBLMIDIVirtualInput_action_setProperty",
        [&](MIDIClientRef client, MIDIEndpointRef* endpoint) {
            return MIDIDestinationCreate(
                client, name, [self](const MIDIPacketList* list) { self->input(list); }, endpoint);
        },
        error);
    return input;
}

QBLMIDIVirtualInput::~QBLMIDIVirtualInput()
{
    // Has to happen here: by the time the base destructor runs, m_assembler, which the callback
    // uses, is already destroyed.
    disposeEndpoint();
}

void QBLMIDIVirtualInput::input(const MIDIPacketList* list)
{
    m_assembler.input(list, [this](const QBLMIDIMessageRef& message) {
        if (message)
            sendMessage(message);
    });
}

// ---- output -----------------------------------------------------------------

std::shared_ptr<QBLMIDIVirtualOutput> QBLMIDIVirtualOutput::withName(const QString& name, QBLErrorRef* error)
{
    auto output = std::make_shared<QBLMIDIVirtualOutput>();
    output->createEndpoint(
        "QBLMIDIVirtualOutput_action_create", "QBLMIDIVirtualOutput_action_setProperty",
        [&](MIDIClientRef client, MIDIEndpointRef* endpoint) { return MIDISourceCreate(client, name, endpoint); },
        error);
    return output;
}

QBLMIDIVirtualOutput::~QBLMIDIVirtualOutput()
{
    disposeEndpoint();
}

bool QBLMIDIVirtualOutput::sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error)
{
    if (!message)
        return true;
    if (!isRunning())
        return QBLFail<QBLMIDIError>(error, 1, action("QBLMIDIVirtualOutput_action_send"));
    std::vector<uint8_t> buffer(size_t(message->length()) + 14);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    // The packet's own stamp serves as host time with no time base added, unlike the physical
    // output; 0 becomes the current time.
    const MIDITimeStamp stamp = message->packet()->timeStamp ? message->packet()->timeStamp : MIDIGetCurrentHostTime();
    MIDIPacketListAdd(list, buffer.size(), MIDIPacketListInit(list), stamp, message->length(), message->bytes());
    if (const OSStatus status = MIDIReceived(m_endpointID, list))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIVirtualOutput_action_send"));
    return true;
}

bool QBLMIDIVirtualOutput::sendMessages(const QList<QBLMIDIMessageRef>&, QBLErrorRef*)
{
    qWarning("## sendMessages:error: on QBLMIDIVirtualOutput not implemented");
    return false;
}

void QBLMIDIVirtualOutput::resetTimebase()
{
    qWarning("## resetTimebase on QBLMIDIVirtualOutput not implemented");
}
