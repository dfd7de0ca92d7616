/*
 * Connects endpoint objects to the MIDI system through ports made with the shared controller's
 * client. For input, start opens a port whose callback feeds the assembler, and the messages that
 * come out go to the receivers through sendMessage. For output, start must come before a send:
 * prepareSend fixes the time base on the first one, stampFor places messages relative to it, and
 * MIDISend takes the finished packet list. In both, a nonzero m_portID is what counts as running.
 */
#include "project/core/QBLMIDIPhysicalEndpoint.h"

#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDIController.h"

#include <algorithm>

namespace {

QString action(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

MIDIClientRef controllerClient()
{
    const auto controller = QBLMIDIController::sharedController();
    return controller ? controller->clientID() : 0;
}

}  // namespace

bool QBLMIDIPhysicalEndpoint::isOnline() const
{
    int32_t offline = 0;
    const OSStatus status = MIDIObjectGetIntegerProperty(m_endpointID, kMIDIPropertyOffline, &offline);
    // An object without the offline property counts as online; any other error reads as offline.
    if (status == kMIDIUnknownProperty)
        return true;
    return status == 0 && offline == 0 && m_endpointID != 0;
}

// ---- input ------------------------------------------------------------------

QBLMIDIPhysicalInput::~QBLMIDIPhysicalInput()
{
    // The port goes before the assembler: no delivery can reach a dead object.
    if (m_portID)
        MIDIPortDispose(m_portID);
}

bool QBLMIDIPhysicalInput::start(QBLErrorRef* error)
{
    if (m_endpointID == 0)
        return false;
    if (m_portID)
        return true;
    MIDIPortRef port = 0;
    if (const OSStatus status = MIDIInputPortCreate(
            controllerClient(), QStringLiteral("QBMIDIInput"), [this](const MIDIPacketList* list) { input(list); },
            &port))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalInput_action_create"));
    m_portID = port;
    if (const OSStatus status = MIDIPortConnectSource(port, m_endpointID))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalInput_action_connect"));
    return true;
}

bool QBLMIDIPhysicalInput::stop(QBLErrorRef* error)
{
    if (!m_portID)
        return true;
    const MIDIPortRef port = m_portID;
    // Cleared before the calls below, so isRunning is false whatever they return and the
    // destructor does not dispose of the port a second time.
    m_portID = 0;
    if (const OSStatus status = MIDIPortDisconnectSource(port, m_endpointID)) {
        // The port is forgotten, not disposed of.
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalInput_action_disconnect"));
    }
    if (const OSStatus status = MIDIPortDispose(port))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalInput_action_destroy"));
    return true;
}

void QBLMIDIPhysicalInput::input(const MIDIPacketList* list)
{
    m_assembler.input(list, [this](const QBLMIDIMessageRef& message) {
        if (message)
            sendMessage(message);
    });
}

// ---- output -----------------------------------------------------------------

QBLMIDIPhysicalOutput::~QBLMIDIPhysicalOutput()
{
    if (m_portID)
        MIDIPortDispose(m_portID);
}

bool QBLMIDIPhysicalOutput::start(QBLErrorRef* error)
{
    if (m_endpointID == 0)
        return false;
    if (m_portID)
        return true;
    MIDIPortRef port = 0;
    const OSStatus status = MIDIOutputPortCreate(controllerClient(), QStringLiteral("QBMIDIOutput"), &port);
    // A new port gets a new time base, taken at the first send and not here, so the wait between
    // start and that send does not count.
    m_timebaseNeedsReset = true;
    if (status)
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalOutput_action_create"));
    m_portID = port;
    return true;
}

// isRunning stays true after this, since the port is released only in the destructor.
bool QBLMIDIPhysicalOutput::stop(QBLErrorRef*)
{
    return true;
}

// Both senders pass through here before they build packets. Error code 1 means there is no
// endpoint or no open port.
bool QBLMIDIPhysicalOutput::prepareSend(QBLErrorRef* error)
{
    if (m_endpointID == 0 || m_portID == 0)
        return QBLFail<QBLMIDIError>(error, 1, action("QBLMIDIPhysicalOutput_action_send"));
    if (m_timebaseNeedsReset) {
        m_timebase = MIDIGetCurrentHostTime();
        m_timebaseNeedsReset = false;
    }
    return true;
}

// With a time base of 1000 and a stamp that converts to 250 host ticks, the packet is due at 1250.
MIDITimeStamp QBLMIDIPhysicalOutput::stampFor(const QBLMIDIMessage& message) const
{
    return message.timestamp() == 0.0 ? 0
                                      : m_timebase + QBLMIDIMessage::machineTimestampForTimestamp(message.timestamp());
}

bool QBLMIDIPhysicalOutput::sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error)
{
    if (!message)
        return true;
    if (!prepareSend(error))
        return false;
    // The 14 extra bytes are 4 for the list's packet count, 8 for the time stamp and 2 for the
    // length, so a 3-byte message takes 17.
    std::vector<uint8_t> buffer(size_t(message->length()) + 14);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacketListAdd(list, buffer.size(), MIDIPacketListInit(list), stampFor(*message), message->length(),
                      message->bytes());
    if (const OSStatus status = MIDISend(m_portID, m_endpointID, list))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalOutput_action_send"));
    return true;
}

bool QBLMIDIPhysicalOutput::sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error)
{
    if (messages.isEmpty())
        return true;
    if (!prepareSend(error))
        return false;
    // Starts with the 4 bytes of the packet count; each packet adds 10 for its stamp and length,
    // and its data counts as at least 2. Two 3-byte messages give 4 + 13 + 13 = 30. Null entries
    // are counted too, though the loop below skips them.
    size_t size = 4;
    for (const auto& m : messages)
        size += std::max<size_t>(m ? m->length() : 0, 2) + 10;
    std::vector<uint8_t> buffer(size);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    for (const auto& m : messages) {
        if (!m)
            continue;
        packet = MIDIPacketListAdd(list, size, packet, stampFor(*m), m->length(), m->bytes());
        // A null packet means the list had no room. The call fails with code 2 before MIDISend, so
        // none of the batch goes out.
        if (!packet)
            return QBLFail<QBLMIDIError>(error, 2, action("QBLMIDIPhysicalOutput_action_send"));
    }
    if (const OSStatus status = MIDISend(m_portID, m_endpointID, list))
        return QBLFail<QBLMIDIError>(error, status, action("QBLMIDIPhysicalOutput_action_send"));
    return true;
}
