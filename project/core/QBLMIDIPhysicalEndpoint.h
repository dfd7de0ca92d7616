#pragma once
// Endpoints of the MIDI setup: a physical input listens to a source through
// an input port and hands each message to its receivers on the receive
// thread; a physical output sends to a destination through an output port.

#include "project/core/QBLMIDIEndpoint.h"
#include "project/core/QBLMIDIInputAssembler.h"

class QBLMIDIPhysicalEndpoint : public QBLMIDIEndpoint {
public:
    MIDIPortRef portID() const { return m_portID; }
    bool isRunning() const override { return m_portID != 0; }
    // Present in the setup (an endpoint that is gone reads as offline).
    bool isOnline() const override;

protected:
    MIDIPortRef m_portID = 0;
};

class QBLMIDIPhysicalInput : public QBLMIDIPhysicalEndpoint {
public:
    ~QBLMIDIPhysicalInput() override;
    // Opens the port "QBMIDIInput" and connects the source; false without an
    // error when the endpoint is not present.
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;
    // The read procedure's work, on the receive thread.
    void input(const MIDIPacketList* list);
    // The delivery of one message to the receivers.
    void sendMessage(const QBLMIDIMessageRef& message) { deliver(message); }

private:
    QBLMIDIInputAssembler m_assembler{false};
};

class QBLMIDIPhysicalOutput : public QBLMIDIPhysicalEndpoint, public QBLMIDIMessageSender {
public:
    // Opens the port "QBMIDIOutput" once and keeps it; stop keeps it too.
    bool start(QBLErrorRef* error = nullptr) override;
    bool stop(QBLErrorRef* error = nullptr) override;
    ~QBLMIDIPhysicalOutput() override;
    // Message stamps count from the first send after the port was made or
    // after this call.
    void resetTimebase() override { m_timebaseNeedsReset = true; }
    MIDITimeStamp timebase() const { return m_timebase; }

    // A message stamped 0 goes at once, any other at time base + stamp.
    bool sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error = nullptr) override;
    bool sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error = nullptr) override;

private:
    bool prepareSend(QBLErrorRef* error);
    MIDITimeStamp stampFor(const QBLMIDIMessage& message) const;

    MIDITimeStamp m_timebase = 0;
    bool m_timebaseNeedsReset = false;
};
